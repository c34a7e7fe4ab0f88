// Benchmark driver: downloads with xldl.dll (from the driver's own folder)
// and prints the wall time, the outcome and the peak memory, one line.
//   xldl_bench.exe get URL FOLDER NAME CONNECTIONS
//       one download
//   xldl_bench.exe resume URL FOLDER NAME CONNECTIONS
//       stopped once half of it is there, then resumed; the time is the
//       resumed part's
//   xldl_bench.exe list LISTFILE FOLDER CONNECTIONS
//       every address of the list (one a line) into FOLDER\<line number>,
//       one download at a time, the next started as soon as one is complete:
//       what the download engine does with a batch, polled as often as the
//       work loop pumps it (every 10 ms)
#include <windows.h>
#include <psapi.h>

#include <chrono>
#include <cstdio>
#include <string>
#include <thread>
#include <vector>

#include "online/XldlApi.h"

using namespace kv::xl;

namespace {

template <class Fn>
Fn Resolve(HMODULE m, const char* name) {
    return reinterpret_cast<Fn>(reinterpret_cast<void*>(GetProcAddress(m, name)));
}

void Copy(char16_t* to, const std::wstring& from, int cap) {
    for (int i = 0; i + 1 < cap && i < static_cast<int>(from.size()); ++i) to[i] = static_cast<char16_t>(from[i]);
}

struct Library {
    XL_InitFn init = nullptr;
    XL_UnInitFn uninit = nullptr;
    XL_CreateTaskFn create = nullptr;
    XL_StartTaskFn start = nullptr;
    XL_StopTaskFn stop = nullptr;
    XL_QueryTaskInfoExFn query = nullptr;
    XL_DeleteTaskFn remove = nullptr;
};

using Clock = std::chrono::steady_clock;

double Since(Clock::time_point t0) { return std::chrono::duration<double>(Clock::now() - t0).count(); }

// Polls until the task completes, fails or `until` says so.
template <class Until>
TaskInfo Wait(const Library& lib, TaskHandle task, int poll_ms, Until&& until) {
    TaskInfo info{};
    for (;;) {
        if (!lib.query(task, &info)) break;
        if (info.State == kStateComplete || info.State == kStateFailed || until(info)) break;
        std::this_thread::sleep_for(std::chrono::milliseconds(poll_ms));
    }
    return info;
}

TaskParam Param(const std::wstring& url, const std::wstring& folder, const std::wstring& name, int connections,
                bool resume) {
    TaskParam p{};
    Copy(p.Url, url, kUrlChars);
    Copy(p.SavePath, folder + L"\\", kPathChars);
    Copy(p.FileName, name, kPathChars);
    p.Connections = connections;
    p.IsResume = resume ? 1 : 0;
    return p;
}

}  // namespace

int wmain(int argc, wchar_t** argv) {
    const std::wstring mode = argc > 1 ? argv[1] : L"";
    const bool list = mode == L"list";
    if ((list && argc < 5) || (!list && (argc < 6 || (mode != L"get" && mode != L"resume")))) {
        std::fprintf(stderr, "usage: xldl_bench get|resume URL FOLDER NAME CONNECTIONS | list LISTFILE FOLDER CONNECTIONS\n");
        return 2;
    }
    wchar_t exe[MAX_PATH];
    GetModuleFileNameW(nullptr, exe, MAX_PATH);
    std::wstring dll = exe;
    dll = dll.substr(0, dll.find_last_of(L'\\') + 1) + L"xldl.dll";
    HMODULE m = LoadLibraryW(dll.c_str());
    if (!m) {
        std::fprintf(stderr, "cannot load xldl.dll (error %lu)\n", GetLastError());
        return 2;
    }
    Library lib;
    lib.init = Resolve<XL_InitFn>(m, "XL_Init");
    lib.uninit = Resolve<XL_UnInitFn>(m, "XL_UnInit");
    lib.create = Resolve<XL_CreateTaskFn>(m, "XL_CreateTask");
    lib.start = Resolve<XL_StartTaskFn>(m, "XL_StartTask");
    lib.stop = Resolve<XL_StopTaskFn>(m, "XL_StopTask");
    lib.query = Resolve<XL_QueryTaskInfoExFn>(m, "XL_QueryTaskInfoEx");
    lib.remove = Resolve<XL_DeleteTaskFn>(m, "XL_DeleteTask");
    if (!lib.init || !lib.uninit || !lib.create || !lib.start || !lib.stop || !lib.query || !lib.remove ||
        !lib.init()) {
        return 2;
    }

    TaskInfo info{};
    double secs = 0;
    long long bytes = 0;
    int files = 0;
    bool ok = true;
    if (list) {
        std::vector<std::wstring> urls;
        FILE* in = _wfopen(argv[2], L"rb");
        if (!in) {
            std::fprintf(stderr, "cannot read the list\n");
            return 2;
        }
        std::string line;
        for (int c; (c = std::fgetc(in)) != EOF || !line.empty();) {
            if (c != EOF && c != '\n') {
                if (c != '\r') line += static_cast<char>(c);
                continue;
            }
            if (!line.empty()) urls.emplace_back(line.begin(), line.end());
            line.clear();
            if (c == EOF) break;
        }
        std::fclose(in);
        const int connections = _wtoi(argv[4]);
        const auto t0 = Clock::now();
        for (std::size_t i = 0; i < urls.size() && ok; ++i) {
            TaskParam p = Param(urls[i], argv[3], std::to_wstring(i + 1), connections, false);
            TaskHandle task = lib.create(&p);
            ok = task && lib.start(task);
            if (!ok) break;
            info = Wait(lib, task, 10, [](const TaskInfo&) { return false; });
            ok = info.State == kStateComplete;
            bytes += info.DownloadedSize;
            ++files;
            lib.remove(task);
        }
        secs = Since(t0);
    } else {
        const int connections = _wtoi(argv[5]);
        TaskParam p = Param(argv[2], argv[3], argv[4], connections, mode == L"resume");
        auto t0 = Clock::now();
        TaskHandle task = lib.create(&p);
        if (!task || !lib.start(task)) return 2;
        if (mode == L"resume") {
            info = Wait(lib, task, 10, [](const TaskInfo& i) {
                return i.TotalSize > 0 && i.DownloadedSize * 2 >= i.TotalSize;
            });
            lib.stop(task);
            info = Wait(lib, task, 10, [](const TaskInfo& i) { return i.State == kStatePaused; });
            std::printf("stopped at %lld of %lld after %.3f s\n", static_cast<long long>(info.DownloadedSize),
                        static_cast<long long>(info.TotalSize), Since(t0));
            lib.remove(task);
            // A new task, as after a restart of the program: it finds the
            // partial data and its state beside the target.
            t0 = Clock::now();
            task = lib.create(&p);
            if (!task || !lib.start(task)) return 2;
        }
        info = Wait(lib, task, 100, [](const TaskInfo&) { return false; });
        secs = Since(t0);
        ok = info.State == kStateComplete;
        bytes = info.DownloadedSize;
        files = 1;
        lib.remove(task);
    }
    PROCESS_MEMORY_COUNTERS mem{};
    mem.cb = sizeof mem;
    GetProcessMemoryInfo(GetCurrentProcess(), &mem, sizeof mem);
    std::printf("state %d code %d files %d bytes %lld seconds %.3f peak_working_set_mib %.1f peak_commit_mib %.1f\n",
                ok ? kStateComplete : static_cast<int>(info.State), static_cast<int>(info.FailCode), files, bytes,
                secs, mem.PeakWorkingSetSize / 1048576.0, mem.PeakPagefileUsage / 1048576.0);
    lib.uninit();
    FreeLibrary(m);
    return ok ? 0 : 1;
}
