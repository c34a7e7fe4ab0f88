// OSFMount.com stand-in: "attaches" an ISO image as a drive letter by
// extracting it with Debian's xorriso (XorrisoBridge.h) into the Wine
// prefix's dosdevices entry of that letter, which Wine then serves as a
// drive (Wine has no virtual disk driver to do better); detaching removes
// that entry again.
//   OSFMount.com -a -t file -f <image> -m X:    prints "Done." when mounted
//   OSFMount.com -D -m X:                       prints "Done." when removed
// Each call appends its command line to osfmount-calls.txt in the folder
// KELVARIN_OSFMOUNT_LOG names (else beside itself); a line "mount" or
// "unmount" in osfmount-fault.txt there makes that command fail without "Done.".
#include <windows.h>
#include <shellapi.h>

#include <string>
#include <vector>

#include "base/Handle.h"
#include "base/Win.h"
#include "standins/XorrisoBridge.h"

namespace {

using kv::standin::Print;

int Fail(const std::string& text) {
    Print("ERROR: " + text);
    return 1;
}

std::string SelfFolder() {
    std::wstring self(32768, L'\0');
    self.resize(GetModuleFileNameW(nullptr, self.data(), static_cast<DWORD>(self.size())));
    return kv::FromWide(self.substr(0, self.find_last_of(L'\\')));
}

}  // namespace

int wmain() {
    int argc = 0;
    kv::LocalMemory argv_mem(CommandLineToArgvW(GetCommandLineW(), &argc));
    std::vector<std::string> args;
    for (int i = 1; i < argc; ++i) args.push_back(kv::FromWide(argv_mem.As<LPWSTR>()[i]));
    std::string log_dir = kv::standin::EnvText(L"KELVARIN_OSFMOUNT_LOG");
    if (log_dir.empty()) log_dir = SelfFolder();
    std::string line;
    for (const std::string& a : args) line += (line.empty() ? "" : " ") + a;
    kv::standin::AppendFile(log_dir + "\\osfmount-calls.txt", line + "\n");

    bool attach = false, detach = false;
    std::string image, drive;
    for (std::size_t i = 0; i < args.size(); ++i) {
        if (args[i] == "-a") attach = true;
        else if (args[i] == "-D") detach = true;
        else if (args[i] == "-f" && i + 1 < args.size()) image = args[++i];
        else if (args[i] == "-m" && i + 1 < args.size()) drive = args[++i];
        else if (args[i] == "-t" && i + 1 < args.size()) ++i;
    }
    if (attach == detach || drive.size() != 2 || drive[1] != ':') return Fail("usage: -a -t file -f <image> -m X: | -D -m X:");
    const std::string op = attach ? "mount" : "unmount";
    for (const std::string& f : kv::standin::Lines(kv::standin::ReadWhole(log_dir + "\\osfmount-fault.txt"))) {
        if (f == op) return Fail("Failed to " + op + " (injected fault)");
    }
    const std::string prefix = kv::standin::EnvText(L"WINEPREFIX");
    if (prefix.empty()) return Fail("not running under Wine");
    const char letter = static_cast<char>(drive[0] | 0x20);
    const std::string entry = prefix + "/dosdevices/" + std::string(1, letter) + ":";
    const std::string root = std::string(1, static_cast<char>(letter & ~0x20)) + ":\\";
    if (attach) {
        if (GetFileAttributesW(kv::ToWide(root).c_str()) != INVALID_FILE_ATTRIBUTES)
            return Fail("drive " + drive + " is in use");
        const kv::standin::XorrisoRun run =
            kv::standin::RunXorriso({"-osirrox", "on", "-indev", kv::standin::UnixPath(image), "-extract", "/", entry});
        if (!run.finished) return Fail(run.error);
        if (run.code != 0) return Fail("the image could not be read: " + image);
        Print("Mounted " + image + " as " + drive);
    } else {
        const kv::standin::XorrisoRun run = kv::standin::RunXorriso({"--remove-drive", entry});
        if (!run.finished) return Fail(run.error);
        if (run.code != 0) return Fail("no image is mounted as " + drive);
    }
    Print("Done.");
    return 0;
}
