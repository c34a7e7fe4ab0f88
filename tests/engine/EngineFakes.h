/*
 * Fakes for the work thread's interfaces, each recording what the engine asked and answering from
 * fields the test sets, mostly atomics because the worker thread reads them. EngineRig creates
 * every fake, keeps a raw pointer to each, and moves ownership into EngineParts and then into
 * TWorkThread. The pointers therefore stay valid only while `worker` lives. FakeClock moves only
 * through Sleep and WaitFor, so waits show up as exact tick counts. A test can pass a clock of its
 * own, in which case the rig's clock pointer is null.
 */
#pragma once
// Stand-ins for the work thread's seams: a clock the test moves, a disk
// manager, update checker, statistics, network and probe that record what
// the engine asked. Shared by the engine tests.
#include <atomic>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "engine/WorkThread.h"

namespace kv::test {

// Time moves only when someone waits: a wait that is not satisfied at once
// jumps the clock by its whole length, so timing rules show in the ticks.
class FakeClock final : public IClock {
public:
    // Starts at 5000 rather than 0. It is atomic because both the worker and the test read and
    // move it.
    std::atomic<std::uint32_t> now{5000};
    std::uint32_t Now() override { return now; }
    // Adds the whole sleep at once and yields, so a sleeping loop still lets other threads run.
    void Sleep(std::uint32_t ms) override {
        now += ms;
        std::this_thread::yield();
    }
    // An event already set returns true without moving time. Otherwise the clock jumps by the full
    // wait and the event is checked once more, so one set by another thread in the meantime still
    // counts.
    bool WaitFor(Event& event, std::uint32_t ms) override {
        if (event.IsSet()) return true;
        now += ms;
        return event.IsSet();
    }
};

struct FakeDisks final : IDiskProbe {
    std::mutex mutex;
    std::atomic<bool> busy{false};
    std::atomic<bool> present{true};
    std::atomic<bool> changed{false};
    std::atomic<int> busy_queries{0};
    std::atomic<int> present_queries{0};
    // Guarded by `mutex`. Each tick is 0 when no clock was given.
    std::vector<std::uint32_t> refresh_ticks;  // clock ticks of each Refresh
    IClock* clock = nullptr;
    bool IsDiskBusy(int) override {
        ++busy_queries;
        return busy;
    }
    bool IsDiskPresent(const DiskIdentity&) override {
        ++present_queries;
        return present;
    }
    // The target check as the disk manager answers it: refused while the
    // disk is absent or `refusal` is set.
    std::mutex refusal_lock;
    std::string refusal;
    std::atomic<int> target_checks{0};
    // A non-empty refusal wins over presence. An absent disk gets a fixed failure message.
    Status CheckTarget(const DiskIdentity&) override {
        ++target_checks;
        std::scoped_lock lock(refusal_lock);
        if (!refusal.empty()) return Status::Fail(refusal);
        return present ? Status::Ok() : Status::Fail("目标磁盘已不存在，任务已停止。");
    }
    // Records the time of the call and ignores its argument.
    void Refresh(bool) override {
        std::scoped_lock lock(mutex);
        refresh_ticks.push_back(clock ? clock->Now() : 0);
    }
    bool ListChanged() override { return changed; }
};

struct FakeUpdater final : IUpdateChecker {
    std::recursive_mutex lock;
    std::atomic<bool> basic{true}, requested{true}, enabled{true}, new_version{false};
    std::atomic<int> checks{0};
    std::atomic<int> last_level{-1};
    // Set when a download finishes in the test's story; WaitDownloadDone waits for it.
    Event download_done{Event::Mode::ManualReset};
    std::atomic<bool> waiting{false};
    std::recursive_mutex& CheckLock() override { return lock; }
    void Check(std::uint32_t, bool, std::uint8_t, std::uint8_t level) override {
        ++checks;
        last_level = level;
    }
    bool BasicComplete() override { return basic; }
    bool RequestedComplete() override { return requested; }
    bool ServiceEnabled() override { return enabled; }
    bool NewVersionAnnounced() override { return new_version; }
    // Sets `waiting` so a test can see the worker reached the wait. It then polls download_done in
    // 5 ms steps of real time, not the fake clock's. It returns true once the download is done, or
    // false when cancel is set before that.
    bool WaitDownloadDone(Event& cancel) override {
        waiting = true;
        while (!download_done.Wait(std::chrono::milliseconds(5))) {
            if (cancel.IsSet()) return false;
        }
        return true;
    }
    std::string DocumentText() override { return "{}"; }
    void AbortTransfers() override {}
};

// The arguments of one SendMake call. FakeStatistics keeps these in call order.
struct MakeStatistic {
    bool success;
    UsbMode usb_mode;
    std::string client_id, error_text;
    int make_type;
};

// reports and makes are guarded by `mutex`; the counters are atomic.
struct FakeStatistics final : IStatistics {
    std::mutex mutex;
    std::atomic<int> thread_starts{0};
    std::vector<int> reports;
    std::vector<MakeStatistic> makes;
    void StartThreadOnce() override { ++thread_starts; }
    void QueueReport(int type) override {
        std::scoped_lock lock(mutex);
        reports.push_back(type);
    }
    void SendMake(bool success, UsbMode usb_mode, const std::string& client_id, const std::string& error_text,
                  int make_type) override {
        std::scoped_lock lock(mutex);
        makes.push_back({success, usb_mode, client_id, error_text, make_type});
    }
    void SendLocalMode(bool, int, const std::string&) override {}
};

// Plain fields, unlike the other fakes; the setters write straight into them.
struct FakeConfig final : IEngineConfig {
    bool online_edition = true, branch_set = false, version_changed = false, hide_notice = false;
    bool install_damaged = false, windows5 = false;
    BootLayout default_mode = BootLayout::Fbinst;
    bool OnlineEdition() override { return online_edition; }
    bool BranchSet() override { return branch_set; }
    void SetBranchSet(bool value) override { branch_set = value; }
    bool VersionChanged() override { return version_changed; }
    void SetVersionChanged(bool value) override { version_changed = value; }
    BootLayout DefaultMode() override { return default_mode; }
    int PEVersion() override { return 3; }
    bool HideDownInfoMsgBox() override { return hide_notice; }
    bool InstallDamaged() override { return install_damaged; }
    bool Windows5() override { return windows5; }
    std::string WebsiteAddress() override { return "https://kelvarin.example"; }
    std::string ProbeAddress() override { return "http://probe.example/"; }
    void SetBranch(const std::string&) override {}
    bool VerifyInstallation() override { return true; }
};

struct FakeNetwork final : INetworkInfo {
    NetworkFacts facts;
    std::atomic<int> queries{0};
    NetworkFacts Query() override {
        ++queries;
        return facts;
    }
};

// Idle always answers true. Start only counts calls and never invokes its callback.
struct FakeProbe final : IInternetProbe {
    std::atomic<int> starts{0};
    std::string address;
    bool Idle() override { return true; }
    bool HasAddress() override { return !address.empty(); }
    void SetAddress(const std::string& a) override { address = a; }
    void Start(std::function<void(bool)>) override { ++starts; }  // the answer never comes in these tests
};

// A work thread over stand-ins; the raw pointers stay valid while `worker` lives.
struct FakeDownloads final : IDownloadPump {
    std::atomic<int> pumps{0};
    std::atomic<bool> busy{false};
    std::function<void()> wake;
    void Pump() override { ++pumps; }
    bool IsBusy() override { return busy; }
    void SetWake(std::function<void()> w) override { wake = std::move(w); }
};

struct EngineRig {
    FakeConfig* config;
    FakeClock* clock;
    FakeDisks* disks;
    FakeUpdater* updater;
    FakeStatistics* statistics;
    FakeNetwork* network;
    FakeProbe* probe;
    FakeDownloads* downloads;
    std::unique_ptr<TWorkThread> worker;

    // Each raw pointer is taken before its owner moves into `parts`. With a real clock, the rig's
    // `clock` pointer is null and the fake clock is discarded.
    explicit EngineRig(Dispatcher& main, std::unique_ptr<IClock> real_clock = nullptr) {
        EngineParts parts;
        auto c = std::make_unique<FakeConfig>();
        auto k = std::make_unique<FakeClock>();
        auto d = std::make_unique<FakeDisks>();
        auto u = std::make_unique<FakeUpdater>();
        auto s = std::make_unique<FakeStatistics>();
        auto n = std::make_unique<FakeNetwork>();
        auto p = std::make_unique<FakeProbe>();
        config = c.get();
        clock = real_clock ? nullptr : k.get();  // null: the test runs on real time
        disks = d.get();
        updater = u.get();
        statistics = s.get();
        network = n.get();
        probe = p.get();
        // Reads real_clock before the next line moves it away, so FakeDisks stamps refreshes with
        // whichever clock the worker uses.
        disks->clock = real_clock ? real_clock.get() : clock;
        parts.config = std::move(c);
        parts.clock = real_clock ? std::move(real_clock) : std::unique_ptr<IClock>(std::move(k));
        parts.disks = std::move(d);
        parts.updater = std::move(u);
        parts.statistics = std::move(s);
        parts.network = std::move(n);
        parts.probe = std::move(p);
        auto dl = std::make_unique<FakeDownloads>();
        downloads = dl.get();
        parts.downloads = std::move(dl);
        // Created last, once `parts` holds every fake. From here on the worker owns them.
        worker = std::make_unique<TWorkThread>(main, std::move(parts));
    }
};

}  // namespace kv::test
