#include "base/Dispatcher.h"

#include "base/Log.h"

#include <condition_variable>
#include <deque>
#include <mutex>
#include <thread>
#include <utility>
#include <vector>

namespace kv {
namespace {

enum class TicketState { Queued, Running, Done, Cancelled };

// An Invoke's answer. It lives on the invoking worker's stack: the worker does
// not return before the state is Done or Cancelled, and nobody touches the
// ticket after setting either under the lock.
struct Ticket {
    TicketState state = TicketState::Queued;
};

struct Item {
    std::function<void()> fn;
    Ticket* ticket = nullptr;  // null for Post
};

}  // namespace

struct Dispatcher::Core {
    const std::thread::id main_thread = std::this_thread::get_id();
    mutable std::mutex mutex;
    std::condition_variable answered;    // an Invoke was run or cancelled
    std::condition_variable work;        // work was queued, or a waited-for thread ended
    std::deque<Item> queue;
    bool shut = false;
    std::function<void()> wake;
    std::function<void(const std::string&)> sink;

    void Report(const std::string& text) {
        std::function<void(const std::string&)> to;
        {
            std::scoped_lock lock(mutex);
            to = sink;
        }
        try {
            if (to) to(text);
            else LogError("main-thread closure failed: " + text);
        } catch (...) {
        }
    }

    void RunGuarded(std::function<void()>& fn) {
        try {
            fn();
        } catch (...) {
            Report(detail::CurrentExceptionText());
        }
    }

    // Queues an item; false when shut down. Wakes the platform on the step from
    // empty to non-empty only: a queue that already holds work has a wake (or a
    // running RunPending) on its way.
    bool Enqueue(Item item) {
        std::function<void()> to_wake;
        {
            std::scoped_lock lock(mutex);
            if (shut) return false;
            if (queue.empty()) to_wake = wake;
            queue.push_back(std::move(item));
        }
        work.notify_all();
        if (to_wake) to_wake();
        return true;
    }

    // Takes every waiting Invoke (and, when `posts_too`, every Post) out of the
    // queue and answers the Invokes with false. The closures are destroyed
    // after the lock is released, since their captures may call back in.
    void Cancel(bool posts_too, bool shut_down) {
        std::vector<Item> dropped;
        {
            std::scoped_lock lock(mutex);
            if (shut_down) shut = true;
            std::deque<Item> kept;
            for (auto& item : queue) {
                if (item.ticket) item.ticket->state = TicketState::Cancelled;
                if (item.ticket || posts_too) {
                    item.ticket = nullptr;
                    dropped.push_back(std::move(item));
                } else {
                    kept.push_back(std::move(item));
                }
            }
            queue.swap(kept);
        }
        answered.notify_all();
        work.notify_all();
    }
};

Dispatcher::Dispatcher() : core_(std::make_shared<Core>()) {}

Dispatcher::~Dispatcher() { Shutdown(); }

void Dispatcher::SetWake(std::function<void()> wake) {
    std::scoped_lock lock(core_->mutex);
    core_->wake = std::move(wake);
}

void Dispatcher::SetErrorSink(std::function<void(const std::string&)> sink) {
    std::scoped_lock lock(core_->mutex);
    core_->sink = std::move(sink);
}

bool Dispatcher::IsMainThread() const { return std::this_thread::get_id() == core_->main_thread; }

bool Dispatcher::Post(std::function<void()> fn) {
    if (!fn) return false;
    return core_->Enqueue(Item{std::move(fn), nullptr});
}

bool Dispatcher::Invoke(std::function<void()> fn) {
    if (!fn) return false;
    // Our own reference: the dispatcher object may be destroyed while this
    // worker waits, and the answer must still reach it.
    const std::shared_ptr<Core> core = core_;
    if (IsMainThread()) {
        if (IsShutDown()) return false;
        core->RunGuarded(fn);
        return true;
    }
    Ticket ticket;
    if (!core->Enqueue(Item{std::move(fn), &ticket})) return false;
    std::unique_lock lock(core->mutex);
    core->answered.wait(lock, [&] {
        return ticket.state == TicketState::Done || ticket.state == TicketState::Cancelled;
    });
    return ticket.state == TicketState::Done;
}

std::size_t Dispatcher::RunPending() {
    if (!IsMainThread()) return 0;
    Core& core = *core_;
    std::size_t budget;
    {
        std::scoped_lock lock(core.mutex);
        budget = core.queue.size();
    }
    std::size_t ran = 0;
    for (; budget > 0; --budget) {
        Item item;
        {
            std::scoped_lock lock(core.mutex);
            // Taken one at a time, so a CancelPending issued by an earlier
            // closure still reaches the Invokes queued behind it.
            if (core.queue.empty()) break;
            item = std::move(core.queue.front());
            core.queue.pop_front();
            if (item.ticket) item.ticket->state = TicketState::Running;
        }
        core.RunGuarded(item.fn);
        item.fn = nullptr;  // captures go before the worker resumes
        ++ran;
        if (item.ticket) {
            {
                std::scoped_lock lock(core.mutex);
                item.ticket->state = TicketState::Done;
            }
            core.answered.notify_all();
        }
    }
    // Work queued behind the budget raised no wake of its own (the queue was
    // not empty then): ask for another round.
    std::function<void()> to_wake;
    {
        std::scoped_lock lock(core.mutex);
        if (!core.queue.empty()) to_wake = core.wake;
    }
    if (to_wake) to_wake();
    return ran;
}

std::size_t Dispatcher::PendingCount() const {
    std::scoped_lock lock(core_->mutex);
    return core_->queue.size();
}

void Dispatcher::CancelPending() { core_->Cancel(false, false); }

void Dispatcher::Shutdown() { core_->Cancel(true, true); }

bool Dispatcher::IsShutDown() const {
    std::scoped_lock lock(core_->mutex);
    return core_->shut;
}

bool Dispatcher::WaitFor(Thread& thread, std::chrono::milliseconds timeout) {
    if (!thread.Joinable()) return true;
    if (!IsMainThread()) return thread.Join(timeout);
    const std::shared_ptr<Core> core = core_;
    // The thread's end must wake the wait below. Taking the lock before the
    // notify closes the gap between our check of Finished() and the wait.
    thread.OnFinished([core] {
        { std::scoped_lock lock(core->mutex); }
        core->work.notify_all();
    });
    const bool forever = detail::IsForever(timeout);
    const auto deadline = std::chrono::steady_clock::now() + (forever ? std::chrono::milliseconds(0) : timeout);
    for (;;) {
        RunPending();
        std::unique_lock lock(core->mutex);
        const auto ready = [&] { return !core->queue.empty() || thread.Finished(); };
        if (forever) {
            core->work.wait(lock, ready);
        } else if (!core->work.wait_until(lock, deadline, ready)) {
            return false;
        }
        if (thread.Finished()) {
            lock.unlock();
            // The body has returned; only the thread's exit is left, which
            // cannot wait for us.
            return thread.Join();
        }
    }
}

}  // namespace kv
