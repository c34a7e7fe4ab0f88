// The download library's bookkeeping: when a saved state may be continued,
// when an answer still describes the same file, and the state file's text.
#include "online/xldl/Segments.h"

#include <gtest/gtest.h>

#include <limits>
#include <string>

namespace kv::xl {
namespace {

// Checks the resume bookkeeping of the download library through plain values. A ResumeState joins
// an address key, a Validator (size, a flag, ETag, date) and a list of Segment ranges read as
// start, position and end. ResumeRefusal and SameFile decide whether saved or answered data still
// belongs to the same file. RestartRangesBeyond rewinds ranges a short partial file cannot back.
// FormatResume and ParseResume turn a state into text and back, refusing damaged text. The last
// test keeps sizes past 32 bits whole through planning, state text and Content-Range parsing.
const char kEtag[] = "\"e1\"";
const char kDate[] = "Mon, 01 Jan 2024 00:00:00 GMT";

// Builds a ResumeState by brace initialisation, moving each argument into its field so the tables
// below stay one line per row.
ResumeState State(std::string address, Validator v, std::vector<Segment> segments) {
    return ResumeState{std::move(address), std::move(v), std::move(segments)};
}

TEST(XldlResume, OnlyAStateProvablyOfTheSameFileIsContinued) {
    const std::string here = AddressKey("http://dl.example/a.iso");
    // Two ranges covering bytes 0 to 100: the first has 10 bytes done, the second 20.
    const std::vector<Segment> halves = {{0, 10, 50}, {50, 70, 100}};
    const struct {
        const char* story;
        ResumeState state;
        // In these rows 0 puts no size demand on the state; any other value must equal the
        // validator's size.
        std::int64_t expected_size;
        bool usable;
    } rows[] = {
        {"strong ETag", State(here, {100, true, kEtag, ""}, halves), 0, true},
        {"date only", State(here, {100, true, "", kDate}, halves), 0, true},
        {"weak ETag and a date", State(here, {100, true, "W/\"e1\"", kDate}, halves), 0, true},
        {"no validator at all", State(here, {100, true, "", ""}, halves), 0, false},
        {"only a weak ETag", State(here, {100, true, "W/\"e1\"", ""}, halves), 0, false},
        {"another address", State(AddressKey("http://dl.example/b.iso"), {100, true, kEtag, kDate}, halves), 0,
         false},
        {"no address (an older state)", State("", {100, true, kEtag, kDate}, halves), 0, false},
        {"the size the caller expects", State(here, {100, true, kEtag, ""}, halves), 100, true},
        {"another size than expected", State(here, {100, true, kEtag, ""}, halves), 101, false},
    };
    // The rows show the rule: a strong ETag or a date must be present, and a weak ETag alone is
    // not enough. The key must match the current address, and an empty key is refused like a
    // different one.
    for (const auto& row : rows) {
        // An empty refusal string means the state may be continued; any text is the reason it may
        // not.
        EXPECT_EQ(ResumeRefusal(row.state, here, row.expected_size).empty(), row.usable) << row.story;
    }
}

TEST(XldlResume, TheAddressKeyTellsAddressesApartAndHidesThem) {
    const std::string a = AddressKey("https://dl.example/a.iso?token=secret");
    EXPECT_EQ(a, AddressKey("https://dl.example/a.iso?token=secret"));
    // A one-letter change in case gives a different key, so the key depends on the exact text.
    EXPECT_NE(a, AddressKey("https://dl.example/a.iso?token=secreT"));
    EXPECT_NE(a, AddressKey("https://dl.example/a.iso"));
    // The key has a fixed length of 16 whatever the address length, and the query text never shows
    // through.
    EXPECT_EQ(a.size(), 16u);
    EXPECT_EQ(a.find("secret"), std::string::npos);
}

TEST(XldlResume, RangesThePartialFileCannotBackStartAgain) {
    // Three ranges of 300 bytes: 200, 150 and 0 of them done.
    const std::vector<Segment> ranges = {{0, 200, 300}, {300, 450, 600}, {600, 600, 900}};
    const struct {
        std::int64_t file_length;
        std::vector<std::int64_t> positions;
        // How many ranges RestartRangesBeyond reports as reset.
        int restarted;
    } rows[] = {
        {900, {200, 450, 600}, 0},  // reserved at full size
        {450, {200, 450, 600}, 0},  // exactly the highest byte
        {449, {200, 300, 600}, 1},
        {199, {0, 300, 600}, 2},
        {0, {0, 300, 600}, 2},
    };
    // Traced for length 449: the second range's position 450 lies past it and returns to its start
    // 300, so the count is 1. At 199 the first range's 200 also returns to 0, giving 2. The third
    // range starts at 600 with nothing done and is never counted, even though it lies past every
    // length here.
    for (const auto& row : rows) {
        SCOPED_TRACE(row.file_length);
        // Rebuilt each row because RestartRangesBeyond rewrites the positions in place.
        ResumeState state = State("k", {900, true, kEtag, ""}, ranges);
        // HighestDone is the largest position before any restart: 450 from the second range.
        EXPECT_EQ(state.HighestDone(), 450);
        EXPECT_EQ(RestartRangesBeyond(state, row.file_length), row.restarted);
        std::vector<std::int64_t> positions;
        for (const auto& s : state.segments) positions.push_back(s.pos);
        EXPECT_EQ(positions, row.positions);
        // DoneBytes sums each position minus its start; for length 449 that is 200 + 0 + 0 = 200.
        EXPECT_EQ(state.DoneBytes(), (row.positions[0] - 0) + (row.positions[1] - 300) + (row.positions[2] - 600));
    }
}

TEST(XldlResume, AnAnswerIsTheSameFileOnlyWithTheSameLengthAndValidators) {
    const Validator first{1000, true, kEtag, kDate};
    const struct {
        const char* story;
        Validator first, answer;
        bool same;
    } rows[] = {
        {"unchanged", first, {1000, true, kEtag, kDate}, true},
        {"other length", first, {999, true, kEtag, kDate}, false},
        {"length no longer declared", first, {kUnknownSize, true, kEtag, kDate}, false},
        {"other ETag", first, {1000, true, "\"e2\"", kDate}, false},
        {"ETag gone", first, {1000, true, "", kDate}, false},
        {"other date", first, {1000, true, kEtag, "Tue, 02 Jan 2024 00:00:00 GMT"}, false},
        // A range answer need not repeat the date; the ETag still vouches.
        {"date gone, ETag the same", first, {1000, true, kEtag, ""}, true},
        {"date gone, and it was all there was", {1000, false, "", kDate}, {1000, false, "", ""}, false},
        {"no validators either time: the length decides", {1000, false, "", ""}, {1000, false, "", ""}, true},
        {"no validators, other length", {1000, false, "", ""}, {1001, false, "", ""}, false},
        {"unknown length both times (chunked)", {kUnknownSize, false, kEtag, ""}, {kUnknownSize, false, kEtag, ""},
         true},
        {"a validator that appears later proves nothing wrong", {1000, false, "", ""}, {1000, false, kEtag, kDate},
         true},
    };
    // The rows show the rule: lengths must be equal, unknown included, and an ETag known at first
    // must come back unchanged. A date may be missing later only while an equal ETag still
    // vouches, and validators that appear only in the answer never count against it.
    for (const auto& row : rows) EXPECT_EQ(SameFile(row.first, row.answer), row.same) << row.story;
}

TEST(XldlResume, IfRangeCarriesTheStrongETagOrElseTheDate) {
    // The strong ETag wins. A weak one (the "W/" prefix) is never sent, so the date is used in its
    // place; with neither, IfRange is empty and Identifies is false.
    EXPECT_EQ((Validator{1, true, kEtag, kDate}.IfRange()), kEtag);
    EXPECT_EQ((Validator{1, true, "W/\"e1\"", kDate}.IfRange()), kDate);
    EXPECT_EQ((Validator{1, true, "W/\"e1\"", ""}.IfRange()), "");
    EXPECT_FALSE((Validator{1, true, "W/\"e1\"", ""}.Identifies()));
}

TEST(XldlResume, TheStateTextRoundTripsAndRefusesWhatItCannotTrust) {
    const ResumeState state =
        State(AddressKey("http://x/y"), {1000, true, kEtag, kDate}, {{0, 100, 500}, {500, 1000, 1000}});
    const std::string text = FormatResume(state);
    const auto back = ParseResume(text);
    ASSERT_TRUE(back);
    EXPECT_EQ(back->address, state.address);
    EXPECT_EQ(back->validator.size, 1000);
    EXPECT_EQ(back->validator.etag, kEtag);
    EXPECT_EQ(back->validator.modified, kDate);
    ASSERT_EQ(back->segments.size(), 2u);
    EXPECT_EQ(back->segments[0].pos, 100);
    EXPECT_EQ(back->DoneBytes(), 600);

    // Copies the good text and swaps the first occurrence of from; from must occur, since an npos
    // position makes std::string::replace throw.
    const auto replace = [&](const std::string& from, const std::string& to) {
        std::string t = text;
        t.replace(t.find(from), from.size(), to);
        return t;
    };
    const struct {
        const char* story;
        std::string text;
    } damaged[] = {
        {"an older version without the address", replace("kvxl 2", "kvxl 1")},
        {"a gap between ranges", replace("seg 500 1000 1000", "seg 501 1000 1000")},
        {"ranges short of the size", replace("size 1000", "size 1001")},
        {"a position past its range", replace("seg 0 100 500", "seg 0 501 500")},
        {"no ranges", replace("ranges 1", "ranges 0")},
        {"an unknown line", text + "extra 1\n"},
        {"cut short", text.substr(0, text.find("seg"))},
    };
    // Every damaged text must be refused as a whole: ParseResume yields nothing rather than a
    // partly read state.
    for (const auto& row : damaged) EXPECT_FALSE(ParseResume(row.text)) << row.story;
}

TEST(XldlResume, PastFourGigabytesNothingIsCutTo32Bits) {
    // 4 GiB plus 1 MiB, 4295032832 bytes, which does not fit in 32 bits.
    const std::int64_t size = (4LL << 30) + (1 << 20);
    // Sixteen ranges whose last one ends exactly at the file size.
    std::vector<Segment> plan = PlanSegments(size, 16);
    ASSERT_EQ(plan.size(), 16u);
    EXPECT_EQ(plan.back().end, size);
    // Sets the last position near the end, so a value above 32 bits must survive the state text.
    plan.back().pos = size - 5;
    const ResumeState state = State("k", {size, true, kEtag, ""}, plan);
    const auto back = ParseResume(FormatResume(state));
    ASSERT_TRUE(back);
    EXPECT_EQ(back->validator.size, size);
    EXPECT_EQ(back->HighestDone(), size - 5);
    // A range starting at 2^32 with a total equal to the size above; start and total must keep
    // their full 64-bit values.
    const auto range = ParseContentRange("bytes 4294967296-4295032831/4295032832");
    ASSERT_TRUE(range);
    EXPECT_EQ(range->first, 4294967296LL);
    EXPECT_EQ(range->total, 4295032832LL);
}

}  // namespace
}  // namespace kv::xl
