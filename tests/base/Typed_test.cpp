/*
 * Table tests for the typed conversions in base/Typed.h: integers, reals, booleans, dates and
 * times. Every parser returns the caller's fallback on any input it refuses, so each invalid row
 * expects that fallback. The formatters are checked to read back through the parsers, and to
 * return empty text for values they refuse.
 */
#include "base/Typed.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

namespace kv {
namespace {

// A fallback that no valid row can produce, so a wrongly accepted input cannot pass by accident.
constexpr std::int64_t kNoInt = -777;

TEST(Typed, IntegerTable) {
    struct Case { const char* text; std::int64_t expected; };
    // The rules the rows pin down: blanks around the number are trimmed and one optional sign may
    // precede a 0x or 0X prefix. Hex digits may be either case. Both int64 limits parse, and one
    // past either limit fails. A sign after the prefix, a doubled sign, any inner blank, a
    // fraction or a non-ASCII digit gives the fallback.
    const Case cases[] = {
        {"0", 0},
        {"42", 42},
        {"  -17\t", -17},
        {"+8", 8},
        {"0x1F", 31},
        {"0XfF", 255},
        {"-0x10", -16},
        {"9223372036854775807", std::numeric_limits<std::int64_t>::max()},
        {"-9223372036854775808", std::numeric_limits<std::int64_t>::min()},
        // Invalid: the default, never a half-read number.
        {"", kNoInt},
        {"   ", kNoInt},
        {"12abc", kNoInt},
        {"1 2", kNoInt},
        {"--5", kNoInt},
        {"+-5", kNoInt},
        {"-+5", kNoInt},
        {"0x", kNoInt},
        {"0x-5", kNoInt},
        {"0xG", kNoInt},
        {"1.0", kNoInt},
        {"9223372036854775808", kNoInt},
        {"-9223372036854775809", kNoInt},
        {"0x10000000000000000", kNoInt},
        {"\xEF\xBC\x91", kNoInt},  // full-width digit one
    };
    // The text is printed in quotes so a failing row shows its leading and trailing blanks.
    for (const Case& c : cases) EXPECT_EQ(ParseInteger(c.text, kNoInt), c.expected) << '"' << c.text << '"';
}

TEST(Typed, RealTableUsesPointWhateverTheLocale) {
    // -0.25 is exactly representable, so comparing doubles with EXPECT_EQ is exact here.
    constexpr double kNo = -0.25;
    struct Case { const char* text; double expected; };
    // The decimal mark is always '.', so "1,5" fails even where the locale uses a comma.
    // Non-finite words, out-of-range exponents such as 1e999, hex and doubled signs all give the
    // fallback.
    const Case cases[] = {
        {"1.5", 1.5},       {" -2.25 ", -2.25}, {"+3", 3.0},      {"1e3", 1000.0}, {"2.5E-1", 0.25},
        {".5", 0.5},        {"1,5", kNo},       {"", kNo},        {"abc", kNo},    {"1.5x", kNo},
        {"inf", kNo},       {"nan", kNo},       {"1e999", kNo},   {"++1", kNo},    {"0x10", kNo},
    };
    for (const Case& c : cases) EXPECT_EQ(ParseReal(c.text, kNo), c.expected) << '"' << c.text << '"';
}

TEST(Typed, RealFormatReadsBackExactly) {
    // 0.1 and 1/3 need full precision to survive the round trip, and 5e-324 is the smallest
    // subnormal double.
    for (const double v : {0.0, 1.5, -2.25, 0.1, 1.0 / 3.0, 1e20, 123456789.125, 5e-324}) {
        const std::string text = FormatReal(v);
        EXPECT_EQ(text.find(','), std::string::npos) << text;
        EXPECT_EQ(ParseReal(text, -1.0), v) << text;
    }
    EXPECT_EQ(FormatReal(1.5), "1.5");
    // Infinity and NaN format as empty text, which ParseReal would turn into its fallback.
    EXPECT_EQ(FormatReal(std::numeric_limits<double>::infinity()), "");
    EXPECT_EQ(FormatReal(std::nan("")), "");
}

TEST(Typed, BoolTable) {
    struct Case { const char* text; bool fallback; bool expected; };
    // Any integer, hex included, maps to true when nonzero ("-1", "2") and to false when zero
    // ("0x0"). "true" and "false" match in any case after trimming. Anything else, including empty
    // text, "yes", "tru" and "1.0", returns the fallback, which the paired rows show.
    const Case cases[] = {
        {"1", false, true},     {"0", true, false},     {"TRUE", false, true}, {"False", true, false},
        {" true ", false, true}, {"-1", false, true},    {"2", false, true},    {"0x0", true, false},
        {"yes", false, false},  {"yes", true, true},    {"", true, true},      {"", false, false},
        {"tru", false, false},  {"1.0", true, true},
    };
    for (const Case& c : cases) EXPECT_EQ(ParseBool(c.text, c.fallback), c.expected) << '"' << c.text << '"';
    EXPECT_EQ(FormatBool(true), "1");
    EXPECT_EQ(FormatBool(false), "0");
}

TEST(Typed, DateTable) {
    // The leap rule the rows follow: divisible by 4, except centuries not divisible by 400, so
    // 2000-02-29 is valid and 1900-02-29 is not. The year takes four digits and must not be 0000.
    // Month and day take one or two digits, and ParseDate accepts nothing after the date.
    const DateTime none{1900, 1, 1, 0, 0, 0};
    struct Case { const char* text; DateTime expected; };
    const Case cases[] = {
        {"2024-02-29", {2024, 2, 29, 0, 0, 0}},
        {"2000-02-29", {2000, 2, 29, 0, 0, 0}},
        {" 2024-1-5 ", {2024, 1, 5, 0, 0, 0}},
        {"9999-12-31", {9999, 12, 31, 0, 0, 0}},
        {"2023-02-29", none},  // not a leap year
        {"1900-02-29", none},  // century, not a leap year
        {"2024-04-31", none},
        {"2024-13-01", none},
        {"2024-00-10", none},
        {"2024-01-00", none},
        {"0000-01-01", none},
        {"24-01-01", none},
        {"2024/01/01", none},
        {"2024-01-01 10:00:00", none},
        {"2024-001-01", none},
        {"", none},
    };
    for (const Case& c : cases) EXPECT_EQ(ParseDate(c.text, none), c.expected) << '"' << c.text << '"';
}

TEST(Typed, TimeAndDateTimeTable) {
    // Every field is 1, so a misparse that left fields at zero would not match it.
    const DateTime none{1, 1, 1, 1, 1, 1};
    struct Case { const char* text; bool with_date; DateTime expected; };
    // A time alone leaves the date fields at 0. Hours run 0..23 and minutes and seconds 0..59,
    // seconds are required and no suffix is allowed. A date-time takes exactly one blank or a 'T'
    // between its parts, and an invalid date or hour fails the whole text.
    const Case cases[] = {
        {"00:00:00", false, {0, 0, 0, 0, 0, 0}},
        {"23:59:59", false, {0, 0, 0, 23, 59, 59}},
        {"7:05:09", false, {0, 0, 0, 7, 5, 9}},
        {"24:00:00", false, none},
        {"12:60:00", false, none},
        {"12:00:60", false, none},
        {"12:00", false, none},
        {"12:00:00pm", false, none},
        {"2024-03-01 08:30:15", true, {2024, 3, 1, 8, 30, 15}},
        {"2024-03-01T08:30:15", true, {2024, 3, 1, 8, 30, 15}},
        {"2024-03-01", true, none},
        {"2024-03-01  08:30:15", true, none},
        {"2024-02-30 08:30:15", true, none},
        {"2024-03-01 25:30:15", true, none},
    };
    for (const Case& c : cases) {
        const DateTime got = c.with_date ? ParseDateTime(c.text, none) : ParseTime(c.text, none);
        EXPECT_EQ(got, c.expected) << '"' << c.text << '"';
    }
}

TEST(Typed, DateTimeFormatsAndRefusesInvalidFields) {
    const DateTime v{2024, 3, 1, 8, 5, 9};
    EXPECT_EQ(FormatDate(v), "2024-03-01");
    EXPECT_EQ(FormatTime(v), "08:05:09");
    EXPECT_EQ(FormatDateTime(v), "2024-03-01 08:05:09");
    // Formatting writes zero-padded fields that ParseDateTime reads back to the same value.
    EXPECT_EQ(ParseDateTime(FormatDateTime(v), {}), v);
    // The formatters check their fields: an impossible date or hour 24 yields empty text. Midnight
    // on a valid date still prints its zeros, while all-zero date fields make FormatDateTime
    // refuse.
    EXPECT_EQ(FormatDate({2023, 2, 29, 0, 0, 0}), "");
    EXPECT_EQ(FormatTime({0, 0, 0, 24, 0, 0}), "");
    EXPECT_EQ(FormatDateTime({2024, 3, 1, 0, 0, 0}), "2024-03-01 00:00:00");
    EXPECT_EQ(FormatDateTime({0, 0, 0, 10, 0, 0}), "");  // a time alone has no date
}

}  // namespace
}  // namespace kv
