#include "base/Thread.h"

#include "base/Log.h"

#include <algorithm>
#include <exception>
#include <thread>
#include <utility>

namespace kv {

// ---- Event ----

Event::Event(Mode mode, bool initially_set) : mode_(mode), set_(initially_set) {}

void Event::Set() {
    {
        std::scoped_lock lock(mutex_);
        set_ = true;
    }
    // An auto-reset event releases one waiter; waking them all would only make
    // the others find the flag consumed and sleep again.
    if (mode_ == Mode::AutoReset) cv_.notify_one();
    else cv_.notify_all();
}

void Event::Reset() {
    std::scoped_lock lock(mutex_);
    set_ = false;
}

bool Event::IsSet() const {
    std::scoped_lock lock(mutex_);
    return set_;
}

bool Event::Wait(std::chrono::milliseconds timeout) {
    std::unique_lock lock(mutex_);
    const auto is_set = [this] { return set_; };
    if (detail::IsForever(timeout)) {
        cv_.wait(lock, is_set);
    } else if (!cv_.wait_for(lock, std::max(timeout, std::chrono::milliseconds(0)), is_set)) {
        return false;
    }
    if (mode_ == Mode::AutoReset) set_ = false;
    return true;
}

// ---- shared thread state ----

namespace detail {

std::string CurrentExceptionText() {
    try {
        throw;
    } catch (const std::exception& e) {
        const char* what = e.what();
        return (what && *what) ? std::string(what) : std::string("exception without text");
    } catch (...) {
        return "unknown exception";
    }
}

void RunThreadBody(Thread::State& state) noexcept {
    std::string error;
    try {
        state.body();
    } catch (...) {
        error = CurrentExceptionText();
    }
    // The captures go now, on the worker, so whatever they own is released
    // before anyone sees the thread as finished.
    try {
        state.body = nullptr;
    } catch (...) {
        if (error.empty()) error = CurrentExceptionText();
    }
    if (!error.empty()) {
        try {
            LogError("work thread ended by an exception: " + error);
        } catch (...) {
        }
    }
    std::vector<std::function<void()>> callbacks;
    {
        std::scoped_lock lock(state.mutex);
        state.error = std::move(error);
        state.finished.store(true);
        callbacks.swap(state.on_finished);
    }
    for (auto& fn : callbacks) {
        try {
            fn();
        } catch (...) {
        }
    }
    state.done.Set();
}

}  // namespace detail

// ---- Thread members shared by both platforms ----

bool Thread::Finished() const { return state_ && state_->finished.load(); }

void Thread::RequestStop() {
    if (state_) state_->stop.store(true);
}

bool Thread::StopRequested() const { return state_ && state_->stop.load(); }

std::string Thread::ErrorText() const {
    if (!state_) return {};
    std::scoped_lock lock(state_->mutex);
    return state_->error;
}

void Thread::OnFinished(std::function<void()> fn) {
    if (!fn) return;
    if (state_) {
        std::unique_lock lock(state_->mutex);
        if (!state_->finished.load()) {
            state_->on_finished.push_back(std::move(fn));
            return;
        }
    }
    // Not started, or already finished: nothing will ever call it later.
    fn();
}

// ---- the portable backend (std::thread); Windows uses Thread_win.cpp ----
#ifndef _WIN32

struct Thread::Native {
    std::thread thread;
};

Thread::Thread() = default;

Thread::~Thread() {
    if (!Joinable()) return;
    // A thread that destroys its own owner cannot join itself; letting it go
    // is the only choice that does not end the process.
    if (IsCurrent()) native_->thread.detach();
    else Join();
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
    auto native = std::make_unique<Native>();
    try {
        native->thread = std::thread([state] {
            state->go.Wait();
            detail::RunThreadBody(*state);
        });
    } catch (const std::exception& e) {
        return Status::Fail(std::string("cannot start a thread: ") + e.what());
    }
    state_ = state;
    native_ = std::move(native);
    state->go.Set();
    return Status::Ok();
}

bool Thread::Joinable() const { return native_ && native_->thread.joinable(); }

bool Thread::Join(std::chrono::milliseconds timeout) {
    if (!Joinable()) return true;
    if (IsCurrent()) return false;
    // std::thread has no timed join; the body sets `done` as its last step,
    // so the join after it waits only for the thread's exit.
    if (!detail::IsForever(timeout) && !state_->done.Wait(timeout)) return false;
    native_->thread.join();
    native_.reset();
    return true;
}

bool Thread::IsCurrent() const {
    return Joinable() && native_->thread.get_id() == std::this_thread::get_id();
}

#endif  // !_WIN32

}  // namespace kv
