#pragma once
// TFbinstClass: the hidden boot area in front of a stick's data partition,
// written and read by the outside tool fbinst.exe (BinDir). Every command
// names the stick as "(hdN)" by its physical disk number; names inside the
// area use "/"; the tool counts in 512-byte sectors. A command succeeds when
// the tool printed nothing (adding prints progress dots, which count as
// nothing); otherwise its output is the LastError the tasks show.
//
// Whatever changes the stick takes the task's CheckedTarget and asks it
// again right before the tool starts; the readers take the disk number. A
// read that finds the area's record corrupted repairs it once (restore) and
// reads again, but only for a disk that passes the target check at that
// moment (`repair_target`): a read alone never writes an unchecked disk.
//
// One instance serves every task (the work thread owns it); LastError and
// LockFailed describe the most recent call. Windows only.
#include <atomic>
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "base/Result.h"
#include "base/Typed.h"
#include "base/os/Process.h"
#include "disks/DiskIdentity.h"
#include "disks/DiskManager.h"
#include "usbmaker/ToolWrapper.h"

namespace kv {

struct FbinstSeams {
    // Runs one command line with its output captured; unset = RunAndCapture.
    std::function<Result<Captured>(const std::string& cmdline, const RunOptions& options)> run;
    // The pause before another attempt of the raw format; unset = Sleep.
    std::function<void(std::uint32_t ms)> wait;
    // The disk as a checked target, for the repair inside a read; unset or
    // failing = no repair (the read fails with the corruption).
    std::function<Result<CheckedTarget>(int disk)> repair_target;
    // Per command; a tool that hangs past it is ended with its process tree.
    std::uint32_t timeout_ms = INFINITE;
};

class TFbinstClass final : public TToolWrapper {
public:
    explicit TFbinstClass(ToolSetup setup, FbinstSeams seams = {});

    const std::string& ToolPath() const { return tool_; }
    // The last format failed because the tool could not lock the stick (a
    // program holds it): the make task asks the user to close it.
    bool LockFailed() const { return lock_failed_; }

    // Resets LockFailed; the tool passes the hash test right now, else
    // LastError is "File verify error". Every operation starts with it.
    bool EnsureTool();

    // --- Commands that change the stick ---
    // The area (8 MB primary, plus `extended_mb` when above 0) and one FAT32
    // data partition behind it.
    bool FbFormat(const CheckedTarget& target, bool zip, bool force, bool chs, std::int64_t extended_mb);
    // Takes the area away again; up to four attempts, the stick asked again
    // before each.
    bool FbRawFormat(const CheckedTarget& target);
    bool FbAdd(const CheckedTarget& target, const std::string& name_in_area, const std::string& file, bool extended);
    bool FbAddMenu(const CheckedTarget& target, const std::string& menu_file);
    bool FbClear(const CheckedTarget& target);
    bool FbRemove(const CheckedTarget& target, const std::string& name_in_area);
    bool FbRestore(const CheckedTarget& target);
    // `argument` is passed as given (one or more of the tool's own words).
    bool FbLoad(const CheckedTarget& target, const std::string& argument);

    // --- Readers ---
    // The info listing of a disk that carries an area; false (LastError the
    // tool's error text, e.g. "fb mbr not initialized") otherwise.
    bool FbInfo(int disk, std::string& text);
    // The area's primary plus extended data size in bytes.
    bool FbDataSize(int disk, std::int64_t& bytes);
    // For each file of the area, in listing order, its position in `list`.
    using FileCallback = std::function<void(void* owner, TFbinstClass& fbinst, std::vector<std::string>& list,
                                            const DateTime& time, std::int64_t size, const std::string& name,
                                            int index)>;
    // Appends "name=size" per file; true when `list` is not empty after.
    bool FbListFiles(int disk, std::vector<std::string>& list, const FileCallback& callback = {},
                     void* owner = nullptr);
    bool FbExport(int disk, const std::string& name_in_area, const std::string& file);

    // The disk manager's hook for taking the area off a stick: a stick that
    // never had one is left alone; anything else gets the raw format.
    bool RemoveUD(const CheckedTarget& target);

    // --- The disk manager's slots (src/disks/DiskManager.h), LastError as
    // the failure text, e.g. disks.OnFbinstAdd = std::bind_front(&TFbinstClass::AddSlot, &fbinst) ---
    Status RemoveUDSlot(const CheckedTarget& target);
    Status FormatSlot(const CheckedTarget& target, const UDFormatOptions& options);
    Status AddSlot(const CheckedTarget& target, bool extended, const std::string& name_in_area,
                   const std::string& file);
    Status AddMenuSlot(const CheckedTarget& target, const std::string& menu_file);
    Status ClearSlot(const CheckedTarget& target);
    Result<std::int64_t> DataSizeSlot(int disk);
    // The names of the area's files.
    Result<std::vector<std::string>> ListSlot(int disk);

private:
    // The command with "(hdN) " in front of `args`.
    std::string DiskCommand(int disk, const std::string& args) const;
    // Runs it; false (LastError the runner's text) when it could not run.
    bool Run(const std::string& cmdline, std::string& output);
    // Runs a command judged by the empty-output rule.
    bool RunSilent(const std::string& cmdline);
    // The target asked again, then the command, for whatever changes the stick.
    bool Change(const CheckedTarget& target, const std::string& args);
    bool InfoOnce(int disk, std::string& output);
    Status AsStatus(bool ok) const;

    FbinstSeams seams_;
    std::string tool_;
    std::atomic<bool> lock_failed_{false};
};

}  // namespace kv
