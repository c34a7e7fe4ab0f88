#pragma once
// The bookkeeping of one download, free of Windows: the byte ranges still to
// fetch, how a finished connection takes over half of the largest remaining
// range, and the text of the ".td.cfg" file that lets a later run resume.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace kv::xl {

inline constexpr std::int64_t kUnknownSize = -1;

struct Segment {
    std::int64_t start = 0;
    std::int64_t pos = 0;  // next byte to fetch; [pos, end) is left
    std::int64_t end = 0;  // INT64_MAX while the size is unknown
    bool busy = false;     // a connection works on it

    std::int64_t Left() const { return end - pos; }
    bool Done() const { return pos >= end; }
};

// What a resumed download must still match on the server.
struct Validator {
    std::int64_t size = kUnknownSize;
    bool ranges = false;  // the server answered a range request with 206
    std::string etag;
    std::string modified;
};

struct ResumeState {
    Validator validator;
    std::vector<Segment> segments;

    std::int64_t DoneBytes() const;
    bool Complete() const;
};

// `parts` equal ranges over [0, size) (at least one).
std::vector<Segment> PlanSegments(std::int64_t size, int parts);

// Gives a free connection work: an idle unfinished segment, or else the upper
// half of the largest busy one when that half is at least `min_piece` bytes.
// Returns its index (marked busy) or nothing.
std::optional<std::size_t> TakeWork(std::vector<Segment>& segments, std::int64_t min_piece);

std::string FormatResume(const ResumeState& state);
// Nothing when the text is damaged or its ranges do not tile [0, size).
std::optional<ResumeState> ParseResume(std::string_view text);

// "bytes 100-199/1000" -> {100, 199, 1000}; total -1 for "*".
struct ContentRange {
    std::int64_t first = 0, last = 0, total = kUnknownSize;
};
std::optional<ContentRange> ParseContentRange(std::string_view text);

}  // namespace kv::xl
