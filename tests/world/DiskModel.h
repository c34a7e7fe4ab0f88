#pragma once
// The world's model of the system calls of the disk backend's table
// (src/disks/DiskCalls.h): each entry behaves as Windows documents the
// function of its name, and serves the disk-image world named by
// KELVARIN_DISK_WORLD (DiskWorld.h) instead of the machine's disks. Test
// executables link it as their table (WorldDiskCalls_win.cpp), so the
// program's own disk backend runs on the world. Windows only.
//
// What the model serves, and what it passes to the system:
//  - "\\.\PhysicalDriveN", device-interface paths of disks, "\\.\HarddiskVolumeN",
//    "\\?\Volume{...}" and "\\.\X:" for the world's letters are its devices,
//    with the queries the backend makes of them: the storage property query
//    (a header-only call tells the size; a short buffer gets what fits), the
//    extended geometry (the documented 32 bytes at least, the partition and
//    detection facts behind them where the disk's driver adds them), the
//    extended drive layout (too small a buffer fails until the layout fits;
//    with some drivers with "more data" and the header), the partition
//    information, the volume extents ("more data" with the count when they
//    do not fit) and the device number (counted per device type).
//  - Opens that ask for data access follow the sharing rules: an open that
//    would conflict with a handle of this process, or with the other process
//    a busy disk or volume stands for, fails with a sharing violation.
//  - Volume enumeration, volume names, the mount manager's letters (given on
//    arrival) and the letters DefineDosDevice makes (which the mount manager
//    does not know, so they are no mount points to delete), their removal by
//    exact or prefix match, and the device tree of the world's disks.
//  - The prefix's own drives that are not the world's (D:, E:, ... of the
//    sandbox) are drives of no disk: their letters, types, labels and free
//    space are the system's answers; as devices they answer no disk query.
// Where Windows would do something the world cannot show, the model refuses
// and says so: a second letter for a volume, a definition pushed over a
// letter in use, a letter for something other than a drive.
#include "disks/DiskCalls.h"

namespace kv::world {

const DiskCalls& WorldDiskCalls();

}  // namespace kv::world
