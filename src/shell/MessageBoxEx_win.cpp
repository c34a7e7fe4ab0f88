/*
 * Shows a modal message box with optional check boxes, custom button captions and a countdown that
 * presses one button by itself. Each ShowWithChecks call makes one Dialog: Run calls Build, which
 * picks the standard buttons from the flag mask, asks Arrange for every rect (the msgbox layout
 * rules over texts measured at the monitor's scale) and creates the window and its controls; Run
 * then spins its own message loop until Finish or the window's destruction sets done_. Clicks,
 * Escape, Enter, closing and the countdown all end in Finish, where the first answer wins. A DPI
 * change re-runs Arrange and Place with the dialog's centre kept.
 */
#include "shell/MessageBoxEx.h"

#include <commctrl.h>

#include "base/Log.h"
#include "base/Win.h"
#include "base/WinDpi.h"
#include "base/Window.h"
#include "controls/Artwork.h"
#include "controls/SkinControls.h"
#include "shell/MessageBoxExLayout.h"

namespace kv {
namespace {

using controls::TImageButton;
using controls::TImageCheckBox;

// One standard button: the bit tested in the caller's `buttons` mask, the value Run returns when
// it is pressed, and the caption used when the caller gives none.
struct StandardButton {
    unsigned flag;
    int result;
    const char* caption;
};

// The table's order is the order of the buttons on the dialog, whatever order the caller's flags
// come in; Build falls back to entry 2, the mbOK one, when no flag matches.
const StandardButton kStandardButtons[] = {
    {mbYes, mrYes, "是(&Y)"},       {mbNo, mrNo, "否(&N)"},         {mbOK, mrOk, "确定"},
    {mbCancel, mrCancel, "取消"},   {mbAbort, mrAbort, "中止(&A)"}, {mbRetry, mrRetry, "重试(&R)"},
    {mbIgnore, mrIgnore, "忽略(&I)"},
};

constexpr int kMaxMessageWidth = 420;
constexpr int kCheckFrame = 13;  // box glyph + 4 px gap = kCheckHeight
// Polls only, so a late or merged WM_TIMER is made up by the catch-up loop in Message, not lost.
constexpr UINT kCountdownPollMs = 200;

// One modal run: constructed, Run once, destroyed; the countdown length and the icon type are
// fixed at construction.
class Dialog : public Window {
public:
    Dialog(IClock& clock, int seconds, DialogType type) : clock_(clock), seconds_(seconds), type_(type) {}
    ~Dialog() override {
        // The window goes first: while it lives it paints with the brush.
        DestroyHandle();
        // Deleted only after DestroyHandle, since WM_CTLCOLOR* replies hand this brush to the
        // controls.
        if (white_) ::DeleteObject(white_);
    }

    // Fills `checks` with the final box states (resized to the number of texts) and returns the
    // pressed button's result, or mrCancel when the dialog could not be built or was closed.
    int Run(HWND owner, const std::string& caption, const std::string& message, int countdown,
            const std::vector<std::string>& check_texts, const std::vector<std::string>& captions, unsigned buttons,
            std::vector<bool>& checks);

private:
    // Where everything goes at a scale: the layout rules work in design
    // pixels, the texts are measured at the scale and rounded up into them.
    struct Placement {
        msgbox::BaseLayout base;
        msgbox::Layout layout;
    };
    // Const and window-free apart from a memory DC, so both Build and DpiChanged can call it for
    // any scale.
    Placement Arrange(const Dpi& dpi) const;
    // Sizes the dialog (its centre kept when `keep_centre`) and places the
    // label, buttons and boxes.
    void Place(const Placement& p, bool keep_centre);
    void DpiChanged(const Dpi& dpi) override;
    LRESULT Message(UINT msg, WPARAM wp, LPARAM lp) override;
    // The modal loop ends with the window, however it ended.
    void WindowDestroyed() override { done_ = true; }
    // Returns false on the first control that cannot be created; Run then returns mrCancel without
    // showing anything.
    bool Build(HWND owner, const std::string& caption, const std::string& message, int countdown,
               const std::vector<std::string>& check_texts, const std::vector<std::string>& captions,
               unsigned buttons, const std::vector<bool>& checks);
    void Tick();
    void PaintIcon(HDC dc) const;
    void Finish(int result) {
        // The first answer stands: a close that was already queued must not
        // turn a pressed button into "cancel".
        if (done_) return;
        result_ = result;
        done_ = true;
        // A click sent from another thread runs inside GetMessage, which
        // would go on waiting; a posted message lets the loop see done_.
        ::PostMessageW(Handle(), WM_NULL, 0, 0);
    }

    // A reference: TMessageBoxEx owns the clock and outlives the Dialog it makes on the stack.
    IClock& clock_;
    int seconds_;
    DialogType type_;
    // What the dialog shows, kept for a new layout at another scale.
    std::string message_;
    std::vector<std::string> check_texts_, captions_;
    // Pointers into kStandardButtons, in table order; Build reads the result of button i from
    // entry i.
    std::vector<const StandardButton*> standard_;
    int countdown_ = 0;
    HWND label_ = nullptr;
    HWND tooltip_ = nullptr;
    // Made together with the object, before any window, so every WM_CTLCOLOR* reply has a brush to
    // return.
    HBRUSH white_ = ::CreateSolidBrush(RGB(255, 255, 255));
    std::vector<std::unique_ptr<TImageButton>> buttons_;
    // text_index ties each box to its slot in the caller's vector, so Run writes states back to
    // the right place.
    struct Check { int text_index; std::unique_ptr<TImageCheckBox> box; };
    std::vector<Check> checks_;
    // Not owning: points into buttons_, or null when no button counts down.
    TImageButton* countdown_button_ = nullptr;
    std::string countdown_caption_;
    // Whole seconds already counted; Tick raises it by one until it reaches seconds_.
    int ticks_ = 0;
    std::uint32_t countdown_start_ = 0;
    bool countdown_running_ = false;
    bool done_ = false;
    // Stays mrCancel when the loop ends without Finish, e.g. on WM_QUIT or when the window is
    // destroyed.
    int result_ = mrCancel;
};

// DT_CALCRECT only measures: with DT_WORDBREAK the text wraps at max_width and the height grows;
// with DT_SINGLELINE and width 0 the rect widens to the whole line.
SIZE MeasureText(HDC dc, const std::string& text, UINT format, int max_width) {
    RECT r{0, 0, max_width, 0};
    const std::wstring w = ToWide(text);
    ::DrawTextW(dc, w.c_str(), static_cast<int>(w.size()), &r, format | DT_CALCRECT);
    return {r.right - r.left, r.bottom - r.top};
}

// Measures in device pixels and converts into design pixels rounded up, e.g. a 301 px message at
// 150% becomes 201 rather than 200, so the layout never leaves a text less room than it needs.
Dialog::Placement Dialog::Arrange(const Dpi& dpi) const {
    HFONT font = controls::UiFont(dpi);
    HDC screen = ::GetDC(nullptr);
    // A memory DC compatible with the screen is enough for measuring, so the screen DC is released
    // at once.
    HDC dc = ::CreateCompatibleDC(screen);
    ::ReleaseDC(nullptr, screen);
    HGDIOBJ old_font = ::SelectObject(dc, font);
    // The wrap width is the design limit scaled, so the message wraps at the same design width on
    // every monitor.
    const SIZE msg_size = MeasureText(dc, message_, DT_WORDBREAK | DT_NOPREFIX, dpi.Scale(kMaxMessageWidth));

    msgbox::BaseInput in;
    in.message_width = dpi.UnscaleCeil(msg_size.cx);
    in.message_height = dpi.UnscaleCeil(msg_size.cy);
    // Custom dialogs have no icon, matching PaintIcon, which draws nothing for them.
    in.icon = type_ != DialogType::Custom;
    in.button_count = static_cast<int>(standard_.size());
    Placement p;
    p.base = msgbox::StandardLayout(in);
    // The lambda holds the DC by value and is only called inside msgbox::Arrange, before the DC is
    // deleted below.
    p.layout = msgbox::Arrange(p.base, check_texts_, captions_, countdown_, [dc, &dpi](std::string_view s) {
        return dpi.UnscaleCeil(static_cast<int>(MeasureText(dc, std::string(s), DT_SINGLELINE, 0).cx));
    });
    ::SelectObject(dc, old_font);
    ::DeleteDC(dc);
    return p;
}

bool Dialog::Build(HWND owner, const std::string& caption, const std::string& message, int countdown,
                   const std::vector<std::string>& check_texts, const std::vector<std::string>& captions,
                   unsigned buttons, const std::vector<bool>& checks) {
    // PaintIcon draws with GDI+, so without it the dialog is not built.
    if (!controls::EnsureGdiplus()) return false;
    for (const auto& b : kStandardButtons)
        if (buttons & b.flag) standard_.push_back(&b);
    // An empty or unknown mask still gives one button to press.
    if (standard_.empty()) standard_.push_back(&kStandardButtons[2]);
    message_ = message;
    check_texts_ = check_texts;
    countdown_ = countdown;
    // No custom captions: the standard ones.
    captions_ = captions;
    // Captions follow standard_'s order, so the caption at position i goes on the button returning
    // standard_[i]->result.
    if (captions_.empty())
        for (const auto* b : standard_) captions_.push_back(b->caption);

    // Centred on the owner; without one, on the work area; at the scale of
    // the monitor under that centre.
    RECT around;
    // Falls back to the work area both without an owner and when its rect cannot be read.
    if (!owner || !::GetWindowRect(owner, &around)) ::SystemParametersInfoW(SPI_GETWORKAREA, 0, &around, 0);
    // The scale is set before creating the window so its first size is already right for that
    // monitor.
    SetDpi(DpiAtPoint({(around.left + around.right) / 2, (around.top + around.bottom) / 2}));
    const Placement placement = Arrange(WindowDpi());
    const msgbox::Layout& layout = placement.layout;

    const DWORD style = WS_POPUP | WS_CAPTION | WS_SYSMENU | WS_CLIPCHILDREN;
    const DWORD ex_style = WS_EX_DLGMODALFRAME;
    const RECT frame = FrameForDpi(
        {0, 0, WindowDpi().Scale(layout.client_width), WindowDpi().Scale(layout.client_height)}, style, ex_style,
        WindowDpi());
    // Centring, e.g. an owner spanning 0..1920 and a 400 px wide window: x = 0 + (1920 - 400) / 2
    // = 760.
    const int w = frame.right - frame.left, h = frame.bottom - frame.top;
    const int x = around.left + ((around.right - around.left) - w) / 2;
    const int y = around.top + ((around.bottom - around.top) - h) / 2;
    const WindowClass window_class{kMessageBoxExClass, 0, ::LoadCursorW(nullptr, IDC_ARROW),
                                   static_cast<HBRUSH>(::GetStockObject(WHITE_BRUSH))};
    if (!CreateHandle(window_class, ex_style, ToWide(caption).c_str(), style, x, y, w, h, owner)) return false;

    // Created at 1×1; Place below gives the label its rect and font.
    label_ = ::CreateWindowExW(0, L"STATIC", ToWide(message).c_str(), WS_CHILD | WS_VISIBLE | SS_LEFT | SS_NOPREFIX,
                               0, 0, 1, 1, Handle(), reinterpret_cast<HMENU>(static_cast<INT_PTR>(kLabelId)), nullptr,
                               nullptr);

    for (std::size_t i = 0; i < layout.buttons.size(); ++i) {
        const auto& place = layout.buttons[i];
        auto button = std::make_unique<TImageButton>();
        button->SetCaption(place.caption);
        // The result comes from the standard button at the same position even when the caption is
        // custom.
        button->ModalResult = standard_[i]->result;
        if (!button->Create(Handle(), standard_[i]->result, place.rect.left, place.rect.top, place.rect.width,
                            place.rect.height))
            return false;
        button->UseDefaultFaces();
        button->SetVisible(place.visible);
        // Remembered before the move, since afterwards `button` is empty.
        if (static_cast<int>(i) == layout.countdown_button) countdown_button_ = button.get();
        buttons_.push_back(std::move(button));
    }

    // The tool-tip window is created only when at least one box has tool-tip text.
    if (std::any_of(layout.checks.begin(), layout.checks.end(), [](const auto& c) { return !c.tooltip.empty(); })) {
        INITCOMMONCONTROLSEX icc{sizeof(icc), ICC_WIN95_CLASSES};
        ::InitCommonControlsEx(&icc);
        tooltip_ = ::CreateWindowExW(WS_EX_TOPMOST, TOOLTIPS_CLASSW, nullptr, WS_POPUP | TTS_ALWAYSTIP | TTS_NOPREFIX,
                                     CW_USEDEFAULT, CW_USEDEFAULT, CW_USEDEFAULT, CW_USEDEFAULT, Handle(), nullptr,
                                     nullptr, nullptr);
    }
    for (const auto& place : layout.checks) {
        auto box = std::make_unique<TImageCheckBox>();
        box->BoxSize = kCheckFrame;
        box->SetCaption(place.caption);
        // A text index past the caller's states starts unchecked instead of reading out of range.
        const bool initially = static_cast<std::size_t>(place.text_index) < checks.size() && checks[place.text_index];
        box->SetChecked(initially);
        if (!box->Create(Handle(), kCheckIdBase + place.text_index, place.rect.left, place.rect.top, place.rect.width,
                         place.rect.height))
            return false;
        if (tooltip_ && !place.tooltip.empty()) {
            std::wstring tip = ToWide(place.tooltip);
            TTTOOLINFOW ti{};
            ti.cbSize = TTTOOLINFOW_V2_SIZE;
            // TTF_IDISHWND makes uId the box's window handle, and TTF_SUBCLASS lets the tool-tip
            // watch that window's mouse messages itself.
            ti.uFlags = TTF_IDISHWND | TTF_SUBCLASS;
            ti.hwnd = Handle();
            ti.uId = reinterpret_cast<UINT_PTR>(box->Handle());
            ti.lpszText = tip.data();
            ::SendMessageW(tooltip_, TTM_ADDTOOLW, 0, reinterpret_cast<LPARAM>(&ti));
        }
        checks_.push_back({place.text_index, std::move(box)});
    }

    if (countdown_button_) {
        countdown_caption_ = countdown_button_->Caption();
        countdown_button_->SetCaption(msgbox::CountdownCaption(countdown_caption_, seconds_));
        ticks_ = 0;
        // The start time makes elapsed seconds independent of how often the timer fires.
        countdown_start_ = clock_.Now();
        countdown_running_ = true;
        // The timer only polls: the seconds come from the clock, so a test's
        // clock decides when the button is pressed.
        ::SetTimer(Handle(), kCountdownTimerId, kCountdownPollMs, nullptr);
    }
    // Not re-centred: the window was already created at the computed size and position.
    Place(placement, false);
    return true;
}

void Dialog::Place(const Placement& p, bool keep_centre) {
    const Dpi& dpi = WindowDpi();
    const msgbox::Layout& layout = p.layout;
    // Resizes about the current centre, e.g. a window spanning 100..500 that must become 600 wide
    // gets left = (100 + 500 - 600) / 2 = 0.
    if (keep_centre) {
        RECT now;
        ::GetWindowRect(Handle(), &now);
        const DWORD style = static_cast<DWORD>(::GetWindowLongW(Handle(), GWL_STYLE));
        const DWORD ex_style = static_cast<DWORD>(::GetWindowLongW(Handle(), GWL_EXSTYLE));
        const RECT frame =
            FrameForDpi({0, 0, dpi.Scale(layout.client_width), dpi.Scale(layout.client_height)}, style, ex_style, dpi);
        const int w = frame.right - frame.left, h = frame.bottom - frame.top;
        ::SetWindowPos(Handle(), nullptr, (now.left + now.right - w) / 2, (now.top + now.bottom - h) / 2, w, h,
                       SWP_NOZORDER | SWP_NOACTIVATE);
    }
    const Dpi::Rect label = dpi.Scale(Dpi::Rect{p.base.label.left, p.base.label.top, p.base.label.width,
                                                p.base.label.height});
    ::MoveWindow(label_, label.left, label.top, label.width, label.height, TRUE);
    ::SendMessageW(label_, WM_SETFONT, reinterpret_cast<WPARAM>(controls::UiFont(dpi)), TRUE);
    // Both sizes bound each loop, so a layout with more rects than controls touches no missing
    // control.
    for (std::size_t i = 0; i < layout.buttons.size() && i < buttons_.size(); ++i) {
        const auto& r = layout.buttons[i].rect;
        buttons_[i]->SetBounds(r.left, r.top, r.width, r.height);
    }
    for (std::size_t i = 0; i < layout.checks.size() && i < checks_.size(); ++i) {
        const auto& r = layout.checks[i].rect;
        checks_[i].box->SetBounds(r.left, r.top, r.width, r.height);
    }
}

void Dialog::DpiChanged(const Dpi& dpi) {
    Window::DpiChanged(dpi);
    // Only with a window is there anything to move; the new layout keeps the dialog's centre.
    if (Handle()) Place(Arrange(dpi), true);
}

int Dialog::Run(HWND owner, const std::string& caption, const std::string& message, int countdown,
                const std::vector<std::string>& check_texts, const std::vector<std::string>& captions,
                unsigned buttons, std::vector<bool>& checks) {
    // Extra states are dropped and missing ones become false, one per text.
    checks.resize(check_texts.size());
    const bool built = Build(owner, caption, message, countdown, check_texts, captions, buttons, checks);
    if (!built) {
        LogError("message box: the dialog could not be created: " + caption);
        return mrCancel;
    }
    const bool owner_was_enabled = owner && ::IsWindowEnabled(owner);
    // Disabling the owner is what makes the dialog modal; it is re-enabled only if it was enabled
    // before.
    if (owner_was_enabled) ::EnableWindow(owner, FALSE);
    ::ShowWindow(Handle(), SW_SHOW);
    ::UpdateWindow(Handle());
    MSG msg;
    while (!done_) {
        const BOOL got = ::GetMessageW(&msg, nullptr, 0, 0);
        // GetMessageW returns 0 for WM_QUIT, -1 on error.
        if (got == 0) {
            // WM_QUIT belongs to the outer loop: hand it back.
            ::PostQuitMessage(static_cast<int>(msg.wParam));
            break;
        }
        if (got < 0) break;
        // IsDialogMessageW handles Tab between controls and turns Enter and Escape into WM_COMMAND
        // IDOK and IDCANCEL with lParam 0.
        if (!::IsDialogMessageW(Handle(), &msg)) {
            ::TranslateMessage(&msg);
            ::DispatchMessageW(&msg);
        }
    }
    ::KillTimer(Handle(), kCountdownTimerId);
    // The boxes are read while they still exist, before the window below is destroyed.
    for (const auto& c : checks_)
        if (static_cast<std::size_t>(c.text_index) < checks.size()) checks[c.text_index] = c.box->Checked();
    // The owner is enabled again before the dialog goes, or Windows would
    // activate some other program's window.
    if (owner_was_enabled) ::EnableWindow(owner, TRUE);
    ::DestroyWindow(Handle());
    return result_;
}

LRESULT Dialog::Message(UINT msg, WPARAM wp, LPARAM lp) {
    switch (msg) {
    case WM_COMMAND: {
        const int id = LOWORD(wp);
        // lParam 0 means no control sent it, as with the IDOK and IDCANCEL that IsDialogMessageW
        // makes.
        if (lp == 0) {
            // Keyboard: Escape closes, Enter presses the first visible button.
            if (id == IDCANCEL) Finish(mrCancel);
            // Hidden buttons are skipped, so Enter presses the first button the user can see, in
            // buttons_ order.
            if (id == IDOK)
                for (auto& b : buttons_)
                    if (::IsWindowVisible(b->Handle())) {
                        b->Click();
                        break;
                    }
            return 0;
        }
        for (auto& b : buttons_)
            if (reinterpret_cast<HWND>(lp) == b->Handle()) {
                // A press stops the countdown so no later tick presses the countdown button as
                // well.
                if (countdown_running_) {
                    countdown_running_ = false;
                    ::KillTimer(Handle(), kCountdownTimerId);
                }
                Finish(b->ModalResult);
            }
        return 0;
    }
    case WM_TIMER:
        if (wp == kCountdownTimerId && countdown_running_) {
            // Whole seconds since the start; the loop calls Tick until ticks_ catches up, e.g. a
            // poll delayed to 3.4 s after a count of 1 runs Tick twice.
            const std::uint32_t elapsed = (clock_.Now() - countdown_start_) / 1000;
            while (countdown_running_ && static_cast<std::uint32_t>(ticks_) < elapsed) Tick();
        }
        return 0;
    case WM_CLOSE: Finish(mrCancel); return 0;
    case WM_DPICHANGED: AcceptDpiChange(wp, lp); return 0;
    // The label's text and background colours; the returned brush paints the rest of its rect.
    case WM_CTLCOLORSTATIC:
        ::SetBkColor(reinterpret_cast<HDC>(wp), RGB(255, 255, 255));
        ::SetTextColor(reinterpret_cast<HDC>(wp), RGB(38, 38, 38));
        return reinterpret_cast<LRESULT>(white_);
    case WM_CTLCOLORBTN: return reinterpret_cast<LRESULT>(white_);
    case WM_PAINT: {
        PAINTSTRUCT ps;
        HDC dc = ::BeginPaint(Handle(), &ps);
        PaintIcon(dc);
        ::EndPaint(Handle(), &ps);
        return 0;
    }
    default: return Window::Message(msg, wp, lp);
    }
}

// Example with seconds_ = 5: ticks 1 to 4 show 4 down to 1, tick 5 stops the timer and presses the
// button.
void Dialog::Tick() {
    ++ticks_;
    if (ticks_ >= seconds_) {
        countdown_running_ = false;
        ::KillTimer(Handle(), kCountdownTimerId);
        countdown_button_->Click();
        return;
    }
    countdown_button_->SetCaption(msgbox::CountdownCaption(countdown_caption_, seconds_ - ticks_));
}

void Dialog::PaintIcon(HDC dc) const {
    using namespace Gdiplus;
    if (type_ == DialogType::Custom) return;
    // The icon is drawn as a 32×32 design-pixel square at (12, 12) and scaled by the transform
    // below.
    Graphics g(dc);
    g.SetSmoothingMode(SmoothingModeAntiAlias);
    g.SetPixelOffsetMode(PixelOffsetModeHalf);
    // Drawn in design pixels at the dialog's scale.
    const float f = WindowDpi().Factor();
    if (f != 1.0f) g.ScaleTransform(f, f);
    const REAL x = 12, y = 12, s = 32;
    ARGB color = controls::art::kAccent;
    // Warning and Error replace the accent colour; the other types keep it.
    if (type_ == DialogType::Warning) color = 0xFFF0A020;
    if (type_ == DialogType::Error) color = 0xFFE5484D;
    SolidBrush fill{Color(color)};
    if (type_ == DialogType::Warning) {
        // The triangle is inset by a pixel or three from the square so the antialiased edges stay
        // inside it.
        const PointF tri[] = {{x + s / 2, y + 1}, {x + s - 1, y + s - 3}, {x + 1, y + s - 3}};
        g.FillPolygon(&fill, tri, 3);
    } else {
        g.FillEllipse(&fill, x, y, s, s);
    }
    SolidBrush white{Color(controls::art::kWhite)};
    Pen stroke{Color(controls::art::kWhite), 3.2f};
    stroke.SetStartCap(LineCapRound);
    stroke.SetEndCap(LineCapRound);
    const REAL cx = x + s / 2;
    switch (type_) {
    case DialogType::Information:
        g.FillEllipse(&white, cx - 2.2f, y + 7, 4.4f, 4.4f);
        g.DrawLine(&stroke, cx, y + 15, cx, y + 25);
        break;
    case DialogType::Warning:
        g.DrawLine(&stroke, cx, y + 11, cx, y + 19);
        g.FillEllipse(&white, cx - 2, y + 22.5f, 4.0f, 4.0f);
        break;
    case DialogType::Error:
        g.DrawLine(&stroke, x + 11, y + 11, x + 21, y + 21);
        g.DrawLine(&stroke, x + 21, y + 11, x + 11, y + 21);
        break;
    case DialogType::Confirmation: {
        GraphicsPath hook;
        // A 270° arc starting at 180° forms the question mark's hook, above the stem and the dot.
        hook.AddArc(cx - 5.5f, y + 7, 11.0f, 10.0f, 180, 270);
        g.DrawPath(&stroke, &hook);
        g.DrawLine(&stroke, cx, y + 17, cx, y + 19.5f);
        g.FillEllipse(&white, cx - 2, y + 23, 4.0f, 4.0f);
        break;
    }
    case DialogType::Custom: break;
    }
}

}  // namespace

TMessageBoxEx::TMessageBoxEx(std::shared_ptr<IClock> clock) : clock_(std::move(clock)) {
    // Without a clock the real one is used, so only tests need to pass one.
    if (!clock_) clock_ = MakeRealClock();
}

TMessageBoxEx::~TMessageBoxEx() = default;

int TMessageBoxEx::ShowWithChecks(HWND owner, const std::string& caption, const std::string& message,
                                  int countdown_button, const std::vector<std::string>& check_texts,
                                  const std::vector<std::string>& captions, unsigned buttons, DialogType type) {
    // A fresh Dialog per call, so nothing is left over from an earlier box; Checks receives the
    // final states.
    Dialog dialog(*clock_, CountdownSeconds, type);
    return dialog.Run(owner, caption, message, countdown_button, check_texts, captions, buttons, Checks);
}

int TMessageBoxEx::ShowWithCheck(HWND owner, const std::string& caption, const std::string& message,
                                 int countdown_button, const std::string& check_text,
                                 const std::vector<std::string>& captions, unsigned buttons, DialogType type) {
    // The single box starts from DontShowAgain, and its final state is written back to it.
    Checks.assign(1, DontShowAgain);
    const int result = ShowWithChecks(owner, caption, message, countdown_button, {check_text}, captions, buttons, type);
    if (!Checks.empty()) DontShowAgain = Checks[0];
    return result;
}

int TMessageBoxEx::ShowWithCheckDefault(HWND owner, const std::string& caption, const std::string& message,
                                        int countdown_button, const std::string& check_text,
                                        const std::vector<std::string>& captions, unsigned buttons,
                                        DialogType type) {
    // Forwards its arguments unchanged to ShowWithCheck.
    return ShowWithCheck(owner, caption, message, countdown_button, check_text, captions, buttons, type);
}

TMessageBoxEx& MessageBoxEx() {
    // A function-local static: one shared instance, made on the first call.
    static TMessageBoxEx instance;
    return instance;
}

}  // namespace kv
