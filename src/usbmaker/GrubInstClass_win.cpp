/*
 * Builds and runs grubinst command lines that write the loader's boot code into the system disk's
 * MBR or put the saved code back, edits the loader file's embedded menu, and probes the disk's
 * first sectors. GiInstall and GiRestore build their line with InstallCommand or RestoreCommand
 * and hand it to Run. Run checks the tool's hash, asks the disk manager's recheck, and treats any
 * printed text as the failure. The menu edits go through EditMenu, which reads the whole file,
 * lets a GrubMenu function change it and writes it back whole.
 */
#include "usbmaker/GrubInstClass.h"

#include <algorithm>
#include <optional>
#include <string_view>

#include "base/File.h"
#include "base/Log.h"
#include "base/Text.h"
#include "usbmaker/GrubMenu.h"

namespace kv {

TGrubInstClass::TGrubInstClass(ToolSetup setup, GrubInstSeams seams)
    : TToolWrapper(std::move(setup)), seams_(std::move(seams)) {}

std::string TGrubInstClass::InstallCommand(int disk, const std::string& loader_file, const std::string& saved_mbr,
                                           const std::string& hot_key, int timeout_s) const {
    // The tool wants the loader's bare name: the code in the MBR looks for
    // that name in the root of every partition.
    std::string name = loader_file;
    if (const auto slash = name.find_last_of("\\/"); slash != std::string::npos) name.erase(0, slash + 1);
    // A time-out outside 0..255 is clamped, so 300 becomes 255 and -5 becomes 0.
    std::string args = "--mbr-disable-floppy --boot-prevmbr-first --time-out=" +
                       std::to_string(std::clamp(timeout_s, 0, 255));
    if (!hot_key.empty()) args += " --hot-key=" + Arg(hot_key) + " --key-name=" + Arg("<" + hot_key + ">");
    args += " --boot-file=" + Arg(name);
    // The saved-MBR file is named only when it already exists; otherwise no --save is passed.
    if (!saved_mbr.empty() && FileExists(saved_mbr)) args += " --save=" + Arg(saved_mbr);
    // For example, disk 0, loader "C:\boot\ldr", no hot key, time-out 5 and no saved file give
    // "--mbr-disable-floppy --boot-prevmbr-first --time-out=5 --boot-file=" with Arg("ldr"), then
    // " (hd0) --skip-mbr-test".
    args += " (hd" + std::to_string(disk) + ") --skip-mbr-test";
    return Command(ToolPath(), args);
}

std::string TGrubInstClass::RestoreCommand(int disk, const std::string& saved_mbr) const {
    const std::string drive = "(hd" + std::to_string(disk) + ")";
    if (!saved_mbr.empty() && FileExists(saved_mbr)) return Command(ToolPath(), "--restore=" + Arg(saved_mbr) + " " + drive);
    return Command(ToolPath(), "--restore-prevmbr " + drive);
}

bool TGrubInstClass::Run(const SystemBootDisk& disk, const std::string& command) {
    if (!VerifyTool(ToolPath())) return false;
    // The system disk must still be the one local mode chose, right before
    // its boot code is written.
    if (!seams_.recheck_system_disk) return Fail("nothing can check the system disk");
    if (Status s = seams_.recheck_system_disk(disk); !s) {
        LogError("grubinst not run on disk " + std::to_string(disk.Number()) + ": " + s.error);
        return Fail(s.error);
    }
    RunOptions options;
    options.timeout_ms = seams_.timeout_ms;
    const auto ran = RunAndCapture(command, options);
    if (!ran) return Fail(ran.error);
    // The tool is silent when it succeeds; whatever it says is the failure.
    const std::string said = Trim(ran->output);
    if (!said.empty()) return Fail(said);
    // Success clears any text left from an earlier failure.
    SetLastError("");
    return true;
}

bool TGrubInstClass::GiInstall(const SystemBootDisk& disk, const std::string& loader_file,
                               const std::string& saved_mbr, const std::string& hot_key, int timeout_s) {
    return Run(disk, InstallCommand(disk.Number(), loader_file, saved_mbr, hot_key, timeout_s));
}

bool TGrubInstClass::GiRestore(const SystemBootDisk& disk, const std::string& saved_mbr) {
    return Run(disk, RestoreCommand(disk.Number(), saved_mbr));
}

bool TGrubInstClass::EditMenu(const std::string& loader_file,
                              const std::function<std::optional<std::string>(std::string_view)>& edit) {
    const auto bytes = ReadFileBytes(loader_file);
    if (!bytes) return Fail(bytes.error);
    const auto changed = edit(*bytes);
    // The edit gives nothing when the file has no "timeout 0", and then the file is not written.
    if (!changed) return Fail("no boot menu in " + loader_file);
    // Replaced whole: a crash never leaves a loader that is half old menu.
    if (Status s = WriteFileAtomic(loader_file, *changed); !s) return Fail(s.error);
    SetLastError("");
    return true;
}

bool TGrubInstClass::GiRemoveMenuEntry(const std::string& loader_file, int entry) {
    return EditMenu(loader_file, [entry](std::string_view file) { return FileWithoutMenuEntry(file, entry); });
}

bool TGrubInstClass::GiSetPassword(const std::string& loader_file, const std::string& password, int entry) {
    // An empty password is refused before the file is read.
    if (password.empty()) return false;
    return EditMenu(loader_file,
                    [&](std::string_view file) { return FileWithMenuPassword(file, password, entry); });
}

bool TGrubInstClass::IsGrubMbrInstalled() {
    if (!seams_.read_system_disk_start) return false;
    const auto sectors = seams_.read_system_disk_start(kBootCodeProbeBytes);
    // A missing reader, a failed read or fewer than 2560 bytes all count as not installed.
    if (!sectors || sectors->size() < kBootCodeProbeBytes) return false;
    const std::string_view text(reinterpret_cast<const char*>(sectors->data()), sectors->size());
    return HoldsGrubBootCode(text, seams_.loader_name);
}

}  // namespace kv
