// CHKDSK stand-in working on the disk-image world (KELVARIN_DISK_WORLD):
//   chkdsk X: /F /X
// A clean partition passes (exit 0); one flagged dirty in the world reports
// its problems the way the real tool words them (exit 3), and stays flagged:
// the world's problems are the kind a check cannot repair. Every call is
// logged in calls.log; faults of operation "chkdsk" apply.
#include <windows.h>
#include <shellapi.h>

#include <cstdio>
#include <string>

#include "base/Handle.h"
#include "base/Text.h"
#include "base/Win.h"
#include "world/DiskWorld.h"

namespace {

void Print(const std::string& text) {
    std::fputs(kv::ToAnsi(text).c_str(), stdout);
    std::fflush(stdout);
}

std::string CurrentFolder() {
    wchar_t buf[MAX_PATH * 4];
    const DWORD n = GetCurrentDirectoryW(MAX_PATH * 4, buf);
    return kv::FromWide(std::wstring_view(buf, n));
}

}  // namespace

int wmain() {
    const std::string cmdline = kv::FromWide(GetCommandLineW());
    const auto world = kv::world::World::FromEnvironment();
    if (!world) {
        Print("chkdsk stand-in: KELVARIN_DISK_WORLD is not set\r\n");
        return 5;
    }
    int argc = 0;
    kv::LocalMemory argv(CommandLineToArgvW(GetCommandLineW(), &argc));
    std::string drive;
    for (int i = 1; i < argc && drive.empty(); ++i) {
        const std::string a = kv::FromWide(argv.As<LPWSTR>()[i]);
        if (a.size() >= 2 && a[1] == ':') drive = a.substr(0, 2);
    }
    auto finish = [&](int code) {
        world->LogCall({"chkdsk", CurrentFolder(), cmdline, static_cast<std::uint32_t>(code)});
        return code;
    };

    auto state = world->Load();
    if (!state) {
        Print(state.error + "\r\n");
        return finish(5);
    }
    auto [disk, part] = state->ByLetter(drive);
    if (const auto fault = world->Hit("chkdsk")) {
        if (!fault->output.empty()) Print(fault->output + "\r\n");
        world->ApplyFault(*fault, disk ? disk->number : -1);
        return finish(static_cast<int>(fault->exit_code));
    }
    if (!part || !disk->present) {
        Print("Cannot open volume for direct access.\r\n");
        return finish(3);
    }
    if (part->fs.empty()) {
        Print("The type of the file system is RAW.\r\nCHKDSK is not available for RAW drives.\r\n");
        return finish(3);
    }
    Print("The type of the file system is " + part->fs + ".\r\n");
    if (!part->label.empty()) Print("Volume label is " + part->label + ".\r\n");
    if (part->dirty) {
        Print("Windows found problems with the file system.\r\n");
        Print("Errors found. CHKDSK cannot continue in read-only mode.\r\n");
        Print("Errors found in the directory index of the root folder.\r\n");
        return finish(3);
    }
    Print("Windows has scanned the file system and found no problems.\r\n");
    Print("No further action is required.\r\n");
    return finish(0);
}
