/*
 * Links the program's UTF-8 strings to Win32. Wide strings reuse the portable UTF-16 converters by
 * reinterpreting the buffers. Text in the ANSI code page passes through UTF-16 using the system
 * converters. System error codes become UTF-8 text.
 */
#include "base/Text.h"
#include "base/Win.h"

#include <cstdio>

namespace kv {
namespace {

// The reinterpret_casts in ToWide and FromWide depend on this.
static_assert(sizeof(wchar_t) == sizeof(char16_t), "Windows wide characters are UTF-16 units");

std::wstring CodePageToWide(UINT cp, std::string_view bytes) {
    if (bytes.empty()) return {};
    // The first call only measures and the second fills the sized buffer. Passing the length
    // explicitly means no terminator is read or written.
    const int n = MultiByteToWideChar(cp, 0, bytes.data(), static_cast<int>(bytes.size()), nullptr, 0);
    std::wstring out(static_cast<std::size_t>(n), L'\0');
    MultiByteToWideChar(cp, 0, bytes.data(), static_cast<int>(bytes.size()), out.data(), n);
    return out;
}

std::string WideToCodePage(UINT cp, std::wstring_view wide) {
    if (wide.empty()) return {};
    const int n = WideCharToMultiByte(cp, 0, wide.data(), static_cast<int>(wide.size()), nullptr, 0, nullptr, nullptr);
    std::string out(static_cast<std::size_t>(n), '\0');
    WideCharToMultiByte(cp, 0, wide.data(), static_cast<int>(wide.size()), out.data(), n, nullptr, nullptr);
    return out;
}

}  // namespace

std::wstring ToWide(std::string_view utf8) {
    const std::u16string u = Utf8ToUtf16(utf8);
    return std::wstring(reinterpret_cast<const wchar_t*>(u.data()), u.size());
}

std::string FromWide(std::wstring_view wide) {
    return Utf16ToUtf8(std::u16string_view(reinterpret_cast<const char16_t*>(wide.data()), wide.size()));
}

std::string FromWide(const wchar_t* wide) { return wide ? FromWide(std::wstring_view(wide)) : std::string(); }

// Converts in two steps: UTF-8 to UTF-16, then UTF-16 to the active code page.
std::string ToAnsi(std::string_view utf8) { return WideToCodePage(CP_ACP, ToWide(utf8)); }

std::string FromAnsi(std::string_view ansi) { return FromWide(CodePageToWide(CP_ACP, ansi)); }

// Matches the callback that TruncateMbcs expects, for text in the active code page.
bool IsAnsiLeadByte(unsigned char b) { return IsDBCSLeadByte(b) != FALSE; }

std::string WinErrorText(DWORD code) {
    wchar_t* buffer = nullptr;
    // With FORMAT_MESSAGE_ALLOCATE_BUFFER the system allocates the text and stores its address in
    // buffer, which LocalFree releases below.
    const DWORD n = FormatMessageW(FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_SYSTEM |
                                       FORMAT_MESSAGE_IGNORE_INSERTS,
                                   nullptr, code, 0, reinterpret_cast<LPWSTR>(&buffer), 0, nullptr);
    std::string text;
    // Trim drops the line break that ends system messages.
    if (n && buffer) text = Trim(FromWide(std::wstring_view(buffer, n)));
    if (buffer) LocalFree(buffer);
    // Codes with no system text fall back to "error <code>".
    if (text.empty()) {
        char tmp[32];
        std::snprintf(tmp, sizeof tmp, "error %lu", static_cast<unsigned long>(code));
        text = tmp;
    }
    return text;
}

std::string LastErrorText(std::string_view what) {
    // The error code is read before any string is built, so no other call can replace it first.
    const DWORD code = GetLastError();
    return std::string(what) + ": " + WinErrorText(code) + " (" + std::to_string(code) + ")";
}

}  // namespace kv
