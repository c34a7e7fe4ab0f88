/*
 * Drives the real TMessageBoxEx as a modal dialog over a host owner, with a FakeClock behind its
 * countdown. Each test hands a ModalWatcher a callback that receives the open dialog. The callback
 * finds controls by item ID (mr values for buttons, kCheckIdBase + n for boxes), records their
 * rectangles and texts, and clicks or moves time on. The show call then returns, and the test
 * checks the result, the box's fields and the recorded geometry.
 */
#include "shell/MessageBoxEx.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>

#include <commctrl.h>

#include "base/Win.h"

#include "support/GuiHarness.h"

namespace kv {
namespace {

// The countdown reads this clock; the watcher moves it and then lets the
// dialog's timer look at it.
class FakeClock : public IClock {
public:
    // 0xFFFFF000 is 4096 ms before the 32-bit wrap, so the 5000 ms of the countdown test cross it.
    std::atomic<std::uint32_t> now{0xFFFFF000u};  // near the wrap, like a long-running machine
    std::uint32_t Now() override { return now.load(); }
    // Sleep and WaitFor only move the time on, so nothing blocks; WaitFor always returns false.
    void Sleep(std::uint32_t ms) override { now += ms; }
    bool WaitFor(Event&, std::uint32_t ms) override {
        now += ms;
        return false;
    }
};

// A lambda cannot be a 32-bit stdcall callback.
BOOL CALLBACK FindToolTip(HWND h, LPARAM out) {
    wchar_t cls[64] = {};
    ::GetClassNameW(h, cls, 64);
    // Returning TRUE goes on to the next window; FALSE stops the enumeration at the first tooltip,
    // after its handle has been stored.
    if (std::wstring(cls) != L"tooltips_class32") return TRUE;
    *reinterpret_cast<HWND*>(out) = h;
    return FALSE;
}

HWND Child(HWND dialog, int id) { return ::GetDlgItem(dialog, id); }

// A RECT is two POINTs, so both corners move from screen coordinates to the dialog's client
// coordinates.
RECT ClientRectOf(HWND dialog, HWND child) {
    RECT r;
    ::GetWindowRect(child, &r);
    ::MapWindowPoints(nullptr, dialog, reinterpret_cast<POINT*>(&r), 2);
    return r;
}

// Sending WM_TIMER with the countdown's timer id makes the dialog read the clock at once, inside
// this call, rather than on a real tick.
void Advance(FakeClock& clock, HWND dialog, std::uint32_t ms) {
    clock.now += ms;
    ::SendMessageW(dialog, WM_TIMER, kCountdownTimerId, 0);
}

class MessageBoxExTest : public ::testing::Test {
protected:
    // The box reads this same clock for its countdown.
    std::shared_ptr<FakeClock> clock = std::make_shared<FakeClock>();
    TMessageBoxEx box{clock};
    test::HostWindow owner{640, 420, L"Kelvarin超级U盘装机工具"};
};

TEST_F(MessageBoxExTest, CountdownPressesItsButtonAndChecksComeBack) {
    // The first box starts checked and the second is clicked in the dialog, so both come back
    // true.
    box.Checks = {true, false};
    std::vector<std::string> captions_seen;
    RECT check_a{}, check_b{}, ok{};
    test::ModalWatcher watcher(kMessageBoxExClass, [&](HWND dlg) {
        HWND button = Child(dlg, mrOk);
        captions_seen.push_back(test::WindowText(button));
        check_a = ClientRectOf(dlg, Child(dlg, kCheckIdBase));
        check_b = ClientRectOf(dlg, Child(dlg, kCheckIdBase + 1));
        ok = ClientRectOf(dlg, button);
        EXPECT_EQ(::SendMessageW(Child(dlg, kCheckIdBase), BM_GETCHECK, 0, 0), 1);
        ::SendMessageW(Child(dlg, kCheckIdBase + 1), BM_CLICK, 0, 0);
        test::SaveScreenshot(dlg, "msgbox_countdown_5");
        // The caption drops from 5 to 4 only once a full 1000 ms has passed. The last 4000 ms end
        // the countdown, which presses OK.
        Advance(*clock, dlg, 999);  // not yet a second
        captions_seen.push_back(test::WindowText(button));
        Advance(*clock, dlg, 1);
        captions_seen.push_back(test::WindowText(button));
        test::SaveScreenshot(dlg, "msgbox_countdown_4");
        Advance(*clock, dlg, 4000);
    });
    const int result = box.ShowWithChecks(owner.Handle(), "Kelvarin超级U盘装机工具",
                                          "此功能需要下载所需组件才能正常工作，点击“确定”即可开始下载。", 1,
                                          {"不再显示(&S)", "同时下载网卡驱动"}, {"确定(&O)"}, mbOK,
                                          DialogType::Information);
    ASSERT_TRUE(watcher.Found());
    EXPECT_EQ(result, mrOk);
    EXPECT_EQ(captions_seen, (std::vector<std::string>{"确定(&O)(5)", "确定(&O)(5)", "确定(&O)(4)"}));
    EXPECT_EQ(box.Checks, (std::vector<bool>{true, true}));
    // Side by side under the message; the button moved down by 36.
    EXPECT_EQ(check_a.top, check_b.top);
    // Both boxes stay in their row, so they align in columns as wide as the wider box.
    const int widest = std::max(check_a.right - check_a.left, check_b.right - check_b.left);
    EXPECT_EQ(check_b.left, check_a.left + widest + 12);
    EXPECT_GE(check_b.left, check_a.right + 12);
    // The boxes take the button's old top, so the button now sits 36 below them.
    EXPECT_EQ(ok.top, check_a.top + 36);
    // The owner must be enabled again once the dialog has closed.
    EXPECT_TRUE(::IsWindowEnabled(owner.Handle()));
}

TEST_F(MessageBoxExTest, FewerCaptionsHideSurplusButtonsAndCentreTheRest) {
    RECT yes{}, no{}, client{};
    bool cancel_visible = true;
    test::ModalWatcher watcher(kMessageBoxExClass, [&](HWND dlg) {
        ::GetClientRect(dlg, &client);
        yes = ClientRectOf(dlg, Child(dlg, mrYes));
        no = ClientRectOf(dlg, Child(dlg, mrNo));
        // There are three standard buttons but only two captions, so Cancel exists but is hidden.
        cancel_visible = ::IsWindowVisible(Child(dlg, mrCancel)) != FALSE;
        test::SaveScreenshot(dlg, "msgbox_restart_question");
        ::SendMessageW(Child(dlg, mrNo), BM_CLICK, 0, 0);
    });
    box.DontShowAgain = false;
    const int result = box.ShowWithCheck(owner.Handle(), "Kelvarin超级U盘装机工具",
                                         "准备完成，是否重启计算机并且自动执行该任务？", 0,
                                         "启动菜单保留「Kelvarin_WinPE」(&S)", {"是(&Y)", "否(&N)"},
                                         mbYes | mbNo | mbCancel, DialogType::Confirmation);
    ASSERT_TRUE(watcher.Found());
    EXPECT_EQ(result, mrNo);
    EXPECT_FALSE(cancel_visible);
    EXPECT_EQ(yes.top, no.top);
    const int w = yes.right - yes.left;
    EXPECT_EQ(no.left - yes.left, w + 12);
    // This is the same centring Arrange does: pitch w + 12, one trailing gap added back, then
    // halved.
    EXPECT_EQ(yes.left, (client.right - 2 * (w + 12) + 12) / 2);
    EXPECT_FALSE(box.DontShowAgain);
}

TEST_F(MessageBoxExTest, HintAfterBarBecomesToolTipAndRowsBreak) {
    std::string caption, tip;
    RECT first{}, second{}, third{};
    test::ModalWatcher watcher(kMessageBoxExClass, [&](HWND dlg) {
        HWND a = Child(dlg, kCheckIdBase);
        caption = test::WindowText(a);
        first = ClientRectOf(dlg, a);
        second = ClientRectOf(dlg, Child(dlg, kCheckIdBase + 1));
        third = ClientRectOf(dlg, Child(dlg, kCheckIdBase + 2));
        HWND tooltip = nullptr;
        ::EnumThreadWindows(::GetWindowThreadProcessId(dlg, nullptr), &FindToolTip, reinterpret_cast<LPARAM>(&tooltip));
        ASSERT_NE(tooltip, nullptr);
        wchar_t text[128] = {};
        TTTOOLINFOW ti{};
        ti.cbSize = TTTOOLINFOW_V2_SIZE;
        ti.hwnd = dlg;
        // The tooltip is registered for the dialog with the box's handle as its id, so this same
        // pair looks up its text.
        ti.uId = reinterpret_cast<UINT_PTR>(a);
        ti.lpszText = text;
        ::SendMessageW(tooltip, TTM_GETTEXTW, 128, reinterpret_cast<LPARAM>(&ti));
        tip = FromWide(text);
        test::SaveScreenshot(dlg, "msgbox_rows");
    });
    // Checks starts empty and must come back with one entry per box.
    box.Checks = {};
    box.ShowWithChecks(owner.Handle(), "", "请选择要保留的项目。", 0,
                       {"桌面文件|桌面上的文件和文件夹\r\n", "收藏夹", "我的文档"}, {"确定(&O)"}, mbOK,
                       DialogType::Warning);
    ASSERT_TRUE(watcher.Found());
    EXPECT_EQ(caption, "桌面文件");
    EXPECT_EQ(tip, "桌面上的文件和文件夹");
    // The break after the first text starts a new row 12 below it, and the other two boxes share
    // that row.
    EXPECT_EQ(second.top, first.bottom + 12);  // the line break ended the first row
    EXPECT_EQ(third.top, second.top);
    EXPECT_EQ(second.left, first.left);
    EXPECT_EQ(box.Checks.size(), 3u);
}

}  // namespace
}  // namespace kv
