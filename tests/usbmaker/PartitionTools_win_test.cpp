// GDisk32 and BOOTICE through their wrappers, against their stand-ins on the
// disk-image world: the exact command lines (the tool path and a label with
// blanks, "&", "%" and Chinese characters arrive whole, since these tools run
// directly, not through cmd), the stick's table after each step as the
// program's own disk system reads it back, the hash test before every use,
// the checked target asked again before every call, and the failures the
// tools can answer with. The system disk comes out of every test unchanged.
#include <windows.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <functional>
#include <optional>

#include "base/File.h"
#include "base/Path.h"
#include "base/Quote.h"
#include "base/Win.h"
#include "disks/DiskManager.h"
#include "disks/DiskSystem.h"
#include "disks/PartitionManager.h"
#include "standins/StandIns.h"
#include "support/Scratch.h"
#include "usbmaker/BooticeClass.h"
#include "usbmaker/GDiskClass.h"
#include "world/DiskWorld.h"

namespace kv {
namespace {

using world::DiskDescription;
using world::MbrPart;

constexpr std::int64_t MB = 1048576;
constexpr std::int64_t kStickSize = 8192 * MB;
constexpr char kGone[] = "目标磁盘已不存在，任务已停止。";
// A folder the program may well be installed in.
constexpr char kHome[] = "Kelvarin & 工具 100%";
constexpr char kOddLabel[] = "数据 & 100% 盘";

// One partition of the stick as the program's layout reader shows it: start
// and length in MB, MBR type, table slot (the system's partition number on
// MBR), boot indicator, file system and label.
std::string Row(const TPartitionInfo& p) {
    char type[8];
    std::snprintf(type, sizeof type, "%02X", p.MbrType);
    return std::to_string(p.StartOffset / MB) + "+" + std::to_string(p.Length / MB) + " " + type + " slot" +
           std::to_string(LayoutPartitionNumber(p)) + (p.IsActive ? " active " : " ") + p.FileSystem + " '" +
           p.VolumeLabel + "'";
}

class PartitionToolsTest : public ::testing::Test {
protected:
    test::ScratchFolder scratch{"parttools"};
    std::unique_ptr<world::TestWorld> w;
    std::unique_ptr<DiskSystem> system;
    world::DiskDigest system_digest;
    std::string bin_dir, temp_dir;
    bool tools_pass = true;
    std::vector<std::string> verified;  // every file the hash test was asked about
    int stick = -1;

    void SetUp() override {
        ASSERT_TRUE(scratch.ok());
        bin_dir = scratch / (std::string(kHome) + "\\Data\\Bin\\");
        temp_dir = scratch / "临时 temp\\";
        ASSERT_TRUE(ForceDirectories(bin_dir));
        ASSERT_TRUE(ForceDirectories(temp_dir));
        for (const auto& [standin, name] : {std::pair{"GDisk32", "GDisk32.exe"}, {"BOOTICEx86", "BOOTICEx86.exe"}})
            ASSERT_TRUE(CopyFileW(ToWide(test::StandInPath(standin)).c_str(), ToWide(bin_dir + name).c_str(), FALSE))
                << standin;
        w = std::make_unique<world::TestWorld>(scratch / "world", Windows());
        ASSERT_TRUE(w->ok());
        ASSERT_TRUE(w->AddSystemDisk(256 * MB));
        const auto digest = w->Digest(0);
        ASSERT_TRUE(digest) << digest.error;
        system_digest = *digest;
        system = MakeProgramDiskSystem();
        disks().BranchSizesMB = [] { return std::pair<std::int64_t, std::int64_t>{8, 300}; };
        disks().SystemPartitionRecord = [] { return std::string(); };
        disks().ProtectedDrives = [] {
            return std::vector<std::pair<std::string, ProtectedRole>>{{"C:", ProtectedRole::WindowsDirectory}};
        };
    }
    void TearDown() override {
        system.reset();
        if (w) {
            EXPECT_TRUE(w->Untouched(0, system_digest)) << "the system disk changed";
        }
        w.reset();
    }
    TDiskManager& disks() { return system->Disks(); }
    TPartitionManager& parts() { return system->Partitions(); }
    // The Windows of the machine the world stands for; none = the world's default.
    virtual std::optional<WindowsVersion> Windows() const { return std::nullopt; }

    ToolSetup Tools() {
        ToolSetup s;
        s.bin_dir = bin_dir;
        s.temp_dir = temp_dir;
        s.verify = [this](const std::string& file) {
            verified.push_back(file);
            return tools_pass;
        };
        return s;
    }
    std::unique_ptr<TGDiskClass> GDisk(DWORD timeout_ms = INFINITE) {
        return std::make_unique<TGDiskClass>(Tools(), timeout_ms);
    }
    std::unique_ptr<TBooticeClass> Bootice(DWORD timeout_ms = INFINITE) {
        return std::make_unique<TBooticeClass>(Tools(), BooticeSeamsOf(parts()), timeout_ms);
    }

    // A stick in the second port, holding `partitions`: 8 GB, or smaller
    // where a test digests it (the digest reads the whole image).
    void AddStick(std::vector<world::PartitionDescription> partitions, std::int64_t size = kStickSize) {
        DiskDescription d;
        d.number = 1;
        d.size = size;
        d.partitions = std::move(partitions);
        const auto n = w->AddDisk(d);
        ASSERT_TRUE(n) << n.error;
        stick = *n;
    }
    Result<CheckedTarget> Target() {
        if (!disks().Refresh()) return Result<CheckedTarget>::Fail("no disk list");
        const PDiskInfo d = disks().Items(stick);
        if (!d) return Result<CheckedTarget>::Fail("the stick is not listed");
        return disks().CheckTarget(disks().IdentityOf(*d));
    }
    // The stick's table, read back through the program's disk system.
    std::vector<std::string> Table() {
        EXPECT_TRUE(parts().RefreshPartitions(stick));
        std::vector<std::string> rows;
        for (const PPartitionInfo& p : parts().Partitions(stick)) rows.push_back(Row(*p));
        return rows;
    }
    std::string DriveOf(int index) {
        const auto p = w->Partition(stick, index);
        return p && !p->letter.empty() ? p->letter + ":" : std::string();
    }
    // The calls of the two tools (the disk system's own letter changes are
    // logged too).
    std::vector<world::CallRecord> ToolCalls() {
        std::vector<world::CallRecord> out;
        for (const auto& c : w->Calls())
            if (c.tool == "gdisk" || c.tool == "bootice") out.push_back(c);
        return out;
    }
    // The one tool call made since `before`, as "tool|folder|command line".
    std::string LastCall(std::size_t before) {
        const auto calls = ToolCalls();
        if (calls.size() != before + 1) return "calls: " + std::to_string(calls.size() - before);
        std::string folder = calls.back().folder;
        if (!folder.empty() && folder.back() != '\\') folder += '\\';
        return calls.back().tool + "|" + folder + "|" + calls.back().cmdline;
    }
    std::string GDiskLine(std::string_view args) { return "gdisk|" + temp_dir + "|" + QuoteProgram(bin_dir + "GDisk32.exe") + " " + std::string(args); }
    std::string BooticeLine(std::string_view args) {
        return "bootice|" + bin_dir + "|" + QuoteProgram(bin_dir + "BOOTICEx86.exe") + " " + std::string(args);
    }
};

// ---------------------------------------------------------------- GDisk

// The layout made without the hidden-area tool, step by step: wipe, a data
// partition of a given size, the EFI partition at the end, the first
// partition deleted again. Each step's exact command line, and the table
// after it.
TEST_F(PartitionToolsTest, GDiskLayoutSequence) {
    AddStick({MbrPart(0x0C, "FAT32", "OLD", 0, "K")});
    const auto target = Target();
    ASSERT_TRUE(target) << target.error;
    ASSERT_EQ(target->Number(), 1);
    auto gdisk = GDisk();

    struct Step {
        const char* name;
        std::function<bool()> run;
        std::string line;
        std::vector<std::string> table;
    };
    const std::vector<Step> steps = {
        {"wipe", [&] { return gdisk->GdWipe(*target); }, GDiskLine("2 /y /mbr /wipe /p"), {}},
        {"data partition", [&] { return gdisk->GdCreatePartition(*target, 2048, FileSystem::Fat32, kOddLabel); },
         GDiskLine("2 /y /cre /pri /for /q /y /sz:2048 /v:" + QuoteArgAlways(kOddLabel)),
         {"1+2048 0C slot1 FAT32 '" + std::string(kOddLabel) + "'"}},
        {"EFI partition", [&] { return gdisk->GdCreateEfi(*target, 300); },
         GDiskLine("2 /y /cre /pri /for /q /y /sz:300 /v:\"EFI\" /end"),
         {"1+2048 0C slot1 FAT32 '" + std::string(kOddLabel) + "'", "7892+300 0C slot2 FAT32 'EFI'"}},
        {"delete the first", [&] { return gdisk->GdDeletePartition(*target, 0); }, GDiskLine("2 /y /del /p:1"),
         {"7892+300 0C slot1 FAT32 'EFI'"}},
        {"NTFS over the rest", [&] { return gdisk->GdCreatePartition(*target, 0, FileSystem::Ntfs); },
         GDiskLine("2 /y /cre /pri /for /q /y /ntfs"),
         {"1+7891 07 slot2 NTFS ''", "7892+300 0C slot1 FAT32 'EFI'"}},
        {"delete all", [&] { return gdisk->GdDeleteAll(*target); }, GDiskLine("2 /y /del /all"), {}},
    };
    for (const Step& s : steps) {
        SCOPED_TRACE(s.name);
        const std::size_t before = ToolCalls().size();
        verified.clear();
        EXPECT_TRUE(s.run()) << gdisk->LastError();
        EXPECT_EQ(LastCall(before), s.line);
        EXPECT_EQ(verified, std::vector<std::string>{bin_dir + "GDisk32.exe"}) << "one hash test per use";
        EXPECT_EQ(Table(), s.table);
    }
}

// ---------------------------------------------------------------- BOOTICE

TEST_F(PartitionToolsTest, BooticeCommandsAndTheTableAfterEach) {
    // Three partitions, the last two without letters.
    AddStick({MbrPart(0x0C, "FAT32", "A", 1024 * MB, "K"), MbrPart(0x07, "NTFS", "B", 2048 * MB),
              MbrPart(0x0C, "FAT32", "C", 0)});
    const auto target = Target();
    ASSERT_TRUE(target) << target.error;
    auto bootice = Bootice();
    ASSERT_EQ(Table(), (std::vector<std::string>{"1+1024 0C slot1 FAT32 'A'", "1025+2048 07 slot2 NTFS 'B'",
                                                 "3073+5119 0C slot3 FAT32 'C'"}));

    struct Step {
        const char* name;
        std::function<bool()> run;
        std::string line;
        std::vector<std::string> table;
    };
    const std::vector<Step> steps = {
        // The second partition from the start of the disk, whichever slot holds it.
        {"the second partition first", [&] { return bootice->BtSetFirstPartition(*target, 2); },
         BooticeLine("/device=1 /partitions /firstpart=2 /quiet"),
         {"1+1024 0C slot2 FAT32 'A'", "1025+2048 07 slot1 NTFS 'B'", "3073+5119 0C slot3 FAT32 'C'"}},
        {"the third partition first", [&] { return bootice->BtSetFirstPartition(*target, 3); },
         BooticeLine("/device=1 /partitions /firstpart=3 /quiet"),
         {"1+1024 0C slot3 FAT32 'A'", "1025+2048 07 slot2 NTFS 'B'", "3073+5119 0C slot1 FAT32 'C'"}},
        {"a letter for partition 1", [&] { return bootice->BtAssignLetter(*target, 1); },
         BooticeLine("/device=1:1 /partitions /assign_letter /quiet"),
         {"1+1024 0C slot3 FAT32 'A'", "1025+2048 07 slot2 NTFS 'B'", "3073+5119 0C slot1 FAT32 'C'"}},
        {"activate K:", [&] { return bootice->BtActivate(*target, "k:\\"); },
         BooticeLine("/device=K: /partitions /activate /quiet"),
         {"1+1024 0C slot3 active FAT32 'A'", "1025+2048 07 slot2 NTFS 'B'", "3073+5119 0C slot1 FAT32 'C'"}},
    };
    for (const Step& s : steps) {
        SCOPED_TRACE(s.name);
        const std::size_t before = ToolCalls().size();
        verified.clear();
        EXPECT_TRUE(s.run()) << bootice->LastError();
        EXPECT_EQ(LastCall(before), s.line);
        EXPECT_EQ(verified, std::vector<std::string>{bin_dir + "BOOTICEx86.exe"}) << "one hash test per use";
        EXPECT_EQ(Table(), s.table);
    }
    // The letter went to partition 1 only; activating the newly lettered
    // partition moves the boot indicator over.
    const std::string drive = DriveOf(1);
    ASSERT_FALSE(drive.empty());
    EXPECT_EQ(DriveOf(2), "");
    EXPECT_TRUE(bootice->BtActivate(*target, drive)) << bootice->LastError();
    EXPECT_EQ(Table(), (std::vector<std::string>{"1+1024 0C slot3 FAT32 'A'", "1025+2048 07 slot2 active NTFS 'B'",
                                                 "3073+5119 0C slot1 FAT32 'C'"}));
}

// The make task's GDisk layout end to end, with and without the EFI
// partition: wipe, EFI at the end, a placeholder at the start, the data
// partition over the rest; "/firstpart=2" (the second partition from the
// start, in either table) puts the data partition's entry first, it is
// activated and the placeholder goes.
struct MakeLayoutCase {
    bool efi;
    std::vector<std::string> created, made;
};
class MakeLayoutTest : public PartitionToolsTest, public ::testing::WithParamInterface<MakeLayoutCase> {};

TEST_P(MakeLayoutTest, LeavesTheDataPartitionFirstAndActive) {
    const MakeLayoutCase& c = GetParam();
    AddStick({MbrPart(0x0C, "FAT32", "OLD", 0, "K")});
    const auto target = Target();
    ASSERT_TRUE(target) << target.error;
    auto gdisk = GDisk();
    auto bootice = Bootice();
    ASSERT_TRUE(gdisk->GdWipe(*target)) << gdisk->LastError();
    if (c.efi) {
        ASSERT_TRUE(gdisk->GdCreateEfi(*target, 300)) << gdisk->LastError();
    }
    ASSERT_TRUE(gdisk->GdCreatePartition(*target, 16, FileSystem::Fat32)) << gdisk->LastError();
    ASSERT_TRUE(gdisk->GdCreatePartition(*target, 0, FileSystem::Ntfs)) << gdisk->LastError();
    EXPECT_EQ(Table(), c.created);
    ASSERT_TRUE(bootice->BtSetFirstPartition(*target, 2)) << bootice->LastError();
    const std::string data = DriveOf(1);
    ASSERT_FALSE(data.empty());
    ASSERT_TRUE(bootice->BtActivate(*target, data)) << bootice->LastError();
    EXPECT_TRUE(gdisk->GdDeletePartition(*target, 0));
    EXPECT_EQ(Table(), c.made);
}

INSTANTIATE_TEST_SUITE_P(
    EfiOrNot, MakeLayoutTest,
    ::testing::Values(MakeLayoutCase{true,
                                     {"1+16 0C slot2 FAT32 ''", "17+7875 07 slot3 NTFS ''", "7892+300 0C slot1 FAT32 'EFI'"},
                                     {"17+7875 07 slot1 active NTFS ''", "7892+300 0C slot2 FAT32 'EFI'"}},
                      MakeLayoutCase{false,
                                     {"1+16 0C slot1 FAT32 ''", "17+8175 07 slot2 NTFS ''"},
                                     {"17+8175 07 slot1 active NTFS ''"}}),
    [](const ::testing::TestParamInfo<MakeLayoutCase>& i) { return std::string(i.param.efi ? "WithEfi" : "WithoutEfi"); });

// Windows before 10 1703 shows a removable disk's first table entry only:
// the data partition becomes a volume once its entry is first, gets a
// letter from BOOTICE and is activated through it.
class PartitionToolsOldWindowsTest : public PartitionToolsTest {
protected:
    std::optional<WindowsVersion> Windows() const override { return world::Windows81(); }
};

TEST_F(PartitionToolsOldWindowsTest, TheDataPartitionIsSeenOnceItsEntryIsFirst) {
    AddStick({MbrPart(0x0C, "FAT32", "OLD", 0, "K")});
    const auto target = Target();
    ASSERT_TRUE(target) << target.error;
    auto gdisk = GDisk();
    auto bootice = Bootice();
    ASSERT_TRUE(gdisk->GdWipe(*target)) << gdisk->LastError();
    ASSERT_TRUE(gdisk->GdCreateEfi(*target, 300)) << gdisk->LastError();
    ASSERT_TRUE(gdisk->GdCreatePartition(*target, 16, FileSystem::Fat32)) << gdisk->LastError();
    ASSERT_TRUE(gdisk->GdCreatePartition(*target, 0, FileSystem::Fat32)) << gdisk->LastError();
    ASSERT_GT(w->Partition(stick, 2)->volume, 0);
    EXPECT_EQ(w->Partition(stick, 1)->volume, 0) << "the data partition is not seen yet";

    ASSERT_TRUE(bootice->BtSetFirstPartition(*target, 2)) << bootice->LastError();
    EXPECT_GT(w->Partition(stick, 1)->volume, 0);
    EXPECT_EQ(w->Partition(stick, 2)->volume, 0) << "the EFI partition is out of sight now";
    ASSERT_TRUE(bootice->BtAssignLetter(*target, 1)) << bootice->LastError();
    const std::string data = DriveOf(1);
    ASSERT_FALSE(data.empty());
    ASSERT_TRUE(bootice->BtActivate(*target, data)) << bootice->LastError();
    EXPECT_TRUE(gdisk->GdDeletePartition(*target, 0));
    EXPECT_EQ(Table(), (std::vector<std::string>{"17+7875 0C slot1 active FAT32 ''", "7892+300 0C slot2  ''"}));
}

// ---------------------------------------------------------------- refusals

struct Operation {
    const char* name;
    std::function<bool(PartitionToolsTest&, TGDiskClass&, TBooticeClass&, const CheckedTarget&)> run;
};

std::vector<Operation> EveryOperation() {
    return {
        {"GdWipe", [](auto&, TGDiskClass& g, auto&, const CheckedTarget& t) { return g.GdWipe(t); }},
        {"GdCreateEfi", [](auto&, TGDiskClass& g, auto&, const CheckedTarget& t) { return g.GdCreateEfi(t, 300); }},
        {"GdCreatePartition",
         [](auto&, TGDiskClass& g, auto&, const CheckedTarget& t) { return g.GdCreatePartition(t, 0, FileSystem::Fat32); }},
        {"GdDeleteAll", [](auto&, TGDiskClass& g, auto&, const CheckedTarget& t) { return g.GdDeleteAll(t); }},
        {"GdDeletePartition", [](auto&, TGDiskClass& g, auto&, const CheckedTarget& t) { return g.GdDeletePartition(t, 0); }},
        {"BtActivate", [](auto&, auto&, TBooticeClass& b, const CheckedTarget& t) { return b.BtActivate(t, "K:"); }},
        {"BtSetFirstPartition",
         [](auto&, auto&, TBooticeClass& b, const CheckedTarget& t) { return b.BtSetFirstPartition(t, 1); }},
        {"BtAssignLetter", [](auto&, auto&, TBooticeClass& b, const CheckedTarget& t) { return b.BtAssignLetter(t, 1); }},
    };
}

// Nothing runs, and the stick stays as it was, when the tool fails its hash
// test, when the stick is no longer the checked one, or (activation) when
// the drive is not on the stick.
TEST_F(PartitionToolsTest, RefusedBeforeAnyCall) {
    AddStick({MbrPart(0x0C, "FAT32", "A", 64 * MB, "K"), MbrPart(0x0C, "FAT32", "B", 0)}, 128 * MB);
    const auto target = Target();
    ASSERT_TRUE(target) << target.error;
    ASSERT_TRUE(parts().RefreshPartitions(stick));
    auto gdisk = GDisk();
    auto bootice = Bootice();
    const auto stick_digest = w->Digest(stick);
    ASSERT_TRUE(stick_digest);
    auto error_of = [&](const Operation& op) {
        return op.name[0] == 'G' ? gdisk->LastError() : bootice->LastError();
    };

    tools_pass = false;
    for (const Operation& op : EveryOperation()) {
        SCOPED_TRACE(op.name);
        verified.clear();
        EXPECT_FALSE(op.run(*this, *gdisk, *bootice, *target));
        EXPECT_EQ(error_of(op), "File verify error");
        EXPECT_EQ(verified.size(), 1u);
    }
    tools_pass = true;
    EXPECT_TRUE(ToolCalls().empty());

    // Another stick of the same make in another port, and the system's C:.
    const auto other = w->AddDisk([] {
        DiskDescription d;
        d.number = 2;
        d.size = 64 * MB;
        d.partitions = {MbrPart(0x0C, "FAT32", "T", 0, "T")};
        return d;
    }());
    ASSERT_TRUE(other) << other.error;
    for (const char* drive : {"T:", "C:", "Q:", "K", "KK:", "1:", ""}) {
        SCOPED_TRACE(drive);
        EXPECT_FALSE(bootice->BtActivate(*target, drive));
        EXPECT_TRUE(StartsWithText(bootice->LastError(), "Activate partition error: ")) << bootice->LastError();
    }
    EXPECT_TRUE(ToolCalls().empty());

    ASSERT_TRUE(w->SetPresent(stick, false));
    for (const Operation& op : EveryOperation()) {
        SCOPED_TRACE(op.name);
        if (std::string(op.name) == "BtActivate") continue;  // K: went with the stick: refused above
        EXPECT_FALSE(op.run(*this, *gdisk, *bootice, *target));
        EXPECT_EQ(error_of(op), kGone);
    }
    EXPECT_TRUE(ToolCalls().empty());
    ASSERT_TRUE(w->SetPresent(stick, true));
    EXPECT_TRUE(w->Untouched(stick, *stick_digest));
}

// What the tools can answer with, and what the wrappers make of it.
TEST_F(PartitionToolsTest, ToolFailures) {
    AddStick({MbrPart(0x0C, "FAT32", "A", 64 * MB, "K"), MbrPart(0x0C, "FAT32", "B", 0)}, 128 * MB);
    const auto target = Target();
    ASSERT_TRUE(target) << target.error;
    ASSERT_TRUE(parts().RefreshPartitions(stick));
    auto gdisk = GDisk();
    auto bootice = Bootice();
    // Bounded, so a hanging tool ends; the program itself waits for ever.
    auto gdisk_bounded = GDisk(5000);
    auto bootice_bounded = Bootice(5000);
    const std::string timed_out = WinErrorText(kWaitTimeoutCode);

    struct Row {
        const char* name;
        world::Fault fault;
        const char* op;
        bool result;
        std::string error;  // "" = whatever the runner says after the prefix in `prefix`
        std::string prefix = "";
    };
    auto fault = [](const char* op, const char* output, std::uint32_t exit, bool hang = false) {
        world::Fault f;
        f.op = op;
        f.output = output;
        f.exit_code = exit;
        f.hang = hang;
        return f;
    };
    const std::vector<Row> rows = {
        {"wipe refused", fault("gdisk.wipe", "Cannot lock disk 2", 1), "GdWipe", false,
         "Partition initialize error: Cannot lock disk 2"},
        // Its output decides, not its exit code.
        {"wipe says nothing", fault("gdisk.wipe", "", 0), "GdWipe", false, "Partition initialize error"},
        {"wipe done with a failing exit code", fault("gdisk.wipe", "MBR reinitialised", 3), "GdWipe", true, ""},
        {"EFI partition not created", fault("gdisk.create", "Not enough free space", 0), "GdCreateEfi", false,
         "EFI partition create error: Not enough free space"},
        {"partition not created", fault("gdisk.create", "Disk 2 is write protected\r\n", 1), "GdCreatePartition", false,
         "Partition create error: Disk 2 is write protected"},
        {"create hangs", fault("gdisk.create", "", 0, true), "GdCreateEfi", false, "", "EFI partition create error: "},
        {"delete all fails", fault("gdisk.delete", "", 1), "GdDeleteAll", false, "Partition delete error"},
        // The partition delete counts as done whatever came of it.
        {"delete one fails", fault("gdisk.delete", "", 1), "GdDeletePartition", true, ""},
        {"activate fails", fault("bootice.activate", "", 1), "BtActivate", false, "Activate partition error"},
        {"activate hangs", fault("bootice.activate", "", 0, true), "BtActivate", false,
         "Activate partition error: " + timed_out},
        {"first partition fails", fault("bootice.firstpart", "", 2), "BtSetFirstPartition", false,
         "Set first partition error"},
        {"letter fails", fault("bootice.letter", "", 1), "BtAssignLetter", false, "Partition assign letter error"},
    };
    const auto ops = EveryOperation();
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        const auto op = std::find_if(ops.begin(), ops.end(), [&](const Operation& o) { return row.op == std::string(o.name); });
        ASSERT_NE(op, ops.end());
        const auto before = w->Digest(stick);
        ASSERT_TRUE(before);
        ASSERT_TRUE(w->AddFault(row.fault));
        TGDiskClass& g = row.fault.hang ? *gdisk_bounded : *gdisk;
        TBooticeClass& b = row.fault.hang ? *bootice_bounded : *bootice;
        EXPECT_EQ(op->run(*this, g, b, *target), row.result);
        const std::string error = row.op[0] == 'G' ? g.LastError() : b.LastError();
        if (!row.result) {
            if (row.prefix.empty()) EXPECT_EQ(error, row.error);
            else EXPECT_TRUE(StartsWithText(error, row.prefix) && error.size() > row.prefix.size()) << error;
        }
        ASSERT_TRUE(w->world().ClearFaults());
        // A fault stands for a tool that did nothing.
        EXPECT_TRUE(w->Untouched(stick, *before));
    }
}

}  // namespace
}  // namespace kv
