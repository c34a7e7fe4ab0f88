#pragma once
// Real windows under the X display for GUI tests: a host window to put
// controls on, captures of what a window shows (pixels and PNG files for the
// test's artifacts), and a watcher that works a modal dialog from another
// thread. Windows tests only.
#include <windows.h>

#include <chrono>
#include <cstdint>
#include <functional>
#include <string>
#include <atomic>
#include <thread>
#include <vector>

#include "base/Window.h"

namespace kv::test {

// The client area of a window as 0x00RRGGBB pixels.
struct Capture {
    int width = 0;
    int height = 0;
    std::vector<std::uint32_t> pixels;
    bool ok() const { return width > 0 && height > 0; }
    std::uint32_t At(int x, int y) const { return pixels[static_cast<std::size_t>(y) * width + x]; }
};

// Paints the window and its children now and copies its client area; with
// repaint false, copies what the window shows as it is.
Capture CaptureClient(HWND hwnd, bool repaint = true);
// Saves the client area as "<exe folder>\screenshots\<name>.png"; returns the path ("" on failure).
std::string SaveScreenshot(HWND hwnd, const std::string& name);
std::string ScreenshotFolder();

// Colour distance helpers for "looks like" assertions on a few pixels.
int ColorDistance(std::uint32_t a, std::uint32_t b);
inline std::uint32_t Rgb(int r, int g, int b) {
    return (static_cast<std::uint32_t>(r) << 16) | (static_cast<std::uint32_t>(g) << 8) | static_cast<std::uint32_t>(b);
}

// Dispatches what is queued for this thread, without waiting.
void PumpMessages();

// A visible top-level window with a white background that records the
// WM_COMMAND notifications its children send.
class HostWindow : public Window {
public:
    HostWindow(int client_width, int client_height, const wchar_t* title = L"Kelvarin test");
    ~HostWindow() override;
    struct Command { int id; int code; };
    std::vector<Command> commands;

protected:
    LRESULT Message(UINT msg, WPARAM wp, LPARAM lp) override;

private:
    HBRUSH white_ = nullptr;
};

// Client-area mouse clicks as the window manager would deliver them.
void ClickAt(HWND hwnd, int x, int y);

// Runs work(dialog) on its own thread as soon as a visible top-level window
// of the class appears on the constructing (test) thread, which is inside
// the modal loop meanwhile. When work returns and the dialog is still there,
// it is closed (a menu is cancelled). The waits are hang guards: a window
// that never comes, or a modal loop that does not end after the test worked
// it, fails the test at once, naming what it waited for, and whatever modal
// loop holds the test thread (a message box, a menu, a dialog) is ended, so
// a failing test never hangs until the run is killed.
class ModalWatcher {
public:
    // How long each wait of the watcher lasts before it gives up.
    static constexpr std::chrono::milliseconds kGuard{60000};

    ModalWatcher(const wchar_t* window_class, std::function<void(HWND)> work,
                 std::chrono::milliseconds guard = kGuard);
    ~ModalWatcher();
    ModalWatcher(const ModalWatcher&) = delete;
    ModalWatcher& operator=(const ModalWatcher&) = delete;
    bool Found() const { return found_; }

private:
    std::thread thread_;
    std::atomic<bool> found_{false};
};

// Serves the calling thread's messages (its windows', its dispatcher's)
// until pred() holds or `guard_ms` ran out (a hang guard, never a timing
// check); returns pred()'s last value.
bool ServeUntil(const std::function<bool()>& pred, ULONGLONG guard_ms);

// Polls until pred() holds or about ten seconds passed (a safety net, never
// a timing check); returns pred()'s last value.
bool WaitUntil(const std::function<bool()>& pred);

std::string WindowText(HWND hwnd);

// Chooses the item `downs` steps down in a pop-up menu that just opened (the
// window of class #32768 a ModalWatcher was given), as the keyboard does
// through the menu's owner, and waits until the menu has closed (the watcher
// would cancel a menu that is still open when its work returns).
void ChooseInMenu(HWND menu, HWND owner, int downs);

}  // namespace kv::test
