// fmifs.dll stand-in: the check entry of the file-management library, working
// on the disk-image world (KELVARIN_DISK_WORLD). The callback receives the
// packets a caller relies on: progress (0), text output (14) and the finished
// flag (11). A partition flagged dirty in the world reports "Errors found"
// and does not finish. Every call is logged in calls.log as tool
// "fmifs.chkdsk"; faults of that operation name apply (output = a text
// packet, exit code not 0 = not finished).
#include <windows.h>

#include <string>

#include "base/Text.h"
#include "base/Win.h"
#include "world/DiskWorld.h"

namespace {

// The library's own declarations are not part of any SDK; these follow the
// entry's documented calling convention.
enum : int { kProgress = 0, kDone = 11, kOutput = 14 };
struct TextOutput {
    DWORD Lines;
    PCHAR Output;
};
using Callback = BOOLEAN(__stdcall*)(int command, DWORD sub_action, PVOID action_info);

void SendText(Callback callback, const std::string& text) {
    // The library hands out OEM text.
    std::string oem = kv::ToAnsi(text);
    TextOutput packet{1, oem.data()};
    callback(kOutput, 0, &packet);
}

void SendProgress(Callback callback, DWORD percent) { callback(kProgress, 0, &percent); }

void SendDone(Callback callback, bool ok) {
    BOOLEAN flag = ok ? TRUE : FALSE;
    callback(kDone, 0, &flag);
}

}  // namespace

extern "C" __declspec(dllexport) void __stdcall Chkdsk(PWCHAR drive_root, PWCHAR format, BOOLEAN correct_errors,
                                                       BOOLEAN verbose, BOOLEAN check_only_if_dirty,
                                                       BOOLEAN scan_drive, PVOID, PVOID, Callback callback) {
    const auto world = kv::world::World::FromEnvironment();
    const std::string root = kv::FromWide(drive_root);
    const std::string call = "Chkdsk " + root + " " + kv::FromWide(format) + " fix=" +
                             std::to_string(correct_errors ? 1 : 0) + " verbose=" + std::to_string(verbose ? 1 : 0) +
                             " only-if-dirty=" + std::to_string(check_only_if_dirty ? 1 : 0) +
                             " scan=" + std::to_string(scan_drive ? 1 : 0);
    if (!world || !callback) {
        if (callback) SendDone(callback, false);
        return;
    }
    auto finish = [&](bool ok) {
        world->LogCall({"fmifs.chkdsk", "", call, ok ? 0u : 1u});
        SendDone(callback, ok);
    };
    auto state = world->Load();
    if (!state) return finish(false);
    auto [disk, part] = state->ByLetter(root);
    if (const auto fault = world->Hit("fmifs.chkdsk")) {
        if (!fault->output.empty()) SendText(callback, fault->output);
        world->ApplyFault(*fault, disk ? disk->number : -1);
        return finish(fault->exit_code == 0);
    }
    if (!part || !disk->present || part->fs.empty()) {
        SendText(callback, "Cannot open volume for direct access.");
        return finish(false);
    }
    SendProgress(callback, 0);
    SendText(callback, "The type of the file system is " + part->fs + ".");
    SendProgress(callback, 50);
    if (part->dirty) {
        SendText(callback, "Windows found problems with the file system.");
        SendText(callback, "Errors found. CHKDSK cannot continue in read-only mode.");
        return finish(false);
    }
    SendProgress(callback, 100);
    SendText(callback, "Windows has scanned the file system and found no problems.");
    finish(true);
}
