// Program entry: the configuration first, then the role of this process.
#include <windows.h>

#include "base/Handle.h"
#include "base/LogFile.h"
#include "base/os/SystemUtil.h"
#include "shell/AppConfig.h"
#include "shell/MainWindow.h"
#include "shell/Startup.h"

int WINAPI wWinMain(HINSTANCE, HINSTANCE, PWSTR, int) {
    kv::OpenLogFile(kv::GetTempDir() + "Kelvarin.log");
    kv::ComInit com;

    kv::TAppConfig config;
    kv::StartupHooks hooks;
    hooks.run_main_window = [&config] { return kv::RunMainWindow(config); };
    return kv::RunStartup(config, hooks);
}
