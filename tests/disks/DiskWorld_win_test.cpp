// The disk-image world itself: what its seam backend answers, that its drive
// letters are real drives under Wine, and that its stand-in tools change it
// the way the program expects.
#include <windows.h>

#include <gtest/gtest.h>

#include <algorithm>

#include <string>
#include <vector>

#include "base/File.h"
#include "base/Path.h"
#include "base/Quote.h"
#include "base/Win.h"
#include "disks/DeviceDescriptor.h"
#include "disks/PartitionLayout.h"
#include "base/os/Process.h"
#include "support/Scratch.h"
#include "standins/StandIns.h"
#include "world/DiskWorld.h"
#include "world/WorldDiskPlatform.h"

namespace kv::world {
namespace {

// Both constants are 64-bit, so products such as 512 * kMiB and 32 * kGiB below stay exact.
constexpr std::int64_t kMiB = 1 << 20;
constexpr std::int64_t kGiB = 1ll << 30;

// Only the ok flag comes back and the error detail is dropped, so a failed ASSERT on it shows just
// false.
bool WriteText(const std::string& path, const std::string& text) {
    return WriteFileAtomic(path, text).ok;
}

// A read failure yields a marker text instead of an empty string, so an EXPECT_EQ against the
// expected contents fails and shows a visible value.
std::string ReadText(const std::string& path) {
    const auto r = ReadFileBytes(path);
    return r ? *r : std::string("<unreadable>");
}

std::string SystemFolder() {
    wchar_t buf[MAX_PATH];
    return FromWide(std::wstring_view(buf, GetSystemDirectoryW(buf, MAX_PATH)));
}

// Size 0 makes the world give the partition the rest of the disk: the GPT stick's last partition,
// built this way, is checked to end at the last usable byte. An empty fs leaves the partition
// without a file system, as for the reserved partition.
PartitionDescription Part(std::int64_t size, const std::string& fs, const std::string& label = "",
                   const std::string& letter = "") {
    PartitionDescription p;
    p.size = size;
    p.fs = fs;
    p.label = label;
    p.letter = letter;
    return p;
}

// A stick with two logical drives in one extended container.
DiskDescription TwoLogicalDrives() {
    // Disk number 1. Both partitions are logical, so the world wraps them in an extended
    // container. The NTFS drive gets no explicit MBR type and is expected back as 0x07; the FAT32
    // drive sets 0x0C itself.
    DiskDescription d;
    d.number = 1;
    d.size = kGiB;  // small: the untouched proof reads whole images
    PartitionDescription ntfs = Part(512 * kMiB, "NTFS", "DATA");
    ntfs.logical = true;
    PartitionDescription fat = Part(0, "FAT32", "BOOT");
    fat.mbr_type = 0x0C;
    fat.logical = true;
    d.partitions = {ntfs, fat};
    return d;
}

// A stick laid out the way the system's tools lay out GPT disks.
DiskDescription GptStick(std::int64_t size = 32 * kGiB) {
    // Disk number 2 with EFI (100 MiB), reserved (16 MiB, no file system) and a data partition
    // that takes the rest. The tests rely on these index positions: 0 is EFI, 1 is reserved and 2
    // is data.
    DiskDescription d;
    d.number = 2;
    d.style = TableStyle::Gpt;
    d.size = size;
    d.serial = "AA00000000001234";
    PartitionDescription efi = Part(100 * kMiB, "FAT32", "EFI");
    efi.gpt_type = gpt_type::kEfiSystem;
    PartitionDescription msr = Part(16 * kMiB, "");
    msr.gpt_type = gpt_type::kMicrosoftReserved;
    d.partitions = {efi, msr, Part(0, "NTFS", "Stick")};
    return d;
}

// The world and the platform are rooted at the same scratch path, so the platform answers from
// whatever state the world has written. Members are built in declaration order, so scratch_ exists
// before the other two read its path.
class DiskWorldTest : public ::testing::Test {
protected:
    test::ScratchFolder scratch_{"world"};
    TestWorld world_{scratch_.path()};
    WorldDiskPlatform platform_{scratch_.path()};

    // Stops a test before it runs if the scratch folder or the world could not be created.
    void SetUp() override { ASSERT_TRUE(scratch_.ok() && world_.ok()); }

    // A failed lookup is recorded as a test failure, and a default state is returned so the
    // caller's checks still run and report.
    PartitionState Partition(int disk, int index) {
        const auto p = world_.Partition(disk, index);
        EXPECT_TRUE(p) << p.error;
        return p ? *p : PartitionState{};
    }
    // Follows the program's path: raw layout bytes from the platform, decoded, then turned into
    // records. Any failing step records its error and returns an empty list, which the callers'
    // size ASSERTs then catch.
    std::vector<TPartitionInfo> RecordsThroughSeam(int disk) {
        const auto bytes = platform_.DriveLayout(disk);
        EXPECT_TRUE(bytes) << bytes.error;
        if (!bytes) return {};
        const auto layout = DecodeDriveLayout(*bytes);
        EXPECT_TRUE(layout) << layout.error;
        return layout ? BuildPartitionRecords(disk, *layout) : std::vector<TPartitionInfo>{};
    }
    // Runs a stand-in as the program does: through cmd.exe from System32.
    std::uint32_t RunTool(const std::string& tool, const std::vector<std::string>& args) {
        // The system folder is used as the working folder because the tests check that calls are
        // recorded with that folder.
        RunOptions options;
        options.working_folder = SystemFolder();
        const Result<std::uint32_t> code = RunShellCommandEx({tool, args}, options);
        EXPECT_TRUE(code) << code.error;
        // If the run itself fails, the result's code field is returned in place of an exit code,
        // so the caller's exit-code EXPECT fails too.
        return code ? *code : code.code;
    }
    static void SetUpTestSuite() {
        // Where the program looks for the tools.
        const std::string sys = SystemFolder();
        ASSERT_TRUE(CopyFileW(ToWide(test::StandInPath("format")).c_str(), ToWide(sys + "\\format.com").c_str(), FALSE));
        ASSERT_TRUE(CopyFileW(ToWide(test::StandInPath("chkdsk")).c_str(), ToWide(sys + "\\chkdsk.exe").c_str(), FALSE));
    }
};

TEST_F(DiskWorldTest, LayoutsReadBackThroughTheSeamWithTheSystemsNumbering) {
    ASSERT_TRUE(world_.AddDisk(TwoLogicalDrives()));
    ASSERT_TRUE(world_.AddDisk(GptStick()));

    // index is the record position through the seam; number and ordinal are the expected values;
    // mbr_type is checked only on the MBR disk.
    struct Want { int disk, index, number, ordinal; std::uint8_t mbr_type; };
    const Want want[] = {
        {1, 0, 1, 1, 0x07}, {1, 1, 2, 2, 0x0C},               // only the two drives, no container
        {2, 0, 1, 1, 0}, {2, 1, 0, 0, 0}, {2, 2, 2, 2, 0},     // reserved: no number, no ordinal
    };
    // Disk 1 must give two records even though its table also holds the extended container.
    const auto mbr = RecordsThroughSeam(1);
    const auto gpt = RecordsThroughSeam(2);
    ASSERT_EQ(mbr.size(), 2u);
    ASSERT_EQ(gpt.size(), 3u);
    for (const Want& w : want) {
        SCOPED_TRACE("disk " + std::to_string(w.disk) + " index " + std::to_string(w.index));
        // Picks the MBR or the GPT list by disk number and compares the seam's record with the
        // world's own state for the same partition.
        const TPartitionInfo& r = (w.disk == 1 ? mbr : gpt)[static_cast<std::size_t>(w.index)];
        const PartitionState p = Partition(w.disk, w.index);
        EXPECT_EQ(r.PartitionIndex, w.index);
        EXPECT_EQ(r.PartitionNumber, w.number);
        EXPECT_EQ(r.Ordinal, w.ordinal);
        EXPECT_EQ(p.number, w.number);
        EXPECT_EQ(r.StartOffset, p.start);
        EXPECT_EQ(r.Length, p.length);
        if (w.disk == 1) {
            EXPECT_EQ(r.MbrType, w.mbr_type);
        }
    }
    // 32 GiB is 67,108,864 sectors, so the data partition must end at byte (67,108,864 - 34) *
    // 512.
    EXPECT_EQ(gpt[2].StartOffset + gpt[2].Length, (32 * kGiB / 512 - 34) * 512) << "data runs to the last usable sector";
    // On GPT the EFI partition is the one reported as active.
    EXPECT_TRUE(gpt[0].IsActive);
    // The image is sparse: its size is the disk's, its table a few sectors.
    const auto disk = world_.Disk(2);
    WIN32_FILE_ATTRIBUTE_DATA fa{};
    ASSERT_TRUE(GetFileAttributesExW(ToWide(world_.world().ImagePath(*disk)).c_str(), GetFileExInfoStandard, &fa));
    // The 64-bit file size is assembled from its high and low 32-bit halves before it is compared
    // with 32 GiB.
    EXPECT_EQ(static_cast<std::int64_t>(fa.nFileSizeHigh) << 32 | fa.nFileSizeLow, 32 * kGiB);
}

TEST_F(DiskWorldTest, DiskFactsAndStatesAnswerLikeTheSystem) {
    // A copy of the GPT stick renumbered to 3 and set as fixed, with its own bus, vendor and
    // product, so each fact can be told apart from the stick's.
    DiskDescription fixed = GptStick();
    fixed.number = 3;
    fixed.removable = false;
    fixed.bus = 11;
    fixed.vendor = "KV";
    fixed.product = "SATA Disk";
    ASSERT_TRUE(world_.AddDisk(TwoLogicalDrives()));
    ASSERT_TRUE(world_.AddDisk(fixed));

    ASSERT_TRUE(platform_.DeviceDescriptor(1) && platform_.DeviceDescriptor(3));
    const auto stick = ParseDeviceDescriptor(*platform_.DeviceDescriptor(1));
    ASSERT_TRUE(stick);
    EXPECT_TRUE(stick->RemovableMedia);
    EXPECT_EQ(stick->BusType, kBusUsb);
    // Disk 1 sets no vendor or product, so this name comes from the world's defaults for a stick.
    EXPECT_EQ(DiskDisplayName(*stick), "Kingston DataTraveler 3.0");
    const auto sata = ParseDeviceDescriptor(*platform_.DeviceDescriptor(3));
    ASSERT_TRUE(sata);
    EXPECT_FALSE(sata->RemovableMedia);
    EXPECT_EQ(sata->BusType, kBusSata);
    EXPECT_EQ(platform_.Geometry(3)->MediaType, 12u);
    EXPECT_EQ(platform_.Geometry(1)->Size, kGiB);

    // busy and present are applied to disk 1 before each case; open is the expected exclusive-open
    // answer; facts says whether the descriptor, geometry and layout queries answer at all.
    struct Case { const char* name; int disk; bool busy, present; DiskOpen open; bool facts; };
    const Case cases[] = {
        {"free", 1, false, true, DiskOpen::Free, true},
        {"busy", 1, true, true, DiskOpen::Busy, true},
        {"unplugged", 1, false, false, DiskOpen::Missing, false},
        {"never there", 7, false, true, DiskOpen::Missing, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Disk 7 was never added, so no state is set for it. Disk 1's state carries over between
        // cases, which is why each case sets both flags.
        if (c.disk == 1) {
            ASSERT_TRUE(world_.SetBusy(1, c.busy));
            ASSERT_TRUE(world_.SetPresent(1, c.present));
        }
        EXPECT_EQ(platform_.OpenExclusive(c.disk), c.open);
        EXPECT_EQ(static_cast<bool>(platform_.DeviceDescriptor(c.disk)), c.facts);
        EXPECT_EQ(static_cast<bool>(platform_.Geometry(c.disk)), c.facts);
        EXPECT_EQ(static_cast<bool>(platform_.DriveLayout(c.disk)), c.facts);
    }
}

TEST_F(DiskWorldTest, LettersAreRealDrivesAndGoOnlyWithTheirExactTarget) {
    ASSERT_TRUE(world_.AddDisk(GptStick()));
    const PartitionState efi = Partition(2, 0);
    // The ten bytes written here reappear below as the gap between total and caller-free space.
    ASSERT_TRUE(WriteText(world_.world().ContentPath(efi) + "hello.txt", "0123456789"));
    // The volume device name is built from the partition's volume number and is the target
    // DefineLetter is given.
    const std::string volume = "\\Device\\HarddiskVolume" + std::to_string(efi.volume);

    // Before any DefineLetter the letter resolves to nothing, so no volume info comes back.
    EXPECT_FALSE(platform_.QueryVolume("K:\\").info) << "no letter yet";
    ASSERT_TRUE(platform_.DefineLetter("K:", volume).ok);
    EXPECT_EQ(ReadText("K:\\hello.txt"), "0123456789");
    // The world's letters next to the prefix's own drives (never handed out as free).
    const auto drives = platform_.LogicalDrives();
    for (const char* want : {"C:\\", "K:\\", "Y:\\"})
        EXPECT_NE(std::find(drives.begin(), drives.end(), want), drives.end()) << want;
    EXPECT_EQ(platform_.DriveType("K:\\"), static_cast<std::uint32_t>(DRIVE_REMOVABLE));
    EXPECT_TRUE(platform_.IsVolumeReady("K:\\"));
    // K: maps to one extent on disk 2 that covers exactly the EFI partition's start and length.
    const auto extents = platform_.VolumeExtents("K:");
    ASSERT_EQ(extents.extents.size(), 1u);
    EXPECT_EQ(extents.extents[0], (DiskExtent{2, efi.start, efi.length}));
    const VolumeFacts facts = platform_.QueryVolume("K:\\");
    ASSERT_TRUE(facts.info && facts.space);
    EXPECT_EQ(facts.info->Label, "EFI");
    EXPECT_EQ(facts.info->FileSystem, "FAT32");
    EXPECT_EQ(facts.space->Total, efi.length);
    // Free space is the partition length minus the bytes of hello.txt, with no rounding to
    // clusters.
    EXPECT_EQ(facts.space->CallerFree, efi.length - 10);
    EXPECT_EQ(platform_.ParentDeviceId("K:"), "USBSTOR\\DISK&VEN_KINGSTON&PROD_DATATRAVELER_3.0\\AA00000000001234");
    const auto entry = platform_.VolumePartitionEntry("K:");
    ASSERT_TRUE(entry);
    EXPECT_EQ(DecodeLayoutEntry(*entry)->GptType, *Guid::Parse(gpt_type::kEfiSystem));

    // Refusals: a taken letter, the system letter, a second letter, a prefix drive, a wrong target.
    const std::string data_volume = "\\Device\\HarddiskVolume" + std::to_string(Partition(2, 2).volume);
    // K: is taken, C: is the system letter, L: would give K:'s volume a second letter, and Y: is a
    // prefix drive.
    EXPECT_FALSE(platform_.DefineLetter("K:", data_volume).ok);
    EXPECT_FALSE(platform_.DefineLetter("C:", data_volume).ok);
    EXPECT_FALSE(platform_.DefineLetter("L:", volume).ok);
    EXPECT_FALSE(platform_.DefineLetter("Y:", data_volume).ok) << "Y: is a drive of the test's prefix";
    // Removal needs the exact target used to define the letter: the partition-number form of the
    // same EFI partition and a volume name with an extra digit are both refused.
    EXPECT_FALSE(platform_.RemoveLetter("K:", "\\Device\\Harddisk2\\Partition1").ok);
    EXPECT_FALSE(platform_.RemoveLetter("K:", volume + "0").ok);
    EXPECT_EQ(ReadText("K:\\hello.txt"), "0123456789") << "a refused removal leaves the letter";

    // After removal the file no longer shows through K:, but it stays in the partition's content
    // folder.
    ASSERT_TRUE(platform_.RemoveLetter("K:", volume).ok);
    EXPECT_EQ(GetFileAttributesW(L"K:\\hello.txt"), INVALID_FILE_ATTRIBUTES);
    const auto after = platform_.LogicalDrives();
    EXPECT_EQ(std::find(after.begin(), after.end(), "K:\\"), after.end());
    EXPECT_EQ(ReadText(world_.world().ContentPath(Partition(2, 0)) + "hello.txt"), "0123456789");

    // The partition-number form of the target, and removal through the mount point.
    ASSERT_TRUE(platform_.DefineLetter("L:", "\\Device\\Harddisk2\\Partition2").ok);
    EXPECT_EQ(Partition(2, 2).letter, "L");
    // Removing through the mount-point root clears the world's letter as well.
    EXPECT_TRUE(platform_.DeleteMountPoint("L:\\").ok);
    EXPECT_EQ(Partition(2, 2).letter, "");

    // Keeps only the mountmgr records from the world's call log. The first of them must be the
    // successful K: definition made at the start.
    std::vector<std::string> log;
    for (const auto& c : world_.Calls())
        if (c.tool == "mountmgr") log.push_back(c.cmdline + " -> " + std::to_string(c.exit_code));
    ASSERT_GE(log.size(), 3u);
    EXPECT_EQ(log.front(), "define K: " + volume + " -> 0");
}

TEST_F(DiskWorldTest, VolumeDevicesEndAfterTheHighestNumber) {
    ASSERT_TRUE(world_.AddDisk(TwoLogicalDrives()));
    const PartitionState second = Partition(1, 1);
    // Volume devices are addressed in \\.\HarddiskVolumeN form; the second logical drive has the
    // highest number on this disk.
    const auto known = platform_.VolumeExtents("\\\\.\\HarddiskVolume" + std::to_string(second.volume));
    EXPECT_FALSE(known.no_such_volume);
    ASSERT_EQ(known.extents.size(), 1u);
    EXPECT_EQ(known.extents[0], (DiskExtent{1, second.start, second.length}));
    // One past the highest number is reported as no such volume.
    EXPECT_TRUE(platform_.VolumeExtents("\\\\.\\HarddiskVolume" + std::to_string(second.volume + 1)).no_such_volume);
    // An unplugged disk's volume still exists by number but reports no extents.
    ASSERT_TRUE(world_.SetPresent(1, false));
    const auto gone = platform_.VolumeExtents("\\\\.\\HarddiskVolume" + std::to_string(second.volume));
    EXPECT_FALSE(gone.no_such_volume);
    EXPECT_TRUE(gone.extents.empty());
}

TEST_F(DiskWorldTest, SystemDiskStandsForDriveCAndStaysUntouched) {
    ASSERT_TRUE(world_.AddSystemDisk());
    // A 1 GiB stick keeps the whole-image digests quick.
    ASSERT_TRUE(world_.AddDisk(GptStick(kGiB)));
    const auto before = world_.ImageDigest(0);
    ASSERT_TRUE(before) << before.error;

    const auto c = platform_.VolumeExtents("C:");
    ASSERT_EQ(c.extents.size(), 1u);
    EXPECT_EQ(c.extents[0].DiskNumber, 0);
    EXPECT_EQ(platform_.DriveType("C:\\"), static_cast<std::uint32_t>(DRIVE_FIXED));
    EXPECT_TRUE(platform_.QueryVolume("C:\\").space);
    // Partition1 on disk 0 already carries C:, so a second letter for it is refused.
    EXPECT_FALSE(platform_.DefineLetter("K:", "\\Device\\Harddisk0\\Partition1").ok) << "C: has its letter";
    EXPECT_FALSE(ParseDeviceDescriptor(*platform_.DeviceDescriptor(0))->RemovableMedia);

    // Formatting the stick changes its image, not the system disk's.
    const auto stick_before = world_.ImageDigest(2);
    ASSERT_TRUE(platform_.DefineLetter("K:", "\\Device\\Harddisk2\\Partition2").ok);
    EXPECT_EQ(RunTool(SystemFolder() + "\\format.com", {"K:", "/FS:NTFS", "/V:Data", "/Q", "/X", "/Y"}), 0u);
    EXPECT_FALSE(world_.Untouched(2, *stick_before));
    EXPECT_TRUE(world_.Untouched(0, *before));
}

TEST_F(DiskWorldTest, FormatTakesTheLabelAsPassedAndEmptiesTheVolume) {
    ASSERT_TRUE(world_.AddDisk(GptStick()));
    ASSERT_TRUE(world_.AddDisk(TwoLogicalDrives()));
    ASSERT_TRUE(platform_.DefineLetter("K:", "\\Device\\Harddisk2\\Partition2").ok);
    ASSERT_TRUE(WriteText("K:\\old.txt", "old"));
    // The serial is kept so the format can be shown to assign a new one.
    const std::uint32_t old_serial = Partition(2, 2).serial;
    const auto other = world_.ImageDigest(1);

    // The program's runner refuses a label cmd.exe would split ("&"): through
    // cmd a label with blanks, started directly one with "&" too.
    const std::string tool = SystemFolder() + "\\format.com";
    // The label with a blank goes through cmd.exe and must reach the tool as one argument.
    const std::vector<std::string> args{"K:", "/FS:FAT32", "/V:My Stick", "/Q", "/X", "/Y"};
    EXPECT_EQ(RunTool(tool, args), 0u);

    PartitionState p = Partition(2, 2);
    EXPECT_EQ(p.fs, "FAT32");
    EXPECT_EQ(p.label, "My Stick");
    EXPECT_NE(p.serial, old_serial);
    // The quick format must leave the volume empty, so the old file is gone.
    EXPECT_EQ(GetFileAttributesW(L"K:\\old.txt"), INVALID_FILE_ATTRIBUTES);
    EXPECT_EQ(platform_.QueryVolume("K:\\").info->Label, "My Stick");
    EXPECT_TRUE(world_.Untouched(1, *other));

    auto calls = world_.Calls();
    ASSERT_FALSE(calls.empty());
    EXPECT_EQ(calls.back().tool, "format");
    // The recorded command line must equal BuildCommandLine's output, so cmd.exe passes it through
    // unchanged.
    EXPECT_EQ(calls.back().cmdline, BuildCommandLine(tool, args));
    EXPECT_TRUE(SamePath(calls.back().folder, SystemFolder())) << calls.back().folder;
    EXPECT_EQ(calls.back().exit_code, 0u);

    // Started without cmd.exe, a label containing "&" reaches the tool intact.
    const std::string direct = BuildCommandLine(tool, {"K:", "/FS:NTFS", "/V:My Stick & Co", "/Q", "/X", "/Y"});
    const Result<std::uint32_t> code = RunProcess(direct);
    ASSERT_TRUE(code) << code.error;
    EXPECT_EQ(*code, 0u);
    p = Partition(2, 2);
    EXPECT_EQ(p.fs, "NTFS");
    EXPECT_EQ(p.label, "My Stick & Co");
    EXPECT_EQ(world_.Calls().back().cmdline, direct);

    EXPECT_EQ(RunTool(tool, {"Q:", "/FS:NTFS", "/Q", "/Y"}), 4u) << "unknown drive";
    EXPECT_EQ(world_.Calls().back().exit_code, 4u);
}

TEST_F(DiskWorldTest, FaultsFailTheNthCallAndUnplug) {
    ASSERT_TRUE(world_.AddDisk(GptStick()));
    ASSERT_TRUE(platform_.DefineLetter("K:", "\\Device\\Harddisk2\\Partition2").ok);
    const std::string tool = SystemFolder() + "\\format.com";
    const std::vector<std::string> args{"K:", "/FS:NTFS", "/V:x", "/Q", "/X", "/Y"};
    // Fails only the second format call, with exit 7; the first and third run normally.
    Fault second;
    second.op = "format";
    second.nth = 2;
    second.output = "injected";
    second.exit_code = 7;
    ASSERT_TRUE(world_.AddFault(second));
    std::vector<std::uint32_t> codes;
    for (int i = 0; i < 3; ++i) codes.push_back(RunTool(tool, args));
    EXPECT_EQ(codes, (std::vector<std::uint32_t>{0, 7, 0}));

    // The first layout query after this fault fails and unplugs the disk, so geometry, exclusive
    // open and volume queries all report it as missing afterwards.
    Fault unplug;
    unplug.op = "layout";
    unplug.nth = 1;
    unplug.unplug = true;
    ASSERT_TRUE(world_.AddFault(unplug));
    EXPECT_FALSE(platform_.DriveLayout(2));
    EXPECT_FALSE(platform_.Geometry(2)) << "unplugged";
    EXPECT_EQ(platform_.OpenExclusive(2), DiskOpen::Missing);
    EXPECT_FALSE(platform_.QueryVolume("K:\\").info);

    // No nth is set here. The disk is plugged back first because the unplug fault above left it
    // absent. The fault's output becomes the error text DefineLetter returns.
    Fault refuse;
    refuse.op = "define-letter";
    refuse.output = "no letters today";
    ASSERT_TRUE(world_.SetPresent(2, true));
    ASSERT_TRUE(world_.AddFault(refuse));
    const Status s = platform_.DefineLetter("L:", "\\Device\\Harddisk2\\Partition1");
    EXPECT_FALSE(s.ok);
    EXPECT_EQ(s.error, "no letters today");
}

TEST_F(DiskWorldTest, ChkdskReportsTheWorldsProblems) {
    ASSERT_TRUE(world_.AddDisk(GptStick()));
    ASSERT_TRUE(platform_.DefineLetter("K:", "\\Device\\Harddisk2\\Partition2").ok);
    struct Case { bool dirty; std::uint32_t exit; const char* text; };
    const Case cases[] = {{false, 0, "found no problems"}, {true, 3, "Errors found"}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.dirty ? "dirty" : "clean");
        // Marks the data partition (index 2) dirty or clean before chkdsk runs; clean must report
        // no problems and exit 0, dirty must report errors and exit 3.
        ASSERT_TRUE(world_.SetDirty(2, 2, c.dirty));
        RunOptions options;
        options.working_folder = SystemFolder();
        // Captures the output so the report text can be searched, and runs from the system folder
        // as RunTool does.
        const Result<Captured> ran = RunShellCapture({SystemFolder() + "\\chkdsk.exe", {"K:", "/F", "/X"}}, options);
        ASSERT_TRUE(ran) << ran.error;
        EXPECT_NE(ran->output.find(c.text), std::string::npos) << ran->output;
        EXPECT_EQ(world_.Calls().back().exit_code, c.exit);
    }
}

// What the check entry of the library stand-in sent to its callback.
struct FmifsSeen {
    // texts gathers every text packet, one per line; -1 in finished or last_percent means the
    // packet never came.
    std::string texts;
    int finished = -1;
    int last_percent = -1;
};
// Global because the callback is a plain function pointer with no context argument; each case
// resets it.
FmifsSeen seen;

// Command 0 carries a DWORD kept as the last percent, 11 a BOOLEAN kept as finished, and 14 a text
// packet whose output string is appended.
BOOLEAN __stdcall FmifsCallback(int command, DWORD, PVOID info) {
    // Mirrors the text packet: a line count, then a pointer to the text; only the text is read.
    struct Text {
        DWORD lines;
        PCHAR output;
    };
    if (command == 0) seen.last_percent = static_cast<int>(*static_cast<DWORD*>(info));
    if (command == 11) seen.finished = *static_cast<BOOLEAN*>(info) ? 1 : 0;
    if (command == 14) seen.texts += std::string(static_cast<Text*>(info)->output) + "\n";
    return TRUE;
}

// The library's check entry, loaded the way the program loads it.
TEST_F(DiskWorldTest, FmifsCheckSendsTextAndFinishedPackets) {
    ASSERT_TRUE(world_.AddDisk(GptStick()));
    ASSERT_TRUE(platform_.DefineLetter("K:", "\\Device\\Harddisk2\\Partition2").ok);
    const std::string dll = test::TestExeFolder() + "\\standins\\fmifs.dll";
    HMODULE lib = LoadLibraryW(ToWide(dll).c_str());
    ASSERT_NE(lib, nullptr) << dll;
    using Callback = BOOLEAN(__stdcall*)(int, DWORD, PVOID);
    using ChkdskFn = void(__stdcall*)(PWCHAR, PWCHAR, BOOLEAN, BOOLEAN, BOOLEAN, BOOLEAN, PVOID, PVOID, Callback);
    // GetProcAddress's result is cast through void* before the function-pointer cast.
    const auto check = reinterpret_cast<ChkdskFn>(reinterpret_cast<void*>(GetProcAddress(lib, "Chkdsk")));
    ASSERT_NE(check, nullptr);

    const Callback callback = &FmifsCallback;
    struct Case { bool dirty; int finished; const char* text; };
    // Clean must end with finished set to 1, dirty with 0, each with the matching report text.
    const Case cases[] = {{false, 1, "found no problems"}, {true, 0, "Errors found"}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.dirty ? "dirty" : "clean");
        ASSERT_TRUE(world_.SetDirty(2, 2, c.dirty));
        seen = FmifsSeen{};
        // Writable arrays, because the entry takes PWCHAR rather than const pointers.
        wchar_t root[] = L"K:\\";
        wchar_t fs[] = L"NTFS";
        check(root, fs, TRUE, FALSE, FALSE, FALSE, nullptr, nullptr, callback);
        EXPECT_EQ(seen.finished, c.finished);
        EXPECT_NE(seen.texts.find(c.text), std::string::npos) << seen.texts;
        // The call goes through the library entry, and the world records it under its own tool
        // name.
        EXPECT_EQ(world_.Calls().back().tool, "fmifs.chkdsk");
    }
    FreeLibrary(lib);
}

}  // namespace
}  // namespace kv::world
