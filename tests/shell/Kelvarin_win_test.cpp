// The main window under the X display: pages, menu, status line, progress,
// closing. One window serves the suite (a top-level window costs seconds
// under Wine); the closing protocol gets a window of its own at the end.
// The work thread runs on stand-ins: no test reaches a real disk.
#include "shell/Kelvarin.h"

#include <gtest/gtest.h>

#include <atomic>
#include <memory>
#include <mutex>

#include "base/Win.h"
#include "engine/EngineFakes.h"
#include "shell/AppConfig.h"
#include "shell/MessageBoxEx.h"
#include "shell/NavigationBar.h"
#include "shell/SupportForm.h"
#include "support/GuiHarness.h"
#include "support/Scratch.h"
#include "shell/ScratchConfig.h"

namespace kv {
namespace {

// One gibibyte in bytes; the fixture disks and volumes are sized in it, so 256 * GiB is a 256 GiB
// system disk.
constexpr std::int64_t GiB = 1LL << 30;

// Waits on the main thread while serving its messages (and so the dispatcher).
bool PumpUntil(const std::function<bool()>& pred) {
    // At most 1000 rounds of pumping followed by a 10 ms sleep, which is roughly ten seconds plus
    // the pumping time, and so a hang guard rather than a timing check.
    for (int i = 0; i < 1000; ++i) {
        test::PumpMessages();
        if (pred()) return true;
        ::Sleep(10);
    }
    // One last check after the final sleep, so a predicate that turns true during that sleep still
    // counts as success.
    return pred();
}

// What a system message box said; the watcher answers it with `answer`.
struct BoxSeen {
    // Guards the recorded fields; Text() reads under the lock, while caption and style are read
    // directly by the tests only after the watcher's scope has closed.
    std::mutex mutex;
    std::string text;
    std::string caption;
    UINT style = 0;
    std::string Text() {
        std::scoped_lock lock(mutex);
        return text;
    }
};

// Watches for windows of class "#32770", records the text of the control with id 0xFFFF, the
// caption and the style, then posts WM_COMMAND with `answer` so the box closes as if that button
// had been pressed. `seen` is captured by reference, so every caller declares it before the
// watcher and outside its scope.
test::ModalWatcher AnswerBox(BoxSeen& seen, int answer) {
    return test::ModalWatcher(L"#32770", [&seen, answer](HWND box) {
        {
            std::scoped_lock lock(seen.mutex);
            seen.text = test::WindowText(::GetDlgItem(box, 0xFFFF));
            seen.caption = test::WindowText(box);
            seen.style = static_cast<UINT>(::GetWindowLongW(box, GWL_STYLE));
        }
        ::PostMessageW(box, WM_COMMAND, answer, 0);
    });
}

// A fresh set on each call, because the unique_ptrs move into the window; only the clock is real.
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

// Two rows: disk 0 is a 256 GiB disk holding C: and D:, and disk 1 is a 32 GiB stick holding E:
// with both flags set and a device record. The stick list shows only the second row, as "(hd1) E:
// Kelvarin Stick (32.0 GB)".
std::vector<DiskRow> FixtureDisks() {
    DiskRow system{0, 256 * GiB, false, false, "Virtual Disk", {{"C:", "", "NTFS", 40 * GiB}, {"D:", "DATA", "NTFS", 90 * GiB}}, "", {}};
    DiskRow stick{1, 32 * GiB, true, true, "Kelvarin Stick", {{"E:", "USB", "FAT32", 30 * GiB}}, "", {1, "Kelvarin", "Stick", "0001", 32ULL << 30, ""}};
    return {system, stick};
}

// Member order matters. The scratch folder comes before the config that is built on it, and the
// dispatcher and pump come before the window. The window is declared last, so it is destroyed
// first, while the config and dispatcher it refers to still exist.
struct Suite {
    test::ScratchFolder scratch{"mainwin"};
    std::unique_ptr<TAppConfig> config;
    Dispatcher dispatcher;
    DispatcherWindow pump;
    std::vector<std::string> opened;
    std::unique_ptr<TKelvarin> window;

    Suite() {
        // The config fields are set before the window is built from them; tests change them later
        // through config().
        config = std::make_unique<TAppConfig>(test::ScratchConfigHooks(scratch));
        config->OnlineEdition = true;
        config->SingleFixedVolume = false;
        config->MaxPEVersion = 3;
        config->PEVersion = 3;
        // The pump window delivers the dispatcher's posted work on the main thread, which is why
        // every wait in this file goes through PumpUntil.
        EXPECT_TRUE(pump.Attach(dispatcher));
        KelvarinHooks k;
        k.ReadDisks = [] { return FixtureDisks(); };
        k.WindowsDrive = [] { return std::string("C:"); };
        // URLs are recorded instead of opened; tests compare counts before and after their own
        // clicks.
        k.OpenUrl = [this](const std::string& url) { opened.push_back(url); };
        k.IsUEFI = [] { return false; };
        k.IsWinPE = [] { return false; };
        // Any call to this hook fails the running test, since none of these tests asks for a
        // restart.
        k.RestartWindows = [] { ADD_FAILURE() << "no restart was asked for"; };
        window = std::make_unique<TKelvarin>(*config, dispatcher, FakeParts(), std::move(k));
    }
};

class MainWindowTest : public ::testing::Test {
protected:
    // One window is created for the whole suite; FirstShow starts the work thread and its first
    // disk refresh.
    static void SetUpTestSuite() {
        suite_ = new Suite;
        ASSERT_TRUE(suite_->window->Create());
        suite_->window->FirstShow();
        // The first disk refresh fills the stick list through the work thread.
        ASSERT_TRUE(PumpUntil([] { return suite_->window->USBBoot.USBDevice.SelectedDisk() != nullptr; }))
            << "the first disk refresh never filled the stick list";
    }
    static void TearDownTestSuite() {
        delete suite_;
        suite_ = nullptr;
    }
    // Undoes what tests change, so the order of tests does not matter: the config fields are reset
    // and the USB page is shown again.
    void SetUp() override {
        ASSERT_NE(suite_, nullptr);
        w().Show();
        config().SingleFixedVolume = false;
        config().MaxPEVersion = 3;
        config().PEVersion = 3;
        w().btnUSB.Click();
    }
    static TKelvarin& w() { return *suite_->window; }
    static TAppConfig& config() { return *suite_->config; }
    static Suite* suite_;
};
Suite* MainWindowTest::suite_ = nullptr;

TEST_F(MainWindowTest, LayoutAndFirstShowing) {
    RECT rc;
    ::GetClientRect(w().Handle(), &rc);
    // The client area is expected to be exactly 501 by 640 pixels.
    EXPECT_EQ(rc.right, 501);
    EXPECT_EQ(rc.bottom, 640);
    EXPECT_EQ(test::WindowText(w().Handle()), "Kelvarin超级U盘装机工具");
    EXPECT_EQ(w().CurrentPage(), TKelvarin::Page::USB);
    EXPECT_TRUE(w().btnUSB.Down());
    EXPECT_TRUE(w().USBBoot.btnUSB.Down());  // showing the USB page clicks its first button
    EXPECT_TRUE(w().Worker().Running());
    // The stick list of the first refresh: the new stick is selected.
    EXPECT_EQ(w().USBBoot.USBDevice.cbbUSBDevice.Items(), (std::vector<std::string>{"(hd1) E: Kelvarin Stick (32.0 GB)"}));
    // The single stick row is the selected item.
    EXPECT_EQ(w().USBBoot.USBDevice.cbbUSBDevice.ItemIndex(), 0);
    EXPECT_EQ(w().USBBoot.LocalForm.ItemIndex, 0);
    // The local form lists two entries, one per volume of the fixed disk (C: and D:).
    ASSERT_EQ(w().USBBoot.LocalForm.Items.size(), 2u);

    // Each pixel sample must lie within a colour distance of 8 of the expected RGB value.
    const test::Capture cap = test::CaptureClient(w().Handle());
    ASSERT_TRUE(cap.ok());
    EXPECT_LT(test::ColorDistance(cap.At(0, 300), test::Rgb(0x33, 0x34, 0x33)), 8);  // the frame
    EXPECT_LT(test::ColorDistance(cap.At(200, 10), test::Rgb(0x2B, 0x7D, 0xE9)), 8);  // the header
    EXPECT_LT(test::ColorDistance(cap.At(6, 131), test::Rgb(0x2B, 0x7D, 0xE9)), 8);   // btnUSB latched
    EXPECT_LT(test::ColorDistance(cap.At(6, 210), test::Rgb(0x1E, 0x2B, 0x3C)), 8);   // btnReinstall released
}

TEST_F(MainWindowTest, EachPageButtonShowsItsPage) {
    struct Case {
        controls::TImageButton* button;
        TKelvarin::Page page;
        TBaseForm* form;
        const char* shot;
    } cases[] = {
        {&w().btnReinstall, TKelvarin::Page::Reinstall, &w().BackupRestore, "main_reinstall"},
        {&w().btnSoft, TKelvarin::Page::Soft, &w().SoftwarePage, "main_soft"},
        {&w().btnUSB, TKelvarin::Page::USB, &w().USBBoot, "main_usb"},
    };
    // Each button click must make its page current and its form visible, and leave exactly that
    // one navigation button down.
    for (const Case& c : cases) {
        c.button->Click();
        EXPECT_EQ(w().CurrentPage(), c.page) << c.shot;
        EXPECT_TRUE(c.form->Visible()) << c.shot;
        for (auto* other : {&w().btnUSB, &w().btnReinstall, &w().btnSoft})
            EXPECT_EQ(other->Down(), other == c.button) << c.shot;
        // SaveScreenshot returns the path it wrote; an empty string means the capture failed.
        EXPECT_NE(test::SaveScreenshot(w().Handle(), c.shot), "");
    }
    // The last case is the USB page, so the other two forms end hidden.
    EXPECT_FALSE(w().BackupRestore.Visible());
    EXPECT_FALSE(w().SoftwarePage.Visible());

    // The USB page's own four buttons switch its notebook.
    const char* shots[] = {"main_usb_device", "main_usb_iso", "main_usb_local", "main_usb_hotkey"};
    // The order 1, 2, 3, 0 changes the page with every click and ends on sub-page 0, where the
    // rest of the suite expects to be.
    for (int i : {1, 2, 3, 0}) {
        w().USBBoot.ButtonAt(i).Click();
        EXPECT_EQ(w().USBBoot.ActivePage(), i);
        for (int j = 0; j < 4; ++j) {
            EXPECT_EQ(w().USBBoot.ButtonAt(j).Down(), i == j) << i << j;
            EXPECT_EQ(w().USBBoot.PageAt(j).Visible(), i == j) << i << j;
        }
        EXPECT_NE(test::SaveScreenshot(w().Handle(), shots[i]), "");
    }

    // The help button opens the page and does not stay down. (Other tests
    // of the suite open pages too, in any order: only this click counts.)
    const std::size_t opened_before = suite_->opened.size();
    w().btnWebsite.Click();
    ASSERT_EQ(suite_->opened.size(), opened_before + 1);
    // rfind with position 0 returning 0 means the URL starts with "http".
    EXPECT_EQ(suite_->opened.back().rfind("http", 0), 0u);
    EXPECT_FALSE(w().btnWebsite.Down());
}

TEST_F(MainWindowTest, SingleFixedVolumeRefusesTheReinstallPage) {
    // Reset by SetUp before the next test.
    config().SingleFixedVolume = true;
    BoxSeen seen;
    {
        // The watcher lives only for this block; the click shows the modal box inside it, and the
        // watcher answers OK.
        auto watcher = AnswerBox(seen, IDOK);
        w().btnReinstall.Click();
    }
    // Checked as a prefix, because the message goes on after this sentence.
    EXPECT_EQ(seen.Text().rfind("当前计算机只有一个分区，这样的分区结构无法存放系统备份数据", 0), 0u) << seen.Text();
    EXPECT_NE(seen.Text().find("注意：硬盘分区操作有一定风险，请查阅此方面的技术知识！"), std::string::npos);
    EXPECT_EQ(seen.caption, "Kelvarin超级U盘装机工具");
    // The refused page leaves navigation where it was: USB stays current and down.
    EXPECT_FALSE(w().btnReinstall.Down());
    EXPECT_TRUE(w().btnUSB.Down());
    EXPECT_EQ(w().CurrentPage(), TKelvarin::Page::USB);
    EXPECT_FALSE(w().BackupRestore.Visible());
}

// Reads each item by position; a separator yields empty text. Text longer than 127 characters
// would be cut by the 128-character buffer.
std::vector<std::pair<std::string, bool>> MenuItems(HMENU menu) {
    std::vector<std::pair<std::string, bool>> items;
    for (int i = 0; i < ::GetMenuItemCount(menu); ++i) {
        wchar_t text[128] = {};
        ::GetMenuStringW(menu, static_cast<UINT>(i), text, 128, MF_BYPOSITION);
        const bool checked = (::GetMenuState(menu, static_cast<UINT>(i), MF_BYPOSITION) & MF_CHECKED) != 0;
        items.emplace_back(FromWide(text), checked);
    }
    return items;
}

TEST_F(MainWindowTest, PESubmenuWithMaxVersion1AsksBeforeTheLargerVersion) {
    config().MaxPEVersion = 1;
    config().PEVersion = 1;
    // Rebuilds the menus from the config just changed.
    w().PrepareMenu();
    using Items = std::vector<std::pair<std::string, bool>>;
    EXPECT_EQ(MenuItems(w().PESubmenu()), (Items{{"Windows 2003 PE(推荐)", true}, {"Windows 10 PE x64", false}}));
    // The pop-up's own items in the sandbox: offline (no download), no pending
    // local task, no shortcuts on its empty desktop.
    EXPECT_EQ(MenuItems(w().pmMenu),
              (Items{{"创建快捷方式(&L)", false}, {"本地模式PE版本(&P)", false}, {"", false}, {"退出(&X)", false}}));

    const std::string question =
        "当前计算机硬件配置可能不满足使用 Windows 10 PE x64。\r\n\r\n是否设置 PE 版本为 Windows 10 PE x64？";
    struct Case {
        int answer;
        int pe_after;
    } cases[] = {{IDNO, 1}, {IDYES, 3}};
    for (const Case& c : cases) {
        BoxSeen seen;
        {
            auto watcher = AnswerBox(seen, c.answer);
            w().RunMenuCommand(TKelvarin::cmPEBase + 3);
        }
        EXPECT_EQ(seen.Text(), question);
        // Only shows that the style was read from the box.
        EXPECT_NE(seen.style, 0u);
        EXPECT_EQ(config().PEVersion, c.pe_after) << c.answer;
    }
    // Version 1 needs no question on a BIOS computer and turns the volume list off.
    w().RunMenuCommand(TKelvarin::cmPEBase + 1);
    EXPECT_EQ(config().PEVersion, 1);
    EXPECT_FALSE(w().USBBoot.LocalForm.ListEnabled);
}

TEST_F(MainWindowTest, PopupMenuShowsUnderTheMenuButton) {
    config().MaxPEVersion = 1;
    config().PEVersion = 1;
    std::atomic<bool> saved{false};
    RECT menu_rect{};
    {
        // "#32768" is the class of pop-up menu windows. Escape is posted to the main window so the
        // menu loop ends and Click returns.
        test::ModalWatcher watcher(L"#32768", [&](HWND menu) {
            EXPECT_TRUE(test::WaitUntil([&] { return ::IsWindowVisible(menu) != FALSE; })) << "the menu never showed";
            ::Sleep(200);  // let the menu paint before it is captured (not a timing check)
            ::GetWindowRect(menu, &menu_rect);
            // Atomic, because the watcher's callback sets it while the test waits in Click.
            saved = !test::SaveScreenshot(menu, "main_menu").empty();
            ::PostMessageW(w().Handle(), WM_KEYDOWN, VK_ESCAPE, 0);
        });
        w().btnMenu.Click();
        EXPECT_TRUE(watcher.Found());
    }
    EXPECT_TRUE(saved);
    RECT button;
    ::GetWindowRect(w().btnMenu.Handle(), &button);
    // The menu's top edge must sit exactly on the bottom edge of the button.
    EXPECT_EQ(menu_rect.top, button.bottom);
}

// The percentage is position * 100 / total rounded, so 2 of 3 shows "67%". A total of 0 shows the
// text with no percentage.
TEST_F(MainWindowTest, ProgressGoesToThePageOfItsKindAndTurnsNavigationOff) {
    struct Case {
        std::uint8_t kind;
        std::int64_t total, position;
        const TLabel* status;  // the page's status line
        const char* expected;
    } cases[] = {
        {tkMakeUSB, 100, 25, &w().USBBoot.USBDevice.lblStatus, "25% 正在写入引导扇区"},
        {tkMakeUSB, 0, 0, &w().USBBoot.USBDevice.lblStatus, "正在写入引导扇区"},
        {tkInstallLocalMode, 100, 50, &w().USBBoot.LocalForm.lblStatus, "50% 正在写入引导扇区"},
        {tkMakeISO, 3, 2, &w().USBBoot.MakeISO.lblStatus, "67% 正在写入引导扇区"},
    };
    for (const Case& c : cases) {
        ProgressRecord r;
        r.kind = c.kind;
        r.total = c.total;
        r.position = c.position;
        r.text = "正在写入引导扇区";
        w().OnProgressChanged(r);
        EXPECT_EQ(c.status->Text(), c.expected) << int(c.kind);
        EXPECT_TRUE(c.status->Visible());
        // Any running progress disables navigation, both on the main bar and on the USB sub-page
        // buttons.
        EXPECT_FALSE(w().btnUSB.AllowClick);
        EXPECT_FALSE(w().USBBoot.btnISO.AllowClick);
    }
    EXPECT_NE(test::SaveScreenshot(w().Handle(), "main_progress"), "");
    // A kind without a page changes no label.
    ProgressRecord other;
    // tkCheckComputer has no page, so the USB status line keeps the text from the last case.
    other.kind = tkCheckComputer;
    other.text = "别处";
    w().OnProgressChanged(other);
    EXPECT_EQ(w().USBBoot.USBDevice.StatusText(), "正在写入引导扇区");
    // The end of a task turns navigation on again.
    w().OnUpgradePrepared(true);
    EXPECT_TRUE(w().btnUSB.AllowClick);
    EXPECT_TRUE(w().USBBoot.btnHotkey.AllowClick);
    // Hidden so later screenshots and StatusVisible checks start clean.
    w().USBBoot.USBDevice.HideStatus();
    w().USBBoot.LocalForm.HideStatus();
    w().USBBoot.MakeISO.HideStatus();
}

// A non-empty ErrorText replaces the success message, as the second case shows with "写入失败".
TEST_F(MainWindowTest, EndOfTaskShowsTheErrorOrTheSuccessMessage) {
    struct Case {
        std::string error;
        std::function<void()> end;
        const char* expected;
    } cases[] = {
        {"", [] { w().OnISOMade(); }, "ISO文件打包成功！"},
        {"写入失败", [] { w().OnISOMade(); }, "写入失败"},
        {"", [] { w().OnUSBSpaceRestored(); }, "还原U盘空间成功！"},
        {"", [] { w().OnLocalModeRemoved(ProgressTarget::TaskPage); }, "从本地硬盘卸载成功！"},
        {"", [] { w().OnComponentsDownloaded(true); }, "程序所有组件已经存在，无需下载。"},
        {"", [] { w().OnComponentsDownloaded(false); }, "程序所有组件下载完成。"},
        {"", [] { w().OnUSBMade(false); }, "恭喜您，启动U盘制作成功！\r\n\r\n是否需要查看教程呢？"},
    };
    // Counted so the test can show that answering No to the tutorial question opens no URL.
    const std::size_t opened_before = suite_->opened.size();
    for (const Case& c : cases) {
        w().Worker().ErrorText = c.error;
        BoxSeen seen;
        {
            // Every box is answered No, which declines the tutorial offered after a stick is made.
            auto watcher = AnswerBox(seen, IDNO);
            c.end();
        }
        EXPECT_EQ(seen.Text(), c.expected);
    }
    // Cleared so no later task ends with this error text.
    w().Worker().ErrorText.clear();
    EXPECT_EQ(suite_->opened.size(), opened_before) << "\"No\" to the tutorial opens nothing";
}

TEST_F(MainWindowTest, StatusLineShowsNetworkStateAndTheNewVersionLink) {
    w().OnNetStatus(NetStatus::OfflineBackupOnly);
    EXPECT_EQ(w().lblNewVersion.Text(), "离线状态，仅文件备份还原可用");
    // Offline is shown in red and full features in white.
    EXPECT_EQ(w().lblNewVersion.Color(), RGB(255, 80, 80));
    w().OnNetStatus(NetStatus::AllFeatures);
    EXPECT_EQ(w().lblNewVersion.Text(), "网络畅通，可以使用全部功能");
    EXPECT_EQ(w().lblNewVersion.Color(), RGB(255, 255, 255));
    EXPECT_FALSE(w().lblDownNew.Visible());
    BoxSeen seen;
    {
        auto watcher = AnswerBox(seen, IDNO);
        // The box is answered No, yet the label still says a new version was found and the link is
        // shown.
        w().OnNewVersion();
    }
    EXPECT_EQ(seen.caption, "亲，有新版或修正版本了！");
    EXPECT_EQ(w().lblNewVersion.Text(), "检测到新版本");
    EXPECT_TRUE(w().lblDownNew.Visible());
    EXPECT_NE(test::SaveScreenshot(w().Handle(), "main_new_version"), "");
    // A later status forgets the saved text and hides the link.
    w().OnNetStatus(NetStatus::AllFeatures);
    EXPECT_FALSE(w().lblDownNew.Visible());
}

TEST_F(MainWindowTest, ComponentNoticeKeepsItsCheckBoxState) {
    std::atomic<bool> was_checked{false};
    {
        // The watcher looks for the program's own box class, not a system box; the check box and
        // OK button are found by their ids.
        test::ModalWatcher watcher(kMessageBoxExClass, [&](HWND box) {
            HWND check = ::GetDlgItem(box, kCheckIdBase);
            was_checked = ::SendMessageW(check, BM_GETCHECK, 0, 0) == BST_CHECKED;
            ::SendMessageW(check, BM_CLICK, 0, 0);  // the user unticks "不再显示"
            ::PostMessageW(::GetDlgItem(box, mrOk), BM_CLICK, 0, 0);
        });
        w().AskForComponents(false);
    }
    // The notice opens with the box ticked, and the user's untick is stored in the config as
    // false.
    EXPECT_TRUE(was_checked);
    EXPECT_FALSE(config().GetHideDownInfoMsgBox());
}

TEST_F(MainWindowTest, WhileBusyPagesAndCloseAreRefused) {
    // An ISO being made keeps the program busy until the test cancels it.
    w().Worker().SetTaskBody(tkMakeISO, [](TTaskThread& t) { t.CancelEvent.Wait(std::chrono::seconds(30)); });
    w().Worker().StartMakeISO("C:\\kv-test.iso");
    // The work is started on another thread, so the test pumps until busy shows.
    ASSERT_TRUE(PumpUntil([] { return w().Worker().IsBusy(); }));

    struct Case {
        const char* name;
        std::function<void()> act;
    } cases[] = {
        {"close", [] { w().Close(); }},
        {"reinstall page", [] { w().btnReinstall.Click(); }},
        {"ISO sub-page", [] { w().USBBoot.btnISO.Click(); }},
        {"custom menu", [] { w().btnCustom.Click(); }},
    };
    // Every action must be refused with the same box, leaving the window open, the USB page
    // current and the ISO sub-page hidden.
    for (const Case& c : cases) {
        BoxSeen seen;
        {
            auto watcher = AnswerBox(seen, IDOK);
            c.act();
        }
        EXPECT_EQ(seen.Text(), "程序正在工作，请稍候...") << c.name;
        EXPECT_TRUE(::IsWindow(w().Handle())) << c.name;
        EXPECT_TRUE(w().Visible()) << c.name;
        EXPECT_EQ(w().CurrentPage(), TKelvarin::Page::USB) << c.name;
        EXPECT_FALSE(w().btnReinstall.Down()) << c.name;
        EXPECT_EQ(w().USBBoot.ActivePage(), TUSBBoot::pgUSB) << c.name;
    }
    // The current page's button stays down without a message.
    w().btnUSB.Click();
    EXPECT_TRUE(w().btnUSB.Down());
    w().Worker().CancelTasks(KindBit(tkMakeISO));
    // Checked straight after CancelTasks, with no pumping in between.
    EXPECT_FALSE(w().Worker().IsBusy());
}

TEST_F(MainWindowTest, SupportFormAndNavigationBar) {
    TSupportForm about;
    ASSERT_TRUE(about.Create(w().Handle()));
    about.Show();
    EXPECT_EQ(about.lblCaption.Text(), "关于我们");
    EXPECT_FALSE(::IsWindowVisible(about.btnForum.Handle()));
    RECT a, m;
    ::GetWindowRect(about.Handle(), &a);
    ::GetWindowRect(w().Handle(), &m);
    // The about box is centred on the main window to within 1 pixel, which allows for integer
    // halving.
    EXPECT_NEAR((a.left + a.right) / 2, (m.left + m.right) / 2, 1);
    EXPECT_NEAR((a.top + a.bottom) / 2, (m.top + m.bottom) / 2, 1);
    EXPECT_NE(test::SaveScreenshot(about.Handle(), "support_form"), "");
    const test::Capture cap = test::CaptureClient(about.Handle());
    ASSERT_TRUE(cap.ok());
    // The rightmost column carries the dark frame colour.
    EXPECT_LT(test::ColorDistance(cap.At(cap.width - 1, 100), test::Rgb(0x33, 0x34, 0x33)), 8);

    // The reinstall page is shown first so BackupRestore has a handle to parent the bar.
    w().btnReinstall.Click();
    TNavigationBar bar;
    ASSERT_TRUE(bar.Create(w().BackupRestore.Handle(), 0, 0, 399, w().FontSize()));
    bar.SetCaption("系统重装");
    EXPECT_EQ(bar.GetCaption(), "系统重装");
    EXPECT_EQ(bar.lblMain.Text(), "主菜单");
    EXPECT_EQ(bar.lblCaption.Color(), RGB(0x66, 0x66, 0x66));
    const test::Capture b = test::CaptureClient(bar.Handle());
    ASSERT_TRUE(b.ok());
    // The bottom row of the bar is the light separator line; the top-left pixel is the background.
    EXPECT_LT(test::ColorDistance(b.At(200, TNavigationBar::kHeight - 1), test::Rgb(0xDD, 0xDD, 0xDD)), 4);
    EXPECT_LT(test::ColorDistance(b.At(5, 5), test::Rgb(0xEE, 0xF3, 0xF9)), 4);
    EXPECT_NE(test::SaveScreenshot(w().Handle(), "main_navigation_bar"), "");
}

// The pages not shown at first are made after the first paint; a click that
// comes before that (input goes ahead of the timer that makes them) still
// finds its page, made on the spot, with what it was given before.
TEST(MainWindowPages, APageClickedBeforeTheFirstPaintIsMadeThen) {
    // Uses its own window, because the suite's window has already made every page.
    test::ScratchFolder scratch("mainwin-pages");
    TAppConfig config(test::ScratchConfigHooks(scratch));
    config.OnlineEdition = true;
    config.SingleFixedVolume = false;
    Dispatcher dispatcher;
    DispatcherWindow pump;
    ASSERT_TRUE(pump.Attach(dispatcher));
    KelvarinHooks hooks;
    // Only IsWinPE is set; no disk, URL or restart hook is given.
    hooks.IsWinPE = [] { return false; };
    TKelvarin window(config, dispatcher, FakeParts(), std::move(hooks));
    ASSERT_TRUE(window.Create());
    TUSBBoot& usb = window.USBBoot;
    // Only the first USB sub-page exists before the first paint; the others and the other main
    // pages have no handle yet.
    ASSERT_NE(usb.USBDevice.Handle(), nullptr);  // the sub-page shown first is there at once
    EXPECT_EQ(usb.MakeISO.Handle(), nullptr);
    EXPECT_EQ(window.BackupRestore.Handle(), nullptr);
    EXPECT_EQ(window.SoftwarePage.Handle(), nullptr);
    // The ISO page's file name is known before the page exists.
    const std::string iso_file = config.GetISOFilePath() + "\\Kelvarin.iso";
    // The file name is stored before the page exists and comes from the config's ISO folder.
    EXPECT_EQ(usb.MakeISO.FileName(), iso_file);

    // The click makes the ISO page on the spot, along with the other USB sub-pages.
    usb.ButtonAt(TUSBBoot::pgISO).Click();
    ASSERT_NE(usb.MakeISO.Handle(), nullptr);
    EXPECT_TRUE(::GetWindowLongW(usb.MakeISO.Handle(), GWL_STYLE) & WS_VISIBLE);
    EXPECT_NE(usb.LocalForm.Handle(), nullptr);
    EXPECT_NE(usb.HotkeyForm.Handle(), nullptr);
    EXPECT_EQ(usb.ActivePage(), TUSBBoot::pgISO);
    // Its field's edit comes with the showing and holds the name.
    ASSERT_NE(usb.MakeISO.edtFileName.Edit(), nullptr);
    EXPECT_EQ(usb.MakeISO.FileName(), iso_file);

    // Likewise, clicking the reinstall page makes both remaining main pages.
    window.btnReinstall.Click();
    ASSERT_NE(window.BackupRestore.Handle(), nullptr);
    EXPECT_TRUE(::GetWindowLongW(window.BackupRestore.Handle(), GWL_STYLE) & WS_VISIBLE);
    EXPECT_NE(window.SoftwarePage.Handle(), nullptr);
    EXPECT_EQ(window.CurrentPage(), TKelvarin::Page::Reinstall);
}

TEST(MainWindowClosing, HidesThenClosesWhenTheDownloadEngineStopped) {
    test::ScratchFolder scratch("mainwin-close");
    TAppConfig config(test::ScratchConfigHooks(scratch));
    Dispatcher dispatcher;
    DispatcherWindow pump;
    ASSERT_TRUE(pump.Attach(dispatcher));
    std::function<void()> engine_stopped;
    int stop_requests = 0;
    KelvarinHooks hooks;
    // The callback is stored so the test decides when the engine has stopped.
    hooks.StopDownloadEngine = [&](std::function<void()> stopped) {
        ++stop_requests;
        engine_stopped = std::move(stopped);
    };
    hooks.IsWinPE = [] { return false; };
    hooks.RestartWindows = [] { ADD_FAILURE() << "no restart was asked for"; };
    TKelvarin window(config, dispatcher, FakeParts(), std::move(hooks));
    ASSERT_TRUE(window.Create());
    window.Show();
    HWND hwnd = window.Handle();

    // The first close asks once for the engine to stop and hides the window without destroying it.
    window.Close();
    EXPECT_EQ(stop_requests, 1);
    EXPECT_TRUE(::IsWindow(hwnd));  // hidden, waiting for the engine
    EXPECT_FALSE(::IsWindowVisible(hwnd));
    window.Close();                 // a second request while waiting changes nothing
    EXPECT_EQ(stop_requests, 1);
    ASSERT_TRUE(engine_stopped);
    // The callback is called from another thread. The window is destroyed only later, while
    // PumpUntil serves the main thread.
    std::thread([&] { engine_stopped(); }).join();  // the engine answers from its own thread
    EXPECT_TRUE(PumpUntil([&] { return !::IsWindow(hwnd); }));
    // Once destroyed, the object reports a null handle.
    EXPECT_EQ(window.Handle(), nullptr);
}

}  // namespace
}  // namespace kv
