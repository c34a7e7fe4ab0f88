#pragma once
// TUSBBoot: the USB boot home page. A picture, four latching buttons (USB,
// ISO, local mode, hotkeys) and a notebook with one sub-page per button.
// The sub-pages land with their own features; until then each is a
// placeholder page (the stick and ISO pages are built). Windows only.
#include <array>
#include <functional>

#include "shell/BaseForm.h"
#include "shell/MakeISOFile.h"
#include "shell/USBDevice.h"

namespace kv {

class TUSBBoot : public TContainerForm {
public:
    enum Page { pgUSB = 0, pgISO = 1, pgLocal = 2, pgHotkey = 3 };

    // Makes the page with its buttons and the USB sub-page (the one shown
    // first); the other sub-pages are made by CreateHiddenPages.
    bool Create(HWND parent, const std::string& caption, int x, int y, int width, int height);
    // Makes the sub-pages not shown at first (ISO, local mode, hotkeys), once:
    // the main window calls it right after its first paint, and a button
    // calls it before it shows its sub-page.
    void CreateHiddenPages();

    controls::TImageButton btnUSB, btnISO, btnLocal, btnHotkey;
    TPlaceholderPage LocalForm, HotkeyForm;
    TUSBDevice USBDevice;
    TMakeISOFile MakeISO;

    // True while a task runs or the download engine downloads: the buttons then refuse.
    std::function<bool()> IsBusy;
    // The busy message (the system's message box in the program).
    std::function<void()> ShowBusy;

    int ActivePage() const { return active_; }
    TContainerForm& PageAt(int index);
    controls::TImageButton& ButtonAt(int index);
    // The button logic: refuse while busy, else latch and switch the notebook.
    void ButtonClick(int index);
    void SetNavigationEnabled(bool value);
    // Showing the page clicks its USB button.
    void ShowPage();

protected:
    void PaintPage(Gdiplus::Graphics& g, HDC dc, int width, int height) override;

private:
    int active_ = -1;
    bool hidden_pages_made_ = false;
    Dpi::Rect book_;  // the sub-pages' bounds (design pixels)
};

}  // namespace kv
