/*
 * Implements the program's label and form windows. TLabel paints its own text and fonts, TBaseForm
 * double-buffers its client area and handles dragging, Esc, wheel scrolling, the drop shadow and
 * modal running, and TBaseSkin and TContainerForm layer their artwork on its PaintForm. Every
 * window keeps its bounds in design pixels (design_) and converts them with its Dpi when created,
 * resized or rescaled, so DpiChanged can lay it out again from those numbers. Painting runs from
 * WM_PAINT into an off-screen buffer clipped to the visible region, through the virtual PaintForm
 * and then PaintSkin or PaintPage with a Graphics scaled to design pixels, and the buffer is then
 * copied to the screen. ShowModal's loop passes each message through PreTranslate before
 * dispatching it.
 */
#include "shell/BaseForm.h"

#include <algorithm>

#include "base/Log.h"
#include "base/PaintBuffer.h"
#include "base/Win.h"
#include "controls/Artwork.h"

namespace kv {
namespace {

// Window class registered for every TLabel; the arrow is its default cursor, replaced by the hand
// in WM_SETCURSOR only for links.
constexpr wchar_t kLabelClass[] = L"KvLabel";
// Colour of the one-design-pixel frame that TBaseSkin::PaintForm draws last around the form.
constexpr COLORREF kFrameColor = RGB(0x33, 0x34, 0x33);

// Every form class gets class style 0 and the arrow cursor; SetDropShadow adds the shadow to the
// class style later.
WindowClass FormClass(const wchar_t* name) { return {name, 0, ::LoadCursorW(nullptr, IDC_ARROW)}; }

std::wstring ClassNameOf(HWND hwnd) {
    // 64 wide characters are enough for the names compared here; a longer name comes back
    // truncated and so compares unequal.
    wchar_t name[64] = {};
    ::GetClassNameW(hwnd, name, 64);
    return name;
}

}  // namespace

void FillVerticalGradient(HDC dc, const RECT& rect, COLORREF top, COLORREF bottom) {
    // TRIVERTEX channels are 16-bit, so each 8-bit value goes into the high byte: 0xEE becomes
    // 0xEE00.
    auto channel = [](BYTE c) { return static_cast<COLOR16>(c << 8); };
    // The first vertex is the top-left corner with the top colour, the second the bottom-right
    // corner with the bottom colour; alpha is full.
    TRIVERTEX v[2] = {
        {rect.left, rect.top, channel(GetRValue(top)), channel(GetGValue(top)), channel(GetBValue(top)), 0xFF00},
        {rect.right, rect.bottom, channel(GetRValue(bottom)), channel(GetGValue(bottom)), channel(GetBValue(bottom)),
         0xFF00},
    };
    // One rectangle from vertex 0 to vertex 1; GRADIENT_FILL_RECT_V blends from top to bottom, so
    // each row is one colour.
    GRADIENT_RECT r{0, 1};
    ::GdiGradientFill(dc, v, 2, &r, 1, GRADIENT_FILL_RECT_V);
}

void ScaleGraphics(Gdiplus::Graphics& g, const Dpi& dpi) {
    // At the design scale the transform stays identity; at a factor of 1.5 a 10-unit line covers
    // 15 device pixels.
    if (!dpi.IsDesign()) g.ScaleTransform(dpi.Factor(), dpi.Factor());
}

namespace {

// Clips a buffer for the window's client area to what the window's paint DC
// shows (its visible region: without the children it clips and what other
// windows cover).
void ClipToVisible(HDC buffer, HDC paint_dc, HWND hwnd) {
    // An empty region for GetRandomRgn to fill; if it cannot be made, the buffer stays unclipped
    // and the whole form is drawn.
    HRGN visible = ::CreateRectRgn(0, 0, 0, 0);
    if (!visible) return;
    // The system region is in screen coordinates.
    POINT origin{0, 0};
    // GetRandomRgn returns 1 only when it copied a region; on 0 or -1, or when the origin is not
    // found, nothing is clipped. Subtracting the client's screen origin moves the region into
    // buffer coordinates: a client at (100, 50) on screen shifts it by (-100, -50).
    if (::GetRandomRgn(paint_dc, visible, SYSRGN) == 1 && ::ClientToScreen(hwnd, &origin)) {
        ::OffsetRgn(visible, -origin.x, -origin.y);
        ::SelectClipRgn(buffer, visible);
    }
    ::DeleteObject(visible);
}

// The scale of a new child: its parent's.
Dpi ParentDpi(HWND parent) {
    // Windows the program wraps report their own scale; for any other parent the scale is read
    // from the window itself.
    const Window* owner = Window::FromHandle(parent);
    return owner ? owner->WindowDpi() : DpiOfWindow(parent);
}

}  // namespace

controls::Picture SolidFace(int width, int height, Gdiplus::ARGB color) {
    return controls::art::Filled(width, height, color);
}

// ---------------------------------------------------------------- TLabel

TLabel::~TLabel() {
    // The window is destroyed before the underline font it may paint with is deleted.
    DestroyHandle();
    if (underline_font_) ::DeleteObject(underline_font_);
}

bool TLabel::Create(HWND parent, int x, int y, int width, int height) {
    // The scale is set first because the fonts and the device bounds both depend on it.
    SetDpi(ParentDpi(parent));
    design_ = {x, y, width, height};
    // The fonts exist before the window does, so its first WM_PAINT already has them.
    MakeFonts();
    const Dpi::Rect r = WindowDpi().Scale(design_);
    const WindowClass window_class{kLabelClass, 0, ::LoadCursorW(nullptr, IDC_ARROW)};
    return static_cast<bool>(CreateHandle(window_class, 0, ToWide(text_).c_str(), WS_CHILD | WS_VISIBLE, r.left, r.top,
                                          r.width, r.height, parent));
}

void TLabel::MakeFonts() {
    // font_ is whatever UiFont returns for this scale and style; only the underlined copy is
    // created, and so deleted, here.
    font_ = controls::UiFont(WindowDpi(), font_spec_);
    if (underline_font_) ::DeleteObject(underline_font_);
    underline_font_ = nullptr;
    if (underline_) {
        // The underlined font copies every attribute of font_ through its LOGFONT, so it keeps the
        // same face and height.
        LOGFONTW lf{};
        ::GetObjectW(font_, sizeof(lf), &lf);
        lf.lfUnderline = TRUE;
        underline_font_ = ::CreateFontIndirectW(&lf);
    }
}

// Fonts come first, then the bounds from design_ at the new scale, then a repaint, so the text is
// never drawn with a font of the old scale.
void TLabel::DpiChanged(const Dpi& dpi) {
    Window::DpiChanged(dpi);
    MakeFonts();
    SetBounds(design_.left, design_.top, design_.width, design_.height);
    InvalidateShown(Handle());
}

LRESULT TLabel::Message(UINT msg, WPARAM wp, LPARAM lp) {
    switch (msg) {
    // Paint fills the whole client rectangle itself, so skipping the erase avoids a flash of the
    // class background.
    case WM_ERASEBKGND:
        return 1;
    case WM_PAINT: {
        PAINTSTRUCT ps;
        HDC dc = ::BeginPaint(Handle(), &ps);
        Paint(dc);
        ::EndPaint(Handle(), &ps);
        return 0;
    }
    // Lets a caller that sends WM_PRINTCLIENT render the label into its own DC.
    case WM_PRINTCLIENT:
        Paint(reinterpret_cast<HDC>(wp));
        return 0;
    case WM_SETCURSOR:
        // Only links change the cursor; plain labels pass the message on.
        if (OnClick) {
            ::SetCursor(::LoadCursorW(nullptr, IDC_HAND));
            return TRUE;
        }
        break;
    case WM_LBUTTONUP:
        if (OnClick) {
            // A copy: the handler may replace OnClick or destroy the label.
            auto click = OnClick;
            click();
            return 0;
        }
        break;
    case WM_NCHITTEST:
        // A label that is not a link lets the form under it take the mouse (dragging).
        if (!OnClick) return HTTRANSPARENT;
        break;
    default:
        break;
    }
    return Window::Message(msg, wp, lp);
}

void TLabel::Paint(HDC dc) {
    RECT rc;
    ::GetClientRect(Handle(), &rc);
    // The background is filled under the text because TRANSPARENT mode below leaves the text cells
    // unpainted.
    HBRUSH brush = ::CreateSolidBrush(background_);
    ::FillRect(dc, &rc, brush);
    ::DeleteObject(brush);
    // The underline font is used only when the flag is on and the font could be created; otherwise
    // the plain font is used.
    HGDIOBJ old = ::SelectObject(dc, underline_ && underline_font_ ? underline_font_ : font_);
    ::SetBkMode(dc, TRANSPARENT);
    ::SetTextColor(dc, color_);
    const std::wstring text = ToWide(text_);
    // DT_NOPREFIX shows "&" literally; without wrap the text stays on one line centred vertically,
    // with wrap it breaks at words from the top.
    UINT format = align_ | DT_NOPREFIX | (wrap_ ? DT_WORDBREAK : (DT_SINGLELINE | DT_VCENTER));
    ::DrawTextW(dc, text.c_str(), static_cast<int>(text.size()), &rc, format);
    ::SelectObject(dc, old);
}

void TLabel::SetText(const std::string& text) {
    // An unchanged text neither touches the window nor repaints it.
    if (text == text_) return;
    text_ = text;
    // The window text too, for screen readers and other programs that read the window.
    if (Handle()) ::SetWindowTextW(Handle(), ToWide(text_).c_str());
    InvalidateShown(Handle());
}
void TLabel::SetColor(COLORREF color) {
    color_ = color;
    InvalidateShown(Handle());
}
void TLabel::SetBackground(COLORREF color) {
    background_ = color;
    InvalidateShown(Handle());
}
void TLabel::SetFont(controls::FontStyle font) {
    font_spec_ = font;
    MakeFonts();
    InvalidateShown(Handle());
}
void TLabel::SetUnderline(bool on) {
    underline_ = on;
    MakeFonts();
    InvalidateShown(Handle());
}
void TLabel::SetAlignment(UINT align, bool wrap) {
    align_ = align;
    wrap_ = wrap;
    InvalidateShown(Handle());
}
// design_ is updated even without a window, so the next DpiChanged rescales the new bounds; at
// scale 1.5, (12, 6, 280, 20) becomes (18, 9, 420, 30).
void TLabel::SetBounds(int x, int y, int width, int height) {
    design_ = {x, y, width, height};
    const Dpi::Rect r = WindowDpi().Scale(design_);
    if (Handle()) ::SetWindowPos(Handle(), nullptr, r.left, r.top, r.width, r.height, SWP_NOZORDER | SWP_NOACTIVATE);
}
void TLabel::SetVisible(bool visible) {
    // SW_SHOWNA shows the label without activating anything.
    if (Handle()) ::ShowWindow(Handle(), visible ? SW_SHOWNA : SW_HIDE);
}
// Reads the label's own WS_VISIBLE flag, so a label set visible on a hidden page still reports
// true.
bool TLabel::Visible() const { return Handle() && (::GetWindowLongW(Handle(), GWL_STYLE) & WS_VISIBLE) != 0; }

// Measured with the plain font in a DC of the label's window, so the result is in device pixels at
// the label's scale.
int TLabel::TextWidth() const {
    HDC dc = ::GetDC(Handle());
    HGDIOBJ old = ::SelectObject(dc, font_);
    const std::wstring text = ToWide(text_);
    SIZE size{};
    ::GetTextExtentPoint32W(dc, text.c_str(), static_cast<int>(text.size()), &size);
    ::SelectObject(dc, old);
    ::ReleaseDC(Handle(), dc);
    return size.cx;
}

// ---------------------------------------------------------------- TBaseForm

TBaseForm* TBaseForm::FromHandle(HWND hwnd) { return dynamic_cast<TBaseForm*>(Window::FromHandle(hwnd)); }

bool TBaseForm::CreateTopLevel(const wchar_t* class_name, HWND owner, const std::string& caption, int client_width,
                               int client_height) {
    caption_ = caption;
    top_level_ = true;
    // The fallback used when SPI_GETWORKAREA fails.
    RECT work{0, 0, 1024, 768};
    ::SystemParametersInfoW(SPI_GETWORKAREA, 0, &work, 0);
    // With no visible owner the form centres on the work area from SPI_GETWORKAREA; otherwise it
    // centres on the owner's window rectangle.
    RECT around = work;
    if (owner && ::IsWindowVisible(owner)) ::GetWindowRect(owner, &around);
    // The scale of the monitor the window appears on: the one under the
    // centre of what it is centred on.
    const POINT centre{(around.left + around.right) / 2, (around.top + around.bottom) / 2};
    HMONITOR monitor = ::MonitorFromPoint(centre, MONITOR_DEFAULTTONEAREST);
    MONITORINFO info{};
    info.cbSize = sizeof(info);
    // From here the size clamp uses the chosen monitor's own work area.
    if (monitor && ::GetMonitorInfoW(monitor, &info)) work = info.rcWork;
    SetDpi(DpiOfMonitor(monitor));
    design_ = {0, 0, client_width, client_height};
    // Shrunk to the work area: a small screen must still show the close button.
    const int width = std::min<int>(S(client_width), work.right - work.left);
    const int height = std::min<int>(S(client_height), work.bottom - work.top);
    // The form stays centred after shrinking: with around 1920 wide from 0 and an 800 design width
    // at scale 1.5, width is 1200 and x is 360.
    const int x = around.left + ((around.right - around.left) - width) / 2;
    const int y = around.top + ((around.bottom - around.top) - height) / 2;
    // The system-menu and box styles on a borderless window keep the task
    // bar's menu (restore, minimise, close) working.
    const DWORD style = WS_POPUP | WS_CLIPCHILDREN | WS_SYSMENU | WS_MINIMIZEBOX | WS_MAXIMIZEBOX;
    const std::wstring title = ToWide(caption);
    // An unowned form gets WS_EX_APPWINDOW and so its own task-bar button; an owned one gets none.
    return static_cast<bool>(CreateHandle(FormClass(class_name), owner ? 0 : WS_EX_APPWINDOW, title.c_str(), style,
                                          x, y, width, height, owner));
}

bool TBaseForm::CreateChild(const wchar_t* class_name, HWND parent, const std::string& caption, int x, int y,
                            int width, int height) {
    caption_ = caption;
    // A child always takes its parent's scale, not the monitor's.
    SetDpi(ParentDpi(parent));
    design_ = {x, y, width, height};
    const Dpi::Rect r = WindowDpi().Scale(design_);
    const std::wstring title = ToWide(caption);
    // WS_EX_CONTROLPARENT lets dialog-style Tab navigation step into the page's controls; without
    // WS_VISIBLE the page starts hidden.
    return static_cast<bool>(CreateHandle(FormClass(class_name), WS_EX_CONTROLPARENT, title.c_str(),
                                          WS_CHILD | WS_CLIPCHILDREN, r.left, r.top, r.width, r.height, parent));
}

void TBaseForm::DpiChanged(const Dpi& dpi) {
    Window::DpiChanged(dpi);
    // Before creation only the stored scale changes.
    if (!Handle()) return;
    // A top-level form keeps its position and takes its design client size at the new scale; a
    // child also moves, because its left and top are design pixels in the parent.
    if (top_level_) {
        ::SetWindowPos(Handle(), nullptr, 0, 0, S(design_.width), S(design_.height),
                       SWP_NOMOVE | SWP_NOZORDER | SWP_NOACTIVATE);
    } else {
        const Dpi::Rect r = WindowDpi().Scale(design_);
        ::SetWindowPos(Handle(), nullptr, r.left, r.top, r.width, r.height, SWP_NOZORDER | SWP_NOACTIVATE);
    }
    ::InvalidateRect(Handle(), nullptr, FALSE);
}

LRESULT TBaseForm::Message(UINT msg, WPARAM wp, LPARAM lp) {
    switch (msg) {
    case WM_ERASEBKGND:
        return 1;
    case WM_PAINT: {
        PAINTSTRUCT ps;
        HDC dc = ::BeginPaint(Handle(), &ps);
        RECT rc;
        ::GetClientRect(Handle(), &rc);
        // Double-buffered: the form's artwork never flickers under its children.
        {
            // The buffer lives in this block so that it is released before EndPaint.
            PaintBuffer buffer(dc, rc.right, rc.bottom);
            if (buffer.Ok()) {
                // Only what shows is drawn: the buffer is clipped like the
                // window, without its children (a page covers most of its form).
                ClipToVisible(buffer.Dc(), dc, Handle());
                PaintForm(buffer.Dc(), rc.right, rc.bottom);
                buffer.CopyTo(dc);
            }
        }
        ::EndPaint(Handle(), &ps);
        return 0;
    }
    // Drawn straight into the given DC, without a buffer and without clipping.
    case WM_PRINTCLIENT: {
        RECT rc;
        ::GetClientRect(Handle(), &rc);
        PaintForm(reinterpret_cast<HDC>(wp), rc.right, rc.bottom);
        return 0;
    }
    // ReleaseCapture followed by SC_MOVE with HTCAPTION starts the system's move loop as if a
    // title bar were pressed; child pages leave the click to the base class.
    case WM_LBUTTONDOWN:
        // The form, its background and logo pictures move the window.
        if (top_level_) {
            ::ReleaseCapture();
            ::SendMessageW(Handle(), WM_SYSCOMMAND, SC_MOVE | HTCAPTION, 0);
            return 0;
        }
        break;
    case WM_KEYDOWN:
        // This covers Esc while the form itself has the focus; when a control has it, PreTranslate
        // does the same.
        if (wp == VK_ESCAPE && top_level_) {
            Close();
            return 0;
        }
        break;
    case WM_MOUSEWHEEL:
        // Every wheel message is taken here, whatever window lies under the cursor.
        ScrollUnderCursor(GET_WHEEL_DELTA_WPARAM(wp));
        return 0;
    case WM_DPICHANGED:
        AcceptDpiChange(wp, lp);
        return 0;
    // A move, a z-order change or a timer tick places the shadow again; both messages still go on
    // to the base class.
    case WM_WINDOWPOSCHANGED:
    case WM_TIMER:
        if (shadow_) KeepShadowBehind();
        break;
    case WM_CLOSE:
        // When CloseQuery refuses, the message is consumed and nothing else happens.
        if (!CloseQuery()) return 0;
        if (modal_) {
            // The modal loop ends with the window; the owner comes back first
            // so activation does not jump to another program.
            HWND owner = ::GetWindow(Handle(), GW_OWNER);
            if (owner) ::EnableWindow(owner, TRUE);
            modal_ = false;
        }
        ::DestroyWindow(Handle());
        return 0;
    case WM_DESTROY:
        Destroyed();
        return 0;
    default:
        break;
    }
    return Window::Message(msg, wp, lp);
}

void TBaseForm::PaintForm(HDC dc, int width, int height) {
    // A plain white fill for forms that do not override PaintForm.
    RECT rc{0, 0, width, height};
    ::FillRect(dc, &rc, static_cast<HBRUSH>(::GetStockObject(WHITE_BRUSH)));
}

void TBaseForm::EnableControls(HWND container, bool enabled) {
    // A null container ends the recursion.
    if (!container) return;
    ::EnableWindow(container, enabled ? TRUE : FALSE);
    // Depth first: each child is enabled or disabled and then its own children, so a page and
    // everything on it follow the container.
    for (HWND child = ::GetWindow(container, GW_CHILD); child; child = ::GetWindow(child, GW_HWNDNEXT)) {
        // Skinned controls are also told through SetEnabled, on top of the EnableWindow in the
        // recursive call.
        if (auto* control = controls::TSkinControl::FromHandle(child)) control->SetEnabled(enabled);
        EnableControls(child, enabled);
    }
}

void TBaseForm::SetDropShadow(bool on) {
    BOOL system_on = FALSE;
    ::SystemParametersInfoW(SPI_GETDROPSHADOW, 0, &system_on, 0);
    // Both the caller and the system setting must be on; with the system setting off, shadow_
    // stays false even after SetDropShadow(true).
    shadow_ = on && system_on;
    if (!Handle()) return;
    // The class style is shared by every window of the class, so this changes the shadow of all
    // forms of that class; it is written only when it differs.
    const ULONG_PTR style = ::GetClassLongPtrW(Handle(), GCL_STYLE);
    const ULONG_PTR wanted = shadow_ ? (style | CS_DROPSHADOW) : (style & ~static_cast<ULONG_PTR>(CS_DROPSHADOW));
    if (wanted != style) ::SetClassLongPtrW(Handle(), GCL_STYLE, static_cast<LONG_PTR>(wanted));
}

void TBaseForm::KeepShadowBehind() {
    if (!Handle()) return;
    RECT rc;
    ::GetWindowRect(Handle(), &rc);
    // The system's shadow window sits at the form's top-left corner; after a
    // move or a z-order change it must stay directly behind the form.
    for (HWND w = ::FindWindowExW(nullptr, nullptr, L"SysShadow", nullptr); w;
         w = ::FindWindowExW(nullptr, w, L"SysShadow", nullptr)) {
        RECT s;
        // Matched only by the top-left corner; the first SysShadow window there is placed directly
        // under the form and the search stops.
        if (::GetWindowRect(w, &s) && s.left == rc.left && s.top == rc.top) {
            ::SetWindowPos(w, Handle(), 0, 0, 0, 0, SWP_NOMOVE | SWP_NOSIZE | SWP_NOACTIVATE | SWP_NOOWNERZORDER);
            break;
        }
    }
}

void TBaseForm::ScrollUnderCursor(int wheel_delta) {
    POINT pt;
    ::GetCursorPos(&pt);
    HWND w = ::WindowFromPoint(pt);
    while (w && !(::GetWindowLongW(w, GWL_STYLE) & WS_VSCROLL)) w = ::GetParent(w);
    if (!w) return;
    // Three lines when the system setting cannot be read.
    UINT lines = 3;
    ::SystemParametersInfoW(SPI_GETWHEELSCROLLLINES, 0, &lines, 0);
    // A negative delta scrolls down; one SB_LINE message is sent per line whatever the delta's
    // size, so a delta of 240 scrolls as far as 120.
    const WPARAM code = wheel_delta < 0 ? SB_LINEDOWN : SB_LINEUP;
    for (UINT i = 0; i < lines; ++i) ::SendMessageW(w, WM_VSCROLL, code, 0);
}

void TBaseForm::Show() {
    // A top-level form is activated when shown; a page is shown without taking activation.
    if (Handle()) ::ShowWindow(Handle(), top_level_ ? SW_SHOW : SW_SHOWNA);
}
void TBaseForm::Hide() {
    if (Handle()) ::ShowWindow(Handle(), SW_HIDE);
}
bool TBaseForm::Visible() const { return Handle() && ::IsWindowVisible(Handle()); }
void TBaseForm::Close() {
    // Sent, not posted, so CloseQuery and any destruction are done when Close returns.
    if (Handle()) ::SendMessageW(Handle(), WM_CLOSE, 0, 0);
}

void TBaseForm::ShowModal() {
    if (!Handle()) return;
    // The owner is disabled so that input goes only to this form until it closes.
    HWND owner = ::GetWindow(Handle(), GW_OWNER);
    modal_ = true;
    if (owner) ::EnableWindow(owner, FALSE);
    Show();
    ::SetForegroundWindow(Handle());
    MSG msg;
    // Handle() is checked before each message is fetched, so the loop stops once the form no
    // longer has a window.
    while (Handle()) {
        const BOOL got = ::GetMessageW(&msg, nullptr, 0, 0);
        // GetMessageW returns 0 for WM_QUIT and -1 on error; both leave the loop.
        if (got <= 0) {
            // A quit request meant for the outer loop: hand it on.
            if (got == 0) ::PostQuitMessage(static_cast<int>(msg.wParam));
            break;
        }
        // A message the hook handles, such as Esc, is not dispatched.
        if (PreTranslate(msg)) continue;
        ::TranslateMessage(&msg);
        ::DispatchMessageW(&msg);
    }
    // The owner is enabled again and brought forward even when the loop left on quit or error;
    // after a normal close WM_CLOSE has already enabled it.
    if (owner) {
        ::EnableWindow(owner, TRUE);
        ::SetForegroundWindow(owner);
    }
}

bool TBaseForm::PreTranslate(MSG& msg) {
    if (msg.message == WM_KEYDOWN && msg.wParam == VK_ESCAPE) {
        // Esc closes the form, even when one of its controls has the focus.
        HWND root = ::GetAncestor(msg.hwnd, GA_ROOT);
        // Only top-level forms close on Esc; when the root window is not such a form, the key goes
        // on as usual.
        if (TBaseForm* form = FromHandle(root); form && form->top_level_) {
            form->Close();
            // Returning true keeps the key from also being translated and dispatched.
            return true;
        }
    }
    return false;
}

// ---------------------------------------------------------------- TBaseSkin

void TBaseSkin::CreateSkin(int strip_height, COLORREF strip_color) {
    strip_height_ = strip_height;
    strip_color_ = strip_color;
    const int w = design_.width;
    struct Item {
        controls::TImageButton* button;
        int x;
    } items[] = {{&btnMenu, w - 91}, {&btnMin, w - 61}, {&btnClose, w - 31}};
    // The three buttons get consecutive control ids starting here.
    int id = 9001;
    for (auto& item : items) {
        item.button->BackgroundColor = strip_color;
        item.button->Create(Handle(), id++, item.x, 2, 28, 24);
        item.button->SetFontColor(RGB(255, 255, 255));
    }
    btnMenu.SetCaption("≡");
    btnMin.SetCaption("–");
    btnClose.SetCaption("×");
    // Flat glyphs on the strip; hovering lights a translucent square.
    for (auto* b : {&btnMenu, &btnMin, &btnClose}) {
        b->SetFaces([](int width, int height, controls::Face face, const Dpi&) -> controls::Picture {
            // The hover and press faces are translucent fills over the strip colour; the other
            // faces get no picture.
            if (face == controls::Face::Over) return SolidFace(width, height, 0x33FFFFFF);
            if (face == controls::Face::Click) return SolidFace(width, height, 0x55000000);
            return nullptr;
        });
        b->SetFont({16, true});
    }
    btnMin.OnClick = [this] { ::ShowWindow(Handle(), SW_MINIMIZE); };
    btnClose.OnClick = [this] { Close(); };
    // Created one pixel high, then resized below once its colours, font and text are set.
    lblCaption.Create(Handle(), 12, 0, w - 120, 1);
    lblCaption.SetBackground(strip_color);
    lblCaption.SetColor(RGB(255, 255, 255));
    lblCaption.SetFont({13, false});
    lblCaption.SetText(caption_);
    // Centred vertically in the strip.
    const int label_height = 20;
    // Strips taller than 36 count as 36: a 32 strip puts the label's top at (32 - 20) / 2 = 6, and
    // a 48 strip at 8.
    lblCaption.SetBounds(12, (std::min(strip_height, 36) - label_height) / 2, w - 120, label_height);
}

void TBaseSkin::PaintSkin(Gdiplus::Graphics&, HDC dc, int width, int) {
    // A plain band: GDI, on whole device pixels.
    const RECT strip = ScaleRECT(WindowDpi(), {0, 0, width, strip_height_});
    ::SetDCBrushColor(dc, strip_color_);
    ::FillRect(dc, &strip, static_cast<HBRUSH>(::GetStockObject(DC_BRUSH)));
}

void TBaseSkin::PaintForm(HDC dc, int width, int height) {
    // The white base comes first, then the skin's artwork, then the frame, so no artwork can cover
    // the frame.
    TBaseForm::PaintForm(dc, width, height);
    {
        Gdiplus::Graphics g(dc);
        g.SetSmoothingMode(Gdiplus::SmoothingModeAntiAlias);
        g.SetTextRenderingHint(Gdiplus::TextRenderingHintAntiAliasGridFit);
        // From here g draws in design pixels; the Graphics is destroyed at the end of the block,
        // before GDI draws the frame on the same DC.
        ScaleGraphics(g, WindowDpi());
        // The sizes are handed on in design pixels, converted by UnscaleCeil from the device width
        // and height.
        PaintSkin(g, dc, WindowDpi().UnscaleCeil(width), WindowDpi().UnscaleCeil(height));
    }
    // The frame along the edge, after everything else: one design pixel,
    // a whole number of device pixels.
    HBRUSH frame = ::CreateSolidBrush(kFrameColor);
    // At scale 2 the frame is 2 device pixels wide; it never drops below 1.
    const int thick = std::max(1, S(1));
    // The top, bottom, left and right edges, in that order.
    const RECT edges[] = {{0, 0, width, thick}, {0, height - thick, width, height}, {0, 0, thick, height},
                          {width - thick, 0, width, height}};
    for (const RECT& edge : edges) ::FillRect(dc, &edge, frame);
    ::DeleteObject(frame);
}

// ---------------------------------------------------------------- TContainerForm

bool TContainerForm::CreatePage(const wchar_t* class_name, HWND parent, const std::string& caption, int x, int y,
                                int width, int height) {
    // GDI+ is started before the page can paint with it.
    controls::EnsureGdiplus();
    return CreateChild(class_name, parent, caption, x, y, width, height);
}

LRESULT TContainerForm::Message(UINT msg, WPARAM wp, LPARAM lp) {
    return TBaseForm::Message(msg, wp, lp);
}

void TContainerForm::PaintForm(HDC dc, int width, int height) {
    // Our background, unless the page has a picture: white fading into a
    // pale blue at the bottom, drawn at the page's size (nothing to keep or
    // to rescale).
    if (!Background) FillVerticalGradient(dc, {0, 0, width, height}, RGB(255, 255, 255), RGB(238, 243, 249));
    Gdiplus::Graphics g(dc);
    // The picture is drawn before the scale transform, so it stretches over the full device size.
    if (Background) g.DrawImage(Background.get(), 0, 0, width, height);
    g.SetSmoothingMode(Gdiplus::SmoothingModeAntiAlias);
    ScaleGraphics(g, WindowDpi());
    // PaintPage draws over the background in design pixels.
    PaintPage(g, dc, WindowDpi().UnscaleCeil(width), WindowDpi().UnscaleCeil(height));
}

// ---------------------------------------------------------------- ShowMessageBox

int ShowMessageBox(HWND owner, const std::string& text, UINT flags, const std::string& caption) {
    if (owner) {
        // A question still open would sit under the new box and answer
        // later for a state that has moved on: it is ended with "No".
        HWND popup = ::GetLastActivePopup(owner);
        // Only a standard dialog that is not the owner itself is ended, with IDNO as its result.
        if (popup && popup != owner && ClassNameOf(popup) == L"#32770") ::EndDialog(popup, IDNO);
    }
    const std::wstring wtext = ToWide(text), wcaption = ToWide(caption);
    return ::MessageBoxW(owner, wtext.c_str(), wcaption.c_str(), flags);
}

// ---------------------------------------------------------------- TPlaceholderPage

bool TPlaceholderPage::Create(HWND parent, const std::string& caption, int x, int y, int width, int height) {
    // If the page cannot be created, no controls are made and false is returned.
    if (!CreatePage(L"KvPlaceholderPage", parent, caption, x, y, width, height)) return false;
    // The status row sits near the bottom: on a 600 by 400 page the label is at (16, 360) and 538
    // wide, and the busy circle at (560, 356), 28 square, 12 from the right edge.
    lblStatus.Create(Handle(), 16, height - 40, width - 62, 22);
    // The same colour as the bottom of the page's gradient, so the label blends in when no
    // background picture is set.
    lblStatus.SetBackground(RGB(238, 243, 249));
    // The label and the busy circle stay hidden until ShowStatus.
    lblStatus.SetVisible(false);
    imgBusy.Create(Handle(), 0, width - 40, height - 44, 28, 28);
    imgBusy.BGColor = RGB(227, 232, 239);
    imgBusy.Type = controls::CircleType::Arc;
    imgBusy.DisplayProgressText = false;
    imgBusy.SetVisible(false);
    return true;
}

void TPlaceholderPage::Forward(const std::string& event) {
    // Every event is kept in order, duplicates included, and also logged.
    Received.push_back(event);
    LogInfo("page " + caption_ + ": " + event);
}

void TPlaceholderPage::SetItems(std::vector<std::string> items, int index) {
    // The items are taken by move; an index of -1 marks no row as current; only a repaint follows.
    Items = std::move(items);
    ItemIndex = index;
    InvalidateShown(Handle());
}

void TPlaceholderPage::SetListEnabled(bool on) {
    ListEnabled = on;
    InvalidateShown(Handle());
}

void TPlaceholderPage::ShowStatus(const std::string& text) {
    lblStatus.SetText(text);
    lblStatus.SetVisible(true);
    imgBusy.SetVisible(true);
    // The marquee starts after the control is shown; HideStatus stops it before hiding.
    imgBusy.SetMarquee(true);
}

void TPlaceholderPage::HideStatus() {
    lblStatus.SetVisible(false);
    imgBusy.SetMarquee(false);
    imgBusy.SetVisible(false);
}

void TPlaceholderPage::PaintPage(Gdiplus::Graphics&, HDC dc, int width, int) {
    const Dpi& dpi = WindowDpi();
    ::SetBkMode(dc, TRANSPARENT);
    HGDIOBJ old = ::SelectObject(dc, controls::UiFont(dpi, {16, true}));
    ::SetTextColor(dc, RGB(51, 51, 51));
    const std::wstring caption = ToWide(caption_);
    // The caption is centred in the band from 24 to 56 design pixels across the page.
    RECT rc = ScaleRECT(dpi, {0, 24, width, 56});
    ::DrawTextW(dc, caption.c_str(), -1, &rc, DT_CENTER | DT_SINGLELINE | DT_NOPREFIX);
    ::SelectObject(dc, controls::UiFont(dpi, {12, false}));
    ::SetTextColor(dc, ListEnabled ? RGB(51, 51, 51) : RGB(160, 166, 175));
    int y = 66;
    // At most six items are drawn, 20 design pixels each from y = 66, so the last row spans 166 to
    // 186; the item at ItemIndex gets a marker and the others three spaces, so the texts line up.
    for (std::size_t i = 0; i < Items.size() && i < 6; ++i) {
        const std::wstring line = ToWide((static_cast<int>(i) == ItemIndex ? "▶ " : "   ") + Items[i]);
        RECT r = ScaleRECT(dpi, {16, y, width - 16, y + 20});
        ::DrawTextW(dc, line.c_str(), -1, &r, DT_LEFT | DT_SINGLELINE | DT_NOPREFIX | DT_END_ELLIPSIS);
        y += 20;
    }
    ::SelectObject(dc, old);
}

}  // namespace kv
