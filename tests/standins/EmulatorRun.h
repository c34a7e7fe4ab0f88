#pragma once
// What a test needs around the emulator stand-in (myqemu.exe): the bridge
// and the folder where it leaves the machine's serial console and its job,
// set in the test's environment so the program's emulator inherits them; the
// console read while the machine runs; the proof that the machine (the qemu
// process behind the stand-in) has ended; the fixture kit's EFI loader as a
// plain file for a stick a test lays out itself. A test that makes its stick
// with the program boots it the same way: start the simulated boot, then
// WaitForConsole. Windows tests only.
#include <windows.h>

#include <functional>
#include <string>

#include "base/Win.h"
#include "standins/StandIns.h"
#include "standins/XorrisoBridge.h"

namespace kv::standin {

// The menu title of the kit's EFI loader (tests/kit/source/kit.json).
inline constexpr char kKitMenuTitle[] = "Kelvarin Windows 10 PE x64";

// The kit's GRUB EFI loader as make-kit leaves it beside the service folder.
inline std::string KitEfiLoader() { return test::TestExeFolder() + "\\kit\\efi-loader\\BOOTX64.EFI"; }

class EmulatorLog {
public:
    // `folder` must exist; `limit_s` bounds every machine the stand-in starts.
    explicit EmulatorLog(std::string folder, int limit_s = 300) : folder_(std::move(folder)) {
        SetEnvironmentVariableW(L"KELVARIN_QEMU_LOG", ToWide(folder_).c_str());
        SetEnvironmentVariableW(L"KELVARIN_QEMU_TIME_LIMIT", std::to_wstring(limit_s).c_str());
        SetEnvironmentVariableW(L"KELVARIN_XORRISO_BRIDGE",
                                ToWide(test::TestExeFolder() + "\\standins\\xorriso-bridge.sh").c_str());
        DeleteFileW(ToWide(Job() + "\\done").c_str());  // an earlier run's end
    }
    ~EmulatorLog() {
        SetEnvironmentVariableW(L"KELVARIN_QEMU_LOG", nullptr);
        SetEnvironmentVariableW(L"KELVARIN_QEMU_TIME_LIMIT", nullptr);
    }
    EmulatorLog(const EmulatorLog&) = delete;
    EmulatorLog& operator=(const EmulatorLog&) = delete;

    const std::string& Folder() const { return folder_; }
    std::string Console() const { return ReadWhole(folder_ + "\\myqemu-serial.txt"); }
    std::string Job() const { return folder_ + "\\myqemu-run"; }
    // The machine of the last run has ended (the bridge wrote its answer).
    bool MachineEnded() const { return JobDone(Job()); }
    // What the bridge did: the partitions it wrote, how the machine ended.
    std::string BridgeOutput() const { return ReadWhole(Job() + "\\out"); }

    // Calls `serve` (e.g. the window's message pump) every 50 ms until the
    // console shows `text` or the machine ended; a hang guard of `limit_ms`,
    // never a timing check.
    bool WaitForConsole(const std::string& text, const std::function<void()>& serve = {},
                        DWORD limit_ms = 400000) const {
        return WaitUntil([&] { return Console().find(text) != std::string::npos; }, serve, limit_ms) &&
               Console().find(text) != std::string::npos;
    }
    bool WaitForMachineEnd(const std::function<void()>& serve = {}, DWORD limit_ms = 60000) const {
        return WaitUntil([&] { return MachineEnded(); }, serve, limit_ms);
    }

private:
    bool WaitUntil(const std::function<bool()>& done, const std::function<void()>& serve, DWORD limit_ms) const {
        const ULONGLONG until = GetTickCount64() + limit_ms;
        while (GetTickCount64() < until) {
            if (serve) serve();
            if (done()) return true;
            if (MachineEnded() && !done()) return done();
            Sleep(50);
        }
        return done();
    }

    std::string folder_;
};

// The emulator stand-in's window, if one is open.
inline HWND FindEmulatorWindow() { return FindWindowW(L"KvMyQemu", nullptr); }

}  // namespace kv::standin
