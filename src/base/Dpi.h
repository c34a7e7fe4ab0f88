#pragma once
// The scale of a window: every form, page and control lays itself out in
// 96-DPI ("design") pixels and turns them into device pixels here, so one
// rounding rule holds everywhere and a layout at 144 DPI is the 96-DPI one
// times 1.5 (within a pixel). Fonts are sized the same way.
// Windows-free: the DPI of windows and monitors is in base/WinDpi.h.
#include <cstdint>

namespace kv {

class Dpi {
public:
    static constexpr int kDesign = 96;

    constexpr Dpi() = default;
    // Values outside 48..960 (a failed query gives 0) are taken as 96.
    explicit constexpr Dpi(int dpi) : dpi_(dpi >= 48 && dpi <= 960 ? dpi : kDesign) {}

    constexpr int Value() const { return dpi_; }
    constexpr bool IsDesign() const { return dpi_ == kDesign; }
    constexpr float Factor() const { return static_cast<float>(dpi_) / kDesign; }

    // Design pixels to device pixels, rounded half away from zero (as MulDiv).
    constexpr int Scale(int design) const {
        const std::int64_t n = static_cast<std::int64_t>(design) * dpi_;
        return static_cast<int>(n >= 0 ? (n + kDesign / 2) / kDesign : -((-n + kDesign / 2) / kDesign));
    }
    // Device pixels back to design pixels, rounded up: a measured text width
    // taken through Unscale and Scale again is never narrower than it was.
    constexpr int UnscaleCeil(int device) const {
        const std::int64_t n = static_cast<std::int64_t>(device) * kDesign;
        return static_cast<int>(n >= 0 ? (n + dpi_ - 1) / dpi_ : -((-n) / dpi_));
    }

    // A rectangle: its edges are scaled, so rectangles that touch at 96 DPI
    // still touch at any scale.
    struct Rect {
        int left = 0, top = 0, width = 0, height = 0;
        constexpr int right() const { return left + width; }
        constexpr int bottom() const { return top + height; }
        constexpr bool operator==(const Rect&) const = default;
    };
    constexpr Rect Scale(const Rect& r) const {
        const int l = Scale(r.left), t = Scale(r.top);
        return {l, t, Scale(r.right()) - l, Scale(r.bottom()) - t};
    }

    constexpr bool operator==(const Dpi&) const = default;

private:
    int dpi_ = kDesign;
};


}  // namespace kv
