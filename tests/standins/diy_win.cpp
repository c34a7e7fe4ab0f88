// Boot menu editor stand-in (Diy.exe). The real editor is an interactive
// program that reads the user's set in the per-user data folder and writes
// the user's results into its "Custom\" folder; this one does what a user
// would, without a window:
//   KELVARIN_DIY_DATA   the per-user data folder (AppDataDir), with "\"
//   KELVARIN_DIY_OFF    menu item names to switch off, separated by ","
// It reads MYSET, Desk.tmp, MSG and MENU.LST of that folder and writes into
// its Custom\ folder: Desk.jpg (the picture), MESSAGE and MENU.LST (each with
// a line of its own appended), and MYSET with the named items switched off.
// A missing file of the set ends it with exit code 2 and nothing written.
// Every run is logged as "diy" in the world's calls.log when a world is set.
#include <windows.h>

#include <cstdlib>
#include <optional>
#include <string>
#include <vector>

#include "base/File.h"
#include "base/Ini.h"
#include "base/IniFile.h"
#include "base/Text.h"
#include "base/Win.h"
#include "world/DiskWorld.h"

namespace {

std::string Env(const wchar_t* name) {
    wchar_t buf[4096];
    const DWORD n = GetEnvironmentVariableW(name, buf, 4096);
    if (n == 0 || n >= 4096) return {};
    return kv::FromWide(std::wstring(buf, n));
}

std::string CurrentFolder() {
    wchar_t buf[MAX_PATH * 4];
    const DWORD n = GetCurrentDirectoryW(MAX_PATH * 4, buf);
    return kv::FromWide(std::wstring(buf, n));
}

int Edit() {
    std::string data = Env(L"KELVARIN_DIY_DATA");
    if (data.empty()) return 3;
    if (data.back() != '\\') data += '\\';
    const std::string custom = data + "Custom\\";

    const auto desk = kv::ReadFileBytes(data + "Desk.tmp");
    const auto msg = kv::ReadFileBytes(data + "MSG");
    const auto menu = kv::ReadFileBytes(data + "MENU.LST");
    const auto myset = kv::ReadFileBytes(data + "MYSET");
    if (!desk || !msg || !menu || !myset) return 2;

    if (!kv::ForceDirectories(custom)) return 4;
    kv::IniDocument choices = kv::IniDocument::Parse(*myset, kv::SystemAnsiCodec());
    for (const std::string& name : kv::Split(Env(L"KELVARIN_DIY_OFF"), ',')) {
        const std::string n = kv::Trim(name);
        if (!n.empty() && !choices.Set("Kelvarin", n, "0")) return 4;
    }
    const bool written = kv::WriteFileAtomic(custom + "Desk.jpg", *desk) &&
                         kv::WriteFileAtomic(custom + "MESSAGE", *msg + "\r\nedited by the menu editor\r\n") &&
                         kv::WriteFileAtomic(custom + "MENU.LST", *menu + "\r\n# edited by the menu editor\r\n") &&
                         kv::WriteFileAtomic(custom + "MYSET", choices.Serialize(kv::SystemAnsiCodec()));
    return written ? 0 : 4;
}

}  // namespace

int wmain() {
    const int code = Edit();
    if (const auto world = kv::world::World::FromEnvironment())
        world->LogCall({"diy", CurrentFolder(), kv::FromWide(GetCommandLineW()), static_cast<std::uint32_t>(code)});
    return code;
}
