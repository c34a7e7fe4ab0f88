/*
 * Windows side of the disk manager: builds the disk list from each physical drive's descriptor and
 * geometry, works out which disks hold the running system, and checks the target again before
 * every destructive step. Refresh scans drive numbers without holding the lock and swaps the
 * finished list in, so the shared records handed out by Items and List stay valid after later
 * refreshes. ProtectedDisks, Recheck and SystemPartitionDisks ask the platform afresh on each call
 * and refuse with one shared message when the system's disks cannot be told. Operations go through
 * Ready (slot wired, target rechecked) and then an event slot; the EFI clear and the copy first
 * work through a leased drive letter, with the partition tool as fall-back.
 */
#include "disks/DiskManager.h"

#include <windows.h>
#include <objbase.h>

#include <algorithm>

#include "base/File.h"
#include "base/Handle.h"
#include "base/Log.h"
#include "base/Path.h"
#include "base/Text.h"
#include "base/Win.h"
#include "disks/DeviceDescriptor.h"
#include "base/os/OsFacts.h"
#include "base/os/SystemUtil.h"

namespace kv {
namespace {

// Branch sizes come in MB and are turned into bytes with this; a "UDSize" of 8 gives 8388608
// bytes.
constexpr std::int64_t kMB = 1048576;
// IdentifyDisk counts a disk as removable when its geometry reports any media type other than this
// one.
constexpr std::uint32_t kFixedMedia = 12;

// Copies the shared records into plain values for the decision functions, keeping their order, so
// a position those functions return indexes `parts` directly.
std::vector<TPartitionInfo> Values(const std::vector<PPartitionInfo>& parts) {
    std::vector<TPartitionInfo> out;
    out.reserve(parts.size());
    for (const PPartitionInfo& p : parts) out.push_back(*p);
    return out;
}

// The GUID text has the form {AAAAAAAA-BBBB-CCCC-DDDD-EEEEEEEEEEEE}, and the 12 characters after
// the first dash give "BBBB-CCCC-DD". The result is empty when no GUID could be made or the text
// has no dash.
std::string NewGuidTail() {
    GUID g{};
    if (FAILED(CoCreateGuid(&g))) return {};
    wchar_t text[64] = {};
    StringFromGUID2(g, text, 64);
    const std::string s = FromWide(text);  // {XXXXXXXX-XXXX-...}
    const auto dash = s.find('-');
    return dash == std::string::npos ? std::string() : s.substr(dash + 1, 12);
}

}  // namespace

// Numbers outside 0..kMaxPhysicalDrives-1, and disks whose descriptor is missing or cannot be
// parsed, give nothing. Without a geometry answer the size stays 0 and the sector size stays 512.
// The disk is removable when the descriptor says so, when the geometry's media type is not fixed,
// or when it sits on the USB bus.
std::optional<TDiskInfo> IdentifyDisk(IDiskPlatform& platform, int number) {
    if (number < 0 || number >= kMaxPhysicalDrives) return std::nullopt;
    const auto raw = platform.DeviceDescriptor(number);
    if (!raw) return std::nullopt;
    const auto desc = ParseDeviceDescriptor(*raw);
    if (!desc) return std::nullopt;
    TDiskInfo d;
    d.DiskNumber = number;
    d.Vendor = desc->Vendor;
    d.Product = desc->Product;
    d.Serial = desc->Serial;
    d.BusType = desc->BusType;
    d.Name = DiskDisplayName(*desc);
    d.InstancePath = platform.DiskInstancePath(number);
    bool removable = desc->RemovableMedia;
    if (const auto geo = platform.Geometry(number)) {
        removable = removable || geo->MediaType != kFixedMedia;
        d.Size = geo->Size;
        d.BytesPerSector = geo->BytesPerSector;
    }
    d.DiskKind = (removable || desc->BusType == kBusUsb) ? DiskKind::Removable : DiskKind::Fixed;
    d.BootStyle = 2;
    return d;
}

TDiskManager::TDiskManager(IDiskPlatform& platform, TPartitionManager& partitions)
    : platform_(platform), partitions_(partitions) {}

// Both sizes are 0 while BranchSizesMB is not wired.
std::int64_t TDiskManager::UDBytes() const { return BranchSizesMB ? BranchSizesMB().first * kMB : 0; }
std::int64_t TDiskManager::EfiBytes() const { return BranchSizesMB ? BranchSizesMB().second * kMB : 0; }

// ---------------------------------------------------------------- the list

bool TDiskManager::Refresh() {
    // Each disk is reduced to number plus name (say "0" + "Disk A" becomes "0Disk A"), so a change
    // counts only when a disk is added, removed, renumbered or renamed.
    std::vector<std::string> before;
    {
        std::scoped_lock lock(lock_);
        for (const PDiskInfo& d : list_) before.push_back(std::to_string(d->DiskNumber) + d->Name);
    }
    // The scan below runs without the lock, so readers keep seeing the old list until the swap at
    // the end.
    partitions_.ClearDrivePaths();
    std::vector<PDiskInfo> fresh;
    for (int n = 0; n < kMaxPhysicalDrives; ++n) {
        auto d = IdentifyDisk(platform_, n);
        if (!d) continue;
        const bool removable = d->DiskKind == DiskKind::Removable;
        // The filter is applied while scanning, so a disk that DiskFilter excludes never reaches
        // the list and cannot be looked up by Items.
        if ((DiskFilter == DiskFilter::FixedOnly && removable) || (DiskFilter == DiskFilter::RemovableOnly && !removable))
            continue;
        LogInfo("disk " + std::to_string(n) + ": " + d->Name + ", " + std::to_string(d->Size) + " bytes" +
                (removable ? ", removable" : ""));
        fresh.push_back(std::make_shared<TDiskInfo>(std::move(*d)));
    }
    // The comparison is by position, case-insensitive. Lists ["0Disk A", "1Stick"] and ["0Disk A",
    // "2Stick"] have the same count but differ at index 1, so changed becomes true.
    bool changed = fresh.size() != before.size();
    for (std::size_t i = 0; !changed && i < fresh.size(); ++i)
        changed = !SameText(before[i], std::to_string(fresh[i]->DiskNumber) + fresh[i]->Name);
    std::scoped_lock lock(lock_);
    list_.swap(fresh);
    list_changed_ = changed;
    // True when at least one disk passed the filter.
    return !list_.empty();
}

int TDiskManager::Count() const {
    std::scoped_lock lock(lock_);
    return static_cast<int>(list_.size());
}

PDiskInfo TDiskManager::Items(int disk) const {
    std::scoped_lock lock(lock_);
    for (const PDiskInfo& d : list_)
        if (d->DiskNumber == disk) return d;
    return nullptr;
}

std::vector<PDiskInfo> TDiskManager::List() const {
    std::scoped_lock lock(lock_);
    return list_;
}

bool TDiskManager::IsKnown(int disk) const { return Items(disk) != nullptr; }

// A disk that is not listed is reported busy, so a caller never treats an unknown number as free
// to use.
bool TDiskManager::IsDiskBusy(int disk) {
    if (!IsKnown(disk)) return true;
    return platform_.OpenExclusive(disk) == DiskOpen::Busy;
}

// Asks the platform directly and ignores the list, so a disk left out by DiskFilter can still
// answer as present.
bool TDiskManager::IsDiskPresent(int disk) { return static_cast<bool>(platform_.Geometry(disk)); }

PPartitionInfo TDiskManager::FirstPartition(int disk) const { return partitions_.Items(disk, 0); }

// All three outputs are zeroed first and stay 0 when the disk has no first partition.
void TDiskManager::FirstPartitionSpace(int disk, std::int64_t& used, std::int64_t& total, std::int64_t& free) const {
    used = total = free = 0;
    if (const PPartitionInfo p = FirstPartition(disk)) {
        used = p->UsedBytes;
        total = p->TotalBytes;
        free = p->FreeBytes;
    }
}

// Only fixed disks count. Pass 0 looks just at disks holding the boot manager and pass 1 at every
// fixed disk, and the first active partition found wins. When the disk holding it has a known boot
// style, that style is written into the shared partition record.
PPartitionInfo TDiskManager::SystemPartition() const {
    const std::vector<PDiskInfo> disks = List();
    for (int pass = 0; pass < 2; ++pass) {
        for (const PDiskInfo& d : disks) {
            if (d->DiskKind != DiskKind::Fixed || (pass == 0 && !d->HoldsBootManager)) continue;
            for (const PPartitionInfo& p : partitions_.Partitions(d->DiskNumber)) {
                if (!p->IsActive) continue;
                if (d->HoldsBootManager && d->BootStyle != 2) p->StyleOverride = d->BootStyle;
                return p;
            }
        }
    }
    return nullptr;
}

int TDiskManager::SystemDiskNumber() const {
    const PPartitionInfo p = SystemPartition();
    // Falls back to disk 0 when no system partition is found.
    return p ? p->DiskNumber : 0;
}

bool TDiskManager::MountSystemPartition(bool acquire, std::string& path) {
    path.clear();
    const PPartitionInfo p = SystemPartition();
    return p && partitions_.AcquirePath(p, acquire, path);
}

// Unlike ConfirmedEfiPartition, this may return the partition the fallback rule names, so it is
// used only for size and capacity questions.
PPartitionInfo TDiskManager::EfiPartition(int disk) const {
    const auto parts = partitions_.Partitions(disk);
    const EfiChoice c = ChooseEfiPartition(Values(parts));
    return c.Position < 0 ? nullptr : parts[static_cast<std::size_t>(c.Position)];
}

std::int64_t TDiskManager::EfiPartitionSize(int disk) const {
    // 64-bit: a partition of 4 GiB or more must not wrap to a small size
    // that would pass for "too small, grow it".
    const PPartitionInfo p = EfiPartition(disk);
    return p ? p->TotalBytes : 0;
}

PPartitionInfo TDiskManager::ConfirmedEfiPartition(int disk, const char* action) const {
    const auto parts = partitions_.Partitions(disk);
    // Clearing or releasing only a confirmed EFI partition, never the one the
    // index-1 fallback names: that may be the user's data partition.
    const auto pos = EfiPartitionForDestructiveUse(Values(parts), EfiBytes());
    // The refusal reason from the decision function goes into the log line under `action`, such as
    // "released".
    if (!pos) {
        LogWarning("disk " + std::to_string(disk) + ": EFI partition not " + action + ": " + pos.error);
        return nullptr;
    }
    return parts[static_cast<std::size_t>(*pos)];
}

Status TDiskManager::ReleaseEfiPartition(const CheckedTarget& target) {
    // No event slot is involved, so the slot argument is true and only the target check can
    // refuse.
    if (Status s = Ready(target, true, "release the EFI partition"); !s) return s;
    const int disk = target.Number();
    // The partition list is read again so that the drive letter checked below is the current one.
    partitions_.RefreshPartitions(disk);
    const PPartitionInfo p = ConfirmedEfiPartition(disk, "released");
    if (!p) return Status::Fail("disk " + std::to_string(disk) + " has no confirmed EFI partition");
    // A partition with no letter has nothing to release, which counts as success.
    if (p->DrivePath.empty()) return Status::Ok();
    const std::string drive = p->DrivePath;
    // The letter must still show this partition; a letter that moved is not ours to remove.
    if (!partitions_.DriveShowsPartition(drive, *p))
        return Status::Fail(drive + " no longer shows the EFI partition of disk " + std::to_string(disk));
    // Checked again between the drive check and the removal, since the stick may have gone in the
    // meantime.
    if (Status s = target.Recheck(); !s) return s;
    const bool removed = partitions_.RemoveLetter(p);
    LogInfo("release EFI letter " + drive + (removed ? "" : " failed"));
    if (!removed) return Status::Fail("letter " + drive + " could not be removed");
    return Status::Ok();
}

// Only the listing and the size are filled here; the capacity classes work out the rest from these
// facts and the branch sizes.
CapacityFacts TDiskManager::FactsOf(int disk) {
    const PDiskInfo d = Items(disk);
    CapacityFacts f;
    f.Listed = d != nullptr;
    if (d) f.DiskSize = d->Size;
    return f;
}

MakeCapacity TDiskManager::CheckMakeCapacity(int disk) { return MakeCapacityClass(FactsOf(disk), UDBytes(), EfiBytes()); }

UpgradeCapacity TDiskManager::CheckUpgradeCapacity(int disk) {
    CapacityFacts f = FactsOf(disk);
    if (f.Listed) {
        // A UD size that cannot be read leaves the field at its default instead of failing the
        // whole check.
        if (const Result<std::int64_t> ud = GetUDDataSize(disk)) f.UDDataSize = *ud;
        const PPartitionInfo efi = EfiPartition(disk);
        f.HasEfiPartition = efi != nullptr;
        f.EfiPartitionSize = EfiPartitionSize(disk);
        if (const PPartitionInfo first = FirstPartition(disk)) f.FirstPartitionFree = first->FreeBytes;
    }
    return UpgradeCapacityClass(f, UDBytes(), EfiBytes());
}

// The drive is taken from the Windows directory ("C:\Windows" gives "C:") and looked up among the
// partitions of listed disks. When no partition shows that drive, or the directory has no drive
// letter, the answer is false.
bool TDiskManager::HasSystemDriveSpace(std::int64_t bytes) const {
    const std::string windows = Os().WindowsDir();
    if (windows.size() < 2 || windows[1] != ':') return false;
    const std::string drive = windows.substr(0, 2);
    for (const PDiskInfo& d : List())
        for (const PPartitionInfo& p : partitions_.Partitions(d->DiskNumber))
            if (SameText(p->DrivePath, drive)) return p->FreeBytes >= bytes;
    return false;
}

std::optional<StickIdentity> TDiskManager::FindStickIdentity(int disk) {
    const PDiskInfo d = Items(disk);
    // Only a listed removable disk with the hidden-area lister wired is asked.
    if (!d || d->DiskKind != DiskKind::Removable || !OnFbinstList) return std::nullopt;
    const Result<std::vector<std::string>> listed = OnFbinstList(d->DiskNumber);
    if (!listed) return std::nullopt;
    const std::vector<std::string>& files = *listed;
    // The first listed entry that contains the marker path decides the versions.
    const auto marker =
        std::find_if(files.begin(), files.end(), [](const std::string& f) { return ContainsText(f, "VODU/Ver_"); });
    if (marker == files.end()) return std::nullopt;
    StickIdentity found;
    std::string identity = Trim(d->DiskId);
    std::string name = *marker;
    // The folder prefix is found case-insensitively and its 5 characters are cut out.
    // "VODU/Ver_1_2_3" becomes "Ver_1_2_3", which splits into "Ver", "1", "2", "3", and version
    // fields that are missing stay empty.
    const auto at = LowerAscii(name).find("vodu/");
    if (at != std::string::npos) name.erase(at, 5);
    const std::vector<std::string> parts = Split(name, '_');
    if (parts.size() > 1) found.version1 = parts[1];
    if (parts.size() > 2) found.version2 = parts[2];
    if (parts.size() > 3) found.version3 = parts[3];
    // When no identity is stored yet, the device ID tail of the parent of the first lettered
    // partition is used, and a new GUID tail after that.
    if (identity.empty()) {
        for (const PPartitionInfo& p : partitions_.Partitions(d->DiskNumber)) {
            if (p->DrivePath.empty()) continue;
            identity = DeviceIdTail(platform_.ParentDeviceId(p->DrivePath));
            break;
        }
    }
    if (identity.empty()) identity = NewGuidTail();
    if (identity.empty()) return std::nullopt;
    // The identity is stored in the shared disk record, so later calls for this disk return the
    // same identity until the list is rebuilt.
    d->DiskId = identity;
    found.identity = identity;
    return found;
}

// ---------------------------------------------------------------- safety

namespace {

// The one refusal given whenever the system's disks cannot be determined; NoTargetReason shows it
// to the user.
constexpr char kSystemDisksUnknown[] = "无法确定当前系统所在的磁盘，为安全起见不提供目标磁盘。";

// The disk numbers a volume lies on; empty when it does not answer.
std::vector<int> DisksOf(const std::vector<DiskExtent>& extents) {
    // Distinct numbers in first-seen order, so a volume spanning disks 1, 2 and 1 gives [1, 2].
    std::vector<int> out;
    for (const DiskExtent& e : extents)
        if (std::find(out.begin(), out.end(), e.DiskNumber) == out.end()) out.push_back(e.DiskNumber);
    return out;
}

}  // namespace

Result<std::vector<int>> TDiskManager::SystemPartitionDisks() {
    using R = Result<std::vector<int>>;
    std::vector<int> out;
    // The system's own record, on whatever bus its disk is (a system started
    // from a USB disk has its system partition there).
    const std::string record = SystemPartitionRecord ? Trim(SystemPartitionRecord()) : std::string();
    // A record that names no volume with extents fails at once instead of falling back to the
    // rule, since the system said where its partition is.
    if (!record.empty()) {
        for (const VolumeName& v : platform_.Volumes())
            if (SameText(v.device, record)) out = DisksOf(v.extents);
        if (out.empty()) {
            LogWarning("the system partition " + record + " shows no disk");
            return R::Fail(kSystemDisksUnknown);
        }
    }
    // The active/EFI rule over fresh layouts, not over the partition list,
    // which may not have been read yet: the disk that holds the boot
    // manager (any bus), else the first fixed disk with an active partition.
    const std::vector<PDiskInfo> disks = List();
    int by_rule = -1;
    // Layouts are read fresh from the platform. Disks whose layout is unreadable, undecodable or
    // dynamic are skipped, and the first disk with an active partition ends both loops.
    for (int pass = 0; pass < 2 && by_rule < 0; ++pass) {
        for (const PDiskInfo& d : disks) {
            if (pass == 0 ? !d->HoldsBootManager : d->DiskKind != DiskKind::Fixed) continue;
            const auto bytes = platform_.DriveLayout(d->DiskNumber);
            if (!bytes) continue;
            const auto layout = DecodeDriveLayout(*bytes);
            if (!layout || IsDynamicDisk(*layout)) continue;
            const auto records = BuildPartitionRecords(d->DiskNumber, *layout);
            if (std::any_of(records.begin(), records.end(), [](const TPartitionInfo& p) { return p.IsActive; })) {
                by_rule = d->DiskNumber;
                break;
            }
        }
    }
    // The rule's disk is added to the record's disks when they differ, so the result can name two
    // disks; SystemDiskForBootCode refuses in that case.
    if (by_rule >= 0 && std::find(out.begin(), out.end(), by_rule) == out.end()) out.push_back(by_rule);
    if (out.empty()) {
        LogWarning("no disk holds an answer for the system partition");
        return R::Fail(kSystemDisksUnknown);
    }
    return R::Ok(std::move(out));
}

Result<std::vector<ProtectedDisk>> TDiskManager::ProtectedDisks() {
    using R = Result<std::vector<ProtectedDisk>>;
    std::vector<ProtectedDisk> out;
    // A drive that should be protected but shows no disk fails the whole
    // answer: guessing "nothing to protect" would offer the system disk.
    auto add = [&](const std::string& path, ProtectedRole role) -> bool {
        // A path without a drive letter fails the whole answer, because the drive it lies on
        // cannot be protected.
        if (path.size() < 2 || path[1] != ':') return false;
        const std::string drive = path.substr(0, 2);
        const std::vector<int> on = DisksOf(platform_.VolumeExtents(drive));
        if (on.empty()) {
            // Only the program may run from a drive on no disk at all (an
            // optical drive); the system and its page files are always on one.
            const std::uint32_t type = platform_.DriveType(drive + "\\");
            // A running program on a drive that is neither fixed nor removable is skipped; every
            // other drive with no disk fails.
            if (role == ProtectedRole::RunningProgram && type != DRIVE_FIXED && type != DRIVE_REMOVABLE) return true;
            LogWarning("protected drive " + drive + " shows no disk");
            return false;
        }
        // A disk may appear several times under different roles, once for each role and volume
        // that lies on it.
        for (int n : on) out.push_back({n, role});
        return true;
    };
    // The Windows directory is checked first, then the drives the caller supplies, then the system
    // partition's disks; any failure ends the answer with the shared refusal.
    if (!add(Os().WindowsDir(), ProtectedRole::WindowsDirectory)) return R::Fail(kSystemDisksUnknown);
    if (ProtectedDrives)
        for (const auto& [drive, role] : ProtectedDrives())
            if (!add(drive, role)) return R::Fail(kSystemDisksUnknown);
    const auto system = SystemPartitionDisks();
    if (!system) return R::Fail(system.error);
    for (int n : *system) out.push_back({n, ProtectedRole::SystemPartition});
    return R::Ok(std::move(out));
}

// Each call works out the protected disks anew, so asking for every listed disk repeats the
// platform queries.
bool TDiskManager::MayOfferAsTarget(int disk) {
    const auto protected_disks = ProtectedDisks();
    return protected_disks && kv::MayOfferAsTarget(disk, *protected_disks);
}

std::string TDiskManager::NoTargetReason() {
    const auto protected_disks = ProtectedDisks();
    return protected_disks ? std::string() : protected_disks.error;
}

DiskIdentity TDiskManager::IdentityOf(const TDiskInfo& d) const {
    return DiskIdentity{d.DiskNumber, d.Vendor, d.Product, d.Serial, static_cast<std::uint64_t>(d.Size), d.InstancePath};
}

// The disk is read again from the platform instead of the list, so a stick swapped since the last
// Refresh shows its new identity. A disk that does not answer is passed on as absent, and
// kv::CheckTarget decides.
Status TDiskManager::Recheck(const DiskIdentity& queued) {
    const auto protected_disks = ProtectedDisks();
    if (!protected_disks) {
        LogWarning("target disk " + std::to_string(queued.number) + " refused: " + protected_disks.error);
        return Status::Fail(protected_disks.error);
    }
    std::optional<DiskIdentity> now;
    if (const auto d = IdentifyDisk(platform_, queued.number)) now = IdentityOf(*d);
    const Status s = kv::CheckTarget(queued, now, *protected_disks);
    if (!s) LogWarning("target disk " + std::to_string(queued.number) + " refused: " + s.error);
    return s;
}

Result<CheckedTarget> TDiskManager::CheckTarget(const DiskIdentity& queued) {
    if (Status s = Recheck(queued); !s) return Result<CheckedTarget>::Fail(s.error);
    // The CheckedTarget keeps a pointer to this manager as its guard, so it must not outlive the
    // manager.
    return Result<CheckedTarget>::Ok(CheckedTarget(*this, queued));
}

Result<SystemBootDisk> TDiskManager::SystemDiskForBootCode() {
    using R = Result<SystemBootDisk>;
    const auto system = SystemPartitionDisks();
    if (!system) return R::Fail(system.error);
    // One disk, or the boot code would go where the record and the rule disagree.
    if (system->size() != 1) return R::Fail(kSystemDisksUnknown);
    // The identity is read from the disk as it is now, and RecheckSystemBootDisk later compares
    // against it.
    const auto d = IdentifyDisk(platform_, system->front());
    if (!d) return R::Fail(kSystemDisksUnknown);
    return R::Ok(SystemBootDisk(IdentityOf(*d)));
}

// ---------------------------------------------------------------- operations

Status TDiskManager::Ready(const CheckedTarget& target, bool slot, const char* operation) const {
    // The slot is checked before the target, so an unwired operation fails without asking the
    // platform.
    if (!slot) return Status::Fail(std::string("nothing can ") + operation);
    return target.Recheck();
}

Status TDiskManager::FormatFirstPartition(const CheckedTarget& target, FileSystem file_system,
                                          const std::string& label) {
    if (Status s = Ready(target, static_cast<bool>(OnFormatPartition), "format a partition"); !s) return s;
    return OnFormatPartition(target, file_system, label);
}

Status TDiskManager::CreateEfiPartition(const CheckedTarget& target) {
    if (Status s = Ready(target, static_cast<bool>(OnCreateEfiPartition), "create an EFI partition"); !s) return s;
    Status made = OnCreateEfiPartition(target);
    // Only a successful create refreshes the partition list.
    if (made) partitions_.RefreshPartitions(target.Number());
    return made;
}

Status TDiskManager::DeletePartition(const CheckedTarget& target, int index) {
    if (Status s = Ready(target, static_cast<bool>(OnDeletePartition), "delete a partition"); !s) return s;
    return OnDeletePartition(target, index);
}

Status TDiskManager::ResizePartition(const CheckedTarget& target, int index, int mb, ResizeSide side) {
    if (Status s = Ready(target, static_cast<bool>(OnResizePartition), "resize a partition"); !s) return s;
    Status resized = OnResizePartition(target, index, mb, side);
    if (resized) partitions_.RefreshPartitions(target.Number());
    return resized;
}

Status TDiskManager::InitDisk(const CheckedTarget& target) {
    if (Status s = Ready(target, static_cast<bool>(OnInitDisk), "initialise a disk"); !s) return s;
    Status initialised = OnInitDisk(target);
    // The list is refreshed whether or not the tool succeeded, so it matches whatever the disk now
    // holds.
    partitions_.RefreshPartitions(target.Number());
    return initialised;
}

Status TDiskManager::RemoveUDArea(const CheckedTarget& target) {
    // Both slots must be wired before the area is removed, since initialising the disk again is
    // the second half of this operation. InitDisk checks the target once more before it runs.
    if (Status s = Ready(target, OnRemoveUD && OnInitDisk, "remove the UD area"); !s) return s;
    if (Status removed = OnRemoveUD(target); !removed) return removed;
    return InitDisk(target);
}

Status TDiskManager::FormatUD(const CheckedTarget& target, const UDFormatOptions& options) {
    if (Status s = Ready(target, static_cast<bool>(OnFbinstFormat), "format the UD area"); !s) return s;
    return OnFbinstFormat(target, options);
}

Status TDiskManager::AddFileToUD(const CheckedTarget& target, const std::string& file, bool extended,
                                 const std::string& name_in_area) {
    // A missing file fails before the target is checked.
    if (!FileExists(file)) return Status::Fail("file not found: " + file);
    if (Status s = Ready(target, static_cast<bool>(OnFbinstAdd), "add files to the UD area"); !s) return s;
    return OnFbinstAdd(target, extended, name_in_area, file);
}

Status TDiskManager::AddFilesToUD(const CheckedTarget& target, const std::vector<std::string>& list,
                                  const UDProgress& progress, void* owner, const std::string& target_folder,
                                  const std::string& base_folder) {
    // No target check up front: each file below does its own check right before it is written.
    if (!OnFbinstAdd) return Status::Fail("nothing can add files to the UD area");
    std::int64_t total = 0, done = 0;
    if (progress)
        for (const std::string& f : list) total += static_cast<std::int64_t>(GetFileSize64(f));
    const std::string base = IncludeTrailingBackslash(base_folder);
    // Stays a failure when the list is empty or holds only directories.
    Status result = Status::Fail("no file to add to the UD area");
    for (const std::string& f : list) {
        if (DirectoryExists(f)) continue;
        if (progress) progress(owner, done, total);
        std::string rel = f;
        // The base folder's prefix is removed from the file's path. With base "D:\src" and file
        // "D:\src\boot\a.bin" the name in the area becomes target_folder + "boot\a.bin".
        if (!base_folder.empty() && StartsWithText(rel, base)) rel = rel.substr(base.size());
        // Each file is a write of its own: a stick swapped between two files
        // gets none of the rest.
        result = target.Recheck();
        if (result) result = OnFbinstAdd(target, true, target_folder + rel, f);
        if (!result) break;
        // Progress is reported before each file, so a full `done` equal to `total` is never
        // reported.
        done += static_cast<std::int64_t>(GetFileSize64(f));
    }
    return result;
}

Status TDiskManager::SetUDMenu(const CheckedTarget& target, const std::string& menu_file) {
    if (Status s = Ready(target, static_cast<bool>(OnFbinstAddMenu), "set the UD menu"); !s) return s;
    return OnFbinstAddMenu(target, menu_file);
}

Status TDiskManager::ClearUD(const CheckedTarget& target) {
    if (Status s = Ready(target, static_cast<bool>(OnFbinstClear), "clear the UD area"); !s) return s;
    return OnFbinstClear(target);
}

// Needs a listed disk and a wired reader; no target check, because this only reads.
Result<std::int64_t> TDiskManager::GetUDDataSize(int disk) {
    if (!IsKnown(disk)) return Result<std::int64_t>::Fail("disk " + std::to_string(disk) + " is not listed");
    if (!OnFbinstDataSize) return Result<std::int64_t>::Fail("nothing can read the UD area");
    return OnFbinstDataSize(disk);
}

Status TDiskManager::ClearEfiPartition(const CheckedTarget& target) {
    if (Status s = Ready(target, true, "clear the EFI partition"); !s) return s;
    const int disk = target.Number();
    // Unlike ReleaseEfiPartition, the partition list is not read again here.
    const PPartitionInfo efi = ConfirmedEfiPartition(disk, "cleared");
    if (!efi) return Status::Fail("disk " + std::to_string(disk) + " has no confirmed EFI partition");
    bool cleared = false;
    {
        // The lease lasts for this block only. An early return on a failed recheck still ends it,
        // and a lease that fails or points at another partition leaves `cleared` false.
        const DriveLease lease = partitions_.LeaseDrive(efi);
        if (lease && partitions_.DriveShowsPartition(lease.Drive(), *efi)) {
            // The root itself is never a delete target: each entry in it is.
            cleared = true;
            const std::string root = lease.Drive() + "\\";
            WIN32_FIND_DATAW fd{};
            UniqueFindHandle find(FindFirstFileW(ToWide(root + "*").c_str(), &fd));
            if (find) {
                do {
                    const std::wstring name = fd.cFileName;
                    if (name == L"." || name == L"..") continue;
                    // Checked before each entry, so a stick pulled halfway through is not written
                    // any further.
                    if (Status s = target.Recheck(); !s) return s;
                    if (!ShellDeleteFiles(root + FromWide(name))) cleared = false;
                } while (FindNextFileW(find.Get(), &fd));
            }
        }
    }
    Status result = cleared ? Status::Ok() : Status::Fail("the EFI partition of disk " + std::to_string(disk) +
                                                          " could not be cleared");
    // The partition tool is tried when the drive route failed, checking the target again first.
    if (!cleared && OnDeletePartitionFiles) {
        result = target.Recheck();
        if (result) result = OnDeletePartitionFiles(target, efi->PartitionIndex);
    }
    LogInfo("clear EFI partition of disk " + std::to_string(disk) + (result ? "" : " failed"));
    return result;
}

Status TDiskManager::CopyToPartition(const CheckedTarget& target, int index, std::uint32_t timeout_ms,
                                     const std::string& destination, const std::string& source) {
    if (Status s = Ready(target, true, "copy to a partition"); !s) return s;
    const int disk = target.Number();
    // Writing into "the EFI partition" needs a confirmed one: the index-1
    // fallback may be the user's data partition.
    const PPartitionInfo part = index == -1 ? ConfirmedEfiPartition(disk, "written") : partitions_.Items(disk, index);
    if (!part)
        return Status::Fail("disk " + std::to_string(disk) + " has no partition " +
                            (index == -1 ? std::string("confirmed as EFI") : std::to_string(index)) + " to copy to");
    bool copied = false;
    // Treated as Vista or later while the version question is not wired.
    const bool vista = IsVistaOrLater ? IsVistaOrLater() : true;
    if (vista) {
        const DriveLease lease = partitions_.LeaseDrive(part);
        if (lease && platform_.IsVolumeReady(lease.Drive() + "\\") &&
            partitions_.DriveShowsPartition(lease.Drive(), *part)) {
            if (Status s = target.Recheck(); !s) return s;
            const std::string root = lease.Drive() + "\\";
            std::string to = root;
            if (!destination.empty()) {
                const bool source_is_file = FileExists(source);
                to = root + destination;
                // When the source is a file and the destination has an extension, only the
                // destination's folder is created. With source "a.efi" and destination
                // "EFI\BOOT\bootx64.efi", that is "X:\EFI\BOOT". Otherwise the destination itself
                // is created as a folder.
                ForceDirectories(source_is_file && !ExtractFileExt(destination).empty() ? ExtractFilePath(to) : to);
            }
            copied = ShellCopyFiles(source, to);
        }
    }
    if (copied) return Status::Ok();
    // The lease has ended by now. The tool gets the partition's own index, so -1 is never passed
    // on.
    if (OnCopyToPartition) {
        if (Status s = target.Recheck(); !s) return s;
        return OnCopyToPartition(target, part->PartitionIndex, source, destination, timeout_ms);
    }
    return Status::Fail(source + " could not be copied to partition " + std::to_string(part->PartitionIndex) +
                        " of disk " + std::to_string(disk));
}

Status TDiskManager::WriteBootRecord(const CheckedTarget& target, int index, const std::string& file) {
    // A partition that does not exist fails before the target check or the tool; index -1 is the
    // master boot record and skips this check.
    if (index != -1 && !partitions_.Items(target.Number(), index))
        return Status::Fail("disk " + std::to_string(target.Number()) + " has no partition " + std::to_string(index));
    if (Status s = Ready(target, static_cast<bool>(OnWriteBootRecord), "write a boot record"); !s) return s;
    return OnWriteBootRecord(target, index, file);
}

Status TDiskManager::RecheckSystemBootDisk(const SystemBootDisk& disk) {
    // The system disk is worked out again, so a changed record or rule also refuses the write.
    const auto system = SystemDiskForBootCode();
    if (!system) return Status::Fail(system.error);
    // The whole identity must match, including serial and instance path.
    if (!(system->Identity() == disk.Identity())) return Status::Fail("目标磁盘已更换，任务已停止。");
    const auto bytes = platform_.DriveLayout(disk.Number());
    const auto layout = bytes ? DecodeDriveLayout(*bytes) : Result<DiskLayout>::Fail(bytes.error);
    // A layout that cannot be read, or any style other than MBR, refuses.
    if (!layout || layout->Style != kStyleMbr)
        return Status::Fail("disk " + std::to_string(disk.Number()) + " has no MBR boot-code area");
    return Status::Ok();
}

Result<std::vector<std::uint8_t>> TDiskManager::ReadSystemDiskStart(std::size_t bytes) {
    // Reads the disk SystemDiskNumber names, so when no system partition is found it reads disk 0.
    return platform_.ReadDiskStart(SystemDiskNumber(), bytes);
}

Status TDiskManager::WriteSystemBootCode(const SystemBootDisk& disk, const std::string& code_file) {
    // The slot is checked first, so an unwired write fails without asking the platform.
    if (!OnWriteSystemBootCode) return Status::Fail("nothing can write the boot code");
    // Still the disk it was, still the system partition's, still MBR: the
    // only write this program makes to the system disk.
    if (Status s = RecheckSystemBootDisk(disk); !s) return s;
    LogInfo("write the boot code of system disk " + std::to_string(disk.Number()) + " from " + code_file);
    return OnWriteSystemBootCode(disk, code_file);
}

}  // namespace kv
