#pragma once
// Disk-safety and capacity decisions as pure functions over facts the disk
// and partition managers gather, so every rule is tested as a table.
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "base/Result.h"
#include "disks/PartitionLayout.h"
#include "disks/DiskIdentity.h"
#include "disks/StickCodes.h"

namespace kv {

// ---- Capacity classes -------------------------------------------------------

// What `CheckMakeCapacity` / `CheckUpgradeCapacity` look at. UD and EFI sizes
// are the current branch's "UDSize" and "EFISize" already turned into bytes.
struct CapacityFacts {
    bool Listed = false;
    std::int64_t DiskSize = 0;
    // Upgrade only:
    std::int64_t UDDataSize = 0;          // what the hidden area reports; 0 when unreadable
    bool HasEfiPartition = false;
    std::int64_t EfiPartitionSize = 0;    // 0 without one
    std::int64_t FirstPartitionFree = 0;  // caller-available free bytes of partition 0
};

// Before making a stick.
enum class MakeCapacity : std::uint8_t {
    Ample = 0,        // 4 GiB or more: room for everything
    UDAndEfiFit = 1,
    OnlyUDFits = 2,
    TooSmall = 3,     // also: the disk is not listed
};

// Before upgrading a stick.
enum class UpgradeCapacity : std::uint8_t {
    EfiBigEnough = 0,
    EfiCanGrow = 1,      // the EFI partition can be made big enough
    EfiCannotGrow = 2,
    NotListed = 3,
    UDAreaTooSmall = 4,  // the hidden area is smaller than the branch needs
};

MakeCapacity MakeCapacityClass(const CapacityFacts& facts, std::int64_t ud_bytes, std::int64_t efi_bytes);
UpgradeCapacity UpgradeCapacityClass(const CapacityFacts& facts, std::int64_t ud_bytes, std::int64_t efi_bytes);

// ---- The EFI partition --------------------------------------------------------

enum class EfiMatch { None, Labelled, TypeOnly, IndexOneFallback };

struct EfiChoice {
    int Position = -1;  // into the partitions handed in (index order)
    EfiMatch Match = EfiMatch::None;
};

// Which partition the disk manager calls "the EFI partition": from the last,
// the first labelled "EFI" with type byte 0x0B or 0x1B; else the last with
// such a type; else, with two or more partitions, the one at index 1.
EfiChoice ChooseEfiPartition(std::span<const TPartitionInfo> parts);

// A partition that may be cleared, released, deleted or resized as the EFI
// partition: not the first, labelled "EFI", FAT, at most twice the EFI size.
bool IsConfirmedEfiPartition(const TPartitionInfo& part, std::int64_t efi_bytes);

// The EFI partition for a destructive step, or a refusal. The index-1
// fallback may be read by callers through ChooseEfiPartition, never written:
// on a stick whose second partition holds the user's data, that data stays.
Result<int> EfiPartitionForDestructiveUse(std::span<const TPartitionInfo> parts, std::int64_t efi_bytes);

// ---- Target disks -----------------------------------------------------------

// Why a disk is never a target, whatever its bus.
enum class ProtectedRole { WindowsDirectory, SystemPartition, BootPartition, PageFile, RunningProgram };

struct ProtectedDisk {
    int Number = -1;
    ProtectedRole Role = ProtectedRole::WindowsDirectory;
};

// A disk the lists may offer as a target.
bool MayOfferAsTarget(int disk_number, std::span<const ProtectedDisk> protected_disks);

// Before queuing, before every destructive step and before an automatic
// retry: the target named when the task was queued must be a valid number,
// not a protected disk, still present (`now` holds what that number reads as
// at this moment) and the same disk (vendor, product, serial, size and the
// device instance path, which tells identical twins apart).
Status CheckTarget(const DiskIdentity& queued, const std::optional<DiskIdentity>& now,
                   std::span<const ProtectedDisk> protected_disks);

// ---- Volumes ------------------------------------------------------------------

// Label rules for FORMAT: blanks removed (the command takes one word), and
// characters no file system allows in a label refused with a clear text.
Result<std::string> FormatLabel(std::string_view label);

// The file-system names FORMAT takes; "" for a value outside the list.
const char* FormatFileSystemName(FileSystem fs);

// The text after the last backslash of a device instance identifier, trimmed
// (for a USB stick its serial text).
std::string DeviceIdTail(std::string_view id);

// What one line of a disk check's report says.
struct CheckLine {
    bool problem = false;          // the file system has errors
    bool free_space_alloc = false; // free space marked as allocated
};
CheckLine ClassifyCheckLine(std::string_view line);

// A whole CHKDSK report: empty when clean, else its first problem line.
std::optional<std::string> FirstCheckProblem(std::string_view report);

}  // namespace kv
