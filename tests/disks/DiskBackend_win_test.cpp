// The program's disk backend on the disk-image world, through the program's
// own disk system: the world answers every system call the backend makes as
// Windows does (tests/world/DiskModel.h), so what these tests see is what the
// backend makes of a machine with these disks. Each case here is one a
// machine really has: MBR order that is not start order, GPT reserved and
// recovery partitions, volume numbers with gaps, drivers that answer short
// buffers in their own ways, sticks with no table or 4096-byte sectors, and
// Windows before 10 1703, which mounts only the first partition of a stick.
#include <windows.h>
#include <winioctl.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "base/File.h"
#include "base/Win.h"
#include "disks/DiskCalls.h"
#include "disks/DiskManager.h"
#include "disks/DiskSystem.h"
#include "disks/PartitionManager.h"
#include "support/Scratch.h"
#include "world/DiskWorld.h"

namespace kv {
namespace {

using world::DiskDescription;
using world::GptPart;
using world::MbrPart;
using world::PartitionDescription;
using world::TableStyle;

constexpr std::int64_t MB = 1048576;
constexpr char kEsp[] = "{C12A7328-F81F-11D2-BA4B-00A0C93EC93B}";
constexpr char kMsr[] = "{E3C9E316-0B5C-4DB8-817D-F92DF00215AE}";
constexpr char kRecovery[] = "{DE94BBA4-06D1-4D40-A16A-BFD50179D6AC}";

DiskDescription Disk(int number, std::int64_t size, std::vector<PartitionDescription> parts,
                     TableStyle style = TableStyle::Mbr) {
    DiskDescription d;
    d.number = number;
    d.size = size;
    d.style = style;
    d.partitions = std::move(parts);
    return d;
}

DiskDescription FixedDisk(DiskDescription d, const char* product) {
    d.removable = false;
    d.bus = 11;
    d.vendor = "";
    d.product = product;
    d.serial = std::string("SN-") + product;
    return d;
}

class DiskBackendTest : public ::testing::Test {
protected:
    explicit DiskBackendTest(std::optional<WindowsVersion> windows = std::nullopt) : windows_(std::move(windows)) {}

    void SetUp() override {
        ASSERT_TRUE(scratch.ok());
        w = std::make_unique<world::TestWorld>(scratch.path(), windows_);
        ASSERT_TRUE(w->ok());
        ASSERT_TRUE(w->AddSystemDisk());
        system = MakeProgramDiskSystem();
    }
    void TearDown() override {
        system.reset();
        w.reset();
    }

    TDiskManager& disks() { return system->Disks(); }
    TPartitionManager& parts() { return system->Partitions(); }
    IDiskPlatform& platform() { return system->Platform(); }

    int Add(const DiskDescription& disk) {
        const auto n = w->AddDisk(disk);
        EXPECT_TRUE(n) << n.error;
        return n ? *n : -1;
    }
    world::PartitionState Partition(int disk, int index) {
        const auto p = w->Partition(disk, index);
        EXPECT_TRUE(p) << p.error;
        return p ? *p : world::PartitionState{};
    }
    std::string VolumeOf(int disk, int index) {
        return "\\Device\\HarddiskVolume" + std::to_string(Partition(disk, index).volume);
    }
    // The letters the world holds besides C:, defined ones that lead
    // nowhere included.
    std::set<std::string> Letters() {
        std::set<std::string> out;
        const auto state = w->State();
        if (!state) return out;
        for (const auto& d : state->disks)
            for (const auto& p : d.partitions)
                if (!p.letter.empty() && !p.system) out.insert(p.letter);
        for (const auto& l : state->dangling) out.insert(l.letter + " (nowhere)");
        return out;
    }
    // The letter changes the world saw, "define X: target -> error".
    std::vector<std::string> LetterCalls() {
        std::vector<std::string> out;
        for (const auto& c : w->Calls())
            if (c.tool == "mountmgr") out.push_back(c.cmdline + " -> " + std::to_string(c.exit_code));
        return out;
    }
    static bool Has(const std::vector<std::string>& calls, const std::string& prefix, const std::string& suffix) {
        return std::any_of(calls.begin(), calls.end(), [&](const std::string& c) {
            return c.rfind(prefix, 0) == 0 && c.size() >= suffix.size() &&
                   c.compare(c.size() - suffix.size(), suffix.size(), suffix) == 0;
        });
    }

    test::ScratchFolder scratch{"backend"};
    std::optional<WindowsVersion> windows_;
    std::unique_ptr<world::TestWorld> w;
    std::unique_ptr<DiskSystem> system;
};

TEST_F(DiskBackendTest, DisksAreListedWithTheirDescriptorsAndGeometry) {
    Add(Disk(1, 8000 * MB, {MbrPart(0x0C, "FAT32", "S", 0)}));
    Add(FixedDisk(Disk(2, 480000 * MB, {MbrPart(0x07, "NTFS", "D", 0)}), "KV SATA SSD 480GB"));
    DiskDescription four_k = FixedDisk(Disk(3, 2000 * MB, {GptPart("", "NTFS", "T", 0)}, TableStyle::Gpt), "KV NVMe 4Kn");
    four_k.bus = 17;
    four_k.bytes_per_sector = 4096;
    Add(four_k);
    // A driver that answers the geometry query with the documented 32 bytes
    // and nothing behind them.
    DiskDescription plain = Disk(5, 4000 * MB, {MbrPart(0x0C, "FAT32", "P", 0)});
    plain.vendor = "Generic";
    plain.product = "Flash Disk";
    plain.geometry_data = false;
    Add(plain);

    ASSERT_TRUE(disks().Refresh());
    struct Want {
        int number;
        const char* name;
        DiskKind kind;
        std::int64_t size;
        std::uint32_t bytes_per_sector;
        std::uint32_t bus;
    };
    const Want want[] = {
        {0, "KV SATA SSD 120GB", DiskKind::Fixed, 1ll << 30, 512, 11},
        {1, "Kingston DataTraveler 3.0", DiskKind::Removable, 8000 * MB, 512, 7},
        {2, "KV SATA SSD 480GB", DiskKind::Fixed, 480000 * MB, 512, 11},
        {3, "KV NVMe 4Kn", DiskKind::Fixed, 2000 * MB, 4096, 17},
        {5, "Generic Flash Disk", DiskKind::Removable, 4000 * MB, 512, 7},
    };
    ASSERT_EQ(disks().Count(), 5);
    EXPECT_FALSE(disks().IsKnown(4)) << "a gap in the drive numbers";
    for (const Want& x : want) {
        SCOPED_TRACE(x.name);
        const PDiskInfo d = disks().Items(x.number);
        ASSERT_TRUE(d);
        EXPECT_EQ(d->Name, x.name);
        EXPECT_EQ(d->DiskKind, x.kind);
        EXPECT_EQ(d->Size, x.size);
        EXPECT_EQ(d->BytesPerSector, x.bytes_per_sector);
        EXPECT_EQ(d->BusType, x.bus);
        EXPECT_TRUE(disks().IsDiskPresent(x.number));
    }
}

TEST_F(DiskBackendTest, PartitionsCarryTheNumbersTheSystemGaveThem) {
    // MBR: the primary after the logical drives is the system's number 2,
    // since the primaries are counted first; GPT: the reserved and recovery
    // partitions are counted like any other.
    const int mbr = Add(Disk(1, 1000 * MB,
                             {MbrPart(0x0C, "FAT32", "ONE", 200 * MB), MbrPart(0x07, "NTFS", "TWO", 200 * MB, "", true),
                              MbrPart(0x0C, "FAT32", "THREE", 200 * MB, "", true), MbrPart(0x07, "NTFS", "FOUR", 0)}));
    const int gpt = Add(FixedDisk(Disk(2, 2000 * MB,
                                       {GptPart(kEsp, "FAT32", "ESP", 100 * MB), GptPart(kMsr, "", "", 16 * MB),
                                        GptPart("", "NTFS", "DATA", 1000 * MB), GptPart(kRecovery, "NTFS", "WinRE", 0)},
                                       TableStyle::Gpt),
                                  "KV Data Disk"));
    ASSERT_TRUE(disks().Refresh());
    ASSERT_TRUE(parts().RefreshPartitions(mbr));
    ASSERT_TRUE(parts().RefreshPartitions(gpt));

    struct Want {
        int disk, index;
        const char* label;   // read through a temporary letter; none for the partitions that get no letter
        int number;          // ours: start order, reserved and recovery left out
        std::uint32_t system_number;
    };
    const Want want[] = {
        {mbr, 0, "ONE", 1, 1},   {mbr, 1, "TWO", 2, 3}, {mbr, 2, "THREE", 3, 4}, {mbr, 3, "FOUR", 4, 2},
        {gpt, 0, "ESP", 1, 1},   {gpt, 1, "", 0, 2},    {gpt, 2, "DATA", 2, 3},  {gpt, 3, "", 0, 4},
    };
    for (const Want& x : want) {
        SCOPED_TRACE("disk " + std::to_string(x.disk) + " index " + std::to_string(x.index));
        const PPartitionInfo p = parts().Items(x.disk, x.index);
        ASSERT_TRUE(p);
        EXPECT_EQ(p->VolumeLabel, x.label);
        EXPECT_EQ(p->PartitionNumber, x.number);
        EXPECT_EQ(LayoutPartitionNumber(*p), x.system_number);
        EXPECT_EQ(Partition(x.disk, x.index).number, static_cast<int>(x.system_number));
        EXPECT_EQ(p->StartOffset, Partition(x.disk, x.index).start);
    }
    EXPECT_TRUE(parts().Items(gpt, 1)->VolumeDevice.empty()) << "the reserved partition is no volume";
    EXPECT_EQ(parts().Items(gpt, 3)->VolumeDevice, VolumeOf(gpt, 3)) << "the recovery partition is one";
    EXPECT_TRUE(Letters().empty());

    // Where the volume device does not take the letter, the partition's
    // device path does, by the system's number: ours would name another
    // partition (the fourth MBR one, the reserved one).
    struct Fallback {
        int disk, index;
        const char* device;
    };
    const Fallback fallbacks[] = {{mbr, 1, "\\Device\\Harddisk1\\Partition3"},
                                  {gpt, 2, "\\Device\\Harddisk2\\Partition3"}};
    for (const Fallback& f : fallbacks) {
        SCOPED_TRACE(f.device);
        world::Fault refuse;
        refuse.op = "define-letter";
        refuse.nth = 1;
        refuse.exit_code = ERROR_ACCESS_DENIED;
        ASSERT_TRUE(w->AddFault(refuse));
        const PPartitionInfo p = parts().Items(f.disk, f.index);
        std::string path;
        ASSERT_TRUE(parts().AcquirePath(p, true, path));
        EXPECT_TRUE(parts().DriveShowsPartition(path, *p));
        EXPECT_TRUE(Has(LetterCalls(), "define " + path + " " + p->VolumeDevice, " -> 5"));
        EXPECT_TRUE(Has(LetterCalls(), "define " + path + " " + f.device, " -> 0"));
        std::string released;
        parts().AcquirePath(p, false, released);
        EXPECT_TRUE(Letters().empty());
    }
}

TEST_F(DiskBackendTest, VolumesAreFoundAcrossAGapInTheirNumbers) {
    const int gone = Add(Disk(1, 2000 * MB, {MbrPart(0x0C, "FAT32", "A", 1000 * MB), MbrPart(0x07, "NTFS", "B", 0)}));
    const int stick = Add(Disk(2, 2000 * MB, {MbrPart(0x07, "NTFS", "KVR", 1500 * MB, "K"), MbrPart(0x0B, "FAT32", "EFI", 0)}));
    // The first stick is pulled out: its volume numbers leave a gap below
    // the second stick's.
    ASSERT_TRUE(w->SetPresent(gone, false));
    ASSERT_TRUE(disks().Refresh());
    ASSERT_TRUE(parts().RefreshPartitions(stick));
    EXPECT_LT(Partition(gone, 1).volume, Partition(stick, 0).volume);
    EXPECT_EQ(parts().Items(stick, 0)->VolumeDevice, VolumeOf(stick, 0));
    EXPECT_EQ(parts().Items(stick, 1)->VolumeDevice, VolumeOf(stick, 1));
    // The letterless EFI partition was read through a letter on its volume.
    EXPECT_EQ(parts().Items(stick, 1)->VolumeLabel, "EFI");
    EXPECT_TRUE(Has(LetterCalls(), "define ", " " + VolumeOf(stick, 1) + " -> 0"));
    EXPECT_EQ(Letters(), std::set<std::string>{"K"});
}

TEST_F(DiskBackendTest, ATemporaryLetterIsCheckedByItsExtentsAndRemovedByItsExactTarget) {
    const int n = Add(Disk(1, 2000 * MB,
                           {MbrPart(0x07, "NTFS", "KVR", 1000 * MB, "K"), MbrPart(0x0B, "FAT32", "EFI", 300 * MB),
                            MbrPart(0x07, "NTFS", "OTHER", 0)}));
    ASSERT_TRUE(disks().Refresh());
    ASSERT_TRUE(parts().RefreshPartitions(n));
    const PPartitionInfo efi = parts().Items(n, 1);
    ASSERT_TRUE(efi);
    // A volume device that names another volume (stale, say): the letter it
    // gets shows that volume's extents, so it is taken back at once and the
    // partition's own device path is used.
    efi->VolumeDevice = VolumeOf(n, 2);
    const auto before = LetterCalls().size();
    std::string path;
    ASSERT_TRUE(parts().AcquirePath(efi, true, path));
    ASSERT_TRUE(WriteFileAtomic(path + "\\probe.txt", "x"));
    std::string released;
    parts().AcquirePath(efi, false, released);
    auto calls = LetterCalls();
    calls.erase(calls.begin(), calls.begin() + static_cast<std::ptrdiff_t>(before));
    const std::string device = "\\Device\\Harddisk1\\Partition2";
    // Giving it back removes exactly the definition that was made (the
    // device path), nothing tried on the stale volume device.
    EXPECT_EQ(calls, (std::vector<std::string>{"define " + path + " " + VolumeOf(n, 2) + " -> 0",
                                               "remove " + path + " " + VolumeOf(n, 2) + " -> 0",
                                               "define " + path + " " + device + " -> 0",
                                               "remove " + path + " " + device + " -> 0"}));
    EXPECT_EQ(Letters(), std::set<std::string>{"K"});
    const auto stored = ReadFileBytes(w->world().ContentPath(Partition(n, 1)) + "probe.txt");
    EXPECT_TRUE(stored && *stored == "x") << "written into the EFI partition, not the other one";
}

TEST_F(DiskBackendTest, ADiskIsBusyOnlyWhenHeldOrRefused) {
    const int n = Add(Disk(1, 8000 * MB, {MbrPart(0x0C, "FAT32", "S", 0)}));
    ASSERT_TRUE(disks().Refresh());
    auto open_fails_with = [&](DWORD error) {
        return [this, error] {
            world::Fault f;
            f.op = "open";
            f.exit_code = error;
            ASSERT_TRUE(w->AddFault(f));
        };
    };
    HANDLE held = INVALID_HANDLE_VALUE;
    struct Case {
        const char* name;
        std::function<void()> set, undo;
        bool busy;
    };
    const Case cases[] = {
        {"nobody holds it", [] {}, [] {}, false},
        {"another process holds it", [&] { ASSERT_TRUE(w->SetBusy(n, true)); },
         [&] { ASSERT_TRUE(w->SetBusy(n, false)); }, true},
        {"this process reads it",
         [&] {
             held = DiskSystemCalls().CreateFileW(L"\\\\.\\PhysicalDrive1", GENERIC_READ,
                                                  FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr, OPEN_EXISTING, 0, nullptr);
             ASSERT_NE(held, INVALID_HANDLE_VALUE);
         },
         [&] { DiskSystemCalls().CloseHandle(held); }, true},
        {"access denied", open_fails_with(ERROR_ACCESS_DENIED), [&] { w->world().ClearFaults(); }, true},
        {"sharing violation", open_fails_with(ERROR_SHARING_VIOLATION), [&] { w->world().ClearFaults(); }, true},
        {"not ready", open_fails_with(ERROR_NOT_READY), [&] { w->world().ClearFaults(); }, false},
        {"device failure", open_fails_with(ERROR_GEN_FAILURE), [&] { w->world().ClearFaults(); }, false},
        {"pulled out", [&] { ASSERT_TRUE(w->SetPresent(n, false)); }, [&] { ASSERT_TRUE(w->SetPresent(n, true)); },
         false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        c.set();
        EXPECT_EQ(disks().IsDiskBusy(n), c.busy);
        c.undo();
    }
    // Held or not, the disk's facts are read: they need no access to its data.
    ASSERT_TRUE(w->SetBusy(n, true));
    EXPECT_TRUE(disks().IsDiskPresent(n));
    EXPECT_TRUE(parts().RefreshPartitions(n));
}

TEST_F(DiskBackendTest, AStickWithoutAPartitionTableIsOneVolumeFromSectorZero) {
    DiskDescription floppy = Disk(1, 4000 * MB, {MbrPart(0, "FAT32", "FLOPPY", 0, "S")}, TableStyle::None);
    const int n = Add(floppy);
    ASSERT_TRUE(disks().Refresh());
    ASSERT_TRUE(parts().RefreshPartitions(n));
    ASSERT_EQ(parts().Count(n), 1);
    const PPartitionInfo p = parts().Items(n, 0);
    EXPECT_EQ(p->StartOffset, 0);
    EXPECT_EQ(p->Length, 4000 * MB);
    EXPECT_EQ(LayoutPartitionNumber(*p), 1u);
    EXPECT_EQ(p->DrivePath, "S:");
    EXPECT_EQ(p->VolumeLabel, "FLOPPY");
    EXPECT_EQ(p->FileSystem, "FAT32");
    EXPECT_EQ(p->VolumeDevice, VolumeOf(n, 0));
}

TEST_F(DiskBackendTest, ADiskWith4096ByteSectors) {
    DiskDescription d = FixedDisk(
        Disk(3, 4000 * MB, {GptPart(kEsp, "FAT32", "ESP", 100 * MB), GptPart("", "NTFS", "DATA", 0, "T")}, TableStyle::Gpt),
        "KV NVMe 4Kn");
    d.bytes_per_sector = 4096;
    const int n = Add(d);
    ASSERT_TRUE(disks().Refresh());
    ASSERT_TRUE(parts().RefreshPartitions(n));
    EXPECT_EQ(disks().Items(n)->BytesPerSector, 4096u);
    ASSERT_EQ(parts().Count(n), 2);
    for (int i : {0, 1}) {
        SCOPED_TRACE(i);
        const PPartitionInfo p = parts().Items(n, i);
        EXPECT_EQ(p->StartOffset, Partition(n, i).start);
        EXPECT_EQ(p->Length, Partition(n, i).length);
        EXPECT_EQ(p->StartOffset % MB, 0);
    }
    EXPECT_EQ(parts().Items(n, 0)->VolumeLabel, "ESP");
    EXPECT_TRUE(parts().Items(n, 0)->IsActive);
    EXPECT_EQ(parts().Items(n, 1)->DrivePath, "T:");
    // The end of the usable space is counted in 4096-byte sectors, before
    // the backup table at the disk's end.
    EXPECT_EQ(parts().Items(n, 1)->StartOffset + parts().Items(n, 1)->Length, 4000 * MB - 34 * 4096);
}

TEST_F(DiskBackendTest, ALayoutAnsweredWithMoreDataIsReadWhole) {
    // A driver that answers a short layout buffer with the header and
    // "more data": four primary slots and four per logical drive do not
    // fit the first buffer.
    DiskDescription d = Disk(1, 2000 * MB,
                             {MbrPart(0x0C, "FAT32", "P", 500 * MB), MbrPart(0x07, "NTFS", "L1", 300 * MB, "", true),
                              MbrPart(0x07, "NTFS", "L2", 300 * MB, "", true), MbrPart(0x07, "NTFS", "L3", 0, "", true)});
    d.layout_more_data = true;
    const int n = Add(d);
    ASSERT_TRUE(disks().Refresh());
    ASSERT_TRUE(parts().RefreshPartitions(n));
    ASSERT_EQ(parts().Count(n), 4);
    EXPECT_EQ(parts().Items(n, 3)->VolumeLabel, "L3");
}

TEST_F(DiskBackendTest, TheParentDeviceOfAVolumeIsADisksNotACdRomsWithTheSameNumber) {
    DiskDescription stick = Disk(1, 8000 * MB, {MbrPart(0x0C, "FAT32", "S", 0, "K")});
    stick.parent_id = "USB\\VID_0951&PID_1666\\E0D55EA574F2F3B0";
    Add(stick);
    ASSERT_TRUE(w->AddCdRom(1, "R"));
    EXPECT_EQ(platform().ParentDeviceId("K:"), stick.parent_id);
    EXPECT_EQ(platform().ParentDeviceId("R:"), "") << "CD-ROM 1 is not disk 1";
    // The CD-ROM's volume is enumerated, and lies on no disk.
    const auto volumes = platform().Volumes();
    EXPECT_EQ(std::count_if(volumes.begin(), volumes.end(), [](const VolumeName& v) {
                  return v.device == "\\Device\\CdRom1" && v.extents.empty();
              }),
              1);
}

// Windows 8.1 mounts only the first partition of removable media.
class DiskBackendOnWindows81 : public DiskBackendTest {
protected:
    DiskBackendOnWindows81() : DiskBackendTest(world::Windows81()) {}
};

TEST_F(DiskBackendOnWindows81, AStickShowsOnlyItsFirstPartitionAndTheSecondIsReachedThroughThePartitionTool) {
    const int stick = Add(Disk(1, 8000 * MB, {MbrPart(0x07, "NTFS", "KVR", 7000 * MB, "K"), MbrPart(0x0B, "FAT32", "EFI", 0)}));
    const int fixed = Add(FixedDisk(Disk(2, 8000 * MB, {MbrPart(0x07, "NTFS", "A", 4000 * MB), MbrPart(0x07, "NTFS", "B", 0)}),
                                    "KV SATA Disk"));
    EXPECT_EQ(Partition(stick, 1).volume, 0);
    EXPECT_NE(Partition(fixed, 1).volume, 0) << "fixed disks mount every partition";

    ASSERT_TRUE(disks().Refresh());
    ASSERT_TRUE(parts().RefreshPartitions(stick));
    // The layout lists both; only the first is a volume.
    ASSERT_EQ(parts().Count(stick), 2);
    const PPartitionInfo first = parts().Items(stick, 0), second = parts().Items(stick, 1);
    EXPECT_EQ(first->DrivePath, "K:");
    EXPECT_EQ(first->VolumeLabel, "KVR");
    EXPECT_TRUE(second->VolumeDevice.empty());
    EXPECT_TRUE(second->DrivePath.empty());
    EXPECT_EQ(second->VolumeLabel, "");
    EXPECT_EQ(second->FileSystem, "");
    // The letter tried on its device path led nowhere and went again.
    EXPECT_TRUE(Has(LetterCalls(), "define ", " \\Device\\Harddisk1\\Partition2 -> 0"));
    EXPECT_EQ(Letters(), std::set<std::string>{"K"});

    // Writing into it goes through the partition tool, with its index.
    std::vector<int> tool_indexes;
    disks().OnCopyToPartition = [&](const CheckedTarget& target, int index, const std::string&, const std::string&,
                                    std::uint32_t) {
        EXPECT_EQ(target.Number(), stick);
        tool_indexes.push_back(index);
        return Status::Ok();
    };
    const std::string source = scratch / "BOOTX64.EFI";
    ASSERT_TRUE(WriteFileAtomic(source, "loader"));
    const auto target = disks().CheckTarget(disks().IdentityOf(*disks().Items(stick)));
    ASSERT_TRUE(target) << target.error;
    EXPECT_TRUE(disks().CopyToPartition(*target, 1, 10000, "EFI\\BOOT", source));
    EXPECT_EQ(tool_indexes, std::vector<int>{1});
    EXPECT_EQ(Letters(), std::set<std::string>{"K"});
}

}  // namespace
}  // namespace kv
