#pragma once
// The skinned controls: real child windows (tests and the message box reach
// them by handle and by the button messages), drawn with GDI+ from pictures.
// One object owns one window; the program's window procedure (base/Window.h)
// routes to the object.
//
// Positions and sizes are design (96-DPI) pixels: a control takes its
// parent's scale when it is made and turns its bounds, font and pictures into
// device pixels itself, again whenever the scale changes (DpiChanged).
//
// Every control answers BM_CLICK (a click as if by the mouse); the check box
// and radio button also answer BM_GETCHECK and BM_SETCHECK. A click is
// reported to the parent as WM_COMMAND (id, BN_CLICKED) after OnClick.
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "base/Window.h"
#include "controls/Artwork.h"
#include "controls/Gdip_win.h"
#include "controls/SkinRules.h"

namespace kv::controls {

enum class TextAlign { Left, Center, Right };
enum class Ellipsis { None, Path, End, Word };

class TSkinControl : public Window {
public:
    ~TSkinControl() override;

    // Creates the child window at the parent's scale (bounds in design
    // pixels); false when the class or window cannot be made.
    bool Create(HWND parent, int id, int x, int y, int width, int height);
    // The object behind a control window this module made, or nullptr.
    static TSkinControl* FromHandle(HWND hwnd);

    // Design pixels.
    void SetBounds(int x, int y, int width, int height);
    const Dpi::Rect& DesignBounds() const { return design_; }
    void SetEnabled(bool enabled);
    bool Enabled() const;
    void SetVisible(bool visible);
    virtual void SetCaption(std::string caption);
    const std::string& Caption() const { return caption_; }
    void SetFont(FontStyle font);
    HFONT Font() const { return font_; }
    // Takes the caption font of the visual style's rebar bands, so captions
    // match the system's toolbars; without an active theme the font stays.
    // Returns whether the theme font was taken.
    bool UseExplorerFont();
    void SetFontColor(COLORREF color);

    std::function<void()> OnClick;

protected:
    explicit TSkinControl(const wchar_t* class_name) : class_name_(class_name) {}
    LRESULT Message(UINT msg, WPARAM wp, LPARAM lp) override;
    void DpiChanged(const Dpi& dpi) override;
    // The pictures a control draws at its size: made at creation, after a
    // change of size and after a change of scale.
    virtual void MakePictures() {}
    // Design pixels to device pixels at the control's scale.
    int S(int design) const { return WindowDpi().Scale(design); }
    // Shapes with GDI+ on g, then text with GDI on dc (crisper for Chinese
    // at small sizes than GDI+ text).
    virtual void Paint(Gdiplus::Graphics& g, HDC dc, int width, int height) = 0;
    // Redraws now: paints synchronously and processes no other message.
    void Repaint();
    void Invalidate();
    void FireClick();
    void DrawCaption(HDC dc, RECT rect, UINT format, COLORREF color) const;
    int ClientWidth() const;
    int ClientHeight() const;

    HFONT font_ = nullptr;
    COLORREF font_color_ = RGB(51, 51, 51);
    std::string caption_;

private:
    void PlaceWindow();
    FontStyle font_spec_;
    Dpi::Rect design_;
    // The font UseExplorerFont made; released with the control.
    HFONT theme_font_ = nullptr;
    void PaintBuffered(HDC target);
    // The whole control drawn straight into dc (its client coordinates).
    void PaintWhole(HDC dc);
    const wchar_t* class_name_;
};

// Blends a picture (or one frame of a strip) into a rectangle.
void Blend(Gdiplus::Graphics& g, const Picture& picture, const Gdiplus::RectF& dest);
void BlendFrame(Gdiplus::Graphics& g, const Picture& strip, int frame, int frame_width, const Gdiplus::RectF& dest);

// Draws one face of a button at a size in device pixels and a scale.
using FacePainter = std::function<Picture(int width, int height, Face face, const Dpi& dpi)>;

class TImageButton : public TSkinControl {
public:
    TImageButton();
    // Pictures by face, drawn as they are; used when no painter is set.
    Picture PngNormal, PngOver, PngClick, PngDown, PngDisable;
    Picture PngBadge;
    TextAlign Alignment = TextAlign::Center;
    Ellipsis EllipsisPosition = Ellipsis::None;
    int CaptionXOffset = 0, CaptionYOffset = 0;  // design pixels
    bool OffsetClick = false;
    bool Stretch = false;
    std::optional<COLORREF> BackgroundColor, OverFontColor, DownFontColor;
    std::optional<COLORREF> DisabledFontColor = RGB(160, 166, 175);
    int GroupIndex = 0;
    bool AllowClick = true;
    int ModalResult = 0;

    void SetButtonType(ButtonType type);
    ButtonType GetButtonType() const { return type_; }
    void SetDown(bool down);
    bool Down() const { return down_; }
    ButtonState State() const { return state_; }
    void SetBadgeNum(int number);
    int BadgeNum() const { return badge_num_; }
    // The faces are drawn by painter at the button's size and scale, each
    // when it is first shown (a window of many buttons shows few faces at
    // first), again after a change of size or scale.
    void SetFaces(FacePainter painter);
    // The face as it is drawn now (the painter's, made if needed).
    Picture FacePicture(Face face);
    // Our drawn faces.
    void UseDefaultFaces();
    void Click();

protected:
    LRESULT Message(UINT msg, WPARAM wp, LPARAM lp) override;
    void Paint(Gdiplus::Graphics& g, HDC dc, int width, int height) override;
    void MakePictures() override;

private:
    void MouseEnter();
    void MouseLeave();
    void SetState(ButtonState state);
    ButtonType type_ = ButtonType::None;
    ButtonState state_ = ButtonState::Normal;
    bool down_ = false;
    bool hover_ = false;
    bool tracking_ = false;
    int badge_num_ = 0;
    FacePainter painter_;
    Picture painted_[5];  // the painter's faces, by Face
    // The design bounds the button had before a badge grew it.
    std::optional<Dpi::Rect> before_badge_;
};

class TImageCheckBox : public TSkinControl {
public:
    TImageCheckBox();
    Picture PngCheckBox;  // 12 frames, drawn at BoxSize
    int BoxSize = 16;     // design pixels; set before Create
    bool ReadOnly = false;
    bool AlignRight = false;
    bool EndEllipsis = false;
    void SetState(CheckState state);
    CheckState State() const { return state_; }
    void SetChecked(bool checked) { SetState(checked ? CheckState::Checked : CheckState::Unchecked); }
    bool Checked() const { return state_ == CheckState::Checked; }
    int Frame() const;

protected:
    LRESULT Message(UINT msg, WPARAM wp, LPARAM lp) override;
    void Paint(Gdiplus::Graphics& g, HDC dc, int width, int height) override;
    void MakePictures() override;

private:
    void ToggleByUser();
    CheckState state_ = CheckState::Unchecked;
    bool hover_ = false;
    bool pressed_ = false;
};

class TImageRadioButton : public TSkinControl {
public:
    TImageRadioButton();
    Picture PngRadioButton;  // 12 frames, drawn at BoxSize
    int BoxSize = 16;        // design pixels; set before Create
    bool AlignRight = false;
    void SetChecked(bool checked);
    bool Checked() const { return checked_; }
    int Frame() const;

protected:
    LRESULT Message(UINT msg, WPARAM wp, LPARAM lp) override;
    void Paint(Gdiplus::Graphics& g, HDC dc, int width, int height) override;
    void MakePictures() override;

private:
    bool checked_ = false;
    bool hover_ = false;
};

class TImageProgressbar : public TSkinControl {
public:
    TImageProgressbar();
    Picture PicMain, PicBarLeft, PicBarCenter, PicBarRight;
    bool ShowCaption = false;
    void SetRange(std::int64_t min, std::int64_t max);
    void SetPosition(std::int64_t position);
    std::int64_t Position() const { return position_; }
    std::int64_t Max() const { return max_; }
    // Our drawn track and bar at the current size (and again after a change
    // of size or scale).
    void UseDefaultPictures();

    // An animated GIF that plays instead of the painted bar while Animate is
    // on. Any other picture is refused and clears it (false).
    bool SetPicAnimate(std::vector<std::uint8_t> gif);
    bool HasPicAnimate() const { return animation_ != nullptr; }
    void SetAnimate(bool on);
    bool Animate() const { return animate_; }
    int AnimationFrame() const { return frame_; }
    int AnimationFrames() const { return static_cast<int>(delays_.size()); }
    ~TImageProgressbar() override;

protected:
    void Paint(Gdiplus::Graphics& g, HDC dc, int width, int height) override;
    LRESULT Message(UINT msg, WPARAM wp, LPARAM lp) override;
    void MakePictures() override;

private:
    void Schedule();
    bool default_pictures_ = false;

    std::int64_t min_ = 0, max_ = 100, position_ = 0;
    // The image reads its frames from the stream for as long as it lives.
    IStream* stream_ = nullptr;
    std::unique_ptr<Gdiplus::Bitmap> animation_;
    std::vector<unsigned> delays_;  // ms per frame
    int frame_ = 0;
    bool animate_ = false;
};

// An edit box over a picture: the window draws the background and owns a
// borderless single-line edit placed inside it.
class TImageEdit : public TSkinControl {
public:
    TImageEdit();
    ~TImageEdit() override;
    Picture Background;  // our drawn field unless set before Create
    bool Stretch = true;
    int TextXOffset = 0;  // design pixels
    bool DisableRightClick = false;
    COLORREF EditFontColor = RGB(38, 38, 38);

    // Makes the inner edit; call after Create. It takes the text, the
    // read-only state and the field's enabled state set before it existed,
    // so a page may make it only when it is first shown.
    bool CreateEdit();
    HWND Edit() const { return edit_; }
    void SetText(const std::string& text);
    std::string Text() const;
    void SetReadOnly(bool read_only);

    std::function<void()> OnChange, OnEnterPress, OnEscPress, OnGetFocus, OnKillFocus;
    // Every character first; returning false swallows it.
    std::function<bool(wchar_t)> OnKeyPress;

protected:
    LRESULT Message(UINT msg, WPARAM wp, LPARAM lp) override;
    void Paint(Gdiplus::Graphics& g, HDC dc, int width, int height) override;
    void MakePictures() override;

private:
    bool default_background_ = false;
    bool read_only_ = false;
    // The inner edit's keys, focus changes and context menu, seen before the
    // edit sees them.
    class EditHook : public WindowSubclass {
    public:
        explicit EditHook(TImageEdit& owner) : owner_(owner) {}

    protected:
        LRESULT Message(UINT msg, WPARAM wp, LPARAM lp) override;
        void WindowDestroyed() override;

    private:
        TImageEdit& owner_;
    };

    void PlaceEdit();
    HWND edit_ = nullptr;
    HBRUSH field_ = nullptr;
    EditHook edit_hook_{*this};
};

// A drop-down list: a field showing the chosen item with an arrow at its
// right; a click (or F4, Alt+Down) opens the items as a menu under the
// field, the arrow keys step through them. A choice by the user sets the
// index, then calls OnChange and tells the parent (WM_COMMAND, CBN_SELCHANGE);
// SetItemIndex does neither. Shows the hand cursor.
class TImageComboBox : public TSkinControl {
public:
    TImageComboBox();
    void Clear();
    void Add(std::string item);
    void Delete(int index);
    const std::vector<std::string>& Items() const { return items_; }
    int Count() const { return static_cast<int>(items_.size()); }
    // -1 when nothing is chosen.
    int ItemIndex() const { return index_; }
    void SetItemIndex(int index);
    // The chosen item's text; "" when nothing is chosen.
    std::string Text() const;
    // Opens the item menu under the field and waits for the user (the menu's
    // own modal loop); a chosen item is taken as by ChooseByUser.
    void DropDown();
    // What the user's choice does: the index, OnChange, the parent's notice.
    void ChooseByUser(int index);
    // The menu while DropDown shows it (for the tests that work it), else null.
    HMENU OpenMenu() const { return menu_; }

    std::function<void()> OnChange;

protected:
    LRESULT Message(UINT msg, WPARAM wp, LPARAM lp) override;
    void Paint(Gdiplus::Graphics& g, HDC dc, int width, int height) override;
    void MakePictures() override;

private:
    std::vector<std::string> items_;
    int index_ = -1;
    Picture field_;
    HMENU menu_ = nullptr;
    bool hover_ = false;
};

enum class CircleType { Pie, Arc, Circle };

class TCircleProgressBar : public TSkinControl {
public:
    TCircleProgressBar();
    ~TCircleProgressBar() override;
    COLORREF BGColor = RGB(227, 232, 239);
    bool BGEnable = true;
    int BGWidth = 3;  // design pixels
    COLORREF CircleColor = RGB(43, 125, 233);
    int CircleWidth = 3;  // design pixels
    CircleType Type = CircleType::Pie;
    bool DisplayProgressText = true;
    std::function<void()> OnChange;

    void SetRange(std::int64_t min, std::int64_t max);
    void SetPosition(std::int64_t position);
    std::int64_t Position() const { return position_; }
    int Percent() const { return CirclePercent(position_, min_, max_); }
    void SetRadiusPer(double per) { radius_per_ = CheckedRadiusPer(per); Invalidate(); }
    double RadiusPer() const { return radius_per_; }
    void SetMarquee(bool on, unsigned interval_ms = 100, std::int64_t step = 10);

protected:
    LRESULT Message(UINT msg, WPARAM wp, LPARAM lp) override;
    void Paint(Gdiplus::Graphics& g, HDC dc, int width, int height) override;

private:
    std::int64_t min_ = 0, max_ = 100, position_ = 25;
    double radius_per_ = 0.9;
    bool marquee_ = false;
    std::int64_t marquee_step_ = 10;
};

}  // namespace kv::controls
