/*
 * Pure decisions for making and upgrading sticks: capacity classes from gathered sizes, which
 * partition counts as EFI and whether it may be altered, and whether a disk may be a target. It
 * also covers FORMAT labels, file-system names and CHKDSK reports. EfiPartitionForDestructiveUse
 * takes ChooseEfiPartition's pick only when IsConfirmedEfiPartition also accepts it. CheckTarget
 * builds on MayOfferAsTarget. The functions share no state.
 */
#include "disks/DiskDecisions.h"

#include <limits>

#include "base/Text.h"

namespace kv {

MakeCapacity MakeCapacityClass(const CapacityFacts& f, std::int64_t ud_bytes, std::int64_t efi_bytes) {
    if (!f.Listed) return MakeCapacity::TooSmall;
    // Above 4 GiB the branch sizes never matter: both areas always fit.
    if (f.DiskSize >= (std::int64_t{1} << 32)) return MakeCapacity::Ample;
    // Below 4 GiB the branch sizes decide: a 2 GiB disk with 1.5 GiB of UD and 0.7 GiB of EFI
    // needs 2.2 GiB, so only the UD area fits.
    if (ud_bytes + efi_bytes <= f.DiskSize) return MakeCapacity::UDAndEfiFit;
    if (ud_bytes <= f.DiskSize) return MakeCapacity::OnlyUDFits;
    return MakeCapacity::TooSmall;
}

UpgradeCapacity UpgradeCapacityClass(const CapacityFacts& f, std::int64_t ud_bytes, std::int64_t efi_bytes) {
    if (!f.Listed) return UpgradeCapacity::NotListed;
    // The UD area is checked first, so a too-small hidden area is reported even when the EFI
    // partition would pass.
    if (f.UDDataSize < ud_bytes) return UpgradeCapacity::UDAreaTooSmall;
    // 98 % of the EFI size in integers: efi - floor(efi / 50) is the
    // smallest whole byte count not below 0.98 x efi.
    if (f.EfiPartitionSize >= efi_bytes - efi_bytes / 50) return UpgradeCapacity::EfiBigEnough;
    // For 104857600 EFI bytes the threshold is 104857600 - 2097152 = 102760448. Below it, an 80
    // MiB EFI plus 30 MiB free reaches 110 MiB, so a 100 MiB requirement can grow.
    const std::int64_t reachable = (f.HasEfiPartition ? f.EfiPartitionSize : 0) + f.FirstPartitionFree;
    return reachable >= efi_bytes ? UpgradeCapacity::EfiCanGrow : UpgradeCapacity::EfiCannotGrow;
}

namespace {

bool HasEfiType(const TPartitionInfo& p) { return p.MbrType == 0x0B || p.MbrType == 0x1B; }

bool IsFat(const TPartitionInfo& p) {
    // "FAT", "FAT16", "FAT32" - but not exFAT, which firmware does not boot from.
    return StartsWithText(p.FileSystem, "FAT");
}

}  // namespace

EfiChoice ChooseEfiPartition(std::span<const TPartitionInfo> parts) {
    const int n = static_cast<int>(parts.size());
    // Both passes scan from the last partition backward, so the highest-positioned match wins.
    for (int i = n - 1; i >= 0; --i)
        if (SameText(parts[static_cast<std::size_t>(i)].VolumeLabel, "EFI") && HasEfiType(parts[static_cast<std::size_t>(i)]))
            return {i, EfiMatch::Labelled};
    for (int i = n - 1; i >= 0; --i)
        if (HasEfiType(parts[static_cast<std::size_t>(i)])) return {i, EfiMatch::TypeOnly};
    // The fallback matches the PartitionIndex field, not position 1 in the span. Without a match
    // the default {-1, None} comes back.
    if (n >= 2) {
        for (int i = 0; i < n; ++i)
            if (parts[static_cast<std::size_t>(i)].PartitionIndex == 1) return {i, EfiMatch::IndexOneFallback};
    }
    return {};
}

bool IsConfirmedEfiPartition(const TPartitionInfo& p, std::int64_t efi_bytes) {
    if (p.PartitionIndex < 1 || efi_bytes <= 0) return false;
    if (!SameText(p.VolumeLabel, "EFI") || !IsFat(p)) return false;
    // The partition itself, not what its file system reports, is what a resize
    // or delete would take away.
    const std::int64_t size = p.Length > 0 ? p.Length : p.TotalBytes;
    // Compared as efi*2 only when that cannot overflow; a bigger EFI size
    // admits any partition size a disk can have.
    if (efi_bytes > std::numeric_limits<std::int64_t>::max() / 2) return size > 0;
    // With 100 MiB of EFI, a 200 MiB partition passes and a 201 MiB one does not; a size of 0
    // never passes.
    return size > 0 && size <= 2 * efi_bytes;
}

Result<int> EfiPartitionForDestructiveUse(std::span<const TPartitionInfo> parts, std::int64_t efi_bytes) {
    const EfiChoice c = ChooseEfiPartition(parts);
    if (c.Match == EfiMatch::None) return Result<int>::Fail("no EFI partition");
    // No second candidate is tried: a chosen partition that fails confirmation refuses the whole
    // step.
    if (!IsConfirmedEfiPartition(parts[static_cast<std::size_t>(c.Position)], efi_bytes))
        return Result<int>::Fail("the partition taken for EFI is not a confirmed EFI partition");
    return Result<int>::Ok(c.Position);
}

bool MayOfferAsTarget(int disk_number, std::span<const ProtectedDisk> protected_disks) {
    if (disk_number < 0) return false;
    for (const ProtectedDisk& d : protected_disks)
        if (d.Number == disk_number) return false;
    return true;
}

Status CheckTarget(const DiskIdentity& queued, const std::optional<DiskIdentity>& now,
                   std::span<const ProtectedDisk> protected_disks) {
    // The checks run in this order, each with its own message, so a missing disk is reported only
    // after the number and protected-disk checks pass.
    if (queued.number < 0) return Status::Fail("没有选择目标磁盘。");
    if (!MayOfferAsTarget(queued.number, protected_disks))
        return Status::Fail("该磁盘上有正在运行的系统或本程序，不能作为目标磁盘。");
    if (!now) return Status::Fail("目标磁盘已不存在，任务已停止。");
    if (now->number != queued.number || now->vendor != queued.vendor || now->product != queued.product ||
        now->serial != queued.serial || now->size != queued.size || now->instance_path != queued.instance_path)
        return Status::Fail("目标磁盘已更换，任务已停止。");
    return Status::Ok();
}

Result<std::string> FormatLabel(std::string_view label) {
    std::string out;
    for (char c : label) {
        const auto u = static_cast<unsigned char>(c);
        // Only the space character is dropped. Tabs and other control bytes are refused below,
        // while bytes above 0x7F pass through unchanged.
        if (c == ' ') continue;
        // Control characters and the characters no file system keeps in a
        // label would reach FORMAT's own parser or be mangled by it.
        if (u < 0x20 || u == 0x7F || std::string_view("\"*?/\\|<>:").find(c) != std::string_view::npos)
            return Result<std::string>::Fail("卷标中含有不允许的字符：" + std::string(1, c));
        out.push_back(c);
    }
    // An empty or all-blank label succeeds with an empty string.
    return Result<std::string>::Ok(std::move(out));
}

const char* FormatFileSystemName(FileSystem fs) {
    switch (fs) {
        case FileSystem::Fat32: return "FAT32";
        case FileSystem::ExFat: return "ExFat";
        case FileSystem::Ntfs: return "NTFS";
    }
    return "";
}

std::string DeviceIdTail(std::string_view id) {
    const std::string t = Trim(id);
    const auto slash = t.find_last_of('\\');
    // "USBSTOR\X\ABC123 " gives "ABC123"; an identifier without a backslash comes back whole,
    // trimmed.
    return slash == std::string::npos ? t : Trim(t.substr(slash + 1));
}

CheckLine ClassifyCheckLine(std::string_view line) {
    CheckLine r;
    // The phrases are tested independently, so one line can set both flags.
    if (ContainsText(line, "found problems") || ContainsText(line, "Correcting errors") ||
        ContainsText(line, "Errors found") || ContainsText(line, "(fix) option"))
        r.problem = true;
    if (ContainsText(line, "free space marked as allocated")) r.free_space_alloc = true;
    return r;
}

std::optional<std::string> FirstCheckProblem(std::string_view report) {
    std::size_t start = 0;
    // Using <= lets a last line without a newline be examined. An empty report yields one empty
    // line, which finds no problem.
    while (start <= report.size()) {
        std::size_t end = report.find('\n', start);
        if (end == std::string_view::npos) end = report.size();
        const std::string line = Trim(report.substr(start, end - start));
        if (ClassifyCheckLine(line).problem) return line;
        start = end + 1;
    }
    return std::nullopt;
}

}  // namespace kv
