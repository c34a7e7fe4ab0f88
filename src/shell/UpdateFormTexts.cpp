/*
 * Turns one look at the download into the window's texts: the caption chosen by purpose, the
 * counter line with speed or failure reason, the retry rule and the count-down caption. None of it
 * touches Windows.
 */
#include "shell/UpdateFormTexts.h"

#include <cstdio>

#include "base/os/CommonFunction.h"

namespace kv {

std::string UpdateWindowCaption(std::uint8_t purpose) { return purpose == 1 ? "更新程序" : "下载组件"; }

std::string UpdateProgressLine(const UpdateWindowState& state, bool retry_allowed) {
    char counter[64];
    std::snprintf(counter, sizeof counter, "正在下载 - %d/%d", state.file_number, state.file_count);
    std::string line = counter;
    if (state.failed) {
        // What went wrong, when the library says; else why no retry is offered.
        if (state.error_code == 6) {
            line += "  文件全文校验失败";
        } else if (state.error_code == 16) {
            line += "  无效的下载地址";
        } else if (!retry_allowed) {
            line += "  网络异常无法下载成功";
        }
    } else if (state.running) {
        // A negative speed is shown as zero bytes per second.
        line += "  " + FormatByteSize(state.speed < 0 ? 0 : state.speed) + "/s";
    }
    return line;
}

bool UpdateRetryAllowed(int retries_made, bool servers_reachable) { return retries_made < 2 && servers_reachable; }

std::string UpdateButtonText(bool retry, int ticks) {
    char text[32];
    // The number counts down. Tick 0 shows 6 and tick 5 shows 1, and the window acts at tick 6
    // before a 0 could be shown.
    std::snprintf(text, sizeof text, retry ? "重试(%d)" : "关闭(%d)", kUpdateCloseTicks - ticks);
    return text;
}

}  // namespace kv
