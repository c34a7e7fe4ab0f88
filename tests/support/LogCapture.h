#pragma once
// The program log's lines while the capture lives (it replaces the log's sink
// and puts the default back when it ends). Safe for lines from any thread.
#include <chrono>
#include <mutex>
#include <string>
#include <string_view>

#include "base/Log.h"

namespace kv::test {

class LogCapture {
public:
    LogCapture() {
        SetLogSink([this](std::string_view line) {
            const long long ms = NowMs();
            std::scoped_lock lock(mutex_);
            text_.append(line).append("\n");
            stamped_.append(std::to_string(ms)).append(" ").append(line).append("\n");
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
    // The same lines, each after the NowMs() it came at and a blank (for
    // tracing where a run's time goes).
    std::string Stamped() {
        std::scoped_lock lock(mutex_);
        return stamped_;
    }
    static long long NowMs() {
        return std::chrono::duration_cast<std::chrono::milliseconds>(
                   std::chrono::steady_clock::now().time_since_epoch())
            .count();
    }

private:
    std::mutex mutex_;
    std::string text_;
    std::string stamped_;
};

}  // namespace kv::test
