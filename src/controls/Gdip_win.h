#pragma once
// GDI+ for the skinned controls: the header needs min/max that NOMINMAX takes
// away, and the library must be started once before any GDI+ object exists.
#include <windows.h>
// WIN32_LEAN_AND_MEAN leaves out the COM declarations GDI+ needs (PROPID, IStream).
#include <objidl.h>

#include <algorithm>
#include <memory>

#include "base/Dpi.h"

namespace Gdiplus {
using std::max;
using std::min;
}  // namespace Gdiplus
#include <gdiplus.h>

namespace kv::controls {

// Starts GDI+ on first use and keeps it for the life of the process: GDI+
// objects held by static pictures would outlive a shutdown done any earlier.
bool EnsureGdiplus();

// A picture drawn in code; shared by every control that shows it.
using Picture = std::shared_ptr<Gdiplus::Bitmap>;

// A text size in design (96-DPI) pixels.
struct FontStyle {
    int height = 13;
    bool bold = false;
    bool operator==(const FontStyle&) const = default;
};

// The program's text font (the Simplified Chinese UI face) at the given
// size, for a window at that DPI; owned here, never deleted by callers.
HFONT UiFont(const Dpi& dpi, FontStyle style = {});

}  // namespace kv::controls
