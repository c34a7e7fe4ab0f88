// The GUI harness's watcher of modal loops (tests/support/GuiHarness.h): it
// answers what the test expects, and when its wait gives up it fails the
// test, says what it waited for and ends whatever modal loop holds the test
// thread, so a broken GUI test fails in seconds instead of hanging the run.
// The guards here are short so the give-up cases stay quick.
#include <windows.h>

#include <gtest/gtest-spi.h>
#include <gtest/gtest.h>

#include <chrono>
#include <cstring>
#include <vector>

#include "support/GuiHarness.h"

namespace kv {
namespace {

using namespace std::chrono_literals;

constexpr auto kShortGuard = 1500ms;

// A dialog that refuses every way the user could close it: WM_CLOSE and its
// buttons are ignored, only EndDialog ends it.
INT_PTR CALLBACK StubbornProc(HWND, UINT message, WPARAM, LPARAM) {
    return message == WM_INITDIALOG || message == WM_CLOSE || message == WM_COMMAND;
}

INT_PTR ShowStubbornDialog(HWND owner) {
    // A template in memory: the header, then no menu, the standard class and
    // an empty title (three zero words), no controls.
    std::vector<WORD> words(sizeof(DLGTEMPLATE) / sizeof(WORD) + 3, 0);
    DLGTEMPLATE t{};
    t.style = WS_POPUP | WS_CAPTION | WS_VISIBLE | DS_MODALFRAME;
    t.cx = 120;
    t.cy = 40;
    std::memcpy(words.data(), &t, sizeof t);
    return ::DialogBoxIndirectParamW(::GetModuleHandleW(nullptr), reinterpret_cast<DLGTEMPLATE*>(words.data()), owner,
                                     &StubbornProc, 0);
}

class ModalWatcherTest : public ::testing::Test {
protected:
    test::HostWindow host{200, 100, L"Kelvarin watcher test"};
};

TEST_F(ModalWatcherTest, AnsweredBoxReturnsTheAnswer) {
    int answer = 0;
    {
        test::ModalWatcher watcher(L"#32770", [](HWND box) { ::PostMessageW(box, WM_COMMAND, IDNO, 0); });
        answer = ::MessageBoxW(host.Handle(), L"继续吗？", L"Kelvarin", MB_YESNO);
        EXPECT_TRUE(watcher.Found());
    }
    EXPECT_EQ(answer, IDNO);
}

TEST_F(ModalWatcherTest, AMenuTheTestLeftOpenIsCancelled) {
    HMENU menu = ::CreatePopupMenu();
    ::AppendMenuW(menu, MF_STRING, 1, L"第一项");
    ::AppendMenuW(menu, MF_STRING, 2, L"第二项");
    BOOL chosen = -1;
    {
        test::ModalWatcher watcher(L"#32768", [](HWND) {}, kShortGuard);
        chosen = ::TrackPopupMenu(menu, TPM_RETURNCMD | TPM_NONOTIFY, 60, 60, 0, host.Handle(), nullptr);
        EXPECT_TRUE(watcher.Found());
    }
    EXPECT_EQ(chosen, 0) << "nothing was chosen";
    ::DestroyMenu(menu);
}

TEST_F(ModalWatcherTest, ABoxInsteadOfTheAwaitedMenuFailsAndIsEnded) {
    int answer = 0;
    EXPECT_NONFATAL_FAILURE_ON_ALL_THREADS(
        {
            test::ModalWatcher watcher(L"#32768", [](HWND) {}, kShortGuard);
            answer = ::MessageBoxW(host.Handle(), L"意外的提示", L"Kelvarin", MB_YESNO);
            EXPECT_FALSE(watcher.Found());
        },
        "gave up waiting for a menu");
    EXPECT_EQ(answer, IDCANCEL);
}

TEST_F(ModalWatcherTest, ADialogThatWillNotCloseFailsAndIsEnded) {
    INT_PTR result = 0;
    EXPECT_NONFATAL_FAILURE_ON_ALL_THREADS(
        {
            test::ModalWatcher watcher(L"#32770", [](HWND) {}, kShortGuard);
            result = ShowStubbornDialog(host.Handle());
            EXPECT_TRUE(watcher.Found());
        },
        "was still open");
    EXPECT_EQ(result, IDCANCEL);
    EXPECT_TRUE(::IsWindowEnabled(host.Handle())) << "the owner works again";
}

}  // namespace
}  // namespace kv
