#pragma once
// TQemuClass: the PC emulator behind "simulated boot" (task kind 7). It
// ships as the component archive BinDir\Qemu.7z (the emulator myqemu.exe and
// its firmware files efi64.bin and efi32.bin), which is checked against the
// hash list before every use and unpacked into TempDir\Qemu; the unpacked
// emulator is trusted only while it is the file this wrapper unpacked. The
// emulator boots a stick through its physical drive or an ISO file, always
// with "-snapshot", so nothing the emulated machine writes reaches either.
// While it runs, its window carries the program's title and a hint how to
// get the mouse back; cancelling the task ends the emulator. Destroying the
// wrapper deletes the folder it unpacked. Windows only.
#include <windows.h>

#include <cstdint>
#include <functional>
#include <optional>
#include <string>

#include "usbmaker/QemuCommands.h"
#include "usbmaker/ToolWrapper.h"

namespace kv {

class TTaskThread;

struct QemuSeams {
    // Free physical memory in bytes; empty: the system's (GetAvailPhysicalMemory).
    std::function<std::uint64_t()> available_memory;
};

class TQemuClass final : public TToolWrapper {
public:
    explicit TQemuClass(ToolSetup setup, QemuSeams seams = {});
    ~TQemuClass();

    // BinDir + "Qemu.7z".
    std::string ArchivePath() const;
    // TempDir + "Qemu" (no trailing backslash) and the emulator in it.
    std::string EmulatorFolder() const;
    std::string EmulatorPath() const;

    // The archive passes its hash test, and the emulator is the file
    // unpacked from it (unpacked afresh otherwise); false with LastError
    // "File verify error" or "File extract error". Clears LastError first.
    bool EnsureTool();

    // The command lines of the two kinds of boot, after EnsureTool; nothing
    // (with LastError) when the emulator is not ready or the firmware index
    // is not one of the menu's.
    std::optional<std::string> BuildDiskCommand(int disk, int firmware);
    std::optional<std::string> BuildISOCommand(const std::string& iso, int firmware);

    // Starts the command line and waits until the emulator ends or `stop`
    // says so (asked every 10 ms; the emulator is then ended). Meanwhile its
    // window gets EmulatorWindowTitle() as soon as it shows. False when the
    // emulator did not start (LastError stays empty: no message for that).
    bool RunEmulator(const std::string& cmdline, const std::function<bool()>& stop);
    // The same for a task: it stops when the task is cancelled.
    bool RunEmulator(const std::string& cmdline, TTaskThread& task);

private:
    EmulatorCall Call(int firmware) const;
    bool Unpacked() const;

    QemuSeams seams_;
    std::string unpacked_sha1_;  // the emulator as this wrapper unpacked it
};

// The body of task kind 7: the task's stick (Disk) or ISO file (Path) with
// its firmware index (EmulatorMode); the wrapper's LastError becomes the
// task's ErrorText, and the end goes to the window unless cancelled.
void RunSimulatedBoot(TTaskThread& task, TQemuClass& qemu);

}  // namespace kv
