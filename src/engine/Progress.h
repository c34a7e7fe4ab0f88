#pragma once
// One progress report of a task and the arithmetic around it: cutting the text
// to what the window's ANSI label holds, and creeping the shown percentage
// between two reports. Windows-free.
#include <cstdint>
#include <string>
#include <string_view>

namespace kv {

struct DiskIdentity;

// Where the window shows a task's progress and end: the page that started it.
enum class ProgressTarget : std::uint8_t {
    TaskPage = 0,      // the task's own page: USB (kinds 2-4), local mode (5, 6), ISO (26); others nowhere
    Reinstall = 2,     // the reinstall window
    UserData = 3,      // the personal-data page
    SystemBackup = 4,  // the system backup page
};

struct ProgressRecord {
    std::uint8_t kind = 0;             // TTaskKind of the reporter; 12 for download verification
    int disk = -1;                     // the task's disk number, -1 without one
    std::string text;                  // UTF-8; its ANSI form is at most kProgressTextMax bytes
    std::int64_t total = 100;          // 100 for task reports; the file size for kind 12
    std::int64_t position = 0;         // percent (bytes done for kind 12)
    std::int64_t step_end = 0;         // percent at which the step ends
    std::uint32_t stamp = 0;           // tick when the work thread received it; 0 = not a running step
    std::uint64_t step_start = 0;      // position at that tick
    std::uint32_t step_duration = 0;   // expected length of the step in ms
    // Where the window shows it: a ProgressTarget for task reports, the
    // download's category for kind 12 (the window reads both alike).
    std::uint8_t target = 0;
};

// The window's label is an ANSI short string: 255 bytes.
inline constexpr std::size_t kProgressTextMax = 255;

// How the program meets the ANSI code page; the Windows build uses the
// system's (kv::ToAnsi / FromAnsi / IsAnsiLeadByte), tests a stand-in.
struct ProgressTextCodec {
    std::string (*to_ansi)(std::string_view utf8) = nullptr;
    std::string (*from_ansi)(std::string_view ansi) = nullptr;
    bool (*is_lead_byte)(unsigned char b) = nullptr;
};

// The text as it may go into a progress record: unchanged when its ANSI form
// fits max_bytes, else cut there without splitting a double-byte character.
// Without a codec the UTF-8 bytes are cut on a character boundary.
std::string CutProgressText(std::string_view utf8, const ProgressTextCodec& codec, std::size_t max_bytes = kProgressTextMax);

// One animation step: when the record is a running step (stamped, with a
// duration, below its end minus one) and at least one interval has passed
// since last_step_tick, the position goes up by one and last_step_tick
// becomes now. The interval is duration / (end - start) ms, so the display
// reaches end - 1 just when the step is expected to end and then waits for
// the next report. True when the position moved.
bool AdvanceProgress(ProgressRecord& record, std::uint32_t& last_step_tick, std::uint32_t now);
// The record is a running step that AdvanceProgress will still move.
bool ProgressCreeps(const ProgressRecord& record);

}  // namespace kv
