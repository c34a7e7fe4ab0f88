#pragma once
// The arithmetic of the skinned controls, apart from any window so that it is
// tested natively: which picture, which strip frame, how far a bar fills.
// Windows-free.
#include <cstdint>

namespace kv::controls {

// Image button visual states.
enum class ButtonState : int { Normal = 0, Over = 1, Pressed = 2, Latched = 3, Disabled = 4 };
enum class ButtonType : int { None, Down };
// Which of the five faces a button shows.
enum class Face : int { Normal, Over, Click, Down, Disable };

Face FaceFor(ButtonType type, ButtonState state, bool down);

// Check box: State 0 unchecked, 1 checked, 2 grayed; column 0 normal,
// 1 hovered, 2 pressed, 3 disabled. A strip holds 12 frames.
enum class CheckState : int { Unchecked = 0, Checked = 1, Grayed = 2 };
int CheckFrame(CheckState state, bool hovered, bool pressed, bool enabled);
// A click cycles unchecked -> checked -> unchecked; grayed -> checked.
CheckState NextCheckState(CheckState state);
int RadioFrame(bool checked, bool hovered, bool enabled);

// Filled width of the three-piece bar: Min takes no part.
int ProgressFillWidth(std::int64_t position, std::int64_t max, int width);
// The caption's percentage, "0.0" formatted by the caller.
double ProgressPercent(std::int64_t position, std::int64_t max);

// Round indicator. The percentage is (position - min) / (max - min): an
// empty range (max <= min) and a position outside it show 0, so the value
// never divides by zero and never leaves 0..100.
int CirclePercent(std::int64_t position, std::int64_t min, std::int64_t max);
int CircleSweepDegrees(int percent);
int CircleRadius(int width, int height, double radius_per);
// Out-of-range radius factors fall back to 0.9.
double CheckedRadiusPer(double requested);
// The next marquee position: steps and wraps to 1 past max.
std::int64_t MarqueeNext(std::int64_t position, std::int64_t step, std::int64_t max);

}  // namespace kv::controls
