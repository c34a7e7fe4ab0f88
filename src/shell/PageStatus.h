#pragma once
// What the stick page and the ISO page share at their foot: the status line
// with its busy ring, and the simulated-boot menu under their test button.
#include <windows.h>

#include <optional>
#include <string>

#include "controls/SkinControls.h"
#include "shell/BaseForm.h"

namespace kv {

// The status line and the ring, hidden, at the same place on every page
// (design pixels of a page `width` × `height`), so a task's progress sits
// where the user expects it.
void CreatePageStatus(HWND page, int width, int height, int ring_id, TLabel& label,
                      controls::TCircleProgressBar& ring);
void ShowPageStatus(TLabel& label, controls::TCircleProgressBar& ring, const std::string& text);
void HidePageStatus(TLabel& label, controls::TCircleProgressBar& ring);

// Opens the simulated-boot menu (kEmulatorModes) under `button`, owned by
// `page`; the emulator mode chosen, none when the menu was dismissed.
std::optional<int> ChooseEmulatorMode(HWND page, HWND button);

}  // namespace kv
