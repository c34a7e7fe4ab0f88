// Benchmark driver: downloads one address with xldl.dll (from the driver's
// own folder) and prints the wall time, the outcome and the peak memory.
//   xldl_bench.exe URL FOLDER NAME [CONNECTIONS]
#include <windows.h>
#include <psapi.h>

#include <chrono>
#include <cstdio>
#include <string>
#include <thread>

#include "online/XldlApi.h"

using namespace kv::xl;

namespace {

template <class Fn>
Fn Resolve(HMODULE m, const char* name) {
    return reinterpret_cast<Fn>(reinterpret_cast<void*>(GetProcAddress(m, name)));
}

void Copy(char16_t* to, const wchar_t* from, int cap) {
    for (int i = 0; i + 1 < cap && from[i]; ++i) to[i] = static_cast<char16_t>(from[i]);
}

}  // namespace

int wmain(int argc, wchar_t** argv) {
    if (argc < 4) {
        std::fprintf(stderr, "usage: xldl_bench URL FOLDER NAME [CONNECTIONS]\n");
        return 2;
    }
    wchar_t exe[MAX_PATH];
    GetModuleFileNameW(nullptr, exe, MAX_PATH);
    std::wstring dll = exe;
    dll = dll.substr(0, dll.find_last_of(L'\\') + 1) + L"xldl.dll";
    HMODULE m = LoadLibraryW(dll.c_str());
    if (!m) {
        std::fprintf(stderr, "cannot load xldl.dll\n");
        return 2;
    }
    auto init = Resolve<XL_InitFn>(m, "XL_Init");
    auto uninit = Resolve<XL_UnInitFn>(m, "XL_UnInit");
    auto create = Resolve<XL_CreateTaskFn>(m, "XL_CreateTask");
    auto start = Resolve<XL_StartTaskFn>(m, "XL_StartTask");
    auto query = Resolve<XL_QueryTaskInfoExFn>(m, "XL_QueryTaskInfoEx");
    if (!init || !uninit || !create || !start || !query || !init()) return 2;
    TaskParam p{};
    Copy(p.Url, argv[1], kUrlChars);
    std::wstring folder = std::wstring(argv[2]) + L"\\";
    Copy(p.SavePath, folder.c_str(), kPathChars);
    Copy(p.FileName, argv[3], kPathChars);
    p.Connections = argc > 4 ? _wtoi(argv[4]) : 0;
    const auto t0 = std::chrono::steady_clock::now();
    TaskHandle task = create(&p);
    if (!task || !start(task)) return 2;
    TaskInfo info{};
    for (;;) {
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
        if (!query(task, &info)) return 2;
        if (info.State == kStateComplete || info.State == kStateFailed) break;
    }
    const double secs = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
    PROCESS_MEMORY_COUNTERS mem{};
    mem.cb = sizeof mem;
    GetProcessMemoryInfo(GetCurrentProcess(), &mem, sizeof mem);
    std::printf("state %d code %d bytes %lld seconds %.3f peak_working_set_mib %.1f peak_commit_mib %.1f\n",
                static_cast<int>(info.State), static_cast<int>(info.FailCode),
                static_cast<long long>(info.DownloadedSize), secs, mem.PeakWorkingSetSize / 1048576.0,
                mem.PeakPagefileUsage / 1048576.0);
    uninit();
    FreeLibrary(m);
    return info.State == kStateComplete ? 0 : 1;
}
