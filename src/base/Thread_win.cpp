// The Windows backend of kv::Thread. std::thread is not used here because on
// the posix-thread MinGW runtime its native_handle() is a pthread id, not a
// Win32 HANDLE, and the main thread needs a real handle to wait on the thread
// together with its message queue (MsgWaitForMultipleObjects).
#include "base/Thread.h"

#include <process.h>

#include <cerrno>
#include <cstring>
#include <memory>
#include <utility>

#include "base/Handle.h"

namespace kv {

struct Thread::Native {
    UniqueHandle handle;
    unsigned id = 0;
};

namespace {

unsigned __stdcall ThreadEntry(void* param) {
    // Take the state reference the starter handed over.
    std::unique_ptr<std::shared_ptr<Thread::State>> state(static_cast<std::shared_ptr<Thread::State>*>(param));
    detail::RunThreadBody(**state);
    return 0;
}

}  // namespace

Thread::Thread() = default;

Thread::~Thread() {
    if (!Joinable()) return;
    // A thread that destroys its own owner cannot join itself; closing the
    // handle lets it run on and end on its own.
    if (!IsCurrent()) Join();
}

Thread::Thread(Thread&& other) noexcept = default;

Thread& Thread::operator=(Thread&& other) noexcept {
    if (this != &other) {
        if (Joinable()) Join();
        state_ = std::move(other.state_);
        native_ = std::move(other.native_);
    }
    return *this;
}

Status Thread::Start(std::function<void()> body) {
    if (Joinable()) return Status::Fail("the thread is already running");
    if (!body) return Status::Fail("the thread has no body");
    auto state = std::make_shared<State>();
    state->body = std::move(body);
    auto handover = std::make_unique<std::shared_ptr<State>>(state);
    auto native = std::make_unique<Native>();
    // _beginthreadex rather than CreateThread: it sets up the C runtime's
    // per-thread data for the new thread. Suspended until this object is
    // complete, so the body may use it from its first line.
    const uintptr_t h = _beginthreadex(nullptr, 0, &ThreadEntry, handover.get(), CREATE_SUSPENDED, &native->id);
    if (h == 0) {
        const int err = errno;
        return Status::Fail(std::string("cannot start a thread: ") + std::strerror(err));
    }
    handover.release();  // now owned by ThreadEntry
    native->handle.Reset(reinterpret_cast<HANDLE>(h));
    state_ = std::move(state);
    native_ = std::move(native);
    ResumeThread(native_->handle.Get());
    return Status::Ok();
}

bool Thread::Joinable() const { return native_ && native_->handle.Valid(); }

bool Thread::Join(std::chrono::milliseconds timeout) {
    if (!Joinable()) return true;
    if (IsCurrent()) return false;
    if (WaitForSingleObject(native_->handle.Get(), WaitMilliseconds(timeout)) != WAIT_OBJECT_0) return false;
    native_.reset();
    return true;
}

bool Thread::IsCurrent() const { return Joinable() && native_->id == GetCurrentThreadId(); }

void* Thread::NativeHandle() const { return Joinable() ? native_->handle.Get() : nullptr; }

}  // namespace kv
