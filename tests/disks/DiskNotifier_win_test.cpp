// The notifier's hidden window gets synthesised broadcasts, as the system
// would deliver them, and its events show what it understood.
#include "disks/DiskNotifier.h"

#include <windows.h>
#include <dbt.h>

#include <gtest/gtest.h>

namespace kv {
namespace {

// Sends a zeroed device-interface record with the given device type. SendMessageW returns only
// after the notifier's window procedure has handled it, so callbacks have run before the counts
// are checked.
LRESULT Broadcast(TDiskNotifier& n, WPARAM code, DWORD device_type) {
    DEV_BROADCAST_DEVICEINTERFACE_W record{};
    record.dbcc_size = sizeof(record);
    record.dbcc_devicetype = device_type;
    return SendMessageW(static_cast<HWND>(n.Window()), WM_DEVICECHANGE, code, reinterpret_cast<LPARAM>(&record));
}

TEST(DiskNotifier, DeviceBroadcastsRaiseArrivalAndRemovalOnly) {
    TDiskNotifier notifier;
    ASSERT_NE(notifier.Window(), nullptr);
    int arrivals = 0, removals = 0;
    notifier.OnDeviceArrival = [&](TDiskNotifier&) { ++arrivals; };
    notifier.OnDeviceRemoval = [&](TDiskNotifier&) { ++removals; };
    // One arrival and one removal of a device interface, each of which must raise its callback
    // once.
    Broadcast(notifier, DBT_DEVICEARRIVAL, DBT_DEVTYP_DEVICEINTERFACE);
    Broadcast(notifier, DBT_DEVICEREMOVECOMPLETE, DBT_DEVTYP_DEVICEINTERFACE);
    // Other broadcasts raise nothing.
    Broadcast(notifier, DBT_DEVICEQUERYREMOVE, DBT_DEVTYP_DEVICEINTERFACE);
    Broadcast(notifier, DBT_DEVICEARRIVAL, DBT_DEVTYP_PORT);
    EXPECT_EQ(arrivals, 1);
    EXPECT_EQ(removals, 1);
}

TEST(DiskNotifier, VolumeBroadcastsNameTheHighestLetter) {
    TDiskNotifier notifier;
    ASSERT_NE(notifier.Window(), nullptr);
    // "-" marks "never called", so a callback that reports an empty letter still shows up as a
    // change.
    std::string arrived = "-";
    int devices = 0;
    notifier.OnVolumeArrival = [&](const std::string& letter) { arrived = letter; };
    notifier.OnDeviceArrival = [&](TDiskNotifier&) { ++devices; };
    DEV_BROADCAST_VOLUME v{};
    v.dbcv_size = sizeof(v);
    v.dbcv_devicetype = DBT_DEVTYP_VOLUME;
    // Bits 4 and 5 are E and F, so the notifier must report the higher one, F.
    v.dbcv_unitmask = (1u << 4) | (1u << 5);
    SendMessageW(static_cast<HWND>(notifier.Window()), WM_DEVICECHANGE, DBT_DEVICEARRIVAL, reinterpret_cast<LPARAM>(&v));
    EXPECT_EQ(arrived, "F");
    EXPECT_EQ(devices, 0);  // a volume is not a device arrival
}

}  // namespace
}  // namespace kv
