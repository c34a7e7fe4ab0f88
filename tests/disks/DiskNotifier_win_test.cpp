// The notifier's hidden window gets synthesised broadcasts, as the system
// would deliver them, and the work thread's queue shows what they caused.
#include "disks/DiskNotifier.h"

#include <windows.h>
#include <dbt.h>

#include <gtest/gtest.h>

#include "base/Dispatcher.h"
#include "base/Thread.h"
#include "engine/EngineFakes.h"

namespace kv {
namespace {

LRESULT Broadcast(TDiskNotifier& n, WPARAM code, DWORD device_type) {
    DEV_BROADCAST_DEVICEINTERFACE_W record{};
    record.dbcc_size = sizeof(record);
    record.dbcc_devicetype = device_type;
    return SendMessageW(static_cast<HWND>(n.Window()), WM_DEVICECHANGE, code, reinterpret_cast<LPARAM>(&record));
}

class DiskNotifierTest : public ::testing::Test {
protected:
    Dispatcher main;
    test::EngineRig rig{main};
    TWorkThread& worker = *rig.worker;
    TDiskNotifier notifier;

    void SetUp() override {
        ASSERT_NE(notifier.Window(), nullptr);
        WireDiskNotifier(notifier, worker);
    }
    std::vector<TWorkThread::TaskSummary> Rescans() {
        std::vector<TWorkThread::TaskSummary> out;
        for (const auto& t : worker.SnapshotTasks())
            if (t.kind == tkRefreshDisks) out.push_back(t);
        return out;
    }
};

TEST_F(DiskNotifierTest, ArrivalQueuesOneDelayedDisksOnlyRescanRemovalOneAtOnce) {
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
    Broadcast(notifier, DBT_DEVICEARRIVAL, DBT_DEVTYP_PORT);
    EXPECT_EQ(Rescans().size(), 2u);
}

TEST_F(DiskNotifierTest, NothingIsQueuedWhileATaskIsBusy) {
    Event release{Event::Mode::ManualReset};
    worker.SetTaskBody(tkMakeUSB, [&](TTaskThread& t) { release.Wait(std::chrono::milliseconds(30000)); t.Finish(); });
    DiskIdentity target;
    target.number = 1;
    worker.StartMakeUSB(target, 0, 0, false, false, "", 0, false, 0);
    worker.RunPass();
    ASSERT_TRUE(worker.IsBusy());
    Broadcast(notifier, DBT_DEVICEARRIVAL, DBT_DEVTYP_DEVICEINTERFACE);
    Broadcast(notifier, DBT_DEVICEREMOVECOMPLETE, DBT_DEVTYP_DEVICEINTERFACE);
    EXPECT_TRUE(Rescans().empty());
    release.Set();
    worker.CancelTasks(0);
}

TEST_F(DiskNotifierTest, VolumeBroadcastsNameTheHighestLetter) {
    std::string arrived = "-";
    notifier.OnVolumeArrival = [&](const std::string& letter) { arrived = letter; };
    DEV_BROADCAST_VOLUME v{};
    v.dbcv_size = sizeof(v);
    v.dbcv_devicetype = DBT_DEVTYP_VOLUME;
    v.dbcv_unitmask = (1u << 4) | (1u << 5);
    SendMessageW(static_cast<HWND>(notifier.Window()), WM_DEVICECHANGE, DBT_DEVICEARRIVAL, reinterpret_cast<LPARAM>(&v));
    EXPECT_EQ(arrived, "F");
    EXPECT_TRUE(Rescans().empty());  // volume events are not wired
}

}  // namespace
}  // namespace kv
