#pragma once
// Where the extended message box puts its buttons and check boxes. The
// dialog side measures texts and creates windows; every size and position
// comes from here, so the rules are tested without a window. Windows-free.
#include <functional>
#include <string>
#include <string_view>
#include <vector>

namespace kv::msgbox {

struct Rect {
    int left = 0, top = 0, width = 0, height = 0;
    int right() const { return left + width; }
    int bottom() const { return top + height; }
    bool operator==(const Rect&) const = default;
};

// The plain dialog before custom captions and check boxes: its client size,
// the message label and the standard buttons in their order.
struct BaseLayout {
    int client_width = 0;
    int client_height = 0;
    Rect label;
    std::vector<Rect> buttons;
};

struct CheckBoxPlace {
    int text_index = 0;     // which of the caller's texts
    std::string caption;    // before the first "|"
    std::string tooltip;    // after it; empty: no tool-tip
    Rect rect;
};

struct ButtonPlace {
    bool visible = true;
    std::string caption;
    Rect rect;
};

struct Layout {
    int client_width = 0;
    int client_height = 0;
    int extra_height = 0;
    std::vector<ButtonPlace> buttons;
    std::vector<CheckBoxPlace> checks;
    int countdown_button = -1;  // index into buttons, -1 for none
};

// Text width in pixels of a check box caption (with "&" prefixes as drawn).
using MeasureText = std::function<int(std::string_view)>;

constexpr int kGap = 12;
constexpr int kCheckHeight = 17;

// countdown_position: 1-based among the custom buttons, 0 for none.
Layout Arrange(const BaseLayout& base, const std::vector<std::string>& check_texts,
               const std::vector<std::string>& captions, int countdown_position,
               const MeasureText& measure, int check_height = kCheckHeight);

// The standard dialog's own layout (icon, message, buttons) before Arrange.
struct BaseInput {
    int message_width = 0;   // measured message text
    int message_height = 0;
    bool icon = true;
    int button_count = 1;
};
BaseLayout StandardLayout(const BaseInput& in);

// "%s(%d)" of the countdown.
std::string CountdownCaption(std::string_view caption, int seconds_left);

}  // namespace kv::msgbox
