/*
 * Tests the GIF writer by reading its output back with a small reader of its own. Decode walks the
 * header, skips the colour table and extensions, and collects each image's data sub-blocks. Lzw
 * then turns those sub-blocks back into palette indices. The tests compare the indices, delays and
 * loop flag with what was encoded, check that each BusyStripesGif frame differs from the one
 * before, and check that LooksLikeGif accepts only the two GIF signatures.
 */
#include "controls/Gif.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

namespace kv::controls {
namespace {

// A plain GIF reader as a viewer implements it (variable code width, table
// growth, clear codes), to show that the writer's fixed-width codes decode to
// the very pixels written.
struct Decoded {
    int width = 0, height = 0;
    std::vector<std::vector<std::uint8_t>> frames;
    std::vector<int> delays;
    bool loops = false;
};

// Codes are read least significant bit first. The table starts with clear+2 single-byte entries,
// so every later code indexes it directly. For example, with min_size 2, clear is 4, end is 5 and
// codes start at 3 bits.
std::vector<std::uint8_t> Lzw(const std::vector<std::uint8_t>& data, int min_size) {
    const int clear = 1 << min_size, end = clear + 1;
    std::vector<std::vector<std::uint8_t>> table;
    auto reset = [&] {
        table.clear();
        for (int i = 0; i < clear + 2; ++i) table.push_back({static_cast<std::uint8_t>(i)});
    };
    reset();
    int width = min_size + 1;
    std::size_t bitpos = 0;
    std::vector<std::uint8_t> out, prev;
    for (;;) {
        // Stops when fewer bits remain than one whole code, so a stream without an end code still
        // ends here.
        if (bitpos + static_cast<std::size_t>(width) > data.size() * 8) break;
        int code = 0;
        for (int b = 0; b < width; ++b, ++bitpos)
            if (data[bitpos / 8] & (1 << (bitpos % 8))) code |= 1 << b;
        if (code == clear) {
            reset();
            width = min_size + 1;
            prev.clear();
            continue;
        }
        if (code == end) break;
        std::vector<std::uint8_t> entry;
        if (code < static_cast<int>(table.size())) entry = table[static_cast<std::size_t>(code)];
        else if (!prev.empty()) {
            entry = prev;
            entry.push_back(prev[0]);
        } else {
            ADD_FAILURE() << "bad code " << code;
            break;
        }
        out.insert(out.end(), entry.begin(), entry.end());
        // Right after a clear there is no previous string, so the first code adds no entry.
        if (!prev.empty()) {
            auto added = prev;
            added.push_back(entry[0]);
            table.push_back(added);
            // Width grows once the table holds 1 << width entries and stops at 12 bits. With
            // min_size 2, the eighth entry raises the width from 3 to 4.
            if (static_cast<int>(table.size()) == (1 << width) && width < 12) ++width;
        }
        prev = entry;
    }
    return out;
}

Decoded Decode(const std::vector<std::uint8_t>& g) {
    Decoded d;
    // The logical screen descriptor follows the 6-byte signature and is 7 bytes long.
    std::size_t p = 6;
    auto u16 = [&](std::size_t at) { return g[at] | (g[at + 1] << 8); };
    d.width = u16(p);
    d.height = u16(p + 2);
    const std::uint8_t packed = g[p + 4];
    p += 7;
    // The global table holds 2 << N colours of 3 bytes each. For N = 2 that is 3 * 8 = 24 bytes.
    if (packed & 0x80) p += 3u * (2u << (packed & 7));
    int delay = 0;
    while (p < g.size()) {
        const std::uint8_t tag = g[p++];
        if (tag == 0x3B) break;
        if (tag == 0x21) {
            const std::uint8_t label = g[p++];
            // The delay sits after the block size and packed bytes, and it applies to the images
            // that follow.
            if (label == 0xF9) delay = u16(p + 2);
            if (label == 0xFF && std::memcmp(&g[p + 1], "NETSCAPE2.0", 11) == 0) d.loops = true;
            while (g[p] != 0) p += g[p] + 1u;
            ++p;
            continue;
        }
        EXPECT_EQ(tag, 0x2C);
        // Skips the rest of the image descriptor, which assumes no local colour table.
        p += 9;
        const int min_size = g[p++];
        std::vector<std::uint8_t> data;
        while (g[p] != 0) {
            data.insert(data.end(), g.begin() + static_cast<std::ptrdiff_t>(p + 1),
                        g.begin() + static_cast<std::ptrdiff_t>(p + 1 + g[p]));
            p += g[p] + 1u;
        }
        ++p;
        d.frames.push_back(Lzw(data, min_size));
        d.delays.push_back(delay);
    }
    return d;
}

TEST(Gif, FixedWidthCodesDecodeToTheWrittenPixels) {
    // Sizes around the clear interval and the sub-block size.
    for (int w : {1, 7, 250, 251, 600}) {
        const int h = 3;
        std::vector<std::vector<std::uint8_t>> frames(2);
        for (int f = 0; f < 2; ++f)
            for (int i = 0; i < w * h; ++i) frames[static_cast<std::size_t>(f)].push_back(static_cast<std::uint8_t>((i * 7 + f) % 5));
        const auto gif = EncodeAnimatedGif(w, h, {0x000000, 0xFF0000, 0x00FF00, 0x0000FF, 0xFFFFFF}, frames, 8);
        ASSERT_TRUE(LooksLikeGif(gif));
        const Decoded d = Decode(gif);
        EXPECT_EQ(d.width, w);
        EXPECT_EQ(d.height, h);
        EXPECT_TRUE(d.loops);
        ASSERT_EQ(d.frames.size(), 2u) << w;
        EXPECT_EQ(d.frames[0], frames[0]) << w;
        EXPECT_EQ(d.frames[1], frames[1]) << w;
        EXPECT_EQ(d.delays, (std::vector<int>{8, 8}));
    }
}

TEST(Gif, BusyStripesMoveFromFrameToFrame) {
    const Decoded d = Decode(BusyStripesGif(40, 6));
    ASSERT_EQ(d.frames.size(), 8u);
    for (std::size_t f = 1; f < d.frames.size(); ++f) EXPECT_NE(d.frames[f], d.frames[f - 1]) << f;
    EXPECT_EQ(d.frames[0][8], 1);  // light stripe starts at x = 8 ...
    EXPECT_EQ(d.frames[1][8], 0);  // ... and has moved on a frame later
}

TEST(Gif, OnlyGifSignaturesCount) {
    struct Case { std::string bytes; bool gif; };
    const Case cases[] = {{"GIF89a....", true}, {"GIF87a", true}, {"GIF88a", false}, {"GIF8", false},
                          {"\x89PNG\r\n", false}, {"", false}};
    for (const Case& c : cases) {
        const std::vector<std::uint8_t> b(c.bytes.begin(), c.bytes.end());
        EXPECT_EQ(LooksLikeGif(b), c.gif) << c.bytes;
    }
}

}  // namespace
}  // namespace kv::controls
