#pragma once
// The program's main window with the real parts, and the message loop. Windows only.
#include <functional>
#include <memory>
#include <string>

namespace kv {

class DiskSystem;
class TAppConfig;
class TKelvarin;
class TUpdateClass;
class TXunleiClass;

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

// The main window joined to the real parts: the disk system, the local boot
// side, the download engine, the update checker and the work thread, wired as
// the program runs them. Made on the thread that then serves the window's
// messages (its dispatcher belongs to that thread); the window is not created
// yet. The program runs it through RunMainWindow; the GUI tests make one and
// serve its messages themselves.
class ProgramMainWindow {
public:
    explicit ProgramMainWindow(TAppConfig& config, const MainWindowOptions& options = {});
    ~ProgramMainWindow();
    ProgramMainWindow(const ProgramMainWindow&) = delete;
    ProgramMainWindow& operator=(const ProgramMainWindow&) = delete;

    // False when the main thread's dispatcher could not be set up.
    bool Ready() const;
    TKelvarin& Window();
    // The engine and the checker live as long as the window's work thread.
    TXunleiClass& Engine();
    TUpdateClass& Checker();
    // The disk side the window's tasks work on.
    DiskSystem& Disks();

private:
    struct Parts;
    std::unique_ptr<Parts> parts_;
};

// Creates the main window, runs the message loop, returns the exit code.
int RunMainWindow(TAppConfig& config, const MainWindowOptions& options = {});

}  // namespace kv
