#pragma once
// The program's main window with the real parts, and the message loop. Windows only.
namespace kv {

class TAppConfig;

struct MainWindowOptions {
    // End the process as soon as the window painted for the first time,
    // without any teardown (the start-up benchmark).
    bool exit_after_first_paint = false;
};

// Creates the main window, runs the message loop, returns the exit code.
int RunMainWindow(TAppConfig& config, const MainWindowOptions& options = {});

}  // namespace kv
