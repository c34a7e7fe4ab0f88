#pragma once
// The bookkeeping of one download, free of Windows: the byte ranges still to
// fetch, how a finished connection takes over half of the largest remaining
// range, the text of the ".td.cfg" file that lets a later run resume, and the
// rules that decide whether the server still serves the same file.
#include <algorithm>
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
    // While busy: the end of what the connection's request asks for. Work is
    // taken over only above it, so no request is ever abandoned half-read.
    std::int64_t requested = 0;

    std::int64_t Left() const { return end - pos; }
    bool Done() const { return pos >= end; }
    // What another connection may take over.
    std::int64_t Free() const { return end - (busy ? std::max(pos, requested) : pos); }
};

// What the server said about the file: a resumed or split range must still
// match it.
struct Validator {
    std::int64_t size = kUnknownSize;
    bool ranges = false;  // the server answered a range request with 206
    std::string etag;
    std::string modified;  // Last-Modified, as sent

    // A strong ETag or a Last-Modified date: something that tells a changed
    // file from the same one. The length alone does not: a file rebuilt with
    // the same size looks unchanged by it.
    bool Identifies() const;
    // What If-Range carries: the strong ETag, else the date; "" for none.
    std::string IfRange() const;
};

// Whether `answer` (what a later response declares) describes the file
// `first` was recorded from: the same total length, and every validator the
// first answer had, unchanged. An ETag the answer no longer sends counts as
// changed; so does a missing Last-Modified when there was no ETag.
bool SameFile(const Validator& first, const Validator& answer);

struct ResumeState {
    std::string address;  // AddressKey of the address the ranges came from
    Validator validator;
    std::vector<Segment> segments;

    std::int64_t DoneBytes() const;
    bool Complete() const;
    // One past the highest byte a range claims to hold (0 for none).
    std::int64_t HighestDone() const;
};

// A short fixed-length key of a download address. The state file records
// this, not the address: addresses carry signed tokens and sometimes
// credentials, which have no business in a file left beside the download.
std::string AddressKey(std::string_view url);

// Why a saved state must not be continued for `address_key` (and, when not
// 0, a file of `expected_size` bytes), or "" when it may: another address, no
// validator, another size. A state that cannot be proven to describe the
// same file starts the download from zero.
std::string ResumeRefusal(const ResumeState& state, std::string_view address_key, std::int64_t expected_size);

// A range that claims bytes at or past `file_length` (the partial file is
// shorter than the state says: the state outlived the data) starts again
// from its beginning. Returns how many ranges did.
int RestartRangesBeyond(ResumeState& state, std::int64_t file_length);

// `parts` equal ranges over [0, size) (at least one).
std::vector<Segment> PlanSegments(std::int64_t size, int parts);

// Gives a free connection work: an idle unfinished segment, or else the upper
// half of what is not yet requested of the busiest one, when that half is at
// least `min_piece` bytes. Returns its index (marked busy, nothing requested
// yet) or nothing.
std::optional<std::size_t> TakeWork(std::vector<Segment>& segments, std::int64_t min_piece);

std::string FormatResume(const ResumeState& state);
// Nothing when the text is damaged, of another version, or its ranges do not
// tile [0, size).
std::optional<ResumeState> ParseResume(std::string_view text);

// "bytes 100-199/1000" -> {100, 199, 1000}; total -1 for "*".
struct ContentRange {
    std::int64_t first = 0, last = 0, total = kUnknownSize;
};
std::optional<ContentRange> ParseContentRange(std::string_view text);

}  // namespace kv::xl
