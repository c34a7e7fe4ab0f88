// The simulated boot: the emulator unpacked only from an archive that passed
// its hash test, the exact command lines it gets, and a stick of the
// disk-image world booted for real by UEFI through the emulator stand-in
// (qemu with OVMF behind it) as task kind 7: the kit's boot menu appears on
// the machine's serial console, the emulator's window carries the program's
// title, closing it ends the machine and the task without a message, and the
// stick is unchanged afterwards.
#include <windows.h>

#include <gtest/gtest.h>

#include <atomic>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "base/Dispatcher.h"
#include "base/File.h"
#include "base/Path.h"
#include "base/Win.h"
#include "engine/EngineFakes.h"
#include "engine/TaskThread.h"
#include "engine/WorkThread.h"
#include "standins/EmulatorRun.h"
#include "standins/StandIns.h"
#include "support/GuiHarness.h"
#include "support/Scratch.h"
#include "usbmaker/QemuClass.h"
#include "world/DiskWorld.h"

namespace kv {
namespace {

constexpr std::int64_t MB = 1048576;

bool PumpUntil(const std::function<bool()>& pred, int limit_ms = 300000) {
    for (int waited = 0; waited < limit_ms; waited += 10) {
        test::PumpMessages();
        if (pred()) return true;
        ::Sleep(10);
    }
    return pred();
}

class SimulatedBootTest : public ::testing::Test {
protected:
    test::ScratchFolder scratch{"qemu"};
    std::string bin_dir, temp_dir;
    int verified = 0, extracted = 0;
    bool archive_passes = true;
    bool archive_holds_emulator = true;

    void SetUp() override {
        ASSERT_TRUE(scratch.ok());
        bin_dir = scratch / "程序 目录\\Data\\Bin\\";
        temp_dir = scratch / "临时 目录\\";
        ASSERT_TRUE(ForceDirectories(bin_dir));
        ASSERT_TRUE(ForceDirectories(temp_dir));
        ASSERT_TRUE(WriteFileAtomic(bin_dir + kQemuArchiveName, "archive"));
    }

    // The archive "unpacks" the emulator stand-in and its firmware files.
    ToolSetup Tools() {
        ToolSetup s;
        s.bin_dir = bin_dir;
        s.temp_dir = temp_dir;
        s.verify = [this](const std::string& file) {
            ++verified;
            return archive_passes && file == bin_dir + kQemuArchiveName;
        };
        s.extract = [this](const std::string& archive, const std::string& folder) {
            ++extracted;
            if (archive != bin_dir + kQemuArchiveName) return Status::Fail("not the emulator's archive");
            ForceDirectories(folder);
            if (archive_holds_emulator &&
                !::CopyFileW(ToWide(test::StandInPath("myqemu")).c_str(), ToWide(folder + kQemuProgramName).c_str(),
                             FALSE))
                return Status::Fail("copy failed");
            WriteFileAtomic(folder + "efi64.bin", "firmware");
            WriteFileAtomic(folder + "efi32.bin", "firmware");
            return Status::Ok();
        };
        return s;
    }
    QemuSeams Seams() {
        QemuSeams seams;
        seams.available_memory = [] { return 500 * static_cast<std::uint64_t>(MB); };
        return seams;
    }
};

TEST_F(SimulatedBootTest, TheEmulatorComesOnlyFromAnArchiveThatPassedItsHashTest) {
    struct Case {
        bool passes, holds_emulator;
        const char* error;
        int extracts;
    } cases[] = {
        {false, true, kFileVerifyError, 0},
        {true, false, kFileExtractError, 1},
    };
    for (const Case& c : cases) {
        archive_passes = c.passes;
        archive_holds_emulator = c.holds_emulator;
        extracted = 0;
        TQemuClass qemu(Tools(), Seams());
        EXPECT_FALSE(qemu.BuildDiskCommand(1, 1)) << c.error;
        EXPECT_EQ(qemu.LastError(), c.error);
        EXPECT_EQ(extracted, c.extracts);
        EXPECT_FALSE(qemu.BuildISOCommand("D:\\a.iso", 0));
        EXPECT_EQ(qemu.LastError(), c.error);
    }
    archive_passes = true;
    archive_holds_emulator = true;
    extracted = verified = 0;
    {
        TQemuClass qemu(Tools(), Seams());
        ASSERT_TRUE(qemu.EnsureTool()) << qemu.LastError();
        ASSERT_TRUE(qemu.EnsureTool());
        EXPECT_EQ(extracted, 1) << "the copy this wrapper unpacked is unpacked again";
        EXPECT_EQ(verified, 2) << "the archive was not checked before each use";
        // A changed emulator is not the one unpacked: it is unpacked afresh.
        ASSERT_TRUE(WriteFileAtomic(qemu.EmulatorPath(), "changed"));
        ASSERT_TRUE(qemu.EnsureTool());
        EXPECT_EQ(extracted, 2);
        // A failed check after a good one: nothing runs on the old copy.
        archive_passes = false;
        EXPECT_FALSE(qemu.EnsureTool());
        EXPECT_EQ(qemu.LastError(), kFileVerifyError);
        EXPECT_TRUE(DirectoryExists(qemu.EmulatorFolder()));
    }
    EXPECT_FALSE(DirectoryExists(temp_dir + kQemuFolderName)) << "the unpacked emulator stayed";
    EXPECT_TRUE(DirectoryExists(temp_dir));
}

TEST_F(SimulatedBootTest, TheCommandLinesNameTheUnpackedEmulatorAndItsFolder) {
    TQemuClass qemu(Tools(), Seams());
    const std::string head = "\"" + temp_dir + "Qemu\\myqemu.exe\" -L \"" + temp_dir + "Qemu\" -m 400 -localtime ";
    EXPECT_EQ(qemu.BuildDiskCommand(1, 2).value_or(qemu.LastError()),
              head + "-bios efi32.bin -snapshot -hda \\\\.\\PhysicalDrive1 -boot c");
    EXPECT_EQ(qemu.BuildISOCommand("D:\\镜像 文件\\Kelvarin.iso", 0).value_or(qemu.LastError()),
              head + "-vga std -snapshot -cdrom \"D:\\镜像 文件\\Kelvarin.iso\" -boot c");
    EXPECT_FALSE(qemu.BuildDiskCommand(1, 3));
    EXPECT_EQ(qemu.LastError(), "Unknown emulator firmware");
}

TEST_F(SimulatedBootTest, AnEmulatorThatEndsByItselfEndsTheRunWithoutAMessage) {
    // The stand-in refuses a command line without -snapshot and ends at once.
    TQemuClass qemu(Tools(), Seams());
    ASSERT_TRUE(qemu.EnsureTool());
    int asked = 0;
    EXPECT_TRUE(qemu.RunEmulator("\"" + qemu.EmulatorPath() + "\" -m 64 -cdrom \"C:\\none.iso\"", [&] {
        ++asked;
        return false;
    }));
    EXPECT_EQ(qemu.LastError(), "");
    // A program that is not there: no message either.
    EXPECT_FALSE(qemu.RunEmulator("\"" + temp_dir + "Qemu\\missing.exe\"", [] { return false; }));
    EXPECT_EQ(qemu.LastError(), "");
}

// A 512 MB stick as a stick made for UEFI is laid out: the data partition
// (FAT32) and the hidden FAT32 EFI partition at the end, whose content folder
// gets the kit's EFI loader. A stick the program made can be booted the same
// way: start kind 7 on it and wait for the console (standin::EmulatorLog).
TEST_F(SimulatedBootTest, AStickBootedByUefiShowsTheKitsMenuAndStaysAsItWas) {
    ASSERT_TRUE(FileExists(standin::KitEfiLoader())) << "the fixture kit's EFI loader is missing";
    ASSERT_TRUE(ForceDirectories(scratch / "world"));
    world::TestWorld w(scratch / "world");
    ASSERT_TRUE(w.ok());
    ASSERT_TRUE(w.AddSystemDisk(64 * MB));
    world::DiskDescription stick;
    stick.size = 512 * MB;
    stick.partitions = {world::MbrPart(0x0C, "FAT32", "KELVARIN", 440 * MB),
                        world::MbrPart(0x1B, "FAT32", "EFI", 0)};
    const auto disk = w.AddDisk(stick);
    ASSERT_TRUE(disk) << disk.error;
    const auto data = w.Partition(*disk, 0);
    const auto efi = w.Partition(*disk, 1);
    ASSERT_TRUE(data && efi);
    const std::string efi_files = IncludeTrailingBackslash(w.world().ContentPath(*efi));
    ASSERT_TRUE(ForceDirectories(efi_files + "EFI\\BOOT"));
    ASSERT_TRUE(::CopyFileW(ToWide(standin::KitEfiLoader()).c_str(), ToWide(efi_files + "EFI\\BOOT\\BOOTX64.EFI").c_str(),
                            FALSE));
    ASSERT_TRUE(WriteFileAtomic(IncludeTrailingBackslash(w.world().ContentPath(*data)) + "说明.txt", "data"));
    const auto before = w.Digest(*disk);
    ASSERT_TRUE(before) << before.error;

    ASSERT_TRUE(ForceDirectories(scratch / "emulator"));
    standin::EmulatorLog log(scratch / "emulator");
    Dispatcher main;
    DispatcherWindow pump;
    ASSERT_TRUE(pump.Attach(main));
    test::EngineRig rig(main, MakeRealClock());
    TQemuClass qemu(Tools());
    rig.worker->SetTaskBody(tkSimulatedBoot, [&qemu](TTaskThread& task) { RunSimulatedBoot(task, qemu); });
    std::atomic<int> ended{0};
    rig.worker->Events.OnSimulatedBootEnded = [&ended] { ++ended; };
    rig.worker->SetRunning(true);
    DiskIdentity identity;
    identity.number = *disk;
    rig.worker->StartSimulatedBootDisk(identity, static_cast<std::uint8_t>(EmulatorFirmware::Uefi64));

    const bool menu = log.WaitForConsole(standin::kKitMenuTitle, test::PumpMessages);
    HWND window = standin::FindEmulatorWindow();
    const std::string title = window ? test::WindowText(window) : std::string("no window");
    if (window) ::PostMessageW(window, WM_CLOSE, 0, 0);
    const bool machine_ended = log.WaitForMachineEnd(test::PumpMessages);
    const bool task_ended = PumpUntil([&] { return ended > 0; }, 60000);
    rig.worker->SetRunning(false);

    EXPECT_TRUE(menu) << "console:\n" << log.Console() << "\nbridge:\n" << log.BridgeOutput();
    EXPECT_EQ(title, EmulatorWindowTitle());
    EXPECT_TRUE(machine_ended) << "closing the window left the machine running";
    EXPECT_TRUE(task_ended);
    EXPECT_EQ(rig.worker->ErrorText, "");
    // Both partitions went into the machine's disk with their files.
    const std::string bridge = log.BridgeOutput();
    EXPECT_NE(bridge.find("partition at " + std::to_string(data->start) + ": FAT32 with the files of"),
              std::string::npos) << bridge;
    EXPECT_NE(bridge.find("partition at " + std::to_string(efi->start) + ": FAT32 with the files of"),
              std::string::npos) << bridge;
    std::vector<std::string> lines;
    for (const world::CallRecord& call : w.Calls())
        if (call.tool == "myqemu") lines.push_back(call.cmdline);
    ASSERT_EQ(lines.size(), 1u);
    EXPECT_NE(lines[0].find("-bios efi64.bin -snapshot -hda \\\\.\\PhysicalDrive" + std::to_string(*disk) + " -boot c"),
              std::string::npos) << lines[0];
    EXPECT_TRUE(w.Untouched(*disk, *before)) << "the booted stick changed";
}

}  // namespace
}  // namespace kv
