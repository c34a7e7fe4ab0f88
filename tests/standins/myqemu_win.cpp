// The PC emulator stand-in (myqemu.exe, packed into the fixture kit's
// Qemu.7z). It takes the program's two command lines
//   -L <folder> -m <MB> -localtime (-vga std | -bios efi64.bin | -bios efi32.bin)
//      -snapshot (-hda \\.\PhysicalDrive<n> | -cdrom <iso>) -boot c
// and boots for real with Debian's qemu-system-x86_64 (xorriso-bridge.sh
// --boot, started through XorrisoBridge.h): a physical drive of the
// disk-image world becomes a copy of its image whose FAT partitions hold the
// files of their content folders; an ISO is booted as it is. efi64.bin boots
// OVMF, efi32.bin the 32-bit OVMF, no firmware SeaBIOS; the firmware file
// named must be in the -L folder, as for the real emulator. Without
// "-snapshot" it refuses to start: it never writes a stick.
//
// It shows a window titled "QEMU" and runs until the machine ends, the
// window is closed (the machine is stopped) or the time limit passes
// (KELVARIN_QEMU_TIME_LIMIT seconds, default 300). When the stand-in is
// ended from outside, the bridge notices within seconds (the stand-in stops
// touching its job's "alive" file) and ends the machine.
//
// In the folder KELVARIN_QEMU_LOG names (else the world's folder, else beside
// itself) it leaves:
//   myqemu-serial.txt  the machine's serial console
//   myqemu-run\        the bridge's job: out (what the bridge did), code and
//                      done, written when the machine has ended
// With a world it logs its call there (calls.log, tool "myqemu") and obeys
// the fault of operation "myqemu.boot".
#include <windows.h>

#include <cstdio>
#include <string>
#include <vector>

#include "base/Win.h"
#include "standins/XorrisoBridge.h"
#include "world/ToolCall.h"

namespace {

using kv::standin::Print;

std::string SelfFolder() {
    std::wstring self(32768, L'\0');
    self.resize(GetModuleFileNameW(nullptr, self.data(), static_cast<DWORD>(self.size())));
    return kv::FromWide(self.substr(0, self.find_last_of(L'\\')));
}

bool Exists(const std::string& path) { return GetFileAttributesW(kv::ToWide(path).c_str()) != INVALID_FILE_ATTRIBUTES; }

void WriteSmall(const std::string& path, const std::string& text) {
    HANDLE f = CreateFileW(kv::ToWide(path).c_str(), GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_DELETE, nullptr,
                           CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (f == INVALID_HANDLE_VALUE) return;
    DWORD written = 0;
    WriteFile(f, text.data(), static_cast<DWORD>(text.size()), &written, nullptr);
    CloseHandle(f);
}

// The job's files from an earlier run go, so "done" means this run.
void ClearJob(const std::string& job) {
    for (const char* name : {"out", "code", "done", "stop", "alive", "qemu.pid", "disk.img", "part.img", "boot.iso"})
        DeleteFileW(kv::ToWide(job + "\\" + name).c_str());
    CreateDirectoryW(kv::ToWide(job).c_str(), nullptr);
}

struct Run {
    std::string job;
    bool stop_sent = false;
    ULONGLONG stop_at = 0;
};
Run g_run;

constexpr UINT_PTR kTimer = 1;

LRESULT CALLBACK WindowProc(HWND window, UINT msg, WPARAM wp, LPARAM lp) {
    switch (msg) {
        case WM_TIMER:
            if (kv::standin::JobDone(g_run.job)) {
                DestroyWindow(window);
            } else if (g_run.stop_sent && GetTickCount64() - g_run.stop_at > 20000) {
                DestroyWindow(window);  // the bridge no longer answers: its own limit ends the machine
            } else {
                WriteSmall(g_run.job + "\\alive", std::to_string(GetTickCount64()));
            }
            return 0;
        case WM_CLOSE:
            // The machine is stopped; the window goes once the bridge says so.
            if (!g_run.stop_sent) {
                WriteSmall(g_run.job + "\\stop", "closed\n");
                g_run.stop_sent = true;
                g_run.stop_at = GetTickCount64();
            }
            return 0;
        case WM_DESTROY: PostQuitMessage(0); return 0;
        default: return DefWindowProcW(window, msg, wp, lp);
    }
}

int Fail(const std::string& text) {
    Print("qemu: " + text);
    return 1;
}

struct Options {
    std::string folder, memory = "128", firmware_file, hda, cdrom, order = "c";
    bool snapshot = false;
};

// The arguments as the program passes them; "" or why not.
std::string Parse(const std::vector<std::string>& args, Options& o) {
    for (std::size_t i = 0; i < args.size(); ++i) {
        const std::string& a = args[i];
        auto value = [&](std::string& into) {
            if (i + 1 >= args.size()) return false;
            into = args[++i];
            return true;
        };
        std::string ignored;
        bool ok = true;
        if (a == "-L") ok = value(o.folder);
        else if (a == "-m") ok = value(o.memory);
        else if (a == "-bios") ok = value(o.firmware_file);
        else if (a == "-hda") ok = value(o.hda);
        else if (a == "-cdrom") ok = value(o.cdrom);
        else if (a == "-boot") ok = value(o.order);
        else if (a == "-vga") ok = value(ignored);
        else if (a == "-snapshot") o.snapshot = true;
        else if (a == "-localtime") continue;
        else return "unknown option " + a;
        if (!ok) return a + " needs a value";
    }
    return {};
}

}  // namespace

int wmain() {
    kv::world::ToolCall call("myqemu");
    auto finish = [&call](int code) { return call.Ready() ? call.Finish(code) : code; };
    Options o;
    const std::string parse_error = Parse(call.Args(), o);
    if (!parse_error.empty()) return finish(Fail(parse_error));
    if (!o.snapshot) return finish(Fail("this stand-in boots only with -snapshot: it never writes a disk"));
    if (o.hda.empty() == o.cdrom.empty()) return finish(Fail("one of -hda and -cdrom is needed"));

    std::string firmware = "bios";
    if (!o.firmware_file.empty()) {
        const std::string file = o.folder.empty() ? o.firmware_file : o.folder + "\\" + o.firmware_file;
        if (!Exists(file)) return finish(Fail("could not load PC BIOS '" + o.firmware_file + "'"));
        if (o.firmware_file == "efi64.bin") firmware = "efi64";
        else if (o.firmware_file == "efi32.bin") firmware = "efi32";
        else return finish(Fail("this stand-in knows no firmware " + o.firmware_file));
    }

    std::string log_dir = kv::standin::EnvText(L"KELVARIN_QEMU_LOG");
    if (log_dir.empty() && call.Ready()) log_dir = call.world().Folder();
    if (log_dir.empty()) log_dir = SelfFolder();
    const std::string serial = log_dir + "\\myqemu-serial.txt";
    g_run.job = log_dir + "\\myqemu-run";
    ClearJob(g_run.job);
    std::string limit = kv::standin::EnvText(L"KELVARIN_QEMU_TIME_LIMIT");
    if (limit.empty()) limit = "300";

    std::vector<std::string> bridge = {"--boot",   "--firmware", firmware, "--memory", o.memory,
                                       "--order",  o.order,      "--serial", kv::standin::UnixPath(serial),
                                       "--limit",  limit};
    if (!o.hda.empty()) {
        // Exactly the device path: "\\.\PhysicalDrive<n>".
        const std::string prefix = "\\\\.\\PhysicalDrive";
        if (o.hda.rfind(prefix, 0) != 0 || o.hda.size() == prefix.size() ||
            o.hda.find_first_not_of("0123456789", prefix.size()) != std::string::npos)
            return finish(Fail("could not open disk image " + o.hda + ": No such file or directory"));
        if (!call.Ready()) return finish(Fail("no disk-image world for " + o.hda));
        const int disk = std::stoi(o.hda.substr(prefix.size()));
        if (const auto code = call.Fault("myqemu.boot", disk)) return finish(*code);
        const auto state = call.world().Load();
        if (!state) return finish(Fail("the world cannot be read: " + state.error));
        const kv::world::DiskState* d = state->Disk(disk);
        if (!d || !d->present) return finish(Fail("could not open disk image " + o.hda + ": No such file or directory"));
        bridge.push_back("--disk");
        bridge.push_back(kv::standin::UnixPath(call.world().ImagePath(*d)));
        for (const kv::world::PartitionState& p : d->partitions) {
            char serial_hex[16];
            std::snprintf(serial_hex, sizeof serial_hex, "%08X", p.serial);
            std::string content = call.world().ContentPath(p);
            while (content.size() > 3 && content.back() == '\\') content.pop_back();
            bridge.insert(bridge.end(), {"--part", std::to_string(p.start), std::to_string(p.length), p.fs, p.label,
                                         serial_hex, kv::standin::UnixPath(content)});
        }
    } else {
        if (call.Ready()) {
            if (const auto code = call.Fault("myqemu.boot", -1)) return finish(*code);
        }
        if (!Exists(o.cdrom)) return finish(Fail("could not open '" + o.cdrom + "': No such file or directory"));
        bridge.push_back("--cdrom");
        bridge.push_back(kv::standin::UnixPath(o.cdrom));
    }

    WriteSmall(g_run.job + "\\alive", std::to_string(GetTickCount64()));
    const std::string started = kv::standin::StartBridge(g_run.job, bridge);
    if (!started.empty()) return finish(Fail(started));
    Print("myqemu stand-in: booting " + (o.hda.empty() ? o.cdrom : o.hda) + " (" + firmware + "), console in " + serial);

    WNDCLASSW wc{};
    wc.lpfnWndProc = WindowProc;
    wc.hInstance = GetModuleHandleW(nullptr);
    wc.lpszClassName = L"KvMyQemu";
    wc.hbrBackground = reinterpret_cast<HBRUSH>(GetStockObject(BLACK_BRUSH));
    wc.hCursor = LoadCursorW(nullptr, IDC_ARROW);
    RegisterClassW(&wc);
    // Shown whatever the starter asked: the emulator's window is always there.
    HWND window = CreateWindowExW(0, L"KvMyQemu", L"QEMU", WS_OVERLAPPEDWINDOW | WS_VISIBLE, CW_USEDEFAULT,
                                  CW_USEDEFAULT, 640, 400, nullptr, nullptr, wc.hInstance, nullptr);
    if (!window) return finish(Fail("no window"));
    ShowWindow(window, SW_SHOWNORMAL);
    SetTimer(window, kTimer, 500, nullptr);
    MSG msg;
    while (GetMessageW(&msg, nullptr, 0, 0) > 0) {
        TranslateMessage(&msg);
        DispatchMessageW(&msg);
    }
    int code = 0;
    if (kv::standin::JobDone(g_run.job)) {
        const kv::standin::XorrisoRun run = kv::standin::JobResult(g_run.job);
        for (const std::string& line : kv::standin::Lines(run.output)) Print(line);
        code = g_run.stop_sent ? 0 : run.code;
    }
    return finish(code);
}
