/*
 * Holds the range arithmetic of a resumable download that uses several connections. PlanSegments
 * cuts a known size into equal ranges; TakeWork hands them to idle connections and, once none is
 * idle, splits the busy range with the most unrequested bytes. FormatResume and ParseResume turn a
 * ResumeState into the line-based state text and back, and ParseResume refuses any text whose
 * ranges do not tile the file exactly. Validator, SameFile and ResumeRefusal decide whether a
 * saved or later answer still describes the same bytes, and ParseContentRange reads the server's
 * range header.
 */
#include "online/xldl/Segments.h"

#include <algorithm>
#include <charconv>
#include <limits>

namespace kv::xl {
namespace {

// Skips spaces, then reads a signed decimal with from_chars and consumes it; no digit or an int64
// overflow returns false with only the spaces consumed.
bool ReadInt(std::string_view& s, std::int64_t& out) {
    while (!s.empty() && s.front() == ' ') s.remove_prefix(1);
    const auto [p, ec] = std::from_chars(s.data(), s.data() + s.size(), out);
    if (ec != std::errc() || p == s.data()) return false;
    s.remove_prefix(static_cast<std::size_t>(p - s.data()));
    return true;
}

// Skips spaces and consumes exactly one c; used for the '-' and '/' separators of a content range.
bool Eat(std::string_view& s, char c) {
    while (!s.empty() && s.front() == ' ') s.remove_prefix(1);
    if (s.empty() || s.front() != c) return false;
    s.remove_prefix(1);
    return true;
}

}  // namespace

bool Validator::Identifies() const {
    return !IfRange().empty();
}

std::string Validator::IfRange() const {
    // A weak ETag ("W/...") promises only equivalent content, not the same
    // bytes; RFC 9110 forbids it in If-Range.
    if (!etag.empty() && etag.rfind("W/", 0) != 0) return etag;
    // With no strong ETag the date is used; when that is empty too, Identifies is false.
    return modified;
}

bool SameFile(const Validator& first, const Validator& answer) {
    // Sizes are compared first, so an unknown size (-1) matches only another unknown size.
    if (first.size != answer.size) return false;
    if (!first.etag.empty() && answer.etag != first.etag) return false;
    if (!first.modified.empty() && answer.modified != first.modified) {
        // A range answer need not repeat Last-Modified (RFC 9110 asks only
        // for the ETag there): its absence proves nothing when the ETag was
        // compared, and is a change when the date was all we had.
        if (!answer.modified.empty() || first.etag.empty()) return false;
    }
    return true;
}

std::string AddressKey(std::string_view url) {
    // FNV-1a, 64 bits: the key only has to tell two addresses apart.
    std::uint64_t h = 14695981039346656037ull;
    for (unsigned char c : url) {
        h ^= c;
        h *= 1099511628211ull;
    }
    static const char* hex = "0123456789abcdef";
    std::string out(16, '0');
    // Fills from the last character back, one nibble each, so the 16 characters are the hash in
    // zero-padded hex, most significant nibble first.
    for (int i = 15; i >= 0; --i, h >>= 4) out[static_cast<std::size_t>(i)] = hex[h & 15];
    return out;
}

// The rules are tested in this order, so the first that fails gives the reason; an expected_size
// of 0 or less skips the size test.
std::string ResumeRefusal(const ResumeState& state, std::string_view address_key, std::int64_t expected_size) {
    if (state.address != address_key) return "the state belongs to another address";
    if (!state.validator.Identifies()) return "the server gave no ETag or Last-Modified to prove the file unchanged";
    if (expected_size > 0 && state.validator.size != expected_size) return "the state is of a file of another size";
    return {};
}

int RestartRangesBeyond(ResumeState& state, std::int64_t file_length) {
    int restarted = 0;
    for (auto& s : state.segments) {
        // Only a range that holds bytes and claims past the file's end is reset: start 0, pos 5000
        // and a file of 4000 bytes go back to pos 0, dropping the 4000 bytes that were there.
        if (s.pos > s.start && s.pos > file_length) {
            s.pos = s.start;
            ++restarted;
        }
    }
    return restarted;
}

std::int64_t ResumeState::HighestDone() const {
    std::int64_t high = 0;
    for (const auto& s : segments) {
        // Ranges with nothing fetched are ignored, so a state with no progress reports 0.
        if (s.pos > s.start) high = std::max(high, s.pos);
    }
    return high;
}

std::int64_t ResumeState::DoneBytes() const {
    std::int64_t done = 0;
    for (const auto& s : segments) done += s.pos - s.start;
    return done;
}

bool ResumeState::Complete() const {
    // An empty segment list counts as complete, since all_of is true over nothing.
    return std::all_of(segments.begin(), segments.end(), [](const Segment& s) { return s.Done(); });
}

std::vector<Segment> PlanSegments(std::int64_t size, int parts) {
    // An unknown size gives one open-ended range ending at INT64_MAX, read by a single connection
    // until the data stops.
    if (size < 0) return {Segment{0, 0, std::numeric_limits<std::int64_t>::max(), false, 0}};
    parts = std::max(parts, 1);
    // A size below the part count would give empty steps, so one range is used; size 0 gives a
    // single empty range that is already done.
    if (size < parts) parts = 1;
    std::vector<Segment> out;
    const std::int64_t step = size / parts;
    for (int i = 0; i < parts; ++i) {
        const std::int64_t a = step * i;
        // The last range takes the remainder: size 10 in 3 parts gives [0,3), [3,6) and [6,10).
        const std::int64_t b = i + 1 == parts ? size : step * (i + 1);
        out.push_back(Segment{a, a, b, false, a});
    }
    return out;
}

std::optional<std::size_t> TakeWork(std::vector<Segment>& segments, std::int64_t min_piece) {
    for (std::size_t i = 0; i < segments.size(); ++i) {
        // First choice is any idle unfinished range, continued from its pos; requested equal to
        // pos means nothing is asked for yet.
        if (!segments[i].busy && !segments[i].Done()) {
            segments[i].busy = true;
            segments[i].requested = segments[i].pos;
            return i;
        }
    }
    std::optional<std::size_t> largest;
    // Otherwise the busy range with the most bytes not yet requested (Free counts from the larger
    // of pos and requested) is the one to split.
    for (std::size_t i = 0; i < segments.size(); ++i) {
        if (segments[i].busy && (!largest || segments[i].Free() > segments[*largest].Free())) largest = i;
    }
    if (!largest) return std::nullopt;
    Segment& big = segments[*largest];
    // The upper half of the free part is cut off: end 100 MiB and requested 20 MiB give half 40
    // MiB, so the new range is [60, 100) MiB and the old one now ends at 60 MiB.
    const std::int64_t half = big.Free() / 2;
    // An open-ended range is never split, since its end is no real byte position, and no piece
    // below min_piece is split off.
    if (half < min_piece || big.end == std::numeric_limits<std::int64_t>::max()) return std::nullopt;
    const std::int64_t mid = big.end - half;
    // The new range is created busy with nothing requested, ready for the caller's connection.
    const Segment upper{mid, mid, big.end, true, mid};
    big.end = mid;
    segments.push_back(upper);
    return segments.size() - 1;
}

std::string FormatResume(const ResumeState& state) {
    const Validator& v = state.validator;
    std::string out = "kvxl 2\n";
    out += "address " + state.address + "\n";
    out += "size " + std::to_string(v.size) + "\n";
    out += std::string("ranges ") + (v.ranges ? "1" : "0") + "\n";
    // ETag and date lines are written even when empty; ParseResume reads them back as empty
    // strings.
    out += "etag " + v.etag + "\n";
    out += "modified " + v.modified + "\n";
    for (const auto& s : state.segments) {
        out += "seg " + std::to_string(s.start) + " " + std::to_string(s.pos) + " " + std::to_string(s.end) + "\n";
    }
    return out;
}

std::optional<ResumeState> ParseResume(std::string_view text) {
    ResumeState state;
    bool header = false, have_size = false;
    // Reads line by line and drops a trailing CR; a line without a space is a key with an empty
    // rest, and blank lines are skipped.
    while (!text.empty()) {
        const auto nl = text.find('\n');
        std::string_view line = text.substr(0, nl);
        text = nl == std::string_view::npos ? std::string_view() : text.substr(nl + 1);
        if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
        const auto sp = line.find(' ');
        const std::string_view key = line.substr(0, sp);
        std::string_view rest = sp == std::string_view::npos ? std::string_view() : line.substr(sp + 1);
        if (key == "kvxl") {
            // Only version 2 is accepted, and a later header line overrides an earlier one.
            header = rest == "2";
        } else if (key == "address") {
            state.address = std::string(rest);
        } else if (key == "size") {
            // Any text after the number makes the size count as missing.
            have_size = ReadInt(rest, state.validator.size) && rest.empty();
        } else if (key == "ranges") {
            state.validator.ranges = rest == "1";
        } else if (key == "etag") {
            state.validator.etag = std::string(rest);
        } else if (key == "modified") {
            state.validator.modified = std::string(rest);
        } else if (key == "seg") {
            Segment s;
            if (!ReadInt(rest, s.start) || !ReadInt(rest, s.pos) || !ReadInt(rest, s.end) || !rest.empty()) {
                return std::nullopt;
            }
            state.segments.push_back(s);
        } else if (!key.empty()) {
            // An unknown key rejects the whole text rather than being ignored.
            return std::nullopt;
        }
    }
    // Only a download of known size over ranges can be continued; the pieces
    // must cover the file exactly once, in any order.
    const std::int64_t size = state.validator.size;
    if (!header || !have_size || size <= 0 || !state.validator.ranges || state.segments.empty()) return std::nullopt;
    auto sorted = state.segments;
    // The check sorts a copy, so the returned state keeps the ranges in the order they were
    // written.
    std::sort(sorted.begin(), sorted.end(), [](const Segment& a, const Segment& b) { return a.start < b.start; });
    std::int64_t at = 0;
    for (const auto& s : sorted) {
        // Each range must start where the previous one ended, have positive length and keep start
        // <= pos <= end: [0,50) and [50,100) with size 100 pass, a gap or an overlap fails.
        if (s.start != at || s.pos < s.start || s.pos > s.end || s.end <= s.start) return std::nullopt;
        at = s.end;
    }
    if (at != size) return std::nullopt;
    return state;
}

std::optional<ContentRange> ParseContentRange(std::string_view s) {
    while (!s.empty() && s.front() == ' ') s.remove_prefix(1);
    // Only the bytes unit is accepted; the rest is read as first-last/total.
    if (s.substr(0, 5) != "bytes") return std::nullopt;
    s.remove_prefix(5);
    ContentRange r;
    if (!ReadInt(s, r.first) || !Eat(s, '-') || !ReadInt(s, r.last) || !Eat(s, '/')) return std::nullopt;
    while (!s.empty() && s.front() == ' ') s.remove_prefix(1);
    // An unknown total stays kUnknownSize; a known total must exceed last, so "bytes 0-99/100"
    // passes and "/99" fails.
    if (s == "*") {
        r.total = kUnknownSize;
    } else if (!ReadInt(s, r.total) || !s.empty() || r.total <= r.last) {
        return std::nullopt;
    }
    // ReadInt accepts a sign, so a negative first position or a last before first is rejected
    // here.
    if (r.first < 0 || r.last < r.first) return std::nullopt;
    return r;
}

}  // namespace kv::xl
