// The windows at the screen's scale. This suite runs in the normal run
// (96 DPI) and again on screens of 144 and 192 DPI (tests/CMakeLists.txt):
// every control sits at its 96-DPI rectangle times the scale, no text is cut
// off, a change of scale re-lays out the main window, and each window is
// captured at each scale (screenshots named dpi<N>_...).
#include <gtest/gtest.h>

#include <atomic>
#include <cmath>
#include <memory>

#include "base/Win.h"
#include "base/WinDpi.h"
#include "engine/EngineFakes.h"
#include "shell/AppConfig.h"
#include "shell/Kelvarin.h"
#include "shell/MessageBoxEx.h"
#include "shell/NavigationBar.h"
#include "shell/SupportForm.h"
#include "support/GuiHarness.h"
#include "support/Scratch.h"
#include "shell/ScratchConfig.h"

namespace kv {
namespace {

// Runs up to 1000 rounds of pumping and 10 ms sleeps. The check after the loop counts a condition
// that came true during the final sleep.
bool PumpUntil(const std::function<bool()>& pred) {
    for (int i = 0; i < 1000; ++i) {
        test::PumpMessages();
        if (pred()) return true;
        ::Sleep(10);
    }
    return pred();
}

EngineParts FakeParts() {
    EngineParts parts;
    parts.config = std::make_unique<test::FakeConfig>();
    parts.clock = MakeRealClock();
    parts.disks = std::make_unique<test::FakeDisks>();
    parts.updater = std::make_unique<test::FakeUpdater>();
    parts.statistics = std::make_unique<test::FakeStatistics>();
    parts.network = std::make_unique<test::FakeNetwork>();
    parts.probe = std::make_unique<test::FakeProbe>();
    return parts;
}

// Holds everything the tests share, built once per suite. window is declared last, so it is
// destroyed first, before the config, pump and dispatcher it was built with.
struct Suite {
    test::ScratchFolder scratch{"scaled"};
    std::unique_ptr<TAppConfig> config;
    Dispatcher dispatcher;
    DispatcherWindow pump;
    std::unique_ptr<TKelvarin> window;

    Suite() {
        config = std::make_unique<TAppConfig>(test::ScratchConfigHooks(scratch));
        config->OnlineEdition = true;
        config->MaxPEVersion = 3;
        config->PEVersion = 3;
        // A failed attach is reported but does not stop the suite.
        EXPECT_TRUE(pump.Attach(dispatcher));
        KelvarinHooks k;
        // Two disks: number 0 of 256 GiB holding C:, and number 1 of 32 GiB with E: in FAT32, the
        // one whose two flags are set.
        k.ReadDisks = [] {
            constexpr std::int64_t GiB = 1LL << 30;
            return std::vector<DiskRow>{
                {0, 256 * GiB, false, false, "Virtual Disk", {{"C:", "", "NTFS", 40 * GiB}}, "", {}},
                {1, 32 * GiB, true, true, "Kelvarin Stick", {{"E:", "USB", "FAT32", 30 * GiB}}, "", {1, "Kelvarin", "Stick", "0001", 32ULL << 30, ""}}};
        };
        k.WindowsDrive = [] { return std::string("C:"); };
        // Opening a link does nothing, and the machine reports neither UEFI nor WinPE.
        k.OpenUrl = [](const std::string&) {};
        k.IsUEFI = [] { return false; };
        k.IsWinPE = [] { return false; };
        window = std::make_unique<TKelvarin>(*config, dispatcher, FakeParts(), std::move(k));
    }
};

// A window's rectangle in its parent's client area.
RECT InParent(HWND hwnd) {
    RECT r;
    ::GetWindowRect(hwnd, &r);
    ::MapWindowPoints(nullptr, ::GetParent(hwnd), reinterpret_cast<POINT*>(&r), 2);
    return r;
}

// The text's size in the window's own font, as the control draws it.
SIZE TextSize(HWND hwnd, HFONT font, const std::string& text, int wrap_width = 0) {
    // DT_CALCRECT only measures. With a wrap width it breaks at words and grows r downwards;
    // otherwise it measures one line. The old font goes back before the DC is released.
    HDC dc = ::GetDC(hwnd);
    HGDIOBJ old = ::SelectObject(dc, font);
    const std::wstring w = ToWide(text);
    RECT r{0, 0, wrap_width, 0};
    ::DrawTextW(dc, w.c_str(), static_cast<int>(w.size()), &r,
                DT_CALCRECT | (wrap_width ? DT_WORDBREAK : DT_SINGLELINE));
    ::SelectObject(dc, old);
    ::ReleaseDC(hwnd, dc);
    return {r.right - r.left, r.bottom - r.top};
}

// At 144 DPI, "msgbox" becomes "dpi144_msgbox".
std::string Shot(const std::string& name) { return "dpi" + std::to_string(SystemDpi().Value()) + "_" + name; }

class ScaledWindows : public ::testing::Test {
protected:
    // One main window serves every test, so tests must leave it as they found it.
    static void SetUpTestSuite() {
        suite_ = new Suite;
        ASSERT_TRUE(suite_->window->Create());
        suite_->window->FirstShow();
        // The first frame, painted in one pass, and the same window painted
        // window by window, before anything else can change it.
        first_frame_ = test::CaptureClient(suite_->window->Handle(), false);
        repainted_ = test::CaptureClient(suite_->window->Handle());
        // The disk list arrives through pumped messages, and the tests need a disk selected on the
        // stick page.
        ASSERT_TRUE(PumpUntil([] { return suite_->window->USBBoot.USBDevice.SelectedDisk() != nullptr; }));
    }
    static void TearDownTestSuite() {
        delete suite_;
        suite_ = nullptr;
    }
    // Each test starts with the window shown and the USB page chosen, whatever page the test
    // before left open.
    void SetUp() override {
        ASSERT_NE(suite_, nullptr);
        w().Show();
        w().btnUSB.Click();
    }
    static TKelvarin& w() { return *suite_->window; }
    static Suite* suite_;
    static test::Capture first_frame_, repainted_;

    // Every control of the main window with its rectangle at 96 DPI, in its
    // parent's client area (the layout the window is designed in).
    struct Placed {
        const char* name;
        HWND hwnd;
        // Left, top, width and height: btnUSB runs from 126 for 79 pixels, to 205, where
        // btnReinstall starts.
        Dpi::Rect design;
    };
    static std::vector<Placed> Layout() {
        TKelvarin& m = w();
        TUSBBoot& usb = m.USBBoot;
        // The pages sit at 0,0 inside pnlContainer and share its 399 x 513 size; the stick and ISO
        // panels overlap from 306 down.
        return {
            {"btnMenu", m.btnMenu.Handle(), {410, 2, 28, 24}},
            {"btnMin", m.btnMin.Handle(), {440, 2, 28, 24}},
            {"btnClose", m.btnClose.Handle(), {470, 2, 28, 24}},
            {"lblCaption", m.lblCaption.Handle(), {92, 34, 300, 30}},
            {"btnUSB", m.btnUSB.Handle(), {1, 126, 100, 79}},
            {"btnReinstall", m.btnReinstall.Handle(), {1, 205, 100, 79}},
            {"btnCustom", m.btnCustom.Handle(), {1, 284, 100, 79}},
            {"btnSoft", m.btnSoft.Handle(), {1, 363, 100, 79}},
            {"btnWebsite", m.btnWebsite.Handle(), {1, 442, 100, 79}},
            {"pnlContainer", m.pnlContainer, {101, 126, 399, 513}},
            {"lblVersion", m.lblVersion.Handle(), {1, 560, 100, 18}},
            {"lblNewVersion", m.lblNewVersion.Handle(), {4, 580, 94, 34}},
            {"USBBoot", usb.Handle(), {0, 0, 399, 513}},
            {"BackupRestore", m.BackupRestore.Handle(), {0, 0, 399, 513}},
            {"SoftwarePage", m.SoftwarePage.Handle(), {0, 0, 399, 513}},
            {"USBBoot.btnUSB", usb.btnUSB.Handle(), {12, 276, 86, 30}},
            {"USBBoot.btnISO", usb.btnISO.Handle(), {101, 276, 86, 30}},
            {"USBBoot.btnLocal", usb.btnLocal.Handle(), {191, 276, 86, 30}},
            {"USBBoot.btnHotkey", usb.btnHotkey.Handle(), {280, 276, 86, 30}},
            {"USBDevice", usb.USBDevice.Handle(), {0, 306, 399, 207}},
            {"MakeISO", usb.MakeISO.Handle(), {0, 306, 399, 207}},
            {"MakeISO.edtFileName", usb.MakeISO.edtFileName.Handle(), {24, 42, 273, 30}},
            {"MakeISO.btnSaveFile", usb.MakeISO.btnSaveFile.Handle(), {305, 42, 70, 30}},
            {"MakeISO.btnMake", usb.MakeISO.btnMake.Handle(), {24, 90, 206, 40}},
            {"MakeISO.btnTest", usb.MakeISO.btnTest.Handle(), {242, 90, 133, 40}},
            {"MakeISO.lblStatus", usb.MakeISO.lblStatus.Handle(), {16, 167, 337, 22}},
            {"MakeISO.imgScanning", usb.MakeISO.imgScanning.Handle(), {359, 163, 28, 28}},
            {"USBDevice.cbbUSBDevice", usb.USBDevice.cbbUSBDevice.Handle(), {76, 14, 299, 26}},
            {"USBDevice.cbbUSBMode", usb.USBDevice.cbbUSBMode.Handle(), {76, 50, 100, 26}},
            {"USBDevice.cbbFileSystem", usb.USBDevice.cbbFileSystem.Handle(), {240, 50, 100, 26}},
            {"USBDevice.btnMake", usb.USBDevice.btnMake.Handle(), {24, 86, 206, 40}},
            {"USBDevice.btnTest", usb.USBDevice.btnTest.Handle(), {242, 86, 133, 40}},
            {"USBDevice.btnUpdate", usb.USBDevice.btnUpdate.Handle(), {24, 134, 99, 26}},
            {"USBDevice.btnReset", usb.USBDevice.btnReset.Handle(), {131, 134, 99, 26}},
            {"USBDevice.lblStatus", usb.USBDevice.lblStatus.Handle(), {16, 167, 337, 22}},
            {"USBDevice.imgScanning", usb.USBDevice.imgScanning.Handle(), {359, 163, 28, 28}},
        };
    }

    // Each rectangle is its 96-DPI one times the scale, edge by edge,
    // within one pixel.
    static void ExpectLayoutAt(int dpi) {
        // At 144 DPI f is 1.5, so the client must be 751.5 ± 1 wide and 960 high, and btnMenu's
        // edges must fall at 615 and 657.
        const double f = dpi / 96.0;
        RECT client;
        ::GetClientRect(w().Handle(), &client);
        EXPECT_NEAR(client.right, 501 * f, 1) << "client width at " << dpi;
        EXPECT_NEAR(client.bottom, 640 * f, 1) << "client height at " << dpi;
        for (const Placed& p : Layout()) {
            SCOPED_TRACE(std::string(p.name) + " at " + std::to_string(dpi) + " DPI");
            ASSERT_NE(p.hwnd, nullptr);
            const RECT r = InParent(p.hwnd);
            // Edges, not widths, are checked, each within one pixel of its scaled position.
            EXPECT_NEAR(r.left, p.design.left * f, 1);
            EXPECT_NEAR(r.top, p.design.top * f, 1);
            EXPECT_NEAR(r.right, p.design.right() * f, 1);
            EXPECT_NEAR(r.bottom, p.design.bottom() * f, 1);
        }
    }

    // Every caption fits the control that shows it, in the control's font.
    static void ExpectNoTextCutOff(const std::string& when) {
        // Covers the main window's buttons, USBBoot's ButtonAt(0) to ButtonAt(3), and the action
        // buttons of the ISO and stick pages.
        TKelvarin& m = w();
        std::vector<controls::TImageButton*> buttons = {&m.btnUSB, &m.btnReinstall, &m.btnCustom, &m.btnSoft,
                                                        &m.btnWebsite, &m.btnMenu, &m.btnMin, &m.btnClose};
        for (int i = 0; i < 4; ++i) buttons.push_back(&m.USBBoot.ButtonAt(i));
        for (controls::TImageButton* b : {&m.USBBoot.MakeISO.btnSaveFile, &m.USBBoot.MakeISO.btnMake,
                                          &m.USBBoot.MakeISO.btnTest, &m.USBBoot.USBDevice.btnMake,
                                          &m.USBBoot.USBDevice.btnTest, &m.USBBoot.USBDevice.btnUpdate,
                                          &m.USBBoot.USBDevice.btnReset})
            buttons.push_back(b);
        for (controls::TImageButton* b : buttons) {
            SCOPED_TRACE(b->Caption() + " " + when);
            RECT rc;
            ::GetClientRect(b->Handle(), &rc);
            const SIZE text = TextSize(b->Handle(), b->Font(), b->Caption());
            EXPECT_LE(text.cx, rc.right);
            // The caption's offset moves it down inside the button: it must still end above the bottom.
            const int offset = b->WindowDpi().Scale(b->CaptionYOffset);
            // A line centred in the button ends at (bottom + cy) / 2. A 79-pixel button with a
            // 16-pixel line ends at 47, and adding the offset must not pass the bottom.
            EXPECT_LE((rc.bottom + text.cy) / 2 + offset, rc.bottom);
        }
        for (TLabel* l : {&m.lblCaption, &m.lblVersion, &m.lblNewVersion}) {
            SCOPED_TRACE(l->Text() + " " + when);
            RECT rc;
            ::GetClientRect(l->Handle(), &rc);
            // Only lblNewVersion wraps, so it is measured at its own width and must also fit in
            // height; the others are measured on one line.
            const bool wraps = l == &m.lblNewVersion;
            const SIZE text = TextSize(l->Handle(), l->Font(), l->Text(), wraps ? rc.right : 0);
            EXPECT_LE(text.cx, rc.right);
            EXPECT_LE(text.cy, rc.bottom);
        }
    }
};
Suite* ScaledWindows::suite_ = nullptr;
test::Capture ScaledWindows::first_frame_, ScaledWindows::repainted_;

// Both the window and a control inside a page take the screen's DPI.
TEST_F(ScaledWindows, MainWindowTakesTheScreensScale) {
    const int dpi = SystemDpi().Value();
    EXPECT_EQ(w().WindowDpi().Value(), dpi);
    EXPECT_EQ(w().USBBoot.btnUSB.WindowDpi().Value(), dpi);
    ExpectLayoutAt(dpi);
    ExpectNoTextCutOff("at the screen's scale");
}

TEST_F(ScaledWindows, DpiChangeFrom96To144ResizesAndRelaysTheMainWindow) {
    // As the system sends it when the window moves to another monitor: the
    // new DPI and the rectangle it suggests there.
    // (At the top of the screen, so that the capture below sees all of it.)
    auto change = [](int dpi) {
        // The suggested rectangle sits at the screen's origin, sized to the client at that DPI;
        // MAKEWPARAM carries the same DPI for x and y.
        RECT suggested{0, 0, Dpi(dpi).Scale(501), Dpi(dpi).Scale(640)};
        ::SendMessageW(w().Handle(), WM_DPICHANGED, MAKEWPARAM(dpi, dpi), reinterpret_cast<LPARAM>(&suggested));
    };
    // Going to 96 first gives a known start, whatever the screen's scale.
    change(96);
    EXPECT_EQ(w().WindowDpi().Value(), 96);
    ExpectLayoutAt(96);
    ExpectNoTextCutOff("after the change to 96");
    change(144);
    EXPECT_EQ(w().WindowDpi().Value(), 144);
    // The change reaches controls two pages deep.
    EXPECT_EQ(w().USBBoot.USBDevice.imgScanning.WindowDpi().Value(), 144);
    ExpectLayoutAt(144);
    ExpectNoTextCutOff("after the change to 144");
    // Faces are redrawn at the new size: the latched page button's blue
    // reaches its new bottom edge, the released one's column colour too.
    const test::Capture cap = test::CaptureClient(w().Handle());
    ASSERT_TRUE(cap.ok());
    // Design y 203 lies inside btnUSB, which ends at 205, and y 210 lies inside btnReinstall. So
    // the first point must be the latched blue and the second the released colour.
    EXPECT_LT(test::ColorDistance(cap.At(Dpi(144).Scale(6), Dpi(144).Scale(203)), test::Rgb(0x2B, 0x7D, 0xE9)), 8);
    EXPECT_LT(test::ColorDistance(cap.At(Dpi(144).Scale(6), Dpi(144).Scale(210)), test::Rgb(0x1E, 0x2B, 0x3C)), 8);
    EXPECT_NE(test::SaveScreenshot(w().Handle(), Shot("main_changed_to_144")), "");
    // Back to the screen's own scale for the rest of the suite.
    change(SystemDpi().Value());
    ExpectLayoutAt(SystemDpi().Value());
}

TEST_F(ScaledWindows, FirstFrameIsTheWindowPaintedWindowByWindow) {
    ASSERT_TRUE(first_frame_.ok());
    ASSERT_EQ(first_frame_.width, repainted_.width);
    ASSERT_EQ(first_frame_.height, repainted_.height);
    int differ = 0, first_x = -1, first_y = -1;
    for (int y = 0; y < first_frame_.height; ++y) {
        for (int x = 0; x < first_frame_.width; ++x) {
            // Pixels within a distance of 8 count as equal; only the first differing position is
            // kept for the message.
            if (test::ColorDistance(first_frame_.At(x, y), repainted_.At(x, y)) <= 8) continue;
            if (differ++ == 0) first_x = x, first_y = y;
        }
    }
    EXPECT_EQ(differ, 0) << "first at " << first_x << "," << first_y;
}

TEST_F(ScaledWindows, EveryPageAtTheScreensScale) {
    struct Case {
        controls::TImageButton* button;
        const char* shot;
    } cases[] = {
        {&w().btnReinstall, "main_reinstall"},
        {&w().btnSoft, "main_soft"},
        {&w().btnUSB, "main_usb"},
    };
    for (const Case& c : cases) {
        c.button->Click();
        EXPECT_NE(test::SaveScreenshot(w().Handle(), Shot(c.shot)), "");
    }
    const char* shots[] = {"main_usb_device", "main_usb_iso", "main_usb_local", "main_usb_hotkey"};
    // Clicking 1, 2, 3 and then 0 leaves the stick page showing; shots[i] names each page by its
    // index, not by click order.
    for (int i : {1, 2, 3, 0}) {
        w().USBBoot.ButtonAt(i).Click();
        EXPECT_NE(test::SaveScreenshot(w().Handle(), Shot(shots[i])), "");
    }
    // The ISO page's drawn texts fit between its margins, and its status line
    // holds a progress text.
    {
        TMakeISOFile& iso = w().USBBoot.MakeISO;
        RECT page;
        ::GetClientRect(iso.Handle(), &page);
        // The room is the page width less a 24-pixel margin, scaled, on each side.
        const int room = page.right - 2 * iso.WindowDpi().Scale(24);
        HFONT title = controls::UiFont(iso.WindowDpi(), {13, false});
        HFONT hint = controls::UiFont(iso.WindowDpi(), {12, false});
        EXPECT_LE(TextSize(iso.Handle(), title, TMakeISOFile::kTitleText).cx, room);
        EXPECT_LE(TextSize(iso.Handle(), hint, TMakeISOFile::kHintText).cx, room);
        EXPECT_LE(TextSize(iso.Handle(), hint, TMakeISOFile::kHintText).cy, iso.WindowDpi().Scale(20));
        // The ISO page is opened before its status is shown, and the stick page is chosen again
        // afterwards.
        w().USBBoot.ButtonAt(TUSBBoot::pgISO).Click();
        iso.ShowStatus("正在打包ISO文件，请稍候... 85%");
        RECT rc;
        ::GetClientRect(iso.lblStatus.Handle(), &rc);
        EXPECT_LE(TextSize(iso.lblStatus.Handle(), iso.lblStatus.Font(), iso.lblStatus.Text()).cx, rc.right);
        EXPECT_NE(test::SaveScreenshot(w().Handle(), Shot("main_usb_iso_busy")), "");
        iso.HideStatus();
        w().USBBoot.ButtonAt(TUSBBoot::pgUSB).Click();
    }
    // The stick page: every item of its lists fits its field beside the
    // arrow, and the labels drawn beside the lists fit before them.
    {
        TUSBDevice& usb = w().USBBoot.USBDevice;
        for (controls::TImageComboBox* list : {&usb.cbbUSBDevice, &usb.cbbUSBMode, &usb.cbbFileSystem}) {
            RECT rc;
            ::GetClientRect(list->Handle(), &rc);
            // The field beside the arrow is the list's width less 6 + 18 + 2 design pixels,
            // scaled.
            const int room = rc.right - list->WindowDpi().Scale(6 + 18 + 2);
            for (const std::string& item : list->Items()) {
                SCOPED_TRACE(item);
                EXPECT_LE(TextSize(list->Handle(), list->Font(), item).cx, room);
                EXPECT_LE(TextSize(list->Handle(), list->Font(), item).cy, rc.bottom);
            }
        }
        HFONT label = controls::UiFont(usb.WindowDpi(), {TUSBDevice::kLabelFont, false});
        // lists holds the left edge of the list each drawn label precedes; if the device list has
        // no window, the first entry is 0.
        const int lists[3] = {usb.cbbUSBDevice.Handle() ? InParent(usb.cbbUSBDevice.Handle()).left : 0,
                              InParent(usb.cbbUSBMode.Handle()).left, InParent(usb.cbbFileSystem.Handle()).left};
        // The first two labels may start anywhere from 0. The third sits between the mode list and
        // the file-system list, so it must start after the mode list ends.
        const int starts[3] = {0, 0, InParent(usb.cbbUSBMode.Handle()).right};
        for (int i = 0; i < 3; ++i) {
            const TUSBDevice::DrawnLabel& l = TUSBDevice::kLabels[i];
            SCOPED_TRACE(l.text);
            const SIZE text = TextSize(usb.Handle(), label, l.text);
            // kLabels gives each label's right edge in design pixels.
            const int right = usb.WindowDpi().Scale(l.right);
            EXPECT_LE(right, lists[i]);
            EXPECT_GE(right - text.cx, starts[i]);
            EXPECT_LE(text.cy, usb.WindowDpi().Scale(TUSBDevice::kRowHeight));
        }
    }
    // A task's status line and busy ring on the stick page.
    w().USBBoot.USBDevice.ShowStatus("正在制作启动U盘，请稍候…… 42%");
    // The status label must hold the progress text on one line.
    const TLabel& status = w().USBBoot.USBDevice.lblStatus;
    RECT rc;
    ::GetClientRect(status.Handle(), &rc);
    EXPECT_LE(TextSize(status.Handle(), status.Font(), status.Text()).cx, rc.right);
    EXPECT_NE(test::SaveScreenshot(w().Handle(), Shot("main_usb_busy")), "");
    w().USBBoot.USBDevice.HideStatus();

    // The breadcrumb bar of the multi-step pages.
    w().btnReinstall.Click();
    TNavigationBar bar;
    // The bar is created on the backup page at 0,0, 399 design pixels wide, with the main window's
    // font size.
    ASSERT_TRUE(bar.Create(w().BackupRestore.Handle(), 0, 0, 399, w().FontSize()));
    bar.SetCaption("系统重装");
    const double f = SystemDpi().Value() / 96.0;
    const RECT next = InParent(bar.btnNext.Handle());
    // The next button starts 88 design pixels before the right edge and is 76 wide, which leaves
    // 12 after it.
    EXPECT_NEAR(next.left, (399 - 88) * f, 1);
    EXPECT_NEAR(next.right - next.left, 76 * f, 1);
    EXPECT_LE(TextSize(bar.btnNext.Handle(), bar.btnNext.Font(), "下一步").cx, next.right - next.left);
    EXPECT_LE(TextSize(bar.btnBack.Handle(), bar.btnBack.Font(), "返回主菜单").cx,
              InParent(bar.btnBack.Handle()).right - InParent(bar.btnBack.Handle()).left);
    EXPECT_NE(test::SaveScreenshot(w().Handle(), Shot("main_navigation_bar")), "");
}

// The form's client is its design size times the scale, and its close button starts 31 design
// pixels from the right.
TEST_F(ScaledWindows, SupportFormAtTheScreensScale) {
    TSupportForm about;
    ASSERT_TRUE(about.Create(w().Handle()));
    about.Show();
    const double f = SystemDpi().Value() / 96.0;
    RECT rc;
    ::GetClientRect(about.Handle(), &rc);
    EXPECT_NEAR(rc.right, TSupportForm::kWidth * f, 1);
    EXPECT_NEAR(rc.bottom, TSupportForm::kHeight * f, 1);
    const RECT close = InParent(about.btnClose.Handle());
    EXPECT_NEAR(close.left, (TSupportForm::kWidth - 31) * f, 1);
    EXPECT_NE(test::SaveScreenshot(about.Handle(), Shot("support_form")), "");
    // The frame is a whole number of pixels, as wide as one design pixel.
    const test::Capture cap = test::CaptureClient(about.Handle());
    ASSERT_TRUE(cap.ok());
    const int frame = std::max(1, Dpi(SystemDpi().Value()).Scale(1));
    // The frame is one design pixel scaled but never less than one screen pixel, which gives 2
    // columns at 192 DPI; each rightmost column at row 100 must show the frame colour.
    for (int x = 0; x < frame; ++x)
        EXPECT_LT(test::ColorDistance(cap.At(cap.width - 1 - x, 100), test::Rgb(0x33, 0x34, 0x33)), 8) << x;
}

TEST_F(ScaledWindows, MessageBoxOpensAtTheScaleOfItsMonitor) {
    const double f = SystemDpi().Value() / 96.0;
    RECT ok{}, check{}, client{};
    std::string ok_caption, check_caption;
    HFONT ok_font = nullptr, check_font = nullptr;
    {
        test::ModalWatcher watcher(kMessageBoxExClass, [&](HWND dlg) {
            HWND button = ::GetDlgItem(dlg, mrOk);
            HWND box = ::GetDlgItem(dlg, kCheckIdBase);
            ::GetClientRect(dlg, &client);
            ok = InParent(button);
            check = InParent(box);
            ok_caption = test::WindowText(button);
            check_caption = test::WindowText(box);
            // FromHandle may give null for a control it does not know; a missing font is then
            // caught by the ASSERT_NE checks below.
            if (auto* b = controls::TSkinControl::FromHandle(button)) ok_font = b->Font();
            if (auto* c = controls::TSkinControl::FromHandle(box)) check_font = c->Font();
            // The WM_CLOSE posted next is handled once the callback returns, which closes the
            // dialog.
            test::SaveScreenshot(dlg, Shot("msgbox"));
            ::PostMessageW(dlg, WM_CLOSE, 0, 0);
        });
        TMessageBoxEx box;
        box.ShowWithCheck(w().Handle(), "Kelvarin超级U盘装机工具",
                          "此功能需要下载所需组件才能正常工作，点击“确定”即可开始下载。", 0, "不再显示(&S)",
                          {"确定(&O)"}, mbOK, DialogType::Information);
        ASSERT_TRUE(watcher.Found());
    }
    // The standard button is 88 x 28 at 96 DPI.
    EXPECT_NEAR(ok.right - ok.left, 88 * f, 1);
    EXPECT_NEAR(ok.bottom - ok.top, 28 * f, 1);
    // The client ends one 12-pixel margin, scaled, below the button.
    EXPECT_NEAR(ok.bottom + 12 * f, client.bottom, 1);
    ASSERT_NE(ok_font, nullptr);
    ASSERT_NE(check_font, nullptr);
    HWND desk = ::GetDesktopWindow();
    // The desktop window only supplies a DC; the measurement depends on the font alone.
    EXPECT_LE(TextSize(desk, ok_font, ok_caption).cx, ok.right - ok.left);
    // The box's caption follows its 13-pixel box and a 4-pixel gap.
    EXPECT_LE(TextSize(desk, check_font, check_caption).cx + Dpi(SystemDpi().Value()).Scale(17),
              check.right - check.left + 1);
}

TEST_F(ScaledWindows, PopupMenuAtTheScreensScale) {
    // saved is written in the watcher's callback and read after the watcher's block.
    std::atomic<bool> saved{false};
    RECT menu_rect{};
    {
        // #32768 is the window class of a popup menu. The callback waits for the menu to show,
        // captures it, then posts Escape to close it.
        test::ModalWatcher watcher(L"#32768", [&](HWND menu) {
            EXPECT_TRUE(test::WaitUntil([&] { return ::IsWindowVisible(menu) != FALSE; }));
            ::Sleep(200);  // let the menu paint before it is captured (not a timing check)
            ::GetWindowRect(menu, &menu_rect);
            saved = !test::SaveScreenshot(menu, Shot("main_menu")).empty();
            ::PostMessageW(w().Handle(), WM_KEYDOWN, VK_ESCAPE, 0);
        });
        w().btnMenu.Click();
        EXPECT_TRUE(watcher.Found());
    }
    EXPECT_TRUE(saved);
    RECT button;
    ::GetWindowRect(w().btnMenu.Handle(), &button);
    // The menu opens at the button's lower left corner.
    EXPECT_EQ(menu_rect.top, button.bottom);
    EXPECT_EQ(menu_rect.left, button.left);
}

}  // namespace
}  // namespace kv
