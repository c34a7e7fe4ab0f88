#pragma once
// Where a test finds the stand-in programs. Windows tests only.
//
// Inside the Wine sandbox there is no drive showing the host, so no build
// path can be compiled in: the launcher links the test executable's folder
// into the prefix, and the stand-ins are built into its "standins" subfolder.
#include <windows.h>

#include <string>
#include <string_view>

#include "base/Win.h"

namespace kv::test {

// The folder of the running test executable, without a trailing backslash.
inline std::string TestExeFolder() {
    std::wstring buf(32768, L'\0');
    const DWORD n = GetModuleFileNameW(nullptr, buf.data(), static_cast<DWORD>(buf.size()));
    buf.resize(n);
    const auto slash = buf.find_last_of(L"\\/");
    return FromWide(slash == std::wstring::npos ? std::wstring() : buf.substr(0, slash));
}

// Full path of stand-in `name` ("probe" gives ...\standins\probe.exe).
inline std::string StandInPath(std::string_view name) {
    return TestExeFolder() + "\\standins\\" + std::string(name) + ".exe";
}

}  // namespace kv::test
