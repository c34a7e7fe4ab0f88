/*
 * Changes a world disk's image and its recorded state together. ReadEntries turns the system's
 * reading of an image into TableState entries, tied to world partitions by their start.
 * WriteEntries runs inside World::Update: it checks the plan, writes the sectors WriteTable
 * builds, then rebuilds the disk's partition list in start order, moving content folders between
 * the parts folder and drive letters. FormatPartition empties a partition's content, updates its
 * state and writes a boot sector. SetBootCode writes raw bytes anywhere outside the MBR's
 * signature and slots.
 */
#include "world/WorldEdit.h"

#include <windows.h>

#include <algorithm>
#include <map>

#include "base/File.h"
#include "base/Handle.h"
#include "base/Text.h"
#include "base/Win.h"
#include "disks/PartitionLayout.h"
#include "world/LayoutWriter.h"
#include "world/SystemTable.h"

namespace kv::world {
namespace {

// Reads four bytes as a little-endian value: bytes 01 02 03 04 give 0x04030201.
std::uint32_t U32(const std::uint8_t* p) {
    return static_cast<std::uint32_t>(p[0]) | static_cast<std::uint32_t>(p[1]) << 8 |
           static_cast<std::uint32_t>(p[2]) << 16 | static_cast<std::uint32_t>(p[3]) << 24;
}

std::string GuidText(const GuidBytes& bytes) { return Guid::Load(bytes.data()).ToString(); }

// A disk counts as the system disk when any of its partitions is flagged system. WriteEntries and
// SetBootCode refuse such a disk.
bool HoldsSystem(const DiskState& d) {
    return std::any_of(d.partitions.begin(), d.partitions.end(), [](const PartitionState& p) { return p.system; });
}


// Strips trailing separators, so "X:\" becomes "X:" and the "\*" pattern EmptyFolder appends is
// not doubled.
std::string Trimmed(std::string path) {
    while (!path.empty() && (path.back() == '\\' || path.back() == '/')) path.pop_back();
    return path;
}

bool EntryExists(const std::string& path) {
    // A dangling link counts as taken too: the lookup of the link itself.
    WIN32_FIND_DATAW fd;
    UniqueFindHandle f(FindFirstFileW(ToWide(path).c_str(), &fd));
    // The path counts as taken when either lookup finds it.
    return f.Valid() || GetFileAttributesW(ToWide(path).c_str()) != INVALID_FILE_ATTRIBUTES;
}

std::string PartsFolder(const World& world, const std::string& folder) { return world.Folder() + "\\parts\\" + folder; }

std::string VolumeDevice(int volume) { return "\\Device\\HarddiskVolume" + std::to_string(volume); }

// The mount manager gives a letter to the file-system types it knows, never
// to hidden ones, and on GPT only to basic data partitions not marked to go
// without one.
bool GetsLetter(const TableEntry& e, TableStyle style) {
    if (style == TableStyle::Gpt) {
        // An empty GPT type counts as basic data. A type that does not parse gets no letter.
        const auto type = Guid::Parse(e.gpt_type.empty() ? std::string(gpt_type::kBasicData) : e.gpt_type);
        return type && type == Guid::Parse(gpt_type::kBasicData) && (e.gpt_attributes & (kGptHidden | kGptNoDriveLetter)) == 0;
    }
    switch (e.mbr_type) {
        // Any MBR type code not listed here gets no letter.
        case 0x01: case 0x04: case 0x06: case 0x07: case 0x0B: case 0x0C: case 0x0E: return true;
        default: return false;
    }
}

// The lowest letter from D that neither the world, nor the partitions being
// made, nor the prefix holds.
std::string FreeLetter(const WorldState& w, const std::vector<PartitionState>& made) {
    // Letters are tried from D to Z. A letter is free only when no partition made earlier in this
    // write holds it, the world does not hold it, it has a device-entry path, and nothing exists
    // at that path. The result is "" when every letter is taken.
    for (char c = 'D'; c <= 'Z'; ++c) {
        const std::string l(1, c);
        const std::string entry = DosDeviceEntry(l);
        const bool taken = std::any_of(made.begin(), made.end(), [&](const PartitionState& p) { return p.letter == l; });
        if (!taken && !w.Holds(l) && !entry.empty() && !EntryExists(entry)) return l;
    }
    return {};
}

// Takes a partition's letter away: its files come back under parts/.
Status DropLetter(const World& world, PartitionState& p) {
    // A partition without a letter is left as it is. After the move succeeds, the letter and its
    // target are cleared.
    if (p.letter.empty()) return Status::Ok();
    if (!MoveFileExW(ToWide(DosDeviceEntry(p.letter)).c_str(), ToWide(PartsFolder(world, p.folder)).c_str(), 0))
        return Status::Fail(LastErrorText("move " + p.letter + ": back"));
    p.letter.clear();
    p.letter_target.clear();
    return Status::Ok();
}

// Writes each buffer at its byte offset, in ascending offset order, as the map keeps them. The
// first failure stops the loop, and the sectors written before it stay written.
Status WriteSectors(const World& world, const DiskState& d, const std::map<std::uint64_t, std::vector<std::uint8_t>>& sectors) {
    UniqueHandle f(CreateFileW(ToWide(world.ImagePath(d)).c_str(), GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE,
                               nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr));
    if (!f) return Status::Fail(LastErrorText("open image"));
    for (const auto& [offset, bytes] : sectors) {
        LARGE_INTEGER at;
        at.QuadPart = static_cast<LONGLONG>(offset);
        DWORD written = 0;
        if (!SetFilePointerEx(f.Get(), at, nullptr, FILE_BEGIN) ||
            !WriteFile(f.Get(), bytes.data(), static_cast<DWORD>(bytes.size()), &written, nullptr) ||
            written != bytes.size())
            return Status::Fail(LastErrorText("write image"));
    }
    return Status::Ok();
}

}  // namespace

void EmptyFolder(const std::wstring& folder) {
    WIN32_FIND_DATAW fd;
    UniqueFindHandle f(FindFirstFileW((folder + L"\\*").c_str(), &fd));
    if (!f) return;
    do {
        const std::wstring name = fd.cFileName;
        if (name == L"." || name == L"..") continue;
        const std::wstring path = folder + L"\\" + name;
        // Attributes are reset first, since a read-only file or folder cannot be deleted. Failed
        // deletions are ignored, and the walk goes on.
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
    // SameText compares whole names, so "fat" gives "FAT" and never matches "FAT32". The spelling
    // returned is the one in this list, for example "exfat" gives "exFAT".
    for (const char* known : {"FAT32", "NTFS", "exFAT", "FAT", "UDF", "ReFS"})
        if (SameText(given, known)) return known;
    return {};
}

Result<TableState> ReadEntries(const World& world, int disk) {
    using R = Result<TableState>;
    const auto state = world.Load();
    if (!state) return R::Fail(state.error);
    const DiskState* d = state->Disk(disk);
    if (!d || !d->present) return R::Fail("no disk " + std::to_string(disk));
    // The entries come from the system's view of the image, and the first sector supplies the boot
    // code and signature. Only used, non-container entries become TableEntries, kept in reporting
    // order.
    const SystemTable t = ReadImageTable(world, *d);
    const auto sector0 = world.ReadImage(disk, 0, 512);
    if (!sector0) return R::Fail(sector0.error);

    TableState out;
    // Sector 0 is read as 512 bytes, whatever the sector size, and boot code and signature are
    // taken from it for every style; on GPT that is the protective MBR.
    out.boot_code.assign(sector0->begin(), sector0->begin() + 440);
    out.signature = U32(sector0->data() + 440);
    // A super floppy reads as style None, which WriteEntries refuses. A raw disk reads as an MBR
    // with no entries.
    out.style = t.kind == TableKind::Gpt ? TableStyle::Gpt : t.kind == TableKind::SuperFloppy ? TableStyle::None : TableStyle::Mbr;
    for (std::size_t i = 0; i < t.entries.size(); ++i) {
        const SystemEntry& e = t.entries[i];
        if (!e.Partition()) continue;
        TableEntry x;
        x.start = e.start;
        x.length = e.length;
        if (e.gpt) {
            x.gpt_type = GuidText(e.type_guid);
            x.gpt_name = e.name;
            x.gpt_attributes = e.attributes;
        } else {
            x.mbr_type = e.type;
            x.active = e.boot;
            // The system reports the four primary slots first, empty ones included, so every index
            // from 4 on is a logical drive.
            x.logical = t.kind == TableKind::Mbr && i >= 4;
        }
        // Entries are linked to partitions by start only. If several partitions share a start, the
        // last one wins; with no match, keep stays -1 and the entry is new.
        for (const PartitionState& p : d->partitions)
            if (p.start == e.start) x.keep = p.index;
        out.entries.push_back(std::move(x));
    }
    return R::Ok(std::move(out));
}

Status WriteEntries(const World& world, int disk, const TableState& table) {
    // All checks come first, then the image is written, then the folders move. d->partitions is
    // replaced only at the very end.
    return world.Update([&](WorldState& w) -> Status {
        DiskState* d = w.Disk(disk);
        if (!d || !d->present) return Status::Fail("no disk " + std::to_string(disk));
        if (HoldsSystem(*d)) return Status::Fail("disk " + std::to_string(disk) + " is the system disk");
        if (table.style == TableStyle::None) return Status::Fail("no table style to write");
        if (table.boot_code.size() > 440) return Status::Fail("boot code beyond byte 440");
        const std::uint32_t ss = d->bytes_per_sector;

        // What each entry continues, and the ids a GPT keeps.
        const SystemTable old = ReadImageTable(world, *d);
        std::vector<PlacedPlan> placed;
        std::vector<bool> kept(d->partitions.size(), false);
        for (std::size_t i = 0; i < table.entries.size(); ++i) {
            const TableEntry& e = table.entries[i];
            PlacedPlan p{{e.mbr_type, e.gpt_type, e.gpt_name, 0, e.logical, e.active}, e.start, e.length, "", e.gpt_attributes};
            // A kept entry must name an existing partition, at most once, at its old start; only
            // its length may differ.
            if (e.keep >= 0) {
                const auto it = std::find_if(d->partitions.begin(), d->partitions.end(),
                                             [&](const PartitionState& q) { return q.index == e.keep; });
                if (it == d->partitions.end()) return Status::Fail("entry " + std::to_string(i) + " keeps no partition");
                const std::size_t k = static_cast<std::size_t>(it - d->partitions.begin());
                if (kept[k]) return Status::Fail("partition " + std::to_string(e.keep) + " kept twice");
                if (it->start != e.start) return Status::Fail("partition " + std::to_string(e.keep) + " cannot move");
                kept[k] = true;
                // A GPT rewritten over a GPT gives each kept partition the unique id of the old
                // entry at the same start, and the disk keeps its disk id below.
                if (table.style == TableStyle::Gpt && old.kind == TableKind::Gpt)
                    for (const SystemEntry& o : old.entries)
                        if (o.start == e.start) p.gpt_id = GuidText(o.id);
            }
            placed.push_back(std::move(p));
        }
        // The id is empty unless both the old and the new table are GPT.
        const std::string disk_id = table.style == TableStyle::Gpt && old.kind == TableKind::Gpt ? GuidText(old.disk_id) : "";
        auto sectors = WriteTable(table.style, d->size, table.signature, placed, ss, disk_id);
        if (!sectors) return Status::Fail(sectors.error);

        // The boot code and signature as given; a table of the other style
        // goes (a GPT's headers, which would otherwise still be found); new
        // partitions lose the boot sector of whatever was there before.
        std::vector<std::uint8_t>& first = (*sectors)[0];
        std::vector<std::uint8_t> code = table.boot_code;
        if (code.empty()) {
            const auto image = world.ReadImage(disk, 0, 440);
            if (!image) return Status::Fail(image.error);
            code = *image;
        }
        // Boot code shorter than 440 bytes replaces only its own length. The rest of the first
        // sector stays as WriteTable built it.
        std::copy(code.begin(), code.end(), first.begin());
        // The signature is stored little-endian at bytes 440..443, the way U32 reads it back.
        for (int b = 0; b < 4; ++b) first[440 + b] = static_cast<std::uint8_t>(table.signature >> (8 * b));
        // The primary GPT header sits in the second sector and the backup in the last one, so
        // these two sectors are zeroed.
        if (table.style == TableStyle::Mbr && old.kind == TableKind::Gpt) {
            (*sectors)[ss].assign(ss, 0);
            (*sectors)[static_cast<std::uint64_t>(d->size - ss)].assign(ss, 0);
        }
        // Only the start sectors that WriteTable does not already write are zeroed, so none of the
        // table's own sectors is overwritten.
        for (const TableEntry& e : table.entries)
            if (e.keep < 0 && !sectors->count(static_cast<std::uint64_t>(e.start)))
                (*sectors)[static_cast<std::uint64_t>(e.start)].assign(ss, 0);
        if (Status s = WriteSectors(world, *d, *sectors); !s) return s;

        // The state Windows shows afterwards. Removed partitions first: their
        // letters and folders are free again.
        for (std::size_t k = 0; k < d->partitions.size(); ++k) {
            if (kept[k]) continue;
            PartitionState& p = d->partitions[k];
            // Dropping the letter first brings the files back under the parts folder, where they
            // are then deleted together with the folder.
            if (Status s = DropLetter(world, p); !s) return s;
            const std::wstring folder = ToWide(PartsFolder(world, p.folder));
            EmptyFolder(folder);
            RemoveDirectoryW(folder.c_str());
        }
        // The table is read back after writing, so each partition gets the number the system would
        // give it.
        const SystemTable now = ReadImageTable(world, *d);
        std::vector<std::size_t> order(table.entries.size());
        for (std::size_t i = 0; i < order.size(); ++i) order[i] = i;
        // Partitions are rebuilt in start order. Entries starting at 300, 100 and 200 MiB give the
        // order 1, 2, 0, so index 0 is the lowest start; equal starts keep their entry order.
        std::stable_sort(order.begin(), order.end(),
                         [&](std::size_t a, std::size_t b) { return table.entries[a].start < table.entries[b].start; });
        // With the world's removable_first_only set, a removable disk mounts only its partition
        // numbered 1.
        const bool first_only = d->removable && w.removable_first_only;
        std::vector<PartitionState> parts;
        std::vector<std::string> folders;
        // The folders of kept partitions are reserved up front, so the names of new folders cannot
        // collide with them.
        for (std::size_t k = 0; k < d->partitions.size(); ++k)
            if (kept[k]) folders.push_back(d->partitions[k].folder);
        for (std::size_t index = 0; index < order.size(); ++index) {
            const TableEntry& e = table.entries[order[index]];
            const auto read = std::find_if(now.entries.begin(), now.entries.end(),
                                           [&](const SystemEntry& x) { return x.Partition() && x.start == e.start; });
            // An entry the system does not read as a partition fails here, after the image has
            // already been written.
            if (read == now.entries.end()) return Status::Fail("the written table does not read back");
            PartitionState p;
            bool was_volume = false;
            if (e.keep >= 0) {
                p = *std::find_if(d->partitions.begin(), d->partitions.end(),
                                  [&](const PartitionState& q) { return q.index == e.keep; });
                was_volume = p.volume != 0;
            } else {
                p.start = e.start;
                // New folders are named <disk>-<index>, then <disk>-<index>-2, -3 and so on while
                // the name is taken. For disk 2, index 1 that gives "2-1", or "2-1-2" when "2-1"
                // exists.
                std::string folder = std::to_string(disk) + "-" + std::to_string(index);
                for (int n = 2; std::find(folders.begin(), folders.end(), folder) != folders.end() ||
                                EntryExists(PartsFolder(world, folder));
                     ++n)
                    folder = std::to_string(disk) + "-" + std::to_string(index) + "-" + std::to_string(n);
                folders.push_back(folder);
                p.folder = folder;
                if (!ForceDirectories(PartsFolder(world, folder))) return Status::Fail("cannot make " + folder);
            }
            // Index and number are set anew for every partition, kept ones included, and the
            // length follows the entry.
            p.index = static_cast<int>(index);
            p.number = static_cast<int>(read->number);
            p.length = e.length;
            const bool reserved = read->gpt && read->type_guid == kReservedType;
            // A GPT reserved partition is never mounted, and neither is one left out by
            // removable_first_only. Both lose their letter and their volume.
            const bool mounted = !reserved && (!first_only || p.number == 1);
            if (!mounted) {
                if (Status s = DropLetter(world, p); !s) return s;
                p.volume = 0;
            } else if (!was_volume) {
                p.volume = w.next_volume++;
                if (e.keep < 0 && GetsLetter(e, table.style)) {
                    // Passing `parts` skips the letters handed out earlier in this loop, which the
                    // world does not hold yet.
                    const std::string letter = FreeLetter(w, parts);
                    if (!letter.empty()) {
                        // Lettering moves the content folder to the letter's device entry, so the
                        // partition's files live there from then on.
                        if (!MoveFileExW(ToWide(PartsFolder(world, p.folder)).c_str(), ToWide(DosDeviceEntry(letter)).c_str(), 0))
                            return Status::Fail(LastErrorText("letter " + letter));
                        p.letter = letter;
                        p.letter_target = VolumeDevice(p.volume);
                        p.letter_origin = LetterOrigin::MountManager;
                    }
                }
            }
            parts.push_back(std::move(p));
        }
        d->partitions = std::move(parts);
        return Status::Ok();
    });
}

Status FormatPartition(const World& world, int disk, int index, const std::string& fs,
                       const std::optional<std::string>& label) {
    const std::string name = FileSystemName(fs);
    if (name.empty()) return Status::Fail("unknown file system " + fs);
    const auto state = world.Load();
    if (!state) return Status::Fail(state.error);
    const DiskState* d = state->Disk(disk);
    if (!d || !d->present) return Status::Fail("no disk " + std::to_string(disk));
    const auto part = std::find_if(d->partitions.begin(), d->partitions.end(),
                                   [&](const PartitionState& p) { return p.index == index; });
    if (part == d->partitions.end()) return Status::Fail("no partition " + std::to_string(index));
    if (part->system) return Status::Fail("the system partition is never formatted");
    const std::int64_t start = part->start, length = part->length;
    // The serial mixes the tick count with the disk and index; or-ing in 1 keeps it odd, and so
    // never zero.
    const std::uint32_t serial =
        (static_cast<std::uint32_t>(GetTickCount() * 2654435761u) ^ static_cast<std::uint32_t>(disk << 24 | index << 16)) | 1u;

    // The content is emptied before the update. The update then finds the partition again by index
    // and start, and fails if it has changed in between.
    EmptyFolder(ToWide(Trimmed(world.ContentPath(*part))));
    Status updated = world.Update([&](WorldState& w) {
        DiskState* dd = w.Disk(disk);
        PartitionState* p = nullptr;
        if (dd)
            for (auto& q : dd->partitions)
                if (q.index == index && q.start == start) p = &q;
        if (!p) return Status::Fail("the partition went away");
        p->fs = name;
        if (label) p->label = *label;
        p->serial = serial;
        p->dirty = false;
        return Status::Ok();
    });
    if (!updated) return updated;
    // The boot sector is written at the partition's start with the sector size from the earlier
    // load. It gets "" as its label when none is given, even though the state keeps its old label.
    return world.WriteImage(disk, start, BootSector(name, serial, start, length, d->bytes_per_sector, label.value_or("")));
}

Status SetBootCode(const World& world, int disk, std::int64_t offset, const std::vector<std::uint8_t>& bytes) {
    const auto state = world.Load();
    if (!state) return Status::Fail(state.error);
    const DiskState* d = state->Disk(disk);
    if (!d || !d->present) return Status::Fail("no disk " + std::to_string(disk));
    if (HoldsSystem(*d)) return Status::Fail("disk " + std::to_string(disk) + " is the system disk");
    const std::int64_t end = offset + static_cast<std::int64_t>(bytes.size());
    if (offset < 0 || end > d->size) return Status::Fail("boot code outside the disk");
    // Offset 0 with 440 bytes passes, while offset 400 with 50 bytes ends at 450 and is refused.
    // Any offset from 512 on is never checked against the MBR.
    if (offset < 512 && end > 440) return Status::Fail("boot code would reach the MBR's signature and slots");
    return world.WriteImage(disk, offset, bytes);
}

}  // namespace kv::world
