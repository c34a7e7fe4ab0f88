// The offsets in RecordLayouts.h against the system's own declarations of
// the records. The parsers read bytes with those offsets and never see the
// system headers, so this file is where a mismatch (a field moved by a new
// header, a padding rule of another compiler or of the 32-bit build) stops
// the build instead of misreading a disk. It holds no code.
#include "disks/RecordLayouts.h"

#include <windows.h>
#include <winioctl.h>
#include <dbt.h>

#include <cstddef>

#include "disks/DeviceDescriptor.h"
#include "disks/DiskNotifier.h"
#include "disks/PartitionLayout.h"

namespace kv::rec {
namespace {

namespace d = descriptor;
// Each check compares where the system header puts a field of the storage device descriptor with
// the offset the parser reads; a differing value fails the build, naming the field in the
// expression.
static_assert(offsetof(STORAGE_DEVICE_DESCRIPTOR, Version) == d::kVersion);
static_assert(offsetof(STORAGE_DEVICE_DESCRIPTOR, Size) == d::kSize);
static_assert(offsetof(STORAGE_DEVICE_DESCRIPTOR, DeviceType) == d::kDeviceType);
static_assert(offsetof(STORAGE_DEVICE_DESCRIPTOR, RemovableMedia) == d::kRemovableMedia);
static_assert(offsetof(STORAGE_DEVICE_DESCRIPTOR, VendorIdOffset) == d::kVendorIdOffset);
static_assert(offsetof(STORAGE_DEVICE_DESCRIPTOR, ProductIdOffset) == d::kProductIdOffset);
static_assert(offsetof(STORAGE_DEVICE_DESCRIPTOR, ProductRevisionOffset) == d::kProductRevisionOffset);
static_assert(offsetof(STORAGE_DEVICE_DESCRIPTOR, SerialNumberOffset) == d::kSerialNumberOffset);
static_assert(offsetof(STORAGE_DEVICE_DESCRIPTOR, BusType) == d::kBusType);
// An enum's size is the compiler's choice, and the next field's offset check could still pass if
// padding hid a narrower BusType, so its four-byte width is pinned on its own.
static_assert(sizeof(STORAGE_BUS_TYPE) == 4);
static_assert(offsetof(STORAGE_DEVICE_DESCRIPTOR, RawPropertiesLength) == d::kRawPropertiesLength);
// RawDeviceProperties is the trailing one-element array, so its offset is where the record's
// variable-length tail starts.
static_assert(offsetof(STORAGE_DEVICE_DESCRIPTOR, RawDeviceProperties) == d::kRawDeviceProperties);
// The size counts that one array element and any tail padding the compiler adds.
static_assert(sizeof(STORAGE_DEVICE_DESCRIPTOR) == d::kRecordSize);
// The bus numbers the parser compares against must be the system's own values.
static_assert(BusTypeUsb == kBusUsb && BusTypeSata == kBusSata && BusTypeNvme == kBusNvme);

namespace l = drive_layout;
static_assert(offsetof(DRIVE_LAYOUT_INFORMATION_EX, PartitionStyle) == l::kPartitionStyle);
static_assert(offsetof(DRIVE_LAYOUT_INFORMATION_EX, PartitionCount) == l::kPartitionCount);
// Mbr and Gpt overlap in a union, so each member's offset is checked separately.
static_assert(offsetof(DRIVE_LAYOUT_INFORMATION_EX, Mbr.Signature) == l::kMbrSignature);
static_assert(offsetof(DRIVE_LAYOUT_INFORMATION_EX, Gpt.DiskId) == l::kGptDiskId);
static_assert(offsetof(DRIVE_LAYOUT_INFORMATION_EX, Gpt.StartingUsableOffset) == l::kGptStartingUsableOffset);
static_assert(offsetof(DRIVE_LAYOUT_INFORMATION_EX, Gpt.UsableLength) == l::kGptUsableLength);
static_assert(offsetof(DRIVE_LAYOUT_INFORMATION_EX, Gpt.MaxPartitionCount) == l::kGptMaxPartitionCount);
static_assert(offsetof(DRIVE_LAYOUT_INFORMATION_EX, PartitionEntry) == l::kPartitionEntry);
// PartitionEntry is a one-element array at the end, and the entry size is checked below, so a
// layout with n entries takes kPartitionEntry plus n times partition_entry::kRecordSize bytes.
static_assert(sizeof(DRIVE_LAYOUT_INFORMATION_EX) == l::kPartitionEntry + partition_entry::kRecordSize);
static_assert(PARTITION_STYLE_MBR == kStyleMbr && PARTITION_STYLE_GPT == kStyleGpt && PARTITION_STYLE_RAW == kStyleRaw);

namespace p = partition_entry;
static_assert(offsetof(PARTITION_INFORMATION_EX, PartitionStyle) == p::kPartitionStyle);
// As with the bus type, the language does not fix PartitionStyle's width.
static_assert(sizeof(PARTITION_STYLE) == 4);
static_assert(offsetof(PARTITION_INFORMATION_EX, StartingOffset) == p::kStartingOffset);
static_assert(offsetof(PARTITION_INFORMATION_EX, PartitionLength) == p::kPartitionLength);
static_assert(offsetof(PARTITION_INFORMATION_EX, PartitionNumber) == p::kPartitionNumber);
static_assert(offsetof(PARTITION_INFORMATION_EX, RewritePartition) == p::kRewritePartition);
// The MBR and GPT halves of each entry share a union, so every field of each half is checked on
// its own.
static_assert(offsetof(PARTITION_INFORMATION_EX, Mbr.PartitionType) == p::kMbrPartitionType);
static_assert(offsetof(PARTITION_INFORMATION_EX, Mbr.BootIndicator) == p::kMbrBootIndicator);
static_assert(offsetof(PARTITION_INFORMATION_EX, Mbr.RecognizedPartition) == p::kMbrRecognizedPartition);
static_assert(offsetof(PARTITION_INFORMATION_EX, Mbr.HiddenSectors) == p::kMbrHiddenSectors);
static_assert(offsetof(PARTITION_INFORMATION_EX, Gpt.PartitionType) == p::kGptPartitionType);
static_assert(offsetof(PARTITION_INFORMATION_EX, Gpt.PartitionId) == p::kGptPartitionId);
static_assert(offsetof(PARTITION_INFORMATION_EX, Gpt.Attributes) == p::kGptAttributes);
static_assert(offsetof(PARTITION_INFORMATION_EX, Gpt.Name) == p::kGptName);
// Name is a fixed array of UTF-16 units, so its length is checked in units, not bytes.
static_assert(sizeof(PARTITION_INFORMATION_GPT::Name) / sizeof(WCHAR) == p::kGptNameUnits);
static_assert(sizeof(PARTITION_INFORMATION_EX) == p::kRecordSize);
// A GUID in a record is Data1..Data3 little-endian, then Data4's eight bytes.
static_assert(sizeof(GUID) == 16 && offsetof(GUID, Data2) == 4 && offsetof(GUID, Data3) == 6 &&
              offsetof(GUID, Data4) == 8);

namespace v = volume_extents;
static_assert(offsetof(VOLUME_DISK_EXTENTS, NumberOfDiskExtents) == v::kNumberOfDiskExtents);
static_assert(offsetof(VOLUME_DISK_EXTENTS, Extents) == v::kExtents);
static_assert(sizeof(VOLUME_DISK_EXTENTS) == v::kRecordSize);
// Extent offsets are relative to each extent; extent i starts at kExtents plus i times
// kExtentSize.
static_assert(offsetof(DISK_EXTENT, DiskNumber) == v::kExtentDiskNumber);
static_assert(offsetof(DISK_EXTENT, StartingOffset) == v::kExtentStartingOffset);
static_assert(offsetof(DISK_EXTENT, ExtentLength) == v::kExtentLength);
static_assert(sizeof(DISK_EXTENT) == v::kExtentSize);

namespace b = broadcast;
static_assert(offsetof(DEV_BROADCAST_HDR, dbch_size) == b::kSize);
static_assert(offsetof(DEV_BROADCAST_HDR, dbch_devicetype) == b::kDeviceType);
static_assert(sizeof(DEV_BROADCAST_HDR) == b::kHeaderSize);
// Every broadcast record begins with the same size and type fields as the header, so the type can
// be read at one offset before the record's kind is known.
static_assert(offsetof(DEV_BROADCAST_VOLUME, dbcv_size) == b::kSize);
static_assert(offsetof(DEV_BROADCAST_VOLUME, dbcv_devicetype) == b::kDeviceType);
static_assert(offsetof(DEV_BROADCAST_VOLUME, dbcv_unitmask) == b::kVolumeUnitMask);
static_assert(offsetof(DEV_BROADCAST_VOLUME, dbcv_flags) == b::kVolumeFlags);
// dbcv_flags is two bytes wide, so its width is checked along with its offset.
static_assert(sizeof(DEV_BROADCAST_VOLUME::dbcv_flags) == 2);
static_assert(sizeof(DEV_BROADCAST_VOLUME) == b::kVolumeRecordSize);
static_assert(offsetof(DEV_BROADCAST_DEVICEINTERFACE_W, dbcc_size) == b::kSize);
static_assert(offsetof(DEV_BROADCAST_DEVICEINTERFACE_W, dbcc_devicetype) == b::kDeviceType);
static_assert(offsetof(DEV_BROADCAST_DEVICEINTERFACE_W, dbcc_classguid) == b::kInterfaceClassGuid);
static_assert(offsetof(DEV_BROADCAST_DEVICEINTERFACE_W, dbcc_name) == b::kInterfaceName);
// dbcc_name is a one-element trailing array, so the record size covers the fixed part, one
// character and any padding.
static_assert(sizeof(DEV_BROADCAST_DEVICEINTERFACE_W) == b::kInterfaceRecordSize);
static_assert(DBT_DEVTYP_VOLUME == b::kTypeVolume && DBT_DEVTYP_DEVICEINTERFACE == b::kTypeDeviceInterface &&
              DBTF_MEDIA == b::kVolumeFlagMedia);
// The arrival and removal event codes the notifier matches must equal the system's.
static_assert(DBT_DEVICEARRIVAL == kDeviceArrival && DBT_DEVICEREMOVECOMPLETE == kDeviceRemoveComplete);

}  // namespace
}  // namespace kv::rec
