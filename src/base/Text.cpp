/*
 * Converts between UTF-8 and UTF-16 and supplies ASCII-only case folding, trimming, splitting,
 * byte-safe truncation and integer parsing. Both converters and IsValidUtf8 share DecodeUtf8,
 * which turns each malformed byte into U+FFFD and moves on by one byte. Conversion therefore never
 * fails, and IsValidUtf8 tells a real U+FFFD from a marker by how far the index moved. The
 * comparison helpers all build on CompareText, which lowercases only A to Z.
 */
#include "base/Text.h"

#include <charconv>

namespace kv {
namespace {

constexpr char32_t kReplacement = 0xFFFD;

// Decodes one code point at s[i]; advances i. Overlong forms, surrogates and
// values above U+10FFFF are malformed and yield U+FFFD for one byte.
char32_t DecodeUtf8(std::string_view s, std::size_t& i) {
    // The caller must ensure i < s.size(). Example C3 A9: len is 2 and cp starts at 0x03, then
    // becomes (0x03 << 6) | 0x29 = 0xE9. That is at least min 0x80, so i advances by 2.
    const auto b0 = static_cast<unsigned char>(s[i]);
    if (b0 < 0x80) { ++i; return b0; }
    int len = 0;
    char32_t cp = 0;
    char32_t min = 0;
    if ((b0 & 0xE0) == 0xC0) { len = 2; cp = b0 & 0x1F; min = 0x80; }
    else if ((b0 & 0xF0) == 0xE0) { len = 3; cp = b0 & 0x0F; min = 0x800; }
    else if ((b0 & 0xF8) == 0xF0) { len = 4; cp = b0 & 0x07; min = 0x10000; }
    else { ++i; return kReplacement; }
    // A lead byte too close to the end is a truncated sequence.
    if (i + len > s.size()) { ++i; return kReplacement; }
    for (int k = 1; k < len; ++k) {
        const auto b = static_cast<unsigned char>(s[i + k]);
        if ((b & 0xC0) != 0x80) { ++i; return kReplacement; }
        cp = (cp << 6) | (b & 0x3F);
    }
    // min rejects overlong forms: C0 80 decodes to 0, which is below 0x80. Each failure advances
    // one byte, so the next byte is tried as a fresh lead.
    if (cp < min || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF)) { ++i; return kReplacement; }
    i += len;
    return cp;
}

// Callers pass at most 0x10FFFF, so the last branch covers exactly the four-byte range.
void AppendUtf8(std::string& out, char32_t cp) {
    if (cp < 0x80) {
        out += static_cast<char>(cp);
    } else if (cp < 0x800) {
        out += static_cast<char>(0xC0 | (cp >> 6));
        out += static_cast<char>(0x80 | (cp & 0x3F));
    } else if (cp < 0x10000) {
        out += static_cast<char>(0xE0 | (cp >> 12));
        out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (cp & 0x3F));
    } else {
        out += static_cast<char>(0xF0 | (cp >> 18));
        out += static_cast<char>(0x80 | ((cp >> 12) & 0x3F));
        out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (cp & 0x3F));
    }
}

// Everything from 0x00 to 0x20 counts as blank. Bytes of 0x80 and above never do, so trimming
// never cuts into a UTF-8 character.
bool IsBlank(char c) { return static_cast<unsigned char>(c) <= 0x20; }

}  // namespace

std::u16string Utf8ToUtf16(std::string_view utf8) {
    std::u16string out;
    // One UTF-8 byte yields at most one UTF-16 unit, and four bytes yield two, so this reserve is
    // always enough.
    out.reserve(utf8.size());
    std::size_t i = 0;
    while (i < utf8.size()) {
        const char32_t cp = DecodeUtf8(utf8, i);
        // Example U+1F600: v = 0xF600, the high unit is 0xD800 | 0x3D = 0xD83D and the low unit is
        // 0xDC00 | 0x200 = 0xDE00.
        if (cp >= 0x10000) {
            const char32_t v = cp - 0x10000;
            out += static_cast<char16_t>(0xD800 | (v >> 10));
            out += static_cast<char16_t>(0xDC00 | (v & 0x3FF));
        } else {
            out += static_cast<char16_t>(cp);
        }
    }
    return out;
}

std::string Utf16ToUtf8(std::u16string_view utf16) {
    std::string out;
    // This is only an estimate, because one BMP unit may need three bytes; the string grows as
    // needed.
    out.reserve(utf16.size() * 3 / 2);
    for (std::size_t i = 0; i < utf16.size(); ++i) {
        char32_t cp = utf16[i];
        if (cp >= 0xD800 && cp <= 0xDBFF) {
            if (i + 1 < utf16.size() && utf16[i + 1] >= 0xDC00 && utf16[i + 1] <= 0xDFFF) {
                // Reverses the split: D83D DE00 gives 0x10000 + (0x3D << 10) + 0x200 = 0x1F600,
                // and the second unit is consumed.
                cp = 0x10000 + ((cp - 0xD800) << 10) + (utf16[i + 1] - 0xDC00);
                ++i;
            } else {
                cp = kReplacement;
            }
        } else if (cp >= 0xDC00 && cp <= 0xDFFF) {
            cp = kReplacement;
        }
        AppendUtf8(out, cp);
    }
    return out;
}

bool IsValidUtf8(std::string_view bytes) {
    std::size_t i = 0;
    while (i < bytes.size()) {
        const std::size_t before = i;
        const char32_t cp = DecodeUtf8(bytes, i);
        // A genuine U+FFFD takes three bytes; a malformed sequence advances one.
        if (cp == kReplacement && i - before == 1) return false;
    }
    return true;
}

char AsciiLower(char c) { return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c; }
char AsciiUpper(char c) { return (c >= 'a' && c <= 'z') ? static_cast<char>(c - 'a' + 'A') : c; }

std::string LowerAscii(std::string_view s) {
    std::string out(s);
    for (char& c : out) c = AsciiLower(c);
    return out;
}

std::string UpperAscii(std::string_view s) {
    std::string out(s);
    for (char& c : out) c = AsciiUpper(c);
    return out;
}

int CompareText(std::string_view a, std::string_view b) {
    const std::size_t n = a.size() < b.size() ? a.size() : b.size();
    for (std::size_t i = 0; i < n; ++i) {
        // Bytes compare as unsigned, so non-ASCII bytes sort after every ASCII character.
        const auto ca = static_cast<unsigned char>(AsciiLower(a[i]));
        const auto cb = static_cast<unsigned char>(AsciiLower(b[i]));
        if (ca != cb) return ca < cb ? -1 : 1;
    }
    if (a.size() == b.size()) return 0;
    // When one string is a prefix of the other, the shorter sorts first: "abc" comes before
    // "ABCD".
    return a.size() < b.size() ? -1 : 1;
}

// Strings of unequal size are rejected without a scan.
bool SameText(std::string_view a, std::string_view b) { return a.size() == b.size() && CompareText(a, b) == 0; }

bool StartsWithText(std::string_view s, std::string_view prefix) {
    return s.size() >= prefix.size() && SameText(s.substr(0, prefix.size()), prefix);
}

bool EndsWithText(std::string_view s, std::string_view suffix) {
    return s.size() >= suffix.size() && SameText(s.substr(s.size() - suffix.size()), suffix);
}

bool ContainsText(std::string_view s, std::string_view needle) {
    // An empty needle matches any string, even an empty one. The search tries every start
    // position, so its cost is the text size times the needle size.
    if (needle.empty()) return true;
    for (std::size_t i = 0; i + needle.size() <= s.size(); ++i)
        if (SameText(s.substr(i, needle.size()), needle)) return true;
    return false;
}

std::string TrimLeft(std::string_view s) {
    std::size_t b = 0;
    while (b < s.size() && IsBlank(s[b])) ++b;
    return std::string(s.substr(b));
}

std::string TrimRight(std::string_view s) {
    std::size_t e = s.size();
    while (e > 0 && IsBlank(s[e - 1])) --e;
    return std::string(s.substr(0, e));
}

std::string Trim(std::string_view s) { return TrimLeft(TrimRight(s)); }

// The result always has at least one element: "" gives {""}, and "a,,b," gives {"a", "", "b", ""}.
std::vector<std::string> Split(std::string_view s, char sep) {
    std::vector<std::string> out;
    std::size_t start = 0;
    for (;;) {
        const std::size_t pos = s.find(sep, start);
        if (pos == std::string_view::npos) {
            out.emplace_back(s.substr(start));
            return out;
        }
        out.emplace_back(s.substr(start, pos - start));
        start = pos + 1;
    }
}

std::string TruncateMbcs(std::string_view mbcs, std::size_t max_bytes, bool (*is_lead_byte)(unsigned char)) {
    if (mbcs.size() <= max_bytes) return std::string(mbcs);
    std::size_t i = 0;
    while (i < max_bytes) {
        // A lead byte in the last position has no partner and counts as one byte. Example: with
        // max_bytes 3 and the bytes lead, trail, lead, trail, the first pair brings i to 2. The
        // second pair would reach 4, so 2 bytes are kept.
        const bool lead = is_lead_byte(static_cast<unsigned char>(mbcs[i])) && i + 1 < mbcs.size();
        const std::size_t step = lead ? 2 : 1;
        if (i + step > max_bytes) break;
        i += step;
    }
    return std::string(mbcs.substr(0, i));
}

bool ParseInt64(std::string_view s, std::int64_t& out) {
    std::string t = Trim(s);
    std::string_view v = t;
    // std::from_chars rejects a leading '+', so it is removed here; a '-' is left for from_chars
    // to read.
    if (!v.empty() && v.front() == '+') v.remove_prefix(1);
    if (v.empty()) return false;
    std::int64_t value = 0;
    const auto [end, ec] = std::from_chars(v.data(), v.data() + v.size(), value);
    // Out-of-range values and trailing characters ("12ab") both fail, and out keeps its old value.
    if (ec != std::errc() || end != v.data() + v.size()) return false;
    out = value;
    return true;
}

}  // namespace kv
