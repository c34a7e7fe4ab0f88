// The parsers of system records fed with bytes laid out by the system's own
// declarations (winioctl.h, dbt.h) and filled the way Windows fills them:
// strings behind the descriptor, four MBR slots per boot record, GPT names
// that use all 36 units, volumes spread over several disks. Our encoders
// (which the disk-image world answers with) must give the same bytes back.
#include <windows.h>
#include <winioctl.h>
#include <dbt.h>
#include <objbase.h>

#include <gtest/gtest.h>

#include <cstddef>
#include <cstring>
#include <string>
#include <vector>

#include "base/Win.h"
#include "disks/DeviceDescriptor.h"
#include "disks/DiskNotifier.h"
#include "disks/PartitionLayout.h"

namespace kv {
namespace {

using Bytes = std::vector<std::uint8_t>;

constexpr std::int64_t MiB = 1LL << 20;
constexpr std::int64_t GiB = 1LL << 30;

// A record with every byte, padding included, zero before it is filled: the
// system hands out zeroed buffers, and the byte comparisons below rely on it.
template <class T>
T Zeroed() {
    T t;
    // Uses memset instead of value-initialisation because only memset is sure to clear the padding
    // bytes too. Records left with stray padding would make the byte-for-byte round trips below
    // fail at random.
    std::memset(&t, 0, sizeof t);
    return t;
}

// Copies the first size bytes of record to offset at, growing out with zeros first when it is too
// short. Passing a size smaller than the record lets a caller write only the fixed head of a
// record that ends in a variable-length array, so the bytes behind the head stay as the caller
// lays them.
template <class T>
void Place(Bytes& out, std::size_t at, const T& record, std::size_t size = sizeof(T)) {
    if (out.size() < at + size) out.resize(at + size, 0);
    std::memcpy(out.data() + at, &record, size);
}

// Formats through the platform's StringFromGUID2, which needs 39 units including its zero, so 40
// is enough. The decoders' Guid::ToString is then checked against the system's own text form
// rather than against the library's.
std::string Text(const GUID& g) {
    wchar_t buf[40] = {};
    ::StringFromGUID2(g, buf, 40);
    return FromWide(buf);
}

// Parses with the library's Guid and copies the fields into a system GUID. Text that does not
// parse fails the current test through EXPECT_TRUE but still returns a value-initialised GUID, so
// the caller goes on to its other checks.
GUID GuidOf(std::string_view text) {
    const auto g = Guid::Parse(text);
    EXPECT_TRUE(g) << text;
    GUID out{};
    if (g) {
        out.Data1 = g->Data1;
        out.Data2 = g->Data2;
        out.Data3 = g->Data3;
        // Data4 is an array of 8 bytes and cannot be assigned, so it is copied.
        std::memcpy(out.Data4, g->Data4.data(), 8);
    }
    return out;
}

// ------------------------------------------------------------ device descriptor

struct DescriptorStrings {
    const char* vendor;  // nullptr: offset 0, as ATA disks report no vendor
    const char* product;
    const char* revision;
    const char* serial;
};

// The fixed record, the raw bus properties behind it, then each string with
// its zero, at the offsets the record names.
Bytes SystemDescriptor(BOOLEAN removable, STORAGE_BUS_TYPE bus, const Bytes& raw, const DescriptorStrings& s) {
    // Version is set to the record's size. Size is set further down to the whole buffer, which is
    // known only after every string is appended.
    auto d = Zeroed<STORAGE_DEVICE_DESCRIPTOR>();
    d.Version = sizeof(STORAGE_DEVICE_DESCRIPTOR);
    d.DeviceType = 0;  // direct-access device
    d.RemovableMedia = removable;
    d.CommandQueueing = TRUE;
    d.BusType = bus;
    d.RawPropertiesLength = static_cast<DWORD>(raw.size());
    // Strings start after whichever is longer: the whole record, or its head plus the raw
    // properties. With no raw bytes they follow sizeof the record; with the 36 inquiry bytes they
    // follow offsetof(RawDeviceProperties) + 36.
    Bytes out(std::max(sizeof(d), offsetof(STORAGE_DEVICE_DESCRIPTOR, RawDeviceProperties) + raw.size()), 0);
    // Appends one string with its zero and returns where it begins. A null string gives offset 0,
    // which the parser must read as absent; the SATA case expects an empty vendor from it.
    auto add = [&](const char* text) -> DWORD {
        if (!text) return 0;
        const auto at = static_cast<DWORD>(out.size());
        out.insert(out.end(), text, text + std::strlen(text) + 1);
        return at;
    };
    d.VendorIdOffset = add(s.vendor);
    d.ProductIdOffset = add(s.product);
    d.ProductRevisionOffset = add(s.revision);
    d.SerialNumberOffset = add(s.serial);
    d.Size = static_cast<DWORD>(out.size());
    // Only the head up to the raw array is written. The raw bytes copied next then become the
    // record's trailing properties, and the single array byte of the local d is not kept.
    Place(out, 0, d, offsetof(STORAGE_DEVICE_DESCRIPTOR, RawDeviceProperties));
    std::copy(raw.begin(), raw.end(), out.begin() + offsetof(STORAGE_DEVICE_DESCRIPTOR, RawDeviceProperties));
    return out;
}

TEST(SystemRecords, DeviceDescriptorsAsTheStorageQueryAnswers) {
    // 36 bytes of SCSI inquiry data, as the USB storage driver puts them
    // between the record and its strings.
    Bytes inquiry(36, 0);
    inquiry[0] = 0x00;
    // Byte 1's high bit is the SCSI removable-medium bit, and bytes 8 to 15 hold the vendor. The
    // raw block therefore agrees with the string table's vendor.
    inquiry[1] = 0x80;  // removable medium bit
    std::memcpy(inquiry.data() + 8, "Kingston", 8);
    struct Case {
        const char* name;
        BOOLEAN removable;
        STORAGE_BUS_TYPE bus;
        Bytes raw;
        DescriptorStrings strings;
        DeviceDescriptorFacts want;
    };
    // Every serial is turned back from ATA word order, whatever the bus: the
    // serial is part of a disk's identity, compared and never shown, so it
    // only has to come out the same each time.
    const Case cases[] = {
        {"USB stick with inquiry data", TRUE, BusTypeUsb, inquiry,
         {"Kingston", "DataTraveler 3.0", "PMAP", "60A44C3FACC93110"},
         {true, kBusUsb, "Kingston", "DataTraveler 3.0", "PMAP", "064AC4F3CA9C1301"}},
        {"SATA disk: no vendor, serial in ATA word order", FALSE, BusTypeSata, {},
         {nullptr, "Samsung SSD 860 EVO 500GB", "RVT04B6Q", "3S5ZBNK021436587"},
         {false, kBusSata, "", "Samsung SSD 860 EVO 500GB", "RVT04B6Q", "S3Z5NB0K12345678"}},
        {"NVMe disk: strings padded with blanks", FALSE, BusTypeNvme, {},
         {"NVMe    ", "WDC PC SN730 SDBQNTY-512G-1001       ", "11170101", "2009_5001_1234_5678."},
         {false, kBusNvme, "NVMe", "WDC PC SN730 SDBQNTY-512G-1001", "11170101", "02905_00_121435_76.8"}},
        {"controller with hexadecimal strings", TRUE, BusTypeUsb, {},
         {"4b696e6773746f6e", "44617461", nullptr, nullptr},
         {true, kBusUsb, "Kingston", "Data", "", ""}},
    };
    // Expected serials swap each pair of characters: 60A44C3FACC93110 becomes 064AC4F3CA9C1301,
    // and 3S5ZBNK0... becomes S3Z5NB0K.... The NVMe strings additionally lose their trailing
    // blanks, and its serial's pairs include the underscores and the final dot. The last case's
    // hexadecimal strings must come back as the plain text in want, and its absent revision and
    // serial as empty strings.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const Bytes bytes = SystemDescriptor(c.removable, c.bus, c.raw, c.strings);
        const auto facts = ParseDeviceDescriptor(bytes);
        // ASSERT leaves the whole test, so a descriptor that fails to parse stops the later cases
        // too; SCOPED_TRACE names the case that failed.
        ASSERT_TRUE(facts) << facts.error;
        EXPECT_EQ(facts->RemovableMedia, c.want.RemovableMedia);
        EXPECT_EQ(facts->BusType, c.want.BusType);
        EXPECT_EQ(facts->Vendor, c.want.Vendor);
        EXPECT_EQ(facts->Product, c.want.Product);
        EXPECT_EQ(facts->Revision, c.want.Revision);
        EXPECT_EQ(facts->Serial, c.want.Serial);
    }
}

TEST(SystemRecords, WorldDescriptorsReadAsTheSystemRecord) {
    DeviceDescriptorFacts f{true, kBusUsb, "Vendor", "Product", "1.00", "SERIAL"};
    // Goes the other way: the encoder's bytes are read through the system's own declaration. The
    // header's offsets, Version and Size must then be what a system caller expects.
    const Bytes bytes = EncodeDeviceDescriptor(f);
    ASSERT_GE(bytes.size(), sizeof(STORAGE_DEVICE_DESCRIPTOR));
    auto d = Zeroed<STORAGE_DEVICE_DESCRIPTOR>();
    // Copies the head out instead of casting the pointer, because the vector's storage gives no
    // guarantee of the record's alignment.
    std::memcpy(&d, bytes.data(), sizeof d);
    EXPECT_EQ(d.Version, sizeof(STORAGE_DEVICE_DESCRIPTOR));
    EXPECT_EQ(d.Size, bytes.size());
    EXPECT_TRUE(d.RemovableMedia);
    EXPECT_EQ(d.BusType, BusTypeUsb);
    // Reads a zero-terminated string at an offset. This needs the encoder to write each string's
    // zero inside the buffer.
    auto at = [&](DWORD offset) { return std::string(reinterpret_cast<const char*>(bytes.data() + offset)); };
    EXPECT_EQ(at(d.VendorIdOffset), "Vendor");
    EXPECT_EQ(at(d.ProductIdOffset), "Product");
    EXPECT_EQ(at(d.ProductRevisionOffset), "1.00");
    EXPECT_EQ(at(d.SerialNumberOffset), "SERIAL");
}

// ------------------------------------------------------------ drive layouts

PARTITION_INFORMATION_EX MbrEntry(std::int64_t start, std::int64_t length, DWORD number, BYTE type, bool boot,
                                  DWORD hidden) {
    // A non-zero type marks the slot as recognised; an empty slot of type 0 is not. HiddenSectors
    // is passed through as given, in sectors from the partition's own boot record.
    auto e = Zeroed<PARTITION_INFORMATION_EX>();
    e.PartitionStyle = PARTITION_STYLE_MBR;
    e.StartingOffset.QuadPart = start;
    e.PartitionLength.QuadPart = length;
    e.PartitionNumber = number;
    e.Mbr.PartitionType = type;
    e.Mbr.BootIndicator = boot;
    e.Mbr.RecognizedPartition = type != 0;
    e.Mbr.HiddenSectors = hidden;
    return e;
}

PARTITION_INFORMATION_EX GptEntry(std::int64_t start, std::int64_t length, DWORD number, std::string_view type,
                                  std::string_view id, DWORD64 attributes, const wchar_t* name) {
    // The name is copied with at most 36 units into the zeroed field. Shorter names keep a zero
    // behind them; a 36-unit name fills the field exactly.
    auto e = Zeroed<PARTITION_INFORMATION_EX>();
    e.PartitionStyle = PARTITION_STYLE_GPT;
    e.StartingOffset.QuadPart = start;
    e.PartitionLength.QuadPart = length;
    e.PartitionNumber = number;
    e.Gpt.PartitionType = GuidOf(type);
    e.Gpt.PartitionId = GuidOf(id);
    e.Gpt.Attributes = attributes;
    // A name of exactly 36 units fills the field with no zero behind it.
    std::memcpy(e.Gpt.Name, name, std::min<std::size_t>(std::wcslen(name), 36) * sizeof(WCHAR));
    return e;
}

// The layout query's buffer: the header record up to its first entry, then
// the entries.
Bytes SystemLayout(const DRIVE_LAYOUT_INFORMATION_EX& header, const std::vector<PARTITION_INFORMATION_EX>& entries) {
    // The header's head goes at offset 0, and entry i at offsetof(PartitionEntry) + i *
    // sizeof(PARTITION_INFORMATION_EX). The header's own first-entry slot is thus taken by
    // entries[0], and a layout with no entries is the head alone.
    Bytes out;
    Place(out, 0, header, offsetof(DRIVE_LAYOUT_INFORMATION_EX, PartitionEntry));
    for (std::size_t i = 0; i < entries.size(); ++i)
        Place(out, offsetof(DRIVE_LAYOUT_INFORMATION_EX, PartitionEntry) + i * sizeof(PARTITION_INFORMATION_EX),
              entries[i]);
    return out;
}

// Compares field by field instead of bytewise, so a failure names the field. GUIDs are compared in
// text form through the platform formatter.
void ExpectEntry(const LayoutEntry& got, const PARTITION_INFORMATION_EX& want, std::size_t i) {
    SCOPED_TRACE("entry " + std::to_string(i));
    EXPECT_EQ(got.Style, static_cast<std::uint32_t>(want.PartitionStyle));
    EXPECT_EQ(got.StartOffset, want.StartingOffset.QuadPart);
    EXPECT_EQ(got.Length, want.PartitionLength.QuadPart);
    EXPECT_EQ(got.PartitionNumber, want.PartitionNumber);
    EXPECT_EQ(got.RewritePartition, want.RewritePartition != FALSE);
    if (want.PartitionStyle == PARTITION_STYLE_MBR) {
        EXPECT_EQ(got.MbrType, want.Mbr.PartitionType);
        EXPECT_EQ(got.BootIndicator, want.Mbr.BootIndicator != FALSE);
        EXPECT_EQ(got.Recognized, want.Mbr.RecognizedPartition != FALSE);
        EXPECT_EQ(got.HiddenSectors, want.Mbr.HiddenSectors);
    } else {
        EXPECT_EQ(got.GptType.ToString(), Text(want.Gpt.PartitionType));
        EXPECT_EQ(got.GptId.ToString(), Text(want.Gpt.PartitionId));
        EXPECT_EQ(got.GptAttributes, want.Gpt.Attributes);
        // Counts units up to the first zero, but stops at 36, since a full name has no zero to
        // stop on.
        std::size_t units = 0;
        while (units < 36 && want.Gpt.Name[units] != 0) ++units;
        // WCHAR and char16_t are both 16-bit units on Windows, so the name is reinterpreted in
        // place.
        EXPECT_EQ(got.GptName, std::u16string(reinterpret_cast<const char16_t*>(want.Gpt.Name), units));
    }
}

TEST(SystemRecords, MbrDriveLayoutWithALogicalDriveChain) {
    auto header = Zeroed<DRIVE_LAYOUT_INFORMATION_EX>();
    header.PartitionStyle = PARTITION_STYLE_MBR;
    header.PartitionCount = 8;
    header.Mbr.Signature = 0x1234ABCD;
    // The four primary slots, then the four slots of the one extended boot
    // record: its drive (sectors counted from that record) and an empty link.
    const std::vector<PARTITION_INFORMATION_EX> entries = {
        MbrEntry(1 * MiB, 100 * MiB, 1, 0x07, true, 2048),
        MbrEntry(101 * MiB, 6 * GiB, 0, 0x0F, false, 206848),
        MbrEntry(0, 0, 0, 0, false, 0),
        MbrEntry(0, 0, 0, 0, false, 0),
        MbrEntry(102 * MiB, 5 * GiB, 2, 0x0C, false, 2048),
        MbrEntry(0, 0, 0, 0, false, 0),
        MbrEntry(0, 0, 0, 0, false, 0),
        MbrEntry(0, 0, 0, 0, false, 0),
    };
    // HiddenSectors are 512-byte sectors counted from each partition's boot record. The extended
    // container at 101 MiB has 101 * 2048 = 206848. The logical drive at 102 MiB sits 2048 sectors
    // (1 MiB) behind the extended record at 101 MiB.
    const Bytes bytes = SystemLayout(header, entries);
    // The head is 48 bytes up to the first entry, then eight entries of 144 bytes each: 48 + 1152
    // = 1200 bytes.
    ASSERT_EQ(bytes.size(), 48u + 8u * 144u);

    const auto layout = DecodeDriveLayout(bytes);
    ASSERT_TRUE(layout) << layout.error;
    EXPECT_EQ(layout->Style, kStyleMbr);
    EXPECT_EQ(layout->MbrSignature, 0x1234ABCDu);
    ASSERT_EQ(layout->Entries.size(), entries.size());
    for (std::size_t i = 0; i < entries.size(); ++i) ExpectEntry(layout->Entries[i], entries[i], i);
    // The re-encoding must reproduce the empty slots and the zero padding exactly, not only the
    // partitions.
    EXPECT_EQ(EncodeDriveLayout(*layout), bytes) << "the world answers with the system's bytes";

    // The extended container (number 0) and the six empty slots are dropped. Only the boot
    // partition and the logical drive remain, numbered 1 and 2.
    const auto parts = BuildPartitionRecords(1, *layout);
    ASSERT_EQ(parts.size(), 2u);
    EXPECT_EQ(parts[0].PartitionNumber, 1);
    EXPECT_TRUE(parts[0].IsActive);
    EXPECT_EQ(parts[0].MbrType, 0x07);
    EXPECT_EQ(parts[1].PartitionNumber, 2);
    EXPECT_EQ(parts[1].StartOffset, 102 * MiB);
    EXPECT_EQ(parts[1].Length, 5 * GiB);
}

TEST(SystemRecords, GptDriveLayoutWithReservedAndRecoveryPartitions) {
    auto header = Zeroed<DRIVE_LAYOUT_INFORMATION_EX>();
    header.PartitionStyle = PARTITION_STYLE_GPT;
    header.PartitionCount = 4;
    header.Gpt.DiskId = GuidOf("{8C2E9C1B-3A4D-4F5E-9A6B-7C8D9E0F1A2B}");
    // The usable area starts after 34 sectors of 512 bytes. Its length leaves 34 sectors at the
    // front and 33 at the end of a 240 GiB disk: 67 * 512 bytes in all.
    header.Gpt.StartingUsableOffset.QuadPart = 34 * 512;
    header.Gpt.UsableLength.QuadPart = 240 * GiB - 67 * 512;
    header.Gpt.MaxPartitionCount = 128;
    const std::vector<PARTITION_INFORMATION_EX> entries = {
        GptEntry(1 * MiB, 100 * MiB, 1, gpt_type::kEfiSystem, "{11111111-2222-4333-8444-555555555555}",
                 0x8000000000000000ULL, L"EFI system partition"),
        GptEntry(101 * MiB, 16 * MiB, 2, gpt_type::kMicrosoftReserved, "{21111111-2222-4333-8444-555555555555}", 0,
                 L"Microsoft reserved partition"),
        GptEntry(117 * MiB, 200 * GiB, 3, gpt_type::kBasicData, "{31111111-2222-4333-8444-555555555555}", 0,
                 L"Basic data partition"),
        // 36 units exactly: the name has no terminating zero.
        GptEntry(200 * GiB + 117 * MiB, 800 * MiB, 4, gpt_type::kWindowsRecovery,
                 "{41111111-2222-4333-8444-555555555555}", 0x8000000000000001ULL,
                 L"Windows Recovery Environment 0123456"),
    };
    const Bytes bytes = SystemLayout(header, entries);

    const auto layout = DecodeDriveLayout(bytes);
    ASSERT_TRUE(layout) << layout.error;
    EXPECT_EQ(layout->Style, kStyleGpt);
    EXPECT_EQ(layout->GptDiskId.ToString(), Text(header.Gpt.DiskId));
    EXPECT_EQ(layout->UsableStart, 34 * 512);
    EXPECT_EQ(layout->UsableLength, header.Gpt.UsableLength.QuadPart);
    EXPECT_EQ(layout->MaxPartitionCount, 128u);
    ASSERT_EQ(layout->Entries.size(), entries.size());
    for (std::size_t i = 0; i < entries.size(); ++i) ExpectEntry(layout->Entries[i], entries[i], i);
    // The 36-unit name is decoded in full, without a terminating zero and without losing its last
    // unit.
    EXPECT_EQ(layout->Entries[3].GptName.size(), 36u);
    EXPECT_EQ(EncodeDriveLayout(*layout), bytes) << "the world answers with the system's bytes";

    // The reserved and recovery entries come back with number and ordinal 0. The EFI system and
    // basic data partitions are counted 1 and 2.
    const auto parts = BuildPartitionRecords(0, *layout);
    ASSERT_EQ(parts.size(), 4u);
    const std::int32_t numbers[] = {1, 0, 2, 0};
    const std::int32_t ordinals[] = {1, 0, 2, 0};
    for (std::size_t i = 0; i < parts.size(); ++i) {
        EXPECT_EQ(parts[i].PartitionNumber, numbers[i]) << i;
        EXPECT_EQ(parts[i].Ordinal, ordinals[i]) << i;
    }
    EXPECT_TRUE(parts[0].IsActive) << "the EFI system partition";

    // The partition query of a volume answers one such entry on its own.
    const Bytes one(bytes.begin() + 48 + 2 * 144, bytes.begin() + 48 + 3 * 144);
    const auto entry = DecodeLayoutEntry(one);
    ASSERT_TRUE(entry) << entry.error;
    ExpectEntry(*entry, entries[2], 2);
    // RawLayoutEntry is a fixed-size record, so the round trip compares all 144 bytes.
    const RawLayoutEntry raw = EncodeLayoutEntry(*entry);
    EXPECT_EQ(Bytes(raw.begin(), raw.end()), one);
}

// ------------------------------------------------------------ volume extents

TEST(SystemRecords, VolumeSpreadOverSeveralDisks) {
    const DiskExtent pieces[] = {
        {1, 1 * MiB, 8 * GiB},
        {3, 20 * GiB, 1 * GiB},
        {1, 12 * GiB + 1 * MiB, 2 * GiB - 1 * MiB},  // on disk 1 again, offsets beyond 32 bits
    };
    auto head = Zeroed<VOLUME_DISK_EXTENTS>();
    head.NumberOfDiskExtents = 3;
    Bytes bytes;
    // Only the head up to Extents is placed; each extent then lands at offsetof(Extents) + i *
    // sizeof(DISK_EXTENT).
    Place(bytes, 0, head, offsetof(VOLUME_DISK_EXTENTS, Extents));
    for (std::size_t i = 0; i < 3; ++i) {
        auto e = Zeroed<DISK_EXTENT>();
        e.DiskNumber = static_cast<DWORD>(pieces[i].DiskNumber);
        e.StartingOffset.QuadPart = pieces[i].StartOffset;
        e.ExtentLength.QuadPart = pieces[i].Length;
        Place(bytes, offsetof(VOLUME_DISK_EXTENTS, Extents) + i * sizeof(DISK_EXTENT), e);
    }
    const auto extents = DecodeVolumeExtents(bytes);
    ASSERT_TRUE(extents) << extents.error;
    ASSERT_EQ(extents->size(), 3u);
    // Order is kept as given, including disk 1 appearing twice with disk 3 in between.
    for (std::size_t i = 0; i < 3; ++i) EXPECT_EQ((*extents)[i], pieces[i]) << i;

    // The first answer to a buffer with room for one extent: the count only,
    // and the size that holds them all.
    Bytes first(sizeof(VOLUME_DISK_EXTENTS), 0);
    // This buffer holds the count and room for one extent, as a first query with a single-extent
    // buffer is answered.
    std::memcpy(first.data(), bytes.data(), sizeof(VOLUME_DISK_EXTENTS));
    // The needed size comes from the count alone, offsetof(Extents) + 3 * sizeof(DISK_EXTENT). A
    // caller can size its buffer from it and ask again.
    EXPECT_EQ(VolumeExtentsSizeFor(first), offsetof(VOLUME_DISK_EXTENTS, Extents) + 3 * sizeof(DISK_EXTENT));
    EXPECT_FALSE(DecodeVolumeExtents(first)) << "three counted, one there";
    // Four bytes hold the count but no extent at all, so decoding must fail rather than read past
    // the buffer.
    EXPECT_FALSE(DecodeVolumeExtents(Bytes(4, 0)));
    // Two bytes cannot even hold the count, so no size can be derived from them.
    EXPECT_EQ(VolumeExtentsSizeFor(Bytes(2, 0)), 0u);
}

// ------------------------------------------------------------ broadcasts

TEST(SystemRecords, DeviceChangeBroadcasts) {
    // Builds a complete fixed-size volume record with its own size set, as the broadcast carries
    // it.
    auto volume = [](DWORD mask, WORD flags) {
        auto v = Zeroed<DEV_BROADCAST_VOLUME>();
        v.dbcv_size = sizeof v;
        v.dbcv_devicetype = DBT_DEVTYP_VOLUME;
        v.dbcv_unitmask = mask;
        v.dbcv_flags = flags;
        Bytes b;
        Place(b, 0, v);
        return b;
    };
    // A device interface with its name behind the record, as the system sends it.
    auto device = [] {
        const std::wstring name =
            LR"(\\?\USB#VID_0951&PID_1666#60A44C3FACC93110E9590031#{a5dcbf10-6530-11d2-901f-00c04fb951ed})";
        // The record's declared size covers the head up to dbcc_name plus the whole name with its
        // zero.
        const std::size_t size =
            offsetof(DEV_BROADCAST_DEVICEINTERFACE_W, dbcc_name) + (name.size() + 1) * sizeof(wchar_t);
        auto d = Zeroed<DEV_BROADCAST_DEVICEINTERFACE_W>();
        d.dbcc_size = static_cast<DWORD>(size);
        d.dbcc_devicetype = DBT_DEVTYP_DEVICEINTERFACE;
        d.dbcc_classguid = GuidOf("{A5DCBF10-6530-11D2-901F-00C04FB951ED}");
        Bytes b;
        // Only the head is placed; the buffer is then grown to the full size and the name copied
        // behind the head.
        Place(b, 0, d, offsetof(DEV_BROADCAST_DEVICEINTERFACE_W, dbcc_name));
        b.resize(size, 0);
        std::memcpy(b.data() + offsetof(DEV_BROADCAST_DEVICEINTERFACE_W, dbcc_name), name.c_str(),
                    (name.size() + 1) * sizeof(wchar_t));
        return b;
    };
    struct Case {
        const char* name;
        WPARAM code;
        Bytes record;
        DeviceChange kind;
        const char* letter;
    };
    // Bit 0 of the unit mask is A, so bit 4 is E, bit 6 is G and bit 25 is Z. With two bits set,
    // the highest letter is reported. A media change yields no letter, while a network drive keeps
    // its letter. A query for removal is reported as no change.
    const Case cases[] = {
        {"stick E arrives", DBT_DEVICEARRIVAL, volume(1u << 4, 0), DeviceChange::VolumeArrival, "E"},
        {"E and G go: the highest", DBT_DEVICEREMOVECOMPLETE, volume((1u << 4) | (1u << 6), 0),
         DeviceChange::VolumeRemoval, "G"},
        {"Z is the last letter", DBT_DEVICEARRIVAL, volume(1u << 25, 0), DeviceChange::VolumeArrival, "Z"},
        {"a medium in drive F", DBT_DEVICEARRIVAL, volume(1u << 5, DBTF_MEDIA), DeviceChange::VolumeArrival, ""},
        {"a network drive keeps its letter", DBT_DEVICEARRIVAL, volume(1u << 7, DBTF_NET),
         DeviceChange::VolumeArrival, "H"},
        {"USB device arrives", DBT_DEVICEARRIVAL, device(), DeviceChange::DeviceArrival, ""},
        {"USB device removed", DBT_DEVICEREMOVECOMPLETE, device(), DeviceChange::DeviceRemoval, ""},
        {"removal asked, not done", DBT_DEVICEQUERYREMOVE, device(), DeviceChange::None, ""},
    };
    for (const Case& c : cases) {
        // The message code is narrowed to 32 bits; the DBT_ codes used here all fit.
        const DeviceChangeEvent ev = DecodeDeviceChange(static_cast<std::uint32_t>(c.code), c.record);
        EXPECT_EQ(ev.kind, c.kind) << c.name;
        EXPECT_EQ(ev.letter, c.letter) << c.name;
    }
}

}  // namespace
}  // namespace kv
