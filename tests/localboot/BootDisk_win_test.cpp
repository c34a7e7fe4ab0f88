// Does this computer boot through the Windows boot manager, and from which
// disk? On the disk-image world: an MBR system disk behind a data disk and
// a stick, a GPT system disk behind a stick, the running system's own
// store, a PE session, and a boot.ini computer with its local-mode status.
#include <windows.h>

#include <gtest/gtest.h>

#include "base/File.h"
#include "base/Handle.h"
#include "base/Path.h"
#include "base/Text.h"
#include "localboot/BCDEdit.h"
#include "localboot/BootIni.h"
#include "localboot/LocalPEManager.h"
#include "BcdRig.h"

namespace kv {
namespace {

using standin::BcdStoreModel;
using world::DiskDescription;
using world::PartitionDescription;
using world::TableStyle;

// Bytes in a mebibyte, used for disk and partition sizes.
constexpr std::int64_t MB = 1048576;
// GPT partition-type strings passed to GptPart. In these tests, the partition holding
// EFI\Microsoft\Boot\BCD carries kEsp.
constexpr char kEsp[] = "{C12A7328-F81F-11D2-BA4B-00A0C93EC93B}";
constexpr char kMsr[] = "{E3C9E316-0B5C-4DB8-817D-F92DF00215AE}";

// An MBR partition with no drive letter unless one is given. Every disk below ends with a
// partition of size 0.
PartitionDescription Part(std::uint8_t type, const char* fs, std::int64_t size, bool active = false,
                          const char* letter = "") {
    PartitionDescription p;
    p.mbr_type = type;
    p.fs = fs;
    p.size = size;
    p.active = active;
    p.letter = letter;
    return p;
}

// The tests give plain data partitions an empty type.
PartitionDescription GptPart(const char* type, const char* fs, std::int64_t size) {
    PartitionDescription p;
    p.gpt_type = type;
    p.fs = fs;
    p.size = size;
    return p;
}

// Every disk is 256 MB. A fixed disk and a removable one differ in the removable flag and the bus
// value, and the serial ("KV2" for disk 2) keeps each disk distinct.
DiskDescription Disk(int number, bool fixed, TableStyle style, std::vector<PartitionDescription> parts) {
    DiskDescription d;
    d.number = number;
    d.size = 256 * MB;
    d.style = style;
    d.removable = !fixed;
    d.bus = fixed ? 11 : 7;
    d.serial = "KV" + std::to_string(number);
    d.partitions = std::move(parts);
    return d;
}

class BootDiskTest : public ::testing::Test {
protected:
    test::BcdRig rig{"bootdisk"};

    // An empty, freshly made store is saved as the system store, so each test starts with one in
    // place unless it overwrites it.
    void SetUp() override {
        ASSERT_TRUE(rig.ok());
        ASSERT_TRUE(BcdStoreModel::New().Save(rig.SystemStore()));
    }

    // Returns the new disk's number, or -1 after recording the failure.
    int Add(const DiskDescription& d) {
        const auto n = rig.world().AddDisk(d);
        EXPECT_TRUE(n) << n.error;
        return n ? *n : -1;
    }
    // Returns a default state on failure, so the caller's own checks fail instead of crashing.
    world::PartitionState State(int disk, int index) {
        const auto p = rig.world().Partition(disk, index);
        EXPECT_TRUE(p) << p.error;
        return p ? *p : world::PartitionState{};
    }
    // The NT device path a store's device element uses: a volume numbered 3 gives
    // "\Device\HarddiskVolume3".
    std::string VolumeOf(int disk, int index) {
        return "\\Device\\HarddiskVolume" + std::to_string(State(disk, index).volume);
    }
    // Where a file of the partition goes while it has no letter (or under its letter).
    std::string Content(int disk, int index) { return rig.world().world().ContentPath(State(disk, index)); }

    // A zeroed 512-byte sector with the text from offset 3, where "NTFS    " fills the eight-byte
    // name field, and the 55 AA signature at the end. It is written at the partition's start in
    // the image. The tests show that "BOOTMGR" text means a BCD computer and "NTLDR" text does
    // not.
    void WriteBootSector(int disk, int index, const std::string& text) {
        std::vector<std::uint8_t> sector(512, 0);
        std::copy(text.begin(), text.end(), sector.begin() + 3);
        sector[510] = 0x55;
        sector[511] = 0xAA;
        ASSERT_TRUE(rig.world().world().WriteImage(disk, State(disk, index).start, sector));
    }

    // The first sector of the volume behind "X:", from the disk image.
    VolumeBootSector ReadSector(const std::string& drive) {
        // Stays without bytes when the world state cannot be read, when no partition has that
        // letter, or when a full sector cannot be read. Otherwise it holds exactly one sector from
        // the partition's start offset.
        VolumeBootSector out;
        auto state = rig.world().State();
        if (!state) return out;
        auto [d, p] = state->ByLetter(drive);
        if (!p) return out;
        out.sector_size = d->bytes_per_sector;
        UniqueHandle f(CreateFileW(ToWide(rig.world().world().ImagePath(*d)).c_str(), GENERIC_READ,
                                   FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr, OPEN_EXISTING, 0, nullptr));
        LARGE_INTEGER at;
        at.QuadPart = p->start;
        std::string bytes(d->bytes_per_sector, '\0');
        DWORD got = 0;
        if (f && SetFilePointerEx(f.Get(), at, nullptr, FILE_BEGIN) &&
            ReadFile(f.Get(), bytes.data(), d->bytes_per_sector, &got, nullptr) && got == d->bytes_per_sector)
            out.bytes = bytes;
        return out;
    }

    // Boot sectors are read from the disk images rather than from real volumes. `hive_loaded`
    // stands for whether the running system's store is loaded, and "grkvr" is the loader name the
    // boot.ini test writes.
    std::unique_ptr<TBCDEditClass> Editor(bool hive_loaded = false) {
        BcdEditSetup setup;
        setup.bcd_hive_loaded = [hive_loaded] { return hive_loaded; };
        setup.read_boot_sector = [this](const std::string& drive) { return ReadSector(drive); };
        setup.loader_name = "grkvr";
        return rig.MakeEditor(setup);
    }

    // Creates the folder, then a store whose boot manager sits on `bootmgr_device` with a "Windows
    // 10" loader on C:. With `current_path`, that loader gets the path and becomes the current
    // entry, as in the running system's own store.
    void SaveStore(const std::string& path, const std::string& bootmgr_device, const std::string& current_path = "") {
        ASSERT_TRUE(ForceDirectories(ExtractFilePath(path)));
        BcdStoreModel m = BcdStoreModel::New(bootmgr_device);
        const std::string win = m.AddLoader("Windows 10", "C:", true);
        if (!current_path.empty()) {
            m.Find(win)->Set("path", {current_path});
            m.current = win;
        }
        ASSERT_TRUE(m.Save(path));
    }

    // In these tests, a disk holding the boot manager shows style 0 when it boots through MBR and
    // 1 through GPT, and every other disk shows 2.
    struct Marks {
        bool holds;
        int style;
    };
    void ExpectMarks(const std::vector<std::pair<int, Marks>>& expected) {
        for (const auto& [number, m] : expected) {
            const PDiskInfo d = rig.disks().Disks().Items(number);
            ASSERT_NE(d, nullptr) << number;
            EXPECT_EQ(d->HoldsBootManager, m.holds) << "disk " << number;
            EXPECT_EQ(d->BootStyle, m.style) << "disk " << number;
        }
    }
    // No temporary letter outlives the detection.
    void ExpectNoLettersLeft() {
        const auto state = rig.world().State();
        ASSERT_TRUE(state);
        for (const auto& d : state->disks)
            for (const auto& p : d.partitions) EXPECT_EQ(p.letter, "") << d.number << "-" << p.index;
    }
};

// The first fixed disk has nothing active and the stick is removable, so only disk 2, with an
// active partition, a BOOTMGR sector and a store, qualifies.
TEST_F(BootDiskTest, MbrSystemDiskBehindADataDiskAndAStick) {
    Add(Disk(0, true, TableStyle::Mbr, {Part(0x07, "NTFS", 0)}));                       // data, nothing active
    Add(Disk(1, false, TableStyle::Mbr, {Part(0x0C, "FAT32", 0, true)}));               // a stick, active
    Add(Disk(2, true, TableStyle::Mbr, {Part(0x07, "NTFS", 100 * MB, true), Part(0x07, "NTFS", 0)}));
    WriteBootSector(2, 0, "NTFS    BOOTMGR is compressed");
    SaveStore(Content(2, 0) + "Boot\\BCD", "partition=" + VolumeOf(2, 0));
    ASSERT_TRUE(rig.disks().Rescan());

    auto bcd = Editor();
    EXPECT_TRUE(bcd->IsBCDSystem());
    // Editor() reports the hive as not loaded, so the computer's own store plays no part.
    EXPECT_FALSE(bcd->SystemStoreLoaded());
    ExpectMarks({{0, {false, 2}}, {1, {false, 2}}, {2, {true, 0}}});
    const PPartitionInfo system = rig.disks().Disks().SystemPartition();
    ASSERT_NE(system, nullptr);
    EXPECT_EQ(system->DiskNumber, 2);
    EXPECT_EQ(system->StyleOverride, kStyleMbr);
    ExpectNoLettersLeft();
    // The store was read from the system partition, never the computer's own.
    EXPECT_EQ(rig.SystemStoreCalls(), 0u);
    // The partition's store was still read through the editor.
    ASSERT_FALSE(rig.EditorCalls().empty());

    // A rescan makes new disk records; detecting again marks them again.
    ASSERT_TRUE(rig.disks().Rescan());
    // Until detection runs again, a fresh record carries the unmarked values.
    ExpectMarks({{2, {false, 2}}});
    EXPECT_TRUE(bcd->DetectBootStore());
    ExpectMarks({{0, {false, 2}}, {2, {true, 0}}});
}

TEST_F(BootDiskTest, AnMbrBootSectorWithoutTheBootManagerIsABootIniComputer) {
    Add(Disk(0, true, TableStyle::Mbr, {Part(0x07, "NTFS", 0, true)}));
    WriteBootSector(0, 0, "NTFS    NTLDR is missing");
    SaveStore(Content(0, 0) + "Boot\\BCD", "partition=" + VolumeOf(0, 0));
    ASSERT_TRUE(rig.disks().Rescan());
    auto bcd = Editor();
    // With an NTLDR boot sector, the computer is not a BCD one even though a store file lies on
    // the partition, and the editor is never run.
    EXPECT_FALSE(bcd->IsBCDSystem());
    ExpectMarks({{0, {false, 2}}});
    EXPECT_TRUE(rig.EditorCalls().empty());
    ExpectNoLettersLeft();
}

// The removable disk 0 also has a kEsp partition, but the fixed disk 1 is chosen, with its first
// partition marked GPT.
TEST_F(BootDiskTest, GptSystemDiskBehindAStick) {
    Add(Disk(0, false, TableStyle::Gpt, {GptPart(kEsp, "FAT32", 64 * MB), GptPart("", "FAT32", 0)}));
    Add(Disk(1, true, TableStyle::Gpt,
             {GptPart(kEsp, "FAT32", 100 * MB), GptPart(kMsr, "", 16 * MB), GptPart("", "NTFS", 0)}));
    SaveStore(Content(1, 0) + "EFI\\Microsoft\\Boot\\BCD", "partition=" + VolumeOf(1, 0));
    ASSERT_TRUE(rig.disks().Rescan());

    auto bcd = Editor();
    EXPECT_TRUE(bcd->IsBCDSystem());
    ExpectMarks({{0, {false, 2}}, {1, {true, 1}}});
    const PPartitionInfo system = rig.disks().Disks().SystemPartition();
    ASSERT_NE(system, nullptr);
    EXPECT_EQ(system->DiskNumber, 1);
    EXPECT_EQ(system->PartitionIndex, 0);
    EXPECT_EQ(system->StyleOverride, kStyleGpt);
    EXPECT_EQ(rig.SystemStoreCalls(), 0u);
    ExpectNoLettersLeft();
}

TEST_F(BootDiskTest, TheRunningSystemsStoreNamesTheBootDisk) {
    Add(Disk(0, true, TableStyle::Mbr, {Part(0x07, "NTFS", 0, true)}));
    Add(Disk(1, true, TableStyle::Gpt, {GptPart(kEsp, "FAT32", 100 * MB), GptPart("", "NTFS", 0)}));
    SaveStore(rig.SystemStore(), "partition=" + VolumeOf(1, 0), R"(\Windows\system32\winload.efi)");
    ASSERT_TRUE(rig.disks().Rescan());

    // With the hive loaded, the store's boot manager device (disk 1's first volume) decides, even
    // though disk 0 is fixed and has an active partition.
    auto bcd = Editor(true);
    EXPECT_TRUE(bcd->IsBCDSystem());
    EXPECT_TRUE(bcd->SystemStoreLoaded());
    // Not the first fixed disk with an active partition: the one the store names.
    ExpectMarks({{0, {false, 2}}, {1, {true, 1}}});
    EXPECT_EQ(rig.disks().Disks().SystemPartition()->DiskNumber, 1);
}

TEST_F(BootDiskTest, InsideThePEThePELoaderTellsTheStyle) {
    // The facts now say PE. Its loaded store does not count as the computer's own, and its
    // winload.exe path makes the GPT disk 0 come out with style 0.
    rig.facts().Set(true);
    Add(Disk(0, true, TableStyle::Gpt, {GptPart(kEsp, "FAT32", 100 * MB), GptPart("", "NTFS", 0)}));
    SaveStore(Content(0, 0) + "EFI\\Microsoft\\Boot\\BCD", "partition=" + VolumeOf(0, 0));
    // The PE's own store: it was started by the BIOS loader.
    SaveStore(rig.SystemStore(), "partition=X:", R"(\windows\system32\boot\winload.exe)");
    ASSERT_TRUE(rig.disks().Rescan());

    auto bcd = Editor(true);  // a loaded store does not count inside the PE
    EXPECT_TRUE(bcd->IsBCDSystem());
    EXPECT_FALSE(bcd->SystemStoreLoaded());
    ExpectMarks({{0, {true, 0}}});
}

// A boot.ini computer: the local-mode line, the default, and what was the
// default before ours.
TEST_F(BootDiskTest, BootIniLocalModeStatus) {
    Add(Disk(0, true, TableStyle::Mbr, {Part(0x07, "NTFS", 0, true)}));
    WriteBootSector(0, 0, "NTFS    NTLDR is missing");
    const std::string root = Content(0, 0);
    const std::string ini = root + "boot.ini";
    const std::string xp = "multi(0)disk(0)rdisk(0)partition(1)\\WINDOWS";
    // Rewrites boot.ini with the given default and the XP entry. Our line and the root file
    // "grkvr" are each present only when asked for.
    auto write = [&](const std::string& def, bool with_line, bool with_loader) {
        std::string text = "[boot loader]\r\ntimeout=30\r\ndefault=" + def + "\r\n[operating systems]\r\n" + xp +
                           "=\"Microsoft Windows XP\" /fastdetect\r\n";
        if (with_line) text += "C:\\grkvr=\"Kelvarin_WinPE\"\r\n";
        ASSERT_TRUE(WriteFileAtomic(ini, text));
        if (with_loader) {
            ASSERT_TRUE(WriteFileAtomic(root + "grkvr", "loader"));
        } else {
            DeleteFileIfExists(root + "grkvr");
        }
    };
    ASSERT_TRUE(rig.disks().Rescan());
    auto bcd = Editor();
    TLocalPEManagerClass local(rig.scratch() / "Backup", *bcd, rig.disks().Disks());
    ASSERT_FALSE(bcd->IsBCDSystem());

    struct Case {
        const char* what;
        std::string def;
        bool line, loader;
        int status;
        std::string previous;
    };
    // Status 1 needs both the line and the loader file, and 2 also needs our default. " xp " and
    // "C:\GRKVR" show that defaults are compared after trimming and regardless of case. The
    // previous default is xp in every case.
    const Case cases[] = {
        {"nothing of ours", xp, false, false, 0, xp},
        {"the line without the loader file", xp, true, false, 0, xp},
        {"installed", " " + xp + " ", true, true, 1, xp},
        {"installed and the default", "C:\\GRKVR", true, true, 2, xp},
        {"the loader file without the line, ours the default", "C:\\grkvr", false, true, 0, xp},
    };
    for (const Case& c : cases) {
        write(c.def, c.line, c.loader);
        EXPECT_EQ(bcd->GetLocalModeStatus({}), c.status) << c.what;
        EXPECT_EQ(local.GetPreviousDefault(), c.previous) << c.what;
    }
    // The boot.ini path never runs the editor.
    EXPECT_TRUE(rig.EditorCalls().empty());
    ExpectNoLettersLeft();
}

}  // namespace
}  // namespace kv
