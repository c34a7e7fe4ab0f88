#pragma once
// The program's wiring: the adapters that join two subsystems which do not
// know each other (the configuration and the disk side as the task engine
// sees them, the device notifier's events as rescans of the work thread).
// Windows only.
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "engine/EngineSeams.h"
#include "engine/ToolWrapper.h"

namespace kv {

class DiskSystem;
class TAppConfig;
class IStickTools;
class TBCDEditClass;
class TBooticeClass;
class TCustomDiyClass;
class TFbinstClass;
class TGDiskClass;
class TGrubInstClass;
class TKelvarin;
class TPartAssistClass;
class TVersionRecords;
class TDiskNotifier;
class TLocalPEManagerClass;
class TWorkThread;
class TUpdateClass;
class TXunleiClass;
class TDiskManager;
class TOscdimgClass;
class TQemuClass;
struct KelvarinHooks;
struct MakeISOSetup;

// The configuration as the engine reads and writes it; it must outlive the engine.
std::unique_ptr<IEngineConfig> MakeEngineConfig(TAppConfig& config);

// The disk side as the engine's probe; the disk system must outlive the engine.
std::unique_ptr<IDiskProbe> MakeDiskProbe(DiskSystem& disks);

// The boot configuration editor and the local PE task list over the
// configuration and the disk system, which must outlive them; they in turn
// must outlive the work thread whose tasks use them.
struct LocalBoot {
    LocalBoot();
    LocalBoot(LocalBoot&&) noexcept;
    LocalBoot& operator=(LocalBoot&&) noexcept;
    ~LocalBoot();  // the task list first: it holds on to the editor

    std::unique_ptr<TBCDEditClass> bcd;
    std::unique_ptr<TLocalPEManagerClass> local_pe;
};
LocalBoot MakeLocalBoot(TAppConfig& config, DiskSystem& disks);

// The main window's questions about the local PE task list.
void WireLocalBoot(KelvarinHooks& hooks, TLocalPEManagerClass& local_pe);

// Installs the disk rescan as the body of task kind 0: a delayed task waits a
// second first (a stick answers a moment after it is announced), the end goes
// to the work thread, and only then does a full rescan run `after_full_rescan`
// (the slower local-mode and backup refresh).
void InstallDiskRescan(DiskSystem& disks, TWorkThread& worker, std::function<void()> after_full_rescan = {});

// What every tool wrapper takes from the configuration: BinDir, TempDir,
// the hash list test, component archive extraction with the component
// password, and the Windows 5 check.
ToolSetup MakeToolSetup(TAppConfig& config);

// The make-ISO task (kind 26) over the configuration and the component
// archives, with the ISO builder (which must outlive the work thread).
// MakeISOTaskSetup fills everything but the custom boot menu's two parts
// (the images of unselected items, resetting the user's custom set), which
// the caller adds before installing the body.
MakeISOSetup MakeISOTaskSetup(TAppConfig& config, TWorkThread& worker);
void InstallMakeISO(TWorkThread& worker, MakeISOSetup setup, TOscdimgClass& oscdimg);

// The simulated boot (kind 7) with the emulator, which must outlive the
// work thread: a stick or an ISO file booted until the emulator's window is
// closed or the task is cancelled.
void InstallSimulatedBoot(TWorkThread& worker, TQemuClass& qemu);

// The boot-stick tools, each made once from MakeToolSetup, the version
// keeper the stick tasks record into, and `tools`, the tasks' view of all of
// them (with the boot store editor and the ISO builder, which the caller
// owns). Everything here must outlive the work thread whose tasks use it;
// the disk system, the editor and the ISO builder must outlive these parts.
struct StickParts {
    StickParts();
    StickParts(StickParts&&) noexcept;
    StickParts& operator=(StickParts&&) noexcept;
    ~StickParts();  // `tools` first: it holds on to the rest

    std::unique_ptr<TFbinstClass> fbinst;
    std::unique_ptr<TPartAssistClass> part_assist;
    std::unique_ptr<TGDiskClass> gdisk;
    std::unique_ptr<TBooticeClass> bootice;
    std::unique_ptr<TGrubInstClass> grubinst;
    std::unique_ptr<TCustomDiyClass> custom_diy;
    std::unique_ptr<TVersionRecords> records;
    std::unique_ptr<IStickTools> tools;
};
// `owner` gives the main window the questions of the stick tasks are shown
// over (asked on the main thread; none yet: nothing is asked, the answer is
// None).
StickParts MakeStickParts(TAppConfig& config, DiskSystem& disks, TBCDEditClass& bcd, TOscdimgClass& oscdimg,
                          std::function<TKelvarin*()> owner);

// The disk manager's tool-backed operations to the hidden-area tool and the
// partition assistant. Formatting partition 0 tries the system's FORMAT
// first (except NTFS on Windows 5, which FORMAT there cannot do) and falls
// back to the partition assistant for FAT32 and NTFS.
void WireStickSlots(TDiskManager& disks, TFbinstClass& fbinst, TPartAssistClass& part_assist,
                    std::function<bool()> windows5);

// The stick tasks (kinds 2, 3, 4, 10) and the custom boot menu's editor
// (kind 9) on the work thread, over the parts above.
void InstallStickParts(TWorkThread& worker, DiskSystem& disks, StickParts& parts);

// The image files of the custom boot menu's items the user did not choose
// (left out of a stick or an ISO); none when the menu's resources cannot be
// opened.
std::vector<std::string> UnselectedMenuImages(TCustomDiyClass& diy);

// Plugging in queues a delayed disks-only rescan, pulling out an immediate
// one, and neither while a task is busy (its own end rebuilds the list).
void WireDiskNotifier(TDiskNotifier& notifier, TWorkThread& worker);

// The download engine and the update checker over the configuration: the
// hash list, the channel, the servers of [Services], 7-Zip with the component
// password, the program folder. `online` says whether the internet is
// reachable now and `branch_number` gives the local PE task list's branch;
// both are asked on the checking thread. Both parts go into EngineParts
// (the work thread owns them); keep the plain pointers for the wiring below.
struct OnlineParts {
    std::unique_ptr<TXunleiClass> engine;
    std::unique_ptr<TUpdateClass> checker;
};
OnlineParts MakeOnlineParts(TAppConfig& config, std::function<bool()> online, std::function<int()> branch_number);

// The window's hooks for the engine and the checker: downloading, stopping,
// the service and branch facts, the new version, the update window.
void WireOnlineHooks(KelvarinHooks& hooks, TXunleiClass& engine, TUpdateClass& checker);

// The stick page's questions to the disk manager: room on the Windows
// drive, a busy disk, its drives, its capacity class, and why no disk may be
// a target at all.
void WireStickChecks(KelvarinHooks& hooks, DiskSystem& disks);

// The branch sizes the stick maker asks the disk manager for.
void WireBranchSizes(TDiskManager& disks, TUpdateClass& checker);

}  // namespace kv
