// The table of the disk backend's calls for test executables: the disk-image
// world's model of them (DiskModel.h). Linked in place of the system's table
// (an object library, cmake: kelvarin_diskcalls_world).
#include "disks/DiskCalls.h"
#include "world/DiskModel.h"

namespace kv {

const DiskCalls& DiskSystemCalls() { return world::WorldDiskCalls(); }

}  // namespace kv
