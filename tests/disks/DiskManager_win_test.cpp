// The disk and partition managers on the disk-image world, through the
// program's own disk system (its real backend over the world's model of the
// system calls): layouts read from real partition tables in sparse images,
// letters that really appear and go, FORMAT and the disk check through their
// stand-ins, and the safety rules. Every test world holds the system disk
// (disk 0, the prefix's C:), whose image and files must come out of every
// test unchanged.
#include <windows.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <fstream>
#include <set>

#include "base/File.h"
#include "base/Win.h"
#include "disks/DiskManager.h"
#include "disks/DiskSystem.h"
#include "disks/PartitionManager.h"
#include "base/os/SystemUtil.h"
#include "standins/StandIns.h"
#include "support/Scratch.h"
#include "world/DiskWorld.h"

namespace kv {
namespace {

using world::DiskDescription;
using world::GptPart;
using world::MbrPart;
using world::PartitionDescription;
using world::TableStyle;

// One mebibyte in bytes; every disk and partition size below is a multiple of it.
constexpr std::int64_t MB = 1048576;
// Type of the first GPT partition in the GPT layout test, which that test expects to read back as
// active, as its EFI system partition.
constexpr char kEsp[] = "{C12A7328-F81F-11D2-BA4B-00A0C93EC93B}";
// Type of the second GPT partition in the GPT layout test, which must come back as not eligible
// for a letter.
constexpr char kMsr[] = "{E3C9E316-0B5C-4DB8-817D-F92DF00215AE}";

// Builds a disk description with MBR as the default table style; every other field keeps the
// description's defaults unless a test sets it afterwards.
DiskDescription Stick(int number, std::int64_t size, std::vector<PartitionDescription> parts,
               TableStyle style = TableStyle::Mbr) {
    DiskDescription d;
    d.number = number;
    d.size = size;
    d.style = style;
    d.partitions = std::move(parts);
    return d;
}

// Collects the letters the world's model currently shows on non-system partitions, so the system
// disk's C: never appears. It returns an empty set when the world has no state, and tests compare
// it before and after a call to prove no temporary letter was left behind.
std::set<std::string> WorldLetters(const world::TestWorld& w) {
    std::set<std::string> out;
    const auto state = w.State();
    if (!state) return out;
    for (const auto& d : state->disks)
        for (const auto& p : d.partitions)
            if (!p.letter.empty() && !p.system) out.insert(p.letter);
    return out;
}

// Each test gets a fresh scratch folder, a world holding only the system disk, a digest of disk 0
// taken before any program code runs, and the program's disk system built over that world.
class DiskManagerTest : public ::testing::Test {
protected:
    test::ScratchFolder scratch{"disks"};
    std::unique_ptr<world::TestWorld> w;
    std::unique_ptr<DiskSystem> system;
    world::DiskDigest system_digest;

    void SetUp() override {
        ASSERT_TRUE(scratch.ok());
        w = std::make_unique<world::TestWorld>(scratch.path());
        ASSERT_TRUE(w->ok());
        ASSERT_TRUE(w->AddSystemDisk());
        const auto digest = w->Digest(0);
        ASSERT_TRUE(digest) << digest.error;
        system_digest = *digest;
        system = MakeProgramDiskSystem();
        // Pins the size pair the manager asks for to 1000 and 300, so the capacity classes tested
        // below depend only on each stick's size and not on the host.
        system->Disks().BranchSizesMB = [] { return std::pair<std::int64_t, std::int64_t>{1000, 300}; };
    }
    void TearDown() override {
        // The disk system is released first, so none of the program's objects outlive the check of
        // the system disk or the world they run over.
        system.reset();
        if (w) {
            // Whatever a test did, the disk holding Windows was never written.
            EXPECT_TRUE(w->Untouched(0, system_digest)) << "the system disk changed";
        }
        w.reset();
    }
    TDiskManager& disks() { return system->Disks(); }
    TPartitionManager& parts() { return system->Partitions(); }
    // The target a task would hold for a listed disk, checked now.
    CheckedTarget Target(int disk) {
        const PDiskInfo d = disks().Items(disk);
        EXPECT_TRUE(d) << disk;
        const auto t = disks().CheckTarget(d ? disks().IdentityOf(*d) : DiskIdentity{});
        EXPECT_TRUE(t) << t.error;
        return *t;
    }

    // Returns the number the world gave the new disk, or -1 after recording the failure.
    int Add(const DiskDescription& disk) {
        const auto n = w->AddDisk(disk);
        EXPECT_TRUE(n) << n.error;
        return n ? *n : -1;
    }
};

// ---------------------------------------------------------------- layouts

TEST_F(DiskManagerTest, MbrWithTwoLogicalDrivesListsOnlyTheDrives) {
    // Two partitions, both flagged true. The program must list exactly these two.
    const int n = Add(Stick(1, 8000 * MB,
                            {MbrPart(0x07, "NTFS", "ONE", 1000 * MB, "", true), MbrPart(0x0B, "FAT32", "TWO", 500 * MB, "", true)}));
    // The disk list is refreshed before the partition list of disk n is read.
    ASSERT_TRUE(disks().Refresh());
    ASSERT_TRUE(parts().RefreshPartitions(n));
    const auto list = parts().Partitions(n);
    ASSERT_EQ(list.size(), 2u);
    // Indexes follow table order, so the first entry also starts earlier on the disk.
    EXPECT_EQ(list[0]->PartitionIndex, 0);
    EXPECT_EQ(list[1]->PartitionIndex, 1);
    EXPECT_LT(list[0]->StartOffset, list[1]->StartOffset);
    EXPECT_EQ(list[0]->MbrType, 0x07);
    EXPECT_EQ(list[1]->MbrType, 0x0B);
    // Labels read through temporary letters, which are gone again.
    EXPECT_EQ(list[0]->VolumeLabel, "ONE");
    EXPECT_EQ(list[1]->VolumeLabel, "TWO");
    // Neither partition had a letter in the description, so the label reads above must have used
    // temporary letters.
    EXPECT_TRUE(WorldLetters(*w).empty());
}

TEST_F(DiskManagerTest, GptReservedPartitionIsNotCountedForTheDataPartition) {
    // The data partition is third, after the ESP and the reserved partition. Its index, number and
    // ordinal must all be 2, so the reserved partition still counts in the numbering.
    const int n = Add(Stick(2, 32000 * MB,
                            {GptPart(kEsp, "FAT32", "ESP", 100 * MB), GptPart(kMsr, "", "", 16 * MB),
                             GptPart("", "NTFS", "DATA", 0)},
                            TableStyle::Gpt));
    ASSERT_TRUE(disks().Refresh());
    ASSERT_TRUE(parts().RefreshPartitions(n));
    const PPartitionInfo data = parts().Items(n, 2);
    ASSERT_TRUE(data);
    EXPECT_EQ(data->PartitionIndex, 2);
    EXPECT_EQ(data->PartitionNumber, 2);
    EXPECT_EQ(data->Ordinal, 2);
    EXPECT_EQ(data->PartitionStyle, kStyleGpt);
    EXPECT_EQ(data->VolumeLabel, "DATA");
    const PPartitionInfo msr = parts().Items(n, 1);
    ASSERT_TRUE(msr);
    EXPECT_FALSE(msr->LetterEligible);
    EXPECT_TRUE(parts().Items(n, 0)->IsActive);  // the EFI system partition
}

TEST_F(DiskManagerTest, LetterlessEfiPartitionShowsLabelAndSpaceAndLeavesNoLetter) {
    // The first partition has K: and the FAT32 one has no letter, so the refresh must fill the
    // second's label and space without leaving a letter on it.
    const int n = Add(Stick(1, 8000 * MB, {MbrPart(0x07, "NTFS", "KVR", 7000 * MB, "K"), MbrPart(0x0B, "FAT32", "EFI", 300 * MB)}));
    ASSERT_TRUE(disks().Refresh());
    // Taken before RefreshPartitions, so any letter the refresh leaves behind would differ from
    // this set.
    const auto before = WorldLetters(*w);
    ASSERT_TRUE(parts().RefreshPartitions(n));
    const PPartitionInfo efi = parts().Items(n, 1);
    ASSERT_TRUE(efi);
    EXPECT_EQ(efi->VolumeLabel, "EFI");
    EXPECT_EQ(efi->FileSystem, "FAT32");
    EXPECT_GT(efi->TotalBytes, 0);
    EXPECT_GT(efi->FreeBytes, 0);
    EXPECT_TRUE(efi->DrivePath.empty());
    EXPECT_FALSE(efi->TempLetter);
    EXPECT_EQ(WorldLetters(*w), before);  // only K: as before
    EXPECT_EQ(parts().Items(n, 0)->DrivePath, "K:");
    const auto drive_paths = parts().DrivePaths();
    EXPECT_NE(std::find(drive_paths.begin(), drive_paths.end(), "K:"), drive_paths.end());

    // A temporary letter that really works, and exact-match release.
    std::string path;
    // true asks for a letter. The returned path is a bare two-character drive such as "X:", and
    // writing through it proves the letter reaches the partition.
    ASSERT_TRUE(parts().AcquirePath(efi, true, path));
    ASSERT_EQ(path.size(), 2u);
    ASSERT_TRUE(WriteFileAtomic(path + "\\probe.txt", "x"));
    EXPECT_NE(GetFileAttributesW(ToWide(path + "\\probe.txt").c_str()), INVALID_FILE_ATTRIBUTES);
    std::string released;
    // false releases the letter. Afterwards the partition has no drive path again and the probe
    // file is no longer reachable through the old letter.
    parts().AcquirePath(efi, false, released);
    EXPECT_TRUE(efi->DrivePath.empty());
    EXPECT_EQ(GetFileAttributesW(ToWide(path + "\\probe.txt").c_str()), INVALID_FILE_ATTRIBUTES);
    EXPECT_EQ(WorldLetters(*w), before);
}

// ---------------------------------------------------------------- the disk list

TEST_F(DiskManagerTest, ListFollowsNumbersNamesAndChanges) {
    // Disk 2 keeps the default removable description. Disk 3 is made fixed with an empty vendor,
    // so its name must come from the product alone.
    Add(Stick(2, 8000 * MB, {MbrPart(0x0C, "FAT32", "A", 0)}));
    DiskDescription fixed = Stick(3, 500000 * MB, {MbrPart(0x07, "NTFS", "B", 0)});
    fixed.removable = false;
    fixed.bus = 11;
    fixed.vendor = "";
    fixed.product = "SSD 860";
    Add(fixed);
    ASSERT_TRUE(disks().Refresh());
    EXPECT_TRUE(disks().ListChanged());
    // Three disks: the system disk 0 plus disks 2 and 3.
    ASSERT_EQ(disks().Count(), 3);
    // Gaps in the numbering: each disk is found by its own number.
    ASSERT_TRUE(disks().Items(2));
    EXPECT_EQ(disks().Items(2)->Name, "Kingston DataTraveler 3.0");
    EXPECT_EQ(disks().Items(2)->DiskKind, DiskKind::Removable);
    EXPECT_EQ(disks().Items(3)->Name, "SSD 860");
    EXPECT_EQ(disks().Items(3)->DiskKind, DiskKind::Fixed);
    // No disk 1 exists, so lookup by number must not fall back to a list position.
    EXPECT_FALSE(disks().Items(1));
    EXPECT_FALSE(disks().IsKnown(1));

    // A second refresh with nothing changed must report no change. Editing a product name in the
    // world must then report one.
    ASSERT_TRUE(disks().Refresh());
    EXPECT_FALSE(disks().ListChanged());
    ASSERT_TRUE(w->world().Update([](world::WorldState& s) {
        s.Disk(2)->product = "Other Stick";
        return Status::Ok();
    }));
    ASSERT_TRUE(disks().Refresh());
    EXPECT_TRUE(disks().ListChanged());

    ASSERT_TRUE(w->SetBusy(2, true));
    EXPECT_TRUE(disks().IsDiskBusy(2));
    EXPECT_FALSE(disks().IsDiskBusy(3));
    // An unlisted disk number counts as busy.
    EXPECT_TRUE(disks().IsDiskBusy(7));  // not listed
    ASSERT_TRUE(w->SetPresent(3, false));
    EXPECT_FALSE(disks().IsDiskPresent(3));
    EXPECT_FALSE(disks().IsDiskBusy(3));  // gone is not busy: the wait ends with the unplugged message
}

TEST_F(DiskManagerTest, CapacityClassesThroughTheManager) {
    struct Case { int disk; std::int64_t size; MakeCapacity want; };
    // Each stick size is mapped to the class the manager must report, with the size pair pinned in
    // SetUp.
    const Case cases[] = {{1, 3900 * MB, MakeCapacity::UDAndEfiFit},
                          {2, 1200 * MB, MakeCapacity::OnlyUDFits},
                          {3, 900 * MB, MakeCapacity::TooSmall},
                          {4, 8000 * MB, MakeCapacity::Ample}};
    for (const Case& c : cases) Add(Stick(c.disk, c.size, {MbrPart(0x0C, "FAT32", "S", 0)}));
    ASSERT_TRUE(disks().Refresh());
    for (const Case& c : cases) EXPECT_EQ(disks().CheckMakeCapacity(c.disk), c.want) << c.disk;
    // An unlisted disk gets the smallest make class, and the upgrade check reports it as not
    // listed.
    EXPECT_EQ(disks().CheckMakeCapacity(9), MakeCapacity::TooSmall);
    EXPECT_EQ(disks().CheckUpgradeCapacity(9), UpgradeCapacity::NotListed);
}

// ---------------------------------------------------------------- safety

TEST_F(DiskManagerTest, DataPartitionOneIsNeverClearedOrReleasedAsEfi) {
    // Small: the untouched proof reads the whole image.
    const int n = Add(Stick(1, 600 * MB, {MbrPart(0x0C, "FAT32", "KVR", 300 * MB, "K"), MbrPart(0x07, "NTFS", "", 0, "L")}));
    ASSERT_TRUE(disks().Refresh());
    ASSERT_TRUE(parts().RefreshPartitions(n));
    ASSERT_TRUE(WriteFileAtomic("L:\\photos.jpg", "irreplaceable"));
    const auto digest = w->Digest(n);
    ASSERT_TRUE(digest);
    // The index-1 fallback may be read...
    const PPartitionInfo efi = disks().EfiPartition(n);
    ASSERT_TRUE(efi);
    EXPECT_EQ(efi->PartitionIndex, 1);
    // ...never cleared or released.
    const CheckedTarget stick = Target(n);
    // Both must refuse this data partition. The digest check at the end proves nothing was written
    // to the image.
    EXPECT_FALSE(disks().ClearEfiPartition(stick));
    EXPECT_FALSE(disks().ReleaseEfiPartition(stick));
    // Nor written into as "the EFI partition".
    const std::string src = scratch / "BOOTX64.EFI";
    ASSERT_TRUE(WriteFileAtomic(src, "loader"));
    int tool_calls = 0;
    // The hook counts calls and would report success, so a count of zero shows both copies were
    // refused before any tool was reached.
    disks().OnCopyToPartition = [&](const CheckedTarget&, int, const std::string&, const std::string&, std::uint32_t) {
        ++tool_calls;
        return Status::Ok();
    };
    // -1 asks for the EFI partition, as the next test shows by finding the copied file on
    // partition 1; 7 names a partition the disk does not have.
    EXPECT_FALSE(disks().CopyToPartition(stick, -1, 10000, "EFI\\BOOT", src));
    EXPECT_FALSE(disks().CopyToPartition(stick, 7, 10000, "EFI\\BOOT", src)) << "no partition 7";
    EXPECT_EQ(tool_calls, 0);
    EXPECT_NE(GetFileAttributesW(L"L:\\photos.jpg"), INVALID_FILE_ATTRIBUTES);
    EXPECT_TRUE(WorldLetters(*w).count("L"));
    EXPECT_TRUE(w->Untouched(n, *digest));
}

TEST_F(DiskManagerTest, ConfirmedEfiPartitionIsClearedThroughATemporaryLetter) {
    // Here index 1 is a FAT32 partition labelled EFI with no letter, so copying into it and
    // clearing it need a temporary letter.
    const int n = Add(Stick(1, 16000 * MB, {MbrPart(0x07, "NTFS", "KVR", 15000 * MB, "K"), MbrPart(0x0B, "FAT32", "EFI", 300 * MB)}));
    ASSERT_TRUE(disks().Refresh());
    ASSERT_TRUE(parts().RefreshPartitions(n));
    const std::string src = scratch / "BOOTX64.EFI";
    ASSERT_TRUE(WriteFileAtomic(src, "loader"));
    const CheckedTarget stick = Target(n);
    ASSERT_TRUE(disks().CopyToPartition(stick, -1, 10000, "EFI\\BOOT", src));
    const auto state = w->Partition(n, 1);
    ASSERT_TRUE(state);
    // The file is looked up in the world's stored content of partition 1, under the folder given
    // to the copy.
    const std::string stored = w->world().ContentPath(*state) + "EFI\\BOOT\\BOOTX64.EFI";
    EXPECT_NE(GetFileAttributesW(ToWide(stored).c_str()), INVALID_FILE_ATTRIBUTES) << stored;
    EXPECT_TRUE(disks().ClearEfiPartition(stick));
    EXPECT_EQ(GetFileAttributesW(ToWide(w->world().ContentPath(*w->Partition(n, 1)) + "EFI").c_str()),
              INVALID_FILE_ATTRIBUTES);
    // Only the data partition's K: remains, so the temporary letter used for the copy and the
    // clear was released.
    EXPECT_EQ(WorldLetters(*w), std::set<std::string>{"K"});
}

TEST_F(DiskManagerTest, DiskHoldingWindowsIsNeverATarget) {
    Add(Stick(1, 8000 * MB, {MbrPart(0x0C, "FAT32", "S", 0)}));
    ASSERT_TRUE(disks().Refresh());
    // Disk 0 is never offered, and its identity fails the target check, while the plain stick
    // passes both.
    EXPECT_FALSE(disks().MayOfferAsTarget(0));
    EXPECT_TRUE(disks().MayOfferAsTarget(1));
    EXPECT_FALSE(disks().CheckTarget(disks().IdentityOf(*disks().Items(0))));
    const DiskIdentity stick = disks().IdentityOf(*disks().Items(1));
    EXPECT_TRUE(disks().CheckTarget(stick));
    EXPECT_FALSE(stick.instance_path.empty()) << "the device tree names the stick";
    // A different stick under the same number is refused, and so is a missing one.
    ASSERT_TRUE(w->world().Update([](world::WorldState& s) {
        s.Disk(1)->serial = "OTHER";
        return Status::Ok();
    }));
    EXPECT_FALSE(disks().CheckTarget(stick));
    ASSERT_TRUE(w->SetPresent(1, false));
    EXPECT_FALSE(disks().CheckTarget(stick));
}

// ---------------------------------------------------------------- format and check

class SystemTools {
public:
    // Puts stand-ins where the program looks for the system's tools.
    explicit SystemTools(std::initializer_list<std::pair<const char*, const char*>> tools) {
        for (const auto& [standin, name] : tools) {
            const std::string target = GetSystemDir() + "\\" + name;
            if (CopyFileW(ToWide(test::StandInPath(standin)).c_str(), ToWide(target).c_str(), FALSE))
                placed_.push_back(target);
        }
    }
    ~SystemTools() {
        for (const std::string& t : placed_) DeleteFileW(ToWide(t).c_str());
    }
    // Not copyable, so each placed file is deleted exactly once.
    SystemTools(const SystemTools&) = delete;
    SystemTools& operator=(const SystemTools&) = delete;
    std::size_t Count() const { return placed_.size(); }

private:
    std::vector<std::string> placed_;
};

std::string DllPath(const char* name) { return test::TestExeFolder() + "\\standins\\" + name + ".dll"; }

TEST_F(DiskManagerTest, FormatPassesALabelWithBlanksAndAmpersandIntact) {
    SystemTools tools{{"format", "format.com"}};
    ASSERT_EQ(tools.Count(), 1u);
    const int n = Add(Stick(1, 8000 * MB, {MbrPart(0x0C, "FAT32", "OLD", 0, "K")}));
    ASSERT_TRUE(disks().Refresh());
    ASSERT_TRUE(parts().RefreshPartitions(n));
    const CheckedTarget stick = Target(n);
    const PPartitionInfo first = parts().Items(n, 0);
    // The label has blanks and an ampersand. FORMAT must receive it with the blanks removed and
    // the ampersand kept, as "MyStick&Co".
    const Status formatted = parts().FormatVolume(stick, first, FileSystem::Ntfs, "My Stick & Co");
    ASSERT_TRUE(formatted) << formatted.error;
    EXPECT_EQ(parts().LastError(), "");
    const auto p = w->Partition(n, 0);
    ASSERT_TRUE(p);
    EXPECT_EQ(p->fs, "NTFS");
    EXPECT_EQ(p->label, "MyStick&Co");
    // The world records every tool run. Its count here is compared at the end to show the refused
    // formats ran nothing.
    const auto calls = w->Calls();
    const auto format = std::find_if(calls.begin(), calls.end(), [](const auto& c) { return c.tool == "format"; });
    ASSERT_NE(format, calls.end());
    // The partition's K: letter comes first, then the file system, the cleaned label and the fixed
    // switches.
    EXPECT_NE(format->cmdline.find("K: /FS:NTFS /V:MyStick&Co /Q /X /Y"), std::string::npos) << format->cmdline;

    // A label FORMAT cannot take is refused before anything runs.
    const Status refused = parts().FormatVolume(stick, first, FileSystem::Fat32, "a\"b");
    EXPECT_FALSE(refused);
    EXPECT_FALSE(refused.error.empty());
    EXPECT_EQ(parts().LastError(), refused.error);
    // So is a file-system number from outside that is not in the list.
    EXPECT_FALSE(parts().FormatVolume(stick, first, FileSystem{7}, "STICK"));
    EXPECT_EQ(w->Calls().size(), calls.size());
}

TEST_F(DiskManagerTest, CheckFallsBackToChkdskWithoutTheLibraryAndFailsOnProblems) {
    SystemTools tools{{"chkdsk", "chkdsk.exe"}};
    ASSERT_EQ(tools.Count(), 1u);
    DeleteFileW(ToWide(GetSystemDir() + "\\fmifs.dll").c_str());
    const int n = Add(Stick(1, 8000 * MB, {MbrPart(0x0C, "FAT32", "S", 4000 * MB, "K"), MbrPart(0x07, "NTFS", "T", 0, "L")}));
    // Marks the second partition (L:) dirty, so only that volume's check should report problems.
    ASSERT_TRUE(w->SetDirty(n, 1, true));
    ASSERT_TRUE(disks().Refresh());
    ASSERT_TRUE(parts().RefreshPartitions(n));
    const CheckedTarget stick = Target(n);
    EXPECT_TRUE(parts().CheckVolume(stick, parts().Items(n, 0))) << parts().LastError();
    const Status dirty = parts().CheckVolume(stick, parts().Items(n, 1));
    EXPECT_FALSE(dirty);
    EXPECT_NE(dirty.error.find("found problems"), std::string::npos) << dirty.error;
    EXPECT_EQ(parts().LastError(), dirty.error);
    const auto calls = w->Calls();
    // One chkdsk run per checked volume.
    EXPECT_EQ(std::count_if(calls.begin(), calls.end(), [](const auto& c) { return c.tool == "chkdsk"; }), 2);
    // The disk as a whole: one clean volume is enough.
    EXPECT_TRUE(parts().CheckDiskVolumes(stick));
}

TEST_F(DiskManagerTest, CheckUsesTheLibraryWhenPresent) {
    const std::string target = GetSystemDir() + "\\fmifs.dll";
    ASSERT_TRUE(CopyFileW(ToWide(DllPath("fmifs")).c_str(), ToWide(target).c_str(), FALSE));
    SystemTools tools{{"chkdsk", "chkdsk.exe"}};
    const int n = Add(Stick(1, 8000 * MB, {MbrPart(0x0C, "FAT32", "S", 4000 * MB, "K"), MbrPart(0x07, "NTFS", "T", 0, "L")}));
    ASSERT_TRUE(w->SetDirty(n, 1, true));
    ASSERT_TRUE(disks().Refresh());
    ASSERT_TRUE(parts().RefreshPartitions(n));
    const CheckedTarget stick = Target(n);
    {
        // A new manager is built in its own scope so the library is freed at the closing brace.
        // The DLL file can then be deleted, since Windows will not delete a loaded module.
        TPartitionManager manager(system->Platform());  // loads the library once, for its lifetime
        EXPECT_TRUE(manager.CheckVolume(stick, parts().Items(n, 0))) << manager.LastError();
        EXPECT_FALSE(manager.CheckVolume(stick, parts().Items(n, 1)));
    }
    DeleteFileW(ToWide(target).c_str());
    const auto calls = w->Calls();
    // The checks must go through the library's entry and never start chkdsk.
    EXPECT_GE(std::count_if(calls.begin(), calls.end(), [](const auto& c) { return c.tool == "fmifs.chkdsk"; }), 2);
    EXPECT_EQ(std::count_if(calls.begin(), calls.end(), [](const auto& c) { return c.tool == "chkdsk"; }), 0);
}

// ---------------------------------------------------------------- rescan

TEST_F(DiskManagerTest, RescanMarksOnlyNewSticksAndReadsTheirIdentity) {
    Add(Stick(1, 8000 * MB, {MbrPart(0x0C, "FAT32", "S", 0, "K")}));
    // On the first rescan there is no earlier list, so every disk is marked as not new.
    ASSERT_TRUE(system->Rescan());
    for (const PDiskInfo& d : disks().List()) EXPECT_FALSE(d->IsNew) << d->DiskNumber;  // first scan: nothing to compare

    DiskDescription second = Stick(2, 16000 * MB, {MbrPart(0x0C, "FAT32", "NEW", 0, "M")});
    // The DiskId read on rescan is expected to be the part after the last backslash of this parent
    // id.
    second.parent_id = "USB\\VID_0951&PID_1666\\E0D55EA574F2F3B0";
    Add(second);
    // Only the disk that appeared since the previous rescan is marked new.
    ASSERT_TRUE(system->Rescan());
    ASSERT_TRUE(disks().Items(2));
    EXPECT_TRUE(disks().Items(2)->IsNew);
    EXPECT_FALSE(disks().Items(1)->IsNew);
    EXPECT_EQ(disks().Items(2)->DiskId, "E0D55EA574F2F3B0");
}

TEST_F(DiskManagerTest, StickIdentityIsReadOnlyFromTheAskedDisk) {
    // Two sticks plugged in; only the second was made by this program. A task
    // on the first must not take the second one's identity or records.
    DiskDescription plain = Stick(1, 8000 * MB, {MbrPart(0x0C, "FAT32", "S", 0, "K")});
    DiskDescription made = Stick(2, 8000 * MB, {MbrPart(0x0C, "FAT32", "KVR", 0, "M")});
    // The serial matches the tail of the parent id, and both sources must yield the same identity.
    made.serial = "MADE0002";
    made.parent_id = "USB\\VID_0951&PID_1666\\MADE0002";
    Add(plain);
    Add(made);
    ASSERT_TRUE(system->Rescan());
    std::vector<int> asked;
    // Records which disk each listing was asked for. Disk 2 returns a menu entry and a Ver_ entry;
    // every other disk fails, like a stick never set up.
    disks().OnFbinstList = [&](int disk) {
        asked.push_back(disk);
        using R = Result<std::vector<std::string>>;
        if (disk == 2) return R::Ok({"VODU/GRUB/MENU.LST", "VODU/Ver_1.2.0_OE_20240501"});
        return R::Fail("fb mbr not initialized");
    };
    // The failure on disk 1 must come from asking disk 1 only, never from taking disk 2's records.
    EXPECT_FALSE(disks().FindStickIdentity(1));
    EXPECT_EQ(asked, std::vector<int>{1});
    const auto found = disks().FindStickIdentity(2);
    ASSERT_TRUE(found);
    // The three version fields are the underscore-separated parts of the Ver_ entry after "Ver_".
    EXPECT_EQ(found->version1, "1.2.0");
    EXPECT_EQ(found->version2, "OE");
    EXPECT_EQ(found->version3, "20240501");
    EXPECT_EQ(found->identity, "MADE0002");
    // The lookup also updates the listed disk's id.
    EXPECT_EQ(disks().Items(2)->DiskId, "MADE0002");
    EXPECT_FALSE(disks().FindStickIdentity(0)) << "the system disk is no stick";
}

TEST(DiskSystem, PageFileDrives) {
    EXPECT_EQ(PageFileDrives({"\\??\\C:\\pagefile.sys", "d:\\pagefile.sys 2048 4096", "?:\\pagefile.sys", ""}),
              (std::vector<std::string>{"C:", "D:"}));
    // The tail is whatever follows the last backslash once surrounding blanks are trimmed. A
    // string without a backslash comes back whole.
    EXPECT_EQ(DeviceIdTail(" USBSTOR\\DISK&VEN_X\\0019E06B07ABF&0 "), "0019E06B07ABF&0");
    EXPECT_EQ(DeviceIdTail("plain"), "plain");
}

}  // namespace
}  // namespace kv
