// The launchers that take an argument record: every named field must land in
// the task field its body reads (two texts or two bytes swapped would still
// compile). Nothing here runs a task; the queue is emptied at the end.
#include <gtest/gtest.h>

#include "EngineFakes.h"

namespace kv {
namespace {

using test::EngineRig;

class LauncherTest : public ::testing::Test {
protected:
    void TearDown() override { worker.CancelTasks(0); }
    Dispatcher main;
    EngineRig rig{main};
    TWorkThread& worker = *rig.worker;
};

TEST_F(LauncherTest, MakeUSBKeepsEveryChoiceAndLowersTheClientId) {
    MakeUSBArgs args;
    args.disk = DiskIdentity{4, "Vendor", "Stick", "SN1", 32000000000, "USBSTOR\\DISK\\SN1"};
    args.usb_mode = UsbMode::Zip;
    args.boot_layout = BootLayout::GDisk;
    args.extend_efi = true;
    args.file_system = FileSystem::ExFat;
    args.client_id = "0A1B2C";
    args.attempt = 3;
    args.ud_retry = true;
    const TTaskThread& t = worker.StartMakeUSB(args);
    EXPECT_EQ(t.Kind, tkMakeUSB);
    ASSERT_TRUE(t.Disk);
    EXPECT_EQ(*t.Disk, args.disk);
    EXPECT_EQ(t.UsbMode, UsbMode::Zip);
    EXPECT_EQ(t.BootLayout, BootLayout::GDisk);
    EXPECT_TRUE(t.ExtendEFI);
    EXPECT_EQ(t.FileSystem, FileSystem::ExFat);
    EXPECT_EQ(t.ClientId, "0a1b2c");
    EXPECT_EQ(t.Attempt, 3);
    EXPECT_TRUE(t.UDRetry);
    EXPECT_FALSE(t.BusyRetry);
}

TEST_F(LauncherTest, InstallLocalModeFromThePageAndForAPendingTask) {
    InstallLocalModeArgs args;
    args.volume = "D:";
    args.boot_mode = LocalBootMode::Hotkey;
    args.target = ProgressTarget::TaskPage;
    args.timeout_s = 10;
    args.entry_name = "我的PE";
    args.password = "secret";
    args.hotkey = "F11";
    const TTaskThread& page = worker.StartInstallLocalMode(args);
    EXPECT_EQ(page.Volume, "D:");
    EXPECT_EQ(page.LocalFlag, LocalBootMode::Hotkey);
    EXPECT_EQ(page.Target, ProgressTarget::TaskPage);
    EXPECT_EQ(page.LocalMode, 10);
    EXPECT_EQ(page.EntryName, "我的PE");
    EXPECT_EQ(page.LocalTexts[0], "secret");
    EXPECT_EQ(page.LocalTexts[1], "F11");
    EXPECT_EQ(page.ByteArg1, 0);

    // The backup and reinstall flows: the system menu, five seconds, the entry as the default.
    const TTaskThread* flow = worker.StartInstallLocalModeForRestore(ProgressTarget::SystemBackup, "C:");
    ASSERT_NE(flow, nullptr);
    EXPECT_EQ(flow->Volume, "C:");
    EXPECT_EQ(flow->LocalFlag, LocalBootMode::SystemMenu);
    EXPECT_EQ(flow->Target, ProgressTarget::SystemBackup);
    EXPECT_EQ(flow->LocalMode, 5);
    EXPECT_EQ(flow->EntryName, "Kelvarin_WinPE");
    EXPECT_EQ(flow->LocalTexts[0], "");
    EXPECT_EQ(flow->LocalTexts[1], "");
    EXPECT_EQ(flow->ByteArg1, 1);
    EXPECT_EQ(worker.StartInstallLocalModeForRestore(ProgressTarget::Reinstall, ""), nullptr);
    EXPECT_EQ(worker.TaskCount(), 2u);
}

TEST_F(LauncherTest, BackupAndRestoreSystemCarryTheTypeAsItIsStored) {
    BackupSystemArgs args;
    args.target_file = "D:\\Kelvarin\\Backup\\10.wim";
    args.description = "升级前";
    args.compression_level = 3;
    args.type = BackupType::Ghost;
    const TTaskThread& backup = worker.StartBackupSystem(args);
    EXPECT_EQ(backup.Path, args.target_file);
    EXPECT_EQ(backup.Path2, "升级前");
    EXPECT_EQ(backup.ByteArg2, 3);
    EXPECT_EQ(backup.ByteArg3, 1);  // the restore-point list's number for a Ghost image

    const TTaskThread& restore = worker.StartRestoreSystem("D:\\Kelvarin\\Backup\\10.wim", BackupType::Wim, 2);
    EXPECT_EQ(restore.Path, "D:\\Kelvarin\\Backup\\10.wim");
    EXPECT_EQ(restore.ByteArg2, 0);
    EXPECT_EQ(restore.ImageIndex, 2);
}

}  // namespace
}  // namespace kv
