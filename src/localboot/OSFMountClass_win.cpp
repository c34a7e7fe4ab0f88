/*
 * Runs OSFMount.com as a child process to mount an image as a drive letter and to unmount it,
 * keeping the mounted letter in drive_. Mount first calls Prepare, which checks the tool and
 * driver and, on 64-bit Windows, copies both into temp_dir. Run counts a run as successful only on
 * the "Done." output. The destructor unmounts and removes the copies.
 */
#include "localboot/OSFMountClass.h"

#include "base/File.h"
#include "base/Log.h"
#include "base/Win.h"
#include "base/os/Process.h"
#include "base/os/SystemUtil.h"
#include "localboot/IsoCommands.h"

namespace kv {

TOSFMountClass::TOSFMountClass(ToolSetup setup, bool x64, std::function<std::string()> free_letter)
    : TToolWrapper(std::move(setup)), x64_(x64), free_letter_(std::move(free_letter)) {
    tool_ = Setup().bin_dir + "OSFMount.com";
    driver_ = Setup().bin_dir + (x64_ ? "OSFMount64.sys" : "OSFMount.sys");
    // On 64-bit Windows the tool runs from temp_dir, where Prepare places it beside the renamed
    // driver.
    run_tool_ = x64_ ? Setup().temp_dir + "OSFMount.com" : tool_;
}

TOSFMountClass::~TOSFMountClass() {
    if (!drive_.empty()) Unmount();
    if (x64_) {
        DeleteFileIfExists(Setup().temp_dir + "OSFMount.com");
        DeleteFileIfExists(Setup().temp_dir + "OSFMount.sys");
    }
}

bool TOSFMountClass::Prepare() {
    if (!VerifyTool(tool_) || !VerifyTool(driver_)) return false;
    if (!x64_) return true;
    // The 64-bit driver must sit beside the tool under the 32-bit driver's
    // name, so the tool runs from a folder of its own.
    const std::string dir = Setup().temp_dir;
    // A folder that cannot be made is reported with the same text as a failed hash test.
    if (!DirectoryExists(dir) && !ForceDirectories(dir)) return Fail(kFileVerifyError);
    const std::pair<const std::string&, std::string> copies[] = {{tool_, dir + "OSFMount.com"},
                                                                {driver_, dir + "OSFMount.sys"}};
    for (const auto& [from, to] : copies) {
        // Copies already present are reused; CopyFileW with TRUE never overwrites.
        if (FileExists(to)) continue;
        if (!::CopyFileW(ToWide(from).c_str(), ToWide(to).c_str(), TRUE)) {
            LogWarning(LastErrorText("copy " + from + " to " + to));
            return Fail(kFileVerifyError);
        }
    }
    return true;
}

bool TOSFMountClass::Run(const std::string& cmdline) {
    RunOptions options;
    // Runs in the tool's own folder, which on 64-bit Windows holds the renamed driver beside it.
    options.working_folder = ParentFolder(run_tool_);
    const Result<Captured> run = RunAndCapture(cmdline, options);
    if (!run) return Fail(run.error);
    if (OutputSaysDone(run->output)) {
        // Clears the earlier error so LastError speaks only of the latest run.
        SetLastError({});
        return true;
    }
    const std::string last = LastOutputLine(run->output);
    // The failure text is the tool's last output line.
    return Fail(last.empty() ? "OSFMount ended without output" : last);
}

bool TOSFMountClass::Mount(const std::string& image) {
    if (!Prepare()) return false;
    // An earlier mount is released first; the result of that unmount is not checked.
    if (!drive_.empty()) Unmount();
    const std::string drive = free_letter_ ? free_letter_() : FindFreeDriveLetter();
    if (drive.empty()) return Fail("no free drive letter");
    if (!Run(OsfMountMountCommand(run_tool_, image, drive))) return false;
    // drive_ is set only after success, so a failed mount leaves Unmount nothing to do.
    drive_ = drive;
    return true;
}

bool TOSFMountClass::Unmount() {
    if (drive_.empty()) return true;
    const bool ok = Run(OsfMountUnmountCommand(run_tool_, drive_));
    // Forgotten either way: a drive the tool no longer knows is not retried.
    drive_.clear();
    return ok;
}

}  // namespace kv
