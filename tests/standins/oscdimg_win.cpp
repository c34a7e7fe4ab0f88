// oscdimg stand-in (built as oscdimg_amd64.exe, packed into the fixture kit's
// Oscdimg set). It accepts the builder's three forms
//   -m -o -h -n -b<boot> -l<label> <source> <image>                  BIOS
//   -m -o -h -u1 -udfver102 -b<etfsboot> -l<label> <source> <image>  "UDF"
//   -h -m -o -d -g -c -n -bootdata:2#p0,e,b<bios>#pEF,e,b<efi> -l<label> <source> <image>
// and writes a real ISO 9660 image with Debian's xorriso (XorrisoBridge.h):
// the source tree at the root, an El Torito entry for BIOS (no emulation)
// and, in the two-entry form, one for UEFI. (xorriso writes no UDF: the
// "UDF" form gets ISO 9660 with its boot entry.) Then it prints "Done.".
//
// For the test it records, in the folder KELVARIN_OSCDIMG_LOG names (else
// beside itself):
//   oscdimg-calls.txt   one line per call: the command line after the program
//   oscdimg-tree-N.txt  call N's source tree: one relative path per file
//                       (backslashes), sorted, UTF-8
// and a line of oscdimg-fault.txt there naming a form ("bios", "udf",
// "dual") makes that form fail: an error line and no "Done.".
#include <windows.h>
#include <shellapi.h>

#include <algorithm>
#include <string>
#include <vector>

#include "base/Handle.h"
#include "base/Win.h"
#include "standins/XorrisoBridge.h"

namespace {

using kv::standin::Print;

std::string SelfFolder() {
    std::wstring self(32768, L'\0');
    self.resize(GetModuleFileNameW(nullptr, self.data(), static_cast<DWORD>(self.size())));
    return kv::FromWide(self.substr(0, self.find_last_of(L'\\')));
}

void ListTree(const std::string& root, const std::string& rel, std::vector<std::string>& out) {
    WIN32_FIND_DATAW fd;
    HANDLE h = FindFirstFileW(kv::ToWide(root + (rel.empty() ? "" : "\\" + rel) + "\\*").c_str(), &fd);
    if (h == INVALID_HANDLE_VALUE) return;
    do {
        const std::string name = kv::FromWide(fd.cFileName);
        if (name == "." || name == "..") continue;
        const std::string path = rel.empty() ? name : rel + "\\" + name;
        if (fd.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) {
            ListTree(root, path, out);
        } else {
            out.push_back(path);
        }
    } while (FindNextFileW(h, &fd));
    FindClose(h);
}

int Fail(const std::string& text) {
    Print("ERROR: " + text);
    return 1;
}

}  // namespace

int wmain() {
    int argc = 0;
    kv::LocalMemory argv_mem(CommandLineToArgvW(GetCommandLineW(), &argc));
    std::vector<std::string> args;
    for (int i = 1; i < argc; ++i) args.push_back(kv::FromWide(argv_mem.As<LPWSTR>()[i]));

    std::string log_dir = kv::standin::EnvText(L"KELVARIN_OSCDIMG_LOG");
    if (log_dir.empty()) log_dir = SelfFolder();
    const std::string calls_file = log_dir + "\\oscdimg-calls.txt";
    const std::string previous = kv::standin::ReadWhole(calls_file);
    const int number = static_cast<int>(std::count(previous.begin(), previous.end(), '\n')) + 1;
    std::wstring raw = GetCommandLineW();
    // The program part of the line: quoted, or up to the first blank.
    std::size_t cut = raw[0] == L'"' ? raw.find(L'"', 1) + 1 : raw.find(L' ');
    if (cut == std::wstring::npos) cut = raw.size();
    while (cut < raw.size() && raw[cut] == L' ') ++cut;
    kv::standin::AppendFile(calls_file, kv::FromWide(raw.substr(cut)) + "\n");

    Print("OSCDIMG 2.56 CD-ROM and DVD-ROM Premastering Utility (stand-in)");
    std::string form, label, bios, efi;
    std::vector<std::string> positional;
    bool udf = false;
    for (const std::string& a : args) {
        if (a.rfind("-bootdata:", 0) == 0) {
            form = "dual";
            // 2#p0,e,b<bios>#pEF,e,b<efi>
            const std::string boot_data = a.substr(10);
            const std::size_t p0 = boot_data.find("#p0,e,b");
            const std::size_t pef = boot_data.find("#pEF,e,b");
            if (boot_data.rfind("2#", 0) != 0 || p0 == std::string::npos || pef == std::string::npos || pef < p0)
                return Fail("bad -bootdata: " + a);
            bios = boot_data.substr(p0 + 7, pef - (p0 + 7));
            efi = boot_data.substr(pef + 8);
        } else if (a.rfind("-b", 0) == 0 && a.size() > 2) {
            bios = a.substr(2);
        } else if (a.rfind("-l", 0) == 0) {
            label = a.substr(2);
        } else if (a == "-u1" || a == "-udfver102") {
            udf = true;
        } else if (!a.empty() && a[0] == '-') {
            // -m -o -h -n -d -g -c: size and naming switches the stand-in need not follow
        } else {
            positional.push_back(a);
        }
    }
    if (form.empty()) form = udf ? "udf" : "bios";
    if (positional.size() != 2) return Fail("expected a source folder and an image file");
    const std::string& source = positional[0];
    const std::string& image = positional[1];

    std::vector<std::string> tree;
    ListTree(source, "", tree);
    std::sort(tree.begin(), tree.end());
    std::string listing;
    for (const std::string& t : tree) listing += t + "\n";
    kv::standin::AppendFile(log_dir + "\\oscdimg-tree-" + std::to_string(number) + ".txt", listing);

    const std::string faults = kv::standin::ReadWhole(log_dir + "\\oscdimg-fault.txt");
    for (const std::string& line : kv::standin::Lines(faults)) {
        if (line == form) return Fail("Could not write the image (injected fault for " + form + ")");
    }
    const DWORD attrs = GetFileAttributesW(kv::ToWide(source).c_str());
    if (attrs == INVALID_FILE_ATTRIBUTES || !(attrs & FILE_ATTRIBUTE_DIRECTORY))
        return Fail("Could not open the source folder " + source);
    if (GetFileAttributesW(kv::ToWide(bios).c_str()) == INVALID_FILE_ATTRIBUTES)
        return Fail("Could not open boot sector file \"" + bios + "\"");
    if (form == "dual" && GetFileAttributesW(kv::ToWide(efi).c_str()) == INVALID_FILE_ATTRIBUTES)
        return Fail("Could not open boot sector file \"" + efi + "\"");

    Print("Scanning source tree (" + std::to_string(tree.size()) + " files)");
    // xorriso forces its output to the disk every 16 MB by default; the
    // image is an ordinary file the make reads right after, so it is
    // written like one.
    std::vector<std::string> x = {"-stdio_sync", "off", "-as", "mkisofs", "-R", "-J", "-joliet-long"};
    if (!label.empty()) {
        x.push_back("-V");
        x.push_back(label);
    }
    x.insert(x.end(), {"-o", kv::standin::UnixPath(image), "-graft-points", "-b", "kvboot/bios.bin", "-no-emul-boot",
                       "-boot-load-size", "4"});
    if (form == "dual") x.insert(x.end(), {"-eltorito-alt-boot", "-e", "kvboot/efi.bin", "-no-emul-boot"});
    x.insert(x.end(), {"-c", "kvboot/boot.cat", "-hide", "kvboot", "-hide-joliet", "kvboot",
                       "/=" + kv::standin::UnixPath(source), "kvboot/bios.bin=" + kv::standin::UnixPath(bios)});
    if (form == "dual") x.push_back("kvboot/efi.bin=" + kv::standin::UnixPath(efi));
    const kv::standin::XorrisoRun run = kv::standin::RunXorriso(x);
    if (!run.finished) return Fail(run.error);
    if (run.code != 0) {
        const std::vector<std::string> lines = kv::standin::Lines(run.output);
        return Fail("xorriso failed: " + (lines.empty() ? std::string("no output") : lines.back()));
    }
    Print("Writing " + image);
    Print("Done.");
    return 0;
}
