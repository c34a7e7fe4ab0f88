/*
 * Creates a memory DC with a bitmap compatible with the target selected into it, and on
 * destruction restores and frees them in reverse order.
 */
#include "base/PaintBuffer.h"

namespace kv {

PaintBuffer::PaintBuffer(HDC target, int width, int height) : width_(width), height_(height) {
    if (width <= 0 || height <= 0) return;
    dc_ = ::CreateCompatibleDC(target);
    if (!dc_) return;
    bitmap_ = ::CreateCompatibleBitmap(target, width, height);
    if (bitmap_) old_ = ::SelectObject(dc_, bitmap_);
}

PaintBuffer::~PaintBuffer() {
    // The original bitmap must be selected back before the DC and our bitmap are deleted.
    if (dc_ && old_) ::SelectObject(dc_, old_);
    if (bitmap_) ::DeleteObject(bitmap_);
    if (dc_) ::DeleteDC(dc_);
}

void PaintBuffer::CopyTo(HDC target) const {
    if (Ok()) ::BitBlt(target, 0, 0, width_, height_, dc_, 0, 0, SRCCOPY);
}

}  // namespace kv
