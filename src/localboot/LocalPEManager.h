#pragma once
// TLocalPEManagerClass: the task file through which the program and the PE
// environment it installs on the local disk talk to each other
// ("Backup\System\Config.ini", see LocalPETask.h). The program writes a
// pending backup or restore into it; the PE, started from the local boot menu,
// carries it out. The file also records whether local mode counts as
// installed, which boot entry was the default before ours took over, and the
// branch number the update check reads. The class also finds the folder on the
// local disk that holds the installed PE.
//
// Every change reads the file, changes what it must in one document and
// replaces the file in one move; a value that is already stored is not
// written again. Windows only; safe to use from several threads.
#include <atomic>
#include <cstdint>
#include <functional>
#include <mutex>
#include <string>

#include "base/Ini.h"
#include "base/Result.h"
#include "disks/DiskManager.h"
#include "localboot/BCDEdit.h"

namespace kv {

class TLocalPEManagerClass {
public:
    // `backup_dir` is the configuration's BackupDir (with trailing "\").
    // Takes over the editor's OnPreviousDefault while it lives.
    TLocalPEManagerClass(const std::string& backup_dir, TBCDEditClass& bcd, TDiskManager& disks);
    ~TLocalPEManagerClass();
    TLocalPEManagerClass(const TLocalPEManagerClass&) = delete;
    TLocalPEManagerClass& operator=(const TLocalPEManagerClass&) = delete;

    const std::string& TaskListFile() const { return task_list_file_; }

    // --- The pending task ---
    // Both replace any earlier task. Src and Dest are the volume serials of
    // the Windows drive's partition and of the image file's drive; when
    // either partition is unknown the old task is removed and none written.
    Status WriteBackupTask(std::uint8_t type, const std::string& file, const std::string& description,
                           std::uint8_t compression, bool automatic);
    Status WriteRestoreTask(std::uint8_t type, const std::string& file, std::int64_t index, bool automatic,
                            bool down);
    // True when a task was there and is gone now.
    bool ClearTask();
    int GetTaskKind();                       // 0 backup, 1 restore
    // The pending task works on this file and local mode is the default entry.
    bool IsTaskFile(const std::string& file);
    // Inside the PE: a task is written. Otherwise it must also be the boot
    // default (Status 2), or it would never run.
    bool HasPendingTask();

    // --- Local mode ---
    // Cached; the first use asks the editor about the computer's own store.
    std::uint8_t GetStatus();
    // Tasks that install, remove or make local mode the default say so here.
    void SetStatus(std::uint8_t status);
    std::string GetPreviousDefault();
    // Never records the program's own entries (uninstall makes the recorded
    // entry the default again).
    void SavePreviousDefault(const std::string& id);
    bool GetInstalled();
    void SetInstalled(bool value);
    int GetBranch();

    // The folder of the installed PE, with a trailing "\"; empty when none is
    // found. Only a folder on a fixed disk that holds the program's version
    // marker counts: a PE folder on a stick is never taken for ours.
    std::string GetPEDirectory();

    // After every full disk rescan: marks the boot manager's disk on the new
    // disk records again and, when local mode is recorded as installed (or
    // GrubInstalled says the boot code is ours), reads the status anew.
    void RefreshLocalMode();
    // The MBR holds the program's GRUB4DOS (unset: never).
    std::function<bool()> GrubInstalled;

private:
    // One read-change-replace of the file; nothing is written unless
    // `edit` reports a change.
    Status Edit(const std::function<Status(IniDocument& doc, bool& changed)>& edit);
    IniDocument Load() const;
    Status WriteTask(const std::function<Status(IniDocument&, std::uint32_t windows, std::uint32_t image)>& put,
                     const std::string& file);
    bool IsOurPEDirectory(const std::string& dir);
    std::string BootEntryImageFolder();

    std::string task_list_file_;
    TBCDEditClass& bcd_;
    TDiskManager& disks_;
    mutable std::mutex file_lock_;
    std::atomic<bool> status_cached_{false};
    std::atomic<std::uint8_t> status_{0};
    std::mutex pe_lock_;
    std::string pe_directory_;
};

}  // namespace kv
