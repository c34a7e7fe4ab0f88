#pragma once
// The main window (class "TKelvarin") and the message loop. Windows only.
namespace kv {

class TAppConfig;

// Creates the main window, runs the message loop, returns the exit code.
int RunMainWindow(TAppConfig& config);

}  // namespace kv
