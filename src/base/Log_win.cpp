/*
 * Installs a log sink that appends each line to one file opened once, with a local timestamp in
 * front and CRLF after it.
 */
#include "base/LogFile.h"

#include "base/Log.h"
#include "base/Win.h"

#include <memory>

namespace kv {
namespace {

struct FileCloser {
    void operator()(HANDLE h) const {
        if (h && h != INVALID_HANDLE_VALUE) CloseHandle(h);
    }
};

}  // namespace

bool OpenLogFile(const std::string& path) {
    // FILE_APPEND_DATA makes every WriteFile land at the current end of the file, and the share
    // flags let others read the log while it is being written.
    HANDLE raw = CreateFileW(ToWide(path).c_str(), FILE_APPEND_DATA, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr,
                             OPEN_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (raw == INVALID_HANDLE_VALUE) return false;
    // The shared_ptr lets the sink lambda own the handle, so the file is closed only when the last
    // copy of the lambda is destroyed.
    std::shared_ptr<void> file(raw, FileCloser{});
    SetLogSink([file](std::string_view line) {
        SYSTEMTIME t;
        GetLocalTime(&t);
        char stamp[32];
        const int n = wsprintfA(stamp, "%04u-%02u-%02u %02u:%02u:%02u.%03u ", t.wYear, t.wMonth, t.wDay, t.wHour,
                                t.wMinute, t.wSecond, t.wMilliseconds);
        std::string out(stamp, static_cast<std::size_t>(n));
        out.append(line).append("\r\n");
        DWORD written = 0;
        WriteFile(file.get(), out.data(), static_cast<DWORD>(out.size()), &written, nullptr);
    });
    return true;
}

}  // namespace kv
