// probe.exe: a console tool that shows exactly what it was given and behaves
// as told, so tests can check the runners from the tool's side.
//
// Report (UTF-8, or the ANSI code page with --ansi), one item per line:
//   cmdline=<the raw command line>
//   arg[i]=<argument i as CommandLineToArgvW splits it>
//   cwd=<current folder>
// Options (anywhere on the line; other arguments are only reported):
//   --quiet               no report
//   --ansi                report and --stdout-text in the ANSI code page
//   --out-file P          report into file P (always UTF-8) instead of stdout
//   --cwd                 accepted for readability; the folder is always reported
//   --stdout-bytes N      write N bytes (a-z repeating) to standard output
//   --stdout-text T       then write T to standard output
//   --stderr-text T       write T to standard error
//   --pid-file P          write this process's id to P
//   --spawn-child-sleep-ms N
//                         start a copy of this program that sleeps N ms; the
//                         copy's id goes to --pid-file (written before this
//                         program goes on, so a test can wait for it)
//   --wait-event NAME     wait (at most 60 s) for the named event; exit 9 if it never came
//   --sleep-ms N          sleep N ms
//   --exit N              exit code (unsigned 32-bit; default 0)
// Exit 3 when writing the output failed (the reader went away early).
#include <windows.h>
#include <shellapi.h>

#include <algorithm>
#include <cstdint>
#include <cwchar>
#include <string>
#include <vector>

#include "base/Handle.h"
#include "base/Win.h"

namespace {

struct Options {
    bool quiet = false;
    bool ansi = false;
    std::wstring out_file;
    std::wstring stdout_text;
    std::uint64_t stdout_bytes = 0;
    std::wstring stderr_text;
    std::wstring pid_file;
    bool spawn_child = false;
    DWORD child_sleep_ms = 0;
    std::wstring wait_event;
    DWORD sleep_ms = 0;
    DWORD exit_code = 0;
};

std::uint64_t Number(const std::wstring& s) { return std::wcstoull(s.c_str(), nullptr, 10); }

bool WriteAll(HANDLE h, const std::string& bytes) {
    std::size_t done = 0;
    while (done < bytes.size()) {
        DWORD wrote = 0;
        const DWORD chunk = static_cast<DWORD>(std::min<std::size_t>(bytes.size() - done, 1u << 20));
        if (!WriteFile(h, bytes.data() + done, chunk, &wrote, nullptr) || wrote == 0) return false;
        done += wrote;
    }
    return true;
}

// Written under a temporary name and moved into place, so a reader polling
// for the file never sees it half-written.
bool WriteFileWhole(const std::wstring& path, const std::string& bytes) {
    const std::wstring temp = path + L".part";
    {
        kv::UniqueHandle h(CreateFileW(temp.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, 0, nullptr));
        if (!h || !WriteAll(h.Get(), bytes)) return false;
    }
    return MoveFileExW(temp.c_str(), path.c_str(), MOVEFILE_REPLACE_EXISTING) != 0;
}

std::string Encode(const std::wstring& text, bool ansi) {
    const std::string utf8 = kv::FromWide(text);
    return ansi ? kv::ToAnsi(utf8) : utf8;
}

std::wstring CurrentFolder() {
    std::wstring buf(MAX_PATH, L'\0');
    for (;;) {
        const DWORD n = GetCurrentDirectoryW(static_cast<DWORD>(buf.size()), buf.data());
        if (n < buf.size()) {
            buf.resize(n);
            return buf;
        }
        buf.resize(n);
    }
}

std::wstring OwnPath() {
    std::wstring buf(32768, L'\0');
    const DWORD n = GetModuleFileNameW(nullptr, buf.data(), static_cast<DWORD>(buf.size()));
    buf.resize(n);
    return buf;
}

// Starts "<this program> --quiet --sleep-ms N"; returns its process id, or 0.
DWORD SpawnSleeper(DWORD sleep_ms) {
    std::wstring line = L"\"" + OwnPath() + L"\" --quiet --sleep-ms " + std::to_wstring(sleep_ms);
    STARTUPINFOW si{};
    si.cb = sizeof si;
    PROCESS_INFORMATION pi{};
    if (!CreateProcessW(nullptr, line.data(), nullptr, nullptr, FALSE, 0, nullptr, nullptr, &si, &pi)) return 0;
    CloseHandle(pi.hThread);
    CloseHandle(pi.hProcess);
    return pi.dwProcessId;
}

}  // namespace

int wmain() {
    int argc = 0;
    kv::LocalMemory argv_memory(CommandLineToArgvW(GetCommandLineW(), &argc));
    if (!argv_memory) return 2;
    wchar_t** argv = argv_memory.As<wchar_t*>();

    Options o;
    for (int i = 1; i < argc; ++i) {
        const std::wstring a = argv[i];
        const bool has_value = i + 1 < argc;
        if (a == L"--quiet") o.quiet = true;
        else if (a == L"--ansi") o.ansi = true;
        else if (a == L"--cwd") {}
        else if (!has_value) {}
        else if (a == L"--out-file") o.out_file = argv[++i];
        else if (a == L"--stdout-text") o.stdout_text = argv[++i];
        else if (a == L"--stdout-bytes") o.stdout_bytes = Number(argv[++i]);
        else if (a == L"--stderr-text") o.stderr_text = argv[++i];
        else if (a == L"--pid-file") o.pid_file = argv[++i];
        else if (a == L"--spawn-child-sleep-ms") { o.spawn_child = true; o.child_sleep_ms = static_cast<DWORD>(Number(argv[++i])); }
        else if (a == L"--wait-event") o.wait_event = argv[++i];
        else if (a == L"--sleep-ms") o.sleep_ms = static_cast<DWORD>(Number(argv[++i]));
        else if (a == L"--exit") o.exit_code = static_cast<DWORD>(Number(argv[++i]));
    }

    bool write_ok = true;
    const HANDLE out = GetStdHandle(STD_OUTPUT_HANDLE);
    if (!o.quiet) {
        std::wstring report = L"cmdline=" + std::wstring(GetCommandLineW()) + L"\n";
        for (int i = 0; i < argc; ++i) report += L"arg[" + std::to_wstring(i) + L"]=" + argv[i] + L"\n";
        report += L"cwd=" + CurrentFolder() + L"\n";
        if (!o.out_file.empty())
            write_ok &= WriteFileWhole(o.out_file, kv::FromWide(report));
        else
            write_ok &= WriteAll(out, Encode(report, o.ansi));
    }
    if (o.stdout_bytes > 0) {
        std::string block(4096, '\0');
        for (std::size_t i = 0; i < block.size(); ++i) block[i] = static_cast<char>('a' + i % 26);
        for (std::uint64_t left = o.stdout_bytes; left > 0 && write_ok;) {
            const std::size_t n = static_cast<std::size_t>(std::min<std::uint64_t>(left, block.size()));
            write_ok &= WriteAll(out, block.substr(0, n));
            left -= n;
        }
    }
    if (!o.stdout_text.empty()) write_ok &= WriteAll(out, Encode(o.stdout_text, o.ansi));
    if (!o.stderr_text.empty()) write_ok &= WriteAll(GetStdHandle(STD_ERROR_HANDLE), Encode(o.stderr_text, o.ansi));

    if (o.spawn_child) {
        const DWORD child = SpawnSleeper(o.child_sleep_ms);
        if (child == 0) return 4;
        if (!o.pid_file.empty() && !WriteFileWhole(o.pid_file, std::to_string(child))) return 5;
    } else if (!o.pid_file.empty()) {
        if (!WriteFileWhole(o.pid_file, std::to_string(GetCurrentProcessId()))) return 5;
    }

    if (!o.wait_event.empty()) {
        kv::UniqueHandle ev(OpenEventW(SYNCHRONIZE, FALSE, o.wait_event.c_str()));
        if (!ev || WaitForSingleObject(ev.Get(), 60000) != WAIT_OBJECT_0) return 9;
    }
    if (o.sleep_ms > 0) Sleep(o.sleep_ms);
    if (!write_ok) return 3;
    return static_cast<int>(o.exit_code);
}
