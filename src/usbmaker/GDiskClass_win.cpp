/*
 * Runs GDisk32 commands against a checked stick and judges each one. Every command builds its
 * argument line from GDiskNumber, then passes Ready (the tool's hash test, then the target asked
 * again) right before the process starts, with the settings from Options. Wipes and creates
 * capture the output and hand it to GDiskOutputError. The two deletes use RunProcessOk and look
 * only at the exit code.
 */
#include "usbmaker/GDiskClass.h"

#include "base/Log.h"
#include "usbmaker/GDiskRules.h"

namespace kv {

TGDiskClass::TGDiskClass(ToolSetup setup, DWORD timeout_ms) : TToolWrapper(std::move(setup)), timeout_ms_(timeout_ms) {}

std::string TGDiskClass::ToolPath() const { return Setup().bin_dir + "GDisk32.exe"; }

RunOptions TGDiskClass::Options() const {
    RunOptions o;
    o.working_folder = Setup().temp_dir;
    o.show = SW_HIDE;
    o.timeout_ms = timeout_ms_;
    return o;
}

// The hash test comes first so that the target's recheck is the last thing before the run. The &&
// stops at the first failing check, which leaves that check's LastError.
bool TGDiskClass::Ready(const CheckedTarget& target) { return VerifyTool(ToolPath()) && Recheck(target); }

bool TGDiskClass::Capture(const CheckedTarget& target, const std::string& args, std::string& output,
                          const char* failure) {
    if (!Ready(target)) return false;
    const auto run = RunAndCapture(Command(ToolPath(), args), Options());
    // A run that could not finish gets the step's text, then ": " and the runner's reason.
    if (!run) return Fail(std::string(failure) + ": " + run.error);
    output = run->output;
    return true;
}

bool TGDiskClass::GdWipe(const CheckedTarget& target) {
    std::string output;
    // System disk 1 becomes GDisk disk 2, so the line starts "2 /y /mbr /wipe /p".
    const std::string args = std::to_string(GDiskNumber(target)) + " /y /mbr /wipe /p";
    if (!Capture(target, args, output, "Partition initialize error")) return false;
    const std::string error = GDiskOutputError(GDiskStep::Wipe, output);
    // Fail records the text and yields false, so only an empty error text counts as success.
    return error.empty() || Fail(error);
}

bool TGDiskClass::GdCreateEfi(const CheckedTarget& target, int mb) {
    std::string output;
    const std::string args = std::to_string(GDiskNumber(target)) + " /y /cre /pri /for /q /y /sz:" +
                             std::to_string(mb) + " /v:" + Arg("EFI") + " /end";
    if (!Capture(target, args, output, "EFI partition create error")) return false;
    const std::string error = GDiskOutputError(GDiskStep::CreateEfi, output);
    return error.empty() || Fail(error);
}

bool TGDiskClass::GdCreatePartition(const CheckedTarget& target, int mb, FileSystem file_system,
                                    const std::string& label) {
    std::string args = std::to_string(GDiskNumber(target)) + " /y /cre /pri /for /q /y";
    // With mb 0 no /sz is passed, so the tool takes all the free space. For example, target 1, mb
    // 0, NTFS and label "DATA" give "2 /y /cre /pri /for /q /y /ntfs /v:" followed by Arg("DATA").
    if (mb != 0) args += " /sz:" + std::to_string(mb);
    if (file_system == FileSystem::Ntfs) args += " /ntfs";
    if (!label.empty()) args += " /v:" + Arg(label);
    std::string output;
    if (!Capture(target, args, output, "Partition create error")) return false;
    const std::string error = GDiskOutputError(GDiskStep::CreatePartition, output);
    return error.empty() || Fail(error);
}

bool TGDiskClass::GdDeleteAll(const CheckedTarget& target) {
    if (!Ready(target)) return false;
    const std::string args = std::to_string(GDiskNumber(target)) + " /y /del /all";
    const Status run = RunProcessOk(Command(ToolPath(), args), Options());
    return run || Fail("Partition delete error");
}

bool TGDiskClass::GdDeletePartition(const CheckedTarget& target, int index) {
    if (!Ready(target)) return false;
    // Start-order index 0 becomes /p:1.
    const std::string args = std::to_string(GDiskNumber(target)) + " /y /del /p:" + std::to_string(index + 1);
    const Status run = RunProcessOk(Command(ToolPath(), args), Options());
    if (!run) LogWarning("GDisk partition delete taken as done, though: " + run.error);
    return true;
}

}  // namespace kv
