// The program's wiring: device broadcasts become rescans of the work thread,
// and the disk rescan runs as task kind 0 on the disk-image world.
#include "shell/Program.h"

#include <windows.h>
#include <dbt.h>

#include <gtest/gtest.h>

#include "base/Dispatcher.h"
#include "base/Thread.h"
#include "disks/DiskNotifier.h"
#include "disks/DiskSystem.h"
#include "engine/EngineFakes.h"
#include "support/Scratch.h"
#include "world/DiskWorld.h"
#include "world/WorldDiskPlatform.h"

namespace kv {
namespace {

// Only the record's size and device type are set. SendMessageW runs the notifier's handler before
// it returns, so the queued tasks can be read at once.
LRESULT Broadcast(TDiskNotifier& n, WPARAM code, DWORD device_type) {
    DEV_BROADCAST_DEVICEINTERFACE_W record{};
    record.dbcc_size = sizeof(record);
    record.dbcc_devicetype = device_type;
    return SendMessageW(static_cast<HWND>(n.Window()), WM_DEVICECHANGE, code, reinterpret_cast<LPARAM>(&record));
}

class DiskNotifierWiring : public ::testing::Test {
protected:
    Dispatcher main;
    test::EngineRig rig{main};
    TWorkThread& worker = *rig.worker;
    TDiskNotifier notifier;

    void SetUp() override {
        ASSERT_NE(notifier.Window(), nullptr);
        // Every test starts with the notifier feeding this worker.
        WireDiskNotifier(notifier, worker);
    }
    // Keeps only the disk rescans from the worker's task snapshot, in snapshot order.
    std::vector<TWorkThread::TaskSummary> Rescans() {
        std::vector<TWorkThread::TaskSummary> out;
        for (const auto& t : worker.SnapshotTasks())
            if (t.kind == tkRefreshDisks) out.push_back(t);
        return out;
    }
};

TEST_F(DiskNotifierWiring, ArrivalQueuesOneDelayedDisksOnlyRescanRemovalOneAtOnce) {
    Broadcast(notifier, DBT_DEVICEARRIVAL, DBT_DEVTYP_DEVICEINTERFACE);
    auto tasks = Rescans();
    ASSERT_EQ(tasks.size(), 1u);
    EXPECT_TRUE(tasks[0].option);   // disks only
    EXPECT_TRUE(tasks[0].delayed);  // the stick's disk answers a moment after the broadcast

    Broadcast(notifier, DBT_DEVICEREMOVECOMPLETE, DBT_DEVTYP_DEVICEINTERFACE);
    tasks = Rescans();
    ASSERT_EQ(tasks.size(), 2u);
    EXPECT_TRUE(tasks[1].option);
    EXPECT_FALSE(tasks[1].delayed);

    // Other broadcasts queue nothing.
    Broadcast(notifier, DBT_DEVICEQUERYREMOVE, DBT_DEVTYP_DEVICEINTERFACE);
    // An arrival of a device that is not an interface is ignored too.
    Broadcast(notifier, DBT_DEVICEARRIVAL, DBT_DEVTYP_PORT);
    EXPECT_EQ(Rescans().size(), 2u);
}

TEST_F(DiskNotifierWiring, NothingIsQueuedWhileATaskIsBusy) {
    Event release{Event::Mode::ManualReset};
    // The USB task blocks on release for up to 30 s, so the worker stays busy through both
    // broadcasts.
    worker.SetTaskBody(tkMakeUSB, [&](TTaskThread& t) { release.Wait(std::chrono::milliseconds(30000)); t.Finish(); });
    MakeUSBArgs args;
    args.disk.number = 1;
    worker.StartMakeUSB(args);
    worker.RunPass();
    ASSERT_TRUE(worker.IsBusy());
    Broadcast(notifier, DBT_DEVICEARRIVAL, DBT_DEVTYP_DEVICEINTERFACE);
    Broadcast(notifier, DBT_DEVICEREMOVECOMPLETE, DBT_DEVTYP_DEVICEINTERFACE);
    EXPECT_TRUE(Rescans().empty());
    // Setting the event lets the body finish before the worker's tasks are cancelled.
    release.Set();
    worker.CancelTasks(0);
}

// The world holds a system disk and disk 1; DiskSystem reads them through WorldDiskPlatform, and
// the rescan task is installed on it.
TEST(DiskRescanWiring, RunsAsKindZeroAndOnlyAFullRescanRunsTheAfterStep) {
    test::ScratchFolder scratch{"wiring"};
    ASSERT_TRUE(scratch.ok());
    world::TestWorld w(scratch.path());
    ASSERT_TRUE(w.ok());
    ASSERT_TRUE(w.AddSystemDisk());
    world::DiskDescription stick;
    stick.number = 1;
    // 8000 MiB, with one FAT32 partition lettered K.
    stick.size = 8000LL << 20;
    world::PartitionDescription part;
    part.mbr_type = 0x0C;
    part.fs = "FAT32";
    part.label = "S";
    part.letter = "K";
    stick.partitions.push_back(part);
    ASSERT_TRUE(w.AddDisk(stick));
    DiskSystem system(std::make_unique<world::WorldDiskPlatform>(w.Folder()));

    Dispatcher main;
    test::EngineRig rig{main};
    int after = 0;
    // after counts the runs of the step given to InstallDiskRescan.
    InstallDiskRescan(system, *rig.worker, [&] { ++after; });
    int ended = 0;
    rig.worker->Events.OnDisksRefreshed = [&](TTaskThread&) { ++ended; };
    rig.disks->changed = true;  // the engine's probe reports a changed list: no repeat
    auto rescan = [&](bool full) {
        const int before = ended;
        rig.worker->StartRefreshDisks(full, false);
        // Until the task has ended and its thread was reaped: the after-step
        // runs after the end is reported, and a cancel would skip it.
        for (int i = 0; i < 20000 && (ended == before || rig.worker->TaskCount() > 0); ++i) {
            // Each pass runs the worker, then the main dispatcher's pending work, then sleeps 1
            // ms, for at most 20000 passes.
            rig.worker->RunPass();
            main.RunPending();
            Sleep(1);
        }
        // False means the loop gave up before the task had ended or been reaped.
        return ended > before && rig.worker->TaskCount() == 0;
    };
    ASSERT_TRUE(rescan(false));
    // A rescan that is not full still lists disk 1 but skips the after-step.
    EXPECT_TRUE(system.Disks().Items(1));
    EXPECT_EQ(after, 0);
    ASSERT_TRUE(rescan(true));
    EXPECT_EQ(after, 1);
}

}  // namespace
}  // namespace kv
