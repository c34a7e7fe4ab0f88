#pragma once
// Our artwork, drawn in code so it stays editable as a program rather than as
// opaque image files: one palette, rounded shapes, 1-pixel borders. Sizes are
// device pixels; `scale` (device pixels per design pixel) widens the borders
// and radii with the window's DPI, so the art stays sharp at any scale.
#include "controls/Gdip_win.h"

namespace kv::controls::art {

// Palette (0xAARRGGBB).
constexpr Gdiplus::ARGB kAccent = 0xFF2B7DE9;
constexpr Gdiplus::ARGB kAccentLight = 0xFF4C95F2;
constexpr Gdiplus::ARGB kAccentDark = 0xFF1F63C0;
constexpr Gdiplus::ARGB kTrack = 0xFFE3E8EF;
constexpr Gdiplus::ARGB kBorder = 0xFFB8C2CF;
constexpr Gdiplus::ARGB kDisabled = 0xFFC9CED6;
constexpr Gdiplus::ARGB kWhite = 0xFFFFFFFF;

// A picture of one colour (non-premultiplied ARGB), written straight into its
// pixels: no drawing, no anti-aliasing, exact to the edge; far cheaper than
// a fill through a Graphics (which grows with the scale). Framed: a border of
// border_width pixels around an inside of another colour.
Picture Filled(int width, int height, Gdiplus::ARGB color);
Picture Framed(int width, int height, Gdiplus::ARGB border, int border_width, Gdiplus::ARGB inside);

enum class FaceKind { Normal, Over, Click, Down, Disable };
// A rounded, softly shaded button face.
// (Drawn only as wide as its rounded ends and widened; DrawnButtonFace is the
// same face drawn whole.)
Picture ButtonFace(int width, int height, FaceKind kind, float scale = 1.0f);
Picture DrawnButtonFace(int width, int height, FaceKind kind, float scale = 1.0f);
// 12 frames of size x size: state (unchecked, checked, grayed) x column
// (normal, hovered, pressed, disabled).
Picture CheckStrip(int size, float scale = 1.0f);
// 12 frames; 0..3 unchecked, 4..7 checked, same columns as the check box.
Picture RadioStrip(int size, float scale = 1.0f);
Picture ProgressTrack(int width, int height);
// The filled bar's left cap, stretchable centre and right cap.
Picture BarLeft(int height);
Picture BarCenter(int height);
Picture BarRight(int height);
// A white input field with a rounded border, EditBorder(scale) pixels wide.
// (Drawn only as wide as its rounded ends and widened; DrawnEditField is the
// same field drawn whole.)
Picture EditField(int width, int height, float scale = 1.0f);
Picture DrawnEditField(int width, int height, float scale = 1.0f);
int EditBorder(float scale);
// A round red badge for counts.
Picture Badge(int size);

}  // namespace kv::controls::art
