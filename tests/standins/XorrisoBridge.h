#pragma once
// How a stand-in runs Debian's tools (xorriso, mtools, qemu) from inside
// Wine: through xorriso-bridge.sh (see there), named by
// KELVARIN_XORRISO_BRIDGE as a Windows path; Windows paths become the Unix
// paths the tools need through Wine's wine_get_unix_file_name. Header-only,
// for the stand-ins and the tests that look into what they made.
#include <windows.h>

#include <string>
#include <vector>

#include "base/Quote.h"
#include "base/Win.h"

namespace kv::standin {

inline std::string EnvText(const wchar_t* name) {
    wchar_t buf[32768];
    const DWORD n = GetEnvironmentVariableW(name, buf, 32768);
    return n == 0 || n >= 32768 ? std::string() : FromWide(std::wstring(buf, n));
}

// The Unix path of a Windows path (the file need not exist); "" outside Wine.
inline std::string UnixPath(const std::string& windows_path) {
    using Fn = char*(CDECL*)(LPCWSTR);
    const auto fn = reinterpret_cast<Fn>(
        reinterpret_cast<void*>(GetProcAddress(GetModuleHandleW(L"kernel32.dll"), "wine_get_unix_file_name")));
    if (!fn) return {};
    char* unix_path = fn(ToWide(windows_path).c_str());
    if (!unix_path) return {};
    std::string out = unix_path;
    HeapFree(GetProcessHeap(), 0, unix_path);
    return out;
}

inline std::string ReadWhole(const std::string& path) {
    HANDLE f = CreateFileW(ToWide(path).c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                           nullptr, OPEN_EXISTING, 0, nullptr);
    if (f == INVALID_HANDLE_VALUE) return {};
    std::string out;
    char buf[65536];
    DWORD got = 0;
    while (ReadFile(f, buf, sizeof buf, &got, nullptr) && got > 0) out.append(buf, got);
    CloseHandle(f);
    return out;
}

inline void AppendFile(const std::string& path, const std::string& text) {
    HANDLE f = CreateFileW(ToWide(path).c_str(), FILE_APPEND_DATA, FILE_SHARE_READ, nullptr, OPEN_ALWAYS,
                           FILE_ATTRIBUTE_NORMAL, nullptr);
    if (f == INVALID_HANDLE_VALUE) return;
    DWORD written = 0;
    WriteFile(f, text.data(), static_cast<DWORD>(text.size()), &written, nullptr);
    CloseHandle(f);
}

struct XorrisoRun {
    bool finished = false;  // the bridge wrote its completion file in time
    int code = -1;
    std::string output;     // UTF-8, as the tool wrote it
    std::string error;      // why there is no answer
};

inline void RemoveJob(const std::string& job) {
    for (const char* name : {"out", "code", "done"}) DeleteFileW(ToWide(job + "\\" + name).c_str());
    RemoveDirectoryW(ToWide(job).c_str());
}

// A new, empty job folder in the temporary folder ("" when none could be made).
inline std::string NewJobFolder(const std::string& tag) {
    wchar_t temp[MAX_PATH + 1];
    GetTempPathW(MAX_PATH + 1, temp);
    const std::string job = FromWide(temp) + tag + "-" + std::to_string(GetCurrentProcessId()) + "-" +
                            std::to_string(GetTickCount64());
    return CreateDirectoryW(ToWide(job).c_str(), nullptr) ? job : std::string();
}

// Starts the bridge for the job folder `job` (which must exist) with `args`
// (Unix paths already) and returns at once: the bridge writes job\done when
// its command ended. "" on success, else why it did not start.
inline std::string StartBridge(const std::string& job, const std::vector<std::string>& args) {
    const std::string bridge = EnvText(L"KELVARIN_XORRISO_BRIDGE");
    if (bridge.empty()) return "KELVARIN_XORRISO_BRIDGE is not set";
    std::string cmdline = QuoteProgram(bridge) + " " + QuoteArgAlways(UnixPath(job));
    for (const std::string& a : args) cmdline += " " + QuoteArgAlways(a);
    std::wstring wide = ToWide(cmdline);
    STARTUPINFOW si{};
    si.cb = sizeof si;
    PROCESS_INFORMATION pi{};
    if (!CreateProcessW(nullptr, wide.data(), nullptr, nullptr, FALSE, 0, nullptr, nullptr, &si, &pi))
        return "the bridge did not start (" + std::to_string(GetLastError()) + "): " + cmdline;
    // Detached: the process handle says nothing about the script's end.
    CloseHandle(pi.hThread);
    CloseHandle(pi.hProcess);
    return {};
}

inline bool JobDone(const std::string& job) {
    return GetFileAttributesW(ToWide(job + "\\done").c_str()) != INVALID_FILE_ATTRIBUTES;
}

// The answer of a job whose done file is there.
inline XorrisoRun JobResult(const std::string& job) {
    XorrisoRun run;
    run.finished = true;
    run.output = ReadWhole(job + "\\out");
    run.code = std::atoi(ReadWhole(job + "\\code").c_str());
    return run;
}

// Runs the bridge with `args` and waits up to `limit_ms`: xorriso's
// arguments, or one of the bridge's own commands (--remove-drive, --boot).
inline XorrisoRun RunBridge(const std::vector<std::string>& args, DWORD limit_ms = 300000) {
    XorrisoRun run;
    const std::string job = NewJobFolder("kvbridge");
    if (job.empty()) {
        run.error = "no job folder";
        return run;
    }
    run.error = StartBridge(job, args);
    if (!run.error.empty()) {
        RemoveJob(job);
        return run;
    }
    const ULONGLONG until = GetTickCount64() + limit_ms;
    while (!JobDone(job)) {
        if (GetTickCount64() > until) {
            run.error = "the bridge's command did not finish in time";
            return run;
        }
        Sleep(20);
    }
    run = JobResult(job);
    RemoveJob(job);
    return run;
}

// Runs xorriso with `args` (Unix paths already) and waits up to `limit_ms`.
inline XorrisoRun RunXorriso(const std::vector<std::string>& args, DWORD limit_ms = 300000) {
    return RunBridge(args, limit_ms);
}

// The lines of a text, "\r" dropped, blank ones skipped.
inline std::vector<std::string> Lines(const std::string& text) {
    std::vector<std::string> out;
    std::string line;
    for (char c : text + "\n") {
        if (c == '\n') {
            while (!line.empty() && (line.back() == '\r' || line.back() == ' ')) line.pop_back();
            if (!line.empty()) out.push_back(line);
            line.clear();
        } else {
            line += c;
        }
    }
    return out;
}

// Prints UTF-8 text the way a console tool does: in the ANSI code page.
inline void Print(const std::string& text) {
    const std::string ansi = ToAnsi(text + "\r\n");
    DWORD written = 0;
    WriteFile(GetStdHandle(STD_OUTPUT_HANDLE), ansi.data(), static_cast<DWORD>(ansi.size()), &written, nullptr);
}

}  // namespace kv::standin
