#include "controls/Gif.h"
#include "controls/SkinControls.h"

#include <gtest/gtest.h>

#include <uxtheme.h>

#include <cmath>
#include <memory>
#include <vector>

#include "controls/Artwork.h"
#include "support/GuiHarness.h"

namespace kv::controls {
namespace {

using test::Capture;
using test::ColorDistance;
using test::Rgb;

// One host window for the suite (Wine takes a while to show and withdraw a
// top-level window without a window manager); each test's controls go with
// the test. Pictures are our drawn artwork.
class SkinControlsTest : public ::testing::Test {
protected:
    static void SetUpTestSuite() { shared_host = std::make_unique<test::HostWindow>(360, 240); }
    static void TearDownTestSuite() { shared_host.reset(); }
    void SetUp() override {
        ASSERT_NE(host.Handle(), nullptr);
        host.commands.clear();
    }
    void TearDown() override { test::PumpMessages(); }
    static inline std::unique_ptr<test::HostWindow> shared_host;
    test::HostWindow& host = *shared_host;
    void Shot(const std::string& name) {
        test::PumpMessages();
        EXPECT_FALSE(test::SaveScreenshot(host.Handle(), name).empty()) << name;
    }
    std::uint32_t PixelOf(const TSkinControl& c, int x, int y) {
        const Capture cap = test::CaptureClient(c.Handle());
        EXPECT_TRUE(cap.ok());
        return cap.ok() ? cap.At(x, y) : 0;
    }
};

// A new scale reaches every control inside a window: bounds, font and the
// pictures drawn at its size follow; back at 96 DPI all is as it was.
TEST_F(SkinControlsTest, ControlsTakeANewScaleWithBoundsFontAndPictures) {
    TImageButton b;
    b.SetCaption("开始制作");
    ASSERT_TRUE(b.Create(host.Handle(), 12, 20, 20, 120, 32));
    b.UseDefaultFaces();
    TImageCheckBox c;
    c.SetCaption("不再显示");
    ASSERT_TRUE(c.Create(host.Handle(), 13, 20, 60, 160, 20));
    auto font_height = [](HFONT font) {
        LOGFONTW lf{};
        ::GetObjectW(font, sizeof(lf), &lf);
        return static_cast<int>(lf.lfHeight);
    };
    auto in_host = [&](HWND hwnd) {
        RECT r;
        ::GetWindowRect(hwnd, &r);
        ::MapWindowPoints(nullptr, host.Handle(), reinterpret_cast<POINT*>(&r), 2);
        return r;
    };
    for (int dpi : {144, 192, 96}) {
        SCOPED_TRACE(dpi);
        const Dpi d(dpi);
        Window::ApplyDpiTree(host.Handle(), d);
        EXPECT_EQ(b.WindowDpi(), d);
        const RECT r = in_host(b.Handle());
        EXPECT_EQ(r.left, d.Scale(20));
        EXPECT_EQ(r.top, d.Scale(20));
        EXPECT_EQ(r.right, d.Scale(140));
        EXPECT_EQ(r.bottom, d.Scale(52));
        EXPECT_EQ(font_height(b.Font()), -d.Scale(13));
        const Picture face = b.FacePicture(Face::Normal);
        ASSERT_TRUE(face);
        EXPECT_EQ(static_cast<int>(face->GetWidth()), r.right - r.left);
        EXPECT_EQ(static_cast<int>(face->GetHeight()), r.bottom - r.top);
        ASSERT_TRUE(c.PngCheckBox);
        EXPECT_EQ(static_cast<int>(c.PngCheckBox->GetHeight()), d.Scale(16));
        EXPECT_EQ(in_host(c.Handle()).bottom, d.Scale(80));
        // The face's border is drawn, not stretched: its centre stays the
        // accent's fill at every scale.
        EXPECT_LT(ColorDistance(PixelOf(b, (r.right - r.left) / 2, 2 * d.Scale(1) + 1), Rgb(0x4C, 0x95, 0xF2)), 40);
    }
}

TEST_F(SkinControlsTest, PlainButtonNeverStaysDown) {
    TImageButton b;
    b.SetCaption("开始制作");
    ASSERT_TRUE(b.Create(host.Handle(), 10, 20, 20, 120, 32));
    b.UseDefaultFaces();
    b.SetDown(true);
    EXPECT_FALSE(b.Down());
    EXPECT_EQ(b.State(), ButtonState::Normal);
    test::ClickAt(b.Handle(), 10, 10);
    EXPECT_FALSE(b.Down());
    ASSERT_EQ(host.commands.size(), 1u);
    EXPECT_EQ(host.commands[0].id, 10);
    EXPECT_EQ(host.commands[0].code, BN_CLICKED);
    Shot("button_plain");
}

TEST_F(SkinControlsTest, ExplorerFontKeepsAUsableFontWithoutATheme) {
    TImageButton b;
    b.SetCaption("确定");
    ASSERT_TRUE(b.Create(host.Handle(), 11, 10, 10, 100, 30));
    b.UseDefaultFaces();
    const bool themed = ::IsThemeActive() != FALSE;
    EXPECT_EQ(b.UseExplorerFont(), themed);
    // Either way the caption still draws: white text pixels over the face.
    const Capture cap = test::CaptureClient(b.Handle());
    ASSERT_TRUE(cap.ok());
    int light = 0;
    for (int x = 30; x < 70; ++x)
        for (int y = 8; y < 22; ++y) light += ColorDistance(cap.At(x, y), Rgb(255, 255, 255)) < 120;
    EXPECT_GT(light, 10);
}

TEST_F(SkinControlsTest, LatchingGroupReleasesTheOther) {
    TImageButton a, b, other_group;
    for (auto* btn : {&a, &b, &other_group}) {
        btn->SetButtonType(ButtonType::Down);
        btn->GroupIndex = 1;
    }
    other_group.GroupIndex = 2;
    a.SetCaption("U盘启动");
    b.SetCaption("本地模式");
    other_group.SetCaption("其他");
    ASSERT_TRUE(a.Create(host.Handle(), 1, 10, 10, 100, 30));
    ASSERT_TRUE(b.Create(host.Handle(), 2, 120, 10, 100, 30));
    ASSERT_TRUE(other_group.Create(host.Handle(), 3, 230, 10, 100, 30));
    for (auto* btn : {&a, &b, &other_group}) btn->UseDefaultFaces();
    ::SendMessageW(other_group.Handle(), BM_CLICK, 0, 0);
    ::SendMessageW(a.Handle(), BM_CLICK, 0, 0);
    EXPECT_TRUE(a.Down());
    ::SendMessageW(b.Handle(), BM_CLICK, 0, 0);
    EXPECT_TRUE(b.Down());
    EXPECT_FALSE(a.Down());
    EXPECT_TRUE(other_group.Down());  // another group is left alone
    EXPECT_EQ(a.State(), ButtonState::Normal);
    EXPECT_EQ(b.State(), ButtonState::Latched);
    // The latched face is darker than the released one at the same spot.
    const auto latched = PixelOf(b, 4, 15), released = PixelOf(a, 4, 15);
    EXPECT_GT(ColorDistance(latched, released), 20);
    Shot("button_group");
}

TEST_F(SkinControlsTest, DisabledButtonIgnoresClicksAndShowsDisabledFace) {
    TImageButton b;
    b.SetCaption("禁用");
    ASSERT_TRUE(b.Create(host.Handle(), 5, 10, 10, 100, 30));
    b.UseDefaultFaces();
    b.SetEnabled(false);
    EXPECT_EQ(b.State(), ButtonState::Disabled);
    test::ClickAt(b.Handle(), 5, 5);
    EXPECT_TRUE(host.commands.empty());
    // Grey, not the accent blue.
    const auto px = PixelOf(b, 6, 15);
    EXPECT_LT(ColorDistance(px, Rgb(0xCF, 0xD3, 0xDA)), 60) << std::hex << px;
}

TEST_F(SkinControlsTest, CheckBoxCyclesAndRespectsReadOnly) {
    TImageCheckBox c;
    c.SetCaption("不再显示(&S)");
    ASSERT_TRUE(c.Create(host.Handle(), 7, 20, 20, 160, 20));
    const auto unchecked = PixelOf(c, 8, 10);
    test::ClickAt(c.Handle(), 8, 10);
    EXPECT_EQ(c.State(), CheckState::Checked);
    const auto checked = PixelOf(c, 5, 10);
    EXPECT_GT(ColorDistance(checked, unchecked), 100) << std::hex << checked << " " << unchecked;
    test::ClickAt(c.Handle(), 8, 10);
    EXPECT_EQ(c.State(), CheckState::Unchecked);
    c.SetState(CheckState::Grayed);
    test::ClickAt(c.Handle(), 8, 10);
    EXPECT_EQ(c.State(), CheckState::Checked);
    c.ReadOnly = true;
    test::ClickAt(c.Handle(), 8, 10);
    EXPECT_EQ(c.State(), CheckState::Checked);
    EXPECT_EQ(::SendMessageW(c.Handle(), BM_GETCHECK, 0, 0), 1);
    EXPECT_EQ(host.commands.size(), 3u);
    // Released outside: no toggle.
    c.ReadOnly = false;
    ::SendMessageW(c.Handle(), WM_LBUTTONDOWN, MK_LBUTTON, MAKELPARAM(8, 10));
    ::SendMessageW(c.Handle(), WM_LBUTTONUP, 0, MAKELPARAM(400, 10));
    EXPECT_EQ(c.State(), CheckState::Checked);
    Shot("checkbox");
}

TEST_F(SkinControlsTest, RadioButtonsExcludeEachOther) {
    TImageRadioButton a, b;
    a.SetCaption("GHO 镜像");
    b.SetCaption("WIM 镜像");
    ASSERT_TRUE(a.Create(host.Handle(), 1, 20, 20, 140, 20));
    ASSERT_TRUE(b.Create(host.Handle(), 2, 20, 50, 140, 20));
    test::ClickAt(a.Handle(), 8, 10);
    EXPECT_TRUE(a.Checked());
    b.SetChecked(true);
    EXPECT_FALSE(a.Checked());
    b.SetEnabled(false);
    EXPECT_EQ(b.Frame(), 7);  // disabled and checked
    test::ClickAt(b.Handle(), 8, 10);
    EXPECT_EQ(host.commands.size(), 1u);
    Shot("radio");
}

TEST_F(SkinControlsTest, ProgressBarFillsToPosition) {
    TImageProgressbar bar;
    ASSERT_TRUE(bar.Create(host.Handle(), 1, 20, 40, 300, 14));
    bar.UseDefaultPictures();
    bar.ShowCaption = false;
    bar.SetPosition(50);
    const Capture cap = test::CaptureClient(bar.Handle());
    ASSERT_TRUE(cap.ok());
    EXPECT_LT(ColorDistance(cap.At(100, 7), Rgb(0x2B, 0x7D, 0xE9)), 60) << std::hex << cap.At(100, 7);
    EXPECT_LT(ColorDistance(cap.At(250, 7), Rgb(0xE3, 0xE8, 0xEF)), 30) << std::hex << cap.At(250, 7);
    Shot("progressbar_half");
    bar.SetRange(0, 0);  // Max 0: the track alone
    bar.SetPosition(40);
    const Capture empty = test::CaptureClient(bar.Handle());
    EXPECT_LT(ColorDistance(empty.At(100, 7), Rgb(0xE3, 0xE8, 0xEF)), 30);
}

TEST_F(SkinControlsTest, ProgressBarPlaysItsAnimatedPictureInsteadOfTheBar) {
    TImageProgressbar bar;
    ASSERT_TRUE(bar.Create(host.Handle(), 1, 20, 60, 300, 14));
    bar.UseDefaultPictures();
    bar.SetPosition(50);
    // Anything but a GIF is refused and clears the picture.
    const std::vector<std::uint8_t> png{0x89, 'P', 'N', 'G', 0x0D, 0x0A, 0x1A, 0x0A};
    EXPECT_FALSE(bar.SetPicAnimate(png));
    EXPECT_FALSE(bar.HasPicAnimate());
    ASSERT_TRUE(bar.SetPicAnimate(BusyStripesGif(300, 14)));
    EXPECT_EQ(bar.AnimationFrames(), 8);
    // Without Animate the painted bar stays.
    EXPECT_LT(ColorDistance(test::CaptureClient(bar.Handle()).At(100, 7), Rgb(0x2B, 0x7D, 0xE9)), 60);

    bar.SetAnimate(true);
    const Capture first = test::CaptureClient(bar.Handle());
    ASSERT_TRUE(first.ok());
    EXPECT_LT(ColorDistance(first.At(8, 0), Rgb(0x8C, 0xBB, 0xFF)), 30) << std::hex << first.At(8, 0);
    // The picture covers the whole bar, the empty track included.
    EXPECT_LT(std::min(ColorDistance(first.At(250, 7), Rgb(0x8C, 0xBB, 0xFF)),
                       ColorDistance(first.At(250, 7), Rgb(0x2D, 0x7F, 0xF9))),
              30)
        << std::hex << first.At(250, 7);
    Shot("progressbar_animated");
    // The frame timer moves the stripes on (driven here by hand, not by time).
    ::SendMessageW(bar.Handle(), WM_TIMER, 2, 0);
    EXPECT_EQ(bar.AnimationFrame(), 1);
    const Capture second = test::CaptureClient(bar.Handle());
    EXPECT_LT(ColorDistance(second.At(8, 0), Rgb(0x2D, 0x7F, 0xF9)), 30) << std::hex << second.At(8, 0);
    for (int i = 0; i < 7; ++i) ::SendMessageW(bar.Handle(), WM_TIMER, 2, 0);
    EXPECT_EQ(bar.AnimationFrame(), 0);  // loops
    bar.SetAnimate(false);
    EXPECT_LT(ColorDistance(test::CaptureClient(bar.Handle()).At(100, 7), Rgb(0x2B, 0x7D, 0xE9)), 60);
}

TEST_F(SkinControlsTest, EditSwallowsEnterAndReportsKeys) {
    TImageEdit e;
    ASSERT_TRUE(e.Create(host.Handle(), 9, 20, 20, 200, 28));
    ASSERT_TRUE(e.CreateEdit());
    int enters = 0, escapes = 0, changes = 0;
    e.OnEnterPress = [&] { ++enters; };
    e.OnEscPress = [&] { ++escapes; };
    e.OnChange = [&] { ++changes; };
    e.OnKeyPress = [](wchar_t c) { return c != L'q'; };  // a filter refuses one key
    e.SetText("装机");
    ::SendMessageW(e.Edit(), EM_SETSEL, 2, 2);
    for (wchar_t c : {L'a', L'q', L'b'}) ::SendMessageW(e.Edit(), WM_CHAR, c, 0);
    ::SendMessageW(e.Edit(), WM_KEYDOWN, VK_RETURN, 0);
    ::SendMessageW(e.Edit(), WM_CHAR, L'\r', 0);
    ::SendMessageW(e.Edit(), WM_KEYDOWN, VK_ESCAPE, 0);
    EXPECT_EQ(e.Text(), "装机ab");
    EXPECT_EQ(enters, 1);
    EXPECT_EQ(escapes, 1);
    EXPECT_GE(changes, 2);
    // The inner edit lies inside the field, vertically centred.
    RECT er;
    ::GetWindowRect(e.Edit(), &er);
    ::MapWindowPoints(nullptr, e.Handle(), reinterpret_cast<POINT*>(&er), 2);
    EXPECT_EQ(er.left, 4);
    EXPECT_LE(std::abs(er.top - (28 - er.bottom)), 1);
    // The field's border is drawn around the edit.
    const Capture cap = test::CaptureClient(e.Handle());
    ASSERT_TRUE(cap.ok());
    EXPECT_LT(ColorDistance(cap.At(100, 0), Rgb(0xB8, 0xC2, 0xCF)), 90) << std::hex << cap.At(100, 0);
    Shot("edit");
}

// The drop-down list: only a choice by the user (keys or its menu) tells the
// owner, once per choice; the arrows stop at the ends; a disabled list
// takes no choice; deleting before the chosen item keeps that item chosen.
TEST_F(SkinControlsTest, ComboBoxTellsOnlyTheUsersChoices) {
    TImageComboBox list;
    ASSERT_TRUE(list.Create(host.Handle(), 21, 20, 20, 160, 26));
    int changes = 0;
    list.OnChange = [&] { ++changes; };
    for (const char* item : {"FAT32", "ExFat", "NTFS"}) list.Add(item);
    EXPECT_EQ(list.ItemIndex(), -1);
    EXPECT_EQ(list.Text(), "");
    list.SetItemIndex(2);
    EXPECT_EQ(list.Text(), "NTFS");
    EXPECT_EQ(changes, 0);
    EXPECT_TRUE(host.commands.empty());

    struct Step {
        WPARAM key;
        const char* chosen;
        int changes;
    } steps[] = {
        {VK_DOWN, "NTFS", 0},  // already the last
        {VK_UP, "ExFat", 1},
        {VK_LEFT, "FAT32", 2},
        {VK_UP, "FAT32", 2},   // already the first
        {VK_RIGHT, "ExFat", 3},
    };
    for (const Step& s : steps) {
        ::SendMessageW(list.Handle(), WM_KEYDOWN, s.key, 0);
        EXPECT_EQ(list.Text(), s.chosen) << s.key;
        EXPECT_EQ(changes, s.changes) << s.key;
    }
    ASSERT_EQ(host.commands.size(), 3u);
    EXPECT_EQ(host.commands[0].id, 21);
    EXPECT_EQ(host.commands[0].code, CBN_SELCHANGE);

    // The menu of a click: the third item chosen by keys.
    {
        test::ModalWatcher menu(L"#32768", [&](HWND m) {
            EXPECT_TRUE(test::WaitUntil([m] { return ::IsWindowVisible(m) != FALSE; }));
            for (int i = 0; i < 3; ++i) ::PostMessageW(host.Handle(), WM_KEYDOWN, VK_DOWN, 0);
            ::PostMessageW(host.Handle(), WM_KEYDOWN, VK_RETURN, 0);
            // Closed by the keys, not by the watcher's cancel.
            EXPECT_TRUE(test::WaitUntil([m] { return !::IsWindowVisible(m); }));
        });
        ::SendMessageW(list.Handle(), BM_CLICK, 0, 0);
        EXPECT_TRUE(menu.Found());
    }
    EXPECT_EQ(list.Text(), "NTFS");
    EXPECT_EQ(changes, 4);
    EXPECT_EQ(list.OpenMenu(), nullptr);

    list.Delete(0);
    EXPECT_EQ(list.Text(), "NTFS");
    list.Delete(1);
    EXPECT_EQ(list.ItemIndex(), -1);
    list.SetItemIndex(0);
    list.SetEnabled(false);
    ::SendMessageW(list.Handle(), WM_KEYDOWN, VK_DOWN, 0);
    ::SendMessageW(list.Handle(), BM_CLICK, 0, 0);  // no menu opens: nothing to watch for
    EXPECT_EQ(changes, 4);
    list.SetEnabled(true);
    Shot("combobox");
}

// A page may make its field's edit only when it is first shown: the edit
// then takes the text, the read-only state and the field's enabled state
// given before it existed.
TEST_F(SkinControlsTest, EditMadeLaterTakesWhatTheFieldWasGiven) {
    struct Case {
        bool read_only;
        bool enabled;
    } cases[] = {{false, true}, {true, true}, {false, false}, {true, false}};
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.read_only ? "read-only" : "writable") + (c.enabled ? ", enabled" : ", disabled"));
        TImageEdit e;
        ASSERT_TRUE(e.Create(host.Handle(), 9, 20, 20, 200, 28));
        e.SetText("D:\\镜像\\Kelvarin.iso");
        e.SetReadOnly(c.read_only);
        e.SetEnabled(c.enabled);
        EXPECT_EQ(e.Text(), "D:\\镜像\\Kelvarin.iso");
        ASSERT_TRUE(e.CreateEdit());
        EXPECT_EQ(e.Text(), "D:\\镜像\\Kelvarin.iso");
        EXPECT_EQ((::GetWindowLongW(e.Edit(), GWL_STYLE) & ES_READONLY) != 0, c.read_only);
        EXPECT_EQ(::IsWindowEnabled(e.Edit()) != FALSE, c.enabled);
    }
}

class CircleTest : public SkinControlsTest {
protected:
    TCircleProgressBar circle;
    void SetUp() override {
        SkinControlsTest::SetUp();
        circle.Type = CircleType::Arc;
        circle.CircleWidth = 6;
        ASSERT_TRUE(circle.Create(host.Handle(), 1, 20, 20, 100, 100));
    }
    // A point on the progress arc at the given clock angle (0 = top).
    std::uint32_t ArcPixel(double degrees) {
        const double r = 45 - 3 - 6;  // radius - BGWidth - CircleWidth
        const double a = (degrees - 90) * 3.14159265358979 / 180;
        return PixelOf(circle, static_cast<int>(50 + r * std::cos(a)), static_cast<int>(50 + r * std::sin(a)));
    }
};

TEST_F(CircleTest, ArcFollowsPercentRelativeToMin) {
    circle.SetRange(50, 100);
    circle.SetPosition(75);  // half of the range, not three quarters
    EXPECT_EQ(circle.Percent(), 50);
    EXPECT_LT(ColorDistance(ArcPixel(90), Rgb(0x2B, 0x7D, 0xE9)), 80) << std::hex << ArcPixel(90);
    EXPECT_GT(ColorDistance(ArcPixel(270), Rgb(0x2B, 0x7D, 0xE9)), 200) << std::hex << ArcPixel(270);
    Shot("circle_half");
}

TEST_F(CircleTest, EmptyRangeAndPositionPastMax) {
    circle.SetRange(10, 10);
    circle.SetPosition(10);
    EXPECT_EQ(circle.Percent(), 0);
    circle.SetRange(0, 100);
    circle.SetPosition(150);  // clamps to Max
    EXPECT_EQ(circle.Position(), 100);
    EXPECT_EQ(circle.Percent(), 100);
    test::PumpMessages();
}

TEST_F(CircleTest, PositionSetterRepaintsWithoutPumping) {
    const UINT probe = WM_APP + 7;
    int changes = 0;
    circle.OnChange = [&] { ++changes; };
    ::PostMessageW(host.Handle(), probe, 0, 0);
    circle.SetPosition(60);
    MSG msg;
    // The probe is still queued: the setter dispatched nothing.
    EXPECT_TRUE(::PeekMessageW(&msg, host.Handle(), probe, probe, PM_REMOVE));
    EXPECT_EQ(changes, 1);
    circle.SetPosition(60);  // unchanged: no event
    circle.SetEnabled(false);
    circle.SetPosition(70);  // disabled: ignored
    EXPECT_EQ(changes, 1);
    EXPECT_EQ(circle.Position(), 60);
    // Painted already, before any message was pumped.
    EXPECT_LT(ColorDistance(ArcPixel(180), Rgb(0x2B, 0x7D, 0xE9)), 80);
}

TEST_F(SkinControlsTest, ScreenshotOfAllControls) {
    TImageButton make, badge;
    make.SetCaption("一键制作启动U盘");
    ASSERT_TRUE(make.Create(host.Handle(), 1, 20, 20, 180, 36));
    make.UseDefaultFaces();
    badge.SetCaption("软件");
    badge.PngBadge = art::Badge(16);
    ASSERT_TRUE(badge.Create(host.Handle(), 2, 220, 28, 100, 30));
    badge.UseDefaultFaces();
    badge.SetBadgeNum(3);
    RECT r;
    ::GetWindowRect(badge.Handle(), &r);
    EXPECT_EQ(r.bottom - r.top, 38);
    EXPECT_EQ(r.right - r.left, 102);
    badge.SetBadgeNum(0);
    ::GetWindowRect(badge.Handle(), &r);
    EXPECT_EQ(r.bottom - r.top, 30);
    badge.SetBadgeNum(5);
    TImageCheckBox chk;
    chk.SetCaption("保留原有数据");
    chk.SetChecked(true);
    ASSERT_TRUE(chk.Create(host.Handle(), 3, 20, 80, 160, 20));
    TImageRadioButton radio;
    radio.SetCaption("NTFS 文件系统");
    radio.SetChecked(true);
    ASSERT_TRUE(radio.Create(host.Handle(), 4, 190, 80, 160, 20));
    TImageProgressbar bar;
    ASSERT_TRUE(bar.Create(host.Handle(), 5, 20, 120, 200, 16));
    bar.UseDefaultPictures();
    bar.ShowCaption = true;
    bar.SetPosition(37);
    TCircleProgressBar circle;
    ASSERT_TRUE(circle.Create(host.Handle(), 6, 240, 110, 100, 100));
    circle.SetPosition(66);
    Shot("all_controls");
}

// The pixels of a picture, row by row (non-premultiplied 0xAARRGGBB).
std::vector<std::uint32_t> PixelsOf(const Picture& p) {
    std::vector<std::uint32_t> out;
    Gdiplus::BitmapData data{};
    const Gdiplus::Rect all(0, 0, static_cast<INT>(p->GetWidth()), static_cast<INT>(p->GetHeight()));
    if (p->LockBits(&all, Gdiplus::ImageLockModeRead, PixelFormat32bppARGB, &data) != Gdiplus::Ok) return out;
    for (UINT y = 0; y < data.Height; ++y) {
        const auto* row = reinterpret_cast<const std::uint32_t*>(static_cast<const BYTE*>(data.Scan0) +
                                                                 static_cast<INT_PTR>(y) * data.Stride);
        out.insert(out.end(), row, row + data.Width);
    }
    p->UnlockBits(&data);
    return out;
}

// How many pixels of two pictures of one size differ by more than 2 in a
// channel, and where the first one is.
struct PictureDiff {
    int count = 0, x = -1, y = -1;
};
PictureDiff ComparePictures(const Picture& a, const Picture& b) {
    PictureDiff diff;
    const auto pa = PixelsOf(a), pb = PixelsOf(b);
    const int width = static_cast<int>(a->GetWidth());
    if (pa.size() != pb.size() || pa.empty()) return {-1, -1, -1};
    for (std::size_t i = 0; i < pa.size(); ++i) {
        for (int shift : {0, 8, 16, 24}) {
            const int d = static_cast<int>((pa[i] >> shift) & 0xFF) - static_cast<int>((pb[i] >> shift) & 0xFF);
            if (d > 2 || d < -2) {
                if (diff.count++ == 0) diff.x = static_cast<int>(i) % width, diff.y = static_cast<int>(i) / width;
                break;
            }
        }
    }
    return diff;
}

// A button face is drawn only as wide as its rounded ends and widened: it
// must be the face drawn whole, for every kind, size and scale.
TEST(Artwork, ButtonFaceIsTheFaceDrawnWhole) {
    ASSERT_TRUE(EnsureGdiplus());
    struct Case { int width, height; float scale; } cases[] = {
        {206, 40, 1.0f}, {99, 26, 1.0f}, {309, 60, 1.5f}, {412, 80, 2.0f}, {198, 52, 2.0f}, {20, 20, 1.0f},
    };
    for (const Case& c : cases) {
        for (auto kind : {art::FaceKind::Normal, art::FaceKind::Over, art::FaceKind::Click, art::FaceKind::Down,
                          art::FaceKind::Disable}) {
            const Picture cut = art::ButtonFace(c.width, c.height, kind, c.scale);
            const Picture whole = art::DrawnButtonFace(c.width, c.height, kind, c.scale);
            ASSERT_TRUE(cut && whole);
            const PictureDiff d = ComparePictures(cut, whole);
            EXPECT_EQ(d.count, 0) << c.width << "x" << c.height << " at " << c.scale << ", kind "
                                  << static_cast<int>(kind) << ": first at (" << d.x << ", " << d.y << ")";
        }
    }
}

// The field is written as pixels with only its corners drawn: it must be the
// field drawn whole, pixel for pixel, at every size and scale (and a field
// too small to cut is drawn whole).
TEST(Artwork, EditFieldIsTheFieldDrawnWhole) {
    ASSERT_TRUE(EnsureGdiplus());
    struct Case { int width, height; float scale; } cases[] = {
        {300, 26, 1.0f}, {100, 26, 1.0f}, {450, 39, 1.5f}, {600, 52, 2.0f}, {200, 52, 2.0f}, {12, 9, 1.0f}, {30, 16, 2.0f},
    };
    for (const Case& c : cases) {
        const Picture cut = art::EditField(c.width, c.height, c.scale);
        const Picture whole = art::DrawnEditField(c.width, c.height, c.scale);
        ASSERT_TRUE(cut && whole);
        const PictureDiff d = ComparePictures(cut, whole);
        EXPECT_EQ(d.count, 0) << c.width << "x" << c.height << " at " << c.scale << ": first at (" << d.x << ", "
                              << d.y << ")";
    }
}

}  // namespace
}  // namespace kv::controls
