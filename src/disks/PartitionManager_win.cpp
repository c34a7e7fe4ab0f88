#include "disks/PartitionManager.h"

#include <windows.h>

#include <algorithm>

#include "base/Log.h"
#include "base/Path.h"
#include "base/Quote.h"
#include "base/Text.h"
#include "disks/DiskDecisions.h"
#include "disks/MagFmtChkDsk.h"
#include "base/os/Process.h"
#include "base/os/SystemDecisions.h"
#include "base/os/SystemUtil.h"

namespace kv {
namespace {

// Temporary letters are a machine-wide resource: two threads of this process
// must not pick the same free letter. (Other processes still may; then the
// definition fails and the caller falls back.)
std::mutex g_letter_lock;

bool ExtentMatches(const std::vector<DiskExtent>& extents, const TPartitionInfo& p) {
    return std::any_of(extents.begin(), extents.end(), [&](const DiskExtent& e) {
        return e.DiskNumber == p.DiskNumber && e.StartOffset == p.StartOffset && e.Length == p.Length;
    });
}

std::string HarddiskPartitionTarget(const TPartitionInfo& p) {
    return "\\Device\\Harddisk" + std::to_string(p.DiskNumber) + "\\Partition" + std::to_string(p.PartitionNumber);
}

bool SkipFloppy(const std::string& root) {
    return !root.empty() && (AsciiUpper(root[0]) == 'A' || AsciiUpper(root[0]) == 'B');
}

}  // namespace

TPartitionManager::TPartitionManager(IDiskPlatform& platform)
    : platform_(platform), checker_(std::make_unique<TMagFmtChkDsk>(platform)) {}

TPartitionManager::~TPartitionManager() {
    std::vector<PPartitionInfo> all;
    {
        std::scoped_lock lock(lock_);
        all.swap(list_);
    }
    ReleaseAll(all);
}

Status TPartitionManager::Remember(Status status) {
    std::scoped_lock lock(lock_);
    last_error_ = status.error;
    return status;
}

std::string TPartitionManager::LastError() const {
    std::scoped_lock lock(lock_);
    return last_error_;
}

// ---------------------------------------------------------------- the list

void TPartitionManager::ReleaseAll(std::vector<PPartitionInfo>& records) {
    for (const PPartitionInfo& p : records) {
        std::scoped_lock letters(g_letter_lock);
        if (p->TempLetter) DropLetter(*p, true);
    }
    records.clear();
}

void TPartitionManager::RemoveDisk(int disk) {
    std::vector<PPartitionInfo> removed;
    {
        std::scoped_lock lock(lock_);
        auto keep = std::stable_partition(list_.begin(), list_.end(),
                                          [&](const PPartitionInfo& p) { return p->DiskNumber != disk; });
        removed.assign(keep, list_.end());
        list_.erase(keep, list_.end());
    }
    ReleaseAll(removed);
}

int TPartitionManager::Count(int disk) const {
    std::scoped_lock lock(lock_);
    return static_cast<int>(
        std::count_if(list_.begin(), list_.end(), [&](const PPartitionInfo& p) { return p->DiskNumber == disk; }));
}

PPartitionInfo TPartitionManager::Items(int disk, int index) const {
    std::scoped_lock lock(lock_);
    for (const PPartitionInfo& p : list_)
        if (p->DiskNumber == disk && p->PartitionIndex == index) return p;
    return nullptr;
}

std::vector<PPartitionInfo> TPartitionManager::Partitions(int disk) const {
    std::scoped_lock lock(lock_);
    std::vector<PPartitionInfo> out;
    for (const PPartitionInfo& p : list_)
        if (p->DiskNumber == disk) out.push_back(p);
    return out;
}

PPartitionInfo TPartitionManager::FindByDrivePath(const std::string& path) const {
    std::scoped_lock lock(lock_);
    for (const PPartitionInfo& p : list_)
        if (!p->DrivePath.empty() && SameText(p->DrivePath, path)) return p;
    return nullptr;
}

std::vector<std::string> TPartitionManager::DrivePaths() const {
    std::scoped_lock lock(lock_);
    return drive_paths_;
}

void TPartitionManager::ClearDrivePaths() {
    std::scoped_lock lock(lock_);
    drive_paths_.clear();
}

// ---------------------------------------------------------------- refresh

std::vector<PPartitionInfo> TPartitionManager::BuildDynamicRecords(int disk) {
    // On a dynamic disk the layout lists the database, not the volumes: the
    // volumes that have a piece on this disk stand for its partitions.
    std::vector<PPartitionInfo> out;
    for (const std::string& root : platform_.LogicalDrives()) {
        const std::uint32_t type = platform_.DriveType(root);
        if (type == DRIVE_REMOVABLE || type == DRIVE_CDROM) continue;
        const std::string drive = root.substr(0, 2);
        const auto entry = platform_.VolumePartitionEntry(drive);
        if (!entry) continue;
        const auto decoded = DecodeLayoutEntry(*entry);
        if (!decoded) continue;
        for (const DiskExtent& e : platform_.VolumeExtents(drive).extents) {
            if (e.DiskNumber != disk) continue;
            const bool known = std::any_of(out.begin(), out.end(),
                                           [&](const PPartitionInfo& p) { return p->StartOffset == e.StartOffset; });
            if (known) continue;
            auto p = std::make_shared<TPartitionInfo>();
            p->DiskNumber = disk;
            p->StartOffset = e.StartOffset;
            p->Length = e.Length;
            p->PartitionStyle = p->StyleOverride = decoded->Style;
            p->MbrType = decoded->MbrType;
            p->RawLayout = *entry;
            out.push_back(std::move(p));
        }
    }
    std::stable_sort(out.begin(), out.end(),
                     [](const PPartitionInfo& a, const PPartitionInfo& b) { return a->StartOffset < b->StartOffset; });
    // Numbering as for any disk: every volume may get a letter.
    for (std::size_t i = 0; i < out.size(); ++i) {
        out[i]->PartitionIndex = static_cast<std::int32_t>(i);
        out[i]->PartitionNumber = out[i]->Ordinal = static_cast<std::int32_t>(i) + 1;
        out[i]->LetterEligible = true;
    }
    return out;
}

void TPartitionManager::FillVolumeData(TPartitionInfo& p) {
    const std::string root = p.DrivePath + "\\";
    const VolumeFacts facts = platform_.QueryVolume(root);
    if (facts.space) {
        p.FreeBytes = facts.space->CallerFree;
        p.TotalBytes = facts.space->Total;
        p.UsedBytes = facts.space->Total - facts.space->CallerFree;
    } else {
        p.TotalBytes = p.Length;
    }
    if (facts.info) {
        p.VolumeLabel = facts.info->Label;
        p.VolumeSerial = facts.info->Serial;
        p.FileSystem = facts.info->FileSystem;
    }
}

bool TPartitionManager::RefreshPartitions(int disk) {
    RemoveDisk(disk);
    const auto bytes = platform_.DriveLayout(disk);
    if (!bytes) {
        LogWarning("disk " + std::to_string(disk) + ": layout not readable: " + bytes.error);
        return false;
    }
    const auto layout = DecodeDriveLayout(*bytes);
    if (!layout) {
        LogWarning("disk " + std::to_string(disk) + ": layout not understood: " + layout.error);
        return false;
    }
    std::vector<PPartitionInfo> records;
    if (IsDynamicDisk(*layout)) {
        records = BuildDynamicRecords(disk);
    } else {
        for (TPartitionInfo& p : BuildPartitionRecords(disk, *layout))
            records.push_back(std::make_shared<TPartitionInfo>(std::move(p)));
    }

    std::vector<std::string> paths;
    for (const PPartitionInfo& p : records) {
        FindVolumeDevice(*p, p->VolumeDevice);
        if (p->LetterEligible) {
            std::string found;
            FindDriveLetter(p, true, found);
            p->DrivePath = found;
        }
        if (!p->DrivePath.empty()) FillVolumeData(*p);
        if (p->TempLetter) {
            std::string released;
            AcquirePath(p, false, released);
        }
        if (!p->DrivePath.empty()) paths.push_back(p->DrivePath);
    }
    std::scoped_lock lock(lock_);
    // Another refresh of the same disk may have run meanwhile: the newer
    // records replace it.
    list_.erase(std::remove_if(list_.begin(), list_.end(), [&](const PPartitionInfo& p) { return p->DiskNumber == disk; }),
                list_.end());
    auto at = std::find_if(list_.begin(), list_.end(), [&](const PPartitionInfo& p) { return p->DiskNumber > disk; });
    list_.insert(at, records.begin(), records.end());
    for (const std::string& d : paths)
        if (std::none_of(drive_paths_.begin(), drive_paths_.end(), [&](const std::string& x) { return SameText(x, d); }))
            drive_paths_.push_back(d);
    return true;
}

// ---------------------------------------------------------------- volumes and letters

std::vector<DiskExtent> TPartitionManager::GetVolumeExtents(const std::string& path) {
    return platform_.VolumeExtents(path).extents;
}

bool TPartitionManager::DriveShowsPartition(const std::string& drive, const TPartitionInfo& partition) {
    return !drive.empty() && ExtentMatches(GetVolumeExtents(drive), partition);
}

bool TPartitionManager::FindVolumeDevice(const TPartitionInfo& partition, std::string& name) {
    name.clear();
    for (int n = 1; n <= 255; ++n) {
        const ExtentsAnswer a = platform_.VolumeExtents("\\\\.\\HarddiskVolume" + std::to_string(n));
        if (a.no_such_volume) break;
        if (ExtentMatches(a.extents, partition)) {
            name = "\\Device\\HarddiskVolume" + std::to_string(n);
            return true;
        }
    }
    return false;
}

bool TPartitionManager::FindDriveLetter(const PPartitionInfo& partition, bool allow_temporary, std::string& path) {
    path.clear();
    for (const std::string& root : platform_.LogicalDrives()) {
        if (SkipFloppy(root)) continue;
        const std::string drive = root.substr(0, 2);
        if (DriveShowsPartition(drive, *partition)) {
            path = drive;
            return true;
        }
    }
    if (allow_temporary && partition->LetterEligible) return AssignTempLetter(partition, path);
    return false;
}

bool TPartitionManager::AssignTempLetter(const PPartitionInfo& partition, std::string& path) {
    path.clear();
    std::scoped_lock letters(g_letter_lock);
    std::vector<DriveFacts> drives;
    for (const std::string& root : platform_.LogicalDrives())
        if (!root.empty()) drives.push_back(DriveFacts{AsciiUpper(root[0])});
    const std::string letter = FreeDriveLetter(drives);
    if (letter.empty()) {
        LogWarning("no free drive letter for disk " + std::to_string(partition->DiskNumber));
        return false;
    }
    std::vector<std::string> targets;
    if (!partition->VolumeDevice.empty()) targets.push_back(partition->VolumeDevice);
    targets.push_back(HarddiskPartitionTarget(*partition));
    for (const std::string& target : targets) {
        const Status defined = platform_.DefineLetter(letter, target);
        LogInfo("define " + letter + " -> " + target + (defined ? "" : ": " + defined.error));
        if (!defined) continue;
        // The new letter must show this partition, else it is not ours to use.
        if (!DriveShowsPartition(letter, *partition)) {
            platform_.RemoveLetter(letter, target);
            LogWarning(letter + " does not show the partition after defining it");
            continue;
        }
        std::scoped_lock lock(lock_);
        partition->TempLetter = true;
        partition->DrivePath = letter;
        path = letter;
        return true;
    }
    return false;
}

bool TPartitionManager::DropLetter(TPartitionInfo& p, bool mount_point_fallback) {
    // Exact-match removal: a letter that meanwhile points elsewhere is not touched.
    const std::string drive = p.DrivePath;
    if (drive.empty()) return false;
    bool removed = false;
    if (!p.VolumeDevice.empty()) removed = static_cast<bool>(platform_.RemoveLetter(drive, p.VolumeDevice));
    if (!removed) removed = static_cast<bool>(platform_.RemoveLetter(drive, HarddiskPartitionTarget(p)));
    if (!removed && mount_point_fallback) removed = static_cast<bool>(platform_.DeleteMountPoint(drive + "\\"));
    if (removed) {
        platform_.NotifyDriveRemoved(drive);
        p.TempLetter = false;
        p.DrivePath.clear();
    } else {
        LogWarning("letter " + drive + " could not be removed");
    }
    return removed;
}

bool TPartitionManager::RemoveLetter(const PPartitionInfo& partition) {
    if (!partition) return false;
    std::scoped_lock letters(g_letter_lock);
    std::scoped_lock lock(lock_);
    return DropLetter(*partition, false);
}

bool TPartitionManager::AcquirePath(const PPartitionInfo& partition, bool acquire, std::string& path) {
    path.clear();
    if (!partition) return false;
    if (!partition->DrivePath.empty()) {
        if (acquire) {
            if (DriveShowsPartition(partition->DrivePath, *partition)) {
                path = partition->DrivePath;
                return true;
            }
            // The letter moved away meanwhile: forget it, never write through it.
            std::scoped_lock lock(lock_);
            partition->DrivePath.clear();
            partition->TempLetter = false;
        } else {
            if (partition->TempLetter) {
                std::scoped_lock letters(g_letter_lock);
                std::scoped_lock lock(lock_);
                DropLetter(*partition, true);
            }
            path = partition->DrivePath;
            return !path.empty();
        }
    }
    if (acquire) {
        std::string found;
        FindDriveLetter(partition, true, found);
        {
            std::scoped_lock lock(lock_);
            partition->DrivePath = found;
        }
        path = found;
        return !path.empty();
    }
    path = std::to_string(partition->DiskNumber + 1) + ":" + std::to_string(partition->PartitionNumber);
    return true;
}

// ---------------------------------------------------------------- format and check

Status TPartitionManager::FormatVolume(const std::string& drive, FileSystem file_system, const std::string& label) {
    const char* fs = FormatFileSystemName(file_system);
    if (!*fs || drive.size() != 2 || drive[1] != ':' || DriveLetterIndex(drive) < 0)
        return Remember(Status::Fail("Invalid format request: " + drive));
    const auto clean = FormatLabel(label);
    if (!clean) return Remember(Status::Fail(clean.error));
    // FORMAT is run directly, not through cmd.exe: nothing here needs the
    // interpreter, and a label such as "A&B" then reaches FORMAT unchanged
    // instead of chaining a second command.
    const std::string system = GetSystemDir();
    const std::string tool = system + "\\format.com";
    const std::string cmdline = BuildCommandLine(
        tool, {UpperAscii(drive), std::string("/FS:") + fs, "/V:" + *clean, "/Q", "/X", "/Y"});
    RunOptions options;
    options.working_folder = system;
    Result<std::uint32_t> ran;
    {
        Wow64RedirectionOff redirection;
        ran = RunProcess(cmdline, options);
    }
    // The exit code, or why there is none (the Windows error, 258 for a time-out).
    const std::uint32_t code = ran ? *ran : ran.code;
    LogInfo(cmdline + " -> " + std::to_string(code));
    // A time-out stays visible in the failure's code.
    if (!ran || code != 0)
        return Remember(Status::Fail("FORMAT " + drive + " failed (" + std::to_string(code) + ")", ran ? 0 : ran.code));
    return Remember(Status::Ok());
}

Status TPartitionManager::CheckVolume(const std::string& drive) {
    const std::string root = drive.substr(0, std::min<std::size_t>(drive.size(), 2)) + "\\";
    if (checker_->Available() && platform_.IsVolumeReady(root)) {
        for (bool correct : {true, false}) {
            const Status checked = checker_->CheckDisk(drive, correct);
            if (checked) break;
            LogInfo("check " + drive + (correct ? " (correcting)" : "") + ": " + checked.error);
        }
        if (checker_->FileSysProblem)
            return Remember(Status::Fail(checker_->FirstErrorLine.empty() ? "Errors found" : checker_->FirstErrorLine));
        if (checker_->FinishedOk) return Remember(Status::Ok());
    }
    const std::string system = GetSystemDir();
    ShellCommand cmd{system + "\\chkdsk.exe", {ExcludeTrailingBackslash(drive.substr(0, 2)), "/F", "/X"}};
    RunOptions options;
    options.working_folder = system;
    Result<Captured> ran;
    {
        Wow64RedirectionOff redirection;
        ran = RunShellCapture(cmd, options);
    }
    if (!ran) return Remember(Status::Fail("CHKDSK " + drive + ": " + ran.error, ran.code));
    // CHKDSK's report is judged by its text (its exit codes differ between
    // versions): a report of problems is a failure.
    if (const auto problem = FirstCheckProblem(ran->output)) return Remember(Status::Fail(*problem));
    return Remember(Status::Ok());
}

Status TPartitionManager::CheckDiskVolumes(int disk) {
    bool any = false;
    std::string last_failure;
    for (const std::string& root : platform_.LogicalDrives()) {
        if (SkipFloppy(root)) continue;
        const std::string drive = root.substr(0, 2);
        const auto extents = GetVolumeExtents(drive);
        const bool on_disk =
            std::any_of(extents.begin(), extents.end(), [&](const DiskExtent& e) { return e.DiskNumber == disk; });
        if (!on_disk) continue;
        const Status checked = CheckVolume(drive);
        if (checked) any = true;
        else last_failure = checked.error;
    }
    if (any) return Remember(Status::Ok());
    return Remember(Status::Fail(last_failure.empty() ? "disk " + std::to_string(disk) + " has no volume to check"
                                                      : last_failure));
}

}  // namespace kv
