/*
 * Builds animated GIF files in memory from palette-indexed frames, with no general-purpose
 * compressor. BusyStripesGif draws eight frames of two-colour diagonal stripes and passes them to
 * EncodeAnimatedGif. That function writes the header, a global colour table and a looping
 * extension, then for each frame a graphic control extension, an image descriptor and the LZW data
 * from LzwFixedWidth. LooksLikeGif checks only the six-byte signature. Nothing is shared between
 * calls: each returns a new byte vector.
 */
#include "controls/Gif.h"

#include <algorithm>
#include <cstring>

namespace kv::controls {
namespace {

// GIF stores 16-bit values little-endian and only the low 16 bits of v are kept, so 300 becomes
// 0x2C, 0x01.
void Put16(std::vector<std::uint8_t>& out, int v) {
    out.push_back(static_cast<std::uint8_t>(v & 0xFF));
    out.push_back(static_cast<std::uint8_t>((v >> 8) & 0xFF));
}

// LZW codes of 9 bits for 8-bit pixels: clear 256, end 257. A decoder's
// table starts at 258 and its code width grows at 512, so a clear every 250
// pixels keeps every code at 9 bits.
std::vector<std::uint8_t> LzwFixedWidth(const std::vector<std::uint8_t>& pixels) {
    constexpr int kClear = 256, kEnd = 257, kRun = 250;
    std::vector<std::uint8_t> bytes;
    std::uint32_t acc = 0;
    int bits = 0;
    // Packs each 9-bit code into acc starting at the lowest bits; at most 7 leftover bits plus 9
    // new ones are held, so 32 bits are enough.
    auto emit = [&](int code) {
        acc |= static_cast<std::uint32_t>(code) << bits;
        bits += 9;
        while (bits >= 8) {
            bytes.push_back(static_cast<std::uint8_t>(acc & 0xFF));
            acc >>= 8;
            bits -= 8;
        }
    };
    emit(kClear);
    int run = 0;
    for (std::uint8_t p : pixels) {
        // The clear resets the decoder's table before it could reach 512 entries and widen its
        // codes.
        if (run == kRun) {
            emit(kClear);
            run = 0;
        }
        emit(p);
        ++run;
    }
    emit(kEnd);
    // The last partial byte is padded with zero bits.
    if (bits > 0) bytes.push_back(static_cast<std::uint8_t>(acc & 0xFF));
    // Data sub-blocks of at most 255 bytes, then the block terminator.
    std::vector<std::uint8_t> out;
    // Splits the codes into length-prefixed sub-blocks: 600 bytes become blocks of 255, 255 and
    // 90.
    for (std::size_t i = 0; i < bytes.size(); i += 255) {
        const std::size_t n = std::min<std::size_t>(255, bytes.size() - i);
        out.push_back(static_cast<std::uint8_t>(n));
        out.insert(out.end(), bytes.begin() + static_cast<std::ptrdiff_t>(i),
                   bytes.begin() + static_cast<std::ptrdiff_t>(i + n));
    }
    out.push_back(0);
    return out;
}

}  // namespace

bool LooksLikeGif(std::span<const std::uint8_t> bytes) {
    return bytes.size() >= 6 &&
           (std::memcmp(bytes.data(), "GIF87a", 6) == 0 || std::memcmp(bytes.data(), "GIF89a", 6) == 0);
}

std::vector<std::uint8_t> EncodeAnimatedGif(int width, int height, const std::vector<std::uint32_t>& palette_rgb,
                                            const std::vector<std::vector<std::uint8_t>>& frames,
                                            int delay_centiseconds) {
    std::vector<std::uint8_t> out{'G', 'I', 'F', '8', '9', 'a'};
    Put16(out, width);
    Put16(out, height);
    // A global table of 2^(n+1) entries, the smallest that holds the palette.
    int n = 0;
    while ((2u << n) < palette_rgb.size() && n < 7) ++n;
    // Flags a global table (0x80) with colour resolution 7 (0x70) and size n.
    out.push_back(static_cast<std::uint8_t>(0x80 | 0x70 | n));
    out.push_back(0);  // background colour
    out.push_back(0);  // aspect
    for (std::size_t i = 0; i < (2u << n); ++i) {
        const std::uint32_t c = i < palette_rgb.size() ? palette_rgb[i] : 0;
        out.push_back(static_cast<std::uint8_t>(c >> 16));
        out.push_back(static_cast<std::uint8_t>(c >> 8));
        out.push_back(static_cast<std::uint8_t>(c));
    }
    // Loop for ever.
    const std::uint8_t loop[] = {0x21, 0xFF, 0x0B, 'N', 'E', 'T', 'S', 'C', 'A', 'P', 'E', '2', '.', '0',
                                 0x03, 0x01, 0x00, 0x00, 0x00};
    out.insert(out.end(), std::begin(loop), std::end(loop));
    for (const auto& frame : frames) {
        // Graphic control extension with no disposal or transparency flags, then the delay, a
        // transparent index of 0 and the terminator.
        out.insert(out.end(), {0x21, 0xF9, 0x04, 0x00});
        Put16(out, delay_centiseconds);
        out.insert(out.end(), {0x00, 0x00});
        // The image descriptor covers the whole canvas and has no local table or interlacing.
        out.push_back(0x2C);
        Put16(out, 0);
        Put16(out, 0);
        Put16(out, width);
        Put16(out, height);
        out.push_back(0x00);
        out.push_back(8);  // LZW minimum code size
        const auto data = LzwFixedWidth(frame);
        out.insert(out.end(), data.begin(), data.end());
    }
    out.push_back(0x3B);
    return out;
}

std::vector<std::uint8_t> BusyStripesGif(int width, int height) {
    // Zero or negative sizes become 1.
    width = std::max(1, width);
    height = std::max(1, height);
    constexpr int kFrames = 8, kStripe = 8;
    const std::vector<std::uint32_t> palette{0x2D7FF9, 0x8CBBFF};
    std::vector<std::vector<std::uint8_t>> frames;
    for (int f = 0; f < kFrames; ++f) {
        std::vector<std::uint8_t> px(static_cast<std::size_t>(width) * static_cast<std::size_t>(height));
        for (int y = 0; y < height; ++y)
            for (int x = 0; x < width; ++x) {
                // Each frame shifts the pattern by 2 pixels, and the 16-pixel period means frame 8
                // would match frame 0, so the loop is seamless. The double modulo maps negative d
                // into 0..15: -3 gives 13, which selects index 1.
                const int d = x + y - f * (2 * kStripe / kFrames);
                px[static_cast<std::size_t>(y) * static_cast<std::size_t>(width) + static_cast<std::size_t>(x)] =
                    static_cast<std::uint8_t>(((d % (2 * kStripe)) + 2 * kStripe) % (2 * kStripe) < kStripe ? 0 : 1);
            }
        frames.push_back(std::move(px));
    }
    // 8 centiseconds is 80 ms per frame.
    return EncodeAnimatedGif(width, height, palette, frames, 8);
}

}  // namespace kv::controls
