// The measured program of the start-up benchmark: what Kelvarin.exe does up
// to its first painted main window (configuration, the work thread over the
// real parts, the window with its pages), then it ends. The start-up roles
// (single instance, home preparation) are left out: they are file work that
// depends on the machine, not on the window.
#include <windows.h>
#include <commctrl.h>

#include "base/Handle.h"
#include "shell/AppConfig.h"
#include "shell/MainWindow.h"

int WINAPI wWinMain(HINSTANCE, HINSTANCE, PWSTR, int) {
    INITCOMMONCONTROLSEX icc{sizeof(icc), ICC_STANDARD_CLASSES | ICC_WIN95_CLASSES};
    InitCommonControlsEx(&icc);
    kv::ComInit com;
    kv::TAppConfig config;
    kv::MainWindowOptions options;
    options.exit_after_first_paint = true;
    return kv::RunMainWindow(config, options);
}
