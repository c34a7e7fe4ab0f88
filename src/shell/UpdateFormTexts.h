#pragma once
// What the update window shows, decided without Windows: its caption by
// purpose, the counter line with speed or failure, the retry rule and the
// close button's count-down.
#include <cstdint>
#include <string>

namespace kv {

// One look at the download the window shows.
struct UpdateWindowState {
    std::uint8_t purpose = 0;     // 0 components, 1 program update
    int file_number = 0;          // 1-based; 0 nothing counted yet
    int file_count = 0;
    std::string file_name;
    int percent = 0;              // 0..100
    std::int64_t speed = 0;       // bytes per second
    bool running = false;
    bool failed = false;
    int error_code = 0;
};

std::string UpdateWindowCaption(std::uint8_t purpose);

// "正在下载 - 2/5" followed by, while running, two blanks, the speed and
// "/s"; after a failure by what went wrong.
std::string UpdateProgressLine(const UpdateWindowState& state, bool retry_allowed);

// A retry is allowed while fewer than 2 were made and the servers answer.
bool UpdateRetryAllowed(int retries_made, bool servers_reachable);

// The button during the six-tick count-down: "重试(5)" or "关闭(5)".
std::string UpdateButtonText(bool retry, int ticks);
inline constexpr int kUpdateCloseTicks = 6;

// The question before a running update is cancelled.
inline constexpr const char kUpdateCancelQuestion[] =
    "程序正在更新，取消更新可能导致程序工作不正常！\r\n\r\n您确定要取消更新吗？";

}  // namespace kv
