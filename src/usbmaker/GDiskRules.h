#pragma once
// What GDisk32 is told and what its output means, without Windows.
//
// GDisk counts disks from 1 where the system counts them from 0; the number
// it gets is made here and nowhere else, from the task's checked target, so
// no command can be given a bare number that is one off (one off from a
// stick is often the system disk).
//
// GDisk's exit code says nothing reliable about a wipe or a create: those
// are judged by the line it prints when the table was written.
#include <string>
#include <string_view>

#include "disks/DiskIdentity.h"

namespace kv {

// The target's physical drive number plus one.
int GDiskNumber(const CheckedTarget& target);

enum class GDiskStep {
    Wipe,             // a line containing "reinitialised", in any case
    CreateEfi,        // a line containing "*CREATED*"
    CreatePartition,  // the same
};

// "" when the output shows the step was done; otherwise the English error
// text: the step's text, then ": " and the last line of output when there is
// one ("Partition initialize error: Disk 3 not found").
std::string GDiskOutputError(GDiskStep step, std::string_view output);

}  // namespace kv
