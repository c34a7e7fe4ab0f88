// Local mode's boot code in the system disk: the grubinst command lines as
// they are run, the wrapper against its stand-in on the disk-image world (only
// the MBR's boot-code area changes, and comes back), the boot code recognised
// through the program's own disk side, the loader file's menu edits on disk,
// and the refusals (hash test, a swapped system disk, the tool's failures).
#include <windows.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <memory>
#include <vector>

#include "base/File.h"
#include "base/Quote.h"
#include "base/Text.h"
#include "base/Win.h"
#include "disks/DiskManager.h"
#include "disks/DiskSystem.h"
#include "standins/StandIns.h"
#include "support/Scratch.h"
#include "usbmaker/GrubInstClass.h"
#include "world/DiskWorld.h"

namespace kv {
namespace {

using Bytes = std::vector<std::uint8_t>;

constexpr char kLoader[] = "KVLDR";

// Fixture for each test: a scratch folder and a disk-image world with one 64 MiB system disk. The
// program's disk side is refreshed over that world. The wrapper checks its tool through the verify
// callback and reads or rechecks the system disk through that same disk side.
class GrubInstTest : public ::testing::Test {
protected:
    test::ScratchFolder scratch{"grubinst"};
    std::unique_ptr<world::TestWorld> w;
    std::unique_ptr<DiskSystem> system;
    std::unique_ptr<TGrubInstClass> grub;
    std::string bin;           // the tool's folder: blanks, "&", "%" and Chinese in its name
    std::string files;         // saved MBRs, loader files
    // Tests set tool_passes to false to make every tool check fail. The verify callback counts
    // each call in verified, so a test can prove that the tool is checked before each run.
    bool tool_passes = true;
    int verified = 0;

    void SetUp() override {
        ASSERT_TRUE(scratch.ok());
        w = std::make_unique<world::TestWorld>(scratch.path());
        ASSERT_TRUE(w->ok());
        // 64ll << 20 is 64 MiB, given in bytes.
        ASSERT_TRUE(w->AddSystemDisk(64ll << 20));
        system = MakeProgramDiskSystem();
        system->Disks().SystemPartitionRecord = [] { return std::string(); };
        // The disks are listed before disk 0's partitions are read. Both steps must succeed before
        // any wrapper call can find the system disk.
        ASSERT_TRUE(system->Disks().Refresh());
        ASSERT_TRUE(system->Partitions().RefreshPartitions(0));

        // The trailing backslash lets later code append file names straight onto bin and files.
        bin = scratch / "工具 & 100% bin\\";
        files = scratch / "保存 & 50% 文件\\";
        ASSERT_TRUE(ForceDirectories(bin));
        ASSERT_TRUE(ForceDirectories(files));
        // The tool lands as grubinst.exe in bin. FALSE allows an existing file to be overwritten.
        ASSERT_TRUE(CopyFileW(ToWide(test::StandInPath("grubinst")).c_str(), ToWide(bin + "grubinst.exe").c_str(),
                              FALSE));
        ToolSetup setup;
        setup.bin_dir = bin;
        setup.temp_dir = scratch / "temp\\";
        // Passes only while tool_passes holds and the checked file is bin + grubinst.exe, compared
        // without regard to case. A check of any other path fails.
        setup.verify = [this](const std::string& file) {
            ++verified;
            return tool_passes && SameText(file, bin + "grubinst.exe");
        };
        GrubInstSeams seams;
        seams.loader_name = kLoader;
        // Both seams go through the program's own disk side, so boot-code recognition and the
        // swapped-disk check see exactly what the image world holds.
        seams.read_system_disk_start = [this](std::size_t n) { return system->Disks().ReadSystemDiskStart(n); };
        seams.recheck_system_disk = [this](const SystemBootDisk& d) {
            return system->Disks().RecheckSystemBootDisk(d);
        };
        // 20000 ms is the limit for each tool run. The hang test builds a second wrapper with 1500
        // ms so that it ends quickly.
        seams.timeout_ms = 20000;
        grub = std::make_unique<TGrubInstClass>(setup, seams);
    }
    // Teardown runs in the reverse order of setup. The wrapper goes first because its seams call
    // into system, and system reads through the world.
    void TearDown() override {
        grub.reset();
        system.reset();
        w.reset();
    }

    // Gives the system disk as the program identifies it for boot code. Tests take it before
    // acting and pass it to every install or restore.
    SystemBootDisk SystemDisk() {
        auto d = system->Disks().SystemDiskForBootCode();
        EXPECT_TRUE(d) << d.error;
        return *d;
    }
    // Reads image 0 directly, bypassing the program. On failure it returns an empty vector, so
    // later comparisons fail instead of indexing missing bytes.
    Bytes Read(std::int64_t offset, std::size_t size) {
        auto b = w->world().ReadImage(0, offset, size);
        EXPECT_TRUE(b) << b.error;
        return b ? *b : Bytes();
    }
    // Everything of the system disk but its MBR and the sector behind it,
    // where the tool keeps the MBR it replaced: the rest of the first MiB,
    // the table as the program reads it, and the partition's files.
    struct Rest {
        Bytes gap;
        Bytes layout;
        std::string content;
        bool operator==(const Rest&) const = default;
    };
    // gap covers bytes 1024 up to 1 MiB, which is 1047552 bytes. Any field that cannot be read
    // stays empty and its EXPECT reports why.
    Rest RestOfDisk() {
        Rest r;
        r.gap = Read(1024, (1 << 20) - 1024);
        auto layout = system->Disks().Platform().DriveLayout(0);
        EXPECT_TRUE(layout) << layout.error;
        if (layout) r.layout = *layout;
        auto content = w->world().ContentDigest(0);
        EXPECT_TRUE(content) << content.error;
        if (content) r.content = *content;
        return r;
    }
    // Keeps only the grubinst runs from the world's call log, in the order they ran, as the
    // command lines that were executed.
    std::vector<std::string> ToolCalls() {
        std::vector<std::string> out;
        for (const auto& c : w->Calls())
            if (c.tool == "grubinst") out.push_back(c.cmdline);
        return out;
    }
    // The first 440 bytes are the boot code. For a 512-byte read, Table is the remaining 72 bytes:
    // disk signature, partition entries and boot signature. Both need at least 440 bytes.
    static Bytes Code(const Bytes& mbr) { return Bytes(mbr.begin(), mbr.begin() + 440); }
    static Bytes Table(const Bytes& mbr) { return Bytes(mbr.begin() + 440, mbr.end()); }
};

TEST_F(GrubInstTest, CommandLinesQuoteEveryPathAndName) {
    const std::string saved = files + "mbr 备份 & 100%.bin";
    const std::string missing = files + "not there.bin";
    ASSERT_TRUE(WriteFileAtomic(saved, std::string(512, 'x')));
    const std::string tool = "\"" + bin + "grubinst.exe\"";
    // Each case shows one rule. An empty hot key drops --hot-key and --key-name. A save file that
    // does not exist drops --save on install and switches restore to --restore-prevmbr.
    // --boot-file keeps only the loader's file name. A time-out of 300 is capped to 255.
    struct Case {
        const char* what;
        std::string line;
        std::string expected;
        std::vector<std::string> argv;  // what the tool reads
    } cases[] = {
        {"no hot key, the save file missing: neither option", grub->InstallCommand(0, "C:\\KVLDR", missing, "", 5),
         tool + " --mbr-disable-floppy --boot-prevmbr-first --time-out=5 --boot-file=\"KVLDR\" (hd0) --skip-mbr-test",
         {"--mbr-disable-floppy", "--boot-prevmbr-first", "--time-out=5", "--boot-file=KVLDR", "(hd0)",
          "--skip-mbr-test"}},
        {"hot key and an existing save file", grub->InstallCommand(1, "KVLDR", saved, "F10", 0),
         tool + " --mbr-disable-floppy --boot-prevmbr-first --time-out=0 --hot-key=\"F10\" --key-name=\"<F10>\"" +
             " --boot-file=\"KVLDR\" --save=\"" + saved + "\" (hd1) --skip-mbr-test",
         {"--mbr-disable-floppy", "--boot-prevmbr-first", "--time-out=0", "--hot-key=F10", "--key-name=<F10>",
          "--boot-file=KVLDR", "--save=" + saved, "(hd1)", "--skip-mbr-test"}},
        {"time-out above the loader's limit", grub->InstallCommand(0, "D:\\a b\\my loader", missing, "", 300),
         tool + " --mbr-disable-floppy --boot-prevmbr-first --time-out=255 --boot-file=\"my loader\" (hd0)" +
             " --skip-mbr-test",
         {"--mbr-disable-floppy", "--boot-prevmbr-first", "--time-out=255", "--boot-file=my loader", "(hd0)",
          "--skip-mbr-test"}},
        {"restore from the saved file", grub->RestoreCommand(2, saved), tool + " --restore=\"" + saved + "\" (hd2)",
         {"--restore=" + saved, "(hd2)"}},
        {"restore without one: the tool's own copy", grub->RestoreCommand(0, missing),
         tool + " --restore-prevmbr (hd0)", {"--restore-prevmbr", "(hd0)"}},
    };
    // Each line must first match exactly. It is then split as a Windows program would parse it.
    // The first argument must be the unquoted tool path, and the rest must match argv, so quoted
    // names with blanks, "&" and "%" arrive whole.
    for (const Case& c : cases) {
        EXPECT_EQ(c.line, c.expected) << c.what;
        std::vector<std::string> argv = SplitCommandLine(c.line);
        ASSERT_FALSE(argv.empty()) << c.what;
        EXPECT_EQ(argv.front(), bin + "grubinst.exe") << c.what;
        argv.erase(argv.begin());
        EXPECT_EQ(argv, c.argv) << c.what;
    }
}

TEST_F(GrubInstTest, InstallChangesOnlyTheBootCodeAndRestoreBringsItBack) {
    const Bytes before = Read(0, 512);
    const Rest rest = RestOfDisk();
    const SystemBootDisk disk = SystemDisk();
    EXPECT_FALSE(grub->IsGrubMbrInstalled());

    // With a hot key, the previous MBR saved into the (existing) file.
    const std::string saved = files + "上次 & 100% mbr.bin";
    // The save file exists but is empty. After the install it must hold the 512 bytes that were
    // there before.
    ASSERT_TRUE(WriteFileAtomic(saved, ""));
    // The loader is given with a drive prefix, hot key F10 and a time-out of 3.
    ASSERT_TRUE(grub->GiInstall(disk, "C:\\" + std::string(kLoader), saved, "F10", 3)) << grub->LastError();
    EXPECT_EQ(grub->LastError(), "");
    const Bytes installed = Read(0, 512);
    // The boot code must differ while the 72 bytes after it stay equal. RestOfDisk then shows that
    // nothing else on the disk moved.
    EXPECT_NE(Code(installed), Code(before));
    EXPECT_EQ(Table(installed), Table(before)) << "the partition table or the signature changed";
    EXPECT_TRUE(grub->IsGrubMbrInstalled());
    const auto kept = ReadFileBytes(saved);
    ASSERT_TRUE(kept);
    EXPECT_EQ(*kept, std::string(before.begin(), before.end()));
    EXPECT_TRUE(RestOfDisk() == rest);

    // Restoring from the saved file brings back all 512 original bytes.
    ASSERT_TRUE(grub->GiRestore(disk, saved)) << grub->LastError();
    EXPECT_EQ(Read(0, 512), before);
    EXPECT_FALSE(grub->IsGrubMbrInstalled());

    // Without a save file: the tool's own copy comes back.
    const std::string none = files + "none.bin";
    // Second round with no save file. The tool must not create none.bin, and the restore relies on
    // the copy the tool kept in the sector behind the MBR.
    ASSERT_TRUE(grub->GiInstall(disk, kLoader, none, "", 0)) << grub->LastError();
    EXPECT_TRUE(grub->IsGrubMbrInstalled());
    EXPECT_FALSE(FileExists(none));
    ASSERT_TRUE(grub->GiRestore(disk, none)) << grub->LastError();
    EXPECT_EQ(Read(0, 512), before);
    EXPECT_TRUE(RestOfDisk() == rest);

    // Four runs in order: install with hot key, restore from file, install without a save file,
    // restore from the tool's copy. The third line is not checked here.
    const std::vector<std::string> calls = ToolCalls();
    ASSERT_EQ(calls.size(), 4u);
    EXPECT_NE(calls[0].find("--hot-key=\"F10\""), std::string::npos) << calls[0];
    EXPECT_NE(calls[1].find("--restore=\""), std::string::npos) << calls[1];
    EXPECT_NE(calls[3].find("--restore-prevmbr (hd0)"), std::string::npos) << calls[3];
    // One check per run, four runs, four checks.
    EXPECT_EQ(verified, 4) << "the tool is checked before every use";
}

TEST_F(GrubInstTest, BootCodeIsRecognisedInTheFirstFiveSectorsWithTheLoadersName) {
    // The NUL is appended on its own because a string built from a literal stops at the first NUL.
    const std::string helper = std::string("Missing MBR-helper.") + '\0';
    // The fifth-sector case sits at 4*512+100 = 2148. Offset 2560 = 5*512 is the first byte of the
    // sixth sector, so text there must not be found.
    struct Case {
        const char* what;
        std::int64_t offset;
        std::string text;
        bool installed;
    } cases[] = {
        {"both texts in the MBR", 16, helper + "No KVLDR", true},
        {"both texts in the fifth sector", 4 * 512 + 100, helper + "no kvldr", true},
        {"another loader's name", 16, helper + "No GRLDR", false},
        {"the helper text alone", 16, helper, false},
        {"behind the first 2560 bytes", 2560, helper + "No KVLDR", false},
    };
    // The first 4096 bytes are saved and written back before each case and after the loop. Each
    // case therefore sees only its own text, and no case's text is left behind.
    const Bytes clean = Read(0, 4096);
    for (const Case& c : cases) {
        ASSERT_TRUE(w->world().WriteImage(0, 0, clean));
        ASSERT_TRUE(w->world().WriteImage(0, c.offset, Bytes(c.text.begin(), c.text.end())));
        EXPECT_EQ(grub->IsGrubMbrInstalled(), c.installed) << c.what;
    }
    ASSERT_TRUE(w->world().WriteImage(0, 0, clean));
}

TEST_F(GrubInstTest, NothingRunsWhenTheToolOrTheSystemDiskDoesNotAnswerAsBefore) {
    const Bytes before = Read(0, 512);
    const SystemBootDisk disk = SystemDisk();

    // With the tool check failing, both install and restore fail with kFileVerifyError.
    tool_passes = false;
    EXPECT_FALSE(grub->GiInstall(disk, kLoader, "", "", 0));
    EXPECT_EQ(grub->LastError(), kFileVerifyError);
    EXPECT_FALSE(grub->GiRestore(disk, ""));
    EXPECT_EQ(grub->LastError(), kFileVerifyError);
    tool_passes = true;

    // Changing disk 0's serial makes the SystemBootDisk taken earlier stop matching. The install
    // must then fail with the wrapper's own refusal text, run no tool, and leave the MBR
    // unchanged.
    ASSERT_TRUE(w->world().Update([](world::WorldState& s) {
        s.Disk(0)->serial = "SWAPPED";
        return Status::Ok();
    }));
    EXPECT_FALSE(grub->GiInstall(disk, kLoader, "", "", 0));
    EXPECT_EQ(grub->LastError(), "目标磁盘已更换，任务已停止。");
    EXPECT_TRUE(ToolCalls().empty());
    EXPECT_EQ(Read(0, 512), before);
}

TEST_F(GrubInstTest, WhatTheToolSaysIsTheFailureAndAHangIsEnded) {
    const Bytes before = Read(0, 512);
    const SystemBootDisk disk = SystemDisk();
    // The fault makes the install run print this output. LastError must be that output exactly.
    world::Fault fault;
    fault.op = "grubinst.install";
    fault.output = "Error: cannot write the MBR of (hd0)";
    ASSERT_TRUE(w->AddFault(fault));
    EXPECT_FALSE(grub->GiInstall(disk, kLoader, "", "", 0));
    EXPECT_EQ(grub->LastError(), fault.output);

    // The restore fault hangs with no output at all.
    fault.op = "grubinst.restore";
    fault.output = "";
    fault.hang = true;
    ASSERT_TRUE(w->AddFault(fault));
    // A separate wrapper with only the recheck seam and a 1500 ms limit. Its verify always passes,
    // so the failure comes only from the time-out. The error must begin with "time-out", and the
    // MBR must be unchanged.
    GrubInstSeams quick;
    quick.recheck_system_disk = [this](const SystemBootDisk& d) { return system->Disks().RecheckSystemBootDisk(d); };
    quick.timeout_ms = 1500;
    ToolSetup setup;
    setup.bin_dir = bin;
    setup.verify = [](const std::string&) { return true; };
    TGrubInstClass impatient(setup, quick);
    EXPECT_FALSE(impatient.GiRestore(disk, ""));
    EXPECT_EQ(impatient.LastError().rfind("time-out", 0), 0u) << impatient.LastError();
    EXPECT_EQ(Read(0, 512), before);
}

TEST_F(GrubInstTest, MenuEditsRewriteTheLoaderFileOnlyWhenItCarriesAMenu) {
    // The 64 bytes before the menu are the 3 given bytes followed by 61 NULs. The menu starts with
    // the "timeout 0" marker.
    const std::string code = std::string("\xEB\x3E\x90", 3) + std::string(61, '\0');
    const std::string loader = files + kLoader;
    ASSERT_TRUE(WriteFileAtomic(loader, code + "timeout 0\ntitle A\nboot\ntitle B\nboot\ntitle C\nboot\n"));
    // The file is hidden and system. The check after the edits shows that rewriting keeps the
    // hidden attribute.
    SetFileAttributesW(ToWide(loader).c_str(), FILE_ATTRIBUTE_HIDDEN | FILE_ATTRIBUTE_SYSTEM);

    // Entry 2 is "title B" and its boot line. Removing it leaves A and C.
    EXPECT_TRUE(grub->GiRemoveMenuEntry(loader, 2)) << grub->LastError();
    EXPECT_EQ(*ReadFileBytes(loader), code + "timeout 0\ntitle A\nboot\ntitle C\nboot\n");
    // The password gets one line after the marker and a tab-indented line after entry 1's title.
    EXPECT_TRUE(grub->GiSetPassword(loader, "k", 1)) << grub->LastError();
    EXPECT_EQ(*ReadFileBytes(loader), code + "timeout 0\npassword=k\ntitle A\n\tpassword=k\nboot\ntitle C\nboot\n");
    EXPECT_TRUE(GetFileAttributesW(ToWide(loader).c_str()) & FILE_ATTRIBUTE_HIDDEN);
    // An empty password is refused.
    EXPECT_FALSE(grub->GiSetPassword(loader, "", 1));

    // "default 0" carries no marker, so both edits fail and the bytes stay as they were. A file
    // that does not exist fails as well.
    const std::string plain = files + "plain";
    const std::string bytes = code + "default 0\ntitle A\nboot\n";
    ASSERT_TRUE(WriteFileAtomic(plain, bytes));
    EXPECT_FALSE(grub->GiRemoveMenuEntry(plain, 1));
    EXPECT_FALSE(grub->GiSetPassword(plain, "k", 1));
    EXPECT_EQ(*ReadFileBytes(plain), bytes);
    EXPECT_FALSE(grub->GiRemoveMenuEntry(files + "missing", 1));
}

}  // namespace
}  // namespace kv
