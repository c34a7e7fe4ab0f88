// SCHTASKS.EXE stand-in: records how it was called, then succeeds or fails
// as the test asked. Each call appends to "schtasks.log" beside this program
// (UTF-8):
//   cmdline=<the raw command line>
//   arg[i]=<argument i as CommandLineToArgvW splits it>
//   exit=<the exit code it ends with>
//   end
// A test makes it fail by writing an exit code (decimal) into
// "schtasks.exitcode" beside it; without that file it exits with 0. (The
// real tool exits with 1 when it cannot create the task, as Wine's does.)
#include <windows.h>
#include <shellapi.h>

#include <cstdlib>
#include <string>

#include "base/Handle.h"
#include "base/Win.h"

namespace {

// The code the test asked for, or 0.
DWORD RequestedExitCode(const std::wstring& file) {
    kv::UniqueHandle f(CreateFileW(file.c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_DELETE, nullptr,
                                   OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr));
    if (!f) return 0;
    char text[32] = {};
    DWORD got = 0;
    if (!ReadFile(f.Get(), text, sizeof text - 1, &got, nullptr)) return 0;
    return static_cast<DWORD>(std::strtoul(text, nullptr, 10));
}

}  // namespace

int wmain() {
    std::wstring self(32768, L'\0');
    self.resize(GetModuleFileNameW(nullptr, self.data(), static_cast<DWORD>(self.size())));
    const std::wstring dir = self.substr(0, self.find_last_of(L'\\') + 1);
    const DWORD code = RequestedExitCode(dir + L"schtasks.exitcode");

    std::string text = "cmdline=" + kv::FromWide(GetCommandLineW()) + "\r\n";
    int argc = 0;
    kv::LocalMemory argv(CommandLineToArgvW(GetCommandLineW(), &argc));
    for (int i = 0; i < argc; ++i)
        text += "arg[" + std::to_string(i) + "]=" + kv::FromWide(argv.As<LPWSTR>()[i]) + "\r\n";
    text += "exit=" + std::to_string(code) + "\r\nend\r\n";

    kv::UniqueHandle f(CreateFileW((dir + L"schtasks.log").c_str(), FILE_APPEND_DATA, FILE_SHARE_READ, nullptr,
                                   OPEN_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr));
    if (!f) return 2;
    DWORD written = 0;
    if (!WriteFile(f.Get(), text.data(), static_cast<DWORD>(text.size()), &written, nullptr)) return 3;
    return static_cast<int>(code);  // the process exit code keeps all 32 bits
}
