// The world's partition editing, which the stand-ins of partitioning tools
// use: a table written at exact places reads back through the program's own
// disk system as written, the world's volumes, letters and files follow as
// Windows would show them, and what no tool could write (or must not: the
// system disk) leaves every byte and every fact as it was.
#include <windows.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "base/File.h"
#include "base/Win.h"
#include "disks/DiskManager.h"
#include "disks/DiskSystem.h"
#include "disks/PartitionLayout.h"
#include "disks/PartitionManager.h"
#include "support/Scratch.h"
#include "world/DiskWorld.h"
#include "world/SystemTable.h"
#include "world/WorldEdit.h"

namespace kv::world {
namespace {

constexpr std::int64_t MB = 1 << 20;
constexpr std::int64_t GB = 1ll << 30;
constexpr char kEsp[] = "{C12A7328-F81F-11D2-BA4B-00A0C93EC93B}";
constexpr char kBasic[] = "{EBD0A0A2-B9E5-4433-87C0-68B6B72699C7}";

// Builds the description of disk 1, the disk every case edits; Rig adds the system disk first, and
// it is disk 0. Offsets and sizes are bytes, so 4 * GB is 4294967296, which needs the 64-bit GB.
DiskDescription Stick(std::int64_t size, std::vector<PartitionDescription> parts, TableStyle style = TableStyle::Mbr) {
    DiskDescription d;
    d.number = 1;
    d.size = size;
    d.style = style;
    d.partitions = std::move(parts);
    return d;
}

// Takes its argument by value so it can wrap an MbrPart(...) temporary and hand back the same
// partition marked active.
PartitionDescription Active(PartitionDescription p) {
    p.active = true;
    return p;
}

// Builds an MBR entry with start and length in bytes; gpt_type and gpt_name keep their defaults.
TableEntry Entry(std::uint8_t type, std::int64_t start, std::int64_t length, bool active = false, bool logical = false) {
    TableEntry e;
    e.mbr_type = type;
    e.start = start;
    e.length = length;
    e.active = active;
    e.logical = logical;
    return e;
}

// Builds a GPT entry by type string and UTF-16 name; mbr_type keeps its default.
TableEntry GptEntry(const char* type, std::int64_t start, std::int64_t length, std::u16string name) {
    TableEntry e;
    e.gpt_type = type;
    e.start = start;
    e.length = length;
    e.gpt_name = std::move(name);
    return e;
}

std::string Text(const std::string& path) {
    const auto r = ReadFileBytes(path);
    return r ? *r : std::string("<none>");
}

// The folder must already end in a separator because "*" is appended directly. A folder that
// cannot be searched at all, including a missing one, counts as empty.
bool FolderEmpty(const std::string& folder) {
    WIN32_FIND_DATAW fd;
    HANDLE f = FindFirstFileW(ToWide(folder + "*").c_str(), &fd);
    if (f == INVALID_HANDLE_VALUE) return true;
    bool empty = true;
    do {
        const std::wstring n = fd.cFileName;
        if (n != L"." && n != L"..") empty = false;
    } while (FindNextFileW(f, &fd));
    FindClose(f);
    return empty;
}

// A world of the system disk and one stick, each partition of the stick
// holding a file that names it.
struct Rig {
    // Order matters. The world is built with the system disk and the stick, the stick is snapshot
    // into `before`, and each partition gets keep.txt reading "was <index>". The system disk is
    // digested next, and the program's disk system is made last, over the finished world.
    explicit Rig(const DiskDescription& stick, std::optional<WindowsVersion> windows = std::nullopt)
        : w(std::make_unique<TestWorld>(scratch.path(), windows)) {
        EXPECT_TRUE(w->ok());
        EXPECT_TRUE(w->AddSystemDisk());
        const auto n = w->AddDisk(stick);
        EXPECT_TRUE(n) << n.error;
        const auto d = w->Disk(1);
        if (d) before = *d;
        for (const PartitionState& p : before.partitions)
            EXPECT_TRUE(WriteFileAtomic(w->world().ContentPath(p) + "keep.txt", "was " + std::to_string(p.index)));
        const auto digest = w->Digest(0);
        EXPECT_TRUE(digest) << digest.error;
        if (digest) system_digest = *digest;
        disks = MakeProgramDiskSystem();
    }
    // Drops the program's disk system before the world it reads. That is also the order in which
    // the members would die on their own.
    ~Rig() {
        disks.reset();
        w.reset();
    }
    const World& world() const { return w->world(); }

    // Declared before `w` because members are built in declaration order, and `w`'s initializer
    // already uses scratch.path().
    test::ScratchFolder scratch{"worldedit"};
    std::unique_ptr<TestWorld> w;
    DiskState before;
    DiskDigest system_digest;
    std::unique_ptr<DiskSystem> disks;
};

// One partition expected after an edit, in disk order. mbr_type and active are checked only on MBR
// disks, while gpt_type is compared on both styles. volume and letter matter only when `from` is
// -1.
struct Want {
    std::int64_t start, length;
    std::uint8_t mbr_type;   // MBR
    const char* gpt_type;    // GPT
    bool active, logical;
    int from;                // the partition it continues; -1 new
    bool volume, letter;     // a new one's
};

// Each case reads disk 1's table, edits it, and writes it back. It then checks the program's
// reader, the table read again, the world's partition states, files and letters, and finally that
// the system disk is unchanged.
TEST(WorldEdit, AWrittenTableReadsBackAndTheWorldFollowsItAsWindowsWould) {
    const std::int64_t size = 4 * GB;
    const DiskDescription two = Stick(size, {Active(MbrPart(0x07, "NTFS", "KVR", 3000 * MB, "K")), MbrPart(0x0C, "FAT32", "EFI", 0)});
    const DiskDescription whole = Stick(size, {Active(MbrPart(0x07, "NTFS", "KVR", 0, "K"))});
    const DiskDescription gpt =
        Stick(size, {GptPart(kEsp, "FAT32", "ESP", 100 * MB), GptPart("", "NTFS", "KVR", 0, "K")}, TableStyle::Gpt);
    // The hidden-area tool puts its data partition right behind its own
    // area, on no 1 MiB boundary.
    const std::int64_t hidden_end = 8 * MB + 63 * 512;
    // Entries that continue the second GPT partition start here, and the GPT case expects them
    // here.
    const std::int64_t gpt_data = 101 * MB;  // where GPT's second partition starts
    // Keeps the last 33 sectors free. For 4 GB that is 4294967296 - 16896 = 4294950400, which is
    // where the GPT case's new partition must end.
    const std::int64_t gpt_end = size - 33 * 512;

    struct Case {
        const char* name;
        DiskDescription disk;
        std::optional<WindowsVersion> windows;
        std::function<void(TableState&)> edit;
        std::vector<Want> want;
    };
    const Case cases[] = {
        {"all deleted, one new FAT32", two, std::nullopt,
         [&](TableState& t) { t.entries = {Entry(0x0C, MB, size - MB, true)}; },
         {{MB, size - MB, 0x0C, "", true, false, -1, true, true}}},
        {"a hidden area, the data partition behind it", two, std::nullopt,
         [&](TableState& t) { t.entries = {Entry(0x0C, hidden_end, size - hidden_end, true)}; },
         {{hidden_end, size - hidden_end, 0x0C, "", true, false, -1, true, true}}},
        {"partition 0 shrunk, a hidden EFI partition behind it", whole, std::nullopt,
         [&](TableState& t) {
             // Partition 0 keeps its start and ends 64 MiB before the disk's end. The new 64 MiB
             // entry begins exactly there and runs to the last byte.
             t.entries[0].length = size - 65 * MB;
             t.entries.push_back(Entry(0x1B, size - 64 * MB, 64 * MB));
         },
         {{MB, size - 65 * MB, 0x07, "", true, false, 0, true, true}, {size - 64 * MB, 64 * MB, 0x1B, "", false, false, -1, true, false}}},
        {"the same on Windows 8.1: the new partition is no volume", whole, Windows81(),
         [&](TableState& t) {
             // The same edit as the case above. Only the Windows version differs, and with it the
             // expectation that the new partition gets no volume.
             t.entries[0].length = size - 65 * MB;
             t.entries.push_back(Entry(0x1B, size - 64 * MB, 64 * MB));
         },
         {{MB, size - 65 * MB, 0x07, "", true, false, 0, true, true}, {size - 64 * MB, 64 * MB, 0x1B, "", false, false, -1, false, false}}},
        {"the second partition replaced by a logical drive", two, std::nullopt,
         [&](TableState& t) { t.entries[1] = Entry(0x0C, 3002 * MB, 500 * MB, false, true); },
         {{MB, 3000 * MB, 0x07, "", true, false, 0, true, true}, {3002 * MB, 500 * MB, 0x0C, "", false, true, -1, true, true}}},
        {"GPT: the ESP removed, the data shrunk, a named partition behind it", gpt, std::nullopt,
         [&](TableState& t) {
             // Once the ESP is erased, the former second partition becomes entry 0. Its Want
             // therefore says from 1 at position 0.
             t.entries.erase(t.entries.begin());
             t.entries[0].length = 3000 * MB;
             // The new entry spans from the shrunk partition's end to gpt_end. Its non-ASCII name
             // is checked again after the read-back.
             t.entries.push_back(GptEntry(kBasic, gpt_data + 3000 * MB, gpt_end - gpt_data - 3000 * MB, u"KV 数据"));
         },
         {{gpt_data, 3000 * MB, 0, kBasic, false, false, 1, true, true},
          {gpt_data + 3000 * MB, gpt_end - gpt_data - 3000 * MB, 0, kBasic, false, false, -1, true, true}}},
    };
    // Every case builds a fresh Rig, so no case sees another's writes.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Rig rig(c.disk, c.windows);
        auto table = ReadEntries(rig.world(), 1);
        ASSERT_TRUE(table) << table.error;
        c.edit(*table);
        // Taken before the write, so a new partition's volume can be shown to be a number never
        // handed out before.
        const int highest_volume = rig.w->State()->HighestVolume();
        ASSERT_TRUE(WriteEntries(rig.world(), 1, *table));

        // The program's own reader sees what was written.
        ASSERT_TRUE(rig.disks->Disks().Refresh());
        ASSERT_TRUE(rig.disks->Partitions().RefreshPartitions(1));
        ASSERT_EQ(rig.disks->Partitions().Count(1), static_cast<int>(c.want.size()));
        const auto read = ReadEntries(rig.world(), 1);
        ASSERT_TRUE(read) << read.error;
        const auto now = rig.w->Disk(1);
        ASSERT_TRUE(now);
        ASSERT_EQ(now->partitions.size(), c.want.size());
        for (std::size_t i = 0; i < c.want.size(); ++i) {
            SCOPED_TRACE("partition " + std::to_string(i));
            const Want& x = c.want[i];
            // The program's i-th partition and the world's i-th partition must agree on offsets
            // and on the layout's partition number.
            const PPartitionInfo p = rig.disks->Partitions().Items(1, static_cast<int>(i));
            ASSERT_TRUE(p);
            EXPECT_EQ(p->StartOffset, x.start);
            EXPECT_EQ(p->Length, x.length);
            const PartitionState& q = now->partitions[i];
            EXPECT_EQ(static_cast<int>(LayoutPartitionNumber(*p)), q.number);
            if (c.disk.style == TableStyle::Mbr) {
                EXPECT_EQ(p->MbrType, x.mbr_type);
                EXPECT_EQ(p->IsActive, x.active);
            }
            // The entry is found by its start offset rather than its position in the read-back
            // table.
            const auto e = std::find_if(read->entries.begin(), read->entries.end(),
                                        [&](const TableEntry& r) { return r.start == x.start; });
            ASSERT_NE(e, read->entries.end());
            EXPECT_EQ(e->length, x.length);
            EXPECT_EQ(e->logical, x.logical);
            EXPECT_EQ(e->gpt_type, x.gpt_type);
            // After the write, each read-back entry's keep is the index of the partition it has
            // become.
            EXPECT_EQ(e->keep, static_cast<int>(i));

            // A continued partition keeps its volume, letter, file system and label. Its keep.txt
            // still names the index it had before the edit.
            if (x.from >= 0) {
                const PartitionState& was = rig.before.partitions[static_cast<std::size_t>(x.from)];
                EXPECT_EQ(q.volume, was.volume);
                EXPECT_EQ(q.letter, was.letter);
                EXPECT_EQ(q.fs, was.fs);
                EXPECT_EQ(q.label, was.label);
                EXPECT_EQ(Text(rig.world().ContentPath(q) + "keep.txt"), "was " + std::to_string(x.from));
            } else {
                EXPECT_EQ(q.volume > highest_volume, x.volume) << "a new volume, never a number given before";
                EXPECT_EQ(q.volume == 0, !x.volume);
                EXPECT_EQ(!q.letter.empty(), x.letter);
                EXPECT_EQ(p->DrivePath.empty(), !x.letter);
                EXPECT_EQ(q.fs, "");
                EXPECT_TRUE(FolderEmpty(rig.world().ContentPath(q)));
            }
        }
        if (c.disk.style == TableStyle::Gpt) {
            EXPECT_EQ(read->entries.back().gpt_name, u"KV 数据");
        }
        // Removed partitions took their files and letters with them.
        for (const PartitionState& was : rig.before.partitions) {
            const bool kept = std::any_of(c.want.begin(), c.want.end(), [&](const Want& x) { return x.from == was.index; });
            if (kept) continue;
            EXPECT_EQ(GetFileAttributesW(ToWide(rig.world().Folder() + "\\parts\\" + was.folder).c_str()),
                      INVALID_FILE_ATTRIBUTES);
            if (!was.letter.empty()) {
                EXPECT_EQ(Text(was.letter + ":\\keep.txt"), "<none>");
            }
        }
        // Checked after every case, the system disk must still match the digest taken before any
        // edit.
        EXPECT_TRUE(rig.w->Untouched(0, rig.system_digest));
    }
}

// Every refusal must fail. The checks after the loop show that none of them left a partial change
// in world.json, on the stick or on the system disk.
TEST(WorldEdit, WhatNoToolCouldWriteChangesNothing) {
    DiskDescription stick = Stick(2 * GB, {MbrPart(0x07, "NTFS", "KVR", 1500 * MB, "K"), MbrPart(0x0C, "FAT32", "EFI", 0)});
    Rig rig(stick);
    DiskDescription gone = Stick(2 * GB, {MbrPart(0x0C, "FAT32", "OFF", 0)});
    gone.number = 2;
    gone.present = false;
    gone.serial = "GONE";
    // Disk 2 is listed but absent. Writing disk 1's unchanged table to it must still fail.
    ASSERT_TRUE(rig.w->AddDisk(gone));
    const auto base = ReadEntries(rig.world(), 1);
    ASSERT_TRUE(base) << base.error;
    const auto stick_digest = rig.w->Digest(1);
    ASSERT_TRUE(stick_digest);
    // Captured after disk 2 was added, so the comparison covers only what the refusals might
    // change.
    const std::string state = Text(rig.world().Folder() + "\\world.json");

    struct Refusal {
        const char* name;
        int disk;
        std::function<void(TableState&)> edit;
    };
    const Refusal refusals[] = {
        {"overlapping entries", 1, [](TableState& t) { t.entries[1].start -= MB; t.entries[1].keep = -1; }},
        {"an entry past the disk's end", 1, [](TableState& t) { t.entries[1].length += 512; }},
        {"five primaries", 1,
         [](TableState& t) {
             // Three 50 MiB entries at 1700, 1800 and 1900 MiB end by 1950 MiB, inside the 2048
             // MiB disk. With the two existing entries that makes five primaries.
             t.entries[1].length = 100 * MB;
             for (int k = 0; k < 3; ++k) t.entries.push_back(Entry(0x0C, 1700 * MB + k * 100 * MB, 50 * MB));
         }},
        {"a kept partition moved", 1, [](TableState& t) { t.entries[0].start += MB; t.entries[0].length -= MB; }},
        {"a partition kept twice", 1, [](TableState& t) { t.entries[1].keep = 0; }},
        {"a logical drive on GPT", 1, [](TableState& t) { t.style = TableStyle::Gpt; t.entries[1].logical = true; }},
        {"a disk that is not present", 2, [](TableState&) {}},
        {"the system disk", 0, [](TableState& t) { t.entries[0].length -= MB; }},
    };
    for (const Refusal& r : refusals) {
        SCOPED_TRACE(r.name);
        // Each refusal starts from a fresh copy of the base table, so edits never pile up.
        TableState t = *base;
        if (r.disk == 0) {
            const auto system = ReadEntries(rig.world(), 0);
            ASSERT_TRUE(system);
            t = *system;
        }
        r.edit(t);
        EXPECT_FALSE(WriteEntries(rig.world(), r.disk, t));
    }
    // Boot code goes only where boot code is.
    EXPECT_FALSE(SetBootCode(rig.world(), 1, 430, std::vector<std::uint8_t>(20, 0xCC)));
    EXPECT_FALSE(SetBootCode(rig.world(), 0, 0, std::vector<std::uint8_t>(440, 0xCC)));
    EXPECT_FALSE(FormatPartition(rig.world(), 0, 0, "NTFS", "C"));
    // Refused for its file system name, while the system disk's format just above is refused for
    // its disk.
    EXPECT_FALSE(FormatPartition(rig.world(), 1, 1, "HFS", "X"));

    EXPECT_EQ(Text(rig.world().Folder() + "\\world.json"), state);
    EXPECT_TRUE(rig.w->Untouched(1, *stick_digest));
    EXPECT_TRUE(rig.w->Untouched(0, rig.system_digest));
}

TEST(WorldEdit, BootCodeAndFormatLeaveTheTableAndTheOtherPartitionAlone) {
    Rig rig(Stick(2 * GB, {MbrPart(0x07, "NTFS", "KVR", 1500 * MB, "K"), MbrPart(0x0C, "FAT32", "EFI", 0)}));
    const auto base = ReadEntries(rig.world(), 1);
    ASSERT_TRUE(base);

    // 440 bytes written at offset 0 fill the whole MBR boot code area.
    const std::vector<std::uint8_t> code(440, 0xB8);
    ASSERT_TRUE(SetBootCode(rig.world(), 1, 0, code));
    // The partition without a letter, by its index.
    ASSERT_TRUE(FormatPartition(rig.world(), 1, 1, "fat32", "ESP"));
    // Written back as read, the table changes nothing but the boot code it
    // carries, which stays.
    auto read = ReadEntries(rig.world(), 1);
    ASSERT_TRUE(read);
    // The round trip must keep the boot code and disk signature, and every entry's offset, type
    // and keep.
    ASSERT_TRUE(WriteEntries(rig.world(), 1, *read));
    read = ReadEntries(rig.world(), 1);
    ASSERT_TRUE(read);
    EXPECT_EQ(read->boot_code, code);
    EXPECT_EQ(read->signature, base->signature);
    ASSERT_EQ(read->entries.size(), base->entries.size());
    for (std::size_t i = 0; i < base->entries.size(); ++i) {
        EXPECT_EQ(read->entries[i].start, base->entries[i].start);
        EXPECT_EQ(read->entries[i].length, base->entries[i].length);
        EXPECT_EQ(read->entries[i].mbr_type, base->entries[i].mbr_type);
        EXPECT_EQ(read->entries[i].keep, base->entries[i].keep);
    }

    const PartitionState kept = *rig.w->Partition(1, 0), formatted = *rig.w->Partition(1, 1);
    EXPECT_EQ(kept.volume, rig.before.partitions[0].volume);
    EXPECT_EQ(Text("K:\\keep.txt"), "was 0");
    EXPECT_EQ(formatted.volume, rig.before.partitions[1].volume);
    EXPECT_EQ(formatted.fs, "FAT32");
    EXPECT_EQ(formatted.label, "ESP");
    // A format gives a new volume serial even though the volume number stays.
    EXPECT_NE(formatted.serial, rig.before.partitions[1].serial);
    EXPECT_TRUE(FolderEmpty(rig.world().ContentPath(formatted)));
    const auto sector = rig.world().ReadImage(1, formatted.start, 512);
    ASSERT_TRUE(sector);
    EXPECT_EQ(BootSectorFileSystem(sector->data(), sector->size()), "FAT32");
    // In a FAT32 boot sector the 11-byte volume label sits at offset 71, padded with spaces.
    EXPECT_EQ(std::string(sector->begin() + 71, sector->begin() + 82), "ESP        ");

    // Without a label the label stays.
    ASSERT_TRUE(FormatPartition(rig.world(), 1, 1, "NTFS", std::nullopt));
    EXPECT_EQ(rig.w->Partition(1, 1)->label, "ESP");
    EXPECT_EQ(rig.w->Partition(1, 1)->fs, "NTFS");
    EXPECT_TRUE(rig.w->Untouched(0, rig.system_digest));
}

}  // namespace
}  // namespace kv::world
