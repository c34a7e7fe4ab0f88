/*
 * Places a page's status line and busy ring, hidden, at fixed design positions measured from the
 * page's bottom-right corner, and opens the emulator-mode popup menu under a button. Show and Hide
 * switch the ring's marquee together with visibility.
 */
#include "shell/PageStatus.h"

#include <iterator>
#include <memory>
#include <type_traits>

#include "base/Win.h"
#include "shell/KelvarinTexts.h"

namespace kv {

void CreatePageStatus(HWND page, int width, int height, int ring_id, TLabel& label,
                      controls::TCircleProgressBar& ring) {
    // The label ends at width - 46, 6 px before the ring at width - 40; both are centred near
    // height - 29.
    label.Create(page, 16, height - 40, width - 62, 22);
    label.SetBackground(RGB(238, 243, 249));
    label.SetVisible(false);
    ring.Create(page, ring_id, width - 40, height - 44, 28, 28);
    ring.BGColor = RGB(227, 232, 239);
    ring.Type = controls::CircleType::Arc;
    ring.DisplayProgressText = false;
    ring.SetVisible(false);
}

void ShowPageStatus(TLabel& label, controls::TCircleProgressBar& ring, const std::string& text) {
    label.SetText(text);
    label.SetVisible(true);
    ring.SetVisible(true);
    ring.SetMarquee(true);
}

void HidePageStatus(TLabel& label, controls::TCircleProgressBar& ring) {
    label.SetVisible(false);
    // The marquee is stopped before hiding and started after showing, so it never runs while the
    // ring is hidden.
    ring.SetMarquee(false);
    ring.SetVisible(false);
}

std::optional<int> ChooseEmulatorMode(HWND page, HWND button) {
    // Non-zero because TrackPopupMenu with TPM_RETURNCMD returns 0 when the menu is dismissed;
    // e.g. with three modes the ids are 100 to 102 and 101 gives mode 1.
    constexpr UINT kFirstId = 100;  // the items' command ids: kFirstId + mode
    constexpr int kModes = static_cast<int>(std::size(kEmulatorModes));
    const std::unique_ptr<std::remove_pointer_t<HMENU>, decltype(&::DestroyMenu)> menu(::CreatePopupMenu(),
                                                                                       &::DestroyMenu);
    if (!menu) return std::nullopt;
    for (int i = 0; i < kModes; ++i)
        ::AppendMenuW(menu.get(), MF_STRING, kFirstId + static_cast<UINT>(i), ToWide(kEmulatorModes[i]).c_str());
    RECT r{};
    ::GetWindowRect(button, &r);
    const UINT chosen = static_cast<UINT>(
        ::TrackPopupMenu(menu.get(), TPM_LEFTALIGN | TPM_TOPALIGN | TPM_RETURNCMD, r.left, r.bottom, 0, page, nullptr));
    // A dismissed menu returns 0, below kFirstId, so it gives none like any other id outside the
    // range.
    if (chosen < kFirstId || chosen >= kFirstId + static_cast<UINT>(kModes)) return std::nullopt;
    return static_cast<int>(chosen - kFirstId);
}

}  // namespace kv
