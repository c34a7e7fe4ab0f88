// GDisk32 stand-in working on the disk-image world (KELVARIN_DISK_WORLD).
// The first argument is the disk, counted from 1 (physical drive + 1):
//   N /y /mbr /wipe /p                     an empty MBR table (prints a line
//                                          with "reinitialised")
//   N /y /cre /pri /for /q /y [/sz:MB] [/ntfs] [/v:label] [/end]
//                                          a primary partition of MB MB (all
//                                          of the free space without /sz) in
//                                          the first free space, or at the end
//                                          of the last one with /end, 1 MiB
//                                          aligned, formatted FAT32 (type 0x0C)
//                                          or NTFS (0x07); prints "*CREATED*"
//   N /y /del /all                         every partition goes
//   N /y /del /p:K                         partition K (from 1, in start order) goes
// Faults: "gdisk.wipe", "gdisk.create", "gdisk.delete" (a fault that exits 0
// with other output stands for a create or wipe that did not happen).
// Every call is logged as "gdisk".
#include <windows.h>

#include <algorithm>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "base/Text.h"
#include "world/ToolCall.h"
#include "world/WorldEdit.h"

namespace {

using kv::world::TableEntry;
using kv::world::TableState;
using kv::world::ToolCall;

constexpr std::int64_t kMiB = 1 << 20;

void Print(const std::string& text) { ToolCall::Print(text + "\r\n"); }

struct Request {
    int disk = -1;  // 0-based
    bool wipe = false, create = false, remove = false, all = false, ntfs = false, at_end = false;
    std::int64_t mb = 0;
    int part = 0;  // /p:K
    std::optional<std::string> label;
};

std::optional<std::int64_t> Number(const std::string& text) {
    if (text.empty() || text.size() > 12) return std::nullopt;
    std::int64_t n = 0;
    for (char c : text) {
        if (c < '0' || c > '9') return std::nullopt;
        n = n * 10 + (c - '0');
    }
    return n;
}

std::optional<Request> Parse(const std::vector<std::string>& args) {
    if (args.empty()) return std::nullopt;
    const auto n = Number(args[0]);
    if (!n || *n < 1) return std::nullopt;
    Request r;
    r.disk = static_cast<int>(*n - 1);
    for (std::size_t i = 1; i < args.size(); ++i) {
        const std::string& a = args[i];
        const std::string lower = kv::LowerAscii(a);
        if (lower == "/wipe") r.wipe = true;
        else if (lower == "/cre") r.create = true;
        else if (lower == "/del") r.remove = true;
        else if (lower == "/all") r.all = true;
        else if (lower == "/ntfs") r.ntfs = true;
        else if (lower == "/end") r.at_end = true;
        else if (kv::StartsWithText(a, "/sz:")) {
            const auto mb = Number(a.substr(4));
            if (!mb) return std::nullopt;
            r.mb = *mb;
        } else if (kv::StartsWithText(a, "/p:")) {
            const auto k = Number(a.substr(3));
            if (!k) return std::nullopt;
            r.part = static_cast<int>(*k);
        } else if (kv::StartsWithText(a, "/v:")) {
            r.label = a.substr(3);
        }
    }
    if (int(r.wipe) + int(r.create) + int(r.remove) != 1) return std::nullopt;
    if (r.remove && !r.all && r.part < 1) return std::nullopt;
    return r;
}

std::int64_t AlignUp(std::int64_t v) { return (v + kMiB - 1) / kMiB * kMiB; }
std::int64_t AlignDown(std::int64_t v) { return v / kMiB * kMiB; }

struct Gap {
    std::int64_t start, end;
};

// The free stretches of the disk between its partitions, 1 MiB aligned
// (the first MiB holds the table).
std::vector<Gap> FreeGaps(const TableState& table, std::int64_t disk_size) {
    std::vector<std::pair<std::int64_t, std::int64_t>> used;
    for (const TableEntry& e : table.entries) used.emplace_back(e.start, e.start + e.length);
    std::sort(used.begin(), used.end());
    std::vector<Gap> gaps;
    std::int64_t at = kMiB;
    for (const auto& [s, e] : used) {
        if (AlignDown(s) > AlignUp(at)) gaps.push_back({AlignUp(at), AlignDown(s)});
        at = std::max(at, e);
    }
    if (AlignDown(disk_size) > AlignUp(at)) gaps.push_back({AlignUp(at), AlignDown(disk_size)});
    return gaps;
}

int Wipe(const ToolCall& call, const Request& r) {
    auto table = kv::world::ReadEntries(call.world(), r.disk);
    if (!table) {
        Print("Cannot read disk " + std::to_string(r.disk + 1) + ": " + table.error);
        return 2;
    }
    TableState empty;
    empty.signature = table->signature != 0 ? table->signature : 0x4B560000u + static_cast<std::uint32_t>(r.disk);
    const kv::Status s = kv::world::WriteEntries(call.world(), r.disk, empty);
    if (!s) {
        Print("Cannot write disk " + std::to_string(r.disk + 1) + ": " + s.error);
        return 2;
    }
    Print("Disk " + std::to_string(r.disk + 1) + ": MBR partition table reinitialised");
    return 0;
}

int Create(const ToolCall& call, const Request& r, std::int64_t disk_size) {
    auto table = kv::world::ReadEntries(call.world(), r.disk);
    if (!table) {
        Print("Cannot read disk " + std::to_string(r.disk + 1) + ": " + table.error);
        return 2;
    }
    if (table->style != kv::world::TableStyle::Mbr) {
        Print("Disk " + std::to_string(r.disk + 1) + " has no MBR table");
        return 3;
    }
    const auto primaries = std::count_if(table->entries.begin(), table->entries.end(),
                                         [](const TableEntry& e) { return !e.logical; });
    if (primaries >= 4) {
        Print("No free entry in the partition table");
        return 3;
    }
    const std::int64_t want = r.mb * kMiB;
    std::optional<Gap> place;
    for (const Gap& g : FreeGaps(*table, disk_size))
        if (want == 0 || g.end - g.start >= want) {
            place = g;
            if (!r.at_end) break;
        }
    if (!place) {
        Print("Not enough free space for " + std::to_string(r.mb) + " MB");
        return 3;
    }
    TableEntry e;
    e.length = want == 0 ? place->end - place->start : want;
    e.start = r.at_end ? place->end - e.length : place->start;
    e.mbr_type = r.ntfs ? 0x07 : 0x0C;
    e.keep = -1;
    // The new entry takes the first empty slot: after the primaries.
    auto slot = std::find_if(table->entries.begin(), table->entries.end(), [](const TableEntry& x) { return x.logical; });
    table->entries.insert(slot, e);
    if (const kv::Status s = kv::world::WriteEntries(call.world(), r.disk, *table); !s) {
        Print("Cannot write the partition table: " + s.error);
        return 2;
    }
    const auto state = call.world().Load();
    const kv::world::DiskState* d = state ? state->Disk(r.disk) : nullptr;
    int index = -1;
    if (d)
        for (const auto& p : d->partitions)
            if (p.start == e.start) index = p.index;
    if (index < 0) {
        Print("The new partition is not there");
        return 2;
    }
    const std::string fs = r.ntfs ? "NTFS" : "FAT32";
    if (const kv::Status s = kv::world::FormatPartition(call.world(), r.disk, index, fs, r.label); !s) {
        Print("Format failed: " + s.error);
        return 4;
    }
    Print("Partition " + std::to_string(index + 1) + " *CREATED* (" + std::to_string(e.length / kMiB) + " MB, " + fs +
          ")");
    return 0;
}

int Delete(const ToolCall& call, const Request& r) {
    auto table = kv::world::ReadEntries(call.world(), r.disk);
    if (!table) {
        Print("Cannot read disk " + std::to_string(r.disk + 1) + ": " + table.error);
        return 2;
    }
    if (r.all) {
        table->entries.clear();
    } else {
        // K counts in start order, as the disk's listing shows them.
        const auto it = std::find_if(table->entries.begin(), table->entries.end(),
                                     [&](const TableEntry& e) { return e.keep == r.part - 1; });
        if (it == table->entries.end()) {
            Print("Partition " + std::to_string(r.part) + " not found");
            return 3;
        }
        table->entries.erase(it);
    }
    if (const kv::Status s = kv::world::WriteEntries(call.world(), r.disk, *table); !s) {
        Print("Cannot write the partition table: " + s.error);
        return 2;
    }
    Print(r.all ? "All partitions deleted" : "Partition " + std::to_string(r.part) + " deleted");
    return 0;
}

}  // namespace

int wmain() {
    const ToolCall call("gdisk");
    if (!call.Ready()) return ToolCall::kNoWorld;
    const auto r = Parse(call.Args());
    if (!r) {
        Print("Usage: GDisk32 N /y (/mbr /wipe /p | /cre /pri ... | /del /all | /del /p:K)");
        return call.Finish(1);
    }
    const char* op = r->wipe ? "gdisk.wipe" : r->create ? "gdisk.create" : "gdisk.delete";
    if (const auto code = call.Fault(op, r->disk)) return call.Finish(*code);
    const auto state = call.world().Load();
    const kv::world::DiskState* d = state ? state->Disk(r->disk) : nullptr;
    if (!d || !d->present) {
        Print("Disk " + std::to_string(r->disk + 1) + " not found");
        return call.Finish(2);
    }
    if (r->wipe) return call.Finish(Wipe(call, *r));
    if (r->create) return call.Finish(Create(call, *r, d->size));
    return call.Finish(Delete(call, *r));
}
