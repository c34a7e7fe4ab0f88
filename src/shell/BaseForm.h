#pragma once
// The form classes every window and page of the program derives from:
//   TBaseForm       a window owned by one object: borderless top-level or a
//                   child page; drag by mouse, Esc closes, wheel scrolling,
//                   drop shadow, EnableControls.
//   TBaseSkin       a top-level form with the title strip: menu, minimise and
//                   close buttons, the caption label and a 1-pixel frame.
//   TContainerForm  a child page with a background picture.
//   TLabel          a text label on a solid background (the skinned
//                   controls have none); it may act as a link.
// Every position, size and font size is in design (96-DPI) pixels; each
// window turns them into device pixels at its scale (base/Dpi.h) and lays
// itself out again when the scale changes. Artwork drawn in PaintSkin and
// PaintPage gets a Graphics already scaled to design pixels, and the sizes
// in design pixels; text drawn with GDI goes through ScaleRECT and UiFont.
// Windows only; main thread only.
#include <windows.h>

#include <functional>
#include <memory>
#include <string>

#include "base/Window.h"
#include "base/WinDpi.h"
#include "controls/SkinControls.h"

namespace kv {

class TLabel : public Window {
public:
    TLabel() = default;
    ~TLabel() override;

    // At the parent's scale; bounds in design pixels.
    bool Create(HWND parent, int x, int y, int width, int height);
    void SetText(const std::string& text);
    const std::string& Text() const { return text_; }
    void SetColor(COLORREF color);
    COLORREF Color() const { return color_; }
    void SetBackground(COLORREF color);
    void SetFont(controls::FontStyle font);
    HFONT Font() const { return font_; }
    void SetUnderline(bool on);
    // DT_LEFT, DT_CENTER or DT_RIGHT; word-wrapped when wrap is on.
    void SetAlignment(UINT align, bool wrap = false);
    void SetBounds(int x, int y, int width, int height);
    const Dpi::Rect& DesignBounds() const { return design_; }
    void SetVisible(bool visible);
    bool Visible() const;
    // The width the text needs in the label's font, in device pixels.
    int TextWidth() const;
    // A label with a click handler shows the hand cursor.
    std::function<void()> OnClick;

protected:
    LRESULT Message(UINT msg, WPARAM wp, LPARAM lp) override;
    void DpiChanged(const Dpi& dpi) override;

private:
    void Paint(HDC dc);
    void MakeFonts();
    Dpi::Rect design_;
    controls::FontStyle font_spec_{12, false};
    std::string text_;
    COLORREF color_ = RGB(51, 51, 51);
    COLORREF background_ = RGB(255, 255, 255);
    HFONT font_ = nullptr;
    HFONT underline_font_ = nullptr;
    bool underline_ = false;
    UINT align_ = DT_LEFT;
    bool wrap_ = false;
};

class TBaseForm : public Window {
public:
    static TBaseForm* FromHandle(HWND hwnd);

    // Enables or disables the container and, recursively, every child window in it.
    virtual void EnableControls(HWND container, bool enabled);
    // The class's drop-shadow style, on only when the system's setting is on too.
    void SetDropShadow(bool on);
    bool DropShadow() const { return shadow_; }

    void Show();
    void Hide();
    bool Visible() const;
    // Asks the form to close (WM_CLOSE): the form may refuse.
    void Close();
    const std::string& Caption() const { return caption_; }
    // The form's text size (design pixels) and its font at the form's scale.
    controls::FontStyle FontSize() const { return font_spec_; }
    HFONT Font() const { return controls::UiFont(WindowDpi(), font_spec_); }

    // Disables the owner and runs a message loop until the form closes.
    void ShowModal();

    // The application's message hook, called by a message loop before it
    // dispatches: Esc closes the form of the focused window, and the system's
    // shadow window is kept right behind a shadowed form. True when handled.
    static bool PreTranslate(MSG& msg);

protected:
    TBaseForm() = default;
    // A borderless top-level window of the class with the given client size
    // (shrunk to the work area), centred on the owner or the screen, at the
    // scale of the monitor it appears on; hidden.
    bool CreateTopLevel(const wchar_t* class_name, HWND owner, const std::string& caption, int client_width,
                        int client_height);
    // A child page at the parent's scale; hidden.
    bool CreateChild(const wchar_t* class_name, HWND parent, const std::string& caption, int x, int y, int width,
                     int height);

    LRESULT Message(UINT msg, WPARAM wp, LPARAM lp) override;
    // A child moves and resizes to its design bounds at the new scale; a
    // top-level form takes its design client size at the new scale.
    void DpiChanged(const Dpi& dpi) override;
    // Design pixels to device pixels at the form's scale.
    int S(int design) const { return WindowDpi().Scale(design); }
    // Draws the whole form into an off-screen buffer (children are clipped);
    // width and height in device pixels.
    virtual void PaintForm(HDC dc, int width, int height);
    // The form is about to close for good; false keeps it open.
    virtual bool CloseQuery() { return true; }
    // The window ended (WM_DESTROY).
    virtual void Destroyed() {}
    // Places the shadow window behind this form (the hook calls it).
    void KeepShadowBehind();

    std::string caption_;
    controls::FontStyle font_spec_{12, false};
    // Child: bounds in the parent; top-level: the client size (left, top 0).
    Dpi::Rect design_;

private:
    void ScrollUnderCursor(int wheel_delta);
    bool shadow_ = false;
    bool modal_ = false;
    bool top_level_ = false;
};

// A top-level form with the title strip (the caller draws imgTop).
class TBaseSkin : public TBaseForm {
public:
    controls::TImageButton btnMenu, btnMin, btnClose;
    TLabel lblCaption;

protected:
    // Places the three buttons at the right of the strip and the caption
    // label centred vertically in it; call after CreateTopLevel.
    void CreateSkin(int strip_height, COLORREF strip_color);
    void PaintForm(HDC dc, int width, int height) override;
    // The form's artwork under the frame: g draws in design pixels, width
    // and height are design pixels; dc is in device pixels.
    virtual void PaintSkin(Gdiplus::Graphics& g, HDC dc, int width, int height);
    int strip_height_ = 32;
    COLORREF strip_color_ = RGB(43, 125, 233);
};

// A child page over a background picture.
class TContainerForm : public TBaseForm {
public:
    // Stretched over the page on every paint; our gradient when unset.
    controls::Picture Background;

protected:
    bool CreatePage(const wchar_t* class_name, HWND parent, const std::string& caption, int x, int y, int width,
                    int height);
    LRESULT Message(UINT msg, WPARAM wp, LPARAM lp) override;
    void PaintForm(HDC dc, int width, int height) override;
    // What the page draws over its background (design pixels, as PaintSkin).
    virtual void PaintPage(Gdiplus::Graphics&, HDC, int, int) {}
};

// A plain picture of one colour (0xAARRGGBB), for flat button faces.
controls::Picture SolidFace(int width, int height, Gdiplus::ARGB color);
// GDI+ drawing in design pixels on a device at that scale.
void ScaleGraphics(Gdiplus::Graphics& g, const Dpi& dpi);
// A vertical gradient over a rectangle of device pixels, drawn by GDI (many
// times faster than a GDI+ gradient brush under Wine, and as exact).
void FillVerticalGradient(HDC dc, const RECT& rect, COLORREF top, COLORREF bottom);

// The program's common message box: if the last active pop-up of the owner
// is a standard dialog ("#32770"), that dialog is ended with "No" first;
// then the system's message box. Returns the system's answer.
int ShowMessageBox(HWND owner, const std::string& text, UINT flags, const std::string& caption);

// A page that has not been built yet: its caption in the middle, the list
// texts and status the main window hands it, and the names of the events
// forwarded to it (for the log and the tests).
class TPlaceholderPage : public TContainerForm {
public:
    bool Create(HWND parent, const std::string& caption, int x, int y, int width, int height);

    std::vector<std::string> Items;
    int ItemIndex = -1;
    bool ListEnabled = true;
    std::vector<std::string> Received;

    void Forward(const std::string& event);
    void SetItems(std::vector<std::string> items, int index);
    void SetListEnabled(bool on);
    // The status label and busy animation of a task on this page.
    void ShowStatus(const std::string& text);
    void HideStatus();
    const std::string& StatusText() const { return lblStatus.Text(); }
    bool StatusVisible() const { return lblStatus.Visible(); }

    TLabel lblStatus;
    controls::TCircleProgressBar imgBusy;

protected:
    void PaintPage(Gdiplus::Graphics& g, HDC dc, int width, int height) override;
};

}  // namespace kv
