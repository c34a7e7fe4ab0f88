/*
 * Computes the extended message box's geometry without touching any window. StandardLayout places
 * the label, the optional icon and a row of buttons. Arrange takes that base, puts rows of check
 * boxes where the buttons began, pushes the captioned buttons down, hides the uncaptioned ones,
 * widens the client area to fit and centres the visible buttons. Text widths come from the
 * caller's measure function. CountdownCaption builds the text a button shows during the countdown.
 */
#include "shell/MessageBoxExLayout.h"

#include <algorithm>

namespace kv::msgbox {
namespace {

bool IsBlank(std::string_view s) {
    return s.find_first_not_of(" \t\r\n") == std::string_view::npos;
}

bool HasLineBreak(std::string_view s) { return s.find("\r\n") != std::string_view::npos; }

}  // namespace

Layout Arrange(const BaseLayout& base, const std::vector<std::string>& check_texts,
               const std::vector<std::string>& captions, int countdown_position,
               const MeasureText& measure, int check_height) {
    Layout out;
    out.client_width = base.client_width;
    out.client_height = base.client_height;

    int extra = 0;
    // The first non-blank check text adds 36, and each later non-blank text that holds a line
    // break, other than the last entry, adds 24. For example, {"A\r\n", "B"} gives 36 + 24 = 60.
    for (std::size_t i = 0; i < check_texts.size(); ++i) {
        if (IsBlank(check_texts[i])) continue;
        if (extra == 0) extra = 36;
        if (HasLineBreak(check_texts[i]) && i + 1 < check_texts.size()) extra += 24;
    }
    out.extra_height = extra;

    const int label_left = base.label.left;
    // Check boxes start at the buttons' original top, taken before the buttons are moved down by
    // extra.
    int first_button_top = base.buttons.empty() ? base.label.bottom() + kGap : base.buttons.front().top;
    std::size_t next_caption = 0;
    for (std::size_t i = 0; i < base.buttons.size(); ++i) {
        ButtonPlace b;
        b.rect = base.buttons[i];
        // Captions go to the base buttons in order. A button without a caption stays in the list
        // but is hidden, so indices still match the base.
        if (next_caption < captions.size()) {
            b.caption = captions[next_caption++];
            b.rect.top += extra;
        } else {
            b.visible = false;
        }
        // countdown_position is 1-based; it is taken only when it names a visible button, and it
        // is stored 0-based.
        if (countdown_position >= 1 && static_cast<std::size_t>(countdown_position) == i + 1 && b.visible)
            out.countdown_button = static_cast<int>(i);
        out.buttons.push_back(std::move(b));
    }

    // Rows of boxes; a box whose text holds a line break closes its row.
    struct Placed { std::size_t row; int column; bool ends_row; };
    std::vector<Placed> placed;
    int x = label_left, y = first_button_top, row = 0, column = 0;
    for (std::size_t i = 0; i < check_texts.size(); ++i) {
        const std::string& text = check_texts[i];
        if (IsBlank(text)) continue;
        CheckBoxPlace c;
        // text_index keeps the position in check_texts, so blank entries that were skipped do not
        // shift which Checks entry a box belongs to.
        c.text_index = static_cast<int>(i);
        const auto bar = text.find('|');
        std::string caption = bar == std::string::npos ? text : text.substr(0, bar);
        if (bar != std::string::npos) c.tooltip = text.substr(bar + 1);
        // The line break arranges rows; it is not part of the caption.
        for (std::string* part : {&caption, &c.tooltip})
            for (auto p = part->find("\r\n"); p != std::string::npos; p = part->find("\r\n")) part->erase(p, 2);
        c.caption = caption;
        // The box's width is its caption width plus check_height, which leaves room for the square
        // box beside the caption.
        const int width = measure(c.caption) + check_height;
        c.rect = {x, y, width, check_height};
        const bool ends = HasLineBreak(text);
        placed.push_back({static_cast<std::size_t>(row), column, ends});
        out.checks.push_back(std::move(c));
        if (ends) {
            x = label_left;
            y += check_height + kGap;
            ++row;
            column = 0;
        } else {
            x += width + kGap;
            ++column;
        }
    }

    // Boxes after the first in a row are set on a grid whose column width is the widest box that
    // does not end its row; the first column stays at label_left, and no box's width changes.
    int widest_free = -1;
    for (std::size_t i = 0; i < placed.size(); ++i)
        if (!placed[i].ends_row) widest_free = std::max(widest_free, out.checks[i].rect.width);
    if (widest_free >= 0) {
        for (std::size_t i = 0; i < placed.size(); ++i)
            if (placed[i].column >= 1)
                out.checks[i].rect.left = label_left + placed[i].column * (widest_free + kGap);
    }

    int widest_row = 0;
    for (const auto& c : out.checks) widest_row = std::max(widest_row, c.rect.right() - label_left);
    out.client_height += extra;
    // The widest row gets label_left as its margin on both sides, and the width only grows.
    if (!out.checks.empty()) out.client_width = std::max(out.client_width, 2 * label_left + widest_row);

    std::vector<ButtonPlace*> visible;
    for (auto& b : out.buttons)
        if (b.visible) visible.push_back(&b);
    if (!visible.empty()) {
        const int n = static_cast<int>(visible.size());
        const int w = visible.front()->rect.width;
        // C++ division truncates towards zero, as the rule asks.
        const int start = (out.client_width - n * (w + kGap) + kGap) / 2;
        for (int i = 0; i < n; ++i) visible[i]->rect.left = start + i * (w + kGap);
    }
    return out;
}

BaseLayout StandardLayout(const BaseInput& in) {
    constexpr int kMargin = 12, kIcon = 32, kButtonW = 88, kButtonH = 28;
    BaseLayout b;
    // With an icon the label starts at 12 + 32 + 12 = 56. A message 16 high then has its top at 12
    // + 8 = 20, centred on the icon; a message taller than the icon starts at 12.
    const int label_left = in.icon ? kMargin + kIcon + kMargin : kMargin;
    const int label_top = in.icon ? kMargin + std::max(0, (kIcon - in.message_height) / 2) : kMargin;
    b.label = {label_left, label_top, in.message_width, in.message_height};
    const int content_bottom = std::max(b.label.bottom(), in.icon ? kMargin + kIcon : 0);
    const int button_top = content_bottom + 20;
    // At least one button slot is laid out even when button_count is 0; the buttons sit
    // left-aligned here, and Arrange centres them later.
    const int n = std::max(1, in.button_count);
    const int buttons_width = n * kButtonW + (n - 1) * kGap;
    b.client_width = std::max(b.label.right() + kMargin + kMargin, buttons_width + 2 * kMargin);
    b.client_height = button_top + kButtonH + kMargin;
    for (int i = 0; i < n; ++i) b.buttons.push_back({kMargin + i * (kButtonW + kGap), button_top, kButtonW, kButtonH});
    return b;
}

std::string CountdownCaption(std::string_view caption, int seconds_left) {
    // For example, "OK" with 3 seconds left becomes "OK(3)".
    return std::string(caption) + "(" + std::to_string(seconds_left) + ")";
}

}  // namespace kv::msgbox
