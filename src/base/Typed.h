#pragma once
// Typed values stored as text (INI files, registry strings). Windows-free.
//
// One text form per type, shared by the INI file and the registry, so a value
// can move between the two without conversion:
//   integer    decimal, optional sign ("-12", "+7"). Reading also takes "0x1F"
//              (optional sign before the prefix): hand-edited settings and older
//              tools write hexadecimal masks and flags. Anything else after the
//              number (the profile API would read "12abc" as 12) gives the
//              default, because a half-read number is a silent wrong setting.
//   real       '.' as decimal point whatever the user's locale, because the
//              files travel between machines (and into a PE environment) with
//              different regional settings. Written as the shortest text that
//              reads back to the same double. inf/nan are refused.
//   boolean    written "1" / "0". Read: "true"/"false" in any case, or any
//              integer (non-zero is true), which covers files written by tools
//              that use -1 for true.
//   date       "YYYY-MM-DD"
//   time       "HH:MM:SS"   (24-hour clock)
//   date-time  "YYYY-MM-DD HH:MM:SS" (a 'T' between the parts is read too)
// Surrounding blanks are ignored on read. A text that does not parse gives the
// caller's default, never a partial value.
//
// In the registry, integers and booleans are REG_DWORD (see Registry.h); the
// other types are REG_SZ in the forms above: a REG_SZ is readable in regedit
// and survives the 32/64-bit and code-page boundaries that a binary blob or a
// floating-point day count would not.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace kv {

// A calendar date and a time of day. A date-only value has a time of
// 00:00:00; a time-only value has year, month and day 0.
struct DateTime {
    int year = 0;
    int month = 0;
    int day = 0;
    int hour = 0;
    int minute = 0;
    int second = 0;

    bool operator==(const DateTime&) const = default;
};

// Year 1..9999, month 1..12, day within that month (Gregorian leap years).
bool IsValidDate(const DateTime& v);
// Hour 0..23, minute 0..59, second 0..59.
bool IsValidTime(const DateTime& v);
bool IsValidDateTime(const DateTime& v);  // both of the above
int DaysInMonth(int year, int month);      // 0 for a month outside 1..12

std::optional<std::int64_t> ParseInteger(std::string_view text);
std::optional<double> ParseReal(std::string_view text);
std::optional<bool> ParseBool(std::string_view text);
std::optional<DateTime> ParseDate(std::string_view text);
std::optional<DateTime> ParseTime(std::string_view text);
std::optional<DateTime> ParseDateTime(std::string_view text);

std::int64_t ParseInteger(std::string_view text, std::int64_t fallback);
double ParseReal(std::string_view text, double fallback);
bool ParseBool(std::string_view text, bool fallback);
DateTime ParseDate(std::string_view text, const DateTime& fallback);
DateTime ParseTime(std::string_view text, const DateTime& fallback);
DateTime ParseDateTime(std::string_view text, const DateTime& fallback);

std::string FormatInteger(std::int64_t v);
// Empty for inf/nan: writers refuse to store a value that cannot be read back.
std::string FormatReal(double v);
std::string FormatBool(bool v);
// Empty when the fields are invalid (same reason as FormatReal).
std::string FormatDate(const DateTime& v);
std::string FormatTime(const DateTime& v);
std::string FormatDateTime(const DateTime& v);

}  // namespace kv
