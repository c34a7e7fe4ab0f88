/*
 * Keeps one process-wide sink behind a mutex; Log formats the whole line first, then calls the
 * sink while holding the lock, so sink calls never overlap.
 */
#include "base/Log.h"

#include <mutex>
#include <sstream>
#include <thread>

namespace kv {
namespace {

// Function-local statics are built on first use, so logging works even while other files are still
// being statically initialised.
std::mutex& LogMutex() {
    static std::mutex m;
    return m;
}

LogSink& Sink() {
    static LogSink sink;
    return sink;
}

const char* LevelName(LogLevel level) {
    switch (level) {
    case LogLevel::Warning: return "WARN ";
    case LogLevel::Error: return "ERROR";
    case LogLevel::Info: break;
    }
    return "INFO ";
}

}  // namespace

void SetLogSink(LogSink sink) {
    std::lock_guard lock(LogMutex());
    Sink() = std::move(sink);
}

void Log(LogLevel level, std::string_view text) {
    std::ostringstream line;
    line << LevelName(level) << " [" << std::this_thread::get_id() << "] " << text;
    std::lock_guard lock(LogMutex());
    if (Sink()) Sink()(line.str());
}

}  // namespace kv
