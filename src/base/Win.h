#pragma once
// The one place where UTF-8 meets the Win32 W APIs, plus the ANSI code page.
#include <windows.h>

#include <string>
#include <string_view>

namespace kv {

std::wstring ToWide(std::string_view utf8);
std::string FromWide(std::wstring_view wide);
std::string FromWide(const wchar_t* wide);  // null-safe

// The ANSI code page (CP_ACP; 936 on a Simplified Chinese system).
std::string ToAnsi(std::string_view utf8);
std::string FromAnsi(std::string_view ansi);
bool IsAnsiLeadByte(unsigned char b);

// FormatMessage text of a Windows error code, without the trailing line break.
std::string WinErrorText(DWORD code);
// "<what>: <error text> (<code>)" for GetLastError().
std::string LastErrorText(std::string_view what);

}  // namespace kv
