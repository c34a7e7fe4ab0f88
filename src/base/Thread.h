#pragma once
// Threads, events and locks for the work threads. This header is Windows-free.
//
// How threads work in this program:
//   - A worker never touches a window. Everything it wants shown reaches the
//     main thread through a kv::Dispatcher (Post / Invoke, see Dispatcher.h).
//   - Locks are plain std::mutex with std::scoped_lock / std::unique_lock; data
//     shared with a worker is guarded by one mutex next to it. Never hold a
//     lock across Dispatcher::Invoke: the main thread may need the same lock
//     to run the closure, and the two would wait for each other.
//   - The main thread never blocks on a worker that may be waiting for it:
//     it ends a worker with Dispatcher::WaitFor (which keeps serving the
//     dispatcher) or cancels first (CancelPending / Shutdown) and then joins.
//   - Nothing throws out of a thread entry: an exception escaping the body is
//     caught, logged and kept as text (Thread::ErrorText).
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "base/Result.h"

namespace kv {

// A timeout that never expires. Any timeout of a year or more counts as
// forever, so adding it to the clock can never overflow.
inline constexpr std::chrono::milliseconds kWaitForever = std::chrono::milliseconds::max();

namespace detail {
inline bool IsForever(std::chrono::milliseconds timeout) {
    return timeout >= std::chrono::hours(24 * 365);
}
}  // namespace detail

// A set/reset flag that threads wait on, like a Win32 event but portable.
// Manual reset: stays set until Reset; every waiter passes.
// Auto reset: one successful Wait consumes the signal.
// Where WaitForMultipleObjects needs a real handle, use kv::WinEvent (Handle.h).
class Event {
public:
    enum class Mode { ManualReset, AutoReset };

    explicit Event(Mode mode = Mode::ManualReset, bool initially_set = false);
    Event(const Event&) = delete;
    Event& operator=(const Event&) = delete;

    void Set();
    void Reset();
    bool IsSet() const;
    // True once the event is set (consuming it in auto-reset mode); false
    // when the timeout passed first.
    bool Wait(std::chrono::milliseconds timeout = kWaitForever);

private:
    const Mode mode_;
    mutable std::mutex mutex_;
    std::condition_variable cv_;
    bool set_;
};

// One worker thread running a closure. The body is the whole work of the
// thread; an exception escaping it ends the thread, goes to the log and
// leaves its text in ErrorText(). The destructor joins a thread that is still running, so end
// the body first (see the rules above) before an owner goes away.
//
// On Windows the thread is a real Win32 thread (_beginthreadex) and
// NativeHandle() is its HANDLE, usable in WaitForMultipleObjects and
// MsgWaitForMultipleObjects until Join.
class Thread {
public:
    Thread();
    ~Thread();
    Thread(Thread&& other) noexcept;
    Thread& operator=(Thread&& other) noexcept;  // joins the thread it held
    Thread(const Thread&) = delete;
    Thread& operator=(const Thread&) = delete;

    // Starts the body on a new thread. Fails if this object already holds a
    // thread that was not joined, or if the system refuses a new thread. The
    // body starts only after this object is complete, so it may call its own
    // Thread's StopRequested / IsCurrent.
    Status Start(std::function<void()> body);

    // Started and not joined yet.
    bool Joinable() const;
    // The body has returned (or thrown); the thread may still be exiting.
    bool Finished() const;
    // Waits for the thread to end and releases it. True when it ended (or there
    // was nothing to join); false on timeout, or when called from the thread
    // itself, which would wait forever.
    bool Join(std::chrono::milliseconds timeout = kWaitForever);
    // True when the calling thread is this thread.
    bool IsCurrent() const;

    // A cooperative stop request the body polls (the worker's "terminated" flag).
    void RequestStop();
    bool StopRequested() const;

    // The text of the exception that escaped the body; empty if none did.
    std::string ErrorText() const;

    // Runs `fn` on the worker right after the body returned, or at once on the
    // calling thread when the body has already returned. Used by waits that
    // must wake when the thread ends. `fn` must not throw.
    void OnFinished(std::function<void()> fn);

#ifdef _WIN32
    // The Win32 HANDLE of the running thread (nullptr when not joinable). Owned
    // by this object: do not close it.
    void* NativeHandle() const;
#endif

    struct State;    // shared by the owner and the running thread
    struct Native;   // the platform's thread object (Thread.cpp / Thread_win.cpp)

private:
    std::shared_ptr<State> state_;
    std::unique_ptr<Native> native_;
};

// Internal: what the owner and the running thread share. The thread keeps its
// own reference, so the state outlives an owner that is moved from.
struct Thread::State {
    std::function<void()> body;
    std::atomic<bool> finished{false};
    std::atomic<bool> stop{false};
    std::mutex mutex;  // guards error and on_finished
    std::string error;
    std::vector<std::function<void()>> on_finished;
    Event done{Event::Mode::ManualReset};
    // Portable backend: the body waits for this until Start has filled in the
    // owner, so the body may use its own Thread object from its first line.
    Event go{Event::Mode::ManualReset};
};

namespace detail {
// The common thread entry: runs the body, keeps an escaping exception as text,
// then marks the state finished and runs the OnFinished callbacks.
void RunThreadBody(Thread::State& state) noexcept;
// The text of the exception being handled; call only inside a catch block.
std::string CurrentExceptionText();
}  // namespace detail

}  // namespace kv
