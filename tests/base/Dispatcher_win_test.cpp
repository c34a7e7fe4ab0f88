// The Windows side of the dispatcher: the message-only window served by a real
// GetMessage loop, and the main thread's MsgWaitForMultipleObjects wait.
// Timeouts are hang guards only: reaching one fails the test.
#include "base/Dispatcher.h"
#include "base/Handle.h"
#include "base/Thread.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>

namespace kv {
namespace {

using namespace std::chrono_literals;

constexpr auto kHangGuard = 30s;
constexpr UINT kHangGuardMs = 30000;
using Pump = DispatcherWindow::Pump;

// Runs the thread's message loop until WM_QUIT; false if the hang guard fired.
bool RunMessageLoop() {
    const UINT_PTR timer = SetTimer(nullptr, 0, kHangGuardMs, nullptr);
    MSG msg;
    while (GetMessageW(&msg, nullptr, 0, 0) > 0) {
        if (msg.message == WM_TIMER && msg.hwnd == nullptr && msg.wParam == timer) break;
        TranslateMessage(&msg);
        DispatchMessageW(&msg);
    }
    const bool quit = msg.message == WM_QUIT;
    KillTimer(nullptr, timer);
    return quit;
}

// Drops whatever earlier tests left in this thread's queue.
void DrainQueue() {
    MSG msg;
    while (PeekMessageW(&msg, nullptr, 0, 0, PM_REMOVE)) {
    }
}

// A main-thread window of the test's own: counts what reaches it. Its raw
// procedure is on purpose: message delivery is watched with nothing of our
// own window layer (base/Window.h) in between.
struct TestWindow {
    static inline std::atomic<int> sent{0};
    static inline std::atomic<int> posted{0};

    static LRESULT CALLBACK Proc(HWND hwnd, UINT msg, WPARAM wp, LPARAM lp) {
        if (msg == WM_USER) {
            ++sent;
            return 42;
        }
        if (msg == WM_USER + 1) {
            ++posted;
            return 0;
        }
        return DefWindowProcW(hwnd, msg, wp, lp);
    }

    TestWindow() {
        WNDCLASSEXW wc{};
        wc.cbSize = sizeof(wc);
        wc.lpfnWndProc = &Proc;
        wc.hInstance = GetModuleHandleW(nullptr);
        wc.lpszClassName = L"KelvarinDispatcherTestWindow";
        RegisterClassExW(&wc);
        hwnd = CreateWindowExW(0, wc.lpszClassName, L"", 0, 0, 0, 0, 0, HWND_MESSAGE, nullptr, wc.hInstance,
                               nullptr);
        sent = 0;
        posted = 0;
    }
    ~TestWindow() { DestroyWindow(hwnd); }
    HWND hwnd = nullptr;
};

class DispatcherWindowTest : public ::testing::Test {
protected:
    void SetUp() override {
        DrainQueue();
        ASSERT_TRUE(window.Attach(dispatcher));
    }
    void TearDown() override { DrainQueue(); }

    Dispatcher dispatcher;
    DispatcherWindow window;
};

TEST_F(DispatcherWindowTest, IsMessageOnlyAndAttachesOnce) {
    const HWND hwnd = static_cast<HWND>(window.Window());
    ASSERT_NE(hwnd, nullptr);
    EXPECT_EQ(FindWindowExW(HWND_MESSAGE, nullptr, L"KelvarinDispatcher", nullptr), hwnd);
    EXPECT_FALSE(window.Attach(dispatcher));

    // Off the main thread it is refused: the window would belong to a thread
    // that runs no message loop.
    Status from_worker;
    Thread t;
    ASSERT_TRUE(t.Start([&] {
        DispatcherWindow other;
        from_worker = other.Attach(dispatcher);
    }));
    ASSERT_TRUE(t.Join(kHangGuard));
    EXPECT_FALSE(from_worker);
}

TEST_F(DispatcherWindowTest, GetMessageLoopServesInvokesAndPosts) {
    constexpr int kCalls = 500;  // more than one wake message per call would pile up
    const DWORD main_id = GetCurrentThreadId();
    std::atomic<int> off_main{0};
    int ran = 0;
    int answers = 0;
    Thread t;
    ASSERT_TRUE(t.Start([&] {
        for (int i = 0; i < kCalls; ++i) {
            if (dispatcher.Invoke([&] {
                    if (GetCurrentThreadId() != main_id) ++off_main;
                    ++ran;
                })) {
                ++answers;
            }
            dispatcher.Post([&] { ++ran; });
        }
        dispatcher.Post([] { PostQuitMessage(7); });
    }));
    ASSERT_TRUE(RunMessageLoop()) << "the loop never got the dispatcher's work";
    ASSERT_TRUE(t.Join(kHangGuard));
    EXPECT_EQ(answers, kCalls);
    EXPECT_EQ(ran, 2 * kCalls);
    EXPECT_EQ(off_main.load(), 0);
}

TEST_F(DispatcherWindowTest, WorkQueuedBeforeAttachIsServed) {
    window.Detach();
    bool ran = false;
    dispatcher.Post([&] {
        ran = true;
        PostQuitMessage(0);
    });
    ASSERT_TRUE(window.Attach(dispatcher));
    ASSERT_TRUE(RunMessageLoop());
    EXPECT_TRUE(ran);
}

TEST_F(DispatcherWindowTest, DetachDestroysWindowAndStopsWakes) {
    const HWND hwnd = static_cast<HWND>(window.Window());
    window.Detach();
    EXPECT_FALSE(IsWindow(hwnd));
    EXPECT_EQ(window.Window(), nullptr);
    int ran = 0;
    Thread t;
    ASSERT_TRUE(t.Start([&] { dispatcher.Post([&] { ++ran; }); }));
    ASSERT_TRUE(t.Join(kHangGuard));
    MSG msg;
    EXPECT_FALSE(PeekMessageW(&msg, nullptr, 0, 0, PM_NOREMOVE));
    EXPECT_EQ(dispatcher.RunPending(), 1u);
    EXPECT_EQ(ran, 1);
}

TEST_F(DispatcherWindowTest, WakeHandleIsSignalledForOwnWaits) {
    const HANDLE wake = static_cast<HANDLE>(window.WakeHandle());
    ASSERT_NE(wake, nullptr);
    WinEvent other;
    Thread t;
    ASSERT_TRUE(t.Start([&] { dispatcher.Post([] {}); }));
    const HANDLE handles[2] = {other.Handle(), wake};
    EXPECT_EQ(WaitForMultipleObjects(2, handles, FALSE, kHangGuardMs), WAIT_OBJECT_0 + 1);
    ASSERT_TRUE(t.Join(kHangGuard));
    EXPECT_EQ(dispatcher.RunPending(), 1u);
}

// The main thread waits for a worker that is blocked in Invoke.
TEST_F(DispatcherWindowTest, WaitForServesInvokeInEitherPumpMode) {
    for (const Pump pump : {Pump::DispatcherOnly, Pump::AllMessages}) {
        SCOPED_TRACE(pump == Pump::DispatcherOnly ? "DispatcherOnly" : "AllMessages");
        const DWORD main_id = GetCurrentThreadId();
        DWORD ran_on = 0;
        int answers = 0;
        Thread t;
        ASSERT_TRUE(t.Start([&] {
            for (int i = 0; i < 50; ++i) {
                if (dispatcher.Invoke([&] { ran_on = GetCurrentThreadId(); })) ++answers;
            }
        }));
        ASSERT_TRUE(window.WaitFor(t, kHangGuard, pump)) << "main thread and worker wait for each other";
        EXPECT_FALSE(t.Joinable());
        EXPECT_EQ(answers, 50);
        EXPECT_EQ(ran_on, main_id);
    }
}

// SendMessage from another thread to a main-thread window is delivered only
// when the main thread checks its queue; a wait that ignored it would hang
// the sender and so the wait itself. Posted messages reach windows only in
// the AllMessages mode.
TEST_F(DispatcherWindowTest, WaitForDeliversSentMessagesAndPumpsAsAsked) {
    struct Case {
        Pump pump;
        int posted_during_wait;
    };
    for (const Case& c : {Case{Pump::DispatcherOnly, 0}, Case{Pump::AllMessages, 1}}) {
        SCOPED_TRACE(c.pump == Pump::DispatcherOnly ? "DispatcherOnly" : "AllMessages");
        TestWindow target;
        ASSERT_NE(target.hwnd, nullptr);
        ASSERT_TRUE(PostMessageW(target.hwnd, WM_USER + 1, 0, 0));
        LRESULT reply = 0;
        Thread t;
        ASSERT_TRUE(t.Start([&] { reply = SendMessageW(target.hwnd, WM_USER, 0, 0); }));
        ASSERT_TRUE(window.WaitFor(t, kHangGuard, c.pump));
        EXPECT_EQ(reply, 42);
        EXPECT_EQ(TestWindow::sent.load(), 1);
        EXPECT_EQ(TestWindow::posted.load(), c.posted_during_wait);
        DrainQueue();
    }
}

TEST_F(DispatcherWindowTest, QuitSeenDuringWaitIsPostedAgain) {
    Event gate;
    Thread t;
    ASSERT_TRUE(t.Start([&] { gate.Wait(kHangGuard); }));
    PostQuitMessage(3);
    dispatcher.Post([&] { gate.Set(); });  // ends the worker once the wait serves it
    ASSERT_TRUE(window.WaitFor(t, kHangGuard, Pump::AllMessages));
    MSG msg;
    ASSERT_TRUE(PeekMessageW(&msg, nullptr, WM_QUIT, WM_QUIT, PM_REMOVE));
    EXPECT_EQ(msg.wParam, 3u);
}

TEST_F(DispatcherWindowTest, WaitForTimesOutThenSucceeds) {
    Event gate;
    Thread t;
    ASSERT_TRUE(t.Start([&] { gate.Wait(kHangGuard); }));
    EXPECT_FALSE(window.WaitFor(t, 1ms));
    EXPECT_TRUE(t.Joinable());
    gate.Set();
    EXPECT_TRUE(window.WaitFor(t, kHangGuard));
    EXPECT_TRUE(window.WaitFor(t, kHangGuard));  // nothing left to wait for
}

// Closing while a worker sits in Invoke: Shutdown answers it, the plain join
// then finishes without any serving.
TEST_F(DispatcherWindowTest, ShutdownThenPlainJoinEndsBlockedWorker) {
    Event queued;
    dispatcher.SetWake([&] { queued.Set(); });
    bool answer = true;
    Thread t;
    ASSERT_TRUE(t.Start([&] { answer = dispatcher.Invoke([] {}); }));
    ASSERT_TRUE(queued.Wait(kHangGuard));
    dispatcher.Shutdown();
    EXPECT_TRUE(t.Join(kHangGuard));
    EXPECT_FALSE(answer);
}

// ---- Thread's Windows backend ----

TEST(ThreadWinTest, NativeHandleIsARealWin32ThreadHandle) {
    DWORD body_id = 0;
    Event gate;
    Thread t;
    EXPECT_EQ(t.NativeHandle(), nullptr);
    ASSERT_TRUE(t.Start([&] {
        body_id = GetCurrentThreadId();
        gate.Wait(kHangGuard);
    }));
    const HANDLE h = static_cast<HANDLE>(t.NativeHandle());
    ASSERT_NE(h, nullptr);
    EXPECT_EQ(WaitForSingleObject(h, 0), static_cast<DWORD>(WAIT_TIMEOUT));
    gate.Set();
    EXPECT_EQ(WaitForSingleObject(h, kHangGuardMs), WAIT_OBJECT_0);
    EXPECT_EQ(GetThreadId(h), body_id);
    EXPECT_TRUE(t.Join(kHangGuard));
    EXPECT_EQ(t.NativeHandle(), nullptr);
    DWORD flags = 0;
    EXPECT_FALSE(GetHandleInformation(h, &flags)) << "Join left the thread handle open";
}

}  // namespace
}  // namespace kv
