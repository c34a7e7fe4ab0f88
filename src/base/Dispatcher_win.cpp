#include "base/Dispatcher.h"

#include <atomic>
#include <memory>

#include "base/Handle.h"
#include "base/Win.h"
#include "base/Window.h"

namespace kv {
namespace {

constexpr wchar_t kWindowClass[] = L"KelvarinDispatcher";
constexpr UINT kWakeMessage = WM_APP + 0x3D1;

// What a worker's wake touches. It is shared with the wake closure, so a wake
// that races with Detach still finds a live event (never a closed handle whose
// number may already belong to something else).
struct WakeTarget {
    WinEvent event{WinEvent::Mode::AutoReset};
    std::atomic<HWND> window{nullptr};
    // One wake message in the queue at a time: a burst of work must not fill
    // the thread's message queue (it holds at most 10000 posted messages).
    std::atomic<bool> message_posted{false};

    void Wake() {
        event.Set();
        const HWND hwnd = window.load();
        if (hwnd && !message_posted.exchange(true)) {
            if (!PostMessageW(hwnd, kWakeMessage, 0, 0)) message_posted.store(false);
        }
    }
};

}  // namespace

// The message-only window: it runs the dispatcher's work when woken.
// (kv::Window: inside DispatcherWindow, Window names its accessor.)
struct DispatcherWindow::Impl : kv::Window {
    Dispatcher* dispatcher = nullptr;
    std::shared_ptr<WakeTarget> target;

    Status Create() { return CreateHandle({kWindowClass}, 0, L"", 0, 0, 0, 0, 0, HWND_MESSAGE); }

    LRESULT Message(UINT msg, WPARAM wp, LPARAM lp) override {
        if (msg != kWakeMessage) return kv::Window::Message(msg, wp, lp);
        // Cleared before running, so work queued from now on posts again.
        target->message_posted.store(false);
        // RunPending keeps closures' exceptions; what could still escape
        // (allocation failure) stops at the window procedure.
        dispatcher->RunPending();
        return 0;
    }
};

DispatcherWindow::DispatcherWindow() = default;

DispatcherWindow::~DispatcherWindow() { Detach(); }

Status DispatcherWindow::Attach(Dispatcher& dispatcher) {
    if (impl_) return Status::Fail("the dispatcher window is already attached");
    if (!dispatcher.IsMainThread()) {
        return Status::Fail("the dispatcher window must be created on the dispatcher's main thread");
    }
    auto impl = std::make_unique<Impl>();
    impl->dispatcher = &dispatcher;
    impl->target = std::make_shared<WakeTarget>();
    if (!impl->target->event.Valid()) return Status::Fail(LastErrorText("CreateEventW (dispatcher)"));
    // A message-only window: no painting, no broadcasts, invisible to
    // EnumWindows; it exists only to receive the wake message.
    if (Status created = impl->Create(); !created) return created;
    impl->target->window.store(impl->Handle());
    impl_ = std::move(impl);
    std::shared_ptr<WakeTarget> target = impl_->target;
    dispatcher.SetWake([target] { target->Wake(); });
    // Work queued before the window existed had no one to wake.
    if (dispatcher.PendingCount() > 0) target->Wake();
    return Status::Ok();
}

void DispatcherWindow::Detach() {
    if (!impl_) return;
    impl_->dispatcher->SetWake(nullptr);
    impl_->target->window.store(nullptr);
    impl_.reset();  // and its window
}

void* DispatcherWindow::Window() const { return impl_ ? impl_->Handle() : nullptr; }

void* DispatcherWindow::WakeHandle() const { return impl_ ? impl_->target->event.Handle() : nullptr; }

bool DispatcherWindow::WaitFor(Thread& thread, std::chrono::milliseconds timeout, Pump pump) {
    if (!thread.Joinable()) return true;
    if (!impl_ || !impl_->dispatcher->IsMainThread()) return thread.Join(timeout);
    Dispatcher& dispatcher = *impl_->dispatcher;
    const HANDLE handles[2] = {static_cast<HANDLE>(thread.NativeHandle()), impl_->target->event.Handle()};
    const bool all = pump == Pump::AllMessages;
    const bool forever = detail::IsForever(timeout);
    const auto deadline = std::chrono::steady_clock::now() + (forever ? std::chrono::milliseconds(0) : timeout);
    bool quit = false;
    WPARAM quit_code = 0;
    bool ended = false;
    for (;;) {
        dispatcher.RunPending();
        DWORD wait_ms = INFINITE;
        if (!forever) {
            const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
                deadline - std::chrono::steady_clock::now());
            wait_ms = WaitMilliseconds(left);
        }
        // MWMO_INPUTAVAILABLE: also return for messages that were already in
        // the queue before the wait began, not only for new ones.
        const DWORD r = MsgWaitForMultipleObjectsEx(2, handles, wait_ms, all ? QS_ALLINPUT : QS_SENDMESSAGE,
                                                    all ? MWMO_INPUTAVAILABLE : 0);
        if (r == WAIT_OBJECT_0) {
            ended = true;
            break;
        }
        if (r == WAIT_OBJECT_0 + 1) continue;  // dispatcher work: served at the top
        if (r == WAIT_OBJECT_0 + 2) {
            MSG msg;
            if (all) {
                while (PeekMessageW(&msg, nullptr, 0, 0, PM_REMOVE)) {
                    if (msg.message == WM_QUIT) {
                        quit = true;
                        quit_code = msg.wParam;
                        continue;
                    }
                    TranslateMessage(&msg);
                    DispatchMessageW(&msg);
                }
            } else {
                // Delivers messages sent from other threads; posted ones stay.
                PeekMessageW(&msg, nullptr, 0, 0, PM_NOREMOVE | PM_QS_SENDMESSAGE);
            }
            continue;
        }
        break;  // WAIT_TIMEOUT, or WAIT_FAILED which no retry would mend
    }
    // The message loop that called us must still see the request to close.
    if (quit) PostQuitMessage(static_cast<int>(quit_code));
    return ended && thread.Join();
}

}  // namespace kv
