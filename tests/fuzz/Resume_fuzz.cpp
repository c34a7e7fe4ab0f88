// The download library's state file ("<target>.td.cfg") comes from disk and
// may be damaged or written by anything: parsing it never crashes, a state it
// accepts tiles its file exactly once, writes back to the same state, and
// keeps its ranges inside the file after the partial-file check; answers'
// Content-Range lines parse or are refused.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include "online/xldl/Segments.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string_view input(reinterpret_cast<const char*>(data), size);
    (void)kv::xl::ParseContentRange(input);
    auto state = kv::xl::ParseResume(input);
    if (!state) return 0;
    const std::int64_t file = state->validator.size;
    std::int64_t covered = 0;
    for (const auto& s : state->segments) {
        if (s.start < 0 || s.pos < s.start || s.pos > s.end || s.end > file) std::abort();
        covered += s.end - s.start;
    }
    if (covered != file || state->DoneBytes() < 0 || state->DoneBytes() > file) std::abort();
    const auto again = kv::xl::ParseResume(kv::xl::FormatResume(*state));
    if (!again || kv::xl::FormatResume(*again) != kv::xl::FormatResume(*state)) std::abort();
    // A partial file of any length: no range may claim more than it holds.
    const std::int64_t length = size > 0 ? file / 255 * static_cast<std::int64_t>(data[0]) : 0;
    kv::xl::RestartRangesBeyond(*state, length);
    for (const auto& s : state->segments) {
        if (s.pos > s.start && s.pos > length) std::abort();
    }
    (void)kv::xl::ResumeRefusal(*state, kv::xl::AddressKey(input), 0);
    return 0;
}
