// The boot-stick side of the program's wiring, as the main window is made:
// every tool-backed operation of the disk manager reaches a wrapper (an empty
// slot makes the operation fail on a real stick only), and the stick tasks
// and the custom boot menu's editor have their bodies on the work thread.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "disks/DiskManager.h"
#include "disks/DiskSystem.h"
#include "engine/TaskKinds.h"
#include "engine/WorkThread.h"
#include "shell/AppConfig.h"
#include "shell/Kelvarin.h"
#include "shell/MainWindow.h"
#include "support/Scratch.h"
#include "shell/ScratchConfig.h"

namespace kv {
namespace {

TEST(StickWiring, EveryToolSlotAndStickTaskIsWiredOnceTheMainWindowIsMade) {
    test::ScratchFolder scratch{"stickwiring"};
    ASSERT_TRUE(scratch.ok());
    TAppConfig config(test::ScratchConfigHooks(scratch, test::ConfigMessages::Fail));
    ProgramMainWindow program(config);
    ASSERT_TRUE(program.Ready());

    const TDiskManager& disks = program.Disks().Disks();
    const struct {
        const char* slot;
        bool wired;
    } slots[] = {
        {"OnRemoveUD", static_cast<bool>(disks.OnRemoveUD)},
        {"OnFbinstFormat", static_cast<bool>(disks.OnFbinstFormat)},
        {"OnFbinstAdd", static_cast<bool>(disks.OnFbinstAdd)},
        {"OnFbinstAddMenu", static_cast<bool>(disks.OnFbinstAddMenu)},
        {"OnFbinstClear", static_cast<bool>(disks.OnFbinstClear)},
        {"OnFbinstDataSize", static_cast<bool>(disks.OnFbinstDataSize)},
        {"OnFbinstList", static_cast<bool>(disks.OnFbinstList)},
        {"OnFormatPartition", static_cast<bool>(disks.OnFormatPartition)},
        {"OnCreateEfiPartition", static_cast<bool>(disks.OnCreateEfiPartition)},
        {"OnInitDisk", static_cast<bool>(disks.OnInitDisk)},
        {"OnResizePartition", static_cast<bool>(disks.OnResizePartition)},
        {"OnDeletePartition", static_cast<bool>(disks.OnDeletePartition)},
        {"OnDeletePartitionFiles", static_cast<bool>(disks.OnDeletePartitionFiles)},
        {"OnCopyToPartition", static_cast<bool>(disks.OnCopyToPartition)},
        {"BranchSizesMB", static_cast<bool>(disks.BranchSizesMB)},
    };
    for (const auto& s : slots) EXPECT_TRUE(s.wired) << s.slot;

    const TWorkThread& worker = program.Window().Worker();
    for (const TTaskKind kind : {tkRestoreUSBSpace, tkMakeUSB, tkUpgradeUSB, tkCustomBootMenu, tkPrepareUpgradeUSB,
                                 tkMakeISO, tkRefreshDisks})
        EXPECT_TRUE(static_cast<bool>(worker.BodyOf(kind))) << "task kind " << static_cast<int>(kind);
}

}  // namespace
}  // namespace kv
