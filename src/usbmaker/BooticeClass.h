#pragma once
// BOOTICEx86.exe: sets the boot indicator, puts a partition into the first
// slot of the MBR table (Windows before 10 1703 shows only the first entry
// of a removable disk) and has a partition given a drive letter. Every
// command changes the stick, so each takes the task's checked target and
// asks it again right before the tool starts. Runs hidden in the tool's own
// folder; judged by exit code 0. Windows only.
#include <windows.h>

#include <functional>
#include <string>

#include "usbmaker/ToolWrapper.h"

namespace kv {

class TPartitionManager;

struct BooticeSeams {
    // The drive ("E:") is a volume of that disk right now. The activation
    // names its partition by drive letter only, so a letter that moved to
    // another disk would have the tool mark a partition there; the wiring
    // answers from the partition manager's volume extents. Unset, every
    // activation is refused.
    std::function<bool(int disk, const std::string& drive)> drive_on_disk;
};

// The seams as the program fills them: a drive is on a disk when its volume
// has extents and every one of them lies on that disk.
BooticeSeams BooticeSeamsOf(TPartitionManager& partitions);

class TBooticeClass final : public TToolWrapper {
public:
    // `timeout_ms`: how long one command may run; the program waits for
    // ever (a test bounds it).
    TBooticeClass(ToolSetup setup, BooticeSeams seams, DWORD timeout_ms = INFINITE);

    // BinDir + "BOOTICEx86.exe".
    std::string ToolPath() const;

    // The partition behind `drive` ("E:" or "E:\") becomes the active one
    // of the target; refused when the drive is not on the target.
    bool BtActivate(const CheckedTarget& target, const std::string& drive);
    // Table entry `n` of the target becomes its first entry.
    bool BtSetFirstPartition(const CheckedTarget& target, int n);
    // Partition `index` of the target gets a drive letter.
    bool BtAssignLetter(const CheckedTarget& target, int index);

private:
    // Hash test, the target again, the run; on failure LastError is `what`,
    // then ": " and the system's text of the runner's error when it has one.
    bool Run(const CheckedTarget& target, const std::string& args, const char* what);

    BooticeSeams seams_;
    DWORD timeout_ms_;
};

}  // namespace kv
