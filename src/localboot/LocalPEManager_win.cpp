/*
 * Keeps the path of the task file and does every access to it under one mutex. Load parses a fresh
 * copy for each getter; Edit holds the lock across read, change and atomic replace, so two edits
 * in this process never lose each other's change. Writing a task looks up the Windows and image
 * partitions and hands their serials to the LocalPETask builders inside one Edit. The local-mode
 * status lives in two atomics, either asked of the editor once or set directly. The PE folder
 * search is cached under its own mutex and rechecked on every call.
 */
#include "localboot/LocalPEManager.h"

#include <windows.h>

#include "base/File.h"
#include "base/Handle.h"
#include "base/IniFile.h"
#include "base/Log.h"
#include "base/Path.h"
#include "base/Text.h"
#include "base/Typed.h"
#include "base/Win.h"
#include "base/os/OsFacts.h"
#include "localboot/BcdCommands.h"
#include "localboot/LocalPETask.h"

namespace kv {
namespace {

using namespace localpe;

// The version marker the installer leaves in the PE folder ("Ver_" followed
// by the versions): the sign that the folder is ours.
bool HasVersionMarker(const std::string& dir) {
    WIN32_FIND_DATAW fd;
    UniqueFindHandle f(FindFirstFileW(ToWide(IncludeTrailingBackslash(dir) + "Ver_*").c_str(), &fd));
    if (!f) return false;
    do {
        // Only a file matching Ver_* counts; a folder of that name is skipped and the search goes
        // on.
        if (!(fd.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY)) return true;
    } while (FindNextFileW(f.Get(), &fd));
    return false;
}

bool IsOwnEntry(std::string_view id) {
    // The id is trimmed and compared case-insensitively against both of the program's entry names.
    return SameText(Trim(id), bcd::kLocalModeEntry) || SameText(Trim(id), bcd::kRamdiskOptions);
}

}  // namespace

TLocalPEManagerClass::TLocalPEManagerClass(const std::string& backup_dir, TBCDEditClass& bcd, TDiskManager& disks)
    : task_list_file_(IncludeTrailingBackslash(backup_dir) + std::string(kTaskFileName)), bcd_(bcd), disks_(disks) {
    // The hook sends every previous default the editor reports to SavePreviousDefault, which
    // filters out the program's own entries; the destructor removes it so the editor never calls
    // into a destroyed manager.
    bcd_.OnPreviousDefault = [this](const std::string& id) { SavePreviousDefault(id); };
}

TLocalPEManagerClass::~TLocalPEManagerClass() { bcd_.OnPreviousDefault = nullptr; }

IniDocument TLocalPEManagerClass::Load() const {
    std::scoped_lock lock(file_lock_);
    const Result<std::string> bytes = ReadFileBytes(task_list_file_);
    // A missing or unreadable file gives an empty document, so every getter falls back to its
    // default (0, false or an empty string).
    return bytes ? IniDocument::Parse(*bytes, SystemAnsiCodec()) : IniDocument();
}

Status TLocalPEManagerClass::Edit(const std::function<Status(IniDocument& doc, bool& changed)>& edit) {
    // The lock spans the whole read-change-replace; Load takes the same lock, so it never reads in
    // the middle of a replace made through this object.
    std::scoped_lock lock(file_lock_);
    IniDocument doc;
    // A missing file starts from an empty document, so the first change creates the file.
    if (FileExists(task_list_file_)) {
        // A file we cannot read is never replaced by one holding only our change.
        const Result<std::string> bytes = ReadFileBytes(task_list_file_);
        if (!bytes) return Status::Fail(bytes.error);
        doc = IniDocument::Parse(*bytes, SystemAnsiCodec());
    }
    bool changed = false;
    if (Status s = edit(doc, changed); !s) return s;
    // Unchanged documents are not written, and a failing edit returns before this point, leaving
    // the file as it was even if the document was already altered.
    if (!changed) return Status::Ok();
    const std::string folder = ParentFolder(task_list_file_);
    // The System folder below the backup folder may not exist yet.
    if (!ForceDirectories(folder)) return Status::Fail("Cannot create the folder " + folder);
    Status s = WriteFileAtomic(task_list_file_, doc.Serialize(SystemAnsiCodec()));
    if (!s) LogError("task file not written: " + s.error);
    return s;
}

// ---------------------------------------------------------------- the pending task

Status TLocalPEManagerClass::WriteTask(
    const std::function<Status(IniDocument&, std::uint32_t windows, std::uint32_t image)>& put,
    const std::string& file) {
    // Both lookups happen before the file lock is taken; a drive not found among the known
    // partitions gives a null pointer.
    const PPartitionInfo windows = disks_.Partitions().FindByDrivePath(ExtractFileDrive(Os().WindowsDir()));
    const PPartitionInfo image = disks_.Partitions().FindByDrivePath(ExtractFileDrive(file));
    return Edit([&](IniDocument& doc, bool& changed) {
        // The old task goes in every case; when a partition is unknown only that removal is
        // written, and only if there was a section to remove.
        changed = doc.DeleteSection(kTaskSection);
        if (!windows || !image) {
            LogWarning("no task written for " + file + ": a partition is unknown");
            return Status::Ok();
        }
        // If the builder fails, Edit writes nothing and the old task stays in the file.
        if (Status s = put(doc, windows->VolumeSerial, image->VolumeSerial); !s) return s;
        changed = true;
        return Status::Ok();
    });
}

Status TLocalPEManagerClass::WriteBackupTask(std::uint8_t type, const std::string& file,
                                             const std::string& description, std::uint8_t compression,
                                             bool automatic) {
    return WriteTask(
        [&](IniDocument& doc, std::uint32_t windows, std::uint32_t image) {
            BackupTask t;
            t.type = type;
            t.file = file;
            t.description = description;
            t.compression = compression;
            t.automatic = automatic;
            // For a backup the Windows volume is the source and the image drive the target.
            t.source_serial = windows;
            t.target_serial = image;
            return PutBackupTask(doc, t);
        },
        file);
}

Status TLocalPEManagerClass::WriteRestoreTask(std::uint8_t type, const std::string& file, std::int64_t index,
                                              bool automatic, bool down) {
    return WriteTask(
        [&](IniDocument& doc, std::uint32_t windows, std::uint32_t image) {
            RestoreTask t;
            t.type = type;
            t.file = file;
            t.index = index;
            t.automatic = automatic;
            t.down = down;
            // A restore reverses them: the image drive is the source, the Windows volume the
            // target.
            t.source_serial = image;
            t.target_serial = windows;
            return PutRestoreTask(doc, t);
        },
        file);
}

bool TLocalPEManagerClass::ClearTask() {
    bool existed = false;
    const Status s = Edit([&](IniDocument& doc, bool& changed) {
        existed = changed = doc.DeleteSection(kTaskSection);
        return Status::Ok();
    });
    // True only when a section existed, the write succeeded and a fresh read no longer finds it;
    // Load runs after Edit has released the lock.
    return existed && s.ok && !Load().SectionExists(kTaskSection);
}

int TLocalPEManagerClass::GetTaskKind() {
    // A missing key or file reads as 0, the same as a backup task.
    return static_cast<int>(ParseInteger(Load().Get(kTaskSection, kTaskKey).value_or(""), 0));
}

bool TLocalPEManagerClass::IsTaskFile(const std::string& file) {
    // The atomic is read without GetStatus, so before any status is cached or set it is 0 and the
    // answer is false.
    if (status_ != 2) return false;
    const auto stored = Load().Get(kTaskSection, kFileKey);
    // File paths are compared case-insensitively.
    return stored && SameText(*stored, file);
}

bool TLocalPEManagerClass::HasPendingTask() {
    // Read as it stands, never through GetStatus: the window asks this and
    // must not wait for the editor (the first full rescan reads the status).
    if (!Os().IsWinPE() && status_ != 2) return false;
    return Load().SectionExists(kTaskSection);
}

// ---------------------------------------------------------------- local mode

std::uint8_t TLocalPEManagerClass::GetStatus() {
    // Once SetStatus has run the flag is already set, and the editor is not asked here.
    if (!status_cached_) {
        status_ = bcd_.GetLocalModeStatus({});
        status_cached_ = true;
    }
    return status_;
}

void TLocalPEManagerClass::SetStatus(std::uint8_t status) {
    status_ = status;
    // Marking it cached keeps a later GetStatus from replacing this value with the editor's
    // answer.
    status_cached_ = true;
}

std::string TLocalPEManagerClass::GetPreviousDefault() {
    return Load().Get(kProgramSection, kDefaultKey).value_or("");
}

void TLocalPEManagerClass::SavePreviousDefault(const std::string& id) {
    const std::string value = Trim(id);
    // An empty id is dropped silently; one of the program's own entries is dropped with a warning.
    if (value.empty() || IsOwnEntry(value)) {
        if (!value.empty()) LogWarning("not recorded as the previous default: " + value);
        return;
    }
    Edit([&](IniDocument& doc, bool& changed) {
        // An identical stored id leaves changed false, so the file is not rewritten.
        if (doc.Get(kProgramSection, kDefaultKey) == value) return Status::Ok();
        Status s = PutProgramValue(doc, kDefaultKey, value);
        // changed follows the builder's result, so a failed PutProgramValue writes nothing.
        changed = s.ok;
        return s;
    });
}

bool TLocalPEManagerClass::GetInstalled() {
    return ParseBool(Load().Get(kProgramSection, kInstallKey).value_or(""), false);
}

void TLocalPEManagerClass::SetInstalled(bool value) {
    Edit([&](IniDocument& doc, bool& changed) {
        const auto stored = doc.Get(kProgramSection, kInstallKey);
        // Compared as booleans, so a stored value that parses to the same truth is left as
        // written.
        if (stored && ParseBool(*stored) == value) return Status::Ok();
        Status s = PutProgramValue(doc, kInstallKey, FormatBool(value));
        changed = s.ok;
        return s;
    });
}

int TLocalPEManagerClass::GetBranch() {
    // 0 when the key or the file is missing.
    return static_cast<int>(ParseInteger(Load().Get(kProgramSection, kBranchKey).value_or(""), 0));
}

// ---------------------------------------------------------------- the PE folder

bool TLocalPEManagerClass::IsOurPEDirectory(const std::string& dir) {
    if (dir.empty() || !DirectoryExists(dir) || !HasVersionMarker(dir)) return false;
    // A stick can carry the same folder and marker; only a fixed disk's counts.
    const PPartitionInfo p = disks_.Partitions().FindByDrivePath(ExtractFileDrive(dir));
    if (!p) return false;
    const PDiskInfo disk = disks_.Items(p->DiskNumber);
    return disk && disk->DiskKind == DiskKind::Fixed;
}

// The folder of the ramdisk image our boot entry loads ("D:\VODU\10PE64.wim").
std::string TLocalPEManagerClass::BootEntryImageFolder() {
    const std::string entry(bcd::kLocalModeEntry);
    std::string image;
    if (bcd_.SystemStoreLoaded()) {
        // The running system's store is the one our entry was made in; its
        // file on the system partition is held open by the system.
        image = bcd_.GetDevice({}, entry, true);
    } else {
        // Without the loaded system store, the store file is read from the system partition.
        // AcquirePath makes it reachable under a path and releases it afterwards, and the BCD
        // file's place depends on whether the partition style is GPT.
        const PPartitionInfo system = disks_.SystemPartition();
        std::string mounted;
        if (system && disks_.Partitions().AcquirePath(system, true, mounted)) {
            const std::string store = IncludeTrailingBackslash(mounted) +
                                      (system->StyleOverride == kStyleGpt ? "EFI\\Microsoft\\Boot\\BCD" : "Boot\\BCD");
            image = bcd_.GetDevice(store, entry, true);
            std::string released;
            // Released whether or not GetDevice found anything; the path returned here is not
            // used.
            disks_.Partitions().AcquirePath(system, false, released);
        }
    }
    // An entry that names no image, or an image file that is gone, gives no folder.
    if (image.empty() || !FileExists(image)) return {};
    return ExtractFilePath(image);
}

std::string TLocalPEManagerClass::GetPEDirectory() {
    std::scoped_lock lock(pe_lock_);
    // The cached folder is returned only while it still passes the full check, marker and fixed
    // disk included.
    if (IsOurPEDirectory(pe_directory_)) return pe_directory_;
    std::string found;
    if (bcd_.IsBCDSystem()) {
        const std::string dir = BootEntryImageFolder();
        if (IsOurPEDirectory(dir)) found = dir;
    }
    if (found.empty()) {
        for (const std::string& drive : disks_.Partitions().DrivePaths()) {
            const std::string dir = IncludeTrailingBackslash(drive) + "VODU\\";
            if (IsOurPEDirectory(dir)) {
                found = dir;
                break;
            }
        }
    }
    // A remembered folder that no longer qualifies is not handed out: the
    // uninstaller deletes what this returns.
    pe_directory_ = found;
    if (!found.empty()) LogInfo("PE folder: " + found);
    return found;
}

// ---------------------------------------------------------------- after a rescan

void TLocalPEManagerClass::RefreshLocalMode() {
    // The boot store is detected first so the status below comes from the store now in use; when
    // neither condition holds, the cached status is left as it was.
    bcd_.DetectBootStore();
    if (GetInstalled() || (GrubInstalled && GrubInstalled())) SetStatus(bcd_.GetLocalModeStatus({}));
}

}  // namespace kv
