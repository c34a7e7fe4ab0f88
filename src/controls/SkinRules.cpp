/*
 * Maps a skinned control's state to what it draws: which of five button faces, which frame of a
 * check-box or radio strip, and how far a progress bar or round indicator fills. Each function is
 * pure and independent. CircleRadius leans on CheckedRadiusPer, and CirclePercent's result is what
 * CircleSweepDegrees turns into an angle.
 */
#include "controls/SkinRules.h"

#include <algorithm>
#include <cmath>

namespace kv::controls {

Face FaceFor(ButtonType type, ButtonState state, bool down) {
    // A Down-type button shows its Down face while pressed or latched, and on hover only when down
    // is set. Normal and Disabled fall through to the shared mapping, where Pressed gives Click
    // instead.
    if (type == ButtonType::Down) {
        switch (state) {
        case ButtonState::Over: return down ? Face::Down : Face::Over;
        case ButtonState::Pressed:
        case ButtonState::Latched: return Face::Down;
        default: break;
        }
    }
    switch (state) {
    case ButtonState::Normal: return Face::Normal;
    case ButtonState::Over: return Face::Over;
    case ButtonState::Pressed: return Face::Click;
    case ButtonState::Latched: return Face::Down;
    case ButtonState::Disabled: return Face::Disable;
    }
    return Face::Normal;
}

int CheckFrame(CheckState state, bool hovered, bool pressed, bool enabled) {
    int column = 0;
    if (!enabled) column = 3;
    else if (pressed) column = 2;
    else if (hovered) column = 1;
    // Each state owns a row of four columns, so a grayed, hovered box gives 2 * 4 + 1 = 9.
    // Disabled outranks pressed, which outranks hovered.
    return static_cast<int>(state) * 4 + column;
}

CheckState NextCheckState(CheckState state) {
    // Anything but Checked, grayed included, becomes Checked.
    return state == CheckState::Checked ? CheckState::Unchecked : CheckState::Checked;
}

int RadioFrame(bool checked, bool hovered, bool enabled) {
    const int base = checked ? 4 : 0;
    if (!enabled) return base + 3;
    return base + (hovered ? 1 : 0);
}

int ProgressFillWidth(std::int64_t position, std::int64_t max, int width) {
    if (position <= 0 || max <= 0 || width <= 0) return 0;
    // Position 1 of 3 on a 200-pixel bar gives 66.67, rounded to 67.
    const double w = static_cast<double>(position) / static_cast<double>(max) * width;
    return static_cast<int>(std::lround(w));
}

double ProgressPercent(std::int64_t position, std::int64_t max) {
    if (position <= 0 || max <= 0) return 0.0;
    return static_cast<double>(position) * 100.0 / static_cast<double>(max);
}

int CirclePercent(std::int64_t position, std::int64_t min, std::int64_t max) {
    if (max <= min || position <= min || position > max) return 0;
    // Differences of two 64-bit values may not fit; doubles keep the ratio.
    const double p = (static_cast<double>(position) - static_cast<double>(min)) * 100.0 /
                     (static_cast<double>(max) - static_cast<double>(min));
    return std::clamp(static_cast<int>(std::lround(p)), 0, 100);
}

int CircleSweepDegrees(int percent) {
    // 50 % sweeps 180 degrees; 33 % gives 118.8, rounded to 119.
    return static_cast<int>(std::lround(std::clamp(percent, 0, 100) * 3.6));
}

int CircleRadius(int width, int height, double radius_per) {
    // A 100 x 60 area with factor 0.9 gives 30 * 0.9 = 27; a factor of 1.5 is replaced by 0.9
    // first.
    return static_cast<int>(std::lround(std::min(width, height) / 2.0 * CheckedRadiusPer(radius_per)));
}

double CheckedRadiusPer(double requested) {
    return (requested >= 0.1 && requested <= 1.0) ? requested : 0.9;
}

std::int64_t MarqueeNext(std::int64_t position, std::int64_t step, std::int64_t max) {
    const std::int64_t next = position + step;
    // Passing max wraps to 1, not 0.
    return next > max ? 1 : next;
}

}  // namespace kv::controls
