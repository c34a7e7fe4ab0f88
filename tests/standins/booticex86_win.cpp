// BOOTICEx86 stand-in working on the disk-image world (KELVARIN_DISK_WORLD).
// Disks are counted from 0 (the physical drive number):
//   /device=E: /partitions /activate /quiet
//        the partition behind the letter gets the boot indicator, every other
//        primary entry of its disk loses it
//   /device=N /partitions /firstpart=K /quiet
//        the K-th primary partition from the start of the disk (from 1, in
//        start order, whichever slot holds it) moves into the first slot, the
//        entries before it move down one slot each (old Windows shows a
//        removable disk's first entry only)
//   /device=N:K /partitions /assign_letter /quiet
//        partition K (from 0, in start order) gets the lowest free letter
//        from D, as the mount manager gives one; one that has a letter keeps it
// Faults: "bootice.activate", "bootice.firstpart", "bootice.letter".
// Every call is logged as "bootice".
#include <windows.h>

#include <algorithm>
#include <optional>
#include <string>
#include <vector>

#include "base/Text.h"
#include "world/ToolCall.h"
#include "world/WorldEdit.h"

namespace {

using kv::world::TableEntry;
using kv::world::ToolCall;

void Print(const std::string& text) { ToolCall::Print(text + "\r\n"); }

// Says why and gives the exit code, for `return Failed("...", 2);`.
int Failed(const std::string& text, int code) {
    Print(text);
    return code;
}

std::optional<int> Number(std::string_view text) {
    if (text.empty() || text.size() > 6) return std::nullopt;
    int n = 0;
    for (char c : text) {
        if (c < '0' || c > '9') return std::nullopt;
        n = n * 10 + (c - '0');
    }
    return n;
}

struct Request {
    std::string device;  // as given after "/device="
    bool partitions = false, activate = false, assign = false;
    std::optional<int> firstpart;
};

Request Parse(const std::vector<std::string>& args) {
    Request r;
    for (const std::string& a : args) {
        const std::string lower = kv::LowerAscii(a);
        if (kv::StartsWithText(a, "/device=")) r.device = a.substr(8);
        else if (lower == "/partitions") r.partitions = true;
        else if (lower == "/activate") r.activate = true;
        else if (lower == "/assign_letter") r.assign = true;
        else if (kv::StartsWithText(a, "/firstpart=")) {
            r.firstpart = Number(std::string_view(a).substr(11));
            if (!r.firstpart) r.firstpart = -1;
        }
    }
    return r;
}

int Activate(const ToolCall& call, const std::string& drive) {
    auto state = call.world().Load();
    if (!state) return Failed(state.error, 2);
    auto [d, p] = state->ByLetter(drive);
    if (!p || !d->present) return Failed("Device " + drive + " not found", 2);
    const int disk = d->number, index = p->index;
    auto table = kv::world::ReadEntries(call.world(), disk);
    if (!table) return Failed(table.error, 2);
    if (table->style != kv::world::TableStyle::Mbr) return Failed("Not an MBR disk", 3);
    bool found = false;
    for (TableEntry& e : table->entries) {
        if (e.logical) continue;
        e.active = e.keep == index;
        found = found || e.active;
    }
    if (!found) return Failed(drive + " is not a primary partition", 3);
    if (const kv::Status s = kv::world::WriteEntries(call.world(), disk, *table); !s) return Failed(s.error, 2);
    return 0;
}

int FirstPart(const ToolCall& call, int disk, int k) {
    auto table = kv::world::ReadEntries(call.world(), disk);
    if (!table) return Failed(table.error, 2);
    if (table->style != kv::world::TableStyle::Mbr) return Failed("Not an MBR disk", 3);
    std::vector<TableEntry>& e = table->entries;
    int primaries = 0;
    while (primaries < static_cast<int>(e.size()) && !e[primaries].logical) ++primaries;
    if (k < 1 || k > primaries) return Failed("No partition " + std::to_string(k) + " on the disk", 3);
    std::vector<int> by_start(primaries);
    for (int i = 0; i < primaries; ++i) by_start[i] = i;
    std::stable_sort(by_start.begin(), by_start.end(),
                     [&e](int a, int b) { return e[a].start < e[b].start; });
    const int slot = by_start[k - 1];
    const TableEntry moved = e[slot];
    e.erase(e.begin() + slot);
    e.insert(e.begin(), moved);
    if (const kv::Status s = kv::world::WriteEntries(call.world(), disk, *table); !s) return Failed(s.error, 2);
    return 0;
}

int AssignLetter(const ToolCall& call, int disk, int index) {
    auto state = call.world().Load();
    if (!state) return Failed(state.error, 2);
    const kv::world::DiskState* d = state->Disk(disk);
    if (!d || !d->present) return Failed("Disk " + std::to_string(disk) + " not found", 2);
    const kv::world::PartitionState* p = nullptr;
    for (const auto& x : d->partitions)
        if (x.index == index) p = &x;
    if (!p) return Failed("Partition " + std::to_string(index) + " not found", 3);
    if (!p->letter.empty()) return 0;
    if (p->volume == 0) return Failed("Partition " + std::to_string(index) + " is not a volume", 3);
    const DWORD taken = GetLogicalDrives();
    for (char c = 'D'; c <= 'Z'; ++c) {
        const std::string letter(1, c);
        if ((taken & (1u << (c - 'A'))) || state->Holds(letter)) continue;
        const kv::Status s =
            call.world().DefineLetter(letter + ":", "\\Device\\HarddiskVolume" + std::to_string(p->volume));
        if (!s) return Failed(s.error, 2);
        return 0;
    }
    return Failed("No free drive letter", 3);
}

}  // namespace

int wmain() {
    const ToolCall call("bootice");
    if (!call.Ready()) return ToolCall::kNoWorld;
    const Request r = Parse(call.Args());
    const int actions = int(r.activate) + int(r.assign) + int(r.firstpart.has_value());
    if (!r.partitions || actions != 1 || r.device.empty()) {
        Print("BOOTICE: unknown command line");
        return call.Finish(1);
    }
    if (r.activate) {
        if (r.device.size() != 2 || r.device[1] != ':') return call.Finish(Failed("Not a drive: " + r.device, 1));
        auto state = call.world().Load();
        int disk = -1;
        if (state && state->ByLetter(r.device).first) disk = state->ByLetter(r.device).first->number;
        if (const auto code = call.Fault("bootice.activate", disk)) return call.Finish(*code);
        return call.Finish(Activate(call, r.device));
    }
    const std::size_t colon = r.device.find(':');
    const auto disk = Number(std::string_view(r.device).substr(0, colon));
    const auto index = colon == std::string::npos ? std::optional<int>() : Number(std::string_view(r.device).substr(colon + 1));
    if (!disk || (r.assign && !index) || (!r.assign && colon != std::string::npos))
        return call.Finish(Failed("Bad device: " + r.device, 1));
    if (r.assign) {
        if (const auto code = call.Fault("bootice.letter", *disk)) return call.Finish(*code);
        return call.Finish(AssignLetter(call, *disk, *index));
    }
    if (const auto code = call.Fault("bootice.firstpart", *disk)) return call.Finish(*code);
    return call.Finish(FirstPart(call, *disk, *r.firstpart));
}
