/*
 * Tests for the partition-table parsers, run on disks built in memory. TestDisk stores only the
 * sectors that get written, in a map; it can fill MBR slots and extended boot records and lay out
 * a full GPT with zlib CRC32s, and its DiskReader returns zeros for every other byte. Each test
 * builds a disk, reads it through ReadDiskLayout and checks what BuildPartitionRecords derives:
 * order, numbers, ordinals and letter eligibility. Other tests cover damaged chains and headers,
 * blank disks, dynamic-disk detection, and the drive-layout buffer with its 48-byte header and
 * 144-byte entries, which must round-trip through EncodeDriveLayout and DecodeDriveLayout.
 */
#include "disks/PartitionLayout.h"

#include <gtest/gtest.h>
#include <zlib.h>

#include <cstring>
#include <map>
#include <string>
#include <vector>

namespace kv {
namespace {

constexpr std::uint64_t kSector = 512;
constexpr std::uint64_t kGiB = 1ull << 30;

// Both helpers write little-endian, lowest byte first, as the on-disk structures require.
void Put32(std::uint8_t* p, std::uint32_t v) {
    for (int i = 0; i < 4; ++i) p[i] = static_cast<std::uint8_t>(v >> (8 * i));
}
void Put64(std::uint8_t* p, std::uint64_t v) {
    for (int i = 0; i < 8; ++i) p[i] = static_cast<std::uint8_t>(v >> (8 * i));
}

// Only called with well-formed literals, so the parse result is dereferenced directly.
Guid G(std::string_view text) { return *Guid::Parse(text); }

// first and last are inclusive LBAs; name is the UTF-16 partition name.
struct GptPart {
    std::string_view type;
    std::uint64_t first, last;
    std::u16string name;
};

// A disk of any size held as the few sectors that are not zero, read through
// the reader interface the parsers take.
class TestDisk {
public:
    // size is in bytes; LastLba and the GPT layout are derived from it.
    explicit TestDisk(std::uint64_t size) : size_(size) {}

    // The first touch creates a zeroed sector in the map. Only writers call this; Reader looks
    // sectors up without creating them.
    std::uint8_t* Sector(std::uint64_t lba) {
        auto& s = sectors_[lba];
        if (s.empty()) s.assign(kSector, 0);
        return s.data();
    }

    // One slot of the boot record at `table_lba` (the MBR or an extended boot record).
    void Slot(std::uint64_t table_lba, int slot, std::uint8_t type, std::uint32_t start, std::uint32_t count,
              bool boot = false) {
        // A boot record's table starts at byte 446 with 16-byte slots: flag at 0 (0x80 active),
        // type at 4, start LBA at 8 and sector count at 12. The 55 AA signature is rewritten on
        // every call, so any sector given a slot counts as a signed record.
        std::uint8_t* s = Sector(table_lba);
        std::uint8_t* e = s + 446 + 16 * slot;
        e[0] = boot ? 0x80 : 0;
        e[4] = type;
        Put32(e + 8, start);
        Put32(e + 12, count);
        s[510] = 0x55;
        s[511] = 0xAA;
    }

    void Write(std::uint64_t offset, const std::vector<std::uint8_t>& bytes) {
        // Bytes are placed one at a time, so a write may span sectors; offset 1024, for example,
        // lands at the start of sector 2.
        for (std::size_t i = 0; i < bytes.size(); ++i)
            Sector((offset + i) / kSector)[(offset + i) % kSector] = bytes[i];
    }

    // A protective MBR, the entry array at LBA 2 and both headers.
    void MakeGpt(const std::vector<GptPart>& parts, std::uint32_t slots = 128) {
        // For 32 GiB this is 67,108,863.
        const std::uint64_t last_lba = size_ / kSector - 1;
        // The protective 0xEE slot starts at LBA 1; its count is capped at 0xFFFFFFFF because the
        // field holds only 32 bits.
        Slot(0, 0, 0xEE, 1, static_cast<std::uint32_t>(std::min<std::uint64_t>(last_lba, 0xFFFFFFFF)));
        // 128 slots of 128 bytes make 16,384 bytes, the 32 sectors at LBA 2 to 33, which is why
        // the first usable LBA is 34.
        std::vector<std::uint8_t> array(static_cast<std::size_t>(slots) * 128, 0);
        for (std::size_t i = 0; i < parts.size(); ++i) {
            std::uint8_t* e = array.data() + i * 128;
            G(parts[i].type).Store(e);
            // Each entry gets its own partition GUID by adding its index to Data1.
            Guid id = G("{11111111-2222-3333-4444-555555555555}");
            id.Data1 += static_cast<std::uint32_t>(i);
            id.Store(e + 16);
            Put64(e + 32, parts[i].first);
            Put64(e + 40, parts[i].last);
            // The name is stored as little-endian UTF-16 starting at byte 56 of the entry.
            for (std::size_t k = 0; k < parts[i].name.size(); ++k) {
                e[56 + 2 * k] = static_cast<std::uint8_t>(parts[i].name[k]);
                e[57 + 2 * k] = static_cast<std::uint8_t>(parts[i].name[k] >> 8);
            }
        }
        Write(2 * kSector, array);
        // The CRC covers the whole array, empty slots included, as the header's array checksum
        // must.
        const std::uint32_t array_crc = static_cast<std::uint32_t>(crc32(0L, array.data(), static_cast<uInt>(array.size())));
        // The primary header at LBA 1 names the last LBA as its alternate and the backup there
        // names LBA 1; both point at the single array at LBA 2.
        WriteHeader(1, last_lba, slots, array_crc);
        WriteHeader(last_lba, 1, slots, array_crc);
    }

    DiskReader Reader() const {
        // The bounds test avoids computing offset + size, which could overflow. Sectors absent
        // from the map read as zeros. The lambda captures this, so the TestDisk must outlive any
        // reader it hands out.
        return [this](std::uint64_t offset, std::size_t size, std::uint8_t* out) {
            if (offset > size_ || size > size_ - offset) return false;
            for (std::size_t i = 0; i < size; ++i) {
                auto it = sectors_.find((offset + i) / kSector);
                out[i] = it == sectors_.end() ? 0 : it->second[(offset + i) % kSector];
            }
            return true;
        };
    }

    Result<DiskLayout> Read() const { return ReadDiskLayout(Reader(), size_); }
    std::uint64_t LastLba() const { return size_ / kSector - 1; }

private:
    void WriteHeader(std::uint64_t lba, std::uint64_t alternate, std::uint32_t slots, std::uint32_t array_crc) {
        // The sector is zeroed first so the CRC field at 16 is still zero when the header CRC is
        // taken over the 92 header bytes; that is why the CRC is written last.
        std::uint8_t* h = Sector(lba);
        std::memset(h, 0, kSector);
        std::memcpy(h, "EFI PART", 8);
        Put32(h + 8, 0x00010000);
        Put32(h + 12, 92);
        Put64(h + 24, lba);
        Put64(h + 32, alternate);
        Put64(h + 40, 34);
        // Last usable LBA: for 32 GiB, 67,108,863 - 33 = 67,108,830.
        Put64(h + 48, LastLba() - 33);
        G("{AAAAAAAA-BBBB-CCCC-DDDD-EEEEEEEEEEEE}").Store(h + 56);
        Put64(h + 72, 2);
        Put32(h + 80, slots);
        Put32(h + 84, 128);
        Put32(h + 88, array_crc);
        Put32(h + 16, static_cast<std::uint32_t>(crc32(0L, h, 92)));
    }

    std::uint64_t size_;
    std::map<std::uint64_t, std::vector<std::uint8_t>> sectors_;
};

// A stick as the system's own tools lay it out: EFI, reserved, data.
TestDisk GptStick() {
    // EFI spans 2048 to 206,847, that is 204,800 sectors or 100 MiB; reserved spans 32,768 sectors
    // or 16 MiB; data ends at LastLba - 34.
    TestDisk d(32 * kGiB);
    d.MakeGpt({{gpt_type::kEfiSystem, 2048, 206847, u"EFI system partition"},
               {gpt_type::kMicrosoftReserved, 206848, 239615, u"Microsoft reserved partition"},
               {gpt_type::kBasicData, 239616, d.LastLba() - 34, u"Basic data partition"}});
    return d;
}

// Primary slot 0 is the container; its first record holds an NTFS drive and a
// link to the second record, which holds a FAT32 drive.
TestDisk TwoLogicalDrives() {
    TestDisk d(16 * kGiB);
    // Container 0x0F at LBA 2048. Inside it, logical starts are relative to their own record and
    // link starts to the container, so the NTFS drive sits at 2048 + 2048 and the second record at
    // 2048 + 4,004,096.
    d.Slot(0, 0, 0x0F, 2048, 16'000'000);
    d.Slot(2048, 0, 0x07, 2048, 4'000'000);
    d.Slot(2048, 1, 0x05, 4'004'096, 8'000'000);
    d.Slot(2048 + 4'004'096, 0, 0x0B, 2048, 7'000'000);
    return d;
}

TEST(PartitionLayout, MbrWithTwoLogicalDrivesListsOnlyTheDrivesInStartOrder) {
    const auto layout = TwoLogicalDrives().Read();
    ASSERT_TRUE(layout) << layout.error;
    EXPECT_EQ(layout->Style, kStyleMbr);
    // As the system reports it: four primary slots, then four per record.
    ASSERT_EQ(layout->Entries.size(), 12u);
    EXPECT_EQ(layout->Entries[0].MbrType, 0x0F);
    EXPECT_EQ(layout->Entries[0].PartitionNumber, 0u);
    EXPECT_EQ(layout->Entries[5].MbrType, 0x05);
    // Entry 5 is the first record's second slot, the link, with its start already made absolute in
    // bytes.
    EXPECT_EQ(layout->Entries[5].StartOffset, static_cast<std::int64_t>((2048 + 4'004'096) * kSector));

    // Only the two logical drives become records; the container and the link are dropped.
    const auto parts = BuildPartitionRecords(3, *layout);
    ASSERT_EQ(parts.size(), 2u);
    struct Want { std::int64_t start, length; std::uint8_t type; };
    const Want want[] = {
        {(2048 + 2048) * 512LL, 4'000'000 * 512LL, 0x07},
        {(2048 + 4'004'096 + 2048) * 512LL, 7'000'000 * 512LL, 0x0B},
    };
    for (int i = 0; i < 2; ++i) {
        const TPartitionInfo& p = parts[static_cast<std::size_t>(i)];
        SCOPED_TRACE(i);
        EXPECT_EQ(p.DiskNumber, 3);
        EXPECT_EQ(p.PartitionIndex, i);
        EXPECT_EQ(p.PartitionNumber, i + 1);
        EXPECT_EQ(p.Ordinal, i + 1);
        EXPECT_TRUE(p.LetterEligible);
        EXPECT_EQ(p.StartOffset, want[i].start);
        EXPECT_EQ(p.Length, want[i].length);
        EXPECT_EQ(p.MbrType, want[i].type);
        EXPECT_EQ(p.PartitionStyle, kStyleMbr);
    }
}

TEST(PartitionLayout, MbrIndexFollowsStartOffsetNotSlotOrder) {
    TestDisk d(64 * kGiB);
    // Slots are filled out of disk order, with the container between the two primaries and its
    // logical drive at 10,000,000 + 63.
    d.Slot(0, 0, 0x07, 40'000'000, 1'000'000);      // last on the disk
    d.Slot(0, 1, 0x0C, 2048, 1'000'000, true);      // first on the disk, active
    d.Slot(0, 2, 0x05, 10'000'000, 20'000'000);     // container in between
    d.Slot(10'000'000, 0, 0x07, 63, 5'000'000);
    const auto layout = d.Read();
    ASSERT_TRUE(layout) << layout.error;
    const auto parts = BuildPartitionRecords(1, *layout);
    ASSERT_EQ(parts.size(), 3u);
    const std::int64_t starts[] = {2048 * 512LL, (10'000'000 + 63) * 512LL, 40'000'000 * 512LL};
    // The system numbers primaries before logical drives; the raw entry keeps that number.
    const std::uint32_t system_numbers[] = {2, 3, 1};
    for (int i = 0; i < 3; ++i) {
        const auto& p = parts[static_cast<std::size_t>(i)];
        EXPECT_EQ(p.PartitionIndex, i);
        EXPECT_EQ(p.PartitionNumber, i + 1);
        EXPECT_EQ(p.Ordinal, i + 1);
        EXPECT_EQ(p.StartOffset, starts[i]);
        const auto raw = DecodeLayoutEntry(p.RawLayout);
        ASSERT_TRUE(raw);
        EXPECT_EQ(raw->PartitionNumber, system_numbers[i]);
    }
    // The active flag follows slot 1, which sorts first.
    EXPECT_TRUE(parts[0].IsActive);
    EXPECT_FALSE(parts[1].IsActive);
}

TEST(PartitionLayout, BrokenLogicalChainsEndWithoutLosingEarlierDrives) {
    struct Case { const char* name; void (*damage)(TestDisk&); std::size_t logical; };
    // Each case damages the second record's chain. A link back to itself or to the container start
    // is a loop that ends the chain with both drives kept. An unsigned second record, or a link
    // whose start of 16,000,000 falls past the container's end, ends it after the first drive.
    const Case cases[] = {
        {"link to itself", [](TestDisk& d) { d.Slot(2048 + 4'004'096, 1, 0x05, 4'004'096, 8'000'000); }, 2},
        {"link back to the first record", [](TestDisk& d) { d.Slot(2048 + 4'004'096, 1, 0x05, 0, 8'000'000); }, 2},
        {"second record unsigned", [](TestDisk& d) { d.Sector(2048 + 4'004'096)[510] = 0; }, 1},
        {"link outside the container", [](TestDisk& d) { d.Slot(2048, 1, 0x05, 16'000'000, 10); }, 1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        TestDisk d = TwoLogicalDrives();
        c.damage(d);
        const auto layout = d.Read();
        ASSERT_TRUE(layout) << layout.error;
        EXPECT_EQ(BuildPartitionRecords(0, *layout).size(), c.logical);
    }
}

TEST(PartitionLayout, GptReservedPartitionIsSkippedByNumberAndOrdinal) {
    const auto layout = GptStick().Read();
    ASSERT_TRUE(layout) << layout.error;
    EXPECT_EQ(layout->Style, kStyleGpt);
    EXPECT_EQ(layout->GptDiskId.ToString(), "{AAAAAAAA-BBBB-CCCC-DDDD-EEEEEEEEEEEE}");
    EXPECT_EQ(layout->MaxPartitionCount, 128u);
    const auto parts = BuildPartitionRecords(2, *layout);
    ASSERT_EQ(parts.size(), 3u);

    const TPartitionInfo& efi = parts[0];
    EXPECT_EQ(efi.PartitionNumber, 1);
    EXPECT_EQ(efi.Ordinal, 1);
    EXPECT_TRUE(efi.IsActive);
    EXPECT_TRUE(efi.LetterEligible);
    // 100 MiB is the EFI entry's 204,800 sectors of 512 bytes.
    EXPECT_EQ(efi.Length, 100 * 1048576LL);

    const TPartitionInfo& msr = parts[1];
    EXPECT_EQ(msr.PartitionIndex, 1);
    EXPECT_EQ(msr.PartitionNumber, 0);
    EXPECT_EQ(msr.Ordinal, 0);
    EXPECT_FALSE(msr.LetterEligible);
    EXPECT_FALSE(msr.IsActive);

    const TPartitionInfo& data = parts[2];
    EXPECT_EQ(data.PartitionIndex, 2);
    EXPECT_EQ(data.PartitionNumber, 2);
    EXPECT_EQ(data.Ordinal, 2);
    EXPECT_TRUE(data.LetterEligible);
    EXPECT_EQ(data.PartitionStyle, kStyleGpt);
    EXPECT_EQ(data.StartOffset, 239616 * 512LL);
    const auto raw = DecodeLayoutEntry(data.RawLayout);
    ASSERT_TRUE(raw);
    EXPECT_EQ(raw->GptName, u"Basic data partition");
    EXPECT_EQ(raw->GptType, G(gpt_type::kBasicData));
}

TEST(PartitionLayout, GptSpecialTypesTable) {
    // Listed out of start order in the array on purpose: position on the disk decides.
    TestDisk d(8 * kGiB);
    // Records must follow start LBA, so the array's first entry, at 900,000, comes last.
    d.MakeGpt({{gpt_type::kBasicData, 900'000, 999'999, u""},
               {gpt_type::kEfiSystem, 2048, 99'999, u""},
               {gpt_type::kWindowsRecovery, 100'000, 199'999, u""},
               {gpt_type::kAppleBoot, 200'000, 299'999, u""},
               {gpt_type::kOemRecoveryA, 300'000, 399'999, u""},
               {gpt_type::kBasicData, 400'000, 499'999, u""}});
    const auto layout = d.Read();
    ASSERT_TRUE(layout) << layout.error;
    const auto parts = BuildPartitionRecords(0, *layout);
    struct Want { std::int64_t start_lba; int number; int ordinal; bool eligible; };
    const Want want[] = {
        {2048, 1, 1, true},       // EFI
        {100'000, 0, 0, false},   // recovery: no number, no ordinal, no letter
        {200'000, 2, 0, true},    // foreign boot partition: numbered, not counted
        {300'000, 3, 0, true},    // OEM recovery: numbered, not counted
        {400'000, 4, 2, true},
        {900'000, 5, 3, true},
    };
    ASSERT_EQ(parts.size(), std::size(want));
    for (std::size_t i = 0; i < parts.size(); ++i) {
        SCOPED_TRACE(i);
        EXPECT_EQ(parts[i].PartitionIndex, static_cast<int>(i));
        EXPECT_EQ(parts[i].StartOffset, want[i].start_lba * 512);
        EXPECT_EQ(parts[i].PartitionNumber, want[i].number);
        EXPECT_EQ(parts[i].Ordinal, want[i].ordinal);
        EXPECT_EQ(parts[i].LetterEligible, want[i].eligible);
    }
}

TEST(PartitionLayout, GptHeaderDamage) {
    {
        SCOPED_TRACE("primary damaged: the backup at the last sector serves");
        TestDisk d = GptStick();
        // Flipping a bit in the primary's header CRC at byte 16 fails its check, so the read must
        // fall back to the backup header.
        d.Sector(1)[16] ^= 1;
        const auto layout = d.Read();
        ASSERT_TRUE(layout) << layout.error;
        EXPECT_EQ(BuildPartitionRecords(0, *layout).size(), 3u);
    }
    {
        SCOPED_TRACE("both damaged: an error naming the primary header's sector");
        TestDisk d = GptStick();
        d.Sector(1)[16] ^= 1;
        // With the backup's signature broken too, neither header is usable and the error names the
        // primary's sector.
        d.Sector(d.LastLba())[0] = 'X';
        const auto layout = d.Read();
        ASSERT_FALSE(layout);
        EXPECT_NE(layout.error.find("checksum"), std::string::npos) << layout.error;
        EXPECT_NE(layout.error.find("sector 1)"), std::string::npos) << layout.error;
    }
    {
        SCOPED_TRACE("entry array changed behind the header's back");
        TestDisk d = GptStick();
        d.Sector(2)[40] ^= 1;  // last LBA of the EFI entry
        // Both headers share the array at LBA 2, so the array checksum fails for each and the read
        // fails.
        EXPECT_FALSE(d.Read());
    }
    {
        SCOPED_TRACE("entry past the usable range");
        TestDisk d(1 * kGiB);
        // The entry ends at LastLba, past the last usable LBA of LastLba - 33, so the error names
        // entry 0.
        d.MakeGpt({{gpt_type::kBasicData, 2048, d.LastLba(), u""}});
        const auto layout = d.Read();
        ASSERT_FALSE(layout);
        EXPECT_NE(layout.error.find("entry 0"), std::string::npos) << layout.error;
    }
}

TEST(PartitionLayout, BlankAndUnreadableDisks) {
    TestDisk blank(1 * kGiB);
    // An all-zero disk has neither a signature nor a GPT header; it reads as raw with no records,
    // not as an error.
    const auto raw = blank.Read();
    ASSERT_TRUE(raw) << raw.error;
    EXPECT_EQ(raw->Style, kStyleRaw);
    EXPECT_TRUE(BuildPartitionRecords(0, *raw).empty());

    // A reader that always fails and an empty image must both give errors rather than a raw
    // layout.
    const DiskReader failing = [](std::uint64_t, std::size_t, std::uint8_t*) { return false; };
    EXPECT_FALSE(ReadDiskLayout(failing, 1 * kGiB));
    EXPECT_FALSE(ReadDiskLayout(std::span<const std::uint8_t>{}));
}

TEST(PartitionLayout, DynamicDisks) {
    TestDisk mbr(4 * kGiB);
    // A single slot of type 0x42 on MBR, and the two LDM types on GPT, must each make
    // IsDynamicDisk true.
    mbr.Slot(0, 0, 0x42, 63, 1'000'000);
    TestDisk gpt(4 * kGiB);
    gpt.MakeGpt({{gpt_type::kLdmMetadata, 34, 2047, u""}, {gpt_type::kLdmData, 2048, 9999, u""}});
    for (TestDisk* d : {&mbr, &gpt}) {
        const auto layout = d->Read();
        ASSERT_TRUE(layout) << layout.error;
        EXPECT_TRUE(IsDynamicDisk(*layout));
    }
    EXPECT_FALSE(IsDynamicDisk(*GptStick().Read()));
    EXPECT_FALSE(IsDynamicDisk(*TwoLogicalDrives().Read()));
}

// The buffer must have the system's record layout, or the parsers would read
// the system's answers field by field wrong.
TEST(PartitionLayout, DriveLayoutBufferHasTheSystemRecordLayout) {
    const auto layout = GptStick().Read();
    ASSERT_TRUE(layout);
    const auto bytes = EncodeDriveLayout(*layout);
    // A 48-byte header plus three 144-byte entries, one for each GPT partition.
    ASSERT_EQ(bytes.size(), 48u + 3 * 144u);
    auto u32 = [&](std::size_t at) { std::uint32_t v; std::memcpy(&v, bytes.data() + at, 4); return v; };
    auto i64 = [&](std::size_t at) { std::int64_t v; std::memcpy(&v, bytes.data() + at, 8); return v; };
    EXPECT_EQ(u32(0), kStyleGpt);
    EXPECT_EQ(u32(4), 3u);
    // 34 sectors of 512 bytes make 17,408, the first usable byte.
    EXPECT_EQ(i64(24), 34 * 512LL);  // first usable byte
    EXPECT_EQ(u32(40), 128u);
    // The data partition is the third entry: 48 + 2 * 144 = 336. Inside an entry, style is at 0,
    // start at 8, number at 24, the GPT type at 32 and the name at 72.
    const std::size_t data = 48 + 2 * 144;
    EXPECT_EQ(u32(data), kStyleGpt);
    EXPECT_EQ(i64(data + 8), 239616 * 512LL);
    EXPECT_EQ(u32(data + 24), 3u);
    // The EFI type as the bytes on disk and in the buffer spell it.
    const std::uint8_t efi_type[16] = {0x28, 0x73, 0x2A, 0xC1, 0x1F, 0xF8, 0xD2, 0x11,
                                       0xBA, 0x4B, 0x00, 0xA0, 0xC9, 0x3E, 0xC9, 0x3B};
    // Compared at the first entry (48) plus 32, where the type GUID sits.
    EXPECT_EQ(std::memcmp(bytes.data() + 48 + 32, efi_type, 16), 0);
    EXPECT_EQ(bytes[data + 72], 'B');  // name, UTF-16
    EXPECT_EQ(bytes[data + 73], 0);

    // The first query asks for room for two entries.
    DiskLayout two;
    two.Style = kStyleMbr;
    two.Entries.resize(2);
    // Two MBR entries need 48 + 2 * 144 = 336 bytes.
    EXPECT_EQ(EncodeDriveLayout(two).size(), 336u);
}

TEST(PartitionLayout, DriveLayoutBufferRoundTrips) {
    // Each TestDisk is copied into the loop variable, so the reader Read builds captures that
    // copy, which lives for the iteration.
    for (TestDisk d : {GptStick(), TwoLogicalDrives()}) {
        const auto layout = d.Read();
        ASSERT_TRUE(layout);
        // Decoding the encoded buffer must give back a layout equal to the one read from the disk.
        const auto again = DecodeDriveLayout(EncodeDriveLayout(*layout));
        ASSERT_TRUE(again) << again.error;
        EXPECT_EQ(*again, *layout);
    }
}

TEST(PartitionLayout, DriveLayoutBufferRejectsShortOrStrangeInput) {
    const auto good = EncodeDriveLayout(*TwoLogicalDrives().Read());
    // The buffer loses one byte of the last entry; 47 bytes is one short of the header.
    auto shorter = good;
    shorter.pop_back();
    EXPECT_FALSE(DecodeDriveLayout(shorter));
    EXPECT_FALSE(DecodeDriveLayout(std::span<const std::uint8_t>(good.data(), 47)));
    auto style = good;
    // Style 7 is neither MBR, GPT nor raw.
    style[0] = 7;
    EXPECT_FALSE(DecodeDriveLayout(style));
    auto entry_style = good;
    // Entry 1's style is set to 9, and the error must name entry 1.
    entry_style[48 + 144] = 9;
    const auto bad = DecodeDriveLayout(entry_style);
    ASSERT_FALSE(bad);
    EXPECT_NE(bad.error.find("entry 1"), std::string::npos) << bad.error;
    auto mixed = good;
    // An entry's style must match the layout's, so one GPT entry in an MBR layout is rejected.
    mixed[48 + 2 * 144] = kStyleGpt;
    EXPECT_FALSE(DecodeDriveLayout(mixed));
    auto raw_with_entries = good;
    // A raw layout must carry no entries.
    raw_with_entries[0] = kStyleRaw;
    EXPECT_FALSE(DecodeDriveLayout(raw_with_entries));
}

TEST(PartitionLayout, GuidText) {
    // The lowercase form without braces parses; ToString gives the same text as the kEfiSystem
    // constant, and parsing that text yields an equal Guid.
    const auto g = Guid::Parse("c12a7328-f81f-11d2-ba4b-00a0c93ec93b");
    ASSERT_TRUE(g);
    EXPECT_EQ(g->ToString(), gpt_type::kEfiSystem);
    EXPECT_EQ(Guid::Parse(g->ToString()), g);
    // Rejected forms: empty text, a missing closing brace, a non-hex digit, a misplaced dash with
    // an extra digit, and parentheses in place of braces.
    for (const char* bad : {"", "{C12A7328-F81F-11D2-BA4B-00A0C93EC93B", "C12A7328-F81F-11D2-BA4B-00A0C93EC93G",
                            "{C12A7328F81F-11D2-BA4B-00A0C93EC93B0}", "(C12A7328-F81F-11D2-BA4B-00A0C93EC93B)"})
        EXPECT_FALSE(Guid::Parse(bad)) << bad;
}

}  // namespace
}  // namespace kv
