/*
 * Builds the USB boot page: four latching tab buttons over a notebook of four sub-pages that all
 * share the rectangle book_. Create makes the buttons and only the USB sub-page. CreateHiddenPages
 * makes the other three once, either when the main window calls it or when a non-USB button is
 * clicked. ButtonClick keeps exactly one button down and one sub-page shown, tracked by active_,
 * and asks IsBusy so that switching is refused while work runs. PaintPage draws the banner
 * picture, its two texts and the line above the notebook.
 */
#include "shell/USBBoot.h"

#include <algorithm>

#include "base/Win.h"
#include "controls/Artwork.h"

namespace kv {
namespace {

// The buttons are 30 high, so they end at 306, where PaintPage draws the notebook's top line.
constexpr int kButtonTop = 276;
// The notebook fills the bottom, under a 1-pixel line just below the buttons.
constexpr int kBookHeight = 207;
constexpr int kButtonLefts[4] = {12, 101, 191, 280};
constexpr const char* kCaptions[4] = {"U盘模式", "ISO模式", "本地模式", "启动热键"};

// A tab face: a flat fill with a border one design pixel wide (a whole
// number of device pixels, so it stays sharp).
controls::Picture TabFace(int width, int height, Gdiplus::ARGB fill, Gdiplus::ARGB border, const Dpi& dpi) {
    // dpi.Scale(1) may round to 0, so max keeps the border at least one device pixel wide.
    return controls::art::Framed(width, height, border, std::max(1, dpi.Scale(1)), fill);
}

}  // namespace

// Any index other than 1..3 maps to the USB page, so every int yields a valid reference.
TContainerForm& TUSBBoot::PageAt(int index) {
    switch (index) {
        case pgISO: return MakeISO;
        case pgLocal: return LocalForm;
        case pgHotkey: return HotkeyForm;
        default: return USBDevice;
    }
}

controls::TImageButton& TUSBBoot::ButtonAt(int index) {
    switch (index) {
        case pgISO: return btnISO;
        case pgLocal: return btnLocal;
        case pgHotkey: return btnHotkey;
        default: return btnUSB;
    }
}

bool TUSBBoot::Create(HWND parent, const std::string& caption, int x, int y, int width, int height) {
    if (!CreatePage(L"KvUSBBoot", parent, caption, x, y, width, height)) return false;
    // The notebook is anchored to the page's bottom edge. A page height of 520 puts its top at
    // 313.
    book_ = {0, height - kBookHeight, width, kBookHeight};
    // Known before the ISO sub-page is made (its field shows it then).
    MakeISO.SetFileName(MakeISO.DefaultFileName());
    for (int i = 0; i < 4; ++i) {
        auto& b = ButtonAt(i);
        b.SetButtonType(controls::ButtonType::Down);
        // Down and Click share the accent face, so the latched tab and a pressed tab look alike.
        // Every other face falls to the plain white one.
        b.SetFaces([](int w, int h, controls::Face face, const Dpi& dpi) {
            switch (face) {
            case controls::Face::Over: return TabFace(w, h, 0xFFEEF3F9, 0xFFB8C2CF, dpi);
            case controls::Face::Click:
            case controls::Face::Down:
                return TabFace(w, h, controls::art::kAccent, controls::art::kAccentDark, dpi);
            default: return TabFace(w, h, 0xFFFFFFFF, 0xFFD5DDE8, dpi);
            }
        });
        // Control ids 2001 to 2004 follow the Page order, as kButtonLefts and kCaptions do.
        b.Create(Handle(), 2001 + i, kButtonLefts[i], kButtonTop, 86, 30);
        b.SetCaption(kCaptions[i]);
        b.SetFont({13, false});
        b.SetFontColor(RGB(51, 51, 51));
        b.DownFontColor = RGB(255, 255, 255);
        // i is captured by value, so each button reports its own index.
        b.OnClick = [this, i] { ButtonClick(i); };
    }
    USBDevice.Create(Handle(), kCaptions[pgUSB], book_.left, book_.top, book_.width, book_.height);
    return true;
}

void TUSBBoot::CreateHiddenPages() {
    // Does nothing before Create has made the window and leaves the flag unset then, so a later
    // call can still make the pages.
    if (hidden_pages_made_ || !Handle()) return;
    hidden_pages_made_ = true;
    MakeISO.Create(Handle(), kCaptions[pgISO], book_.left, book_.top, book_.width, book_.height);
    LocalForm.Create(Handle(), kCaptions[pgLocal], book_.left, book_.top, book_.width, book_.height);
    HotkeyForm.Create(Handle(), kCaptions[pgHotkey], book_.left, book_.top, book_.width, book_.height);
}

void TUSBBoot::ButtonClick(int index) {
    auto& button = ButtonAt(index);
    // While busy, a click on the active button keeps it down and falls through, which changes
    // nothing because active_ already equals index. A click on any other button is undone and the
    // busy message is shown.
    if (IsBusy && IsBusy()) {
        button.SetDown(active_ == index);
        if (!button.Down()) {
            if (ShowBusy) ShowBusy();
            return;
        }
    }
    // Latched buttons stay down on their own, so all four are set here to keep exactly one down.
    for (int i = 0; i < 4; ++i) ButtonAt(i).SetDown(i == index);
    // Made before Show so that the sub-page has a window to show.
    if (index != pgUSB) CreateHiddenPages();
    // A repeated click on the active button only latches it again.
    if (active_ != index) {
        if (active_ >= 0) PageAt(active_).Hide();
        PageAt(index).Show();
        active_ = index;
    }
}

void TUSBBoot::SetNavigationEnabled(bool value) {
    for (int i = 0; i < 4; ++i) ButtonAt(i).AllowClick = value;
}

void TUSBBoot::ShowPage() {
    Show();
    // Goes through the click logic. At the first showing active_ is -1, so the USB sub-page is
    // shown; while busy, the busy message appears instead.
    btnUSB.Click();
}

void TUSBBoot::PaintPage(Gdiplus::Graphics& g, HDC dc, int width, int) {
    using namespace Gdiplus;
    // The page's picture: a stick beside a disc and a screen, drawn in code
    // over a band that fades from pale blue into white.
    FillVerticalGradient(dc, ScaleRECT(WindowDpi(), {0, 0, width, 260}), RGB(235, 243, 253), RGB(255, 255, 255));
    // A two-pixel white band separates the gradient from the area below it.
    RECT under = ScaleRECT(WindowDpi(), {0, 260, width, 262});
    ::FillRect(dc, &under, static_cast<HBRUSH>(::GetStockObject(WHITE_BRUSH)));
    SolidBrush accent(Color(controls::art::kAccent));
    SolidBrush dark(Color(controls::art::kAccentDark));
    SolidBrush white(Color(255, 255, 255, 255));
    SolidBrush metal(Color(255, 200, 208, 220));
    // The stick.
    const int cx = width / 2;
    // Every shape is placed relative to cx, so the picture stays centred at any page width.
    g.FillRectangle(&accent, cx - 34, 92, 68, 116);
    g.FillRectangle(&metal, cx - 22, 56, 44, 38);
    g.FillRectangle(&dark, cx - 12, 66, 8, 10);
    g.FillRectangle(&dark, cx + 4, 66, 8, 10);
    g.FillEllipse(&white, cx - 14, 150, 28, 28);
    g.FillEllipse(&accent, cx - 8, 156, 16, 16);
    // A disc on the left and a screen on the right.
    g.FillEllipse(&metal, cx - 150, 104, 84, 84);
    g.FillEllipse(&white, cx - 118, 136, 20, 20);
    Pen frame(Color(controls::art::kAccentDark), 4);
    g.DrawRectangle(&frame, cx + 70, 110, 90, 60);
    g.FillRectangle(&dark, cx + 108, 172, 14, 14);
    g.FillRectangle(&dark, cx + 92, 186, 46, 4);
    // GDI+ drawing is flushed before the GDI text calls draw on the same DC.
    g.Flush();
    const Dpi& dpi = WindowDpi();
    ::SetBkMode(dc, TRANSPARENT);
    HGDIOBJ old = ::SelectObject(dc, controls::UiFont(dpi, {15, true}));
    ::SetTextColor(dc, RGB(51, 51, 51));
    RECT rc = ScaleRECT(dpi, {0, 18, width, 44});
    const std::wstring title = ToWide("一键制作启动U盘");
    ::DrawTextW(dc, title.c_str(), -1, &rc, DT_CENTER | DT_SINGLELINE);
    ::SelectObject(dc, controls::UiFont(dpi, {12, false}));
    ::SetTextColor(dc, RGB(102, 102, 102));
    RECT sub = ScaleRECT(dpi, {0, 224, width, 244});
    const std::wstring line = ToWide("U盘、ISO镜像与本地硬盘，三种方式随心选择");
    ::DrawTextW(dc, line.c_str(), -1, &sub, DT_CENTER | DT_SINGLELINE);
    ::SelectObject(dc, old);
    // imgBevel: the line over the notebook.
    SolidBrush bevel(Color(255, 0xCC, 0xCC, 0xCC));
    // kButtonTop + 30 is the bottom edge of the 30-pixel-high buttons.
    g.FillRectangle(&bevel, 0, kButtonTop + 30, width, 1);
}

}  // namespace kv
