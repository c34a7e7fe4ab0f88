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

constexpr std::int64_t kMB = 1048576;
constexpr std::uint32_t kFixedMedia = 12;

std::vector<TPartitionInfo> Values(const std::vector<PPartitionInfo>& parts) {
    std::vector<TPartitionInfo> out;
    out.reserve(parts.size());
    for (const PPartitionInfo& p : parts) out.push_back(*p);
    return out;
}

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

std::int64_t TDiskManager::UDBytes() const { return BranchSizesMB ? BranchSizesMB().first * kMB : 0; }
std::int64_t TDiskManager::EfiBytes() const { return BranchSizesMB ? BranchSizesMB().second * kMB : 0; }

// ---------------------------------------------------------------- the list

bool TDiskManager::Refresh() {
    std::vector<std::string> before;
    {
        std::scoped_lock lock(lock_);
        for (const PDiskInfo& d : list_) before.push_back(std::to_string(d->DiskNumber) + d->Name);
    }
    partitions_.ClearDrivePaths();
    std::vector<PDiskInfo> fresh;
    for (int n = 0; n < kMaxPhysicalDrives; ++n) {
        auto d = IdentifyDisk(platform_, n);
        if (!d) continue;
        const bool removable = d->DiskKind == DiskKind::Removable;
        if ((DiskFilter == DiskFilter::FixedOnly && removable) || (DiskFilter == DiskFilter::RemovableOnly && !removable))
            continue;
        LogInfo("disk " + std::to_string(n) + ": " + d->Name + ", " + std::to_string(d->Size) + " bytes" +
                (removable ? ", removable" : ""));
        fresh.push_back(std::make_shared<TDiskInfo>(std::move(*d)));
    }
    bool changed = fresh.size() != before.size();
    for (std::size_t i = 0; !changed && i < fresh.size(); ++i)
        changed = !SameText(before[i], std::to_string(fresh[i]->DiskNumber) + fresh[i]->Name);
    std::scoped_lock lock(lock_);
    list_.swap(fresh);
    list_changed_ = changed;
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

bool TDiskManager::IsDiskBusy(int disk) {
    if (!IsKnown(disk)) return true;
    return platform_.OpenExclusive(disk) == DiskOpen::Busy;
}

bool TDiskManager::IsDiskPresent(int disk) { return static_cast<bool>(platform_.Geometry(disk)); }

PPartitionInfo TDiskManager::FirstPartition(int disk) const { return partitions_.Items(disk, 0); }

void TDiskManager::FirstPartitionSpace(int disk, std::int64_t& used, std::int64_t& total, std::int64_t& free) const {
    used = total = free = 0;
    if (const PPartitionInfo p = FirstPartition(disk)) {
        used = p->UsedBytes;
        total = p->TotalBytes;
        free = p->FreeBytes;
    }
}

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
    return p ? p->DiskNumber : 0;
}

bool TDiskManager::MountSystemPartition(bool acquire, std::string& path) {
    path.clear();
    const PPartitionInfo p = SystemPartition();
    return p && partitions_.AcquirePath(p, acquire, path);
}

PPartitionInfo TDiskManager::EfiPartition(int disk) const {
    const auto parts = partitions_.Partitions(disk);
    const EfiChoice c = ChooseEfiPartition(Values(parts));
    return c.Position < 0 ? nullptr : parts[static_cast<std::size_t>(c.Position)];
}

std::uint32_t TDiskManager::EfiPartitionSize(int disk) const {
    const PPartitionInfo p = EfiPartition(disk);
    return p ? static_cast<std::uint32_t>(p->TotalBytes) : 0;
}

PPartitionInfo TDiskManager::ConfirmedEfiPartition(int disk, const char* action) const {
    const auto parts = partitions_.Partitions(disk);
    // Clearing or releasing only a confirmed EFI partition, never the one the
    // index-1 fallback names: that may be the user's data partition.
    const auto pos = EfiPartitionForDestructiveUse(Values(parts), EfiBytes());
    if (!pos) {
        LogWarning("disk " + std::to_string(disk) + ": EFI partition not " + action + ": " + pos.error);
        return nullptr;
    }
    return parts[static_cast<std::size_t>(*pos)];
}

Status TDiskManager::ReleaseEfiPartition(int disk) {
    if (Status s = Usable(disk, true, "release the EFI partition"); !s) return s;
    partitions_.RefreshPartitions(disk);
    const PPartitionInfo p = ConfirmedEfiPartition(disk, "released");
    if (!p) return Status::Fail("disk " + std::to_string(disk) + " has no confirmed EFI partition");
    if (p->DrivePath.empty()) return Status::Ok();
    const std::string drive = p->DrivePath;
    // The letter must still show this partition; a letter that moved is not ours to remove.
    if (!partitions_.DriveShowsPartition(drive, *p))
        return Status::Fail(drive + " no longer shows the EFI partition of disk " + std::to_string(disk));
    const bool removed = partitions_.RemoveLetter(p);
    LogInfo("release EFI letter " + drive + (removed ? "" : " failed"));
    if (!removed) return Status::Fail("letter " + drive + " could not be removed");
    return Status::Ok();
}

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
        if (const Result<std::int64_t> ud = GetUDDataSize(disk)) f.UDDataSize = *ud;
        const PPartitionInfo efi = EfiPartition(disk);
        f.HasEfiPartition = efi != nullptr;
        f.EfiPartitionSize = EfiPartitionSize(disk);
        if (const PPartitionInfo first = FirstPartition(disk)) f.FirstPartitionFree = first->FreeBytes;
    }
    return UpgradeCapacityClass(f, UDBytes(), EfiBytes());
}

bool TDiskManager::HasSystemDriveSpace(std::int64_t bytes) const {
    const std::string windows = Os().WindowsDir();
    if (windows.size() < 2 || windows[1] != ':') return false;
    const std::string drive = windows.substr(0, 2);
    for (const PDiskInfo& d : List())
        for (const PPartitionInfo& p : partitions_.Partitions(d->DiskNumber))
            if (SameText(p->DrivePath, drive)) return p->FreeBytes >= bytes;
    return false;
}

std::optional<StickIdentity> TDiskManager::FindStickIdentity() {
    StickIdentity found;
    for (const PDiskInfo& d : List()) {
        if (d->DiskKind != DiskKind::Removable || !OnFbinstList) continue;
        const Result<std::vector<std::string>> listed = OnFbinstList(d->DiskNumber);
        if (!listed) continue;
        const std::vector<std::string>& files = *listed;
        const auto marker = std::find_if(files.begin(), files.end(),
                                         [](const std::string& f) { return ContainsText(f, "VODU/Ver_"); });
        if (marker == files.end()) continue;
        std::string identity = Trim(d->DiskId);
        std::string name = *marker;
        const auto at = LowerAscii(name).find("vodu/");
        if (at != std::string::npos) name.erase(at, 5);
        const std::vector<std::string> parts = Split(name, '_');
        if (parts.size() > 1) found.version1 = parts[1];
        if (parts.size() > 2) found.version2 = parts[2];
        if (parts.size() > 3) found.version3 = parts[3];
        if (identity.empty()) {
            for (const PPartitionInfo& p : partitions_.Partitions(d->DiskNumber)) {
                if (p->DrivePath.empty()) continue;
                identity = DeviceIdTail(platform_.ParentDeviceId(p->DrivePath));
                break;
            }
        }
        if (identity.empty()) identity = NewGuidTail();
        d->DiskId = identity;
        found.identity = identity;
        if (!identity.empty()) return found;
    }
    return std::nullopt;
}

// ---------------------------------------------------------------- safety

std::vector<ProtectedDisk> TDiskManager::ProtectedDisks() {
    std::vector<ProtectedDisk> out;
    auto add = [&](const std::string& drive, ProtectedRole role) {
        if (drive.size() < 2 || drive[1] != ':') return;
        for (const DiskExtent& e : platform_.VolumeExtents(drive.substr(0, 2)).extents)
            out.push_back({e.DiskNumber, role});
    };
    add(Os().WindowsDir(), ProtectedRole::WindowsDirectory);
    if (ProtectedDrives)
        for (const std::string& d : ProtectedDrives()) add(d, ProtectedRole::RunningProgram);
    if (const PPartitionInfo sys = SystemPartition()) out.push_back({sys->DiskNumber, ProtectedRole::SystemPartition});
    return out;
}

bool TDiskManager::MayOfferAsTarget(int disk) { return kv::MayOfferAsTarget(disk, ProtectedDisks()); }

DiskIdentity TDiskManager::IdentityOf(const TDiskInfo& d) const {
    return DiskIdentity{d.DiskNumber, d.Vendor, d.Product, d.Serial, static_cast<std::uint64_t>(d.Size)};
}

Status TDiskManager::CheckTarget(const DiskIdentity& queued) {
    std::optional<DiskIdentity> now;
    if (const auto d = IdentifyDisk(platform_, queued.number)) now = IdentityOf(*d);
    const Status s = kv::CheckTarget(queued, now, ProtectedDisks());
    if (!s) LogWarning("target disk " + std::to_string(queued.number) + " refused: " + s.error);
    return s;
}

// ---------------------------------------------------------------- operations

Status TDiskManager::Usable(int disk, bool slot, const char* operation) const {
    if (!IsKnown(disk)) return Status::Fail("disk " + std::to_string(disk) + " is not listed");
    if (!slot) return Status::Fail(std::string("nothing can ") + operation);
    return Status::Ok();
}

Status TDiskManager::FormatFirstPartition(int disk, FileSystem file_system, const std::string& label) {
    if (Status s = Usable(disk, static_cast<bool>(OnFormatPartition), "format a partition"); !s) return s;
    return OnFormatPartition(disk, file_system, label);
}

Status TDiskManager::CreateEfiPartition(int disk) {
    if (Status s = Usable(disk, static_cast<bool>(OnCreateEfiPartition), "create an EFI partition"); !s) return s;
    Status made = OnCreateEfiPartition(disk);
    if (made) partitions_.RefreshPartitions(disk);
    return made;
}

Status TDiskManager::DeletePartition(int disk, int index) {
    if (Status s = Usable(disk, static_cast<bool>(OnDeletePartition), "delete a partition"); !s) return s;
    return OnDeletePartition(disk, index);
}

Status TDiskManager::ResizePartition(int disk, int index, int mb, ResizeSide side) {
    if (Status s = Usable(disk, static_cast<bool>(OnResizePartition), "resize a partition"); !s) return s;
    Status resized = OnResizePartition(disk, index, mb, side);
    if (resized) partitions_.RefreshPartitions(disk);
    return resized;
}

Status TDiskManager::RemoveUDArea(int disk) {
    if (Status s = Usable(disk, OnRemoveUD && OnInitDisk, "remove the UD area"); !s) return s;
    if (Status removed = OnRemoveUD(disk); !removed) return removed;
    if (Status initialised = OnInitDisk(disk); !initialised) return initialised;
    partitions_.RefreshPartitions(disk);
    return Status::Ok();
}

Status TDiskManager::FormatUD(int disk, const UDFormatOptions& options) {
    if (Status s = Usable(disk, static_cast<bool>(OnFbinstFormat), "format the UD area"); !s) return s;
    return OnFbinstFormat(disk, options);
}

Status TDiskManager::AddFileToUD(int disk, const std::string& file, bool extended, const std::string& name_in_area) {
    if (Status s = Usable(disk, static_cast<bool>(OnFbinstAdd), "add files to the UD area"); !s) return s;
    if (!FileExists(file)) return Status::Fail("file not found: " + file);
    return OnFbinstAdd(disk, extended, name_in_area, file);
}

Status TDiskManager::AddFilesToUD(int disk, const std::vector<std::string>& list, const UDProgress& progress,
                                  void* owner, const std::string& target_folder, const std::string& base_folder) {
    if (Status s = Usable(disk, static_cast<bool>(OnFbinstAdd), "add files to the UD area"); !s) return s;
    std::int64_t total = 0, done = 0;
    if (progress)
        for (const std::string& f : list) total += static_cast<std::int64_t>(GetFileSize64(f));
    const std::string base = IncludeTrailingBackslash(base_folder);
    Status result = Status::Fail("no file to add to the UD area");
    for (const std::string& f : list) {
        if (DirectoryExists(f)) continue;
        if (progress) progress(owner, done, total);
        std::string rel = f;
        if (!base_folder.empty() && StartsWithText(rel, base)) rel = rel.substr(base.size());
        result = OnFbinstAdd(disk, true, target_folder + rel, f);
        if (!result) break;
        done += static_cast<std::int64_t>(GetFileSize64(f));
    }
    return result;
}

Status TDiskManager::SetUDMenu(int disk, const std::string& menu_file) {
    if (Status s = Usable(disk, static_cast<bool>(OnFbinstAddMenu), "set the UD menu"); !s) return s;
    return OnFbinstAddMenu(disk, menu_file);
}

Status TDiskManager::ClearUD(int disk) {
    if (Status s = Usable(disk, static_cast<bool>(OnFbinstClear), "clear the UD area"); !s) return s;
    return OnFbinstClear(disk);
}

Result<std::int64_t> TDiskManager::GetUDDataSize(int disk) {
    if (Status s = Usable(disk, static_cast<bool>(OnFbinstDataSize), "read the UD area"); !s)
        return Result<std::int64_t>::Fail(s.error);
    return OnFbinstDataSize(disk);
}

Status TDiskManager::ClearEfiPartition(int disk) {
    if (Status s = Usable(disk, true, "clear the EFI partition"); !s) return s;
    const PPartitionInfo efi = ConfirmedEfiPartition(disk, "cleared");
    if (!efi) return Status::Fail("disk " + std::to_string(disk) + " has no confirmed EFI partition");
    std::string path;
    bool cleared = false;
    if (partitions_.AcquirePath(efi, true, path) && path.size() == 2 && path[1] == ':' &&
        partitions_.DriveShowsPartition(path, *efi)) {
        // The root itself is never a delete target: each entry in it is.
        cleared = true;
        const std::string root = path + "\\";
        WIN32_FIND_DATAW fd{};
        UniqueFindHandle find(FindFirstFileW(ToWide(root + "*").c_str(), &fd));
        if (find) {
            do {
                const std::wstring name = fd.cFileName;
                if (name == L"." || name == L"..") continue;
                if (!ShellDeleteFiles(root + FromWide(name))) cleared = false;
            } while (FindNextFileW(find.Get(), &fd));
        }
        std::string released;
        partitions_.AcquirePath(efi, false, released);
    }
    Status result = cleared ? Status::Ok() : Status::Fail("the EFI partition of disk " + std::to_string(disk) +
                                                          " could not be cleared");
    if (!cleared && OnDeletePartitionFiles) result = OnDeletePartitionFiles(disk, efi->PartitionIndex);
    LogInfo("clear EFI partition of disk " + std::to_string(disk) + (result ? "" : " failed"));
    return result;
}

Status TDiskManager::CopyToPartition(int disk, int index, std::uint32_t timeout_ms, const std::string& destination,
                                     const std::string& source) {
    if (Status s = Usable(disk, true, "copy to a partition"); !s) return s;
    const PPartitionInfo part = index == -1 ? EfiPartition(disk) : partitions_.Items(disk, index);
    bool copied = false;
    const bool vista = IsVistaOrLater ? IsVistaOrLater() : true;
    if (part && vista) {
        std::string path;
        if (partitions_.AcquirePath(part, true, path) && platform_.IsVolumeReady(path + "\\") &&
            partitions_.DriveShowsPartition(path, *part)) {
            const std::string root = path + "\\";
            std::string target = root;
            if (!destination.empty()) {
                const bool source_is_file = FileExists(source);
                target = root + destination;
                ForceDirectories(source_is_file && !ExtractFileExt(destination).empty() ? ExtractFilePath(target)
                                                                                        : target);
            }
            copied = ShellCopyFiles(source, target);
        }
        std::string released;
        partitions_.AcquirePath(part, false, released);
    }
    if (copied) return Status::Ok();
    if (OnCopyToPartition) {
        const int tool_index = part ? part->PartitionIndex : index;
        return OnCopyToPartition(disk, tool_index, source, destination, timeout_ms);
    }
    return Status::Fail(source + " could not be copied to partition " + std::to_string(index) + " of disk " +
                        std::to_string(disk));
}

}  // namespace kv
