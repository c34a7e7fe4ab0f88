#include "controls/Artwork.h"

#include <algorithm>

namespace kv::controls::art {
namespace {

using namespace Gdiplus;

Picture NewCanvas(int width, int height) {
    if (!EnsureGdiplus() || width <= 0 || height <= 0) return nullptr;
    auto bmp = std::make_shared<Bitmap>(width, height, PixelFormat32bppPARGB);
    if (bmp->GetLastStatus() != Ok) return nullptr;
    return bmp;
}

// Fills a rectangle of the picture's pixels with one colour.
bool FillPixels(Bitmap& bmp, int left, int top, int right, int bottom, ARGB color) {
    if (right <= left || bottom <= top) return true;
    const Rect area(left, top, right - left, bottom - top);
    BitmapData data{};
    if (bmp.LockBits(&area, ImageLockModeWrite, PixelFormat32bppARGB, &data) != Ok) return false;
    for (UINT y = 0; y < data.Height; ++y) {
        auto* row = reinterpret_cast<ARGB*>(static_cast<BYTE*>(data.Scan0) + static_cast<INT_PTR>(y) * data.Stride);
        std::fill(row, row + data.Width, color);
    }
    return bmp.UnlockBits(&data) == Ok;
}

void Smooth(Graphics& g) {
    g.SetSmoothingMode(SmoothingModeAntiAlias);
    g.SetPixelOffsetMode(PixelOffsetModeHalf);
    g.Clear(Color(0, 0, 0, 0));
}

void RoundRect(GraphicsPath& path, REAL x, REAL y, REAL w, REAL h, REAL r) {
    const REAL d = r * 2;
    path.AddArc(x, y, d, d, 180, 90);
    path.AddArc(x + w - d, y, d, d, 270, 90);
    path.AddArc(x + w - d, y + h - d, d, d, 0, 90);
    path.AddArc(x, y + h - d, d, d, 90, 90);
    path.CloseFigure();
}

struct Shade { ARGB top, bottom, border; };

Shade FaceShade(FaceKind kind) {
    switch (kind) {
    case FaceKind::Normal: return {kAccentLight, kAccent, kAccentDark};
    case FaceKind::Over: return {0xFF6AA9F5, kAccentLight, kAccent};
    case FaceKind::Click: return {kAccentDark, 0xFF1A56A8, 0xFF164B93};
    case FaceKind::Down: return {0xFF1A56A8, kAccentDark, 0xFF164B93};
    case FaceKind::Disable: return {0xFFD9DDE3, kDisabled, 0xFFB5BBC4};
    }
    return {kAccentLight, kAccent, kAccentDark};
}

// One check or radio frame at (x, 0).
void DrawToggleFrame(Graphics& g, int x, int size, int state, int column, bool round, REAL scale) {
    const REAL inset = scale;
    const REAL s = static_cast<REAL>(size) - 2 * inset;
    const REAL fx = static_cast<REAL>(x) + inset, fy = inset;
    const bool disabled = column == 3;
    const bool on = state != 0;
    ARGB fill = kWhite, border = kBorder;
    if (on) {
        fill = disabled ? kDisabled : (column == 2 ? kAccentDark : (column == 1 ? kAccentLight : kAccent));
        border = fill;
    } else if (disabled) {
        fill = 0xFFF1F3F6;
        border = kDisabled;
    } else if (column >= 1) {
        border = column == 2 ? kAccentDark : kAccent;
        if (column == 2) fill = 0xFFE8F1FD;
    }
    GraphicsPath shape;
    if (round) shape.AddEllipse(fx, fy, s, s);
    else RoundRect(shape, fx, fy, s, s, s / 5);
    SolidBrush brush{Color(fill)};
    g.FillPath(&brush, &shape);
    Pen pen{Color(border), scale};
    g.DrawPath(&pen, &shape);
    if (!on) return;
    if (round) {
        SolidBrush dot{Color(kWhite)};
        const REAL d = s * 0.42f;
        g.FillEllipse(&dot, fx + (s - d) / 2, fy + (s - d) / 2, d, d);
    } else if (state == 1) {
        Pen tick{Color(kWhite), (std::max)(1.5f, s / 8)};
        tick.SetStartCap(LineCapRound);
        tick.SetEndCap(LineCapRound);
        tick.SetLineJoin(LineJoinRound);
        const PointF pts[] = {{fx + s * 0.22f, fy + s * 0.52f}, {fx + s * 0.42f, fy + s * 0.72f},
                              {fx + s * 0.78f, fy + s * 0.30f}};
        g.DrawLines(&tick, pts, 3);
    } else {
        SolidBrush bar{Color(kWhite)};
        g.FillRectangle(&bar, fx + s * 0.25f, fy + s * 0.42f, s * 0.5f, s * 0.16f);
    }
}

Picture Strip(int size, bool round, REAL scale) {
    auto bmp = NewCanvas(size * 12, size);
    if (!bmp) return nullptr;
    Graphics g(bmp.get());
    Smooth(g);
    for (int frame = 0; frame < 12; ++frame) {
        int state = frame / 4, column = frame % 4;
        // Radio strips have no grayed state: frames 8..11 repeat "checked".
        if (round && state == 2) state = 1;
        DrawToggleFrame(g, frame * size, size, state, column, round, scale);
    }
    return bmp;
}

Picture BarPiece(int width, int height, int rounded_side) {
    auto bmp = NewCanvas(width, height);
    if (!bmp) return nullptr;
    Graphics g(bmp.get());
    Smooth(g);
    LinearGradientBrush brush(PointF(0, 0), PointF(0, static_cast<REAL>(height)), Color(kAccentLight), Color(kAccent));
    const REAL w = static_cast<REAL>(width), h = static_cast<REAL>(height);
    if (rounded_side == 0) {
        g.FillRectangle(&brush, RectF(-1, 0, w + 2, h));
        return bmp;
    }
    GraphicsPath path;
    // A full-height half circle on the rounded side, square on the other.
    if (rounded_side < 0) {
        path.AddArc(0.0f, 0.0f, h, h, 90, 180);
        path.AddLine(h / 2, 0.0f, w + 1, 0.0f);
        path.AddLine(w + 1, h, h / 2, h);
    } else {
        path.AddLine(-1.0f, 0.0f, w - h / 2, 0.0f);
        path.AddArc(w - h, 0.0f, h, h, 270, 180);
        path.AddLine(w - h / 2, h, -1.0f, h);
    }
    path.CloseFigure();
    g.FillPath(&brush, &path);
    return bmp;
}

}  // namespace

Picture Filled(int width, int height, ARGB color) {
    if (!EnsureGdiplus() || width <= 0 || height <= 0) return nullptr;
    auto bmp = std::make_shared<Bitmap>(width, height, PixelFormat32bppARGB);
    if (bmp->GetLastStatus() != Ok || !FillPixels(*bmp, 0, 0, width, height, color)) return nullptr;
    return bmp;
}

Picture Framed(int width, int height, ARGB border, int border_width, ARGB inside) {
    Picture bmp = Filled(width, height, border);
    if (bmp && !FillPixels(*bmp, border_width, border_width, width - border_width, height - border_width, inside))
        return nullptr;
    return bmp;
}

Picture DrawnButtonFace(int width, int height, FaceKind kind, float scale) {
    auto bmp = NewCanvas(width, height);
    if (!bmp) return nullptr;
    Graphics g(bmp.get());
    Smooth(g);
    const Shade shade = FaceShade(kind);
    // The border's centre line lies half its width inside the edge.
    const REAL half = scale / 2;
    const REAL w = static_cast<REAL>(width) - 2 * half, h = static_cast<REAL>(height) - 2 * half;
    GraphicsPath path;
    RoundRect(path, half, half, w - half, h - half, (std::min)(4.0f * scale, h / 2));
    LinearGradientBrush brush(PointF(0, 0), PointF(0, static_cast<REAL>(height)), Color(shade.top),
                              Color(shade.bottom));
    g.FillPath(&brush, &path);
    Pen pen{Color(shade.border), scale};
    g.DrawPath(&pen, &path);
    return bmp;
}

namespace {

// The picture `width` wide from a narrow one of 2 * end + 1 columns: its
// first and last `end` columns at the two ends, its middle column repeated
// between them.
Picture Widened(Bitmap& narrow, int width, int end) {
    const int height = static_cast<int>(narrow.GetHeight());
    Picture wide = NewCanvas(width, height);
    if (!wide) return nullptr;
    const Rect from_area(0, 0, 2 * end + 1, height), to_area(0, 0, width, height);
    BitmapData in{}, out{};
    if (narrow.LockBits(&from_area, ImageLockModeRead, PixelFormat32bppPARGB, &in) != Ok) return nullptr;
    const bool locked = wide->LockBits(&to_area, ImageLockModeWrite, PixelFormat32bppPARGB, &out) == Ok;
    if (locked) {
        for (int y = 0; y < height; ++y) {
            const auto* src = reinterpret_cast<const ARGB*>(static_cast<const BYTE*>(in.Scan0) +
                                                            static_cast<INT_PTR>(y) * in.Stride);
            auto* dst = reinterpret_cast<ARGB*>(static_cast<BYTE*>(out.Scan0) + static_cast<INT_PTR>(y) * out.Stride);
            std::copy_n(src, end, dst);
            std::fill(dst + end, dst + width - end, src[end]);
            std::copy_n(src + end + 1, end, dst + width - end);
        }
        wide->UnlockBits(&out);
    }
    narrow.UnlockBits(&in);
    return locked ? wide : nullptr;
}

// A picture whose columns between its two ends (each `end` columns) are all
// the same: drawn (anti-aliased fills cost by their area) only as wide as
// the two ends and one column between them, then widened; drawn whole when
// it is no wider than that or the widening fails.
template <class Draw>
Picture DrawnNarrowAndWidened(int width, int end, Draw draw) {
    if (width > 2 * end + 1) {
        Picture narrow = draw(2 * end + 1);
        if (Picture wide = narrow ? Widened(*narrow, width, end) : nullptr) return wide;
    }
    return draw(width);
}

}  // namespace

Picture ButtonFace(int width, int height, FaceKind kind, float scale) {
    // A vertical gradient between straight top and bottom edges: every column
    // between the rounded ends is the same.
    const int end = static_cast<int>(5.5f * scale + 0.999f) + 2;
    return DrawnNarrowAndWidened(width, end, [&](int w) { return DrawnButtonFace(w, height, kind, scale); });
}

Picture CheckStrip(int size, float scale) { return Strip(size, false, scale); }
Picture RadioStrip(int size, float scale) { return Strip(size, true, scale); }

Picture ProgressTrack(int width, int height) {
    auto bmp = NewCanvas(width, height);
    if (!bmp) return nullptr;
    Graphics g(bmp.get());
    Smooth(g);
    const REAL h = static_cast<REAL>(height);
    GraphicsPath path;
    RoundRect(path, 0, 0, static_cast<REAL>(width), h, h / 2);
    SolidBrush brush{Color(kTrack)};
    g.FillPath(&brush, &path);
    return bmp;
}

Picture BarLeft(int height) { return BarPiece((std::max)(1, height / 2), height, -1); }
Picture BarCenter(int height) { return BarPiece(4, height, 0); }
Picture BarRight(int height) { return BarPiece((std::max)(1, height / 2), height, 1); }

int EditBorder(float scale) { return (std::max)(1, static_cast<int>(scale + 0.5f)); }

Picture DrawnEditField(int width, int height, float scale) {
    auto bmp = NewCanvas(width, height);
    if (!bmp) return nullptr;
    Graphics g(bmp.get());
    Smooth(g);
    // Border and inside as two fills: a 1-pixel pen on the pixel edge lands
    // on different rows in different GDI+ implementations, a fill does not.
    GraphicsPath outer, inner;
    // The border is a whole number of pixels wide, so both edges stay crisp.
    const REAL b = static_cast<REAL>(EditBorder(scale));
    RoundRect(outer, 0, 0, static_cast<REAL>(width), static_cast<REAL>(height), 3.0f * scale);
    RoundRect(inner, b, b, width - 2 * b, height - 2 * b, 2.0f * scale);
    SolidBrush border{Color(kBorder)};
    SolidBrush field{Color(kWhite)};
    g.FillPath(&border, &outer);
    g.FillPath(&field, &inner);
    return bmp;
}

Picture EditField(int width, int height, float scale) {
    // Straight top and bottom borders: every column between the rounded ends
    // is the same.
    const int end = static_cast<int>(3.0f * scale + 0.999f) + EditBorder(scale) + 1;
    return DrawnNarrowAndWidened(width, end, [&](int w) { return DrawnEditField(w, height, scale); });
}

Picture Badge(int size) {
    auto bmp = NewCanvas(size, size);
    if (!bmp) return nullptr;
    Graphics g(bmp.get());
    Smooth(g);
    SolidBrush brush{Color(0xFFE5484D)};
    g.FillEllipse(&brush, 0.5f, 0.5f, size - 1.0f, size - 1.0f);
    return bmp;
}

}  // namespace kv::controls::art
