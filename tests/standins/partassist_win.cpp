// Partition assistant stand-in (PartAssist.exe) working on the disk-image
// world (KELVARIN_DISK_WORLD). Disks are the world's physical disk numbers
// (/hd:N), partitions their start-order index (/whide:i, /resize:i, /del:i):
//   /hd:N /cre /pri /size:auto|MB /end /fs:fat32 /hide /align /label:L
//                      a primary partition in the free space at the end of
//                      the disk (1 MiB aligned), formatted; /hide makes it a
//                      hidden FAT32 partition (MBR type 0x1B; on GPT the
//                      hidden and no-letter attributes)
//   /hd:N /del:all | /del:i
//   /hd:N /resize:i /reduce-right:MB | /reduce-auto:MB | /extend:MB |
//                      /extend:right | /extend:auto [/align]   (the start
//                      stays; moving it, "left", is not supported here)
//   /fmt:X /fs:fat32|ntfs /label:L        formats the lettered partition X
//   /init:N            an empty MBR table
//   /hd:N /whide:i /delfiles              empties the partition's files
//   /hd:N /whide:i /src:S [/dest:D]       copies a file, or a folder's
//                      content, into D of the partition (no letter needed)
//   /list:N            the disk's partitions, into the log only
// After each command it writes one log file of "name:value" lines into
// "<its folder>\log\" in the ANSI code page: "Hard Disk" (N + 1), and as the
// command has them "Partition Label", "File System" ("RAW => FAT32"), "Size"
// ("96 MB => 64 MB"), ending with "Result: 0" or the reason it failed. The
// listing's partition lines are named by six characters, "<N>-" and the
// partition's number with leading zeros, the last of them replaced by "*" for
// a partition without a drive letter ("1-0001", "1-002*"); free space gets
// "<N>-" and dashes ("1-----") and the value "Unallocated ...".
// Faults: "partassist.create", ".delete", ".resize", ".format", ".init",
// ".delfiles", ".copy", ".list"; a fault with exit code 0 leaves the log of a
// command that did nothing ("Result: 5"): the EFI partition not created.
// "partassist.create-unhidden" makes a create ignore /hide on MBR (a plain
// FAT32 partition, type 0x0C) and still report success.
#include <windows.h>

#include <algorithm>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "base/Handle.h"
#include "base/Path.h"
#include "base/Text.h"
#include "base/Win.h"
#include "world/DiskWorld.h"
#include "world/ToolCall.h"
#include "world/WorldEdit.h"

namespace {

using kv::world::ToolCall;
using kv::world::World;

constexpr std::int64_t MiB = 1048576;

struct Args {
    std::optional<int> hd, whide, resize, list, init;
    std::string del, fmt, fs, label, src, dest, size, size_option;
    bool cre = false, hide = false, delfiles = false, end = false, has_label = false;
};

std::optional<int> Number(const std::string& text) {
    std::int64_t n = 0;
    if (!kv::ParseInt64(text, n) || n < 0 || n > 1000000) return std::nullopt;
    return static_cast<int>(n);
}

Args Parse(const std::vector<std::string>& argv) {
    Args a;
    for (const std::string& arg : argv) {
        const std::size_t colon = arg.find(':');
        const std::string key = kv::LowerAscii(arg.substr(0, colon));
        const std::string value = colon == std::string::npos ? std::string() : arg.substr(colon + 1);
        if (key == "/hd") a.hd = Number(value);
        else if (key == "/whide") a.whide = Number(value);
        else if (key == "/resize") a.resize = Number(value);
        else if (key == "/list") a.list = Number(value);
        else if (key == "/init") a.init = Number(value);
        else if (key == "/del") a.del = value;
        else if (key == "/fmt") a.fmt = value;
        else if (key == "/fs") a.fs = value;
        else if (key == "/label") a.label = value, a.has_label = true;
        else if (key == "/src") a.src = value;
        else if (key == "/dest") a.dest = value;
        else if (key == "/size") a.size = value;
        else if (key == "/cre") a.cre = true;
        else if (key == "/hide") a.hide = true;
        else if (key == "/end") a.end = true;
        else if (key == "/delfiles") a.delfiles = true;
        else if (kv::StartsWithText(key, "/reduce-") || key == "/extend") a.size_option = arg;
    }
    return a;
}

std::string OwnFolder() {
    std::wstring buf(32768, L'\0');
    buf.resize(GetModuleFileNameW(nullptr, buf.data(), static_cast<DWORD>(buf.size())));
    return kv::ExtractFilePath(kv::FromWide(buf));
}

// One log file per command, named by the time, so the newest is the last.
void WriteLog(const std::vector<std::string>& lines) {
    const std::string folder = OwnFolder() + "log\\";
    CreateDirectoryW(kv::ToWide(folder).c_str(), nullptr);
    FILETIME now;
    GetSystemTimeAsFileTime(&now);
    const std::uint64_t t = (static_cast<std::uint64_t>(now.dwHighDateTime) << 32) | now.dwLowDateTime;
    const std::string name = folder + std::to_string(t) + "-" + std::to_string(GetCurrentProcessId()) + ".log";
    std::string text;
    for (const std::string& l : lines) text += l + "\r\n";
    const std::string bytes = kv::ToAnsi(text);
    kv::UniqueHandle f(CreateFileW(kv::ToWide(name).c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS,
                                   FILE_ATTRIBUTE_NORMAL, nullptr));
    DWORD written = 0;
    if (f) WriteFile(f.Get(), bytes.data(), static_cast<DWORD>(bytes.size()), &written, nullptr);
}

std::string Mb(std::int64_t bytes) { return std::to_string(bytes / MiB) + " MB"; }

// --- files of a partition ---

bool MakeFolders(const std::wstring& path) {
    if (path.empty() || CreateDirectoryW(path.c_str(), nullptr) || GetLastError() == ERROR_ALREADY_EXISTS) return true;
    const std::size_t slash = path.find_last_of(L"\\/");
    if (slash == std::wstring::npos || slash == 0) return false;
    return MakeFolders(path.substr(0, slash)) && (CreateDirectoryW(path.c_str(), nullptr) || GetLastError() == ERROR_ALREADY_EXISTS);
}

bool CopyContent(const std::wstring& from, const std::wstring& to) {
    if (!MakeFolders(to)) return false;
    WIN32_FIND_DATAW fd;
    kv::UniqueFindHandle f(FindFirstFileW((from + L"\\*").c_str(), &fd));
    if (!f) return true;
    do {
        const std::wstring name = fd.cFileName;
        if (name == L"." || name == L"..") continue;
        const std::wstring a = from + L"\\" + name, b = to + L"\\" + name;
        if (fd.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) {
            if (!CopyContent(a, b)) return false;
        } else if (!CopyFileW(a.c_str(), b.c_str(), FALSE)) {
            return false;
        }
    } while (FindNextFileW(f.Get(), &fd));
    return true;
}

// --- the commands; each gives the log's lines after "Hard Disk" and an exit code ---

struct Outcome {
    std::vector<std::string> lines;
    int code = 0;
};

Outcome Failed(std::vector<std::string> lines, const std::string& why, int code = 1) {
    lines.push_back("Result: " + why);
    return {std::move(lines), code};
}

Outcome Create(const World& world, const kv::world::DiskState& disk, const Args& a) {
    std::vector<std::string> lines = {"Operation: Create Partition"};
    auto table = kv::world::ReadEntries(world, disk.number);
    if (!table) return Failed(lines, table.error);
    const bool gpt = table->style == kv::world::TableStyle::Gpt;
    if (table->style == kv::world::TableStyle::None) table->style = kv::world::TableStyle::Mbr;
    std::int64_t used_end = MiB;  // the table's own sectors
    for (const auto& e : table->entries) used_end = std::max(used_end, e.start + e.length);
    const std::int64_t limit = gpt ? disk.size - 34ll * disk.bytes_per_sector : disk.size;
    std::int64_t start = (used_end + MiB - 1) / MiB * MiB;
    const std::int64_t end = limit / MiB * MiB;
    std::int64_t length = end - start;
    if (!a.size.empty() && !kv::SameText(a.size, "auto")) {
        const auto mb = Number(a.size);
        if (!mb || static_cast<std::int64_t>(*mb) * MiB > length) return Failed(lines, "not enough free space");
        length = static_cast<std::int64_t>(*mb) * MiB;
        if (a.end) start = end - length;
    }
    if (length < MiB) return Failed(lines, "no free space at the end of the disk");
    const bool fat32 = a.fs.empty() || kv::SameText(a.fs, "fat32");
    kv::world::TableEntry e;
    e.start = start;
    e.length = length;
    if (gpt) {
        e.gpt_name = kv::Utf8ToUtf16(a.label);
        if (a.hide) e.gpt_attributes = kv::world::kGptHidden | kv::world::kGptNoDriveLetter;
    } else {
        // "partassist.create-unhidden": the tool ignores /hide, silently.
        const bool hide = a.hide && !world.Hit("partassist.create-unhidden");
        e.mbr_type = fat32 ? (hide ? 0x1B : 0x0C) : (hide ? 0x17 : 0x07);
    }
    table->entries.push_back(e);
    if (const kv::Status s = kv::world::WriteEntries(world, disk.number, *table); !s) return Failed(lines, s.error);
    // The new partition's index: those that start before it.
    int index = 0;
    for (const auto& other : table->entries)
        if (other.start < start) ++index;
    const std::string fs = fat32 ? "FAT32" : "NTFS";
    if (const kv::Status s = kv::world::FormatPartition(world, disk.number, index, fs, a.label); !s)
        return Failed(lines, s.error);
    lines.push_back("Partition Label: " + a.label);
    lines.push_back("File System: RAW => " + fs);
    lines.push_back("Size: " + Mb(length));
    lines.push_back("Result: 0");
    return {lines, 0};
}

Outcome Delete(const World& world, const kv::world::DiskState& disk, const Args& a) {
    std::vector<std::string> lines = {"Operation: Delete Partition"};
    auto table = kv::world::ReadEntries(world, disk.number);
    if (!table) return Failed(lines, table.error);
    if (kv::SameText(a.del, "all")) {
        table->entries.clear();
        if (table->style == kv::world::TableStyle::None) table->style = kv::world::TableStyle::Mbr;
    } else {
        const auto index = Number(a.del);
        const auto it = std::find_if(table->entries.begin(), table->entries.end(),
                                     [&](const kv::world::TableEntry& e) { return index && e.keep == *index; });
        if (it == table->entries.end()) return Failed(lines, "no partition " + a.del);
        table->entries.erase(it);
    }
    if (const kv::Status s = kv::world::WriteEntries(world, disk.number, *table); !s) return Failed(lines, s.error);
    lines.push_back("Result: 0");
    return {lines, 0};
}

Outcome Resize(const World& world, const kv::world::DiskState& disk, const Args& a) {
    std::vector<std::string> lines = {"Operation: Resize Partition", "Partition: " + std::to_string(*a.resize + 1)};
    auto table = kv::world::ReadEntries(world, disk.number);
    if (!table) return Failed(lines, table.error);
    auto it = std::find_if(table->entries.begin(), table->entries.end(),
                           [&](const kv::world::TableEntry& e) { return e.keep == *a.resize; });
    if (it == table->entries.end()) return Failed(lines, "no partition " + std::to_string(*a.resize));
    // Room after it: up to the next partition or the end of the disk.
    const bool gpt = table->style == kv::world::TableStyle::Gpt;
    std::int64_t next = (gpt ? disk.size - 34ll * disk.bytes_per_sector : disk.size) / MiB * MiB;
    for (const auto& e : table->entries)
        if (e.start > it->start) next = std::min(next, e.start);
    const std::int64_t old_length = it->length;
    const std::string option = kv::LowerAscii(a.size_option);
    const std::size_t colon = option.find(':');
    const std::string kind = option.substr(0, colon);
    const std::string value = colon == std::string::npos ? std::string() : option.substr(colon + 1);
    std::int64_t length = old_length;
    if (kind == "/reduce-right" || kind == "/reduce-auto") {
        const auto mb = Number(value);
        if (!mb || static_cast<std::int64_t>(*mb) * MiB >= old_length) return Failed(lines, "cannot reduce by " + value);
        length = old_length - static_cast<std::int64_t>(*mb) * MiB;
    } else if (kind == "/extend" && (value == "right" || value == "auto")) {
        length = next - it->start;
    } else if (kind == "/extend" && Number(value)) {
        length = old_length + static_cast<std::int64_t>(*Number(value)) * MiB;
        if (it->start + length > next) return Failed(lines, "not enough free space after the partition");
    } else {
        return Failed(lines, "not supported: " + a.size_option, 87);
    }
    it->length = length;
    if (const kv::Status s = kv::world::WriteEntries(world, disk.number, *table); !s) return Failed(lines, s.error);
    lines.push_back("Size: " + Mb(old_length) + " => " + Mb(length));
    lines.push_back("Result: 0");
    return {lines, 0};
}

Outcome Format(const World& world, const kv::world::DiskState& disk, int index, const Args& a) {
    const auto part = std::find_if(disk.partitions.begin(), disk.partitions.end(),
                                   [&](const kv::world::PartitionState& q) { return q.index == index; });
    std::vector<std::string> lines = {"Operation: Format Partition", "Drive: " + a.fmt};
    if (part == disk.partitions.end()) return Failed(lines, "no drive " + a.fmt);
    const kv::world::PartitionState& p = *part;
    const std::string fs = kv::world::FileSystemName(a.fs);
    if (fs != "FAT32" && fs != "NTFS") return Failed(lines, "file system not supported: " + a.fs, 87);
    const std::string before = p.fs.empty() ? "RAW" : p.fs;
    // An MBR entry's type follows its new file system; a hidden one stays hidden.
    auto table = kv::world::ReadEntries(world, disk.number);
    if (!table) return Failed(lines, table.error);
    if (table->style == kv::world::TableStyle::Mbr) {
        for (auto& e : table->entries) {
            if (e.keep != index) continue;
            const bool hidden = (e.mbr_type & 0x10) != 0;
            const std::uint8_t type = static_cast<std::uint8_t>((fs == "NTFS" ? 0x07 : 0x0C) | (hidden ? 0x10 : 0));
            if (e.mbr_type == type) break;
            e.mbr_type = type;
            if (const kv::Status s = kv::world::WriteEntries(world, disk.number, *table); !s) return Failed(lines, s.error);
            break;
        }
    }
    if (const kv::Status s = kv::world::FormatPartition(world, disk.number, index, fs,
                                                        a.has_label ? std::optional<std::string>(a.label) : std::nullopt);
        !s)
        return Failed(lines, s.error);
    lines.push_back("Partition Label: " + a.label);
    lines.push_back("File System: " + before + " => " + fs);
    lines.push_back("Result: 0");
    return {lines, 0};
}

Outcome Init(const World& world, const kv::world::DiskState& disk) {
    std::vector<std::string> lines = {"Operation: Initialize Disk"};
    kv::world::TableState table;
    table.style = kv::world::TableStyle::Mbr;
    if (const kv::Status s = kv::world::WriteEntries(world, disk.number, table); !s) return Failed(lines, s.error);
    lines.push_back("Result: 0");
    return {lines, 0};
}

Outcome Files(const World& world, const kv::world::DiskState& disk, const Args& a) {
    std::vector<std::string> lines = {a.delfiles ? "Operation: Delete Files" : "Operation: Copy Files"};
    const auto part = std::find_if(disk.partitions.begin(), disk.partitions.end(),
                                   [&](const kv::world::PartitionState& p) { return p.index == *a.whide; });
    if (part == disk.partitions.end() || part->system || part->fs.empty())
        return Failed(lines, "no file system on partition " + std::to_string(*a.whide));
    std::string root = world.ContentPath(*part);
    if (!root.empty() && kv::IsPathSeparator(root.back())) root.pop_back();
    if (a.delfiles) {
        kv::world::EmptyFolder(kv::ToWide(root));
        lines.push_back("Result: 0");
        return {lines, 0};
    }
    lines.push_back("Source: " + a.src);
    const std::wstring src = kv::ToWide(a.src);
    const DWORD attributes = GetFileAttributesW(src.c_str());
    if (attributes == INVALID_FILE_ATTRIBUTES) return Failed(lines, "source not found", 2);
    const std::string dest = a.dest.empty() ? root : root + "\\" + a.dest;
    bool ok;
    if (attributes & FILE_ATTRIBUTE_DIRECTORY) {
        ok = CopyContent(src, kv::ToWide(dest));
    } else {
        ok = MakeFolders(kv::ToWide(dest)) &&
             CopyFileW(src.c_str(), kv::ToWide(dest + "\\" + kv::ExtractFileName(a.src)).c_str(), FALSE);
    }
    if (!ok) return Failed(lines, "copy failed", 5);
    lines.push_back("Result: 0");
    return {lines, 0};
}

Outcome List(const kv::world::DiskState& disk) {
    std::vector<std::string> lines = {"Disk Size: " + Mb(disk.size)};
    const std::string n = std::to_string(disk.number);
    // Six characters, as the program counts them after trimming.
    auto name = [&n](int number, bool mark) {
        const std::size_t width = mark ? 5 : 6;
        std::string text = n + "-";
        const std::string digits = number > 0 ? std::to_string(number) : std::string();
        text.append(width > text.size() + digits.size() ? width - text.size() - digits.size() : 0,
                    number > 0 ? '0' : '-');
        return text + digits + (mark ? "*" : "");
    };
    std::int64_t at = MiB;
    for (const kv::world::PartitionState& p : disk.partitions) {
        if (p.start - at >= MiB) lines.push_back(name(0, false) + ": Unallocated   " + Mb(p.start - at));
        lines.push_back(name(p.index + 1, p.letter.empty()) + ": " +
                        (p.fs.empty() ? std::string("RAW") : p.fs) + "   " + p.label + "   " + Mb(p.length) + "   " +
                        (p.letter.empty() ? std::string("*") : p.letter) + ":");
        at = std::max(at, p.start + p.length);
    }
    if (disk.size - at >= MiB) lines.push_back(name(0, false) + ": Unallocated   " + Mb(disk.size - at));
    return {lines, 0};
}

}  // namespace

int wmain() {
    const ToolCall call("partassist");
    if (!call.Ready()) return ToolCall::kNoWorld;
    const Args a = Parse(call.Args());
    auto state = call.world().Load();
    if (!state) {
        WriteLog({"Result: " + state.error});
        return call.Finish(5);
    }

    // Which disk, which operation.
    int disk_number = a.hd.value_or(-1);  // -1: none named, or no such drive
    int drive_index = -1;
    std::string op;
    if (a.list) disk_number = *a.list, op = "list";
    else if (a.init) disk_number = *a.init, op = "init";
    else if (!a.fmt.empty()) {
        auto [d, p] = state->ByLetter(a.fmt.substr(0, 1));
        disk_number = d && p ? d->number : -1;
        drive_index = d && p ? p->index : -1;
        op = "format";
    } else if (a.cre) op = "create";
    else if (!a.del.empty()) op = "delete";
    else if (a.resize) op = "resize";
    else if (a.delfiles && a.whide) op = "delfiles";
    else if (!a.src.empty() && a.whide) op = "copy";
    if (op.empty()) {
        ToolCall::Print("PartAssist: unknown command\r\n");
        WriteLog({"Result: unknown command"});
        return call.Finish(87);
    }
    const kv::world::DiskState* disk = disk_number >= 0 ? state->Disk(disk_number) : nullptr;
    const std::string hard_disk = "Hard Disk: " + (disk_number >= 0 ? std::to_string(disk_number + 1) : std::string("?"));
    if (const auto code = call.Fault("partassist." + op, disk ? disk->number : -1)) {
        // Nothing was done; the log says so, whatever the exit code.
        WriteLog({hard_disk, "Result: " + std::to_string(*code == 0 ? 5 : *code)});
        return call.Finish(*code);
    }
    if (!disk || !disk->present) {
        WriteLog({hard_disk, "Result: no such disk"});
        return call.Finish(2);
    }
    const bool system_disk = std::any_of(disk->partitions.begin(), disk->partitions.end(),
                                         [](const kv::world::PartitionState& p) { return p.system; });
    if (system_disk && op != "list") {
        // The stand-in never changes the disk the tests' own prefix stands on.
        WriteLog({hard_disk, "Result: the system disk is not changed here"});
        return call.Finish(5);
    }

    Outcome out;
    if (op == "list") out = List(*disk);
    else if (op == "init") out = Init(call.world(), *disk);
    else if (op == "format") out = Format(call.world(), *disk, drive_index, a);
    else if (op == "create") out = Create(call.world(), *disk, a);
    else if (op == "delete") out = Delete(call.world(), *disk, a);
    else if (op == "resize") out = Resize(call.world(), *disk, a);
    else out = Files(call.world(), *disk, a);
    out.lines.insert(out.lines.begin(), hard_disk);
    WriteLog(out.lines);
    return call.Finish(out.code);
}
