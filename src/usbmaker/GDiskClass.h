#pragma once
// GDisk32.exe: wipes a stick's table and creates and deletes its primary
// partitions for the layout made without the hidden-area tool. Every command
// changes the stick, so each takes the task's checked target and asks it
// again right before the tool starts; the disk number GDisk gets is the
// target's (GDiskRules.h). Runs in TempDir, hidden. Windows only.
#include <windows.h>

#include <string>

#include "disks/StickCodes.h"
#include "usbmaker/ToolWrapper.h"

namespace kv {

class TGDiskClass final : public TToolWrapper {
public:
    // `timeout_ms`: how long one command may run; the tool has none of its
    // own, so the program waits for ever (a test bounds it).
    explicit TGDiskClass(ToolSetup setup, DWORD timeout_ms = INFINITE);

    // BinDir + "GDisk32.exe".
    std::string ToolPath() const;

    // An empty MBR table on the whole disk. Judged by the output only.
    bool GdWipe(const CheckedTarget& target);
    // A primary partition of `mb` MB labelled "EFI" at the end of the disk,
    // formatted FAT32. Judged by the output only.
    bool GdCreateEfi(const CheckedTarget& target, int mb);
    // A primary partition in the first free space, `mb` MB (0 = all of it),
    // formatted FAT32, or NTFS for FileSystem::Ntfs (exFAT is formatted
    // afterwards by the task); with `label` when not empty. Judged by the
    // output only.
    bool GdCreatePartition(const CheckedTarget& target, int mb, FileSystem file_system,
                           const std::string& label = "");
    // Every partition goes; exit code 0 needed.
    bool GdDeleteAll(const CheckedTarget& target);
    // The partition of start-order index `index` goes (GDisk counts them
    // from 1). Counts as done once the command was given, whatever the exit
    // code: the make task goes on regardless, and its next step (the hidden
    // area in the freed space) fails on its own when the partition is still
    // there. A non-zero exit code is logged.
    bool GdDeletePartition(const CheckedTarget& target, int index);

private:
    // Hash test, the checked target again, then the run with the output.
    // False (LastError set) when the tool could not be run to its end.
    bool Capture(const CheckedTarget& target, const std::string& args, std::string& output,
                 const char* failure);
    bool Ready(const CheckedTarget& target);
    RunOptions Options() const;

    DWORD timeout_ms_;
};

}  // namespace kv
