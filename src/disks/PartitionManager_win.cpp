#include "disks/PartitionManager.h"

#include <windows.h>

#include <algorithm>
#include <utility>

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

// The partition's device by the number the system gave it in the layout,
// never by our own count: on a GPT disk with a reserved partition before the
// data, our count names the reserved one. Empty when it has no number.
std::string HarddiskPartitionTarget(const TPartitionInfo& p) {
    const std::uint32_t number = LayoutPartitionNumber(p);
    if (number == 0) return {};
    return "\\Device\\Harddisk" + std::to_string(p.DiskNumber) + "\\Partition" + std::to_string(number);
}

// The volume device whose extents include the partition's.
std::string VolumeDeviceOf(const std::vector<VolumeName>& volumes, const TPartitionInfo& p) {
    for (const VolumeName& v : volumes)
        if (!v.device.empty() && ExtentMatches(v.extents, p)) return v.device;
    return {};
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
        if (p->TempLetter) DropLetter(*p);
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
        for (const DiskExtent& e : platform_.VolumeExtents(drive)) {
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

void TPartitionManager::FillVolumeData(TPartitionInfo& p, const std::string& drive) {
    const std::string root = drive + "\\";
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
    const std::vector<VolumeName> volumes = platform_.Volumes();
    for (const PPartitionInfo& p : records) {
        p->VolumeDevice = VolumeDeviceOf(volumes, *p);
        if (!p->LetterEligible) continue;
        // A temporary letter only for reading the volume's facts: it goes
        // with the lease, and the record ends without a drive path.
        const DriveLease lease = LeaseDrive(p);
        if (!lease) continue;
        FillVolumeData(*p, lease.Drive());
        if (!lease.Temporary()) paths.push_back(lease.Drive());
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
    return platform_.VolumeExtents(path);
}

bool TPartitionManager::DriveShowsPartition(const std::string& drive, const TPartitionInfo& partition) {
    return !drive.empty() && ExtentMatches(GetVolumeExtents(drive), partition);
}

bool TPartitionManager::FindVolumeDevice(const TPartitionInfo& partition, std::string& name) {
    // Every volume of the system, matched by extents: volume numbers have
    // gaps, so counting them up until one is missing stops too early.
    name = VolumeDeviceOf(platform_.Volumes(), partition);
    return !name.empty();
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
    if (const std::string device = HarddiskPartitionTarget(*partition); !device.empty()) targets.push_back(device);
    for (const std::string& target : targets) {
        const Status defined = platform_.DefineLetter(letter, target);
        LogInfo("define " + letter + " -> " + target + (defined ? "" : ": " + defined.error));
        if (!defined) continue;
        // The new letter must show this partition, else it is not ours to use.
        if (!DriveShowsPartition(letter, *partition)) {
            const Status removed = platform_.RemoveLetter(letter, target);
            LogWarning(letter + " does not show the partition after defining it" +
                       (removed ? std::string() : "; left, its removal failed: " + removed.error));
            if (removed) platform_.NotifyDriveRemoved(letter);
            continue;
        }
        std::scoped_lock lock(lock_);
        partition->TempLetter = true;
        partition->TempTarget = target;
        partition->DrivePath = letter;
        path = letter;
        return true;
    }
    return false;
}

bool TPartitionManager::DropLetter(TPartitionInfo& p) {
    // Only the exact definition this program made. There is no fall-back
    // through the mount manager: a letter whose definition is no longer ours
    // (someone removed it, the mount manager gave it out again) belongs to
    // someone else, and stays.
    const std::string drive = p.DrivePath;
    if (drive.empty()) return false;
    const std::string target = p.TempTarget;
    const Status removed =
        target.empty() ? Status::Fail("no definition of this program's") : platform_.RemoveLetter(drive, target);
    if (removed) platform_.NotifyDriveRemoved(drive);
    else LogWarning("letter " + drive + " -> " + target + " could not be removed and is left: " + removed.error);
    p.TempLetter = false;
    p.TempTarget.clear();
    p.DrivePath.clear();
    return static_cast<bool>(removed);
}

void TPartitionManager::ReleaseTemporary(const PPartitionInfo& partition) {
    std::scoped_lock letters(g_letter_lock);
    std::scoped_lock lock(lock_);
    if (partition->TempLetter) DropLetter(*partition);
}

bool TPartitionManager::RemoveLetter(const PPartitionInfo& partition) {
    if (!partition) return false;
    std::scoped_lock letters(g_letter_lock);
    std::scoped_lock lock(lock_);
    if (partition->TempLetter) return DropLetter(*partition);
    // A letter of the partition's own (the mount manager's): removed by the
    // targets that name this partition exactly, never by deleting a mount point.
    const std::string drive = partition->DrivePath;
    if (drive.empty()) return false;
    std::vector<std::string> targets;
    if (!partition->VolumeDevice.empty()) targets.push_back(partition->VolumeDevice);
    if (const std::string device = HarddiskPartitionTarget(*partition); !device.empty()) targets.push_back(device);
    for (const std::string& target : targets) {
        if (!platform_.RemoveLetter(drive, target)) continue;
        platform_.NotifyDriveRemoved(drive);
        partition->DrivePath.clear();
        return true;
    }
    LogWarning("letter " + drive + " could not be removed");
    return false;
}

DriveLease TPartitionManager::LeaseDrive(const PPartitionInfo& partition) {
    if (!partition) return {};
    std::string drive;
    {
        std::scoped_lock lock(lock_);
        drive = partition->DrivePath;
    }
    if (!drive.empty()) {
        if (DriveShowsPartition(drive, *partition)) return DriveLease(*this, partition, drive, false);
        // The letter moved away meanwhile: forget it, never write through it.
        std::scoped_lock lock(lock_);
        partition->DrivePath.clear();
        partition->TempLetter = false;
        partition->TempTarget.clear();
    }
    std::string found;
    if (FindDriveLetter(partition, false, found)) {
        std::scoped_lock lock(lock_);
        partition->DrivePath = found;
        return DriveLease(*this, partition, found, false);
    }
    if (!partition->LetterEligible || !AssignTempLetter(partition, found)) return {};
    return DriveLease(*this, partition, found, true);
}

DriveLease::DriveLease(DriveLease&& other) noexcept
    : owner_(std::exchange(other.owner_, nullptr)),
      partition_(std::move(other.partition_)),
      drive_(std::move(other.drive_)),
      temporary_(std::exchange(other.temporary_, false)) {
    other.drive_.clear();
}

DriveLease& DriveLease::operator=(DriveLease&& other) noexcept {
    if (this != &other) {
        Release();
        owner_ = std::exchange(other.owner_, nullptr);
        partition_ = std::move(other.partition_);
        drive_ = std::move(other.drive_);
        other.drive_.clear();
        temporary_ = std::exchange(other.temporary_, false);
    }
    return *this;
}

DriveLease::~DriveLease() { Release(); }

void DriveLease::Release() {
    const bool temporary = std::exchange(temporary_, false);
    TPartitionManager* owner = std::exchange(owner_, nullptr);
    drive_.clear();
    if (!temporary || !owner || !partition_) return;
    // Also on the way out of an exception: a failure to give the letter back
    // is logged by the removal and must not become a second exception.
    try {
        owner->ReleaseTemporary(partition_);
    } catch (...) {
    }
    partition_.reset();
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
            partition->TempTarget.clear();
        } else {
            if (partition->TempLetter) {
                std::scoped_lock letters(g_letter_lock);
                std::scoped_lock lock(lock_);
                DropLetter(*partition);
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

Status TPartitionManager::ReadyToRun(const CheckedTarget& target, const TPartitionInfo& partition,
                                     const std::string& drive) {
    if (Status s = target.Recheck(); !s) return s;
    // The letter must show this partition, and its volume nothing beyond the
    // target: a volume spanning another disk is not the target's to change.
    const std::vector<DiskExtent> extents = GetVolumeExtents(drive);
    if (!ExtentMatches(extents, partition))
        return Status::Fail(drive + " no longer shows partition " + std::to_string(partition.PartitionIndex) +
                            " of disk " + std::to_string(partition.DiskNumber));
    if (std::any_of(extents.begin(), extents.end(), [&](const DiskExtent& e) { return e.DiskNumber != target.Number(); }))
        return Status::Fail(drive + " spans a disk other than disk " + std::to_string(target.Number()));
    return Status::Ok();
}

Status TPartitionManager::FormatVolume(const CheckedTarget& target, const PPartitionInfo& partition,
                                       FileSystem file_system, const std::string& label) {
    const char* fs = FormatFileSystemName(file_system);
    if (!*fs || !partition) return Remember(Status::Fail("Invalid format request"));
    const auto clean = FormatLabel(label);
    if (!clean) return Remember(Status::Fail(clean.error));
    if (partition->DiskNumber != target.Number())
        return Remember(Status::Fail("the partition to format is on disk " + std::to_string(partition->DiskNumber) +
                                     ", not on the target disk " + std::to_string(target.Number())));
    // Before a letter is defined for it: a refused target gets nothing.
    if (Status s = target.Recheck(); !s) return Remember(s);
    const DriveLease lease = LeaseDrive(partition);
    if (!lease) return Remember(Status::Fail("no drive letter for the partition to format"));
    const std::string drive = lease.Drive();
    if (Status s = ReadyToRun(target, *partition, drive); !s) return Remember(s);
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

Status TPartitionManager::CheckVolume(const CheckedTarget& target, const PPartitionInfo& partition) {
    if (!partition) return Remember(Status::Fail("no partition to check"));
    if (partition->DiskNumber != target.Number())
        return Remember(Status::Fail("the partition to check is on disk " + std::to_string(partition->DiskNumber) +
                                     ", not on the target disk " + std::to_string(target.Number())));
    if (Status s = target.Recheck(); !s) return Remember(s);
    const DriveLease lease = LeaseDrive(partition);
    if (!lease) return Remember(Status::Fail("no drive letter for the partition to check"));
    if (Status s = ReadyToRun(target, *partition, lease.Drive()); !s) return Remember(s);
    return Remember(CheckDrive(lease.Drive()));
}

Status TPartitionManager::CheckDrive(const std::string& drive) {
    const std::string root = drive.substr(0, std::min<std::size_t>(drive.size(), 2)) + "\\";
    if (checker_->Available() && platform_.IsVolumeReady(root)) {
        // Only a check that ran says anything: the answer of one that could
        // not start is no result, and CHKDSK is asked instead.
        for (bool correct : {true, false}) {
            const Status checked = checker_->CheckDisk(drive, correct);
            if (checked) {
                if (checker_->FileSysProblem)
                    return Status::Fail(checker_->FirstErrorLine.empty() ? "Errors found" : checker_->FirstErrorLine);
                if (checker_->FinishedOk) return Status::Ok();
                break;
            }
            LogInfo("check " + drive + (correct ? " (correcting)" : "") + ": " + checked.error);
        }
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
    if (!ran) return Status::Fail("CHKDSK " + drive + ": " + ran.error, ran.code);
    // CHKDSK's report is judged by its text (its exit codes differ between
    // versions): a report of problems is a failure.
    if (const auto problem = FirstCheckProblem(ran->output)) return Status::Fail(*problem);
    return Status::Ok();
}

Status TPartitionManager::CheckDiskVolumes(const CheckedTarget& target) {
    if (Status s = target.Recheck(); !s) return Remember(s);
    const int disk = target.Number();
    RefreshPartitions(disk);
    bool any = false;
    std::string last_failure;
    // The target's own lettered volumes, each once; nothing of another disk.
    for (const PPartitionInfo& p : Partitions(disk)) {
        if (p->DrivePath.empty() || SkipFloppy(p->DrivePath)) continue;
        const Status checked = CheckVolume(target, p);
        if (checked) any = true;
        else last_failure = checked.error;
    }
    if (any) return Remember(Status::Ok());
    return Remember(Status::Fail(last_failure.empty() ? "disk " + std::to_string(disk) + " has no volume to check"
                                                      : last_failure));
}

}  // namespace kv
