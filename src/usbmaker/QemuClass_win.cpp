/*
 * Implements the emulator wrapper. EnsureTool verifies the archive, reuses the unpacked emulator
 * while its SHA-1 matches the one recorded at unpack time, and otherwise unpacks it again. The two
 * Build calls run EnsureTool and then pass an EmulatorCall to the command builders. RunEmulator
 * starts the line as a hidden process and polls it. unpacked_sha1_ is the shared state: it is set
 * only after a successful unpack, and it gates both reuse and the destructor's deletion of the
 * folder.
 */
#include "usbmaker/QemuClass.h"

#include "base/File.h"
#include "base/Handle.h"
#include "base/Log.h"
#include "base/Path.h"
#include "base/Text.h"
#include "base/Thread.h"
#include "base/Win.h"
#include "base/os/SystemUtil.h"
#include "engine/TaskThread.h"

namespace kv {
namespace {

// Becomes LastError when a builder returns nothing after EnsureTool succeeded, which covers a
// negative disk as well as an unknown index.
constexpr char kUnknownFirmware[] = "Unknown emulator firmware";

// WM_SETTEXT to another process's window; an emulator that stopped serving
// its windows must not hold the task.
void SetTitle(HWND window, const std::wstring& title) {
    DWORD_PTR result = 0;
    // SMTO_ABORTIFHUNG returns at once for a hung window, and 2000 ms bounds the rest; a failure
    // is only logged.
    if (!::SendMessageTimeoutW(window, WM_SETTEXT, 0, reinterpret_cast<LPARAM>(title.c_str()),
                               SMTO_ABORTIFHUNG | SMTO_BLOCK, 2000, &result)) {
        LogWarning("the emulator's window did not take its title");
    }
}

}  // namespace

TQemuClass::TQemuClass(ToolSetup setup, QemuSeams seams) : TToolWrapper(std::move(setup)), seams_(std::move(seams)) {}

TQemuClass::~TQemuClass() {
    // Only the folder this wrapper unpacked, and only below an absolute
    // temporary folder: never a root, never a relative path.
    const std::string temp = Setup().temp_dir;
    // The hash is the marker of this instance's own unpack, so a folder left by another run is
    // kept.
    if (unpacked_sha1_.empty() || !IsAbsolutePath(temp) || IsDriveRoot(temp)) return;
    const std::string folder = EmulatorFolder();
    if (DirectoryExists(folder) && !ShellDeleteFiles(folder)) LogWarning("could not delete " + folder);
}

std::string TQemuClass::ArchivePath() const { return IncludeTrailingBackslash(Setup().bin_dir) + kQemuArchiveName; }

std::string TQemuClass::EmulatorFolder() const { return IncludeTrailingBackslash(Setup().temp_dir) + kQemuFolderName; }

std::string TQemuClass::EmulatorPath() const { return EmulatorFolder() + "\\" + kQemuProgramName; }

bool TQemuClass::Unpacked() const {
    const std::string emulator = EmulatorPath();
    // Comparing hashes makes a replaced or altered emulator count as not unpacked, so that
    // EnsureTool extracts it again.
    return !unpacked_sha1_.empty() && FileExists(emulator) && HashFileSHA1(emulator) == unpacked_sha1_;
}

bool TQemuClass::EnsureTool() {
    SetLastError({});
    const std::string archive = ArchivePath();
    if (!VerifyTool(archive)) return false;
    if (Unpacked()) return true;
    // Missing, left from an earlier run, or changed since: unpack it again
    // from the archive that just passed its test.
    unpacked_sha1_.clear();
    const std::string folder = EmulatorFolder();
    // Without an extract function this step fails, and the reason goes to the log.
    const Status extracted = Setup().extract ? Setup().extract(archive, IncludeTrailingBackslash(folder))
                                             : Status::Fail("nothing can unpack a component archive");
    const std::string emulator = EmulatorPath();
    if (!extracted || !FileExists(emulator)) {
        LogError("the emulator was not unpacked from " + archive + (extracted ? "" : ": " + extracted.error));
        return Fail(kFileExtractError);
    }
    unpacked_sha1_ = HashFileSHA1(emulator);
    // The hash is recorded only here, so after a failed unpack it stays empty, and Unpacked and
    // the destructor both disown the folder.
    if (unpacked_sha1_.empty()) return Fail(kFileExtractError);
    return true;
}

EmulatorCall TQemuClass::Call(int firmware) const {
    EmulatorCall call;
    call.emulator = EmulatorPath();
    call.folder = EmulatorFolder();
    // Example: 512 MiB free gives 409 MB; more than 768 MiB free gives 768.
    call.memory_mb = EmulatorMemoryMB(seams_.available_memory ? seams_.available_memory() : GetAvailPhysicalMemory());
    call.firmware = firmware;
    return call;
}

std::optional<std::string> TQemuClass::BuildDiskCommand(int disk, int firmware) {
    if (!EnsureTool()) return std::nullopt;
    std::optional<std::string> line = EmulatorDiskCommand(Call(firmware), disk);
    if (!line) Fail(kUnknownFirmware);
    return line;
}

std::optional<std::string> TQemuClass::BuildISOCommand(const std::string& iso, int firmware) {
    if (!EnsureTool()) return std::nullopt;
    std::optional<std::string> line = EmulatorISOCommand(Call(firmware), iso);
    if (!line) Fail(kUnknownFirmware);
    return line;
}

bool TQemuClass::RunEmulator(const std::string& cmdline, const std::function<bool()>& stop) {
    try {
        STARTUPINFOW startup{};
        startup.cb = sizeof startup;
        startup.dwFlags = STARTF_USESHOWWINDOW;
        startup.wShowWindow = SW_HIDE;
        PROCESS_INFORMATION info{};
        // CreateProcessW may write into its command-line buffer, so it gets a modifiable wide
        // copy.
        std::wstring line = ToWide(cmdline);
        LogInfo("starting the emulator: " + cmdline);
        if (!::CreateProcessW(nullptr, line.data(), nullptr, nullptr, FALSE, 0, nullptr, nullptr, &startup, &info)) {
            LogError("the emulator did not start: " + WinErrorText(::GetLastError()));
            return false;
        }
        // Both handles are owned from here and closed on every exit, exceptions included.
        UniqueHandle process(info.hProcess);
        UniqueHandle thread(info.hThread);
        const std::wstring title = ToWide(EmulatorWindowTitle());
        HWND window = nullptr;
        bool ended_by_us = false;
        // Each 10 ms wait is also the poll interval for the window search and the stop check.
        while (::WaitForSingleObject(process.Get(), 10) == WAIT_TIMEOUT) {
            // The window is searched again until it is found and after it is destroyed, so a
            // replacement window also gets the title.
            if (!window || !::IsWindow(window)) {
                window = FindProcessWindow(info.dwProcessId);
                if (window) SetTitle(window, title);
            }
            // The 5 s wait lets the process normally exit before its exit code is read.
            if (stop && stop()) {
                ::TerminateProcess(process.Get(), 0);
                ::WaitForSingleObject(process.Get(), 5000);
                ended_by_us = true;
                break;
            }
        }
        // The exit code is only logged; both a normal end and a cancelled one return true.
        DWORD code = 0;
        ::GetExitCodeProcess(process.Get(), &code);
        LogInfo(ended_by_us ? std::string("the emulator was ended: the task was cancelled")
                            : "the emulator ended with code " + std::to_string(code));
        return true;
    } catch (...) {
        Fail(detail::CurrentExceptionText());
        return false;
    }
}

bool TQemuClass::RunEmulator(const std::string& cmdline, TTaskThread& task) {
    // The lambda holds the task by reference, and it is called only during this call.
    return RunEmulator(cmdline, [&task] { return task.Terminated(); });
}

void RunSimulatedBoot(TTaskThread& task, TQemuClass& qemu) {
    const int firmware = task.EmulatorMode;
    // A task with a Disk boots that stick; otherwise Path is booted as an ISO file.
    const std::optional<std::string> line =
        task.Disk ? qemu.BuildDiskCommand(task.Disk->number, firmware) : qemu.BuildISOCommand(task.Path, firmware);
    if (line) qemu.RunEmulator(*line, task);
    // Copied in every case: it is empty after a clean run, otherwise the verify, extract, firmware
    // or exception text.
    task.ErrorText = qemu.LastError();
    task.Finish();  // skipped when cancelled
}

}  // namespace kv
