#pragma once
// An off-screen buffer for one paint: a memory DC with a bitmap compatible
// with the target selected, copied to the target at the end. (Not a DIB
// section: Wine's GDI+ then draws into its pixels itself, slower than
// through GDI, which outweighs the display queries a DIB section saves.)
#include <windows.h>

namespace kv {

class PaintBuffer {
public:
    // An empty buffer (Ok() false) when the size is empty or GDI is out of
    // resources; the caller then paints nothing.
    PaintBuffer(HDC target, int width, int height);
    ~PaintBuffer();
    PaintBuffer(const PaintBuffer&) = delete;
    PaintBuffer& operator=(const PaintBuffer&) = delete;

    bool Ok() const { return bitmap_ != nullptr; }
    HDC Dc() const { return dc_; }
    // Copies the whole buffer to the target at (0, 0).
    void CopyTo(HDC target) const;

private:
    HDC dc_ = nullptr;
    HBITMAP bitmap_ = nullptr;
    HGDIOBJ old_ = nullptr;
    int width_ = 0, height_ = 0;
};

}  // namespace kv
