#pragma once
// The main-thread dispatcher: the only way work threads reach the main thread
// (which owns every window). This header is Windows-free; the Windows part
// (DispatcherWindow, below) is declared only for Windows builds.
//
//   Post(fn)    queue fn for the main thread and return at once.
//   Invoke(fn)  queue fn and block the calling worker until the main thread
//               ran it (true) or the call was cancelled (false: fn never runs).
//               Called on the main thread it runs fn at once, so the main
//               thread can never wait for itself.
//   RunPending  the main thread runs what is queued. With a DispatcherWindow
//               the message loop does this by itself.
//   CancelPending / Shutdown   release every waiting Invoke with false;
//               Shutdown also refuses all later work (Invoke -> false at once,
//               Post dropped). Use Shutdown when the program closes.
//   WaitFor     the main thread's way to wait for a worker to end: it keeps
//               running queued work while it waits, so a worker blocked in
//               Invoke finishes instead of deadlocking the two threads.
//
// An exception escaping fn is caught on the main thread and reported as text
// to the error sink (the log by default); it never crosses into the worker or the message loop.
// Locks: never hold a mutex across Invoke that fn also takes.
#include <chrono>
#include <cstddef>
#include <functional>
#include <memory>
#include <string>

#include "base/Result.h"
#include "base/Thread.h"

namespace kv {

class Dispatcher {
public:
    // The thread that constructs the dispatcher is its main thread.
    Dispatcher();
    ~Dispatcher();  // Shutdown(); waiting Invoke calls return false
    Dispatcher(const Dispatcher&) = delete;
    Dispatcher& operator=(const Dispatcher&) = delete;

    // Called (on any thread, outside the dispatcher's lock) when work arrives
    // in an empty queue, or is left over after RunPending; the platform then
    // arranges a later RunPending on the main thread. Must not throw or block.
    void SetWake(std::function<void()> wake);
    // Receives the text of exceptions escaping queued closures; by default it
    // goes to the program log (LogError). Called on the main thread.
    void SetErrorSink(std::function<void(const std::string&)> sink);

    bool IsMainThread() const;

    // False when the dispatcher is shut down and fn was dropped.
    bool Post(std::function<void()> fn);
    // True when fn ran on the main thread (even if it threw: the exception
    // went to the error sink); false when cancelled or shut down.
    bool Invoke(std::function<void()> fn);

    // Main thread only (elsewhere it does nothing): runs the closures queued
    // when it started, in order, and returns how many ran. Work queued while
    // it runs is left for the next call, so a busy worker cannot starve the
    // message loop.
    std::size_t RunPending();
    std::size_t PendingCount() const;

    void CancelPending();
    void Shutdown();
    bool IsShutDown() const;

    // Main thread: waits for `thread` to end and joins it, running queued
    // work meanwhile. True when the thread ended (or was not running); false
    // on timeout. Elsewhere it is a plain timed Join. On Windows prefer
    // DispatcherWindow::WaitFor, which also serves the message queue.
    bool WaitFor(Thread& thread, std::chrono::milliseconds timeout = kWaitForever);

    struct Core;  // shared with blocked callers, so the dispatcher may go first

private:
    std::shared_ptr<Core> core_;
};

#ifdef _WIN32
// Serves a Dispatcher from the main thread's message loop: a message-only
// window gets a private message whenever work is queued and runs RunPending
// from its window procedure, so GetMessage/DispatchMessage serve the
// dispatcher with no change to the loop.
class DispatcherWindow {
public:
    // What WaitFor handles besides the dispatcher and sent messages.
    enum class Pump {
        // Only dispatcher work and messages other threads send with
        // SendMessage (refusing those would hang the sender). Posted input
        // waits, so no click can re-enter the code that is waiting.
        DispatcherOnly,
        // Every message, so windows keep painting during a long wait; the
        // caller must cope with re-entrant input. A WM_QUIT seen meanwhile is
        // posted again when the wait ends.
        AllMessages,
    };

    DispatcherWindow();
    ~DispatcherWindow();  // Detach()
    DispatcherWindow(const DispatcherWindow&) = delete;
    DispatcherWindow& operator=(const DispatcherWindow&) = delete;

    // On the dispatcher's main thread: creates the window and installs the
    // dispatcher's wake. The dispatcher must outlive the attachment.
    Status Attach(Dispatcher& dispatcher);
    void Detach();

    void* Window() const;      // HWND of the message-only window
    // An auto-reset event HANDLE set whenever work is queued, for a caller
    // that waits on its own handles plus the dispatcher.
    void* WakeHandle() const;

    // Main thread: waits for `thread` to end (MsgWaitForMultipleObjects on
    // its handle and the wake event), serving the dispatcher and the message
    // queue as `pump` says; then joins it. False on timeout.
    bool WaitFor(Thread& thread, std::chrono::milliseconds timeout = kWaitForever,
                 Pump pump = Pump::DispatcherOnly);

private:
    struct Impl;
    std::unique_ptr<Impl> impl_;
};
#endif

}  // namespace kv
