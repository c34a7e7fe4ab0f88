#pragma once
// The DPI of windows and monitors, and window frames at a DPI. The calls
// newer than Windows 7 are resolved at run time; without them the system DPI
// stands for every monitor. Windows only.
#include <windows.h>

#include "base/Dpi.h"

namespace kv {

// A RECT given in design pixels (left, top, right, bottom), in device pixels.
RECT ScaleRECT(const Dpi& dpi, const RECT& design);

// The system's DPI (the primary monitor's, as GDI reports it).
Dpi SystemDpi();
// The DPI a window is shown at (GetDpiForWindow where it exists).
Dpi DpiOfWindow(HWND hwnd);
// The DPI of a monitor (GetDpiForMonitor, Windows 8.1 and later), of the
// monitor nearest a point or a window.
Dpi DpiOfMonitor(HMONITOR monitor);
Dpi DpiAtPoint(POINT pt);
// The frame of a window whose client area is `client` at that DPI
// (AdjustWindowRectExForDpi where it exists).
RECT FrameForDpi(const RECT& client, DWORD style, DWORD ex_style, const Dpi& dpi);

}  // namespace kv
