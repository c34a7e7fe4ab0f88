#pragma once
// Text helpers. Inside the program every string is UTF-8 in std::string;
// UTF-16 appears only at the Win32 boundary (see Win.h: ToWide / FromWide).
// This header is Windows-free.
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace kv {

// UTF-8 <-> UTF-16. Malformed input (bad UTF-8 sequences, lone surrogates)
// becomes U+FFFD; the conversions never fail.
std::u16string Utf8ToUtf16(std::string_view utf8);
std::string Utf16ToUtf8(std::u16string_view utf16);
bool IsValidUtf8(std::string_view bytes);

// ASCII-only case folding. Names compared by the program (paths, switches,
// list keys) differ in case only in Latin letters; CJK has no case.
char AsciiLower(char c);
char AsciiUpper(char c);
std::string LowerAscii(std::string_view s);
std::string UpperAscii(std::string_view s);
bool SameText(std::string_view a, std::string_view b);   // case-insensitive equality
int CompareText(std::string_view a, std::string_view b); // case-insensitive, <0 / 0 / >0
bool StartsWithText(std::string_view s, std::string_view prefix);
bool EndsWithText(std::string_view s, std::string_view suffix);
bool ContainsText(std::string_view s, std::string_view needle);

// Blanks and control characters (<= 0x20) are trimmed, as the program's
// settings and server texts expect.
std::string Trim(std::string_view s);
std::string TrimLeft(std::string_view s);
std::string TrimRight(std::string_view s);

std::vector<std::string> Split(std::string_view s, char sep);

// Cuts a string held in a double-byte code page (such as 936) to at most
// max_bytes without splitting a double-byte character. `is_lead_byte` tells
// whether a byte opens a two-byte character in that code page.
std::string TruncateMbcs(std::string_view mbcs, std::size_t max_bytes, bool (*is_lead_byte)(unsigned char));

// Strict decimal integer parse (optional sign, optional surrounding blanks).
bool ParseInt64(std::string_view s, std::int64_t& out);

}  // namespace kv
