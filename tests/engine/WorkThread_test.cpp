// The work thread and the task frame over stand-ins: start order, the disk
// refresh repeat, network status sequences, per-task results, the make-USB
// end, the guarded pre-check, the bounded disk wait and closing while a task
// waits for the main thread. The test thread is the main thread. Timeouts
// here are hang guards only; no test measures real time.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <thread>

#include "EngineFakes.h"

namespace kv {
namespace {

using namespace std::chrono_literals;
using test::EngineRig;

constexpr auto kHangGuard = 30s;

// Runs passes of the loop and the main thread's queue until done() holds.
template <class F>
bool PumpUntil(TWorkThread& worker, Dispatcher& main, F done) {
    // Each round runs one loop pass on this thread and then serves the main queue. The deadline
    // turns a hang into false, which the caller's ASSERT reports, instead of a test that never
    // ends.
    const auto deadline = std::chrono::steady_clock::now() + kHangGuard;
    while (!done()) {
        if (std::chrono::steady_clock::now() > deadline) return false;
        worker.RunPass();
        main.RunPending();
        std::this_thread::sleep_for(1ms);
    }
    return true;
}

// Serves the main thread's queue until done() holds (a hang guard, never a timing).
template <class F>
bool PumpUntilMain(Dispatcher& main, F done) {
    // This is used once the loop runs on its own thread after SetRunning(true), where calling
    // RunPass here as well would race it.
    const auto deadline = std::chrono::steady_clock::now() + kHangGuard;
    while (!done()) {
        if (std::chrono::steady_clock::now() > deadline) return false;
        main.RunPending();
        std::this_thread::sleep_for(1ms);
    }
    return true;
}

// The members are built in declaration order. main must exist before rig, which is given it, and
// worker refers into the rig's worker, so the order cannot change.
class WorkThreadTest : public ::testing::Test {
protected:
    Dispatcher main;
    EngineRig rig{main};
    TWorkThread& worker = *rig.worker;
};

TEST_F(WorkThreadTest, TasksQueuedBetweenPassesStartNewestFirstEachAfterThePreviousEntered) {
    TTaskThread& older = worker.StartLoadSoftwareList();
    TTaskThread& newer = worker.StartDownloadSoftwareIcon("icon");
    worker.RunPass();
    ASSERT_TRUE(older.Started());
    ASSERT_TRUE(newer.Started());
    // One counter orders every start and every entry into Execute.
    EXPECT_LT(newer.StartSeq, newer.EnterSeq.load());
    EXPECT_LT(newer.EnterSeq.load(), older.StartSeq);
    EXPECT_LT(older.StartSeq, older.EnterSeq.load());

    int ends = 0;
    worker.Events.OnSoftwareListLoaded = [&] { ++ends; };
    worker.Events.OnSoftwareIconLoaded = [&](TTaskThread&) { ++ends; };
    // Both end events must fire before the queue empties. Counting them shows that each task
    // finished through its own handler.
    ASSERT_TRUE(PumpUntil(worker, main, [&] { return worker.TaskCount() == 0; }));
    EXPECT_EQ(ends, 2);
}

TEST_F(WorkThreadTest, EveryPassOfTheLoopPumpsTheDownloadEngine) {
    worker.RunPass();
    worker.RunPass();
    // The count goes up once per RunPass, with no task queued, so the pump does not depend on
    // there being work.
    EXPECT_EQ(rig.downloads->pumps.load(), 2);
}

TEST_F(WorkThreadTest, UnchangedDiskRefreshRepeatsThreeTimesASecondApartThenReportsAnyway) {
    rig.disks->changed = false;
    int refreshed = 0;
    worker.Events.OnDisksRefreshed = [&](TTaskThread&) { ++refreshed; };
    worker.StartRefreshDisks(false, false);
    ASSERT_TRUE(PumpUntil(worker, main, [&] { return refreshed > 0 && worker.TaskCount() == 0; }));
    EXPECT_EQ(refreshed, 1);
    EXPECT_EQ(worker.DiskRetries(), 0);
    const std::vector<std::uint32_t> ticks = rig.disks->refresh_ticks;
    // The first refresh plus three repeats make four, one second (1000 ticks) apart. Only one
    // report follows, and the retry counter is back at 0 afterwards.
    ASSERT_EQ(ticks.size(), 4u);
    for (std::size_t i = 1; i < ticks.size(); ++i) EXPECT_EQ(ticks[i] - ticks[i - 1], 1000u) << i;
}

TEST_F(WorkThreadTest, ChangedDiskListReportsAtOnce) {
    rig.disks->changed = true;
    int refreshed = 0;
    worker.Events.OnDisksRefreshed = [&](TTaskThread&) { ++refreshed; };
    worker.StartRefreshDisks(true, false);
    ASSERT_TRUE(PumpUntil(worker, main, [&] { return refreshed > 0 && worker.TaskCount() == 0; }));
    // A changed list gives a single refresh and a report straight away, with no repeats.
    EXPECT_EQ(rig.disks->refresh_ticks.size(), 1u);
}

// ------------------------------------------------------------ network

NetworkFacts Connected(bool internet) {
    // Every fact needed for "connected" is set. Only the internet answer of the list manager is
    // left to the caller.
    NetworkFacts f;
    f.system_connected = true;
    f.has_list_manager = true;
    f.list_manager_connected = true;
    f.list_manager_internet = internet;
    return f;
}

TEST(WorkThreadNetwork, StatusSequences) {
    struct Row {
        const char* name;
        bool online_edition, branch_set, version_changed;
        NetworkFacts facts;
        std::vector<std::uint8_t> statuses;
        int probes;  // over the three checks: one now, none within the second, one a second later
        std::vector<TTaskKind> queued;
    };
    NetworkFacts list_manager_failed;
    list_manager_failed.system_connected = true;
    list_manager_failed.has_list_manager = true;
    list_manager_failed.list_manager_failed = true;
    // Status 6 means the complete edition, whatever the network. Offline gives 5 with the branch
    // set and 4 without. Connected with internet gives 2 and queues an update check, or a full
    // download after a version change. Connected without an internet answer, or with a failed list
    // manager, gives 1 and starts a probe.
    const Row rows[] = {
        {"complete edition never probes", false, true, false, Connected(false), {6}, 0, {}},
        {"complete edition, no network", false, false, false, NetworkFacts{}, {6}, 0, {}},
        {"offline with components found complete", true, true, false, NetworkFacts{}, {5}, 0, {}},
        {"offline without", true, false, false, NetworkFacts{}, {4}, 0, {}},
        {"connected, no internet: offline", true, false, false,
         [] { NetworkFacts f = Connected(false); f.list_manager_connected = false; return f; }(), {4}, 0, {}},
        {"online queues the update check", true, true, false, Connected(true), {2}, 0, {tkCheckUpdate}},
        {"online after a version change downloads everything", true, true, true, Connected(true), {2}, 0,
         {tkDownloadAllComponents}},
        {"connected without an internet answer probes", true, false, false, Connected(false), {1}, 2, {}},
        {"list manager error falls back to the system", true, false, false, list_manager_failed, {1}, 2, {}},
    };
    // Each row builds its own Dispatcher and rig, so the probe count, queued tasks and statistics
    // thread start from nothing each time.
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        Dispatcher main;
        EngineRig rig{main};
        TWorkThread& worker = *rig.worker;
        rig.config->online_edition = row.online_edition;
        rig.config->branch_set = row.branch_set;
        rig.config->version_changed = row.version_changed;
        rig.network->facts = row.facts;
        std::vector<std::uint8_t> statuses;
        worker.Events.OnNetStatus = [&](NetStatus code) { statuses.push_back(static_cast<std::uint8_t>(code)); };
        worker.CheckNetwork();
        worker.CheckNetwork();  // within the same second: nothing new
        rig.clock->now += 1000;
        worker.CheckNetwork();  // a second later: the same state is not acted upon again
        // Three checks still give a single status, because the state did not change between them.
        EXPECT_EQ(statuses, row.statuses);
        EXPECT_EQ(rig.probe->starts, row.probes) << "one probe per second at most";
        std::vector<TTaskKind> queued;
        // Every task that the network check queues carries option set.
        for (const auto& t : worker.SnapshotTasks()) {
            queued.push_back(t.kind);
            EXPECT_TRUE(t.option) << "quiet check / ask before downloading";
        }
        EXPECT_EQ(queued, row.queued);
        if (row.probes) {
            EXPECT_EQ(rig.probe->address, "http://probe.example/");
        }
        const bool went_online = !row.queued.empty();
        // The statistics thread starts exactly once, and only in the rows that went online and
        // queued a task.
        EXPECT_EQ(rig.statistics->thread_starts, went_online ? 1 : 0);
    }
}

TEST_F(WorkThreadTest, ProbeAnswerDrivesTheStatus) {
    rig.config->branch_set = true;
    std::vector<std::uint8_t> statuses;
    worker.Events.OnNetStatus = [&](NetStatus code) { statuses.push_back(static_cast<std::uint8_t>(code)); };
    worker.OnInternetState(true);
    worker.OnInternetState(true);
    worker.OnInternetState(false);
    // The first true reports 2 and queues one task. The repeated true adds nothing. The false
    // reports 5, because branch_set is true.
    EXPECT_EQ(statuses, (std::vector<std::uint8_t>{2, 5}));
    EXPECT_EQ(worker.TaskCount(), 1u);
}

// ------------------------------------------------------------ results

TEST_F(WorkThreadTest, TwoConcurrentTasksOneFailingEachReportItsOwnResult) {
    // The two bodies meet at a manual-reset event, so both are inside Execute at once. Each end
    // handler must then read its own task's text from worker.ErrorText, not the other's.
    std::atomic<int> entered{0};
    Event both{Event::Mode::ManualReset};
    auto meet = [&] {
        // The second arrival sets the event, and manual reset lets both waiters through. A false
        // from the wait ends the body without Finish, which makes PumpUntil fail.
        if (++entered == 2) both.Set();
        return both.Wait(kHangGuard);
    };
    worker.SetTaskBody(tkBackupUserData, [&](TTaskThread& t) {
        if (!meet()) return;
        t.ErrorText = "备份失败：磁盘已满";
        t.Finish();
    });
    worker.SetTaskBody(tkTransferUserData, [&](TTaskThread& t) {
        if (!meet()) return;
        t.Finish();
    });
    // "unset" tells a handler that never ran apart from one that reported an empty result.
    std::string backup_result = "unset", transfer_result = "unset";
    worker.Events.OnUserDataDone = [&](TTaskKind) { backup_result = worker.ErrorText; };
    worker.Events.OnDataTransferred = [&] { transfer_result = worker.ErrorText; };
    worker.StartBackupUserData(1, ProgressTarget::UserData);
    worker.StartTransferUserData("D:\\Data", 0);
    ASSERT_TRUE(PumpUntil(worker, main, [&] { return worker.TaskCount() == 0; }));
    EXPECT_EQ(backup_result, "备份失败：磁盘已满");
    EXPECT_EQ(transfer_result, "");
}

TEST_F(WorkThreadTest, ABodyNotBuiltYetEndsWithAMessageNeverSuccess) {
    std::string result = "unset";
    worker.Events.OnReinstallBackupDone = [&](TTaskKind) { result = worker.ErrorText; };
    worker.StartQuickSystemBackup();
    ASSERT_TRUE(PumpUntil(worker, main, [&] { return worker.TaskCount() == 0; }));
    // A kind with no body set still ends through its end event, and the error text names the kind.
    // An empty text, which would mean success, fails the test.
    EXPECT_NE(result.find("tkQuickSystemBackup"), std::string::npos) << result;
}

TEST_F(WorkThreadTest, GuardedKindsWithTheServiceUnreachable) {
    struct Row {
        TTaskKind kind;
        bool online;
        bool body_runs;
        const char* text;
    };
    const Row rows[] = {
        {tkRestoreUSBSpace, false, false, "离线状态，仅文件备份还原可用"},
        {tkRestoreUSBSpace, true, false, "服务器正在维护，请稍后重试"},
        {tkCheckComputer, false, true, ""},  // handles a missing service itself
    };
    // With the updater disabled the guarded check cannot pass. worker.Online decides whether
    // tkRestoreUSBSpace ends with the offline message or the maintenance message, and in both
    // cases its body never runs.
    rig.updater->enabled = false;
    for (const Row& row : rows) {
        worker.Online = row.online;
        bool ran = false;
        // The body is replaced on each row and records whether it ran. tkCheckComputer is expected
        // to run it even with the service down.
        worker.SetTaskBody(row.kind, [&](TTaskThread& t) {
            ran = true;
            t.Finish();
        });
        std::string result = "unset";
        worker.Events.OnUSBSpaceRestored = [&](TTaskThread&) { result = worker.ErrorText; };
        worker.Events.OnComputerChecked = [&] { result = worker.ErrorText; };
        if (row.kind == tkRestoreUSBSpace) {
            worker.StartRestoreUSBSpace(DiskIdentity{1, "V", "P", "S", 8, "USBSTOR\\DISK\\S"});
        } else {
            worker.StartCheckComputer();
        }
        ASSERT_TRUE(PumpUntil(worker, main, [&] { return worker.TaskCount() == 0; }));
        EXPECT_EQ(ran, row.body_runs) << int(row.kind);
        EXPECT_EQ(result, row.text) << int(row.kind);
    }
}

TEST_F(WorkThreadTest, MissingComponentsFailWithTheWebsiteAndMarkTheWorker) {
    // tkMakeUSB needs both component groups, and requested false makes one of them missing.
    rig.updater->requested = false;  // kind 3 needs both groups
    worker.Online = false;
    // Offline, and unable to go online, the task fails at once with the components message instead
    // of waiting. It also sets ComponentsMissing on the worker.
    rig.config->online_edition = false;  // cannot go online: no waiting
    std::string result;
    worker.Events.OnUSBMade = [&](TTaskThread&) { result = worker.ErrorText; };
    MakeUSBArgs args;
    args.disk = DiskIdentity{1, "V", "P", "S", 8, "USBSTOR\\DISK\\S"};
    args.client_id = "ID";
    worker.StartMakeUSB(args);
    ASSERT_TRUE(PumpUntil(worker, main, [&] { return worker.TaskCount() == 0; }));
    EXPECT_EQ(result, "程序组件不完整，请关闭杀毒软件后联网下载，\r\n或前往官网（https://kelvarin.example）下载完整版使用");
    EXPECT_TRUE(worker.ComponentsMissing);
}

TEST_F(WorkThreadTest, CancellingATaskThatWaitsForComponentsEndsItWithoutAnEndMessage) {
    for (bool hide_notice : {false, true}) {
        SCOPED_TRACE(hide_notice ? "notice off" : "notice on");
        rig.config->hide_notice = hide_notice;
        rig.updater->basic = false;
        rig.updater->waiting = false;
        // Connected without an internet answer yet: the task may go online and waits.
        rig.network->facts.system_connected = true;
        int notices = 0, ends = 0;
        // The notice asks with false here and is shown once per task, or never when hide_notice is
        // set.
        worker.Events.AskForComponents = [&](bool ask) {
            EXPECT_FALSE(ask);
            ++notices;
        };
        worker.Events.OnUSBMade = [&](TTaskThread&) { ++ends; };
        MakeUSBArgs args;
        args.disk = DiskIdentity{1, "V", "P", "S", 8, "USBSTOR\\DISK\\S"};
        args.client_id = "ID";
        worker.StartMakeUSB(args);
        // rig.updater->waiting turns true only once the task is blocked waiting for components.
        // That is the point at which the cancel is tested.
        ASSERT_TRUE(PumpUntil(worker, main, [&] { return rig.updater->waiting.load(); }));
        worker.CancelTasks(KindBit(tkMakeUSB));
        // Draining the main queue after the cancel makes sure that no end message was merely still
        // queued when ends is read.
        main.RunPending();
        EXPECT_EQ(worker.TaskCount(), 0u);
        EXPECT_EQ(ends, 0);
        EXPECT_EQ(notices, hide_notice ? 0 : 1);
    }
}

// ------------------------------------------------------------ make USB end

TEST_F(WorkThreadTest, MakeUSBEndSendsNoStatisticWhileABusyOrUDRetryIsPending) {
    // Each row ends a failed make directly through TaskFinished, with no body run. Busy and UD
    // retries suppress the statistic. A plain layout retry still sends it. A missing disk or a
    // refused target stops the retry and raises OnUSBMade instead.
    const DiskIdentity disk{2, "Vendor", "Stick", "123", 16000000000, "USBSTOR\\DISK\\123"};
    struct Row {
        const char* name;
        bool busy, ud, plain_retry, disk_present;
        bool statistic, retried, made_raised;
        const char* refusal = "";  // what the target check answers at the end
    };
    const Row rows[] = {
        {"busy retry", true, false, true, true, false, true, false},
        {"UD retry", false, true, true, true, false, true, false},
        {"failure without retry", false, false, false, true, true, false, true},
        {"layout retry", false, false, true, true, true, true, false},
        {"retry but the disk is gone", true, false, true, false, false, false, true},
        {"retry but the target is refused", true, false, true, true, false, false, true, "目标磁盘已更换，任务已停止。"},
        {"retry but the stick now holds the program", false, true, true, true, false, false, true,
         "该磁盘上有正在运行的系统或本程序，不能作为目标磁盘。"},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        rig.statistics->makes.clear();
        rig.disks->present = row.disk_present;
        {
            // The refusal is always written under refusal_lock in this file.
            std::scoped_lock lock(rig.disks->refusal_lock);
            rig.disks->refusal = row.refusal;
        }
        MakeUSBArgs args;
        args.disk = disk;
        args.extend_efi = true;
        args.file_system = FileSystem::Ntfs;
        args.client_id = "AbC";
        args.attempt = 1;
        args.ud_retry = row.ud;
        args.busy_retry = row.busy;
        TTaskThread& task = worker.StartMakeUSB(args);
        // These two fields are set as a failing body would leave them, before TaskFinished reads
        // them.
        task.RetryRequested = row.plain_retry;
        task.ErrorText = "写入失败";
        int made = 0;
        worker.Events.OnUSBMade = [&](TTaskThread&) { ++made; };
        worker.TaskFinished(task);
        ASSERT_EQ(rig.statistics->makes.size(), row.statistic ? 1u : 0u);
        if (row.statistic) {
            const auto& s = rig.statistics->makes[0];
            EXPECT_FALSE(s.success);
            // The statistic carries the client id in lower case: "AbC" becomes "abc".
            EXPECT_EQ(s.client_id, "abc");
            EXPECT_EQ(s.error_text, "写入失败");
            EXPECT_EQ(s.make_type, 1);  // layout 0 with EFI
        }
        const auto tasks = worker.SnapshotTasks();
        // A retry queues a second tkMakeUSB behind the finished one, with attempt raised from 1 to
        // 2.
        ASSERT_EQ(tasks.size(), row.retried ? 2u : 1u);
        if (row.retried) {
            EXPECT_EQ(tasks[1].kind, tkMakeUSB);
            EXPECT_EQ(tasks[1].attempt, 2);
        }
        EXPECT_EQ(made, row.made_raised ? 1 : 0);
        // Emptying the queue lets the next row start again from a single task.
        worker.CancelTasks(0);
    }
}

TEST_F(WorkThreadTest, ATaskWhoseTargetIsRefusedWhenQueuedEndsWithTheMessageAndRunsNothing) {
    const DiskIdentity disk{2, "Vendor", "Stick", "123", 16000000000, "USBSTOR\\DISK&VEN_V\\7&1&0&1"};
    std::atomic<int> bodies{0};
    for (TTaskKind kind : {tkMakeUSB, tkUpgradeUSB, tkRestoreUSBSpace})
        worker.SetTaskBody(kind, [&](TTaskThread& t) {
            ++bodies;
            t.Finish();
        });
    {
        std::scoped_lock lock(rig.disks->refusal_lock);
        rig.disks->refusal = "该磁盘上有正在运行的系统或本程序，不能作为目标磁盘。";
    }
    std::vector<std::string> results;
    worker.Events.OnUSBMade = [&](TTaskThread&) { results.push_back(worker.ErrorText); };
    worker.Events.OnUSBUpgraded = [&](TTaskThread&) { results.push_back(worker.ErrorText); };
    worker.Events.OnUSBSpaceRestored = [&](TTaskThread&) { results.push_back(worker.ErrorText); };
    MakeUSBArgs args;
    args.disk = disk;
    worker.StartMakeUSB(args);
    worker.StartUpgradeUSB(disk, false, "id");
    worker.StartRestoreUSBSpace(disk);
    // All three target checks have already happened in the launchers, before any pass runs, so a
    // refused task is marked when it is queued.
    EXPECT_EQ(rig.disks->target_checks.load(), 3);
    ASSERT_TRUE(PumpUntil(worker, main, [&] { return worker.TaskCount() == 0; }));
    EXPECT_EQ(bodies.load(), 0);
    // Each of the three end events reports the refusal text, and no body has run.
    EXPECT_EQ(results, std::vector<std::string>(3, "该磁盘上有正在运行的系统或本程序，不能作为目标磁盘。"));

    // An accepted target runs its body.
    {
        std::scoped_lock lock(rig.disks->refusal_lock);
        rig.disks->refusal.clear();
    }
    results.clear();
    worker.StartRestoreUSBSpace(disk);
    ASSERT_TRUE(PumpUntil(worker, main, [&] { return worker.TaskCount() == 0; }));
    EXPECT_EQ(bodies.load(), 1);
    // With the refusal cleared, the same launcher runs the body once and the task ends with an
    // empty text.
    EXPECT_EQ(results, std::vector<std::string>{""});
}

// ------------------------------------------------------------ disk wait

TEST_F(WorkThreadTest, WaitForDiskIsBoundedAndAsksFourTimesASecondApart) {
    TTaskThread& task = worker.StartRestoreUSBSpace(DiskIdentity{3, "V", "P", "S", 8, "USBSTOR\\DISK\\S"});
    struct Row {
        const char* name;
        bool busy, present, result;
        std::uint32_t clock_moved;
        int present_queries;
    };
    // A free disk that is present answers after one query with no wait. A free disk that is gone
    // is queried four times, with three 1000 ms waits between them (3000 ms). A disk that stays
    // busy waits out kDiskBusyLimitMs and is never queried for presence.
    const Row rows[] = {
        {"free and present", false, true, true, 0, 1},
        {"free and gone", false, false, false, 3000, 4},
        {"busy for ever", true, true, false, TTaskThread::kDiskBusyLimitMs, 0},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        rig.disks->busy = row.busy;
        rig.disks->present = row.present;
        rig.disks->present_queries = 0;
        // rig.clock is moved only by the task's own waits, so the difference is the total time the
        // task slept.
        const std::uint32_t before = rig.clock->now;
        EXPECT_EQ(task.WaitForDisk(), row.result);
        EXPECT_EQ(rig.clock->now - before, row.clock_moved);
        EXPECT_EQ(rig.disks->present_queries, row.present_queries);
    }
    TTaskThread& no_disk = worker.StartCheckComputer();
    // A task without a disk gives false at once.
    EXPECT_FALSE(no_disk.WaitForDisk());
}

// ------------------------------------------------------------ pace

// The loop's wait after a pass: the working pace while anything moves, else
// until the next network check (the check just ran at the first pass).
TEST(WorkThreadPace, LoopWaitsOnlyWhenNothingIsQueuedDownloadingOrCreeping) {
    struct Row {
        const char* name;
        bool queued, downloading, creeping, other_progress;
        std::uint32_t after_ms;  // since the network check
        std::uint32_t delay;
    };
    // At rest the delay is what is left of the second since the network check: 1000 - 600 = 400.
    // When the check is due, or anything is queued, downloading or creeping, the delay is kPassMs.
    // Progress of a kind that does not animate does not shorten the wait.
    const Row rows[] = {
        {"at rest: until the next network check", false, false, false, false, 0, 1000},
        {"at rest, later in the second", false, false, false, false, 600, 400},
        {"at rest, the check is due", false, false, false, false, 1000, TWorkThread::kPassMs},
        {"a queued task", true, false, false, false, 0, TWorkThread::kPassMs},
        {"a busy download is pumped at its pace", false, true, false, false, 0, TWorkThread::kPassMs},
        {"progress creeping towards its step's end", false, false, true, false, 0, TWorkThread::kPassMs},
        {"progress of a kind that does not creep", false, false, false, true, 0, 1000},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        Dispatcher main;
        EngineRig rig{main};
        TWorkThread& worker = *rig.worker;
        // A complete edition: the network check queues nothing of its own.
        rig.config->online_edition = false;
        worker.Events.OnNetStatus = [](NetStatus) {};
        rig.downloads->busy = row.downloading;
        if (row.creeping || row.other_progress) {
            ProgressRecord r;
            r.kind = row.creeping ? tkMakeUSB : tkCheckComputer;
            r.position = 30;
            r.step_end = 70;
            r.step_duration = 180000;
            // The task exists only to relay progress through. It is cancelled straight after, so
            // the row measures the relayed progress and not a queued task.
            TTaskThread& t = worker.StartMakeUSB(MakeUSBArgs{});
            worker.RelayProgress(&t, r);
            worker.CancelTasks(0);
        }
        if (row.queued) worker.StartLoadSoftwareList();
        worker.CheckNetwork();
        rig.clock->now += row.after_ms;
        EXPECT_EQ(worker.NextPassDelay(), row.delay);
    }
}

TEST_F(WorkThreadTest, NetworkFactsAreAskedAtMostOnceASecond) {
    worker.Events.OnNetStatus = [](NetStatus) {};
    // 2.5 s of passes at the working pace: checks at 0, 1000 and 2000 ms.
    for (int i = 0; i < 250; ++i) {
        worker.RunPass();
        rig.clock->now += TWorkThread::kPassMs;
    }
    EXPECT_EQ(rig.network->queries.load(), 3);
}

// The real clock, except that every wait is recorded and lasts until the
// event is set or far longer than any test may take: a loop that is not
// woken shows as a test that fails on its hang guard.
class WaitRecordingClock final : public IClock {
public:
    std::uint32_t Now() override { return real_->Now(); }
    void Sleep(std::uint32_t ms) override { real_->Sleep(ms); }
    // The requested ms is only recorded. The wait itself ends only when the event is set, or after
    // four hang guards, so a loop that nobody wakes shows up as a failed hang guard.
    bool WaitFor(Event& event, std::uint32_t ms) override {
        waits_.push_back_locked(ms);
        return event.Wait(4 * kHangGuard);
    }
    std::size_t Waits() { return waits_.size_locked(); }
    std::uint32_t LastWait() { return waits_.back_locked(); }

private:
    // The loop thread appends while the test thread reads, so every access takes the mutex.
    struct Log {
        std::mutex mutex;
        std::vector<std::uint32_t> ms;
        void push_back_locked(std::uint32_t v) {
            std::scoped_lock lock(mutex);
            ms.push_back(v);
        }
        std::size_t size_locked() {
            std::scoped_lock lock(mutex);
            return ms.size();
        }
        std::uint32_t back_locked() {
            std::scoped_lock lock(mutex);
            return ms.empty() ? 0 : ms.back();
        }
    };
    std::unique_ptr<IClock> real_ = MakeRealClock();
    Log waits_;
};

TEST(WorkThreadPace, AnIdleLoopWaitsForItsWakeAndNewWorkEndsTheWait) {
    Dispatcher main;
    auto owned = std::make_unique<WaitRecordingClock>();
    WaitRecordingClock& clock = *owned;
    // The reference is taken before ownership moves into the rig, which keeps the clock alive for
    // as long as the worker uses it.
    EngineRig rig{main, std::move(owned)};
    TWorkThread& worker = *rig.worker;
    worker.Events.OnNetStatus = [](NetStatus) {};
    Event entered{Event::Mode::ManualReset};
    worker.SetTaskBody(tkLoadSoftwareList, [&](TTaskThread& t) {
        entered.Set();
        t.Finish();
    });
    // From here the loop runs on its own thread, and this thread only serves the main queue.
    worker.SetRunning(true);
    // Offline and nothing to do: the loop waits instead of passing every 10 ms.
    ASSERT_TRUE(PumpUntilMain(main, [&] { return clock.Waits() > 0; })) << "the idle loop never waited";
    // An idle loop must ask for a wait longer than its working pace.
    EXPECT_GT(clock.LastWait(), TWorkThread::kPassMs);
    // A launcher wakes it: the task starts within the wait.
    worker.StartLoadSoftwareList();
    EXPECT_TRUE(PumpUntilMain(main, [&] { return entered.IsSet(); })) << "the queued task waited out the loop's wait";
    // Back at rest it waits again; the download engine, given a file to
    // fetch, wakes it and is pumped at once.
    EXPECT_TRUE(PumpUntilMain(main, [&] { return worker.TaskCount() == 0 && clock.Waits() > 1; }));
    // The loop hands the download engine a wake callback, and calling it must end the loop's
    // current wait.
    ASSERT_TRUE(rig.downloads->wake) << "the loop gave the download engine no wake-up";
    const int pumps = rig.downloads->pumps;
    rig.downloads->busy = true;
    rig.downloads->wake();
    EXPECT_TRUE(PumpUntilMain(main, [&] { return rig.downloads->pumps > pumps; }))
        << "new download work waited out the loop's wait";
    // The stop request ends a wait too (a loop left waiting would hold the
    // close until the clock's guard).
    rig.downloads->busy = false;
    EXPECT_TRUE(PumpUntilMain(main, [&] { return clock.Waits() > 2; }));
    // Stopping has to wake the waiting loop. Without that, SetRunning(false) would hang until the
    // clock's four-guard limit.
    worker.SetRunning(false);
    EXPECT_FALSE(worker.Running());
}

// ------------------------------------------------------------ closing

TEST(WorkThreadClose, EndsWhileATaskIsBlockedInACallToTheMainThread) {
    Event queued{Event::Mode::ManualReset};  // outlives the dispatcher whose wake sets it
    Dispatcher main;
    Event entered{Event::Mode::ManualReset};
    Event go_on{Event::Mode::ManualReset};
    std::atomic<bool> returned{false};
    std::atomic<bool> ran_on_main{false};
    EngineRig rig{main, MakeRealClock()};
    // A failed assertion below still lets the task go on, so the close is quick.
    struct Release {
        Event& event;
        // release is declared after rig, so it is destroyed first. A failed ASSERT therefore frees
        // the body before the rig closes the worker.
        ~Release() { event.Set(); }
    } release{go_on};
    rig.worker->SetTaskBody(tkLoadSoftwareList, [&](TTaskThread& t) {
        entered.Set();
        // Held here until the test stopped serving the main thread, so the
        // call below cannot be served by the loop that waited for `entered`.
        if (!go_on.Wait(kHangGuard)) return;
        t.Synchronize([&] { ran_on_main = true; });
        returned = true;
        t.Finish();
    });
    rig.worker->StartLoadSoftwareList();
    rig.worker->SetRunning(true);
    // Serve the main thread until the task runs (the loop's first status
    // change waits for it too, before it starts the task).
    const auto deadline = std::chrono::steady_clock::now() + kHangGuard;
    while (!entered.IsSet() && std::chrono::steady_clock::now() < deadline) {
        main.RunPending();
        std::this_thread::sleep_for(1ms);
    }
    ASSERT_TRUE(entered.IsSet()) << "the task never ran";
    // From here on nobody serves the main thread, as behind a modal dialog.
    // The loop has nothing more to say (the fakes do not change), so the
    // next call to arrive in the empty queue is the task's.
    main.RunPending();
    ASSERT_EQ(main.PendingCount(), 0u);
    // The wake callback fires when something is added to the main queue, which tells the test that
    // the task's call has arrived.
    main.SetWake([&] { queued.Set(); });
    go_on.Set();
    ASSERT_TRUE(queued.Wait(kHangGuard)) << "the task's call never reached the main thread";
    EXPECT_EQ(main.PendingCount(), 1u);
    // The call is queued but not run, and the task is still blocked in it.
    EXPECT_FALSE(returned);
    EXPECT_FALSE(ran_on_main);

    std::atomic<bool> closed{false};
    // A hung close cannot be failed by an assertion. The watchdog aborts the process if the worker
    // has not been destroyed within two hang guards.
    std::thread watchdog([&] {
        const auto until = std::chrono::steady_clock::now() + 2 * kHangGuard;
        while (!closed && std::chrono::steady_clock::now() < until) std::this_thread::sleep_for(10ms);
        if (!closed) {
            std::fputs("closing the work thread hung\n", stderr);
            std::abort();
        }
    });
    // Destroying the worker has to release the task's blocked Synchronize. The task then returns
    // and finishes without the main queue being served.
    rig.worker.reset();
    closed = true;
    watchdog.join();
    EXPECT_TRUE(returned) << "the task came back from its call and ended";
}

}  // namespace
}  // namespace kv
