#pragma once
// The program's one log. Every disk operation, tool command line and exit
// code goes through Log(), so a user's "it failed on my stick" comes with the
// whole story. Windows-free: the platform installs a sink (Log_win.cpp writes
// a file in the temp folder); without a sink lines are dropped.
//
// Never pass a password, key or token to the log.
#include <functional>
#include <string>
#include <string_view>

namespace kv {

enum class LogLevel { Info, Warning, Error };

using LogSink = std::function<void(std::string_view line)>;

// Replaces the sink (nullptr to detach). Thread-safe.
void SetLogSink(LogSink sink);
// Formats "<level> [<thread>] <text>" and hands it to the sink. Thread-safe;
// lines from different threads never interleave.
void Log(LogLevel level, std::string_view text);
inline void LogInfo(std::string_view text) { Log(LogLevel::Info, text); }
inline void LogWarning(std::string_view text) { Log(LogLevel::Warning, text); }
inline void LogError(std::string_view text) { Log(LogLevel::Error, text); }

}  // namespace kv
