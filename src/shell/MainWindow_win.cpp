#include "shell/MainWindow.h"

#include <windows.h>

#include <memory>

#include "base/Dispatcher.h"
#include "disks/DiskNotifier.h"
#include "disks/DiskSystem.h"
#include "engine/EngineSystem.h"
#include "localboot/LocalPEManager.h"
#include "localboot/MakeISOTask.h"
#include "localboot/OscdimgClass.h"
#include "shell/AppConfig.h"
#include "shell/Kelvarin.h"
#include "shell/Program.h"
#include "usbmaker/CustomDiyClass.h"
#include "usbmaker/FbinstClass.h"
#include "usbmaker/PartAssistClass.h"
#include "usbmaker/QemuClass.h"
#include "base/Fingerprint.h"
#include "online/UpdateClass.h"
#include "online/UpdateWiring.h"
#include "online/XunleiClass.h"

namespace kv {
namespace {

void CALLBACK EndProcessNow(HWND, UINT, UINT_PTR, DWORD) { ::ExitProcess(0); }

}  // namespace

// Members in the order the parts are made; they end in the reverse order.
struct ProgramMainWindow::Parts {
    Dispatcher dispatcher;
    DispatcherWindow pump;
    bool ready = false;
    // The disk side outlives the window and its work thread.
    std::unique_ptr<DiskSystem> disk_system;
    // The boot configuration and the local PE task list outlive the window too.
    LocalBoot local_boot;
    // The engine and the checker belong to the work thread; the window is
    // made after them, so their online question goes through this pointer.
    std::shared_ptr<TWorkThread*> worker = std::make_shared<TWorkThread*>(nullptr);
    TXunleiClass* engine = nullptr;
    TUpdateClass* checker = nullptr;
    // The ISO builder serves the work thread's tasks: it outlives them.
    std::unique_ptr<TOscdimgClass> oscdimg;
    // The emulator of the simulated boot, likewise.
    std::unique_ptr<TQemuClass> qemu;
    // So do the boot-stick tools and their view for the stick tasks.
    StickParts stick;
    std::unique_ptr<TKelvarin> window;
    std::unique_ptr<TDiskNotifier> notifier;
};

ProgramMainWindow::ProgramMainWindow(TAppConfig& config, const MainWindowOptions& options)
    : parts_(std::make_unique<Parts>()) {
    auto step = [&options](const char* name) {
        if (options.on_step) options.on_step(name);
    };
    Parts& p = *parts_;
    p.ready = p.pump.Attach(p.dispatcher).ok;

    EngineParts parts;
    parts.config = MakeEngineConfig(config);
    parts.clock = MakeRealClock();
    p.disk_system = MakeProgramDiskSystem();
    p.local_boot = MakeLocalBoot(config, *p.disk_system);
    parts.disks = MakeDiskProbe(*p.disk_system);
    parts.network = MakeSystemNetworkInfo();
    parts.probe = MakeInternetProbe();
    parts.ansi = SystemProgressTextCodec();

    step("engine parts made");
    KelvarinHooks hooks;
    hooks.ReadDisks = [system = p.disk_system.get()] { return ReadDiskRows(*system); };
    WireStickChecks(hooks, *p.disk_system);
    WireLocalBoot(hooks, *p.local_boot.local_pe);

    OnlineParts online = MakeOnlineParts(
        config, [worker = p.worker] { return *worker && (*worker)->CanGoOnline(); },
        [local_pe = p.local_boot.local_pe.get()] { return local_pe->GetBranch(); });
    p.engine = online.engine.get();
    p.checker = online.checker.get();
    WireOnlineHooks(hooks, *p.engine, *p.checker);
    WireBranchSizes(p.disk_system->Disks(), *p.checker);
    parts.downloads = std::move(online.engine);
    parts.updater = std::move(online.checker);

    // Registering for device broadcasts starts a system thread (the listener
    // of the broadcasts), so it waits until the window has painted: a process
    // that already runs a second thread brings its first window up slower
    // (under Wine the X input method then reads its compose table one locked
    // character at a time, 10 ms and more of every start). Nothing is missed:
    // the first disk refresh starts right after the registration.
    hooks.WorkStarting = [&p] {
        if (p.notifier) return;
        p.notifier = std::make_unique<TDiskNotifier>();
        WireDiskNotifier(*p.notifier, p.window->Worker());
    };
    p.window = std::make_unique<TKelvarin>(config, p.dispatcher, std::move(parts), std::move(hooks));
    *p.worker = &p.window->Worker();
    WireUpdateChecker(p.window->Worker(), *p.engine, *p.checker,
                      {[](const std::string& file) { return FileFingerprint(file); }});
    // After a full rescan: the boot manager's disk on the new disk records,
    // and the local-mode status when local mode is recorded as installed.
    InstallDiskRescan(*p.disk_system, p.window->Worker(),
                      [local_pe = p.local_boot.local_pe.get()] { local_pe->RefreshLocalMode(); });
    p.oscdimg = std::make_unique<TOscdimgClass>(MakeToolSetup(config));
    p.stick = MakeStickParts(config, *p.disk_system, *p.local_boot.bcd, *p.oscdimg,
                             [&p] { return p.window.get(); });
    WireStickSlots(p.disk_system->Disks(), *p.stick.fbinst, *p.stick.part_assist, {});
    InstallStickParts(p.window->Worker(), *p.disk_system, p.stick);
    MakeISOSetup iso = MakeISOTaskSetup(config, p.window->Worker());
    iso.excluded_images = [diy = p.stick.custom_diy.get()] { return UnselectedMenuImages(*diy); };
    iso.reset_custom_set = [diy = p.stick.custom_diy.get()] { diy->ResetCustomSet(); };
    InstallMakeISO(p.window->Worker(), std::move(iso), *p.oscdimg);
    p.qemu = std::make_unique<TQemuClass>(MakeToolSetup(config));
    InstallSimulatedBoot(p.window->Worker(), *p.qemu);
    step("disk system wired");
}

ProgramMainWindow::~ProgramMainWindow() = default;

bool ProgramMainWindow::Ready() const { return parts_->ready; }
TKelvarin& ProgramMainWindow::Window() { return *parts_->window; }
TXunleiClass& ProgramMainWindow::Engine() { return *parts_->engine; }
TUpdateClass& ProgramMainWindow::Checker() { return *parts_->checker; }
DiskSystem& ProgramMainWindow::Disks() { return *parts_->disk_system; }

int RunMainWindow(TAppConfig& config, const MainWindowOptions& options) {
    auto step = [&options](const char* name) {
        if (options.on_step) options.on_step(name);
    };
    ProgramMainWindow program(config, options);
    if (!program.Ready()) return 1;
    TKelvarin& window = program.Window();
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
