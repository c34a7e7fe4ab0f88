/*
 * Finds the DPI of windows and monitors and the window frame at a DPI, preferring the newer
 * per-window and per-monitor calls. Api() builds one DpiApi on first use, holding null for each
 * function the running system lacks. Each public function checks its pointer and falls back to the
 * GDI system DPI, or to the DPI-less AdjustWindowRectEx, when the pointer is null or the call
 * gives no usable answer.
 */
#include "base/WinDpi.h"

namespace kv {
namespace {

// The calls newer than Windows 7, looked up once.
struct DpiApi {
    using ForWindow = UINT(WINAPI*)(HWND);
    using ForMonitor = HRESULT(WINAPI*)(HMONITOR, int, UINT*, UINT*);
    using AdjustForDpi = BOOL(WINAPI*)(LPRECT, DWORD, BOOL, DWORD, UINT);
    ForWindow for_window = nullptr;
    ForMonitor for_monitor = nullptr;
    AdjustForDpi adjust = nullptr;

    DpiApi() {
        // GetModuleHandleW adds no reference and finds user32 only if it is already loaded; any
        // entry point it lacks stays null.
        if (HMODULE user = ::GetModuleHandleW(L"user32.dll")) {
            for_window = reinterpret_cast<ForWindow>(reinterpret_cast<void*>(::GetProcAddress(user, "GetDpiForWindow")));
            adjust = reinterpret_cast<AdjustForDpi>(
                reinterpret_cast<void*>(::GetProcAddress(user, "AdjustWindowRectExForDpi")));
        }
        // shcore.dll exists from Windows 8.1 on; loaded from System32 only.
        if (HMODULE shcore = ::LoadLibraryExW(L"shcore.dll", nullptr, LOAD_LIBRARY_SEARCH_SYSTEM32))
            for_monitor = reinterpret_cast<ForMonitor>(
                reinterpret_cast<void*>(::GetProcAddress(shcore, "GetDpiForMonitor")));
    }
};

const DpiApi& Api() {
    // A function-local static is built exactly once, on the first call, even when several threads
    // call at once.
    static const DpiApi api;
    return api;
}

}  // namespace

RECT ScaleRECT(const Dpi& dpi, const RECT& d) {
    return RECT{dpi.Scale(d.left), dpi.Scale(d.top), dpi.Scale(d.right), dpi.Scale(d.bottom)};
}

Dpi SystemDpi() {
    HDC screen = ::GetDC(nullptr);
    // Without a screen DC, the design DPI is used instead.
    const int value = screen ? ::GetDeviceCaps(screen, LOGPIXELSX) : Dpi::kDesign;
    if (screen) ::ReleaseDC(nullptr, screen);
    return Dpi(value);
}

Dpi DpiOfWindow(HWND hwnd) {
    if (hwnd && Api().for_window) {
        // GetDpiForWindow answers 0 for an invalid window, which falls through to the system DPI.
        if (const UINT value = Api().for_window(hwnd)) return Dpi(static_cast<int>(value));
    }
    return SystemDpi();
}

Dpi DpiOfMonitor(HMONITOR monitor) {
    UINT x = 0, y = 0;
    // MDT_EFFECTIVE_DPI = 0.
    if (monitor && Api().for_monitor && SUCCEEDED(Api().for_monitor(monitor, 0, &x, &y)) && x != 0)
        return Dpi(static_cast<int>(x));
    return SystemDpi();
}

Dpi DpiAtPoint(POINT pt) { return DpiOfMonitor(::MonitorFromPoint(pt, MONITOR_DEFAULTTONEAREST)); }

RECT FrameForDpi(const RECT& client, DWORD style, DWORD ex_style, const Dpi& dpi) {
    RECT frame = client;
    if (Api().adjust && Api().adjust(&frame, style, FALSE, ex_style, static_cast<UINT>(dpi.Value()))) return frame;
    // Starts again from client, so the fallback always adjusts the caller's rectangle, measured
    // without the DPI.
    frame = client;
    ::AdjustWindowRectEx(&frame, style, FALSE, ex_style);
    return frame;
}

}  // namespace kv
