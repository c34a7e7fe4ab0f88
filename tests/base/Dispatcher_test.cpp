// Threads, events and the main-thread dispatcher. The test's own thread plays
// the main thread. Timeouts here are hang guards only: reaching one fails.
#include "base/Dispatcher.h"
#include "base/Log.h"
#include "base/Thread.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <memory>
#include <mutex>
#include <stdexcept>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

namespace kv {
namespace {

using namespace std::chrono_literals;

// Every wait that uses this guard is asserted true, so a hang fails the test after 30 seconds
// instead of blocking the run forever.
constexpr auto kHangGuard = 30s;

// ---- Event ----

TEST(EventTest, ResetModes) {
    struct Case {
        Event::Mode mode;
        bool still_set_after_wait;
    };
    // A manual-reset event stays set after a successful wait, so the second zero-timeout wait
    // succeeds too; an auto-reset event is consumed by the first wait and reads as clear
    // afterwards.
    for (const Case& c : {Case{Event::Mode::ManualReset, true}, Case{Event::Mode::AutoReset, false}}) {
        SCOPED_TRACE(c.mode == Event::Mode::ManualReset ? "manual" : "auto");
        Event e(c.mode);
        EXPECT_FALSE(e.Wait(0ms));
        e.Set();
        EXPECT_TRUE(e.Wait(0ms));
        EXPECT_EQ(e.IsSet(), c.still_set_after_wait);
        EXPECT_EQ(e.Wait(0ms), c.still_set_after_wait);
        e.Set();
        // Reset right after Set clears either mode, so even the 1ms wait must time out.
        e.Reset();
        EXPECT_FALSE(e.Wait(1ms));
    }
}

TEST(EventTest, InitiallySetAndForeverWait) {
    // Constructed already set, so both waits return true at once without blocking.
    Event e(Event::Mode::ManualReset, true);
    EXPECT_TRUE(e.Wait());  // kWaitForever must not overflow the clock
    EXPECT_TRUE(e.Wait(kWaitForever));
}

TEST(EventTest, SetOnOneThreadReleasesWaiterOnAnother) {
    Event go;
    Event seen;
    Thread t;
    // The worker answers through seen only after go releases it, so seen arriving proves a Set on
    // this thread woke a waiter on another.
    ASSERT_TRUE(t.Start([&] {
        if (go.Wait(kHangGuard)) seen.Set();
    }));
    go.Set();
    EXPECT_TRUE(seen.Wait(kHangGuard));
    EXPECT_TRUE(t.Join(kHangGuard));
}

TEST(EventTest, AutoResetReleasesOneWaiterPerSet) {
    Event e(Event::Mode::AutoReset);
    std::atomic<int> passed{0};
    // Three waiters share one auto-reset event; passed counts how many got through.
    std::vector<Thread> threads(3);
    for (auto& t : threads) {
        ASSERT_TRUE(t.Start([&] {
            if (e.Wait(kHangGuard)) ++passed;
        }));
    }
    for (int i = 0; i < 3; ++i) e.Set();
    // Sets may coalesce before a waiter takes one, so keep setting until all
    // three passed; each pass must have consumed its own set.
    for (auto& t : threads) {
        while (!t.Join(10ms)) e.Set();
    }
    // Exactly three, since each body waits once and then ends.
    EXPECT_EQ(passed.load(), 3);
}

// ---- Thread ----

TEST(ThreadTest, RunsBodyAndJoins) {
    Thread t;
    EXPECT_FALSE(t.Joinable());
    EXPECT_TRUE(t.Join());  // nothing to join
    // Written by the body and read only after Join, so the read does not race with the write.
    std::thread::id body_thread;
    ASSERT_TRUE(t.Start([&] { body_thread = std::this_thread::get_id(); }));
    EXPECT_TRUE(t.Joinable());
    EXPECT_TRUE(t.Join(kHangGuard));
    EXPECT_FALSE(t.Joinable());
    EXPECT_TRUE(t.Finished());
    EXPECT_NE(body_thread, std::this_thread::get_id());
    // A body that returns normally leaves no error text.
    EXPECT_EQ(t.ErrorText(), "");
}

TEST(ThreadTest, ExceptionEscapingBodyIsKeptAsText) {
    struct Case {
        const char* name;
        std::function<void()> body;
        std::string text;
    };
    const Case cases[] = {
        {"std::exception", [] { throw std::runtime_error("disk 3 went away"); }, "disk 3 went away"},
        {"not an exception class", [] { throw 42; }, "unknown exception"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Thread t;
        // The body throws on the worker; Join still succeeds and the thread counts as finished,
        // with the exception turned into text rather than rethrown.
        ASSERT_TRUE(t.Start(c.body));
        EXPECT_TRUE(t.Join(kHangGuard));
        EXPECT_TRUE(t.Finished());
        EXPECT_EQ(t.ErrorText(), c.text);
    }
}

TEST(ThreadTest, StartRefusedWhileRunningAndWithoutBody) {
    Event gate;
    Thread t;
    // A null body is refused before any thread starts.
    EXPECT_FALSE(t.Start(nullptr));
    ASSERT_TRUE(t.Start([&] { gate.Wait(kHangGuard); }));
    // The first body is still parked in gate.Wait, so a second Start on the same object is
    // refused.
    EXPECT_FALSE(t.Start([] {}));
    gate.Set();
    EXPECT_TRUE(t.Join(kHangGuard));
    // A joined thread object can run another body.
    EXPECT_TRUE(t.Start([] {}));
    EXPECT_TRUE(t.Join(kHangGuard));
}

TEST(ThreadTest, TimedJoinReturnsFalseWhileBodyRuns) {
    Event gate;
    Thread t;
    ASSERT_TRUE(t.Start([&] { gate.Wait(kHangGuard); }));
    // The gate still holds the body, so a 1ms join times out and the thread stays joinable and
    // unfinished.
    EXPECT_FALSE(t.Join(1ms));
    EXPECT_TRUE(t.Joinable());
    EXPECT_FALSE(t.Finished());
    gate.Set();
    EXPECT_TRUE(t.Join(kHangGuard));
}

TEST(ThreadTest, JoinFromItsOwnThreadIsRefused) {
    Event started;
    // Starts true so that, if the body never reaches its Join, the expectation below still fails.
    bool self_join = true;
    bool is_current = false;
    Thread t;
    ASSERT_TRUE(t.Start([&] {
        started.Wait(kHangGuard);  // until Start has returned and t is complete
        is_current = t.IsCurrent();
        // A thread joining itself would wait forever; the test expects this Join to come back
        // false instead.
        self_join = t.Join(kWaitForever);
    }));
    EXPECT_FALSE(t.IsCurrent());
    started.Set();
    EXPECT_TRUE(t.Join(kHangGuard));
    EXPECT_TRUE(is_current);
    EXPECT_FALSE(self_join);
}

TEST(ThreadTest, OnFinishedRunsAfterBodyOrAtOnce) {
    Event gate;
    std::atomic<bool> body_done{false};
    std::atomic<bool> callback_saw_body_done{false};
    Event callback_ran;
    Thread t;
    ASSERT_TRUE(t.Start([&] {
        gate.Wait(kHangGuard);
        body_done = true;
    }));
    // Registered while the body is parked at the gate, so the callback has to wait for the body to
    // end; it copies body_done to prove it ran after the body.
    t.OnFinished([&] {
        callback_saw_body_done = body_done.load();
        callback_ran.Set();
    });
    EXPECT_FALSE(callback_ran.IsSet());
    gate.Set();
    EXPECT_TRUE(callback_ran.Wait(kHangGuard));
    EXPECT_TRUE(callback_saw_body_done.load());
    EXPECT_TRUE(t.Join(kHangGuard));

    bool late = false;
    // The thread has already finished and been joined, so the new callback runs before OnFinished
    // returns.
    t.OnFinished([&] { late = true; });
    EXPECT_TRUE(late);
}

TEST(ThreadTest, StopRequestReachesBody) {
    Thread t;
    std::atomic<int> rounds{0};
    ASSERT_TRUE(t.Start([&] {
        // The round cap stops the body spinning forever if the stop request never arrives; ending
        // under the cap shows the request got through.
        while (!t.StopRequested() && rounds.load() < 1000000) {
            ++rounds;
            std::this_thread::yield();
        }
    }));
    t.RequestStop();
    EXPECT_TRUE(t.StopRequested());
    EXPECT_TRUE(t.Join(kHangGuard));
    EXPECT_LT(rounds.load(), 1000000);
}

TEST(ThreadTest, MoveKeepsOneOwnerAndDestructorJoins) {
    Event gate;
    std::atomic<bool> done{false};
    {
        Thread a;
        ASSERT_TRUE(a.Start([&] {
            gate.Wait(kHangGuard);
            done = true;
        }));
        Thread b(std::move(a));
        // The moved-from object is no longer joinable, so only one owner is left to join the
        // thread.
        EXPECT_FALSE(a.Joinable());
        EXPECT_TRUE(b.Joinable());
        Thread c;
        c = std::move(b);
        EXPECT_FALSE(b.Joinable());
        EXPECT_TRUE(c.Joinable());
        gate.Set();
    }  // c's destructor joins
    // done is true only if the destructor waited for the body to finish after the gate opened.
    EXPECT_TRUE(done.load());
}

// ---- Dispatcher ----

// Signals when work reaches an empty queue: how a test knows that a worker's
// Invoke is queued and waiting.
struct WakeProbe {
    // Installs the wake callback at construction; count tallies every wake and queued, being
    // auto-reset, lets a test wait for each one in turn.
    explicit WakeProbe(Dispatcher& d) {
        d.SetWake([this] {
            ++count;
            queued.Set();
        });
    }
    std::atomic<int> count{0};
    Event queued{Event::Mode::AutoReset};
};

TEST(DispatcherTest, InvokeFromWorkerRunsOnMainThread) {
    Dispatcher d;
    EXPECT_TRUE(d.IsMainThread());
    std::thread::id ran_on;
    bool answer = false;
    bool worker_is_main = true;
    Thread t;
    ASSERT_TRUE(t.Start([&] {
        worker_is_main = d.IsMainThread();
        answer = d.Invoke([&] { ran_on = std::this_thread::get_id(); });
    }));
    // WaitFor runs queued closures while it joins, which is how the worker's blocked Invoke gets
    // served on this thread.
    ASSERT_TRUE(d.WaitFor(t, kHangGuard));
    EXPECT_FALSE(worker_is_main);
    EXPECT_TRUE(answer);
    // The closure ran on the test's thread, the one that created the dispatcher and so counts as
    // main.
    EXPECT_EQ(ran_on, std::this_thread::get_id());
}

TEST(DispatcherTest, PostsRunInOrderOnMainThread) {
    Dispatcher d;
    std::vector<int> order;
    bool all_on_main = true;
    // record makes a closure that appends its number and checks that it runs on the main thread; n
    // is captured by value so each closure keeps its own.
    const auto record = [&](int n) {
        return [&, n] {
            all_on_main = all_on_main && d.IsMainThread();
            order.push_back(n);
        };
    };
    EXPECT_TRUE(d.Post(record(0)));  // the main thread's own post is queued too
    EXPECT_TRUE(order.empty());
    Thread t;
    ASSERT_TRUE(t.Start([&] {
        for (int i = 1; i <= 100; ++i) d.Post(record(i));
    }));
    ASSERT_TRUE(t.Join(kHangGuard));
    // All 101 closures run in one RunPending, in post order: the main thread's 0 first, then the
    // worker's 1 to 100.
    EXPECT_EQ(d.RunPending(), 101u);
    ASSERT_EQ(order.size(), 101u);
    for (int i = 0; i <= 100; ++i) EXPECT_EQ(order[static_cast<std::size_t>(i)], i);
    EXPECT_TRUE(all_on_main);
}

TEST(DispatcherTest, InvokeOnMainThreadRunsInline) {
    Dispatcher d;
    WakeProbe probe(d);
    int ran = 0;
    EXPECT_TRUE(d.Invoke([&] { ++ran; }));
    EXPECT_EQ(ran, 1);
    EXPECT_EQ(d.PendingCount(), 0u);
    // Nothing was queued, so no wake was raised.
    EXPECT_EQ(probe.count.load(), 0);
    // Also from inside a closure the main thread is running.
    d.Post([&] { EXPECT_TRUE(d.Invoke([&] { ++ran; })); });
    d.RunPending();
    EXPECT_EQ(ran, 2);
}

TEST(DispatcherTest, RunPendingOffTheMainThreadRunsNothing) {
    Dispatcher d;
    int ran = 0;
    d.Post([&] { ++ran; });
    // Starts at 99 so that a RunPending that never assigned would show.
    std::size_t worker_ran = 99;
    Thread t;
    // RunPending on a worker runs nothing and leaves the queue for the main thread.
    ASSERT_TRUE(t.Start([&] { worker_ran = d.RunPending(); }));
    ASSERT_TRUE(t.Join(kHangGuard));
    EXPECT_EQ(worker_ran, 0u);
    EXPECT_EQ(ran, 0);
    EXPECT_EQ(d.RunPending(), 1u);
    EXPECT_EQ(ran, 1);
}

// A worker posts, then blocks in Invoke; the main thread cancels and joins
// without serving (the "close while a task waits for the main thread" case).
TEST(DispatcherTest, CancelAndShutdownReleaseBlockedInvoke) {
    enum class Action { CancelPending, Shutdown };
    struct Case {
        const char* name;
        Action action;
        bool post_survives;
    };
    // CancelPending drops only the waiting Invoke and keeps the post; Shutdown drops both.
    for (const Case& c : {Case{"CancelPending", Action::CancelPending, true},
                          Case{"Shutdown", Action::Shutdown, false}}) {
        SCOPED_TRACE(c.name);
        Dispatcher d;
        WakeProbe probe(d);
        std::atomic<bool> invoked_fn_ran{false};
        bool post_ran = false;
        bool answer = true;
        Thread t;
        ASSERT_TRUE(t.Start([&] {
            d.Post([&] { post_ran = true; });
            answer = d.Invoke([&] { invoked_fn_ran = true; });
        }));
        // The wake fires when the Post reaches the empty queue; the Invoke may not be queued yet,
        // hence the PendingCount loop that follows.
        ASSERT_TRUE(probe.queued.Wait(kHangGuard));
        while (d.PendingCount() < 2) std::this_thread::yield();  // the Invoke is queued behind the Post

        if (c.action == Action::CancelPending) d.CancelPending();
        else d.Shutdown();
        ASSERT_TRUE(t.Join(kHangGuard)) << "the worker is still blocked in Invoke";
        EXPECT_FALSE(answer);
        // Running what is left afterwards shows what each action kept: the cancelled Invoke never
        // runs, and the post runs only when the action kept it.
        d.RunPending();
        EXPECT_FALSE(invoked_fn_ran.load());
        EXPECT_EQ(post_ran, c.post_survives);
    }
}

TEST(DispatcherTest, CancelPendingLeavesLaterInvokesWorking) {
    Dispatcher d;
    // Cancelling an empty queue leaves nothing behind, so the next Invoke is served normally.
    d.CancelPending();
    bool answer = false;
    int ran = 0;
    Thread t;
    ASSERT_TRUE(t.Start([&] { answer = d.Invoke([&] { ++ran; }); }));
    ASSERT_TRUE(d.WaitFor(t, kHangGuard));
    EXPECT_TRUE(answer);
    EXPECT_EQ(ran, 1);
}

TEST(DispatcherTest, AfterShutdownEverythingIsRefusedAtOnce) {
    Dispatcher d;
    d.Shutdown();
    EXPECT_TRUE(d.IsShutDown());
    int ran = 0;
    EXPECT_FALSE(d.Post([&] { ++ran; }));
    EXPECT_FALSE(d.Invoke([&] { ++ran; }));  // main thread: not run inline either
    bool answer = true;
    Thread t;
    ASSERT_TRUE(t.Start([&] { answer = d.Invoke([&] { ++ran; }); }));
    // No serving: the Invoke must come back by itself.
    ASSERT_TRUE(t.Join(kHangGuard));
    EXPECT_FALSE(answer);
    // Shutdown left nothing queued to run.
    EXPECT_EQ(d.RunPending(), 0u);
    EXPECT_EQ(ran, 0);
}

TEST(DispatcherTest, DestroyingDispatcherReleasesBlockedInvoke) {
    auto d = std::make_unique<Dispatcher>();
    WakeProbe probe(*d);
    bool answer = true;
    bool ran = false;
    Thread t;
    // The worker calls through a raw pointer because d.reset() destroys the dispatcher while that
    // Invoke is still waiting; destruction has to answer it false.
    Dispatcher* raw = d.get();
    ASSERT_TRUE(t.Start([&] { answer = raw->Invoke([&] { ran = true; }); }));
    // Waiting for the wake ensures the Invoke is queued before the dispatcher goes, so the test
    // covers a blocked caller and not one arriving late.
    ASSERT_TRUE(probe.queued.Wait(kHangGuard));
    d.reset();
    ASSERT_TRUE(t.Join(kHangGuard));
    EXPECT_FALSE(answer);
    EXPECT_FALSE(ran);
}

// The main thread waits for a worker that is blocked in Invoke: WaitFor must
// run the closure so the worker can end.
TEST(DispatcherTest, WaitForServesWorkerBlockedInInvoke) {
    Dispatcher d;
    std::vector<int> seen;
    int answers = 0;
    Thread t;
    ASSERT_TRUE(t.Start([&] {
        for (int i = 0; i < 20; ++i) {
            d.Post([&, i] { seen.push_back(i); });
            if (d.Invoke([&, i] { seen.push_back(-i); })) ++answers;
        }
    }));
    ASSERT_TRUE(d.WaitFor(t, kHangGuard)) << "main thread and worker wait for each other";
    EXPECT_FALSE(t.Joinable());
    EXPECT_EQ(answers, 20);
    ASSERT_EQ(seen.size(), 40u);
    // Each Post is queued before its Invoke and the Invoke blocks until served, so entries
    // alternate: 0, 0, 1, -1, 2, -2, and so on.
    for (int i = 0; i < 20; ++i) {
        EXPECT_EQ(seen[static_cast<std::size_t>(2 * i)], i);
        EXPECT_EQ(seen[static_cast<std::size_t>(2 * i + 1)], -i);
    }
}

TEST(DispatcherTest, WaitForTimesOutThenSucceeds) {
    Dispatcher d;
    Event gate;
    Thread t;
    ASSERT_TRUE(t.Start([&] { gate.Wait(kHangGuard); }));
    // 1ms is far too short while the gate holds the body, so WaitFor gives up and the thread stays
    // joinable.
    EXPECT_FALSE(d.WaitFor(t, 1ms));
    EXPECT_TRUE(t.Joinable());
    gate.Set();
    EXPECT_TRUE(d.WaitFor(t, kHangGuard));
    EXPECT_TRUE(d.WaitFor(t, kHangGuard));  // nothing left to wait for
}

TEST(DispatcherTest, ExceptionsInClosuresStayOnMainThread) {
    enum class Via { PostFromWorker, InvokeFromWorker, InvokeOnMain };
    struct Case {
        const char* name;
        Via via;
    };
    for (const Case& c : {Case{"Post", Via::PostFromWorker}, Case{"Invoke", Via::InvokeFromWorker},
                          Case{"inline Invoke", Via::InvokeOnMain}}) {
        SCOPED_TRACE(c.name);
        Dispatcher d;
        std::vector<std::string> errors;
        d.SetErrorSink([&](const std::string& text) { errors.push_back(text); });
        // The same throwing closure goes through each path; its error must reach the sink set
        // above, on the main thread, and not become the worker's error text.
        const auto thrower = [] { throw std::runtime_error("cannot read the disk list"); };
        bool answer = false;
        bool later_ran = false;
        if (c.via == Via::InvokeOnMain) {
            // On the main thread Invoke runs inline, so the sink is reached without any
            // RunPending.
            answer = d.Invoke(thrower);
        } else {
            Thread t;
            ASSERT_TRUE(t.Start([&] {
                if (c.via == Via::PostFromWorker) answer = d.Post(thrower);
                else answer = d.Invoke(thrower);
                // A post after the failure shows the queue keeps working once a closure has
                // thrown.
                d.Post([&] { later_ran = true; });
            }));
            ASSERT_TRUE(d.WaitFor(t, kHangGuard));
            EXPECT_EQ(t.ErrorText(), "");  // nothing reached the worker
            d.RunPending();
            EXPECT_TRUE(later_ran);
        }
        EXPECT_TRUE(answer);  // fn ran; its failure went to the sink
        ASSERT_EQ(errors.size(), 1u);
        EXPECT_NE(errors[0].find("cannot read the disk list"), std::string::npos) << errors[0];
    }
}

// Without a sink of its own the dispatcher logs; so does a dying thread.
TEST(DispatcherTest, FailuresReachTheLogByDefault) {
    std::vector<std::string> lines;
    std::mutex lines_mutex;
    // The sink can be called from the dying worker as well as the main thread, so lines is guarded
    // by a mutex.
    SetLogSink([&](std::string_view line) {
        std::scoped_lock lock(lines_mutex);
        lines.emplace_back(line);
    });
    {
        Dispatcher d;
        d.Post([] { throw std::runtime_error("page failed to load"); });
        d.RunPending();
        Thread t;
        ASSERT_TRUE(t.Start([] { throw std::runtime_error("copy interrupted"); }));
        ASSERT_TRUE(t.Join(kHangGuard));
    }
    // Cleared before checking, so no later log line reaches a sink that captures this test's
    // locals.
    SetLogSink(nullptr);
    const auto logged = [&](const char* text) {
        for (const auto& line : lines) {
            if (line.find(text) != std::string::npos) return true;
        }
        return false;
    };
    EXPECT_TRUE(logged("page failed to load"));
    EXPECT_TRUE(logged("copy interrupted"));
}

TEST(DispatcherTest, WakeComesWhenQueueFillsAndForLeftoverWork) {
    Dispatcher d;
    WakeProbe probe(d);
    std::vector<char> ran;
    // A queues C while B is still waiting, so C's post sees a busy queue and
    // raises no wake; RunPending stops after B and must wake the platform
    // for C, or C would sit there unserved.
    d.Post([&] {
        ran.push_back('A');
        d.Post([&] { ran.push_back('C'); });
    });
    d.Post([&] { ran.push_back('B'); });
    EXPECT_EQ(probe.count.load(), 1);  // one wake per empty-to-busy step
    EXPECT_EQ(d.RunPending(), 2u);
    // The second wake is RunPending's own, raised for C, which was left behind.
    EXPECT_EQ(probe.count.load(), 2);
    // Only C remains, and running it leaves the queue empty, so no further wake follows.
    EXPECT_EQ(d.RunPending(), 1u);
    EXPECT_EQ(probe.count.load(), 2);  // nothing left, no wake
    EXPECT_EQ(std::string(ran.begin(), ran.end()), "ABC");
}

TEST(DispatcherStressTest, ManyThreadsManyInvokes) {
    constexpr int kThreads = 8;
    constexpr int kCalls = 250;
    Dispatcher d;
    int counter = 0;  // touched only on the main thread
    std::atomic<int> answers{0};
    std::vector<Thread> threads(kThreads);
    for (auto& t : threads) {
        ASSERT_TRUE(t.Start([&] {
            for (int i = 0; i < kCalls; ++i) {
                // Each round blocks in Invoke, then posts without waiting; WaitFor serves both
                // kinds while it joins.
                if (d.Invoke([&] { ++counter; })) ++answers;
                d.Post([&] { ++counter; });
            }
        }));
    }
    for (auto& t : threads) ASSERT_TRUE(d.WaitFor(t, kHangGuard));
    // Posts from a thread's last round can still be queued after its join, so one more RunPending
    // empties the queue.
    d.RunPending();
    EXPECT_EQ(answers.load(), kThreads * kCalls);
    // Eight threads each make 250 Invokes and 250 Posts: 2 × 8 × 250 = 4000 increments.
    EXPECT_EQ(counter, 2 * kThreads * kCalls);
}

// Cancels race with running: every Invoke that answered true ran exactly once,
// every one that answered false never ran.
TEST(DispatcherStressTest, CancelRacingWithRunKeepsAnswersTruthful) {
    constexpr int kThreads = 4;
    constexpr int kCalls = 300;
    Dispatcher d;
    // Each call has its own slot, so a double run, or a run of a call that was refused, shows as a
    // mismatch between runs and answers.
    std::vector<std::vector<int>> runs(kThreads, std::vector<int>(kCalls, 0));     // main thread writes
    std::vector<std::vector<char>> answers(kThreads, std::vector<char>(kCalls, 0));  // worker writes
    std::vector<Thread> threads(kThreads);
    for (int w = 0; w < kThreads; ++w) {
        ASSERT_TRUE(threads[static_cast<std::size_t>(w)].Start([&, w] {
            auto& run = runs[static_cast<std::size_t>(w)];
            auto& answer = answers[static_cast<std::size_t>(w)];
            for (int i = 0; i < kCalls; ++i) {
                answer[static_cast<std::size_t>(i)] = d.Invoke([&run, i] { ++run[static_cast<std::size_t>(i)]; });
            }
        }));
    }
    // Every third round cancels whatever is queued, so some Invokes are refused while others are
    // served; WaitFor then serves what remains.
    for (int round = 0; round < 3000; ++round) {
        d.RunPending();
        if (round % 3 == 0) d.CancelPending();
        std::this_thread::yield();
    }
    for (auto& t : threads) ASSERT_TRUE(d.WaitFor(t, kHangGuard));
    int ran = 0;
    for (int w = 0; w < kThreads; ++w) {
        for (int i = 0; i < kCalls; ++i) {
            const auto wi = static_cast<std::size_t>(w);
            const auto ii = static_cast<std::size_t>(i);
            ASSERT_EQ(runs[wi][ii], answers[wi][ii] ? 1 : 0) << "worker " << w << " call " << i;
            ran += runs[wi][ii];
        }
    }
    // At least one call must have run, or the truthfulness check would have compared only
    // refusals.
    EXPECT_GT(ran, 0);
}

}  // namespace
}  // namespace kv
