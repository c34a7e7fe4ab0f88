#pragma once
// The one window procedure of the program. Every window class we register is
// served by it: the object that creates the window is stored in the window at
// WM_NCCREATE, every later message goes to its Message(), and the object is
// detached again at WM_NCDESTROY. Nothing a handler throws ever unwinds
// through user32: the procedure logs it (message number, window class and the
// exception's text) and answers the message with a harmless default: 0,
// except that a failed WM_NCCREATE or WM_CREATE fails the window's creation
// and a failed WM_PAINT leaves nothing invalid (it would fail again forever).
//
// Lifetime rules the procedure keeps:
// - Messages that come before WM_NCCREATE (a top-level window's
//   WM_GETMINMAXINFO) and after WM_NCDESTROY go to DefWindowProcW.
// - A window may be destroyed from inside its own handler: the object is
//   detached during that call and the handler returns normally after it.
// - An object destroyed before its window first detaches, then destroys the
//   window: no message reaches an object that is going away.
// - A handler may even destroy its own object; the procedure touches nothing
//   of the object after the handler returns.
//
// Scale: every window object knows the DPI it is laid out at (base/Dpi.h).
// A top-level window that moves to a monitor of another scale gets
// WM_DPICHANGED; AcceptDpiChange takes the rectangle the system suggests,
// hands the new scale to the window and to every window of ours inside it,
// parents first (DpiChanged), and repaints.
//
// Windows only; a window and its object belong to the thread that made them.
#include <windows.h>

#include "base/Dpi.h"
#include "base/Result.h"

namespace kv {

// What a window class registers with. A class is registered once per process,
// on its first use; a later use under the same name takes it as it is.
struct WindowClass {
    const wchar_t* name = nullptr;
    UINT style = 0;
    HCURSOR cursor = nullptr;
    HBRUSH background = nullptr;
};

class Window {
public:
    Window(const Window&) = delete;
    Window& operator=(const Window&) = delete;

    HWND Handle() const { return hwnd_; }
    // The object behind a window of one of our classes, or nullptr (also for
    // a window of another program or a system class).
    static Window* FromHandle(HWND hwnd);

    // The scale the window is laid out at.
    const Dpi& WindowDpi() const { return dpi_; }
    // Gives the window and every window of ours inside it the scale, parents
    // first (each DpiChanged re-lays out its own children).
    static void ApplyDpiTree(HWND root, const Dpi& dpi);

protected:
    Window() = default;
    // Detaches the object, then destroys the window (see DestroyHandle).
    virtual ~Window();

    // Registers the class if needed and creates the window with this object
    // attached from WM_NCCREATE on. Fails when the object already has a
    // window, or when the class name belongs to a class of another procedure.
    Status CreateHandle(const WindowClass& window_class, DWORD ex_style, const wchar_t* title, DWORD style, int x,
                        int y, int width, int height, HWND parent, HMENU menu = nullptr);

    // Every message of the window but WM_NCDESTROY (the procedure's own);
    // the default is DefWindowProcW.
    virtual LRESULT Message(UINT msg, WPARAM wp, LPARAM lp);
    // The window is gone: called at WM_NCDESTROY, after the object was
    // detached (Handle() is already null).
    virtual void WindowDestroyed() {}

    // The scale before creation (the creator's choice: the parent's, or the
    // monitor's for a top-level window).
    void SetDpi(const Dpi& dpi) { dpi_ = dpi; }
    // A new scale: re-lay out, remake what is drawn at a size, repaint.
    // Overrides call the base first, which stores the scale.
    virtual void DpiChanged(const Dpi& dpi) { dpi_ = dpi; }
    // WM_DPICHANGED of a top-level window: the suggested rectangle (lp),
    // then the new scale for the whole tree, then one repaint of everything.
    void AcceptDpiChange(WPARAM wp, LPARAM lp);

    // Detaches the object and destroys its window; its last messages go to
    // DefWindowProcW. A derived destructor calls it first when what it frees
    // must outlive the window (a brush the window paints with).
    void DestroyHandle();

private:
    static LRESULT CALLBACK Procedure(HWND hwnd, UINT msg, WPARAM wp, LPARAM lp);
    HWND hwnd_ = nullptr;
    Dpi dpi_;
};

// Shows a top-level window and paints it with every visible window in it in
// one pass, into one buffer, each through WM_PRINTCLIENT (so every window in
// it must answer WM_PRINTCLIENT with its whole picture), instead of a paint
// of its own for each window. Nothing is left for WM_PAINT afterwards.
void ShowPaintingWhole(HWND hwnd);

// Marks the whole window for painting, if it is on screen: a window that is
// hidden (itself or one of its parents) is painted whole when it appears, so
// marking it then would only cost a round trip to the window server (many of
// them while a form sets up its hidden controls).
void InvalidateShown(HWND hwnd);

// Another class's window (a system EDIT inside one of our controls) whose
// messages an object sees before that class does, behind the same exception
// barrier. The subclass is removed at WM_NCDESTROY or when the object goes,
// whichever comes first.
class WindowSubclass {
public:
    WindowSubclass(const WindowSubclass&) = delete;
    WindowSubclass& operator=(const WindowSubclass&) = delete;

    bool Install(HWND hwnd);
    void Remove();
    HWND Handle() const { return hwnd_; }

protected:
    WindowSubclass() = default;
    virtual ~WindowSubclass();

    // Every message of the window but WM_NCDESTROY; the default hands it on.
    virtual LRESULT Message(UINT msg, WPARAM wp, LPARAM lp);
    // What the window would have done without us (DefSubclassProc).
    LRESULT CallNext(UINT msg, WPARAM wp, LPARAM lp);
    // The window is gone (WM_NCDESTROY); the subclass is already removed.
    virtual void WindowDestroyed() {}

private:
    static LRESULT CALLBACK Procedure(HWND hwnd, UINT msg, WPARAM wp, LPARAM lp, UINT_PTR id, DWORD_PTR self);
    HWND hwnd_ = nullptr;
};

}  // namespace kv
