#pragma once
// TBCDEditClass: the program's only way of reading and changing Windows boot
// configuration data. It drives the system's boot configuration editor
// (bcdedit.exe) through command lines, judges each command by the editor's
// output (one line is success), and reads the editor's listings to find
// entries, descriptions, devices and paths. It also answers whether this
// computer boots through the Windows boot manager at all (otherwise boot.ini),
// marks the disk that holds the boot manager in the disk manager, and tells
// whether the program's local-mode entry is installed and the default.
//
// Safety:
//  - the editor is the one in System32 (file-system redirection off under
//    WOW64), never a copy in a folder a user can write; only where the system
//    has none (Windows XP) the copy shipped with the program is used, after
//    its folder has been closed to everyone but administrators, and only
//    while it passes the hash test;
//  - a store named by the caller must be an existing registry hive: anything
//    else fails before the editor runs, so a typo never edits the computer's
//    own store; that store is edited only where no store is named on purpose;
//  - loops over entries are bounded and never delete {bootmgr}, {current} or
//    {default}.
//
// One instance serves every task; LastError describes the most recent failed
// command of any thread. Windows only.
#include <cstdint>
#include <functional>
#include <mutex>
#include <optional>
#include <string>

#include "disks/DiskManager.h"
#include "localboot/BcdCommands.h"
#include "localboot/BcdListing.h"

namespace kv {

// What a raw read of a volume's first sector found.
struct VolumeBootSector {
    std::uint32_t sector_size = 0;      // 0: the size could not be learnt
    std::optional<std::string> bytes;   // a whole sector, or nothing when the read fell short
};

struct BcdEditSetup {
    // The editor shipped with the program (Data\Bin\bcdedit.exe), for a
    // system without one of its own; `verify_shipped` is its hash test.
    std::string shipped_editor;
    std::function<bool(const std::string& file)> verify_shipped;
    // The boot loader's file name at the system partition's root (GrldrName),
    // for the boot.ini form of the local-mode status.
    std::string loader_name;
    // Facts of the machine; unset = the real system (tests give their own).
    // A boot configuration store is loaded as a registry hive.
    std::function<bool()> bcd_hive_loaded;
    // The first sector of the volume "X:".
    std::function<VolumeBootSector(const std::string& drive)> read_boot_sector;
};

class TBCDEditClass {
public:
    TBCDEditClass(TDiskManager& disks, BcdEditSetup setup);
    TBCDEditClass(const TBCDEditClass&) = delete;
    TBCDEditClass& operator=(const TBCDEditClass&) = delete;

    const std::string& BcdEditPath() const { return bcd_edit_path_; }
    // The system's own editor is used (run with redirection off, not hash-tested).
    bool UsesSystemEditor() const { return system_editor_; }
    std::string LastError() const;

    // The first four bytes of the file are "regf".
    static bool IsHiveFile(const std::string& path);

    // --- Commands (store: a store file, or empty for the computer's own) ---
    bool CopyEntry(const std::string& store, const std::string& source_id, const std::string& description,
                   std::string& new_id);
    // `id` in: the fixed identifier to create, or empty for a new one; out: the
    // identifier the editor reports.
    bool CreateEntry(const std::string& store, std::string& id, const std::string& description,
                     const std::string& application);
    bool SetDefault(const std::string& store, const std::string& id);
    // {bootmgr}, {current} and {default} are refused.
    bool DeleteEntry(const std::string& store, const std::string& id);
    bool DeleteValue(const std::string& store, const std::string& id, const std::string& element);
    bool SetValue(const std::string& store, const std::string& id, const std::string& element,
                  const std::string& value);
    bool AddToDisplayOrder(const std::string& store, const std::string& id);
    bool SetTimeout(const std::string& store, std::uint8_t seconds);
    // The raw listing; true when the editor ran (its output is not judged).
    bool Enumerate(const std::string& store, bool all, bool verbose, std::string& text);
    // Always the computer's own store, into `file`.
    bool ExportStore(const std::string& file);
    // Deletes every entry with that description; true when none is left.
    // Stops at the first failed delete, after as many deletes as there were
    // such entries, and at an entry that stays after its delete.
    bool DeleteByDescription(const std::string& store, const std::string& description);

    // --- Queries ---
    bool EntryExists(const std::string& store, const std::string& id);
    std::string FindByDescription(const std::string& store, const std::string& description);
    std::string GetElement(const std::string& store, const std::string& id, const std::string& element,
                           bool verbose);
    std::string GetDevice(const std::string& store, const std::string& id, bool verbose);
    std::string GetPath(const std::string& store, const std::string& id, bool verbose);

    // --- The computer ---
    // Boots through the Windows boot manager (cached DetectBootStore).
    bool IsBCDSystem();
    // Answers that question again and marks the disk that holds the boot
    // manager (HoldsBootManager, BootStyle) in the disk manager's current
    // records: a disk rescan makes new records, which start unmarked.
    bool DetectBootStore();
    // The boot store found by DetectBootStore is the computer's own store,
    // loaded by the running system (as opposed to a store file read from the
    // system partition).
    bool SystemStoreLoaded();
    // 0 not installed, 1 installed, 2 installed and the default entry; the
    // boot.ini form on a computer without a boot store. When not running in
    // Windows PE and local mode is not the default, the default entry is
    // handed to OnPreviousDefault (never one of the program's own entries).
    std::uint8_t GetLocalModeStatus(const std::string& store);
    std::function<void(const std::string& id)> OnPreviousDefault;

private:
    bool VerifyTool();
    // Empty store, or a store file that is a hive; else LastError says why.
    bool CheckStore(const std::string& store);
    bool Run(const std::string& cmdline, std::string& output);
    // Runs one command on `store` and judges its output by the one-line rule.
    bool Command(const std::string& store, const std::function<std::string(const bcd::CommandBuilder&)>& build,
                 std::string* output = nullptr);
    bcd::BcdListing List(const std::string& store, bool all, bool verbose, bool* ran = nullptr);
    void SetLastError(std::string text);
    void LocateBootDisk(const std::string& store);
    std::uint8_t BootIniLocalModeStatus();

    TDiskManager& disks_;
    BcdEditSetup setup_;
    std::string bcd_edit_path_;
    bool system_editor_ = false;
    bool shipped_folder_secured_ = false;

    mutable std::mutex lock_;     // last_error_ and the cached answers
    std::string last_error_;
    bool bcd_checked_ = false;
    bool bcd_system_ = false;
    bool system_store_loaded_ = false;
    std::string boot_device_;
    std::mutex detect_lock_;      // one detection at a time (it mounts the system partition)
};

}  // namespace kv
