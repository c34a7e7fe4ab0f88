// The measured program of the start-up benchmark: what Kelvarin.exe does up
// to its first painted main window (configuration, the work thread over the
// real parts, the window with its pages), then it ends. The start-up roles
// (single instance, home preparation) are left out: they are file work that
// depends on the machine, not on the window. With --stay SECONDS the window
// stays open at rest that long (the idle benchmark); --times FILE writes the
// timed log of the steps.
#include <windows.h>

#include "StepLog.h"
#include "base/Handle.h"
#include "shell/AppConfig.h"
#include "shell/MainWindow.h"

int WINAPI wWinMain(HINSTANCE, HINSTANCE, PWSTR, int) {
    const bench::Args args = bench::ParseArgs();
    bench::StepLog log(args.times);
    log.Mark("entry");
    if (args.exit_at_entry) ::ExitProcess(0);
    kv::ComInit com;
    log.Mark("COM ready");
    kv::TAppConfig config;
    log.Mark("configuration read");
    kv::MainWindowOptions options;
    options.exit_after_first_paint = args.stay_ms == 0;
    options.exit_after_ms = args.stay_ms;
    options.on_step = [&log](const char* step) { log.Mark(step); };
    return kv::RunMainWindow(config, options);
}
