#pragma once
// Animated GIF pictures: the format check the progress bar's animation uses,
// and a small writer for the program's own busy animation (the artwork is
// made in code, like every other picture). Windows-free.
#include <cstdint>
#include <span>
#include <vector>

namespace kv::controls {

// Starts with "GIF87a" or "GIF89a".
bool LooksLikeGif(std::span<const std::uint8_t> bytes);

// An endlessly looping GIF of palette-indexed frames (width × height indices
// each, every index below the palette size; at most 256 RGB colours). The
// image data is stored with LZW codes of a fixed width (a clear code before
// the table would grow), which every decoder reads.
std::vector<std::uint8_t> EncodeAnimatedGif(int width, int height, const std::vector<std::uint32_t>& palette_rgb,
                                            const std::vector<std::vector<std::uint8_t>>& frames,
                                            int delay_centiseconds);

// The busy animation shown in a progress bar while a step has no measurable
// progress: diagonal stripes in the program's blues moving right.
std::vector<std::uint8_t> BusyStripesGif(int width, int height);

}  // namespace kv::controls
