#pragma once
// The program's main window with the real parts, and the message loop. Windows only.
#include <functional>
#include <string>

namespace kv {

class TAppConfig;

struct MainWindowOptions {
    // End the process as soon as the window painted for the first time,
    // without any teardown (the start-up benchmark).
    bool exit_after_first_paint = false;
    // End the process this long after the first paint, without any teardown,
    // the window left at rest meanwhile (the idle benchmark); 0: never.
    unsigned exit_after_ms = 0;
    // Told each step on the way to the first paint (the benchmarks' timed log).
    std::function<void(const char* step)> on_step;
};

// Creates the main window, runs the message loop, returns the exit code.
int RunMainWindow(TAppConfig& config, const MainWindowOptions& options = {});

}  // namespace kv
