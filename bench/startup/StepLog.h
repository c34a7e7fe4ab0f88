#pragma once
// The benchmarks' timed log: each step's time since the process was created
// (as the system recorded it, so the loader's and Wine's start-up count
// too), one "<ms> <step>" line each, written to the file given after
// --times (and to the debugger output). And --stay SECONDS, which keeps the window open that long;
// --exit-at-entry ends the process at "entry", so that what comes before main
// (loader, DLLs and their start-up) can be timed alone.
#include <windows.h>
#include <shellapi.h>

#include <cstdio>
#include <cwchar>
#include <string>

namespace bench {

struct Args {
    std::wstring times;  // the log file, empty: no log
    unsigned stay_ms = 0;
    bool exit_at_entry = false;  // --exit-at-entry: end at "entry" (what comes before main, measured alone)
};

inline Args ParseArgs() {
    Args args;
    int argc = 0;
    wchar_t** argv = ::CommandLineToArgvW(::GetCommandLineW(), &argc);
    for (int i = 1; argv && i < argc; ++i) {
        if (std::wcscmp(argv[i], L"--exit-at-entry") == 0) args.exit_at_entry = true;
        if (i + 1 >= argc) break;
        if (std::wcscmp(argv[i], L"--times") == 0) args.times = argv[++i];
        else if (std::wcscmp(argv[i], L"--stay") == 0) args.stay_ms = static_cast<unsigned>(_wtoi(argv[++i])) * 1000u;
    }
    if (argv) ::LocalFree(argv);
    return args;
}

class StepLog {
public:
    explicit StepLog(const std::wstring& path) {
        if (!path.empty()) file_ = _wfopen(path.c_str(), L"w");
        FILETIME creation{}, exit{}, kernel{}, user{};
        ::GetProcessTimes(::GetCurrentProcess(), &creation, &exit, &kernel, &user);
        created_ = Ticks(creation);
    }
    ~StepLog() {
        if (file_) std::fclose(file_);
    }
    StepLog(const StepLog&) = delete;
    StepLog& operator=(const StepLog&) = delete;

    void Mark(const char* step) {
        if (!file_) return;
        FILETIME now{};
        ::GetSystemTimeAsFileTime(&now);
        std::fprintf(file_, "%.1f %s\n", static_cast<double>(Ticks(now) - created_) / 10000.0, step);
        // The process may end without any teardown: each line is on disk at once.
        std::fflush(file_);
        // And to the debugger's output, so that a Wine trace of the run
        // (WINEDEBUG=+debugstr,+x11drv,...) shows the steps among its lines.
        ::OutputDebugStringA(step);
    }

private:
    static long long Ticks(const FILETIME& t) {
        return (static_cast<long long>(t.dwHighDateTime) << 32) | t.dwLowDateTime;
    }
    std::FILE* file_ = nullptr;
    long long created_ = 0;
};

}  // namespace bench
