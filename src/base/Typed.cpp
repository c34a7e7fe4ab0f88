/*
 * Converts typed setting values to and from one text form per type. Each optional Parse function
 * trims surrounding blanks and reads the text with the Take helpers or from_chars. It then
 * range-checks the fields and returns nullopt when a character is left over or a field is out of
 * range, so no partial value comes out. The fallback overloads only swap nullopt for the caller's
 * default. The Format functions write the same forms back, and the date and time ones use the same
 * IsValid checks as the parsers, so what they write reads back.
 */
#include "base/Typed.h"

#include <charconv>
#include <cmath>
#include <cstdio>
#include <limits>

#include "base/Text.h"

namespace kv {
namespace {

// Reads 1..max_digits decimal digits from the front of `s`.
bool TakeNumber(std::string_view& s, int min_digits, int max_digits, int& out) {
    int n = 0;
    int value = 0;
    // Stops after max_digits even when more digits follow: a year "20245" leaves "5" behind, which
    // the next TakeChar('-') refuses. The cap of four digits also keeps value at most 9999, far
    // from int overflow.
    while (n < max_digits && n < static_cast<int>(s.size()) && s[n] >= '0' && s[n] <= '9') {
        value = value * 10 + (s[n] - '0');
        ++n;
    }
    if (n < min_digits) return false;
    s.remove_prefix(static_cast<std::size_t>(n));
    out = value;
    return true;
}

bool TakeChar(std::string_view& s, char c) {
    if (s.empty() || s.front() != c) return false;
    s.remove_prefix(1);
    return true;
}

// Hand-edited files say "2024-1-5", so one or two digits are accepted where
// the writer puts two.
bool TakeDate(std::string_view& s, DateTime& v) {
    return TakeNumber(s, 4, 4, v.year) && TakeChar(s, '-') && TakeNumber(s, 1, 2, v.month) &&
           TakeChar(s, '-') && TakeNumber(s, 1, 2, v.day);
}

bool TakeTime(std::string_view& s, DateTime& v) {
    return TakeNumber(s, 1, 2, v.hour) && TakeChar(s, ':') && TakeNumber(s, 1, 2, v.minute) &&
           TakeChar(s, ':') && TakeNumber(s, 1, 2, v.second);
}

}  // namespace

int DaysInMonth(int year, int month) {
    static constexpr int kDays[12] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
    if (month < 1 || month > 12) return 0;
    // Gregorian rule: 2024 and 2000 are leap years, 1900 is not (divisible by 100 but not by 400),
    // so February 1900 has 28 days.
    const bool leap = (year % 4 == 0 && year % 100 != 0) || year % 400 == 0;
    return month == 2 && leap ? 29 : kDays[month - 1];
}

bool IsValidDate(const DateTime& v) {
    // The month is not checked on its own here: DaysInMonth gives 0 outside 1..12, so every day
    // of, say, 2024-13-01 fails the day test.
    return v.year >= 1 && v.year <= 9999 && v.day >= 1 && v.day <= DaysInMonth(v.year, v.month);
}

bool IsValidTime(const DateTime& v) {
    return v.hour >= 0 && v.hour <= 23 && v.minute >= 0 && v.minute <= 59 && v.second >= 0 && v.second <= 59;
}

bool IsValidDateTime(const DateTime& v) { return IsValidDate(v) && IsValidTime(v); }

std::optional<std::int64_t> ParseInteger(std::string_view text) {
    const std::string trimmed = Trim(text);
    std::string_view s = trimmed;
    bool negative = false;
    if (!s.empty() && (s.front() == '+' || s.front() == '-')) {
        negative = s.front() == '-';
        s.remove_prefix(1);
    }
    int base = 10;
    // The size > 2 test leaves a bare "0x" in base 10, where from_chars reads only the 0 and the
    // leftover x fails the whole-text check.
    if (s.size() > 2 && s[0] == '0' && (s[1] == 'x' || s[1] == 'X')) {
        base = 16;
        s.remove_prefix(2);
    }
    // from_chars would take a second sign after ours ("--5"); digits only.
    if (s.empty() || s.front() == '-' || s.front() == '+') return std::nullopt;
    // The digits are parsed unsigned so that the sign can be applied and range-checked by hand
    // below.
    std::uint64_t magnitude = 0;
    const auto [end, ec] = std::from_chars(s.data(), s.data() + s.size(), magnitude, base);
    if (ec != std::errc() || end != s.data() + s.size()) return std::nullopt;
    constexpr std::uint64_t kMaxPositive = static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max());
    if (negative) {
        // The negative range is one larger: "-9223372036854775808" or "-0x8000000000000000" gives
        // a magnitude of max+1, which is returned as min directly, because negating it as an int64
        // would overflow.
        if (magnitude > kMaxPositive + 1) return std::nullopt;
        if (magnitude == kMaxPositive + 1) return std::numeric_limits<std::int64_t>::min();
        return -static_cast<std::int64_t>(magnitude);
    }
    if (magnitude > kMaxPositive) return std::nullopt;
    return static_cast<std::int64_t>(magnitude);
}

std::optional<double> ParseReal(std::string_view text) {
    const std::string trimmed = Trim(text);
    std::string_view s = trimmed;
    // One leading '+' is dropped because from_chars takes none, and a second one ("++1") is
    // refused; a '-' is left for from_chars to read.
    if (!s.empty() && s.front() == '+') s.remove_prefix(1);
    if (s.empty() || s.front() == '+') return std::nullopt;
    double value = 0;
    // from_chars never looks at the C locale, so "1,5" stays invalid on a
    // German system instead of silently becoming 1.5 on one machine and 1 on another.
    const auto [end, ec] = std::from_chars(s.data(), s.data() + s.size(), value, std::chars_format::general);
    // Refuses the "inf" and "nan" texts that from_chars accepts in general format.
    if (ec != std::errc() || end != s.data() + s.size() || !std::isfinite(value)) return std::nullopt;
    return value;
}

std::optional<bool> ParseBool(std::string_view text) {
    const std::string s = Trim(text);
    if (SameText(s, "true")) return true;
    if (SameText(s, "false")) return false;
    // Any integer form counts: "-1" and "0x10" are true, "0" is false, and "yes" gives nullopt.
    if (const auto n = ParseInteger(s)) return *n != 0;
    return std::nullopt;
}

std::optional<DateTime> ParseDate(std::string_view text) {
    const std::string trimmed = Trim(text);
    std::string_view s = trimmed;
    DateTime v;
    // The emptiness test refuses trailing text, so "2024-01-05 08:00:00" is not a date.
    if (!TakeDate(s, v) || !s.empty() || !IsValidDate(v)) return std::nullopt;
    return v;
}

std::optional<DateTime> ParseTime(std::string_view text) {
    const std::string trimmed = Trim(text);
    std::string_view s = trimmed;
    DateTime v;
    if (!TakeTime(s, v) || !s.empty() || !IsValidTime(v)) return std::nullopt;
    return v;
}

std::optional<DateTime> ParseDateTime(std::string_view text) {
    const std::string trimmed = Trim(text);
    std::string_view s = trimmed;
    DateTime v;
    if (!TakeDate(s, v)) return std::nullopt;
    // Either one blank or a 'T' separates the parts, so "2024-1-5T08:30:00" and "2024-01-05
    // 08:30:00" give the same value.
    if (!TakeChar(s, ' ') && !TakeChar(s, 'T')) return std::nullopt;
    if (!TakeTime(s, v) || !s.empty() || !IsValidDateTime(v)) return std::nullopt;
    return v;
}

std::int64_t ParseInteger(std::string_view text, std::int64_t fallback) { return ParseInteger(text).value_or(fallback); }
double ParseReal(std::string_view text, double fallback) { return ParseReal(text).value_or(fallback); }
bool ParseBool(std::string_view text, bool fallback) { return ParseBool(text).value_or(fallback); }
DateTime ParseDate(std::string_view text, const DateTime& fallback) { return ParseDate(text).value_or(fallback); }
DateTime ParseTime(std::string_view text, const DateTime& fallback) { return ParseTime(text).value_or(fallback); }
DateTime ParseDateTime(std::string_view text, const DateTime& fallback) {
    return ParseDateTime(text).value_or(fallback);
}

std::string FormatInteger(std::int64_t v) { return std::to_string(v); }

std::string FormatReal(double v) {
    // Gives empty text for inf and nan. Otherwise to_chars without a format writes the shortest
    // text that reads back to the same double: 0.1 becomes "0.1".
    if (!std::isfinite(v)) return {};
    char buffer[64];
    const auto [end, ec] = std::to_chars(buffer, buffer + sizeof buffer, v);
    if (ec != std::errc()) return {};
    return std::string(buffer, end);
}

// ParseBool reads these back through ParseInteger.
std::string FormatBool(bool v) { return v ? "1" : "0"; }

std::string FormatDate(const DateTime& v) {
    if (!IsValidDate(v)) return {};
    char buffer[32];
    // Zero-padded, so a date read from "2024-1-5" is written as "2024-01-05".
    std::snprintf(buffer, sizeof buffer, "%04d-%02d-%02d", v.year, v.month, v.day);
    return buffer;
}

std::string FormatTime(const DateTime& v) {
    if (!IsValidTime(v)) return {};
    char buffer[32];
    std::snprintf(buffer, sizeof buffer, "%02d:%02d:%02d", v.hour, v.minute, v.second);
    return buffer;
}

std::string FormatDateTime(const DateTime& v) {
    if (!IsValidDateTime(v)) return {};
    // IsValidDateTime has checked both parts, so neither call returns empty here.
    return FormatDate(v) + ' ' + FormatTime(v);
}

}  // namespace kv
