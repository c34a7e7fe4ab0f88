// SCHTASKS.EXE stand-in: records how it was called and succeeds. Each call
// appends to "schtasks.log" beside this program (UTF-8):
//   cmdline=<the raw command line>
//   arg[i]=<argument i as CommandLineToArgvW splits it>
//   end
#include <windows.h>
#include <shellapi.h>

#include <string>

#include "base/Handle.h"
#include "base/Win.h"

int wmain() {
    std::wstring self(32768, L'\0');
    self.resize(GetModuleFileNameW(nullptr, self.data(), static_cast<DWORD>(self.size())));
    const std::wstring log = self.substr(0, self.find_last_of(L'\\') + 1) + L"schtasks.log";

    std::string text = "cmdline=" + kv::FromWide(GetCommandLineW()) + "\r\n";
    int argc = 0;
    kv::LocalMemory argv(CommandLineToArgvW(GetCommandLineW(), &argc));
    for (int i = 0; i < argc; ++i)
        text += "arg[" + std::to_string(i) + "]=" + kv::FromWide(argv.As<LPWSTR>()[i]) + "\r\n";
    text += "end\r\n";

    kv::UniqueHandle f(CreateFileW(log.c_str(), FILE_APPEND_DATA, FILE_SHARE_READ, nullptr, OPEN_ALWAYS,
                                   FILE_ATTRIBUTE_NORMAL, nullptr));
    if (!f) return 2;
    DWORD written = 0;
    return WriteFile(f.Get(), text.data(), static_cast<DWORD>(text.size()), &written, nullptr) ? 0 : 3;
}
