#pragma once
// The program's wiring: the adapters that join two subsystems which do not
// know each other (the configuration and the disk side as the task engine
// sees them, the device notifier's events as rescans of the work thread).
// Windows only.
#include <functional>
#include <memory>

#include "engine/EngineSeams.h"
#include "engine/ToolWrapper.h"

namespace kv {

class DiskSystem;
class TAppConfig;
class TBCDEditClass;
class TDiskNotifier;
class TLocalPEManagerClass;
class TWorkThread;
class TUpdateClass;
class TXunleiClass;
class TDiskManager;
class TOscdimgClass;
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
