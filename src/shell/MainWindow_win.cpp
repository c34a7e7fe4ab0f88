#include "shell/MainWindow.h"

#include <windows.h>

#include <memory>

#include "base/Dispatcher.h"
#include "disks/DiskNotifier.h"
#include "disks/DiskSystem.h"
#include "engine/EngineSystem.h"
#include "localboot/LocalPEManager.h"
#include "shell/AppConfig.h"
#include "shell/Kelvarin.h"
#include "shell/Program.h"
#include "base/Fingerprint.h"
#include "online/UpdateClass.h"
#include "online/UpdateWiring.h"
#include "online/XunleiClass.h"

namespace kv {
namespace {

void CALLBACK EndProcessNow(HWND, UINT, UINT_PTR, DWORD) { ::ExitProcess(0); }

}  // namespace

int RunMainWindow(TAppConfig& config, const MainWindowOptions& options) {
    auto step = [&options](const char* name) {
        if (options.on_step) options.on_step(name);
    };
    Dispatcher dispatcher;
    DispatcherWindow pump;
    if (!pump.Attach(dispatcher)) return 1;

    EngineParts parts;
    parts.config = MakeEngineConfig(config);
    parts.clock = MakeRealClock();
    // The disk side outlives the window and its work thread.
    std::unique_ptr<DiskSystem> disk_system = MakeProgramDiskSystem();
    // The boot configuration and the local PE task list outlive the window too.
    LocalBoot local_boot = MakeLocalBoot(config, *disk_system);
    parts.disks = MakeDiskProbe(*disk_system);
    parts.network = MakeSystemNetworkInfo();
    parts.probe = MakeInternetProbe();
    parts.ansi = SystemProgressTextCodec();

    step("engine parts made");
    KelvarinHooks hooks;
    hooks.ReadDisks = [system = disk_system.get()] { return ReadDiskRows(*system); };
    WireLocalBoot(hooks, *local_boot.local_pe);

    // The engine and the checker belong to the work thread; the window is
    // made after them, so their online question goes through this pointer.
    auto worker = std::make_shared<TWorkThread*>(nullptr);
    OnlineParts online = MakeOnlineParts(
        config, [worker] { return *worker && (*worker)->CanGoOnline(); },
        [local_pe = local_boot.local_pe.get()] { return local_pe->GetBranch(); });
    TXunleiClass& engine = *online.engine;
    TUpdateClass& checker = *online.checker;
    WireOnlineHooks(hooks, engine, checker);
    WireBranchSizes(disk_system->Disks(), checker);
    parts.downloads = std::move(online.engine);
    parts.updater = std::move(online.checker);

    TKelvarin window(config, dispatcher, std::move(parts), std::move(hooks));
    *worker = &window.Worker();
    WireUpdateChecker(window.Worker(), engine, checker,
                      {[](const std::string& file) { return FileFingerprint(file); }});
    // After a full rescan: the boot manager's disk on the new disk records,
    // and the local-mode status when local mode is recorded as installed.
    InstallDiskRescan(*disk_system, window.Worker(),
                      [local_pe = local_boot.local_pe.get()] { local_pe->RefreshLocalMode(); });
    TDiskNotifier notifier;
    WireDiskNotifier(notifier, window.Worker());
    step("disk system wired");
    if (!window.Create()) return 1;
    step("window created");
    window.QuitOnDestroy = true;
    window.FirstShow();
    step("window shown");
    if (options.exit_after_first_paint || options.exit_after_ms) {
        ::UpdateWindow(window.Handle());
        ::GdiFlush();
        step("first paint");
    }
    // The benchmarks measure the way to the first paint and the window at
    // rest, not the teardown of the work thread and its probes.
    if (options.exit_after_first_paint) ::ExitProcess(0);
    if (options.exit_after_ms) ::SetTimer(nullptr, 0, options.exit_after_ms, &EndProcessNow);

    MSG msg;
    while (::GetMessageW(&msg, nullptr, 0, 0) > 0) {
        if (TBaseForm::PreTranslate(msg)) continue;
        ::TranslateMessage(&msg);
        ::DispatchMessageW(&msg);
    }
    return static_cast<int>(msg.wParam);
}

}  // namespace kv
