#include "shell/MainWindow.h"

#include <windows.h>

#include <memory>

#include "base/Dispatcher.h"
#include "disks/DiskNotifier.h"
#include "disks/DiskSystem.h"
#include "engine/EngineSystem.h"
#include "shell/AppConfig.h"
#include "shell/Kelvarin.h"

namespace kv {

int RunMainWindow(TAppConfig& config, const MainWindowOptions& options) {
    Dispatcher dispatcher;
    DispatcherWindow pump;
    if (!pump.Attach(dispatcher)) return 1;

    EngineParts parts;
    parts.config = MakeEngineConfig(config);
    parts.clock = MakeRealClock();
    std::unique_ptr<DiskSystem> disks = MakeProgramDiskSystem();
    DiskSystem* disk_system = disks.get();  // owned by the work thread, which the window owns
    parts.disks = std::move(disks);
    parts.network = MakeSystemNetworkInfo();
    parts.probe = MakeInternetProbe();
    parts.ansi = SystemProgressTextCodec();

    KelvarinHooks hooks;
    hooks.ReadDisks = [disk_system] { return ReadDiskRows(*disk_system); };

    TKelvarin window(config, dispatcher, std::move(parts), std::move(hooks));
    disk_system->InstallRescan(window.Worker());
    TDiskNotifier notifier;
    WireDiskNotifier(notifier, window.Worker());
    if (!window.Create()) return 1;
    window.QuitOnDestroy = true;
    window.FirstShow();
    if (options.exit_after_first_paint) {
        ::UpdateWindow(window.Handle());
        ::GdiFlush();
        // The benchmark measures the way to the first paint, not the
        // teardown of the work thread and its probes.
        ::ExitProcess(0);
    }

    MSG msg;
    while (::GetMessageW(&msg, nullptr, 0, 0) > 0) {
        if (TBaseForm::PreTranslate(msg)) continue;
        ::TranslateMessage(&msg);
        ::DispatchMessageW(&msg);
    }
    return static_cast<int>(msg.wParam);
}

}  // namespace kv
