#include "base/Window.h"

#include <commctrl.h>

#include <cstdio>
#include <exception>
#include <string>

#include "base/Log.h"
#include "base/PaintBuffer.h"
#include "base/Win.h"

namespace kv {
namespace {

// Called from a catch block: it must not throw itself, or the exception it
// reports would leave the procedure after all.
void ReportEscape(HWND hwnd, UINT msg, const char* what) noexcept {
    try {
        wchar_t class_name[64] = {};
        ::GetClassNameW(hwnd, class_name, 64);
        char number[16];
        std::snprintf(number, sizeof(number), "0x%04X", msg);
        LogError("window procedure: message " + std::string(number) + " to " + FromWide(class_name) +
                 " failed: " + what);
    } catch (...) {
    }
}

// What a message is answered with when its handler threw.
LRESULT AfterEscape(HWND hwnd, UINT msg) noexcept {
    switch (msg) {
    // The window could not set itself up: its creation fails.
    case WM_NCCREATE: return FALSE;
    case WM_CREATE: return -1;
    // Left invalid, the area would be painted (and fail) again at once, forever.
    case WM_PAINT: ::ValidateRect(hwnd, nullptr); return 0;
    default: return 0;
    }
}

// The exception barrier of both procedures.
template <class Handler>
LRESULT Guarded(HWND hwnd, UINT msg, Handler&& handler) noexcept {
    try {
        return handler();
    } catch (const std::exception& e) {
        ReportEscape(hwnd, msg, e.what());
    } catch (...) {
        ReportEscape(hwnd, msg, "an exception of unknown type");
    }
    return AfterEscape(hwnd, msg);
}

}  // namespace

// ---------------------------------------------------------------- Window

namespace {

// Whether the window has a frame, caption or scroll bars around its client
// area (its window rectangle is larger than its client rectangle).
bool HasNonClientArea(HWND hwnd) {
    RECT window{}, client{};
    if (!::GetWindowRect(hwnd, &window) || !::GetClientRect(hwnd, &client)) return true;
    return window.right - window.left != client.right || window.bottom - window.top != client.bottom;
}

}  // namespace

Window::~Window() { DestroyHandle(); }

void Window::DestroyHandle() {
    const HWND hwnd = hwnd_;
    if (!hwnd) return;
    hwnd_ = nullptr;
    ::SetWindowLongPtrW(hwnd, GWLP_USERDATA, 0);
    ::DestroyWindow(hwnd);
}

Window* Window::FromHandle(HWND hwnd) {
    if (!hwnd) return nullptr;
    DWORD process = 0;
    if (!::GetWindowThreadProcessId(hwnd, &process) || process != ::GetCurrentProcessId()) return nullptr;
    // The class's procedure, not the window's: a window subclassed by a
    // tooltip or by us still belongs to its object.
    if (reinterpret_cast<WNDPROC>(::GetClassLongPtrW(hwnd, GCLP_WNDPROC)) != &Window::Procedure) return nullptr;
    return reinterpret_cast<Window*>(::GetWindowLongPtrW(hwnd, GWLP_USERDATA));
}

Status Window::CreateHandle(const WindowClass& window_class, DWORD ex_style, const wchar_t* title, DWORD style,
                            int x, int y, int width, int height, HWND parent, HMENU menu) {
    const std::string name = FromWide(window_class.name);
    if (hwnd_) return Status::Fail("window " + name + ": the object already has a window");
    const HINSTANCE instance = ::GetModuleHandleW(nullptr);
    WNDCLASSEXW wc{};
    wc.cbSize = sizeof(wc);
    if (!::GetClassInfoExW(instance, window_class.name, &wc)) {
        wc = {};
        wc.cbSize = sizeof(wc);
        wc.style = window_class.style;
        wc.lpfnWndProc = &Window::Procedure;
        wc.hInstance = instance;
        wc.hCursor = window_class.cursor;
        wc.hbrBackground = window_class.background;
        wc.lpszClassName = window_class.name;
        // Another thread may have registered it in the meantime: that is as good.
        if (!::RegisterClassExW(&wc) && ::GetLastError() != ERROR_CLASS_ALREADY_EXISTS)
            return Status::Fail(LastErrorText("RegisterClassExW " + name));
        if (!::GetClassInfoExW(instance, window_class.name, &wc))
            return Status::Fail(LastErrorText("GetClassInfoExW " + name));
    }
    if (wc.lpfnWndProc != &Window::Procedure)
        return Status::Fail("window class " + name + " is registered with another procedure");
    ::SetLastError(0);
    const HWND hwnd = ::CreateWindowExW(ex_style, window_class.name, title, style, x, y, width, height, parent, menu,
                                        instance, this);
    if (!hwnd) {
        // Refused in WM_NCCREATE, the window may end without WM_NCDESTROY.
        hwnd_ = nullptr;
        return Status::Fail(LastErrorText("CreateWindowExW " + name));
    }
    return Status::Ok();
}

LRESULT Window::Message(UINT msg, WPARAM wp, LPARAM lp) {
    // A window without frame, caption or scroll bars has no non-client area
    // to paint; the system would still fetch a window DC for it (under Wine a
    // handful of server round trips, for every such window each time the
    // form is shown).
    if (msg == WM_NCPAINT && !HasNonClientArea(hwnd_)) return 0;
    return ::DefWindowProcW(hwnd_, msg, wp, lp);
}

namespace {

// Depth first, a parent before its children: a page re-lays out its controls
// before they remake their pictures at their new size.
void ApplyDpiBelow(HWND parent, const Dpi& dpi) {
    for (HWND child = ::GetWindow(parent, GW_CHILD); child; child = ::GetWindow(child, GW_HWNDNEXT)) {
        if (Window* object = Window::FromHandle(child)) Window::ApplyDpiTree(object->Handle(), dpi);
        else ApplyDpiBelow(child, dpi);
    }
}

}  // namespace

void Window::ApplyDpiTree(HWND root, const Dpi& dpi) {
    if (Window* object = FromHandle(root)) {
        // A handler that fails leaves the rest of the tree to be scaled.
        Guarded(root, WM_DPICHANGED, [&] {
            object->DpiChanged(dpi);
            return LRESULT{0};
        });
    }
    ApplyDpiBelow(root, dpi);
}

void Window::AcceptDpiChange(WPARAM wp, LPARAM lp) {
    if (!hwnd_) return;
    const HWND hwnd = hwnd_;
    // The suggested rectangle first: the window's own layout may then settle
    // its size at the new scale (a dialog whose texts measure differently).
    if (const auto* suggested = reinterpret_cast<const RECT*>(lp)) {
        ::SetWindowPos(hwnd, nullptr, suggested->left, suggested->top, suggested->right - suggested->left,
                       suggested->bottom - suggested->top, SWP_NOZORDER | SWP_NOACTIVATE);
    }
    ApplyDpiTree(hwnd, Dpi(LOWORD(wp)));
    ::RedrawWindow(hwnd, nullptr, nullptr, RDW_INVALIDATE | RDW_ERASE | RDW_ALLCHILDREN | RDW_FRAME);
}

void InvalidateShown(HWND hwnd) {
    if (hwnd && ::IsWindowVisible(hwnd)) ::InvalidateRect(hwnd, nullptr, FALSE);
}

namespace {

// A window that clips its children never draws where they are: their
// rectangles (in its client coordinates, dc's origin) leave dc's clip.
void ExcludeChildren(HWND parent, HDC dc) {
    if (!(::GetWindowLongW(parent, GWL_STYLE) & WS_CLIPCHILDREN)) return;
    for (HWND child = ::GetWindow(parent, GW_CHILD); child; child = ::GetWindow(child, GW_HWNDNEXT)) {
        if (!(::GetWindowLongW(child, GWL_STYLE) & WS_VISIBLE)) continue;
        RECT r;
        ::GetWindowRect(child, &r);
        ::MapWindowPoints(nullptr, parent, reinterpret_cast<POINT*>(&r), 2);
        ::ExcludeClipRect(dc, r.left, r.top, r.right, r.bottom);
    }
}

// Paints the window alone into dc (its client coordinates), without what its
// children cover when it clips them.
void PrintAlone(HWND hwnd, HDC dc) {
    const int saved = ::SaveDC(dc);
    ExcludeChildren(hwnd, dc);
    ::SendMessageW(hwnd, WM_PRINTCLIENT, reinterpret_cast<WPARAM>(dc), PRF_CLIENT);
    ::RestoreDC(dc, saved);
}

// Paints the visible children of `parent` into `dc`, whose origin is the
// parent's client origin offset by (x, y): each child from the bottom of the
// z-order up, each before its own children, through WM_PRINTCLIENT.
void PrintChildren(HWND parent, HDC dc, int x, int y) {
    for (HWND child = ::GetWindow(::GetWindow(parent, GW_CHILD), GW_HWNDLAST); child;
         child = ::GetWindow(child, GW_HWNDPREV)) {
        if (!(::GetWindowLongW(child, GWL_STYLE) & WS_VISIBLE)) continue;
        RECT r;
        ::GetClientRect(child, &r);
        POINT origin{0, 0};
        ::MapWindowPoints(child, parent, &origin, 1);
        const int cx = x + origin.x, cy = y + origin.y;
        // Nothing of it shows (beyond the buffer, a small screen's edge).
        const RECT area{cx, cy, cx + r.right, cy + r.bottom};
        if (!::RectVisible(dc, &area)) continue;
        const int saved = ::SaveDC(dc);
        ::SetViewportOrgEx(dc, cx, cy, nullptr);
        ::IntersectClipRect(dc, 0, 0, r.right, r.bottom);
        PrintAlone(child, dc);
        ::RestoreDC(dc, saved);
        // The children inside, clipped to this one.
        const int inner = ::SaveDC(dc);
        ::IntersectClipRect(dc, cx, cy, cx + r.right, cy + r.bottom);
        PrintChildren(child, dc, cx, cy);
        ::RestoreDC(dc, inner);
    }
}

}  // namespace

void ShowPaintingWhole(HWND hwnd) {
    if (!hwnd) return;
    // Shown without any redraw: invalidating a window invalidates its
    // children with erase and frame, and every window then paints on its own
    // (a device context, a visible region and a buffer each: under Wine a
    // dozen server round trips per window).
    ::SetWindowPos(hwnd, nullptr, 0, 0, 0, 0, SWP_SHOWWINDOW | SWP_NOMOVE | SWP_NOSIZE | SWP_NOZORDER | SWP_NOREDRAW);
    RECT rc;
    ::GetClientRect(hwnd, &rc);
    // One device context over the whole client area, children included.
    HDC dc = ::GetDCEx(hwnd, nullptr, DCX_CACHE);
    if (!dc) return;
    {
        PaintBuffer buffer(dc, rc.right, rc.bottom);
        if (buffer.Ok()) {
            PrintAlone(hwnd, buffer.Dc());
            PrintChildren(hwnd, buffer.Dc(), 0, 0);
            buffer.CopyTo(dc);
            // Painted: nothing of it is left for WM_PAINT.
            ::RedrawWindow(hwnd, nullptr, nullptr, RDW_VALIDATE | RDW_NOFRAME | RDW_NOERASE | RDW_ALLCHILDREN);
        } else {
            ::RedrawWindow(hwnd, nullptr, nullptr, RDW_INVALIDATE | RDW_ALLCHILDREN);
        }
    }
    ::ReleaseDC(hwnd, dc);
}

LRESULT CALLBACK Window::Procedure(HWND hwnd, UINT msg, WPARAM wp, LPARAM lp) {
    if (msg == WM_NCCREATE) {
        if (auto* created = static_cast<Window*>(reinterpret_cast<const CREATESTRUCTW*>(lp)->lpCreateParams)) {
            created->hwnd_ = hwnd;
            ::SetWindowLongPtrW(hwnd, GWLP_USERDATA, reinterpret_cast<LONG_PTR>(created));
        }
    }
    auto* self = reinterpret_cast<Window*>(::GetWindowLongPtrW(hwnd, GWLP_USERDATA));
    if (!self) return ::DefWindowProcW(hwnd, msg, wp, lp);
    if (msg == WM_NCDESTROY) {
        // Detached first: whatever the object does now, nothing reaches it later.
        ::SetWindowLongPtrW(hwnd, GWLP_USERDATA, 0);
        self->hwnd_ = nullptr;
        Guarded(hwnd, msg, [self] {
            self->WindowDestroyed();
            return LRESULT{0};
        });
        return ::DefWindowProcW(hwnd, msg, wp, lp);
    }
    return Guarded(hwnd, msg, [&] { return self->Message(msg, wp, lp); });
}

// ---------------------------------------------------------------- WindowSubclass

WindowSubclass::~WindowSubclass() { Remove(); }

bool WindowSubclass::Install(HWND hwnd) {
    if (hwnd_ || !hwnd) return false;
    // The object's address is the subclass's id: two objects may watch one window.
    if (!::SetWindowSubclass(hwnd, &WindowSubclass::Procedure, reinterpret_cast<UINT_PTR>(this),
                             reinterpret_cast<DWORD_PTR>(this)))
        return false;
    hwnd_ = hwnd;
    return true;
}

void WindowSubclass::Remove() {
    const HWND hwnd = hwnd_;
    if (!hwnd) return;
    hwnd_ = nullptr;
    ::RemoveWindowSubclass(hwnd, &WindowSubclass::Procedure, reinterpret_cast<UINT_PTR>(this));
}

LRESULT WindowSubclass::Message(UINT msg, WPARAM wp, LPARAM lp) { return CallNext(msg, wp, lp); }

LRESULT WindowSubclass::CallNext(UINT msg, WPARAM wp, LPARAM lp) { return ::DefSubclassProc(hwnd_, msg, wp, lp); }

LRESULT CALLBACK WindowSubclass::Procedure(HWND hwnd, UINT msg, WPARAM wp, LPARAM lp, UINT_PTR, DWORD_PTR data) {
    auto* self = reinterpret_cast<WindowSubclass*>(data);
    if (msg == WM_NCDESTROY) {
        self->Remove();
        Guarded(hwnd, msg, [self] {
            self->WindowDestroyed();
            return LRESULT{0};
        });
        // Still allowed after the removal, and the window's own class needs it.
        return ::DefSubclassProc(hwnd, msg, wp, lp);
    }
    return Guarded(hwnd, msg, [&] { return self->Message(msg, wp, lp); });
}

}  // namespace kv
