/*
 * Serves each disk-platform query from a fresh World::Load(), so changes made by tools in other
 * processes show at once. Disks and volumes come from the world's state, and the layout answers
 * come from the image files themselves through ReadImageLayout. Drive C: is answered by the real
 * system, and the real system's own letters are listed too. The descriptor, layout and
 * define-letter queries first call Failed, which counts the call and applies any injected fault
 * before any lookup is made.
 */
#include "world/WorldDiskPlatform.h"

#include <windows.h>

#include <algorithm>
#include <cstdio>

#include "base/Handle.h"
#include "base/Text.h"
#include "base/Win.h"
#include "disks/DeviceDescriptor.h"
#include "base/os/SystemUtil.h"

namespace kv::world {
namespace {

// Sums the sizes of all files below `folder`, recursing into subfolders. A folder that cannot be
// listed counts as 0. QueryVolume uses the total as a volume's used space.
std::int64_t FolderBytes(const std::wstring& folder) {
    std::int64_t total = 0;
    WIN32_FIND_DATAW fd;
    UniqueFindHandle f(FindFirstFileW((folder + L"\\*").c_str(), &fd));
    if (!f) return 0;
    do {
        const std::wstring name = fd.cFileName;
        if (name == L"." || name == L"..") continue;
        // The high word is widened before the shift, and << binds tighter than |, so both words
        // form one 64-bit size.
        if (fd.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY)
            total += FolderBytes(folder + L"\\" + name);
        else
            total += static_cast<std::int64_t>(fd.nFileSizeHigh) << 32 | fd.nFileSizeLow;
    } while (FindNextFileW(f.Get(), &fd));
    return total;
}

// Matches "C:\" and "C:" in any case; longer forms such as "\\.\C:" do not match.
bool IsSystemRoot(const std::string& root) { return SameText(root, "C:\\") || SameText(root, "C:"); }

}  // namespace

// The image is opened for reading while other handles may still write to it. The reader given to
// ReadDiskLayout refuses any range that ends past disk.size, even when the file is longer, and it
// counts a short read as a failure.
Result<DiskLayout> ReadImageLayout(const World& world, const DiskState& disk) {
    UniqueHandle f(CreateFileW(ToWide(world.ImagePath(disk)).c_str(), GENERIC_READ,
                               FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL,
                               nullptr));
    if (!f) return Result<DiskLayout>::Fail(LastErrorText("open image"));
    const DiskReader reader = [&](std::uint64_t offset, std::size_t size, std::uint8_t* out) {
        LARGE_INTEGER at;
        at.QuadPart = static_cast<LONGLONG>(offset);
        DWORD got = 0;
        return offset + size <= static_cast<std::uint64_t>(disk.size) &&
               SetFilePointerEx(f.Get(), at, nullptr, FILE_BEGIN) &&
               ReadFile(f.Get(), out, static_cast<DWORD>(size), &got, nullptr) && got == size;
    };
    return ReadDiskLayout(reader, static_cast<std::uint64_t>(disk.size), disk.bytes_per_sector);
}

// Hit counts the call of `op`. On a fault, the fault is applied to `disk` first; DefineLetter
// passes -1 when it finds no disk. The error text is the fault's output, or "<op> failed
// (injected)" when that output is empty.
std::optional<std::string> WorldDiskPlatform::Failed(const std::string& op, int disk) {
    const auto fault = world_.Hit(op);
    if (!fault) return std::nullopt;
    world_.ApplyFault(*fault, disk);
    return fault->output.empty() ? op + " failed (injected)" : fault->output;
}

Result<std::vector<std::uint8_t>> WorldDiskPlatform::DeviceDescriptor(int disk) {
    using R = Result<std::vector<std::uint8_t>>;
    // The fault check comes before the load, so an injected fault fires even for an absent disk.
    if (auto error = Failed("descriptor", disk)) return R::Fail(*error);
    const auto state = world_.Load();
    if (!state) return R::Fail(state.error);
    const DiskState* d = state->Disk(disk);
    if (!d || !d->present) return R::Fail("no disk " + std::to_string(disk));
    DeviceDescriptorFacts facts;
    facts.RemovableMedia = d->removable;
    facts.BusType = d->bus;
    facts.Vendor = d->vendor;
    facts.Product = d->product;
    facts.Revision = d->revision;
    facts.Serial = d->serial;
    return R::Ok(EncodeDeviceDescriptor(facts));
}

Result<DiskGeometryFacts> WorldDiskPlatform::Geometry(int disk) {
    using R = Result<DiskGeometryFacts>;
    // No fault is injected for this query. MediaType depends only on the removable flag.
    const auto state = world_.Load();
    if (!state) return R::Fail(state.error);
    const DiskState* d = state->Disk(disk);
    if (!d || !d->present) return R::Fail("no disk " + std::to_string(disk));
    DiskGeometryFacts g;
    g.MediaType = d->removable ? 11 : 12;
    g.Size = d->size;
    g.BytesPerSector = d->bytes_per_sector;
    return R::Ok(g);
}

DiskOpen WorldDiskPlatform::OpenExclusive(int disk) {
    // A failed load reads as a missing disk, not as an error.
    const auto state = world_.Load();
    const DiskState* d = state ? state->Disk(disk) : nullptr;
    if (!d || !d->present) return DiskOpen::Missing;
    return d->busy ? DiskOpen::Busy : DiskOpen::Free;
}

Result<std::vector<std::uint8_t>> WorldDiskPlatform::DriveLayout(int disk) {
    using R = Result<std::vector<std::uint8_t>>;
    if (auto error = Failed("layout", disk)) return R::Fail(*error);
    const auto state = world_.Load();
    if (!state) return R::Fail(state.error);
    const DiskState* d = state->Disk(disk);
    if (!d || !d->present) return R::Fail("no disk " + std::to_string(disk));
    // The table is re-read from the image on every call and then encoded in the layout form the
    // seam expects.
    const auto layout = ReadImageLayout(world_, *d);
    if (!layout) return R::Fail(layout.error);
    return R::Ok(EncodeDriveLayout(*layout));
}

std::vector<std::string> WorldDiskPlatform::LogicalDrives() {
    // The prefix's own drives count too: a letter they hold is not free, even
    // though the world never hands it out.
    std::vector<std::string> drives{"C:\\"};
    for (const std::string& root : GetLogicalDriveList())
        if (root.size() >= 3 && std::find(drives.begin(), drives.end(), UpperAscii(root)) == drives.end())
            drives.push_back(UpperAscii(root));
    if (const auto state = world_.Load())
        for (const auto& d : state->disks)
            for (const auto& p : d.partitions)
                if (d.present && !p.letter.empty() && !p.system) drives.push_back(p.letter + ":\\");
    // The sort gives letter order, for example C:\, D:\, F:\.
    std::sort(drives.begin(), drives.end());
    return drives;
}

std::uint32_t WorldDiskPlatform::DriveType(const std::string& root) {
    // C: is always fixed. Any root that the world does not hold on a present disk reports no root
    // directory.
    if (IsSystemRoot(root)) return DRIVE_FIXED;
    auto state = world_.Load();
    if (!state) return DRIVE_NO_ROOT_DIR;
    auto [d, p] = state->ByLetter(root);
    if (!p || !d->present) return DRIVE_NO_ROOT_DIR;
    return d->removable ? DRIVE_REMOVABLE : DRIVE_FIXED;
}

ExtentsAnswer WorldDiskPlatform::VolumeExtents(const std::string& path) {
    ExtentsAnswer answer;
    auto state = world_.Load();
    if (!state) return answer;
    std::string p = path;
    // Both device prefixes are four characters long, so "\\.\HarddiskVolume3" and
    // "HarddiskVolume3" are read alike.
    if (StartsWithText(p, "\\\\.\\") || StartsWithText(p, "\\\\?\\")) p = p.substr(4);
    int n = 0;
    char tail = 0;
    std::pair<DiskState*, PartitionState*> found;
    // A return of 1 means the number ended the string: "HARDDISKVOLUME3" gives n = 3.
    // "HARDDISKVOLUME3\" also fills `tail`, returns 2 and goes on to the letter lookup.
    if (std::sscanf(UpperAscii(p).c_str(), "HARDDISKVOLUME%d%c", &n, &tail) == 1) {
        // A number outside 1..HighestVolume is no volume. A number in range that no partition
        // targets gives an empty extent list, with no_such_volume left false.
        if (n < 1 || n > state->HighestVolume()) {
            answer.no_such_volume = true;
            return answer;
        }
        found = state->ByTarget("\\Device\\HarddiskVolume" + std::to_string(n));
    } else {
        found = state->ByLetter(p);
        if (!found.second) {
            answer.no_such_volume = true;
            return answer;
        }
    }
    auto [d, part] = found;
    // A partition held on an absent disk also gives no extents, but it is not flagged as missing.
    if (part && d->present) answer.extents.push_back({d->number, part->start, part->length});
    return answer;
}

Result<RawLayoutEntry> WorldDiskPlatform::VolumePartitionEntry(const std::string& path) {
    using R = Result<RawLayoutEntry>;
    auto state = world_.Load();
    if (!state) return R::Fail(state.error);
    auto [d, part] = state->ByLetter(path);
    if (!part || !d->present) return R::Fail("no volume " + path);
    const auto layout = ReadImageLayout(world_, *d);
    if (!layout) return R::Fail(layout.error);
    // The volume is matched to its layout entry by exact start and length, so a world length that
    // differs from the table gives "no entry".
    for (const auto& e : layout->Entries)
        if (e.StartOffset == part->start && e.Length == part->length) return R::Ok(EncodeLayoutEntry(e));
    return R::Fail("no entry for " + path);
}

VolumeFacts WorldDiskPlatform::QueryVolume(const std::string& root) {
    VolumeFacts facts;
    // Label, file system, serial and space come from the real C:, each only when its own query
    // succeeds.
    if (IsSystemRoot(root)) {
        wchar_t label[MAX_PATH + 1] = {}, fs[MAX_PATH + 1] = {};
        DWORD serial = 0;
        if (GetVolumeInformationW(L"C:\\", label, MAX_PATH + 1, &serial, nullptr, nullptr, fs, MAX_PATH + 1))
            facts.info = VolumeFacts::Info{FromWide(label), FromWide(fs), serial};
        ULARGE_INTEGER caller_free, total;
        if (GetDiskFreeSpaceExW(L"C:\\", &caller_free, &total, nullptr))
            facts.space = VolumeFacts::Space{static_cast<std::int64_t>(caller_free.QuadPart),
                                             static_cast<std::int64_t>(total.QuadPart)};
        return facts;
    }
    auto state = world_.Load();
    if (!state) return facts;
    auto [d, p] = state->ByLetter(root);
    // A raw volume answers neither query, like an unformatted stick.
    if (!p || !d->present || p->fs.empty()) return facts;
    facts.info = VolumeFacts::Info{p->label, p->fs, p->serial};
    // Free space is the length minus the bytes of the files under the letter, clamped at 0. A 100
    // MiB partition holding 30 MiB of files reports 70 MiB free and 100 MiB total.
    const std::int64_t used = FolderBytes(ToWide(p->letter + ":"));
    facts.space = VolumeFacts::Space{std::max<std::int64_t>(0, p->length - used), p->length};
    return facts;
}

bool WorldDiskPlatform::IsVolumeReady(const std::string& root) {
    if (IsSystemRoot(root)) return true;
    auto state = world_.Load();
    if (!state) return false;
    auto [d, p] = state->ByLetter(root);
    // Ready means lettered, on a present disk, and formatted; a raw volume is not ready.
    return p && d->present && !p->fs.empty();
}

Status WorldDiskPlatform::DefineLetter(const std::string& drive, const std::string& target) {
    {
        // This loaded state lives only inside the block. It serves just to find the target's disk
        // number for the fault check, or -1 when no partition has that target.
        auto state = world_.Load();
        auto found = state ? state->ByTarget(target) : std::pair<DiskState*, PartitionState*>{};
        if (auto error = Failed("define-letter", found.first ? found.first->number : -1)) {
            // An injected failure is logged as a mountmgr call with exit code 1, and the world's
            // letters stay unchanged.
            world_.LogCall({"mountmgr", "", "define " + drive + " " + target, 1});
            return Status::Fail(*error);
        }
    }
    return world_.DefineLetter(drive, target);
}

Status WorldDiskPlatform::RemoveLetter(const std::string& drive, const std::string& target) {
    // An empty target would mean "any" to the world; the seam always names one.
    if (target.empty()) return Status::Fail("no target");
    return world_.RemoveLetter(drive, target);
}

Status WorldDiskPlatform::DeleteMountPoint(const std::string& root) {
    // Relies on the empty target to remove the letter, whatever it points at.
    return world_.RemoveLetter(root, "");
}

void WorldDiskPlatform::NotifyDriveRemoved(const std::string& drive) {
    // The notification is only logged; the world's state does not change.
    world_.LogCall({"mountmgr", "", "notify-removed " + drive, 0});
}

std::string WorldDiskPlatform::ParentDeviceId(const std::string& drive) {
    auto state = world_.Load();
    if (!state) return {};
    // For C:, the parent id of the first disk holding a system partition, whether or not it is
    // present. With no such partition, the lookup falls through to the letter.
    if (IsSystemRoot(drive))
        for (const auto& d : state->disks)
            for (const auto& p : d.partitions)
                if (p.system) return d.parent_id;
    auto [d, p] = state->ByLetter(drive);
    return p && d->present ? d->parent_id : std::string();
}

}  // namespace kv::world
