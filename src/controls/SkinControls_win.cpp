/*
 * Implements skinned Win32 child controls painted with GDI+ and GDI. TSkinControl creates the
 * window at a design rectangle that is scaled by the window's DPI. It paints into an off-screen
 * buffer: first the parent's WM_CTLCOLORBTN brush, then the derived class's Paint, which gets a
 * Graphics and the same DC with the control's font selected. Derived controls keep their own
 * state, such as hover, press, check or position, and call Invalidate or Repaint when it changes.
 * MakePictures rebuilds each control's artwork after Create, after a DPI change and after a
 * resize, because the artwork is sized to the client area. Fonts come from a process-wide cache,
 * and GDI+ is started once on first use.
 */
#include "controls/SkinControls.h"

#include "base/PaintBuffer.h"

#include <shlwapi.h>
#include <uxtheme.h>
#include <vssym32.h>

#include <cmath>
#include <cstdio>
#include <mutex>
#include <vector>

#include "base/Win.h"
#include "base/WinDpi.h"
#include "controls/Artwork.h"
#include "controls/Gif.h"

namespace kv::controls {
namespace {

using namespace Gdiplus;

// Timer ids for SetTimer on the control's own window; the WM_TIMER handlers below compare wParam
// with them.
constexpr UINT_PTR kMarqueeTimer = 1;
constexpr UINT_PTR kAnimationTimer = 2;

// Fonts made here live as long as the process: controls hold them by handle.
struct FontCache {
    // Held by UiFont for the whole search-and-append, so two threads cannot add the same font
    // twice.
    std::mutex lock;
    // One cached font, keyed by device-pixel height and weight.
    struct Entry { int pixels; bool bold; HFONT font; };
    std::vector<Entry> fonts;
    // Runs at static destruction and deletes every cached HFONT; controls never delete fonts they
    // got from UiFont.
    ~FontCache() {
        for (auto& e : fonts) ::DeleteObject(e.font);
    }
};

// Function-local static: built on first use, with thread-safe initialisation.
FontCache& Fonts() {
    static FontCache cache;
    return cache;
}

RectF ToRectF(int x, int y, int w, int h) {
    return RectF(static_cast<REAL>(x), static_cast<REAL>(y), static_cast<REAL>(w), static_cast<REAL>(h));
}

// COLORREF carries no alpha, so the colour is made fully opaque.
Color ToColor(COLORREF c) { return Color(255, GetRValue(c), GetGValue(c), GetBValue(c)); }

// Compares screen coordinates with the window rectangle. Returns false when the cursor position
// cannot be read.
bool CursorInside(HWND hwnd) {
    POINT pt;
    if (!::GetCursorPos(&pt)) return false;
    RECT rc;
    ::GetWindowRect(hwnd, &rc);
    return ::PtInRect(&rc, pt) != FALSE;
}

// Mouse-message LPARAMs hold client coordinates. The cast through short keeps negative values,
// which occur under capture when the pointer is left of or above the window.
bool PointInClient(HWND hwnd, LPARAM lp) {
    RECT rc;
    ::GetClientRect(hwnd, &rc);
    const POINT pt{static_cast<short>(LOWORD(lp)), static_cast<short>(HIWORD(lp))};
    return ::PtInRect(&rc, pt) != FALSE;
}

// Asks for a single WM_MOUSELEAVE. Tracking ends once that message is posted, so it must be
// requested again after each leave.
void TrackLeave(HWND hwnd) {
    TRACKMOUSEEVENT tme{sizeof(tme), TME_LEAVE, hwnd, 0};
    ::TrackMouseEvent(&tme);
}

// The hover highlight of a box: the first move starts leave tracking, the
// leave ends it. True when the hover state changed (the box needs a repaint).
bool TrackHover(HWND hwnd, UINT msg, bool& hover) {
    if (msg == WM_MOUSELEAVE) {
        hover = false;
        return true;
    }
    // Later moves while already hovering change nothing and need no repaint.
    if (hover) return false;
    TrackLeave(hwnd);
    hover = true;
    return true;
}

}  // namespace

bool EnsureGdiplus() {
    // Started once and never shut down: pictures in static caches may be
    // destroyed at exit after any shutdown we could order.
    static const bool started = [] {
        // The token is dropped because GDI+ is never shut down.
        GdiplusStartupInput input;
        ULONG_PTR token = 0;
        // The result is computed once. A failed startup makes every later call return false
        // without retrying.
        return GdiplusStartup(&token, &input, nullptr) == Ok;
    }();
    return started;
}

HFONT UiFont(const Dpi& dpi, FontStyle style) {
    // By the pixel height at the DPI: 12 px at 144 DPI and 8 px at 96 DPI
    // are the same font.
    const int pixel_height = dpi.Scale(style.height);
    const bool bold = style.bold;
    auto& cache = Fonts();
    std::lock_guard guard(cache.lock);
    // Linear search over the few height/weight pairs in use.
    for (const auto& e : cache.fonts)
        if (e.pixels == pixel_height && e.bold == bold) return e.font;
    // "Microsoft YaHei" is the face of Simplified Chinese Windows; the test
    // prefix maps it to a CJK font. Anti-aliased, not ClearType: the text is
    // drawn into off-screen buffers whose sub-pixel order is unknown.
    HFONT font = ::CreateFontW(-pixel_height, 0, 0, 0, bold ? FW_BOLD : FW_NORMAL, FALSE, FALSE, FALSE,
                               DEFAULT_CHARSET, OUT_DEFAULT_PRECIS, CLIP_DEFAULT_PRECIS, ANTIALIASED_QUALITY,
                               DEFAULT_PITCH | FF_SWISS, L"Microsoft YaHei");
    // The stock font is not cached and must not be deleted by callers. A later call tries
    // CreateFontW again.
    if (!font) return static_cast<HFONT>(::GetStockObject(DEFAULT_GUI_FONT));
    // The cache owns the font from here on; it is returned by handle to every caller that asks for
    // the same pair.
    cache.fonts.push_back({pixel_height, bold, font});
    return font;
}

namespace {

// Stretching samples beyond the picture's edge; mirrored edges keep a
// stretched piece opaque to its border instead of fading out.
void DrawPart(Graphics& g, Bitmap* picture, const RectF& dest, REAL sx, REAL sy, REAL sw, REAL sh) {
    // The attributes only set the wrap mode used for samples outside the source rectangle.
    ImageAttributes attributes;
    attributes.SetWrapMode(WrapModeTileFlipXY);
    // Drawn at its own size, a picture is copied pixel for pixel: resampling
    // would blur the 1-pixel borders the artwork is drawn with.
    const bool same_size = dest.Width == sw && dest.Height == sh;
    // The caller's mode is restored afterwards, so a PaintWhole-level bicubic setting survives a
    // same-size draw.
    const InterpolationMode old_mode = g.GetInterpolationMode();
    if (same_size) g.SetInterpolationMode(InterpolationModeNearestNeighbor);
    g.DrawImage(picture, dest, sx, sy, sw, sh, UnitPixel, &attributes);
    if (same_size) g.SetInterpolationMode(old_mode);
}

}  // namespace

void Blend(Graphics& g, const Picture& picture, const RectF& dest) {
    // An empty picture draws nothing.
    if (!picture) return;
    DrawPart(g, picture.get(), dest, 0, 0, static_cast<REAL>(picture->GetWidth()),
             static_cast<REAL>(picture->GetHeight()));
}

void BlendFrame(Graphics& g, const Picture& strip, int frame, int frame_width, const RectF& dest) {
    if (!strip || frame_width <= 0) return;
    // The source x is frame times frame_width; for example, frame 3 of 16-pixel frames starts at x
    // = 48.
    DrawPart(g, strip.get(), dest, static_cast<REAL>(frame * frame_width), 0.0f, static_cast<REAL>(frame_width),
             static_cast<REAL>(strip->GetHeight()));
}

// A box drawn from one frame of a 12-frame strip, centred vertically at the
// left or right edge; returns where its caption goes (gap: device pixels).
RECT PaintStripBox(Graphics& g, const Picture& strip, int frame, bool align_right, int width, int height, int gap) {
    // For example, a 192-pixel strip gives 16-pixel frames. With no strip, the box is laid out as
    // a square of the control's height, and BlendFrame draws nothing.
    const int fw = strip ? static_cast<int>(strip->GetWidth()) / 12 : height;
    const int fh = strip ? static_cast<int>(strip->GetHeight()) : height;
    const int x = align_right ? width - fw : 0;
    // Vertical centring: for a height of 24 and a frame height of 16, the box starts at y = 4.
    BlendFrame(g, strip, frame, fw, ToRectF(x, (height - fh) / 2, fw, fh));
    // Flushed so the GDI+ drawing reaches the DC before the caller draws its caption with GDI.
    g.Flush();
    // The caption takes the rest of the width minus the gap. For a width of 100, a 16-pixel box
    // and a gap of 4, a left box gives {20,0,100,h} and a right box gives {0,0,80,h}.
    return align_right ? RECT{0, 0, width - fw - gap, height} : RECT{fw + gap, 0, width, height};
}

// ---- TSkinControl ----

TSkinControl::~TSkinControl() {
    // theme_font_ is owned by the control and deleted here. font_ from UiFont belongs to the cache
    // and is never deleted by the control.
    DestroyHandle();
    if (theme_font_) ::DeleteObject(theme_font_);
}

bool TSkinControl::Create(HWND parent, int id, int x, int y, int width, int height) {
    // Fails if the window already exists or GDI+ could not start.
    if (Handle() || !EnsureGdiplus()) return false;
    // The DPI comes from the parent's Window wrapper when there is one, otherwise from the HWND
    // itself.
    const Window* owner = Window::FromHandle(parent);
    SetDpi(owner ? owner->WindowDpi() : DpiOfWindow(parent));
    // design_ keeps unscaled coordinates, and every placement scales them by the current DPI.
    design_ = {x, y, width, height};
    // A theme font already set is kept; otherwise the control uses the cached UI font for this
    // DPI.
    if (!theme_font_) font_ = UiFont(WindowDpi(), font_spec_);
    const Dpi::Rect r = WindowDpi().Scale(design_);
    // CS_DBLCLKS makes WM_LBUTTONDBLCLK arrive; the derived handlers treat it like a second press.
    const WindowClass window_class{class_name_, CS_DBLCLKS, ::LoadCursorW(nullptr, IDC_ARROW)};
    // The id travels in the HMENU slot as the child id, which GetDlgCtrlID later returns for
    // WM_COMMAND notifications.
    if (!CreateHandle(window_class, 0, ToWide(caption_).c_str(), WS_CHILD | WS_VISIBLE | WS_TABSTOP, r.left, r.top,
                      r.width, r.height, parent, reinterpret_cast<HMENU>(static_cast<INT_PTR>(id))))
        return false;
    // Runs after the handle exists because the derived versions read the client size or need the
    // window.
    MakePictures();
    return true;
}

void TSkinControl::PlaceWindow() {
    if (!Handle()) return;
    // For example, a design width of 100 becomes 150 device pixels when the factor is 1.5 (144
    // DPI).
    const Dpi::Rect r = WindowDpi().Scale(design_);
    ::MoveWindow(Handle(), r.left, r.top, r.width, r.height, TRUE);
}

void TSkinControl::DpiChanged(const Dpi& dpi) {
    // The base updates the DPI first, so every WindowDpi() call below sees the new value.
    Window::DpiChanged(dpi);
    // The theme font is re-read and rescaled from the system DPI rather than kept at the old size.
    if (theme_font_) UseExplorerFont();
    else font_ = UiFont(dpi, font_spec_);
    PlaceWindow();
    // Pictures are rebuilt after PlaceWindow because they depend on the new client size.
    MakePictures();
    Invalidate();
}

// Null when the HWND is not wrapped by a TSkinControl or one of its subclasses.
TSkinControl* TSkinControl::FromHandle(HWND hwnd) { return dynamic_cast<TSkinControl*>(Window::FromHandle(hwnd)); }

LRESULT TSkinControl::Message(UINT msg, WPARAM wp, LPARAM lp) {
    switch (msg) {
    // Reports the background as erased; PaintWhole fills every pixel itself, so an erase would
    // only flicker.
    case WM_ERASEBKGND: return 1;
    case WM_PAINT: {
        PAINTSTRUCT ps;
        HDC dc = ::BeginPaint(Handle(), &ps);
        PaintBuffered(dc);
        ::EndPaint(Handle(), &ps);
        return 0;
    }
    case WM_PRINTCLIENT:
        // Into a DC of the caller's: no buffer of our own.
        PaintWhole(reinterpret_cast<HDC>(wp));
        return 0;
    // The dialog manager treats the control as a push button for navigation and default handling.
    case WM_GETDLGCODE: return DLGC_BUTTON;
    // The enabled state changes which frame or colour Paint chooses.
    case WM_ENABLE: Invalidate(); return 0;
    // The base class only notifies; derived classes override BM_CLICK to change their state first.
    case BM_CLICK: FireClick(); return 0;
    default: return Window::Message(msg, wp, lp);
    }
}

void TSkinControl::PaintBuffered(HDC target) {
    RECT rc;
    ::GetClientRect(Handle(), &rc);
    // Off-screen first: the control never flickers.
    PaintBuffer buffer(target, rc.right, rc.bottom);
    // If the buffer cannot be made, nothing is drawn, yet EndPaint still validates the region.
    if (!buffer.Ok()) return;
    PaintWhole(buffer.Dc());
    buffer.CopyTo(target);
}

void TSkinControl::PaintWhole(HDC dc) {
    RECT rc;
    ::GetClientRect(Handle(), &rc);
    const int w = rc.right, h = rc.bottom;
    // A zero-sized client area, for example when minimised, paints nothing.
    if (w <= 0 || h <= 0) return;
    // SaveDC/RestoreDC undo the font, background mode and text colour that Paint and DrawCaption
    // set on the DC.
    const int saved = ::SaveDC(dc);
    // The parent's background first, so anti-aliased edges blend with what
    // lies behind.
    HBRUSH back = reinterpret_cast<HBRUSH>(::SendMessageW(::GetParent(Handle()), WM_CTLCOLORBTN,
                                                          reinterpret_cast<WPARAM>(dc),
                                                          reinterpret_cast<LPARAM>(Handle())));
    ::FillRect(dc, &rc, back ? back : ::GetSysColorBrush(COLOR_BTNFACE));
    {
        // The Graphics lives in an inner scope so it releases the DC before RestoreDC runs.
        Graphics g(dc);
        g.SetSmoothingMode(SmoothingModeAntiAlias);
        g.SetInterpolationMode(InterpolationModeHighQualityBicubic);
        // No half-pixel offset here: Wine's GDI+ then moves a picture drawn
        // at its own size one pixel right and down, losing its far border.
        ::SelectObject(dc, font_);
        ::SetBkMode(dc, TRANSPARENT);
        // Paint gets both objects: GDI+ for pictures and GDI for text. Each Paint flushes the
        // Graphics before drawing text with GDI, so the layers stack in order.
        Paint(g, dc, w, h);
    }
    ::RestoreDC(dc, saved);
}

// The rect is taken by value because DrawTextW may change it. An empty caption leaves the DC's
// text colour untouched.
void TSkinControl::DrawCaption(HDC dc, RECT rect, UINT format, COLORREF color) const {
    if (caption_.empty()) return;
    ::SetTextColor(dc, color);
    const std::wstring text = ToWide(caption_);
    ::DrawTextW(dc, text.c_str(), static_cast<int>(text.size()), &rect, format);
}

void TSkinControl::Repaint() {
    // A hidden control is painted whole when it appears.
    if (!Handle() || !::IsWindowVisible(Handle())) return;
    // UpdateWindow sends WM_PAINT straight to the procedure: the new value
    // shows at once without dispatching anything else in the queue (pumping
    // here let clicks and timers run inside a setter).
    ::InvalidateRect(Handle(), nullptr, FALSE);
    ::UpdateWindow(Handle());
}

void TSkinControl::Invalidate() { InvalidateShown(Handle()); }

void TSkinControl::FireClick() {
    // The callback runs first, then the parent gets BN_CLICKED with the control's id; both happen
    // on every call.
    if (OnClick) OnClick();
    if (Handle())
        ::SendMessageW(::GetParent(Handle()), WM_COMMAND, MAKEWPARAM(::GetDlgCtrlID(Handle()), BN_CLICKED),
                       reinterpret_cast<LPARAM>(Handle()));
}

void TSkinControl::SetBounds(int x, int y, int width, int height) {
    // Only a change of size rebuilds the pictures; a pure move keeps them.
    const bool resized = width != design_.width || height != design_.height;
    design_ = {x, y, width, height};
    PlaceWindow();
    if (resized && Handle()) MakePictures();
}

void TSkinControl::SetEnabled(bool enabled) {
    // Before Create this setter, SetVisible and Enabled do nothing or report false.
    if (Handle()) ::EnableWindow(Handle(), enabled);
}

bool TSkinControl::Enabled() const { return Handle() && ::IsWindowEnabled(Handle()); }

void TSkinControl::SetVisible(bool visible) {
    // SW_SHOWNA shows the control without activating its window.
    if (Handle()) ::ShowWindow(Handle(), visible ? SW_SHOWNA : SW_HIDE);
}

void TSkinControl::SetCaption(std::string caption) {
    // Stored even before Create, which then uses it as the initial window text.
    caption_ = std::move(caption);
    if (Handle()) {
        ::SetWindowTextW(Handle(), ToWide(caption_).c_str());
        Invalidate();
    }
}

void TSkinControl::SetFont(FontStyle font) {
    font_spec_ = font;
    // Choosing an explicit font drops any theme font, and that font is deleted here because the
    // control owns it.
    if (theme_font_) ::DeleteObject(theme_font_);
    theme_font_ = nullptr;
    // font_ now comes from the shared cache and is not owned.
    font_ = UiFont(WindowDpi(), font_spec_);
    Invalidate();
}

bool TSkinControl::UseExplorerFont() {
    if (!Handle()) return false;
    // The font of the REBAR band part is the one read here; without visual styles OpenThemeData
    // fails and the fonts stay as they were.
    HTHEME theme = ::OpenThemeData(Handle(), L"REBAR");
    if (!theme) return false;
    LOGFONTW lf{};
    HDC dc = ::GetDC(Handle());
    const HRESULT hr = ::GetThemeFont(theme, dc, RP_BAND, 0, TMT_FONT, &lf);
    ::ReleaseDC(Handle(), dc);
    ::CloseThemeData(theme);
    if (FAILED(hr)) return false;
    // This font, at the system DPI, is kept as a fallback if the scaled one cannot be made.
    HFONT font = ::CreateFontIndirectW(&lf);
    if (!font) return false;
    // The theme's font is for the system's DPI; the control may be at another.
    const Dpi system = SystemDpi();
    // For example, -12 at a system DPI of 96 becomes -18 for a window at 144. A height of 0 means
    // the default height and is left alone.
    if (lf.lfHeight && system != WindowDpi()) lf.lfHeight = ::MulDiv(lf.lfHeight, WindowDpi().Value(), system.Value());
    HFONT scaled = ::CreateFontIndirectW(&lf);
    if (scaled) {
        ::DeleteObject(font);
        font = scaled;
    }
    // The old theme font is replaced only after a new font exists, and font_ is repointed on the
    // next lines.
    if (theme_font_) ::DeleteObject(theme_font_);
    theme_font_ = font;
    font_ = font;
    Invalidate();
    return true;
}

void TSkinControl::SetFontColor(COLORREF color) {
    font_color_ = color;
    Invalidate();
}

int TSkinControl::ClientWidth() const {
    // Both size getters return 0 before Create.
    RECT rc{};
    if (Handle()) ::GetClientRect(Handle(), &rc);
    return rc.right;
}

int TSkinControl::ClientHeight() const {
    RECT rc{};
    if (Handle()) ::GetClientRect(Handle(), &rc);
    return rc.bottom;
}

// ---- TImageButton ----

TImageButton::TImageButton() : TSkinControl(L"KvImageButton") { font_color_ = RGB(255, 255, 255); }

void TImageButton::SetFaces(FacePainter painter) {
    // A new painter makes every painted face stale.
    painter_ = std::move(painter);
    MakePictures();
}

void TImageButton::UseDefaultFaces() {
    SetFaces([](int w, int h, Face face, const Dpi& dpi) {
        // Face is handed to the artwork as the art::FaceKind with the same value.
        return art::ButtonFace(w, h, static_cast<art::FaceKind>(face), dpi.Factor());
    });
}

void TImageButton::MakePictures() {
    // Faces are painted lazily by FacePicture, so clearing them is enough to rebuild them at the
    // new size or DPI.
    for (Picture& face : painted_) face = nullptr;
    Invalidate();
}

Picture TImageButton::FacePicture(Face face) {
    const int index = static_cast<int>(face);
    if (!painter_) {
        // Without a painter, the PNG properties are used, indexed in Face order: normal, over,
        // click, down, disabled.
        const Picture* set[] = {&PngNormal, &PngOver, &PngClick, &PngDown, &PngDisable};
        return *set[index];
    }
    // Each face is painted once and cached until MakePictures clears it. Before Create nothing is
    // painted.
    if (!painted_[index] && Handle()) {
        // The face area: a badge grows the window, not the face.
        const Dpi::Rect area = WindowDpi().Scale(before_badge_ ? *before_badge_ : DesignBounds());
        // A zero-sized area leaves the face empty, and it is tried again on the next call.
        if (area.width > 0 && area.height > 0) painted_[index] = painter_(area.width, area.height, face, WindowDpi());
    }
    return painted_[index];
}

void TImageButton::SetState(ButtonState state) {
    // The same state again costs no repaint.
    if (state_ == state) return;
    state_ = state;
    Invalidate();
}

void TImageButton::SetButtonType(ButtonType type) {
    type_ = type;
    // Reapplying down_ lets SetDown clear the latch when the new type is None.
    SetDown(down_);
}

void TImageButton::SetDown(bool down) {
    // Precedence: disabled wins, then the Down type shows Latched or Normal; every other type
    // shows Normal.
    if (type_ == ButtonType::None) down = false;
    down_ = down;
    if (Handle() && !Enabled()) SetState(ButtonState::Disabled);
    else if (type_ == ButtonType::Down) SetState(down ? ButtonState::Latched : ButtonState::Normal);
    else SetState(ButtonState::Normal);
}

void TImageButton::MouseEnter() {
    // hover_ is set only while enabled, and only when the state is not already Over.
    if (!Enabled() || state_ == ButtonState::Over) return;
    hover_ = true;
    SetState(ButtonState::Over);
}

void TImageButton::MouseLeave() {
    if (Enabled()) {
        // A Down button goes back to Latched or Normal according to down_; a Latched state is left
        // as it is.
        if (type_ == ButtonType::Down) {
            if (state_ != ButtonState::Latched) SetState(down_ ? ButtonState::Latched : ButtonState::Normal);
        } else if (state_ != ButtonState::Normal) {
            SetState(ButtonState::Normal);
        }
    }
    hover_ = false;
}

void TImageButton::Click() {
    // With AllowClick off, mouse, keyboard and BM_CLICK clicks all do nothing.
    if (!AllowClick) return;
    // Toggles the latch; for a None button SetDown forces it to false.
    SetDown(!down_);
    // Like a radio group: siblings under the same parent with the same non-zero GroupIndex are
    // unlatched. Clicking the latched one itself unlatches it, which leaves none down.
    if (GroupIndex != 0 && Handle()) {
        for (HWND sib = ::GetWindow(::GetParent(Handle()), GW_CHILD); sib; sib = ::GetWindow(sib, GW_HWNDNEXT)) {
            if (sib == Handle()) continue;
            if (auto* other = dynamic_cast<TImageButton*>(FromHandle(sib)); other && other->GroupIndex == GroupIndex)
                other->SetDown(false);
        }
    }
    // Notified last, so handlers see the group already updated.
    FireClick();
}

void TImageButton::SetBadgeNum(int number) {
    // The number is limited to 0..255; for example, 300 is shown as 255.
    number = std::clamp(number, 0, 255);
    if (number == badge_num_) return;
    badge_num_ = number;
    // Before Create the number is only stored and the window is not grown.
    if (!Handle()) return;
    // The first non-zero badge grows the window 8 design pixels up and 2 right and saves the old
    // bounds. For example, {10,20,80,30} becomes {10,12,82,38}.
    if (badge_num_ != 0 && PngBadge && !before_badge_) {
        const Dpi::Rect r = DesignBounds();
        before_badge_ = r;
        SetBounds(r.left, r.top - 8, r.width + 2, r.height + 8);
    } else if (badge_num_ == 0 && before_badge_) {
        const Dpi::Rect r = *before_badge_;
        before_badge_.reset();
        SetBounds(r.left, r.top, r.width, r.height);
    }
    Invalidate();
}

LRESULT TImageButton::Message(UINT msg, WPARAM wp, LPARAM lp) {
    switch (msg) {
    case WM_MOUSEMOVE:
        // tracking_ keeps to one leave request per stay of the pointer.
        if (!tracking_) {
            TrackLeave(Handle());
            tracking_ = true;
        }
        if (!hover_) MouseEnter();
        return 0;
    case WM_MOUSELEAVE:
        tracking_ = false;
        MouseLeave();
        return 0;
    // A press counts only when enabled, clickable and not already pressed. Capture makes the
    // button-up arrive even outside the window.
    case WM_LBUTTONDOWN:
    case WM_LBUTTONDBLCLK:
        if (Enabled() && state_ != ButtonState::Pressed && AllowClick) {
            ::SetCapture(Handle());
            SetState(ButtonState::Pressed);
        }
        return 0;
    case WM_LBUTTONUP: {
        if (!Enabled()) return 0;
        const bool was_pressed = state_ == ButtonState::Pressed;
        if (::GetCapture() == Handle()) ::ReleaseCapture();
        // hover_ is cleared so the MouseEnter below can set the Over state afresh.
        hover_ = false;
        // A None button shows Over, and a latched one shows Latched again. Any other state is
        // settled by the MouseEnter or MouseLeave that follows.
        if (type_ == ButtonType::None) SetState(ButtonState::Over);
        else if (down_) SetState(ButtonState::Latched);
        // inside uses the release coordinates, and CursorInside checks the pointer's current
        // screen position.
        const bool inside = PointInClient(Handle(), lp);
        if (inside || CursorInside(Handle())) MouseEnter();
        else MouseLeave();
        // A click needs both a press that began on this button and a release inside it.
        if (was_pressed && inside) Click();
        return 0;
    }
    case WM_ENABLE:
        // On re-enable, the state is restored from down_ and the type.
        if (wp) SetDown(down_);
        else SetState(ButtonState::Disabled);
        return 0;
    case BM_CLICK:
        Click();
        return 0;
    case WM_KEYUP:
        // A key click fires on release, for Space and Enter.
        if (wp == VK_SPACE || wp == VK_RETURN) Click();
        return 0;
    default: return TSkinControl::Message(msg, wp, lp);
    }
}

void TImageButton::Paint(Graphics& g, HDC dc, int width, int height) {
    // A badge grew the window up and right; face and caption keep the old area.
    int top = 0, w = width, h = height;
    if (before_badge_) {
        const Dpi::Rect face = WindowDpi().Scale(*before_badge_);
        // With a badge, the face starts 8 scaled pixels down, which matches the upward growth in
        // SetBadgeNum.
        top = S(8);
        w = face.width;
        h = face.height;
    }
    // The optional background fills only the face area, not the badge margin.
    if (BackgroundColor) {
        SolidBrush brush{ToColor(*BackgroundColor)};
        g.FillRectangle(&brush, ToRectF(0, top, w, h));
    }
    const Picture face = FacePicture(FaceFor(type_, state_, down_));
    if (face) {
        // Without Stretch, the face is centred at its own size. For example, a 60x20 picture in an
        // 80x30 area is drawn at (10, top+5).
        if (Stretch) {
            Blend(g, face, ToRectF(0, top, w, h));
        } else {
            const int fw = static_cast<int>(face->GetWidth()), fh = static_cast<int>(face->GetHeight());
            Blend(g, face, ToRectF((w - fw) / 2, top + (h - fh) / 2, fw, fh));
        }
    }
    // Later rules win: disabled beats a latched Down button, which beats hover, which beats the
    // base colour.
    COLORREF color = font_color_;
    if (hover_ && OverFontColor) color = *OverFontColor;
    if (type_ == ButtonType::Down && state_ == ButtonState::Latched && DownFontColor) color = *DownFontColor;
    if (state_ == ButtonState::Disabled && DisabledFontColor) color = *DisabledFontColor;
    RECT r{S(CaptionXOffset), top + S(CaptionYOffset), w + S(CaptionXOffset), top + h + S(CaptionYOffset)};
    // A pressed caption moves one scaled pixel down and right when OffsetClick is set.
    if (OffsetClick && state_ == ButtonState::Pressed) ::OffsetRect(&r, S(1), S(1));
    UINT format = DT_SINGLELINE | DT_VCENTER;
    format |= Alignment == TextAlign::Left ? DT_LEFT : Alignment == TextAlign::Right ? DT_RIGHT : DT_CENTER;
    if (EllipsisPosition == Ellipsis::Path) format |= DT_PATH_ELLIPSIS;
    if (EllipsisPosition == Ellipsis::End) format |= DT_END_ELLIPSIS;
    if (EllipsisPosition == Ellipsis::Word) format |= DT_WORD_ELLIPSIS;
    // Flushed so the face is on the DC before the GDI caption is drawn over it.
    g.Flush();
    DrawCaption(dc, r, format, color);
    // The badge sits in the top-right corner of the grown window, with its number centred in white
    // bold 10.
    if (before_badge_ && badge_num_ != 0 && PngBadge) {
        const int bw = static_cast<int>(PngBadge->GetWidth()), bh = static_cast<int>(PngBadge->GetHeight());
        Blend(g, PngBadge, ToRectF(width - bw, 0, bw, bh));
        g.Flush();
        RECT br{width - bw, 0, width, bh};
        const std::wstring num = std::to_wstring(badge_num_);
        // The badge font comes from the cache and is not deleted; the previous selection is put
        // back.
        HGDIOBJ old = ::SelectObject(dc, UiFont(WindowDpi(), {10, true}));
        ::SetTextColor(dc, RGB(255, 255, 255));
        ::DrawTextW(dc, num.c_str(), -1, &br, DT_SINGLELINE | DT_CENTER | DT_VCENTER);
        ::SelectObject(dc, old);
    }
}

// ---- TImageCheckBox ----

TImageCheckBox::TImageCheckBox() : TSkinControl(L"KvImageCheckBox") {}

// The strip is rebuilt at the scaled box size whenever the pictures are remade.
void TImageCheckBox::MakePictures() { PngCheckBox = art::CheckStrip(S(BoxSize), WindowDpi().Factor()); }

// The pressed look shows only while the pointer is still over the box.
int TImageCheckBox::Frame() const { return CheckFrame(state_, hover_, pressed_ && hover_, Enabled()); }

void TImageCheckBox::SetState(CheckState state) {
    if (state_ == state) return;
    state_ = state;
    Invalidate();
}

void TImageCheckBox::ToggleByUser() {
    // Disabled or ReadOnly boxes ignore the user but still accept SetState and BM_SETCHECK.
    if (!Enabled() || ReadOnly) return;
    SetState(NextCheckState(state_));
    FireClick();
}

LRESULT TImageCheckBox::Message(UINT msg, WPARAM wp, LPARAM lp) {
    switch (msg) {
    case WM_MOUSEMOVE:
    case WM_MOUSELEAVE:
        if (TrackHover(Handle(), msg, hover_)) Invalidate();
        return 0;
    case WM_LBUTTONDOWN:
    case WM_LBUTTONDBLCLK:
        // The press itself is not checked for enablement; ToggleByUser refuses when disabled.
        pressed_ = true;
        ::SetCapture(Handle());
        Invalidate();
        return 0;
    case WM_LBUTTONUP: {
        const bool was = pressed_;
        pressed_ = false;
        if (::GetCapture() == Handle()) ::ReleaseCapture();
        Invalidate();
        // The box toggles only if the press began here and the release is inside the client area.
        if (was && PointInClient(Handle(), lp)) ToggleByUser();
        return 0;
    }
    case WM_KEYUP:
        if (wp == VK_SPACE) ToggleByUser();
        return 0;
    case BM_CLICK: ToggleByUser(); return 0;
    case BM_GETCHECK: return static_cast<LRESULT>(state_);
    // wParam is limited to 0..2, so 5 gives 2.
    case BM_SETCHECK: SetState(static_cast<CheckState>(std::clamp<int>(static_cast<int>(wp), 0, 2))); return 0;
    default: return TSkinControl::Message(msg, wp, lp);
    }
}

void TImageCheckBox::Paint(Graphics& g, HDC dc, int width, int height) {
    const RECT r = PaintStripBox(g, PngCheckBox, Frame(), AlignRight, width, height, S(4));
    UINT format = DT_SINGLELINE | DT_VCENTER | (AlignRight ? DT_RIGHT : DT_LEFT);
    if (EndEllipsis) format |= DT_END_ELLIPSIS;
    // A disabled caption is drawn grey whatever font_color_ is.
    DrawCaption(dc, r, format, Enabled() ? font_color_ : RGB(160, 166, 175));
}

// ---- TImageRadioButton ----

TImageRadioButton::TImageRadioButton() : TSkinControl(L"KvImageRadioButton") {}

void TImageRadioButton::MakePictures() { PngRadioButton = art::RadioStrip(S(BoxSize), WindowDpi().Factor()); }

int TImageRadioButton::Frame() const { return RadioFrame(checked_, hover_, Enabled()); }

void TImageRadioButton::SetChecked(bool checked) {
    if (checked_ == checked) return;
    checked_ = checked;
    Invalidate();
    // Unchecking never touches the other buttons, and neither does anything before Create.
    if (!checked || !Handle()) return;
    // Every TImageRadioButton under the same parent is unchecked, with no grouping. Their own
    // SetChecked(false) returns at the check above, so there is no recursion.
    for (HWND sib = ::GetWindow(::GetParent(Handle()), GW_CHILD); sib; sib = ::GetWindow(sib, GW_HWNDNEXT)) {
        if (sib == Handle()) continue;
        if (auto* other = dynamic_cast<TImageRadioButton*>(FromHandle(sib))) other->SetChecked(false);
    }
}

LRESULT TImageRadioButton::Message(UINT msg, WPARAM wp, LPARAM lp) {
    switch (msg) {
    case WM_MOUSEMOVE:
    case WM_MOUSELEAVE:
        if (TrackHover(Handle(), msg, hover_)) Invalidate();
        return 0;
    case WM_LBUTTONDOWN:
        // Checks at once on press, as a user expects from a radio choice.
        if (Enabled()) {
            hover_ = true;
            SetChecked(true);
            ::SetCapture(Handle());
        }
        return 0;
    case WM_LBUTTONUP:
        // Capture exists only if an enabled press happened. The button was already checked on
        // press, so a release outside only skips the click notification.
        if (::GetCapture() == Handle()) {
            ::ReleaseCapture();
            if (PointInClient(Handle(), lp)) FireClick();
        }
        return 0;
    case BM_CLICK:
        if (Enabled()) {
            SetChecked(true);
            FireClick();
        }
        return 0;
    case BM_GETCHECK: return checked_ ? BST_CHECKED : BST_UNCHECKED;
    // Only BST_CHECKED checks; any other value, including BST_INDETERMINATE, unchecks.
    case BM_SETCHECK: SetChecked(wp == BST_CHECKED); return 0;
    default: return TSkinControl::Message(msg, wp, lp);
    }
}

void TImageRadioButton::Paint(Graphics& g, HDC dc, int width, int height) {
    const RECT r = PaintStripBox(g, PngRadioButton, Frame(), AlignRight, width, height, S(4));
    DrawCaption(dc, r, DT_SINGLELINE | DT_VCENTER | (AlignRight ? DT_RIGHT : DT_LEFT),
                Enabled() ? font_color_ : RGB(160, 166, 175));
}

// ---- TImageProgressbar ----

TImageProgressbar::TImageProgressbar() : TSkinControl(L"KvImageProgressbar") {}

void TImageProgressbar::UseDefaultPictures() {
    // Without this call, MakePictures leaves the pictures the caller assigned.
    default_pictures_ = true;
    MakePictures();
}

void TImageProgressbar::MakePictures() {
    if (!default_pictures_) return;
    // Before Create the client size is 0, so the pictures are made again by the DPI and resize
    // paths.
    const int w = ClientWidth(), h = ClientHeight();
    PicMain = art::ProgressTrack(w, h);
    PicBarLeft = art::BarLeft(h);
    PicBarCenter = art::BarCenter(h);
    PicBarRight = art::BarRight(h);
    Invalidate();
}

void TImageProgressbar::SetRange(std::int64_t min, std::int64_t max) {
    min_ = min;
    max_ = max;
    Invalidate();
}

void TImageProgressbar::SetPosition(std::int64_t position) {
    if (position == position_) return;
    position_ = position;
    // Repaint rather than Invalidate: a new position shows at once, even in a busy loop.
    Repaint();
}

TImageProgressbar::~TImageProgressbar() {
    // The bitmap is destroyed before its stream is released, since GDI+ reads the image from that
    // stream.
    animation_.reset();
    if (stream_) stream_->Release();
}

bool TImageProgressbar::SetPicAnimate(std::vector<std::uint8_t> gif) {
    // Any previous animation is torn down completely first, so a failed load leaves none.
    if (Handle()) ::KillTimer(Handle(), kAnimationTimer);
    animation_.reset();
    if (stream_) stream_->Release();
    stream_ = nullptr;
    delays_.clear();
    frame_ = 0;
    if (!LooksLikeGif(gif) || !EnsureGdiplus()) {
        Invalidate();
        return false;
    }
    // SHCreateMemStream copies the bytes, so the vector may go away when the function returns.
    stream_ = ::SHCreateMemStream(gif.data(), static_cast<UINT>(gif.size()));
    if (stream_) animation_.reset(Gdiplus::Bitmap::FromStream(stream_));
    if (!animation_ || animation_->GetLastStatus() != Gdiplus::Ok) {
        animation_.reset();
        if (stream_) stream_->Release();
        stream_ = nullptr;
        Invalidate();
        return false;
    }
    GUID time_dimension = Gdiplus::FrameDimensionTime;
    // At least one frame, even if GDI+ reports none.
    const UINT frames = std::max(1u, animation_->GetFrameCount(&time_dimension));
    // Every frame defaults to 100 ms; the property below may override this.
    delays_.assign(frames, 100);
    // Frame delays in hundredths of a second; like browsers, treat the tiny
    // ones as 100 ms so a careless picture cannot spin the window.
    if (const UINT size = animation_->GetPropertyItemSize(PropertyTagFrameDelay); size >= sizeof(Gdiplus::PropertyItem)) {
        std::vector<std::uint8_t> buf(size);
        auto* item = reinterpret_cast<Gdiplus::PropertyItem*>(buf.data());
        if (animation_->GetPropertyItem(PropertyTagFrameDelay, size, item) == Gdiplus::Ok) {
            const auto* cs = static_cast<const std::uint32_t*>(item->value);
            // Only as many delays are read as there are both frames and 4-byte entries.
            const UINT n = std::min<UINT>(frames, item->length / 4);
            // For example, a stored 5 becomes 50 ms, while 0 or 1 becomes 100 ms.
            for (UINT i = 0; i < n; ++i) delays_[i] = cs[i] < 2 ? 100 : cs[i] * 10;
        }
    }
    Schedule();
    Invalidate();
    return true;
}

void TImageProgressbar::SetAnimate(bool on) {
    animate_ = on;
    Schedule();
    Invalidate();
}

void TImageProgressbar::Schedule() {
    if (!Handle()) return;
    ::KillTimer(Handle(), kAnimationTimer);
    // A single frame, a stopped animation or no animation leaves no timer running.
    if (animate_ && animation_ && delays_.size() > 1)
        ::SetTimer(Handle(), kAnimationTimer, delays_[static_cast<std::size_t>(frame_)], nullptr);
}

LRESULT TImageProgressbar::Message(UINT msg, WPARAM wp, LPARAM lp) {
    if (msg == WM_TIMER && wp == kAnimationTimer) {
        if (animate_ && animation_ && !delays_.empty()) {
            // The frame wraps around; with 3 frames, frame 2 is followed by frame 0.
            frame_ = (frame_ + 1) % static_cast<int>(delays_.size());
            Schedule();
            Invalidate();
        }
        return 0;
    }
    return TSkinControl::Message(msg, wp, lp);
}

void TImageProgressbar::Paint(Graphics& g, HDC dc, int width, int height) {
    // While animating, the GIF frame replaces the track, the bar and the caption.
    if (animate_ && animation_) {
        GUID time_dimension = Gdiplus::FrameDimensionTime;
        animation_->SelectActiveFrame(&time_dimension, static_cast<UINT>(frame_));
        g.DrawImage(animation_.get(), ToRectF(0, 0, width, height));
        return;
    }
    Blend(g, PicMain, ToRectF(0, 0, width, height));
    // The bar needs all three pieces and a positive position and maximum.
    if (PicBarLeft && PicBarCenter && PicBarRight && position_ > 0 && max_ > 0) {
        const int fill = ProgressFillWidth(position_, max_, width);
        const int lw = static_cast<int>(PicBarLeft->GetWidth()), rw = static_cast<int>(PicBarRight->GetWidth());
        Blend(g, PicBarLeft, ToRectF(0, 0, lw, height));
        // The centre fills between the two caps; for fill 100 with 4-pixel caps it covers x 4..96.
        if (fill > lw + rw) Blend(g, PicBarCenter, ToRectF(lw, 0, fill - lw - rw, height));
        // The right cap ends at the fill edge, so it starts at fill minus its width.
        if (fill > lw) Blend(g, PicBarRight, ToRectF(fill - rw, 0, rw, height));
    }
    if (ShowCaption) {
        g.Flush();
        char text[32];
        // For example, the text reads "42.5 %".
        std::snprintf(text, sizeof(text), "%.1f %%", ProgressPercent(position_, max_));
        RECT r{0, 0, width, height};
        ::SetTextColor(dc, font_color_);
        ::DrawTextA(dc, text, -1, &r, DT_SINGLELINE | DT_VCENTER | DT_CENTER);
    }
}

// ---- TImageComboBox ----

TImageComboBox::TImageComboBox() : TSkinControl(L"KvImageComboBox") {}

void TImageComboBox::Clear() {
    items_.clear();
    // -1 means no selection, and Text() is then empty.
    index_ = -1;
    Invalidate();
}

void TImageComboBox::Add(std::string item) {
    items_.push_back(std::move(item));
    Invalidate();
}

void TImageComboBox::Delete(int index) {
    if (index < 0 || index >= Count()) return;
    items_.erase(items_.begin() + index);
    // Deleting the selected item clears the selection, and deleting one before it shifts it. For
    // example, with item 3 selected, deleting item 1 makes the selection 2.
    if (index_ == index) index_ = -1;
    else if (index_ > index) --index_;
    Invalidate();
}

void TImageComboBox::SetItemIndex(int index) {
    // An index out of range selects nothing rather than failing.
    index_ = index >= 0 && index < Count() ? index : -1;
    Invalidate();
}

std::string TImageComboBox::Text() const { return index_ >= 0 ? items_[static_cast<std::size_t>(index_)] : std::string(); }

void TImageComboBox::ChooseByUser(int index) {
    // Out-of-range indexes are ignored, so the arrow keys stop at both ends; from -1, Down selects
    // item 0.
    if (index < 0 || index >= Count() || !Enabled()) return;
    index_ = index;
    // Painted before notifying, so handlers see the new text already on screen.
    Repaint();
    if (OnChange) OnChange();
    if (Handle())
        ::SendMessageW(::GetParent(Handle()), WM_COMMAND, MAKEWPARAM(::GetDlgCtrlID(Handle()), CBN_SELCHANGE),
                       reinterpret_cast<LPARAM>(Handle()));
}

void TImageComboBox::DropDown() {
    // menu_ blocks a second menu while TrackPopupMenu is running its own loop.
    if (!Handle() || menu_ || items_.empty() || !Enabled()) return;
    menu_ = ::CreatePopupMenu();
    if (!menu_) return;
    for (int i = 0; i < Count(); ++i) {
        // A menu takes "&" as the mark of a hot key: doubled, it shows as itself.
        std::string text;
        for (char c : items_[static_cast<std::size_t>(i)]) text += c == '&' ? std::string("&&") : std::string(1, c);
        ::AppendMenuW(menu_, MF_STRING | (i == index_ ? MF_CHECKED : 0u), static_cast<UINT_PTR>(i + 1),
                      ToWide(text).c_str());
    }
    RECT r;
    ::GetWindowRect(Handle(), &r);
    // With TPM_RETURNCMD the chosen id is returned. Ids are index+1, so 0 means the menu was
    // dismissed. The menu opens under the control's bottom-left corner, in screen coordinates.
    const int chosen = static_cast<int>(::TrackPopupMenu(menu_, TPM_LEFTALIGN | TPM_TOPALIGN | TPM_RETURNCMD,
                                                         r.left, r.bottom, 0, Handle(), nullptr));
    ::DestroyMenu(menu_);
    menu_ = nullptr;
    if (chosen > 0) ChooseByUser(chosen - 1);
}

void TImageComboBox::MakePictures() { field_ = art::EditField(ClientWidth(), ClientHeight(), WindowDpi().Factor()); }

LRESULT TImageComboBox::Message(UINT msg, WPARAM wp, LPARAM lp) {
    switch (msg) {
    case WM_SETCURSOR:
        ::SetCursor(::LoadCursorW(nullptr, IDC_HAND));
        return TRUE;
    // Asks the dialog manager to pass on the arrow keys, which step the selection.
    case WM_GETDLGCODE: return DLGC_WANTARROWS;
    case WM_LBUTTONDOWN:
    case WM_LBUTTONDBLCLK:
        ::SetFocus(Handle());
        DropDown();
        return 0;
    case BM_CLICK: DropDown(); return 0;
    case WM_KEYDOWN:
        switch (wp) {
        case VK_DOWN:
        case VK_RIGHT: ChooseByUser(index_ + 1); return 0;
        case VK_UP:
        case VK_LEFT: ChooseByUser(index_ - 1); return 0;
        case VK_F4: DropDown(); return 0;
        default: break;
        }
        break;
    case WM_SYSKEYDOWN:
        // Alt+Down arrives as a system key and opens the list, like F4.
        if (wp == VK_DOWN) {
            DropDown();
            return 0;
        }
        break;
    case WM_MOUSEMOVE:
    case WM_MOUSELEAVE:
        if (TrackHover(Handle(), msg, hover_)) Invalidate();
        return 0;
    case WM_SETFOCUS:
    case WM_KILLFOCUS: Invalidate(); return 0;
    // The field artwork follows the client size; no other WM_SIZE handling happens.
    case WM_SIZE: MakePictures(); return 0;
    default: break;
    }
    return TSkinControl::Message(msg, wp, lp);
}

void TImageComboBox::Paint(Graphics& g, HDC dc, int width, int height) {
    const bool enabled = Enabled();
    Blend(g, field_, ToRectF(0, 0, width, height));
    // The border takes the accent while the pointer is over the field or it has the focus.
    const int b = std::max(1, S(1));
    if (enabled && (hover_ || ::GetFocus() == Handle())) {
        SolidBrush accent{Color(art::kAccent)};
        // The four accent strips stop S(2) short of each corner.
        g.FillRectangle(&accent, S(2), 0, width - 2 * S(2), b);
        g.FillRectangle(&accent, S(2), height - b, width - 2 * S(2), b);
        g.FillRectangle(&accent, 0, S(2), b, height - 2 * S(2));
        g.FillRectangle(&accent, width - b, S(2), b, height - 2 * S(2));
    }
    // The arrow: a small chevron in the field's right end.
    const int arrow = S(18);
    // The chevron is centred in the rightmost 18 design pixels, inside the border.
    const REAL cx = static_cast<REAL>(width - arrow / 2 - b), cy = static_cast<REAL>(height) / 2;
    const REAL half = static_cast<REAL>(S(4));
    Pen pen(ToColor(enabled ? RGB(102, 102, 102) : RGB(160, 166, 175)), static_cast<REAL>(std::max(1, S(1))) * 1.5f);
    // Two strokes meet at the bottom point to make a downward V.
    g.DrawLine(&pen, cx - half, cy - half / 2, cx, cy + half / 2);
    g.DrawLine(&pen, cx, cy + half / 2, cx + half, cy - half / 2);
    g.Flush();
    // The text stops before the arrow area. DT_NOPREFIX shows "&" literally, unlike the menu
    // items.
    RECT text{S(6), 0, width - arrow - S(2), height};
    ::SetTextColor(dc, enabled ? font_color_ : RGB(160, 166, 175));
    const std::wstring w = ToWide(Text());
    ::DrawTextW(dc, w.c_str(), static_cast<int>(w.size()), &text,
                DT_LEFT | DT_VCENTER | DT_SINGLELINE | DT_NOPREFIX | DT_END_ELLIPSIS);
}

// ---- TImageEdit ----

TImageEdit::TImageEdit() : TSkinControl(L"KvImageEdit") {}

TImageEdit::~TImageEdit() {
    // The edit goes first: while it lives it may still ask for its brush.
    if (edit_) ::DestroyWindow(edit_);
    // The brush is deleted only after the edit that may still ask for it is gone.
    if (field_) ::DeleteObject(field_);
}

bool TImageEdit::CreateEdit() {
    // Needs the control's window, and runs at most once while the edit exists.
    if (!Handle() || edit_) return false;
    // With no Background given, default artwork is used and remade on every MakePictures.
    if (!Background) {
        default_background_ = true;
        MakePictures();
    }
    // The brush returned for WM_CTLCOLOREDIT and WM_CTLCOLORSTATIC.
    field_ = ::CreateSolidBrush(RGB(255, 255, 255));
    // Created at a placeholder size; PlaceEdit below sets the real rectangle. The current caption
    // becomes its initial text.
    edit_ = ::CreateWindowExW(0, L"EDIT", ToWide(caption_).c_str(), WS_CHILD | WS_VISIBLE | WS_TABSTOP | ES_AUTOHSCROLL,
                              0, 0, 10, 10, Handle(), nullptr, ::GetModuleHandleW(nullptr), nullptr);
    if (!edit_) return false;
    ::SendMessageW(edit_, WM_SETFONT, reinterpret_cast<WPARAM>(font_), FALSE);
    // Read-only and disabled states set before the edit existed are carried over.
    if (read_only_) ::SendMessageW(edit_, EM_SETREADONLY, TRUE, 0);
    if (!::IsWindowEnabled(Handle())) ::EnableWindow(edit_, FALSE);
    // From here, the edit's messages also pass through EditHook::Message.
    edit_hook_.Install(edit_);
    PlaceEdit();
    return true;
}

void TImageEdit::MakePictures() {
    if (default_background_) Background = art::EditField(ClientWidth(), ClientHeight(), WindowDpi().Factor());
    if (edit_) {
        ::SendMessageW(edit_, WM_SETFONT, reinterpret_cast<WPARAM>(font_), FALSE);
        PlaceEdit();
    }
}

void TImageEdit::PlaceEdit() {
    if (!edit_) return;
    // The field's text sits 3 px (plus the offset) from the left border and
    // is centred by the font's height, as a single-line edit cannot centre.
    HDC dc = ::GetDC(edit_);
    HGDIOBJ old = ::SelectObject(dc, font_);
    TEXTMETRICW tm{};
    ::GetTextMetricsW(dc, &tm);
    ::SelectObject(dc, old);
    ::ReleaseDC(edit_, dc);
    const int w = ClientWidth(), h = ClientHeight();
    // One border pixel plus 3 plus the offset, all scaled.
    const int left = S(1 + 3 + TextXOffset);
    // The height is capped inside the border. For example, h 30 and tmHeight 19 give a top of 5.
    const int height = std::min(h - S(2), static_cast<int>(tm.tmHeight));
    ::MoveWindow(edit_, left, (h - height) / 2, std::max(1, w - left - S(4)), height, TRUE);
}

void TImageEdit::SetText(const std::string& text) {
    // Before CreateEdit only the caption is stored, and it becomes the edit's initial text.
    caption_ = text;
    if (edit_) ::SetWindowTextW(edit_, ToWide(text).c_str());
}

std::string TImageEdit::Text() const {
    if (!edit_) return caption_;
    const int n = ::GetWindowTextLengthW(edit_);
    // Room for the terminator; the string is then cut to the count GetWindowTextW returns.
    std::wstring w(static_cast<std::size_t>(n) + 1, L'\0');
    w.resize(static_cast<std::size_t>(::GetWindowTextW(edit_, w.data(), n + 1)));
    return FromWide(w);
}

void TImageEdit::SetReadOnly(bool read_only) {
    read_only_ = read_only;
    if (edit_) ::SendMessageW(edit_, EM_SETREADONLY, read_only, 0);
}

LRESULT TImageEdit::Message(UINT msg, WPARAM wp, LPARAM lp) {
    switch (msg) {
    case WM_COMMAND:
        // Only EN_CHANGE from this control's own edit reaches OnChange.
        if (reinterpret_cast<HWND>(lp) == edit_ && HIWORD(wp) == EN_CHANGE && OnChange) OnChange();
        return 0;
    case WM_CTLCOLOREDIT:
    case WM_CTLCOLORSTATIC:
        // The field artwork is white inside its border: a white edit
        // background is indistinguishable from painting through, and it
        // leaves no trails when text scrolls.
        ::SetTextColor(reinterpret_cast<HDC>(wp), EditFontColor);
        ::SetBkColor(reinterpret_cast<HDC>(wp), RGB(255, 255, 255));
        return reinterpret_cast<LRESULT>(field_);
    case WM_SIZE: PlaceEdit(); return 0;
    case WM_SETFOCUS:
        // Focus given to the control is passed to the edit, so tabbing in lands in the text.
        if (edit_) ::SetFocus(edit_);
        return 0;
    case WM_LBUTTONDOWN:
        if (edit_) ::SetFocus(edit_);
        return 0;
    default: return TSkinControl::Message(msg, wp, lp);
    }
}

LRESULT TImageEdit::EditHook::Message(UINT msg, WPARAM wp, LPARAM lp) {
    TImageEdit& self = owner_;
    switch (msg) {
    case WM_KEYDOWN:
        // Enter and Escape are swallowed even when no handler is set.
        if (wp == VK_RETURN) {
            if (self.OnEnterPress) self.OnEnterPress();
            return 0;
        }
        if (wp == VK_ESCAPE) {
            if (self.OnEscPress) self.OnEscPress();
            return 0;
        }
        break;
    case WM_CHAR:
        // A handler that returns false drops the character before the edit sees it.
        if (self.OnKeyPress && !self.OnKeyPress(static_cast<wchar_t>(wp))) return 0;
        // Enter and Escape were handled on key-down; the edit would beep.
        if (wp == L'\r' || wp == 27) return 0;
        break;
    case WM_SETFOCUS: {
        // The handlers run after the edit's own processing, so the focus change has already
        // happened.
        const LRESULT r = CallNext(msg, wp, lp);
        if (self.OnGetFocus) self.OnGetFocus();
        return r;
    }
    case WM_KILLFOCUS: {
        const LRESULT r = CallNext(msg, wp, lp);
        if (self.OnKillFocus) self.OnKillFocus();
        return r;
    }
    case WM_CONTEXTMENU:
        if (self.DisableRightClick) return 0;
        break;
    default: break;
    }
    return CallNext(msg, wp, lp);
}

// When the edit is destroyed, the pointer is cleared so no later call uses the dead handle.
void TImageEdit::EditHook::WindowDestroyed() { owner_.edit_ = nullptr; }

void TImageEdit::Paint(Graphics& g, HDC, int width, int height) {
    if (!Background) return;
    if (Stretch) Blend(g, Background, ToRectF(0, 0, width, height));
    else Blend(g, Background, ToRectF(0, 0, static_cast<int>(Background->GetWidth()), static_cast<int>(Background->GetHeight())));
}

// ---- TCircleProgressBar ----

TCircleProgressBar::TCircleProgressBar() : TSkinControl(L"KvCircleProgressBar") {}

TCircleProgressBar::~TCircleProgressBar() {
    if (Handle()) ::KillTimer(Handle(), kMarqueeTimer);
}

void TCircleProgressBar::SetRange(std::int64_t min, std::int64_t max) {
    min_ = min;
    max_ = max;
    Invalidate();
}

void TCircleProgressBar::SetPosition(std::int64_t position) {
    // A disabled bar ignores new positions. Values above max_ are clamped to it, and values below
    // min_ are not.
    if ((Handle() && !Enabled()) || position == position_) return;
    position_ = std::min(position, max_);
    Repaint();
    // OnChange fires only for positions outside marquee mode.
    if (!marquee_ && OnChange) OnChange();
}

void TCircleProgressBar::SetMarquee(bool on, unsigned interval_ms, std::int64_t step) {
    marquee_ = on;
    marquee_step_ = step;
    if (!Handle()) return;
    // SetTimer with the same id replaces a running timer, so a new interval takes effect at once.
    // Before Create only the settings are stored.
    if (on) ::SetTimer(Handle(), kMarqueeTimer, interval_ms, nullptr);
    else ::KillTimer(Handle(), kMarqueeTimer);
}

LRESULT TCircleProgressBar::Message(UINT msg, WPARAM wp, LPARAM lp) {
    if (msg == WM_TIMER && wp == kMarqueeTimer) {
        // Each tick goes through SetPosition, so a disabled bar freezes the marquee.
        SetPosition(MarqueeNext(position_, marquee_step_, max_));
        return 0;
    }
    return TSkinControl::Message(msg, wp, lp);
}

void TCircleProgressBar::Paint(Graphics& g, HDC dc, int width, int height) {
    const int percent = Percent();
    const REAL cx = width / 2.0f, cy = height / 2.0f;
    const REAL radius = static_cast<REAL>(CircleRadius(width, height, radius_per_));
    auto circle_rect = [&](REAL r) { return RectF(cx - r, cy - r, 2 * r, 2 * r); };
    REAL inner = radius;
    if (BGEnable) {
        Pen bg{ToColor(BGColor), static_cast<REAL>(S(BGWidth))};
        g.DrawEllipse(&bg, circle_rect(radius));
        // With a background and a non-Circle type, the bar is drawn inside the ring, its radius
        // reduced by both widths.
        if (Type != CircleType::Circle) inner = radius - S(BGWidth) - S(CircleWidth);
    }
    const REAL sweep = static_cast<REAL>(CircleSweepDegrees(percent));
    // A zero sweep or a non-positive radius draws no bar.
    if (sweep > 0 && inner > 0) {
        // GDI+ angles run clockwise from three o'clock; the bar starts at twelve.
        if (Type == CircleType::Pie) {
            SolidBrush fill{ToColor(CircleColor)};
            // -90 degrees is twelve o'clock, and a positive sweep runs clockwise.
            g.FillPie(&fill, circle_rect(inner), -90.0f, sweep);
        } else {
            Pen pen{ToColor(CircleColor), static_cast<REAL>(S(CircleWidth))};
            // Round caps give the arc rounded ends at both the start and the current position.
            pen.SetStartCap(LineCapRound);
            pen.SetEndCap(LineCapRound);
            g.DrawArc(&pen, circle_rect(inner), -90.0f, sweep);
        }
    }
    if (DisplayProgressText) {
        g.Flush();
        const std::wstring text = std::to_wstring(percent) + L"%";
        RECT r{0, 0, width, height};
        ::SetTextColor(dc, font_color_);
        ::DrawTextW(dc, text.c_str(), -1, &r, DT_SINGLELINE | DT_VCENTER | DT_CENTER);
    }
}

}  // namespace kv::controls
