// The program's one window procedure: what a handler throws stops there (logged,
// the window answers the next message), and an object and its window may end
// in either order, even from inside the window's own handler.
#include "base/Window.h"

#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

#include "base/Log.h"

namespace kv {
namespace {

constexpr wchar_t kProbeClass[] = L"KvWindowTestProbe";
constexpr UINT kPing = WM_APP + 1;       // the probe answers 7
constexpr UINT kHookPing = WM_APP + 2;   // the hook throws on it

enum class Throw { Nothing, Std, Other };

void ThrowIf(Throw what) {
    if (what == Throw::Std) throw std::runtime_error("disk table gone");
    if (what == Throw::Other) throw 42;
}

// A window that records what reaches it; `on` may take over one message.
class Probe : public Window {
public:
    ~Probe() override {
        dying = true;
        DestroyHandle();
    }
    Status Create(HWND parent = HWND_MESSAGE, DWORD style = 0) {
        return CreateHandle({kProbeClass}, 0, L"", style, 0, 0, 60, 40, parent);
    }

    std::vector<UINT> seen;
    UINT throw_on = 0;
    Throw what = Throw::Nothing;
    std::function<LRESULT()> on_ping;
    int destroyed = 0;
    int* late = nullptr;  // counts messages that reach the object while it is being destroyed
    bool dying = false;

protected:
    LRESULT Message(UINT msg, WPARAM wp, LPARAM lp) override {
        seen.push_back(msg);
        if (dying && late) ++*late;
        if (msg == throw_on) ThrowIf(what);
        if (msg == kPing) {
            // A copy: the handler may destroy this object, and on_ping with it.
            const auto ping = on_ping;
            return ping ? ping() : 7;
        }
        return Window::Message(msg, wp, lp);
    }
    void WindowDestroyed() override { ++destroyed; }
};

// Sees the probe's messages first: throws on kHookPing, adds one to the ping's answer.
class Hook : public WindowSubclass {
public:
    Throw what = Throw::Nothing;

protected:
    LRESULT Message(UINT msg, WPARAM wp, LPARAM lp) override {
        if (msg == kHookPing) ThrowIf(what);
        if (msg == kPing) return CallNext(msg, wp, lp) + 1;
        return CallNext(msg, wp, lp);
    }
};

class WindowTest : public ::testing::Test {
protected:
    void SetUp() override {
        SetLogSink([this](std::string_view line) { lines.emplace_back(line); });
    }
    void TearDown() override { SetLogSink(nullptr); }
    std::vector<std::string> lines;
};

TEST_F(WindowTest, ThrowingHandlersAreLoggedAndTheWindowAnswersTheNextMessage) {
    struct Case {
        const char* name;
        bool in_hook;
        Throw what;
        const char* logged;
    } cases[] = {
        {"window, std::exception", false, Throw::Std, "disk table gone"},
        {"window, other exception", false, Throw::Other, "unknown type"},
        {"subclass, std::exception", true, Throw::Std, "disk table gone"},
        {"subclass, other exception", true, Throw::Other, "unknown type"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        lines.clear();
        Probe probe;
        ASSERT_TRUE(probe.Create());
        Hook hook;
        ASSERT_TRUE(hook.Install(probe.Handle()));
        UINT thrown_in;
        if (c.in_hook) {
            hook.what = c.what;
            thrown_in = kHookPing;
        } else {
            probe.throw_on = WM_USER;
            probe.what = c.what;
            thrown_in = WM_USER;
        }
        EXPECT_EQ(SendMessageW(probe.Handle(), thrown_in, 0, 0), 0);
        ASSERT_EQ(lines.size(), 1u);
        EXPECT_EQ(lines[0].rfind("ERROR", 0), 0u) << lines[0];
        const std::string number = c.in_hook ? "0x8002" : "0x0400";
        for (const std::string& part : {number, std::string("KvWindowTestProbe"), std::string(c.logged)})
            EXPECT_NE(lines[0].find(part), std::string::npos) << part << " in " << lines[0];
        // Both the window and the subclass are still there.
        EXPECT_EQ(SendMessageW(probe.Handle(), kPing, 0, 0), 8);
    }
}

TEST_F(WindowTest, AThrowingPaintOrCreationEndsSensibly) {
    // A paint that threw leaves nothing invalid: it would fail again, forever.
    Probe painted;
    ASSERT_TRUE(painted.Create(nullptr, WS_POPUP | WS_VISIBLE));
    painted.throw_on = WM_PAINT;
    painted.what = Throw::Std;
    InvalidateRect(painted.Handle(), nullptr, FALSE);
    UpdateWindow(painted.Handle());
    EXPECT_FALSE(GetUpdateRect(painted.Handle(), nullptr, FALSE));
    EXPECT_EQ(SendMessageW(painted.Handle(), kPing, 0, 0), 7);

    // A window that could not set itself up is not made.
    Probe failed;
    failed.throw_on = WM_CREATE;
    failed.what = Throw::Other;
    EXPECT_FALSE(failed.Create());
    EXPECT_EQ(failed.Handle(), nullptr);
    EXPECT_EQ(failed.destroyed, 1);
    EXPECT_FALSE(lines.empty());
}

TEST_F(WindowTest, AnObjectDestroyedBeforeItsWindowReceivesNoMoreMessages) {
    // The object detaches before its window goes: the last messages of the
    // window (WM_DESTROY, WM_NCDESTROY) never reach it.
    int late = 0;
    HWND hwnd = nullptr;
    {
        Probe probe;
        ASSERT_TRUE(probe.Create());
        probe.late = &late;
        hwnd = probe.Handle();
    }
    EXPECT_EQ(late, 0);
    EXPECT_FALSE(IsWindow(hwnd));

    // A subclass that goes first leaves the window to its own procedure.
    Probe probe;
    ASSERT_TRUE(probe.Create());
    {
        Hook hook;
        ASSERT_TRUE(hook.Install(probe.Handle()));
        EXPECT_EQ(SendMessageW(probe.Handle(), kPing, 0, 0), 8);
    }
    EXPECT_EQ(SendMessageW(probe.Handle(), kPing, 0, 0), 7);

    // The other order: the parent takes the child window with it, and the
    // child object learns that its window is gone.
    Probe parent, child;
    ASSERT_TRUE(parent.Create(nullptr, WS_POPUP));
    ASSERT_TRUE(child.Create(parent.Handle(), WS_CHILD));
    const HWND child_hwnd = child.Handle();
    DestroyWindow(parent.Handle());
    EXPECT_EQ(child.Handle(), nullptr);
    EXPECT_EQ(child.destroyed, 1);
    EXPECT_EQ(Window::FromHandle(child_hwnd), nullptr);
}

TEST_F(WindowTest, AWindowDestroyedInsideItsOwnHandlerIsSafe) {
    Probe probe;
    ASSERT_TRUE(probe.Create());
    const HWND hwnd = probe.Handle();
    probe.on_ping = [&] {
        DestroyWindow(probe.Handle());
        return LRESULT{5};
    };
    EXPECT_EQ(SendMessageW(hwnd, kPing, 0, 0), 5);
    EXPECT_FALSE(IsWindow(hwnd));
    EXPECT_EQ(probe.Handle(), nullptr);
    EXPECT_EQ(probe.destroyed, 1);

    // Even the object may go from inside its handler.
    auto owned = std::make_unique<Probe>();
    ASSERT_TRUE(owned->Create());
    const HWND owned_hwnd = owned->Handle();
    owned->on_ping = [&] {
        owned.reset();
        return LRESULT{6};
    };
    EXPECT_EQ(SendMessageW(owned_hwnd, kPing, 0, 0), 6);
    EXPECT_FALSE(IsWindow(owned_hwnd));
    EXPECT_TRUE(lines.empty());
}

LRESULT CALLBACK ForeignProc(HWND w, UINT m, WPARAM wp, LPARAM lp) { return DefWindowProcW(w, m, wp, lp); }

TEST_F(WindowTest, AClassIsRegisteredOnceAndFoundAgainByItsObjects) {
    // A top-level window hears WM_GETMINMAXINFO before WM_NCCREATE, before
    // any object is attached: its object's first message is WM_NCCREATE.
    Probe first, second;
    ASSERT_TRUE(first.Create(nullptr, WS_OVERLAPPEDWINDOW));
    ASSERT_TRUE(second.Create());
    ASSERT_FALSE(first.seen.empty());
    EXPECT_EQ(first.seen.front(), static_cast<UINT>(WM_NCCREATE));
    EXPECT_EQ(Window::FromHandle(first.Handle()), &first);
    EXPECT_EQ(Window::FromHandle(second.Handle()), &second);
    // Subclassed, a window still belongs to its object.
    Hook hook;
    ASSERT_TRUE(hook.Install(second.Handle()));
    EXPECT_EQ(Window::FromHandle(second.Handle()), &second);

    // A class of the same name but another procedure is refused: its windows
    // would never reach the object.
    WNDCLASSEXW wc{};
    wc.cbSize = sizeof(wc);
    wc.lpfnWndProc = &ForeignProc;
    wc.hInstance = GetModuleHandleW(nullptr);
    wc.lpszClassName = L"KvWindowTestForeign";
    ASSERT_TRUE(RegisterClassExW(&wc) || GetLastError() == ERROR_CLASS_ALREADY_EXISTS);
    class Stranger : public Window {
    public:
        Status Create() { return CreateHandle({L"KvWindowTestForeign"}, 0, L"", 0, 0, 0, 0, 0, HWND_MESSAGE); }
    } stranger;
    EXPECT_FALSE(stranger.Create());
    EXPECT_EQ(stranger.Handle(), nullptr);
    const HWND foreign = CreateWindowExW(0, wc.lpszClassName, L"", 0, 0, 0, 0, 0, HWND_MESSAGE, nullptr,
                                         wc.hInstance, nullptr);
    ASSERT_NE(foreign, nullptr);
    EXPECT_EQ(Window::FromHandle(foreign), nullptr);
    DestroyWindow(foreign);
}

}  // namespace
}  // namespace kv
