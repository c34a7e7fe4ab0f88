/*
 * Fits a task's progress text into the window's ANSI label and creeps the shown percentage between
 * reports. CutProgressText goes through the codec when all three of its functions are set, and
 * otherwise cuts the raw UTF-8. AdvanceProgress moves a running step one percent per interval and
 * relies on ProgressCreeps to guard the division.
 */
#include "engine/Progress.h"

#include "base/Text.h"

namespace kv {
namespace {

// Cuts UTF-8 at a character start so the result stays valid UTF-8.
std::string CutUtf8(std::string_view utf8, std::size_t max_bytes) {
    if (utf8.size() <= max_bytes) return std::string(utf8);
    std::size_t end = max_bytes;
    while (end > 0 && (static_cast<unsigned char>(utf8[end]) & 0xC0) == 0x80) --end;
    return std::string(utf8.substr(0, end));
}

}  // namespace

std::string CutProgressText(std::string_view utf8, const ProgressTextCodec& codec, std::size_t max_bytes) {
    // A codec with even one function unset counts as no codec.
    if (!codec.to_ansi || !codec.from_ansi || !codec.is_lead_byte) return CutUtf8(utf8, max_bytes);
    const std::string ansi = codec.to_ansi(utf8);
    // Returns the caller's UTF-8 itself, not a round trip through ANSI.
    if (ansi.size() <= max_bytes) return std::string(utf8);
    return codec.from_ansi(TruncateMbcs(ansi, max_bytes, codec.is_lead_byte));
}

bool ProgressCreeps(const ProgressRecord& record) {
    if (record.stamp == 0 || record.step_duration == 0) return false;
    if (record.position >= record.step_end - 1) return false;
    return record.step_end - static_cast<std::int64_t>(record.step_start) > 0;
}

bool AdvanceProgress(ProgressRecord& record, std::uint32_t& last_step_tick, std::uint32_t now) {
    if (!ProgressCreeps(record)) return false;
    const std::int64_t span = record.step_end - static_cast<std::int64_t>(record.step_start);
    // span is positive because ProgressCreeps passed; 9000 ms over span 90 gives 100 ms per
    // percent.
    const std::uint32_t interval = static_cast<std::uint32_t>(record.step_duration / static_cast<std::uint64_t>(span));
    // Ticks wrap after 49.7 days; ages measured back from now stay right across the wrap.
    if (now - last_step_tick > now - record.stamp) last_step_tick = record.stamp;
    // Unsigned difference, so a wrapped tick still yields the true age.
    if (now - last_step_tick < interval) return false;
    ++record.position;
    last_step_tick = now;
    return true;
}

}  // namespace kv
