#pragma once
// The program log's lines while the capture lives (it replaces the log's sink
// and puts the default back when it ends). Safe for lines from any thread.
#include <mutex>
#include <string>
#include <string_view>

#include "base/Log.h"

namespace kv::test {

class LogCapture {
public:
    LogCapture() {
        SetLogSink([this](std::string_view line) {
            std::scoped_lock lock(mutex_);
            text_.append(line).append("\n");
        });
    }
    ~LogCapture() { SetLogSink(nullptr); }
    LogCapture(const LogCapture&) = delete;
    LogCapture& operator=(const LogCapture&) = delete;
    // Every line so far, each ended by "\n".
    std::string Text() {
        std::scoped_lock lock(mutex_);
        return text_;
    }

private:
    std::mutex mutex_;
    std::string text_;
};

}  // namespace kv::test
