// FORMAT stand-in working on the disk-image world (KELVARIN_DISK_WORLD):
//   format X: /FS:NTFS /V:label /Q /X /Y
// gives the lettered partition the file system, the label exactly as passed,
// a new serial and an empty content folder, and writes the new file system's
// boot sector at the partition's start in the disk image, as FORMAT does. Every call is logged in the
// world's calls.log; faults of operation "format" apply.
#include <windows.h>

#include <cstdio>
#include <string>
#include <vector>

#include "base/Handle.h"
#include "base/Text.h"
#include "base/Win.h"
#include "world/DiskWorld.h"
#include "world/LayoutWriter.h"
#include "world/ToolCall.h"

namespace {

using kv::world::ToolCall;

void Print(const std::string& text) { ToolCall::Print(text); }

// Removes what is inside `folder`, keeping the folder (it may be a drive root).
void EmptyFolder(const std::wstring& folder) {
    WIN32_FIND_DATAW fd;
    kv::UniqueFindHandle f(FindFirstFileW((folder + L"\\*").c_str(), &fd));
    if (!f) return;
    do {
        const std::wstring name = fd.cFileName;
        if (name == L"." || name == L"..") continue;
        const std::wstring path = folder + L"\\" + name;
        SetFileAttributesW(path.c_str(), FILE_ATTRIBUTE_NORMAL);
        if (fd.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) {
            EmptyFolder(path);
            RemoveDirectoryW(path.c_str());
        } else {
            DeleteFileW(path.c_str());
        }
    } while (FindNextFileW(f.Get(), &fd));
}

std::string FileSystemName(const std::string& given) {
    for (const char* known : {"FAT32", "NTFS", "exFAT", "FAT", "UDF", "ReFS"})
        if (kv::SameText(given, known)) return known;
    return {};
}

}  // namespace

int wmain() {
    const ToolCall call("format");
    if (!call.Ready()) return ToolCall::kNoWorld;
    std::string drive, fs, label;
    bool has_label = false;
    for (const std::string& a : call.Args()) {
        if (kv::StartsWithText(a, "/FS:")) fs = a.substr(4);
        else if (kv::StartsWithText(a, "/V:")) label = a.substr(3), has_label = true;
        else if (a.size() == 2 && a[1] == ':' && drive.empty()) drive = a;
    }

    auto state = call.world().Load();
    if (!state) {
        Print(state.error + "\r\n");
        return call.Finish(5);
    }
    auto [disk, part] = state->ByLetter(drive);
    if (const auto code = call.Fault("format", disk ? disk->number : -1)) return call.Finish(*code);
    if (!part || part->system || !disk->present) {
        Print("The drive " + drive + " was not found.\r\n");
        return call.Finish(4);
    }
    const std::string file_system = FileSystemName(fs.empty() ? part->fs : fs);
    if (file_system.empty()) {
        Print("The specified file system is not supported.\r\n");
        return call.Finish(4);
    }
    if (disk->busy) {
        Print("Format cannot run because the volume is in use by another process.\r\n");
        return call.Finish(4);
    }

    const int disk_number = disk->number;
    const std::int64_t start = part->start;
    const std::int64_t length = part->length;
    const std::uint32_t sector_size = disk->bytes_per_sector;
    const auto serial = static_cast<std::uint32_t>(GetTickCount() * 2654435761u) | 1u;
    Print("The type of the file system is " + (part->fs.empty() ? std::string("RAW") : part->fs) + ".\r\n");
    Print("The new file system is " + file_system + ".\r\n");
    Print("QuickFormatting " + std::to_string(part->length >> 20) + "M\r\n");
    std::string content = call.world().ContentPath(*part);
    if (!content.empty() && content.back() == '\\') content.pop_back();
    EmptyFolder(kv::ToWide(content));

    const kv::Status updated = call.world().Update([&](kv::world::WorldState& w) {
        auto [d, p] = w.ByLetter(drive);
        if (!p) return kv::Status::Fail("the partition went away");
        p->fs = file_system;
        if (has_label) p->label = label;
        p->serial = serial;
        p->dirty = false;
        return kv::Status::Ok();
    });
    if (!updated ||
        !call.world()
             .WriteImage(disk_number, start,
                         kv::world::BootSector(file_system, serial, start, length, sector_size, has_label ? label : ""))
             .ok) {
        Print("Format failed.\r\n");
        return call.Finish(1);
    }
    Print("Creating file system structures.\r\nFormat complete.\r\n");
    return call.Finish(0);
}
