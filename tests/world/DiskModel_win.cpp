// The world's model of the disk backend's system calls. Each function below
// stands for the Windows function of its name and is written from what the
// documentation of that function and of the device queries says, not from
// the program's backend; where the documentation names no error for a case,
// the comment says which one the model gives.
#include "world/DiskModel.h"

#include <windows.h>
#include <winioctl.h>

#include <algorithm>
#include <cstddef>
#include <cstdio>
#include <cstring>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "base/Handle.h"
#include "base/Text.h"
#include "base/Win.h"
#include "disks/RecordLayouts.h"
#include "world/DiskWorld.h"
#include "world/SystemTable.h"

namespace kv::world {
namespace {

// --- The records the model fills ---------------------------------------------
// They are the system's own (winioctl.h, setupapi.h). These pin them to the
// sizes and places the documentation gives, and to the offsets the program's
// parsers read (disks/RecordLayouts.h): a header that moved a field stops
// the build here instead of letting the model and the parsers agree on a
// wrong record.
namespace rd = rec::descriptor;
namespace rl = rec::drive_layout;
namespace rp = rec::partition_entry;
namespace rv = rec::volume_extents;
static_assert(sizeof(STORAGE_PROPERTY_QUERY) == 12 && offsetof(STORAGE_PROPERTY_QUERY, AdditionalParameters) == 8);
static_assert(sizeof(STORAGE_DESCRIPTOR_HEADER) == 8 && offsetof(STORAGE_DESCRIPTOR_HEADER, Size) == rd::kSize);
static_assert(sizeof(STORAGE_DEVICE_DESCRIPTOR) == rd::kRecordSize &&
              offsetof(STORAGE_DEVICE_DESCRIPTOR, RemovableMedia) == rd::kRemovableMedia &&
              offsetof(STORAGE_DEVICE_DESCRIPTOR, VendorIdOffset) == rd::kVendorIdOffset &&
              offsetof(STORAGE_DEVICE_DESCRIPTOR, ProductIdOffset) == rd::kProductIdOffset &&
              offsetof(STORAGE_DEVICE_DESCRIPTOR, ProductRevisionOffset) == rd::kProductRevisionOffset &&
              offsetof(STORAGE_DEVICE_DESCRIPTOR, SerialNumberOffset) == rd::kSerialNumberOffset &&
              offsetof(STORAGE_DEVICE_DESCRIPTOR, BusType) == rd::kBusType);
static_assert(sizeof(DISK_GEOMETRY) == 24 && offsetof(DISK_GEOMETRY, BytesPerSector) == 20 &&
              offsetof(DISK_GEOMETRY_EX, DiskSize) == 24 && offsetof(DISK_GEOMETRY_EX, Data) == 32);
static_assert(sizeof(DISK_PARTITION_INFO) == 24 && sizeof(DISK_DETECTION_INFO) == 56);
static_assert(offsetof(DRIVE_LAYOUT_INFORMATION_EX, PartitionEntry) == rl::kPartitionEntry &&
              offsetof(DRIVE_LAYOUT_INFORMATION_EX, PartitionCount) == rl::kPartitionCount &&
              offsetof(DRIVE_LAYOUT_INFORMATION_EX, Gpt.MaxPartitionCount) == rl::kGptMaxPartitionCount);
static_assert(sizeof(PARTITION_INFORMATION_EX) == rp::kRecordSize &&
              offsetof(PARTITION_INFORMATION_EX, PartitionNumber) == rp::kPartitionNumber &&
              offsetof(PARTITION_INFORMATION_EX, Mbr.HiddenSectors) == rp::kMbrHiddenSectors &&
              offsetof(PARTITION_INFORMATION_EX, Gpt.Name) == rp::kGptName);
static_assert(sizeof(VOLUME_DISK_EXTENTS) == rv::kRecordSize && sizeof(DISK_EXTENT) == rv::kExtentSize &&
              offsetof(VOLUME_DISK_EXTENTS, Extents) == rv::kExtents);
static_assert(sizeof(STORAGE_DEVICE_NUMBER) == 12 && offsetof(STORAGE_DEVICE_NUMBER, PartitionNumber) == 8);
static_assert(offsetof(SP_DEVICE_INTERFACE_DETAIL_DATA_W, DevicePath) == 4);
#ifdef _WIN64
static_assert(sizeof(SP_DEVICE_INTERFACE_DATA) == 32 && sizeof(SP_DEVINFO_DATA) == 32 &&
              sizeof(SP_DEVICE_INTERFACE_DETAIL_DATA_W) == 8);
#else
// The setup records are packed on 32-bit Windows.
static_assert(sizeof(SP_DEVICE_INTERFACE_DATA) == 28 && sizeof(SP_DEVINFO_DATA) == 28 &&
              sizeof(SP_DEVICE_INTERFACE_DETAIL_DATA_W) == 6);
#endif

constexpr GUID kDiskInterface = {0x53f56307, 0xb6bf, 0x11d0, {0x94, 0xf2, 0x00, 0xa0, 0xc9, 0x1e, 0xfb, 0x8b}};
constexpr GUID kDiskDriveClass = {0x4d36e967, 0xe325, 0x11ce, {0xbf, 0xc1, 0x08, 0x00, 0x2b, 0xe1, 0x03, 0x18}};
constexpr wchar_t kDiskInterfaceTail[] = L"#{53f56307-b6bf-11d0-94f2-00a0c91efb8b}";

// An unplugged device behind a handle that is still open.
constexpr DWORD kGone = ERROR_DEVICE_NOT_CONNECTED;

// --- Names -------------------------------------------------------------------

std::wstring Upper(std::wstring s) {
    for (wchar_t& c : s)
        if (c >= L'a' && c <= L'z') c = static_cast<wchar_t>(c - L'a' + L'A');
    return s;
}

bool Starts(const std::wstring& upper, const wchar_t* prefix) { return upper.rfind(prefix, 0) == 0; }

// Volume GUIDs the world makes up: one per volume number, one per CD-ROM.
constexpr std::uint32_t kVolumeSeed = 0x4B56564F, kCdRomSeed = 0x4B564344;

std::wstring GuidText(std::uint32_t seed, int n) {
    wchar_t buf[40];
    std::swprintf(buf, 40, L"{%08X-4C55-4D45-8000-%012X}", seed, static_cast<unsigned>(n));
    return buf;
}

std::wstring VolumePath(std::uint32_t seed, int n) { return L"\\\\?\\Volume" + GuidText(seed, n) + L"\\"; }

// "VOLUME{...}" (upper case, no prefix, no trailing backslash) -> seed and number.
bool ParseVolumeGuid(const std::wstring& upper, std::uint32_t& seed, int& n) {
    if (upper.size() != 6 + 38 || upper.back() != L'}') return false;
    unsigned s = 0;
    unsigned long long number = 0;
    if (std::swscanf(upper.c_str(), L"VOLUME{%8X-4C55-4D45-8000-%12llX}", &s, &number) != 2) return false;
    if (number > 0x7FFFFFFF || upper != L"VOLUME" + Upper(GuidText(s, static_cast<int>(number)))) return false;
    seed = s;
    n = static_cast<int>(number);
    return s == kVolumeSeed || s == kCdRomSeed;
}

std::wstring InterfacePath(const DiskState& d) {
    std::string id = LowerAscii(d.instance_id);
    std::replace(id.begin(), id.end(), '\\', '#');
    return L"\\\\?\\" + ToWide(id) + kDiskInterfaceTail;
}

std::wstring VolumeDeviceName(int volume) { return L"\\Device\\HarddiskVolume" + std::to_wstring(volume); }

DEVINST DiskNode(int disk) { return static_cast<DEVINST>(0x1000 + 2 * disk); }
DEVINST ParentNode(int disk) { return static_cast<DEVINST>(0x1001 + 2 * disk); }

// --- The world as the calls see it -------------------------------------------

struct View {
    std::optional<World> world;
    WorldState state;
};

View Look() {
    View v;
    v.world = World::FromEnvironment();
    if (v.world) {
        auto s = v.world->Load();
        if (s) v.state = std::move(*s);
        else v.world.reset();
    }
    return v;
}

std::optional<DWORD> Faulted(const View& v, const char* op, int disk) {
    if (!v.world) return std::nullopt;
    const auto f = v.world->Hit(op);
    if (!f) return std::nullopt;
    v.world->ApplyFault(*f, disk);
    return f->exit_code ? f->exit_code : static_cast<DWORD>(ERROR_GEN_FAILURE);
}

// What a drive letter is in the world.
struct Letter {
    DiskState* disk = nullptr;
    PartitionState* part = nullptr;
    const DanglingLetter* dangling = nullptr;
    const CdRomState* cdrom = nullptr;
    bool Held() const { return part || dangling || cdrom; }
    // It exists: the mount manager takes its letters away with the disk; a
    // defined letter stays when its target goes.
    bool Exists() const {
        return dangling || cdrom || (part && (part->letter_origin == LetterOrigin::DosDevice || disk->present));
    }
};

Letter FindLetter(WorldState& s, wchar_t c) {
    Letter l;
    if (!((c >= L'A' && c <= L'Z') || (c >= L'a' && c <= L'z'))) return l;
    const std::string letter(1, static_cast<char>(AsciiUpper(static_cast<char>(c))));
    auto [disk, part] = s.ByLetter(letter);
    l.disk = disk;
    l.part = part;
    for (const auto& d : s.dangling)
        if (d.letter == letter) l.dangling = &d;
    for (const auto& cd : s.cdroms)
        if (cd.letter == letter) l.cdrom = &cd;
    return l;
}

// The volume a letter leads to now, if any: a defined letter leads where its
// target does, so a volume that arrived again under a new number is no
// longer behind it.
PartitionState* LetterVolume(WorldState& s, const Letter& l) {
    if (!l.part || !l.disk->present || l.part->volume == 0) return nullptr;
    if (l.part->letter_origin == LetterOrigin::DosDevice && s.ByTarget(l.part->letter_target).second != l.part)
        return nullptr;
    return l.part;
}

// "X:\" (or with `bare` also "X:"), else 0.
wchar_t DriveOf(const std::wstring& path, bool bare) {
    const bool shape = (path.size() == 3 && path[2] == L'\\') || (bare && path.size() == 2);
    if (!shape || path[1] != L':') return 0;
    const wchar_t c = path[0];
    return (c >= L'A' && c <= L'Z') || (c >= L'a' && c <= L'z') ? c : 0;
}

bool RealDrive(wchar_t c) {
    const int i = AsciiUpper(static_cast<char>(c)) - 'A';
    return i >= 0 && i < 26 && (::GetLogicalDrives() & (1u << i));
}

std::int64_t FolderBytes(const std::wstring& folder) {
    std::int64_t total = 0;
    WIN32_FIND_DATAW fd;
    UniqueFindHandle f(FindFirstFileW((folder + L"\\*").c_str(), &fd));
    if (!f) return 0;
    do {
        const std::wstring name = fd.cFileName;
        if (name == L"." || name == L"..") continue;
        if (fd.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) total += FolderBytes(folder + L"\\" + name);
        else total += static_cast<std::int64_t>(fd.nFileSizeHigh) << 32 | fd.nFileSizeLow;
    } while (FindNextFileW(f.Get(), &fd));
    return total;
}

// --- Open things -------------------------------------------------------------

enum class Kind { Disk, Volume, CdRom, Folder, Other };

struct Opened {
    Kind kind = Kind::Other;
    int number = 0;  // disk, volume or CD-ROM number
    DWORD access = 0;
    DWORD share = 0;
    std::int64_t position = 0;  // where the next read of a disk starts
};

struct Search {
    std::vector<std::wstring> names;
    std::size_t next = 0;
};

struct DeviceList {
    GUID guid{};
    std::vector<int> disks;
};

class Handles {
public:
    std::mutex lock;
    std::map<std::uintptr_t, Opened> opened;
    std::map<std::uintptr_t, Search> searches;
    std::map<std::uintptr_t, DeviceList> lists;
    // Far above the handles the system gives out, so the two never meet.
    HANDLE Next() {
        last_ += 4;
        return reinterpret_cast<HANDLE>(last_);
    }

private:
    std::uintptr_t last_ = 0x4B560000;
};

Handles& Table() {
    static Handles handles;
    return handles;
}

std::uintptr_t Key(HANDLE h) { return reinterpret_cast<std::uintptr_t>(h); }

// The data access an open asks for: the sharing rules look at nothing else.
constexpr DWORD kRead = FILE_READ_DATA | FILE_EXECUTE;
constexpr DWORD kWrite = FILE_WRITE_DATA | FILE_APPEND_DATA;

DWORD DataAccess(DWORD access) {
    DWORD a = access;
    if (a & GENERIC_READ) a |= FILE_READ_DATA;
    if (a & GENERIC_WRITE) a |= kWrite;
    if (a & GENERIC_EXECUTE) a |= FILE_EXECUTE;
    if (a & (GENERIC_ALL | MAXIMUM_ALLOWED)) a |= kRead | kWrite | DELETE;
    return a & (kRead | kWrite | DELETE);
}

bool Denied(DWORD access, DWORD share) {
    return ((access & kRead) && !(share & FILE_SHARE_READ)) || ((access & kWrite) && !(share & FILE_SHARE_WRITE)) ||
           ((access & DELETE) && !(share & FILE_SHARE_DELETE));
}

// An open without data access is never refused for sharing, and never
// refuses another.
bool Conflicts(DWORD access, DWORD share, DWORD other_access, DWORD other_share) {
    if (!access || !other_access) return false;
    return Denied(access, other_share) || Denied(other_access, share);
}

// The other process a busy disk or volume stands for: it reads and writes,
// and lets others read and write too.
constexpr DWORD kHolderAccess = kRead | kWrite;
constexpr DWORD kHolderShare = FILE_SHARE_READ | FILE_SHARE_WRITE;

BOOL Fail(DWORD error) {
    SetLastError(error);
    return FALSE;
}

HANDLE FailHandle(DWORD error) {
    SetLastError(error);
    return INVALID_HANDLE_VALUE;
}

// What a device path opens, or the error of opening it.
DWORD Resolve(View& v, const std::wstring& path, DWORD flags, Opened& o) {
    const std::wstring u = Upper(path);
    auto number_after = [&](std::size_t at, int& n) {
        if (at >= u.size()) return false;
        n = 0;
        for (std::size_t i = at; i < u.size(); ++i) {
            if (u[i] < L'0' || u[i] > L'9' || n > 100000) return false;
            n = n * 10 + (u[i] - L'0');
        }
        return true;
    };
    int n = 0;
    if (Starts(u, L"\\\\.\\PHYSICALDRIVE")) {
        const DiskState* d = number_after(17, n) ? v.state.Disk(n) : nullptr;
        if (!d || !d->present) return ERROR_FILE_NOT_FOUND;
        o = {Kind::Disk, n};
        return 0;
    }
    if (Starts(u, L"\\\\.\\HARDDISKVOLUME")) {
        if (!number_after(18, n)) return ERROR_FILE_NOT_FOUND;
        auto [d, p] = v.state.ByVolume(n);
        if (!p || !d->present) return ERROR_FILE_NOT_FOUND;
        o = {Kind::Volume, n};
        return 0;
    }
    if (Starts(u, L"\\\\?\\VOLUME{") || Starts(u, L"\\\\.\\VOLUME{")) {
        std::wstring name = u.substr(4);
        const bool folder = !name.empty() && name.back() == L'\\';
        if (folder) name.pop_back();
        std::uint32_t seed = 0;
        if (!ParseVolumeGuid(name, seed, n)) return ERROR_FILE_NOT_FOUND;
        if (seed == kCdRomSeed) {
            if (std::none_of(v.state.cdroms.begin(), v.state.cdroms.end(), [&](const auto& c) { return c.number == n; }))
                return ERROR_FILE_NOT_FOUND;
            o = {Kind::CdRom, n};
        } else {
            auto [d, p] = v.state.ByVolume(n);
            if (!p || !d->present) return ERROR_FILE_NOT_FOUND;
            o = {Kind::Volume, n};
        }
        // With its trailing backslash the name is the volume's root folder,
        // which opens only for backup semantics and is no device.
        if (folder) {
            if (!(flags & FILE_FLAG_BACKUP_SEMANTICS)) return ERROR_ACCESS_DENIED;
            o.kind = Kind::Folder;
        }
        return 0;
    }
    if (Starts(u, L"\\\\.\\") && (u.size() == 6 || (u.size() == 7 && u[6] == L'\\')) && u[5] == L':') {
        const wchar_t c = u[4];
        Letter l = FindLetter(v.state, c);
        if (l.cdrom) {
            o = {Kind::CdRom, l.cdrom->number};
        } else if (l.Held()) {
            PartitionState* p = LetterVolume(v.state, l);
            if (!p) return ERROR_FILE_NOT_FOUND;
            o = {Kind::Volume, p->volume};
        } else if (RealDrive(c)) {
            o = {Kind::Other, 0};  // a drive of the prefix, on no disk of the world
        } else {
            return ERROR_FILE_NOT_FOUND;
        }
        if (u.size() == 7) {
            if (!(flags & FILE_FLAG_BACKUP_SEMANTICS)) return ERROR_ACCESS_DENIED;
            o.kind = Kind::Folder;
        }
        return 0;
    }
    if (Starts(u, L"\\\\?\\")) {
        for (const DiskState& d : v.state.disks)
            if (Upper(InterfacePath(d)) == u) {
                if (!d.present) return ERROR_FILE_NOT_FOUND;
                o = {Kind::Disk, d.number};
                return 0;
            }
    }
    // The model opens devices; files are the file system's.
    return ERROR_PATH_NOT_FOUND;
}

// The disk a handle's device is on now (for faults and sharing), or -1.
int DiskOf(View& v, const Opened& o) {
    if (o.kind == Kind::Disk) return o.number;
    if (o.kind == Kind::Volume) {
        auto [d, p] = v.state.ByVolume(o.number);
        return d ? d->number : -1;
    }
    return -1;
}

// --- CreateFileW, CloseHandle ------------------------------------------------

HANDLE WINAPI ModelCreateFile(LPCWSTR name, DWORD access, DWORD share, LPSECURITY_ATTRIBUTES, DWORD disposition,
                              DWORD flags, HANDLE) {
    if (!name) return FailHandle(ERROR_PATH_NOT_FOUND);
    View v = Look();
    Opened o;
    const DWORD resolved = Resolve(v, name, flags, o);
    if (const auto e = Faulted(v, "open", resolved ? -1 : DiskOf(v, o))) return FailHandle(*e);
    if (resolved) return FailHandle(resolved);
    // Devices exist or do not; they are opened, never created.
    if (disposition != OPEN_EXISTING) return FailHandle(ERROR_INVALID_PARAMETER);
    o.access = DataAccess(access);
    o.share = share;
    bool held = false;
    if (o.kind == Kind::Disk) held = v.state.Disk(o.number)->busy;
    if (o.kind == Kind::Volume) held = v.state.ByVolume(o.number).second->busy;
    if (held && Conflicts(o.access, o.share, kHolderAccess, kHolderShare)) return FailHandle(ERROR_SHARING_VIOLATION);
    Handles& t = Table();
    std::scoped_lock lock(t.lock);
    for (const auto& [key, other] : t.opened)
        if (other.kind == o.kind && other.number == o.number && o.kind != Kind::Other &&
            Conflicts(o.access, o.share, other.access, other.share))
            return FailHandle(ERROR_SHARING_VIOLATION);
    const HANDLE h = t.Next();
    t.opened[Key(h)] = o;
    return h;
}

BOOL WINAPI ModelCloseHandle(HANDLE h) {
    Handles& t = Table();
    std::scoped_lock lock(t.lock);
    if (t.opened.erase(Key(h)) == 0) return Fail(ERROR_INVALID_HANDLE);
    return TRUE;
}

// Reads of a disk handle, from its image: whole sectors only, as a disk opened
// without the cache demands; a read that reaches the end of the disk gets
// what is left. Fault operation "read".
BOOL WINAPI ModelReadFile(HANDLE h, LPVOID buffer, DWORD size, LPDWORD done, LPOVERLAPPED overlapped) {
    if (done) *done = 0;
    Opened o;
    {
        Handles& t = Table();
        std::scoped_lock lock(t.lock);
        const auto it = t.opened.find(Key(h));
        if (it == t.opened.end()) return Fail(ERROR_INVALID_HANDLE);
        o = it->second;
    }
    if (overlapped || !done) return Fail(ERROR_INVALID_PARAMETER);
    if (o.kind != Kind::Disk) return Fail(ERROR_INVALID_FUNCTION);
    if (!(o.access & FILE_READ_DATA)) return Fail(ERROR_ACCESS_DENIED);
    View v = Look();
    const DiskState* d = v.state.Disk(o.number);
    if (!v.world || !d || !d->present) return Fail(ERROR_NOT_READY);
    if (const auto e = Faulted(v, "read", d->number)) return Fail(*e);
    if (d->bytes_per_sector == 0 || size % d->bytes_per_sector != 0) return Fail(ERROR_INVALID_PARAMETER);
    const std::int64_t left = std::max<std::int64_t>(0, d->size - o.position);
    const std::size_t n = static_cast<std::size_t>(std::min<std::int64_t>(left, size));
    if (n > 0) {
        const auto bytes = v.world->ReadImage(d->number, o.position, n);
        if (!bytes || bytes->size() != n) return Fail(ERROR_CRC);
        std::memcpy(buffer, bytes->data(), n);
    }
    {
        Handles& t = Table();
        std::scoped_lock lock(t.lock);
        const auto it = t.opened.find(Key(h));
        if (it != t.opened.end()) it->second.position = o.position + static_cast<std::int64_t>(n);
    }
    *done = static_cast<DWORD>(n);
    return TRUE;
}

// --- Device queries ----------------------------------------------------------

// Hands out `bytes`, all of them or fails with `short_error` when they do not fit.
BOOL Answer(const std::vector<std::uint8_t>& bytes, LPVOID out, DWORD out_size, LPDWORD returned) {
    if (out_size < bytes.size() || (!out && !bytes.empty())) return Fail(ERROR_INSUFFICIENT_BUFFER);
    if (!bytes.empty()) std::memcpy(out, bytes.data(), bytes.size());
    *returned = static_cast<DWORD>(bytes.size());
    return TRUE;
}

template <class T>
void Append(std::vector<std::uint8_t>& bytes, const T& record) {
    const auto* p = reinterpret_cast<const std::uint8_t*>(&record);
    bytes.insert(bytes.end(), p, p + sizeof(T));
}

std::vector<std::uint8_t> Descriptor(const DiskState& d) {
    // SCSI-style devices (USB among them) report their inquiry strings
    // padded with blanks to their fixed widths.
    const bool scsi = d.bus == 7;
    auto pad = [&](std::string s, std::size_t width) {
        if (scsi && s.size() < width) s.append(width - s.size(), ' ');
        return s;
    };
    const std::string strings[] = {d.vendor.empty() ? std::string() : pad(d.vendor, 8), pad(d.product, 16),
                                   pad(d.revision, 4), d.serial};
    STORAGE_DEVICE_DESCRIPTOR h{};
    h.Version = sizeof h;
    h.DeviceType = 0;  // a direct-access device
    h.RemovableMedia = d.removable;
    h.BusType = static_cast<STORAGE_BUS_TYPE>(d.bus);
    std::vector<std::uint8_t> tail;
    DWORD offsets[4] = {};
    for (int i = 0; i < 4; ++i) {
        if (strings[i].empty()) continue;
        offsets[i] = static_cast<DWORD>(sizeof h + tail.size());
        tail.insert(tail.end(), strings[i].begin(), strings[i].end());
        tail.push_back(0);
    }
    h.VendorIdOffset = offsets[0];
    h.ProductIdOffset = offsets[1];
    h.ProductRevisionOffset = offsets[2];
    h.SerialNumberOffset = offsets[3];
    h.Size = static_cast<DWORD>(sizeof h + tail.size());
    std::vector<std::uint8_t> bytes;
    Append(bytes, h);
    bytes.insert(bytes.end(), tail.begin(), tail.end());
    return bytes;
}

BOOL QueryProperty(View& v, const DiskState& d, LPVOID in, DWORD in_size, LPVOID out, DWORD out_size,
                   LPDWORD returned) {
    if (!in || in_size < offsetof(STORAGE_PROPERTY_QUERY, AdditionalParameters)) return Fail(ERROR_INVALID_PARAMETER);
    STORAGE_PROPERTY_QUERY query{};
    std::memcpy(&query, in, std::min<std::size_t>(in_size, sizeof query));
    // Only the device descriptor is modelled; the model answers the others
    // as a device without them does.
    if (query.QueryType == PropertyExistsQuery)
        return query.PropertyId == StorageDeviceProperty ? TRUE : Fail(ERROR_NOT_SUPPORTED);
    if (query.QueryType != PropertyStandardQuery) return Fail(ERROR_INVALID_PARAMETER);
    if (query.PropertyId != StorageDeviceProperty) return Fail(ERROR_NOT_SUPPORTED);
    if (const auto e = Faulted(v, "descriptor", d.number)) return Fail(*e);
    const std::vector<std::uint8_t> bytes = Descriptor(d);
    // Room for the header at least (a caller asks for just that to learn the
    // size); a shorter descriptor buffer gets what fits. (The model's error
    // for less than a header: the documentation names none.)
    if (!out || out_size < sizeof(STORAGE_DESCRIPTOR_HEADER)) return Fail(ERROR_INSUFFICIENT_BUFFER);
    const std::size_t n = std::min<std::size_t>(out_size, bytes.size());
    std::memcpy(out, bytes.data(), n);
    *returned = static_cast<DWORD>(n);
    return TRUE;
}

DISK_PARTITION_INFO PartitionInfoOf(const SystemTable& t) {
    DISK_PARTITION_INFO info{};
    info.SizeOfPartitionInfo = sizeof info;
    if (t.kind == TableKind::Gpt) {
        info.PartitionStyle = PARTITION_STYLE_GPT;
        std::memcpy(&info.Gpt.DiskId, t.disk_id.data(), 16);
    } else if (t.kind == TableKind::Raw) {
        info.PartitionStyle = PARTITION_STYLE_RAW;
    } else {
        info.PartitionStyle = PARTITION_STYLE_MBR;
        info.Mbr.Signature = t.signature;
    }
    return info;
}

BOOL Geometry(View& v, const DiskState& d, LPVOID out, DWORD out_size, LPDWORD returned) {
    constexpr std::size_t kDocumented = offsetof(DISK_GEOMETRY_EX, Data);
    if (!out || out_size < kDocumented) return Fail(ERROR_INSUFFICIENT_BUFFER);
    DISK_GEOMETRY g{};
    g.MediaType = d.removable ? RemovableMedia : FixedMedia;
    g.TracksPerCylinder = 255;
    g.SectorsPerTrack = 63;
    g.BytesPerSector = d.bytes_per_sector;
    g.Cylinders.QuadPart = d.size / (255LL * 63 * d.bytes_per_sector);
    LARGE_INTEGER size;
    size.QuadPart = d.size;
    std::vector<std::uint8_t> bytes;
    Append(bytes, g);
    Append(bytes, size);
    // Drivers that have them add the partition and detection facts, where
    // the buffer has room for both.
    if (d.geometry_data && out_size >= kDocumented + sizeof(DISK_PARTITION_INFO) + sizeof(DISK_DETECTION_INFO)) {
        Append(bytes, PartitionInfoOf(ReadImageTable(*v.world, d)));
        DISK_DETECTION_INFO detection{};
        detection.SizeOfDetectInfo = sizeof detection;
        detection.DetectionType = DetectNone;
        Append(bytes, detection);
    }
    return Answer(bytes, out, out_size, returned);
}

PARTITION_INFORMATION_EX EntryOf(const SystemEntry& e) {
    PARTITION_INFORMATION_EX p{};
    p.PartitionStyle = e.gpt ? PARTITION_STYLE_GPT : PARTITION_STYLE_MBR;
    p.StartingOffset.QuadPart = e.start;
    p.PartitionLength.QuadPart = e.length;
    p.PartitionNumber = e.number;
    p.RewritePartition = FALSE;
    if (e.gpt) {
        std::memcpy(&p.Gpt.PartitionType, e.type_guid.data(), 16);
        std::memcpy(&p.Gpt.PartitionId, e.id.data(), 16);
        p.Gpt.Attributes = e.attributes;
        for (std::size_t k = 0; k < e.name.size() && k < 36; ++k) p.Gpt.Name[k] = static_cast<WCHAR>(e.name[k]);
    } else {
        p.Mbr.PartitionType = e.type;
        p.Mbr.BootIndicator = e.boot;
        p.Mbr.RecognizedPartition = IsRecognizedPartition(e.type) ? TRUE : FALSE;
        p.Mbr.HiddenSectors = e.hidden_sectors;
    }
    return p;
}

BOOL Layout(View& v, const DiskState& d, LPVOID out, DWORD out_size, LPDWORD returned) {
    if (const auto e = Faulted(v, "layout", d.number)) return Fail(*e);
    const SystemTable t = ReadImageTable(*v.world, d);
    DRIVE_LAYOUT_INFORMATION_EX head{};
    head.PartitionCount = static_cast<DWORD>(t.entries.size());
    if (t.kind == TableKind::Gpt) {
        head.PartitionStyle = PARTITION_STYLE_GPT;
        std::memcpy(&head.Gpt.DiskId, t.disk_id.data(), 16);
        head.Gpt.StartingUsableOffset.QuadPart = t.usable_start;
        head.Gpt.UsableLength.QuadPart = t.usable_length;
        head.Gpt.MaxPartitionCount = t.max_entries;
    } else if (t.kind == TableKind::Raw) {
        head.PartitionStyle = PARTITION_STYLE_RAW;
    } else {
        head.PartitionStyle = PARTITION_STYLE_MBR;
        head.Mbr.Signature = t.signature;
    }
    constexpr std::size_t kHeader = offsetof(DRIVE_LAYOUT_INFORMATION_EX, PartitionEntry);
    std::vector<std::uint8_t> bytes(reinterpret_cast<const std::uint8_t*>(&head),
                                    reinterpret_cast<const std::uint8_t*>(&head) + kHeader);
    for (const SystemEntry& e : t.entries) Append(bytes, EntryOf(e));
    if (out && out_size >= bytes.size()) return Answer(bytes, out, out_size, returned);
    // Too small a buffer: the layout is not given until it fits. Some
    // drivers hand out the header and the entries that fit, with "more data".
    if (!d.layout_more_data || !out || out_size < kHeader) return Fail(ERROR_INSUFFICIENT_BUFFER);
    const std::size_t fits = kHeader + (out_size - kHeader) / sizeof(PARTITION_INFORMATION_EX) *
                                           sizeof(PARTITION_INFORMATION_EX);
    std::memcpy(out, bytes.data(), fits);
    *returned = static_cast<DWORD>(fits);
    return Fail(ERROR_MORE_DATA);
}

BOOL PartitionInfo(View& v, const Opened& o, LPVOID out, DWORD out_size, LPDWORD returned) {
    if (!out || out_size < sizeof(PARTITION_INFORMATION_EX)) return Fail(ERROR_INSUFFICIENT_BUFFER);
    PARTITION_INFORMATION_EX p{};
    if (o.kind == Kind::Disk) {
        // The disk itself: partition 0, from its start to its end.
        const DiskState& d = *v.state.Disk(o.number);
        const SystemTable t = ReadImageTable(*v.world, d);
        p.PartitionStyle = t.kind == TableKind::Gpt   ? PARTITION_STYLE_GPT
                           : t.kind == TableKind::Raw ? PARTITION_STYLE_RAW
                                                      : PARTITION_STYLE_MBR;
        p.PartitionLength.QuadPart = d.size;
    } else {
        auto [d, part] = v.state.ByVolume(o.number);
        // A volume of several pieces is no one partition.
        if (!part->more_extents.empty()) return Fail(ERROR_INVALID_FUNCTION);
        const SystemTable t = ReadImageTable(*v.world, *d);
        const auto e = std::find_if(t.entries.begin(), t.entries.end(),
                                    [&](const SystemEntry& x) { return x.Partition() && x.start == part->start; });
        if (e == t.entries.end()) return Fail(ERROR_INVALID_FUNCTION);
        p = EntryOf(*e);
    }
    std::vector<std::uint8_t> bytes;
    Append(bytes, p);
    return Answer(bytes, out, out_size, returned);
}

BOOL Extents(View& v, const Opened& o, LPVOID out, DWORD out_size, LPDWORD returned) {
    auto [d, part] = v.state.ByVolume(o.number);
    std::vector<DISK_EXTENT> pieces;
    DISK_EXTENT own{};
    own.DiskNumber = static_cast<DWORD>(d->number);
    own.StartingOffset.QuadPart = part->start;
    own.ExtentLength.QuadPart = part->length;
    pieces.push_back(own);
    for (const Extent& e : part->more_extents) {
        DISK_EXTENT x{};
        x.DiskNumber = static_cast<DWORD>(e.disk);
        x.StartingOffset.QuadPart = e.start;
        x.ExtentLength.QuadPart = e.length;
        pieces.push_back(x);
    }
    if (!out || out_size < sizeof(VOLUME_DISK_EXTENTS)) return Fail(ERROR_INSUFFICIENT_BUFFER);
    VOLUME_DISK_EXTENTS head{};
    head.NumberOfDiskExtents = static_cast<DWORD>(pieces.size());
    head.Extents[0] = pieces[0];
    std::vector<std::uint8_t> bytes;
    Append(bytes, head);
    bytes.resize(offsetof(VOLUME_DISK_EXTENTS, Extents));
    for (const DISK_EXTENT& x : pieces) Append(bytes, x);
    if (out_size >= bytes.size()) return Answer(bytes, out, out_size, returned);
    // More pieces than room: the count and the first piece, and "more data".
    std::memcpy(out, &head, sizeof head);
    *returned = sizeof head;
    return Fail(ERROR_MORE_DATA);
}

BOOL DeviceNumber(View& v, const Opened& o, LPVOID out, DWORD out_size, LPDWORD returned) {
    STORAGE_DEVICE_NUMBER n{};
    if (o.kind == Kind::Disk) {
        n.DeviceType = FILE_DEVICE_DISK;
        n.DeviceNumber = static_cast<DWORD>(o.number);
        n.PartitionNumber = 0;  // the whole disk
    } else if (o.kind == Kind::CdRom) {
        n.DeviceType = FILE_DEVICE_CD_ROM;
        n.DeviceNumber = static_cast<DWORD>(o.number);
        n.PartitionNumber = static_cast<DWORD>(-1);  // a device that cannot be partitioned
    } else {
        auto [d, part] = v.state.ByVolume(o.number);
        if (!part->more_extents.empty()) return Fail(ERROR_INVALID_FUNCTION);
        n.DeviceType = FILE_DEVICE_DISK;
        n.DeviceNumber = static_cast<DWORD>(d->number);
        n.PartitionNumber = static_cast<DWORD>(part->number);
    }
    std::vector<std::uint8_t> bytes;
    Append(bytes, n);
    return Answer(bytes, out, out_size, returned);
}

BOOL WINAPI ModelDeviceIoControl(HANDLE h, DWORD code, LPVOID in, DWORD in_size, LPVOID out, DWORD out_size,
                                 LPDWORD returned, LPOVERLAPPED overlapped) {
    Opened o;
    {
        Handles& t = Table();
        std::scoped_lock lock(t.lock);
        const auto it = t.opened.find(Key(h));
        if (it == t.opened.end()) return Fail(ERROR_INVALID_HANDLE);
        o = it->second;
    }
    // The model answers at once; without an overlapped record the count of
    // bytes is where the answer's length goes and must be given.
    if (overlapped || !returned) return Fail(ERROR_INVALID_PARAMETER);
    *returned = 0;
    View v = Look();
    if (!v.world) return Fail(kGone);
    const bool disk = o.kind == Kind::Disk, volume = o.kind == Kind::Volume;
    if (disk) {
        const DiskState* d = v.state.Disk(o.number);
        if (!d || !d->present) return Fail(kGone);
    }
    if (volume) {
        auto [d, p] = v.state.ByVolume(o.number);
        if (!p || !d->present) return Fail(kGone);
    }
    if (o.kind == Kind::CdRom &&
        std::none_of(v.state.cdroms.begin(), v.state.cdroms.end(), [&](const auto& c) { return c.number == o.number; }))
        return Fail(kGone);
    switch (code) {
        case IOCTL_STORAGE_QUERY_PROPERTY:
            if (!disk) break;
            return QueryProperty(v, *v.state.Disk(o.number), in, in_size, out, out_size, returned);
        case IOCTL_DISK_GET_DRIVE_GEOMETRY_EX:
            if (!disk) break;
            return Geometry(v, *v.state.Disk(o.number), out, out_size, returned);
        case IOCTL_DISK_GET_DRIVE_LAYOUT_EX:
            if (!disk) break;
            return Layout(v, *v.state.Disk(o.number), out, out_size, returned);
        case IOCTL_DISK_GET_PARTITION_INFO_EX:
            if (!disk && !volume) break;
            return PartitionInfo(v, o, out, out_size, returned);
        case IOCTL_VOLUME_GET_VOLUME_DISK_EXTENTS:
            if (!volume) break;
            return Extents(v, o, out, out_size, returned);
        case IOCTL_STORAGE_GET_DEVICE_NUMBER:
            if (!disk && !volume && o.kind != Kind::CdRom) break;
            if (!out || out_size < sizeof(STORAGE_DEVICE_NUMBER)) return Fail(ERROR_INSUFFICIENT_BUFFER);
            return DeviceNumber(v, o, out, out_size, returned);
        default:
            break;
    }
    // A query the device does not answer (or one the model does not serve).
    return Fail(ERROR_INVALID_FUNCTION);
}

// --- Volumes and their names -------------------------------------------------

std::vector<std::wstring> VolumeNames(const WorldState& s) {
    std::vector<std::wstring> names;
    for (const DiskState& d : s.disks)
        if (d.present)
            for (const PartitionState& p : d.partitions)
                if (p.volume != 0) names.push_back(VolumePath(kVolumeSeed, p.volume));
    for (const CdRomState& c : s.cdroms) names.push_back(VolumePath(kCdRomSeed, c.number));
    // The system's order is its own: nothing may rely on volume numbers
    // coming in order.
    std::sort(names.begin(), names.end());
    return names;
}

// Copies `text` with its terminator, or fails with `error` when it does not fit.
BOOL CopyName(const std::wstring& text, LPWSTR out, DWORD size, DWORD error) {
    if (!out || size < text.size() + 1) return Fail(error);
    std::memcpy(out, text.c_str(), (text.size() + 1) * sizeof(wchar_t));
    return TRUE;
}

HANDLE WINAPI ModelFindFirstVolume(LPWSTR name, DWORD size) {
    View v = Look();
    Search search{VolumeNames(v.state), 0};
    if (search.names.empty()) return FailHandle(ERROR_NO_MORE_FILES);
    if (!CopyName(search.names[0], name, size, ERROR_FILENAME_EXCED_RANGE)) return INVALID_HANDLE_VALUE;
    search.next = 1;
    Handles& t = Table();
    std::scoped_lock lock(t.lock);
    const HANDLE h = t.Next();
    t.searches[Key(h)] = std::move(search);
    return h;
}

BOOL WINAPI ModelFindNextVolume(HANDLE h, LPWSTR name, DWORD size) {
    Handles& t = Table();
    std::scoped_lock lock(t.lock);
    const auto it = t.searches.find(Key(h));
    if (it == t.searches.end()) return Fail(ERROR_INVALID_HANDLE);
    Search& s = it->second;
    if (s.next >= s.names.size()) return Fail(ERROR_NO_MORE_FILES);
    if (!CopyName(s.names[s.next], name, size, ERROR_FILENAME_EXCED_RANGE)) return FALSE;
    ++s.next;
    return TRUE;
}

BOOL WINAPI ModelFindVolumeClose(HANDLE h) {
    Handles& t = Table();
    std::scoped_lock lock(t.lock);
    if (t.searches.erase(Key(h)) == 0) return Fail(ERROR_INVALID_HANDLE);
    return TRUE;
}

DWORD WINAPI ModelQueryDosDevice(LPCWSTR name, LPWSTR out, DWORD size) {
    // Listing every name (a null name) is not modelled.
    if (!name) return Fail(ERROR_INVALID_PARAMETER);
    View v = Look();
    const std::wstring n = name;
    std::wstring target;
    if (const wchar_t c = DriveOf(n, true); c && n.size() == 2) {
        Letter l = FindLetter(v.state, c);
        if (!l.Held()) return ::QueryDosDeviceW(name, out, size);  // a drive of the prefix, or none
        if (!l.Exists()) return Fail(ERROR_FILE_NOT_FOUND);
        if (l.cdrom) target = L"\\Device\\CdRom" + std::to_wstring(l.cdrom->number);
        else if (l.dangling) target = ToWide(l.dangling->target);
        else target = ToWide(l.part->letter_target);
    } else {
        std::uint32_t seed = 0;
        int number = 0;
        if (!ParseVolumeGuid(Upper(n), seed, number)) return Fail(ERROR_FILE_NOT_FOUND);
        if (seed == kCdRomSeed) {
            if (std::none_of(v.state.cdroms.begin(), v.state.cdroms.end(),
                             [&](const auto& cd) { return cd.number == number; }))
                return Fail(ERROR_FILE_NOT_FOUND);
            target = L"\\Device\\CdRom" + std::to_wstring(number);
        } else {
            auto [d, p] = v.state.ByVolume(number);
            if (!p || !d->present) return Fail(ERROR_FILE_NOT_FOUND);
            target = VolumeDeviceName(number);
        }
    }
    // The answer is a list: the name, its terminator and the list's.
    const DWORD need = static_cast<DWORD>(target.size() + 2);
    if (!out || size < need) return Fail(ERROR_INSUFFICIENT_BUFFER);
    std::memcpy(out, target.c_str(), (target.size() + 1) * sizeof(wchar_t));
    out[target.size() + 1] = 0;
    return need;
}

BOOL WINAPI ModelGetVolumeNameForVolumeMountPoint(LPCWSTR mount, LPWSTR out, DWORD size) {
    if (!mount) return Fail(ERROR_INVALID_PARAMETER);
    const std::wstring m = mount;
    if (m.empty() || m.back() != L'\\') return Fail(ERROR_INVALID_NAME);
    View v = Look();
    std::wstring name;
    if (const wchar_t c = DriveOf(m, false)) {
        Letter l = FindLetter(v.state, c);
        if (l.cdrom) name = VolumePath(kCdRomSeed, l.cdrom->number);
        else if (PartitionState* p = LetterVolume(v.state, l)) name = VolumePath(kVolumeSeed, p->volume);
        // The prefix's own drives are on no volume the world knows.
        else return Fail(ERROR_FILE_NOT_FOUND);
    } else {
        const std::wstring u = Upper(m);
        std::uint32_t seed = 0;
        int number = 0;
        if (!Starts(u, L"\\\\?\\") || !ParseVolumeGuid(u.substr(4, u.size() - 5), seed, number))
            return Fail(ERROR_FILE_NOT_FOUND);  // mounted folders are not modelled
        const auto names = VolumeNames(v.state);
        name = VolumePath(seed, number);
        if (std::find(names.begin(), names.end(), name) == names.end()) return Fail(ERROR_FILE_NOT_FOUND);
    }
    // (The model's error for a short buffer: the documentation names none.)
    return CopyName(name, out, size, ERROR_FILENAME_EXCED_RANGE);
}

// --- Drive letters -----------------------------------------------------------

DWORD WINAPI ModelGetLogicalDrives() {
    View v = Look();
    DWORD world = 0, live = 0;
    auto bit = [](const std::string& letter) { return letter.empty() ? 0u : 1u << (AsciiUpper(letter[0]) - 'A'); };
    for (const DiskState& d : v.state.disks)
        for (const PartitionState& p : d.partitions) {
            if (p.letter.empty()) continue;
            world |= bit(p.letter);
            if (p.letter_origin == LetterOrigin::DosDevice || d.present) live |= bit(p.letter);
        }
    for (const auto& l : v.state.dangling) world |= bit(l.letter), live |= bit(l.letter);
    for (const auto& c : v.state.cdroms) world |= bit(c.letter), live |= bit(c.letter);
    return (::GetLogicalDrives() & ~world) | live;
}

UINT WINAPI ModelGetDriveType(LPCWSTR root) {
    if (!root) return ::GetDriveTypeW(root);
    View v = Look();
    const std::wstring r = root;
    const wchar_t c = DriveOf(r, true);
    if (!c) return ::GetDriveTypeW(root);
    Letter l = FindLetter(v.state, c);
    if (!l.Held()) return ::GetDriveTypeW(root);
    if (r.size() == 2) return DRIVE_NO_ROOT_DIR;  // a trailing backslash is required
    if (l.cdrom) return DRIVE_CDROM;
    if (!LetterVolume(v.state, l)) return DRIVE_NO_ROOT_DIR;
    return l.disk->removable ? DRIVE_REMOVABLE : DRIVE_FIXED;
}

BOOL StatusToBool(const Status& s) { return s ? TRUE : Fail(s.code ? s.code : static_cast<DWORD>(ERROR_GEN_FAILURE)); }

BOOL WINAPI ModelDefineDosDevice(DWORD flags, LPCWSTR device, LPCWSTR target) {
    if (!device) return Fail(ERROR_INVALID_PARAMETER);
    const std::wstring name = device;
    // The world's definitions are drive letters.
    if (!DriveOf(name, true) || name.size() != 2) return Fail(ERROR_INVALID_PARAMETER);
    View v = Look();
    if (!v.world) return Fail(ERROR_INVALID_PARAMETER);
    const std::string drive = FromWide(name);
    const std::string to = target ? FromWide(target) : std::string();
    if (!(flags & DDD_NO_BROADCAST_SYSTEM)) v.world->LogCall({"shell", "", "broadcast " + drive, 0});
    if (flags & DDD_REMOVE_DEFINITION)
        return StatusToBool(v.world->RemoveLetter(drive, to, (flags & DDD_EXACT_MATCH_ON_REMOVE) != 0));
    // Without the raw flag the target is a path, which would make the letter
    // a substitute for a folder: not something the world makes.
    if (!(flags & DDD_RAW_TARGET_PATH)) return Fail(ERROR_NOT_SUPPORTED);
    if (to.empty()) return Fail(ERROR_INVALID_PARAMETER);
    auto [d, p] = v.state.ByTarget(to);
    if (const auto e = Faulted(v, "define-letter", d ? d->number : -1)) {
        v.world->LogCall({"mountmgr", "", "define " + drive + " " + to, *e});
        return Fail(*e);
    }
    return StatusToBool(v.world->DefineLetter(drive, to));
}

BOOL WINAPI ModelDeleteVolumeMountPoint(LPCWSTR mount) {
    if (!mount) return Fail(ERROR_INVALID_PARAMETER);
    const std::wstring m = mount;
    if (m.empty() || m.back() != L'\\') return Fail(ERROR_INVALID_NAME);
    // Mount points on folders are not modelled.
    if (!DriveOf(m, false)) return Fail(ERROR_INVALID_PARAMETER);
    View v = Look();
    if (!v.world) return Fail(ERROR_FILE_NOT_FOUND);
    return StatusToBool(v.world->DeleteMountPoint(FromWide(m)));
}

void WINAPI ModelSHChangeNotify(LONG event, UINT flags, LPCVOID item1, LPCVOID) {
    const auto world = World::FromEnvironment();
    if (!world) return;
    std::string what = "event " + std::to_string(event);
    if (event == SHCNE_DRIVEREMOVED && (flags & SHCNF_TYPE) == SHCNF_PATHW && item1)
        what = "notify-removed " + FromWide(static_cast<const wchar_t*>(item1));
    world->LogCall({"shell", "", what, 0});
}

// --- What a mounted volume says ----------------------------------------------

// The world volume a root or path names: "X:\..." of a world letter, or a
// world volume's GUID path. `held` tells whether the world answers at all.
struct VolumeOfPath {
    bool held = false;
    DWORD error = 0;
    const DiskState* disk = nullptr;
    const PartitionState* part = nullptr;
};

VolumeOfPath FindVolumeOfPath(View& v, const std::wstring& path, bool root_only) {
    VolumeOfPath r;
    const std::wstring u = Upper(path);
    if (Starts(u, L"\\\\?\\VOLUME{")) {
        const std::size_t close = u.find(L'}');
        std::uint32_t seed = 0;
        int number = 0;
        if (close == std::wstring::npos || !ParseVolumeGuid(u.substr(4, close - 3), seed, number)) return r;
        r.held = true;
        if (seed == kCdRomSeed) {
            r.error = ERROR_NOT_READY;
            return r;
        }
        auto [d, p] = v.state.ByVolume(number);
        if (!p || !d->present) r.error = ERROR_PATH_NOT_FOUND;
        r.disk = d;
        r.part = p;
        return r;
    }
    if (u.size() < 2 || u[1] != L':' || u[0] < L'A' || u[0] > L'Z') return r;
    Letter l = FindLetter(v.state, u[0]);
    if (!l.Held()) return r;
    r.held = true;
    if (root_only && u.size() != 3) {
        r.error = u.size() == 2 ? ERROR_INVALID_NAME : ERROR_DIR_NOT_ROOT;  // a trailing backslash is required
        return r;
    }
    if (l.cdrom) {
        r.error = ERROR_NOT_READY;  // no medium
        return r;
    }
    PartitionState* p = LetterVolume(v.state, l);
    if (!p) {
        r.error = ERROR_PATH_NOT_FOUND;
        return r;
    }
    r.disk = l.disk;
    r.part = p;
    return r;
}

BOOL WINAPI ModelGetVolumeInformation(LPCWSTR root, LPWSTR label, DWORD label_size, LPDWORD serial,
                                      LPDWORD max_component, LPDWORD fs_flags, LPWSTR fs, DWORD fs_size) {
    View v = Look();
    const VolumeOfPath found = root ? FindVolumeOfPath(v, root, true) : VolumeOfPath{};
    if (!found.held)
        return ::GetVolumeInformationW(root, label, label_size, serial, max_component, fs_flags, fs, fs_size);
    if (found.error) return Fail(found.error);
    const PartitionState& p = *found.part;
    if (p.fs.empty()) return Fail(ERROR_UNRECOGNIZED_VOLUME);  // a raw volume has no file system to ask
    const std::wstring l = ToWide(p.label), f = ToWide(p.fs);
    // (The model's error for a short buffer: the documentation names none.)
    if ((label && label_size < l.size() + 1) || (fs && fs_size < f.size() + 1)) return Fail(ERROR_BAD_LENGTH);
    if (label) std::memcpy(label, l.c_str(), (l.size() + 1) * sizeof(wchar_t));
    if (fs) std::memcpy(fs, f.c_str(), (f.size() + 1) * sizeof(wchar_t));
    if (serial) *serial = p.serial;
    if (max_component) *max_component = 255;
    if (fs_flags) {
        *fs_flags = FILE_CASE_PRESERVED_NAMES | FILE_UNICODE_ON_DISK;
        if (p.fs == "NTFS")
            *fs_flags |= FILE_CASE_SENSITIVE_SEARCH | FILE_PERSISTENT_ACLS | FILE_FILE_COMPRESSION | FILE_NAMED_STREAMS;
    }
    return TRUE;
}

BOOL WINAPI ModelGetDiskFreeSpaceEx(LPCWSTR path, PULARGE_INTEGER caller_free, PULARGE_INTEGER total,
                                    PULARGE_INTEGER free) {
    View v = Look();
    const VolumeOfPath found = path ? FindVolumeOfPath(v, path, false) : VolumeOfPath{};
    if (!found.held) return ::GetDiskFreeSpaceExW(path, caller_free, total, free);
    if (found.error) return Fail(found.error);
    const PartitionState& p = *found.part;
    if (p.fs.empty()) return Fail(ERROR_UNRECOGNIZED_VOLUME);
    const std::int64_t used = FolderBytes(ToWide(v.world->ContentPath(p)));
    const auto left = static_cast<ULONGLONG>(std::max<std::int64_t>(0, p.length - used));
    if (caller_free) caller_free->QuadPart = left;
    if (total) total->QuadPart = static_cast<ULONGLONG>(p.length);
    if (free) free->QuadPart = left;
    return TRUE;
}

// --- The device tree ---------------------------------------------------------

HDEVINFO WINAPI ModelGetClassDevs(const GUID* guid, PCWSTR, HWND, DWORD flags) {
    // Device-interface lists of one class are modelled, not setup classes.
    if (!(flags & DIGCF_DEVICEINTERFACE) || !guid) return FailHandle(ERROR_INVALID_PARAMETER);
    View v = Look();
    DeviceList list;
    list.guid = *guid;
    if (IsEqualGUID(*guid, kDiskInterface))
        for (const DiskState& d : v.state.disks)
            if (d.present || !(flags & DIGCF_PRESENT)) list.disks.push_back(d.number);
    // The system's order is its own: the last disk first, so nothing may
    // take a position in the list for a disk number.
    std::sort(list.disks.rbegin(), list.disks.rend());
    Handles& t = Table();
    std::scoped_lock lock(t.lock);
    const HANDLE h = t.Next();
    t.lists[Key(h)] = std::move(list);
    return h;
}

BOOL WINAPI ModelEnumInterfaces(HDEVINFO h, PSP_DEVINFO_DATA device, const GUID* guid, DWORD index,
                                PSP_DEVICE_INTERFACE_DATA data) {
    Handles& t = Table();
    std::scoped_lock lock(t.lock);
    const auto it = t.lists.find(Key(h));
    if (it == t.lists.end()) return Fail(ERROR_INVALID_HANDLE);
    if (!guid || device) return Fail(ERROR_INVALID_PARAMETER);  // interfaces of one device: not modelled
    if (!data || data->cbSize != sizeof(SP_DEVICE_INTERFACE_DATA)) return Fail(ERROR_INVALID_USER_BUFFER);
    const DeviceList& list = it->second;
    if (!IsEqualGUID(*guid, list.guid) || index >= list.disks.size()) return Fail(ERROR_NO_MORE_ITEMS);
    data->InterfaceClassGuid = list.guid;
    data->Flags = SPINT_ACTIVE;
    data->Reserved = static_cast<ULONG_PTR>(index) + 1;
    return TRUE;
}

BOOL WINAPI ModelInterfaceDetail(HDEVINFO h, PSP_DEVICE_INTERFACE_DATA data, PSP_DEVICE_INTERFACE_DETAIL_DATA_W detail,
                                 DWORD size, PDWORD required, PSP_DEVINFO_DATA device) {
    int disk = -1;
    {
        Handles& t = Table();
        std::scoped_lock lock(t.lock);
        const auto it = t.lists.find(Key(h));
        if (it == t.lists.end()) return Fail(ERROR_INVALID_HANDLE);
        if (!data || data->cbSize != sizeof(SP_DEVICE_INTERFACE_DATA) || data->Reserved == 0 ||
            data->Reserved > it->second.disks.size())
            return Fail(ERROR_INVALID_PARAMETER);
        disk = it->second.disks[data->Reserved - 1];
    }
    View v = Look();
    const DiskState* d = v.state.Disk(disk);
    if (!d) return Fail(ERROR_NO_SUCH_DEVINST);
    const std::wstring path = InterfacePath(*d);
    const DWORD need =
        static_cast<DWORD>(offsetof(SP_DEVICE_INTERFACE_DETAIL_DATA_W, DevicePath) + (path.size() + 1) * sizeof(wchar_t));
    if (required) *required = need;
    // The record's size field holds the size of its fixed part, whatever the
    // buffer's length; the path follows it.
    if (!detail) return Fail(size == 0 ? ERROR_INSUFFICIENT_BUFFER : ERROR_INVALID_USER_BUFFER);
    if (detail->cbSize != sizeof(SP_DEVICE_INTERFACE_DETAIL_DATA_W)) return Fail(ERROR_INVALID_USER_BUFFER);
    if (size < need) return Fail(ERROR_INSUFFICIENT_BUFFER);
    if (device && device->cbSize != sizeof(SP_DEVINFO_DATA)) return Fail(ERROR_INVALID_USER_BUFFER);
    std::memcpy(detail->DevicePath, path.c_str(), (path.size() + 1) * sizeof(wchar_t));
    if (device) {
        device->ClassGuid = kDiskDriveClass;
        device->DevInst = DiskNode(disk);
        device->Reserved = 0;
    }
    return TRUE;
}

BOOL WINAPI ModelDestroyList(HDEVINFO h) {
    Handles& t = Table();
    std::scoped_lock lock(t.lock);
    if (t.lists.erase(Key(h)) == 0) return Fail(ERROR_INVALID_HANDLE);
    return TRUE;
}

CONFIGRET WINAPI ModelGetParent(PDEVINST parent, DEVINST node, ULONG flags) {
    if (!parent) return CR_INVALID_POINTER;
    if (flags != 0) return CR_INVALID_FLAG;
    View v = Look();
    for (const DiskState& d : v.state.disks) {
        if (node == DiskNode(d.number)) {
            *parent = ParentNode(d.number);
            return CR_SUCCESS;
        }
        if (node == ParentNode(d.number)) return CR_NO_SUCH_DEVNODE;  // the tree above is not modelled
    }
    return CR_INVALID_DEVNODE;
}

CONFIGRET WINAPI ModelGetDeviceId(DEVINST node, PWCHAR buffer, ULONG length, ULONG flags) {
    if (!buffer) return CR_INVALID_POINTER;
    if (flags != 0) return CR_INVALID_FLAG;
    View v = Look();
    for (const DiskState& d : v.state.disks) {
        std::wstring id;
        if (node == DiskNode(d.number)) id = ToWide(d.instance_id);
        else if (node == ParentNode(d.number)) id = ToWide(d.parent_id);
        else continue;
        // As much of the identifier as fits, and no terminator when it does not.
        if (length < id.size() + 1) {
            std::memcpy(buffer, id.c_str(), std::min<std::size_t>(length, id.size()) * sizeof(wchar_t));
            return CR_BUFFER_SMALL;
        }
        std::memcpy(buffer, id.c_str(), (id.size() + 1) * sizeof(wchar_t));
        return CR_SUCCESS;
    }
    return CR_INVALID_DEVNODE;
}

}  // namespace

const DiskCalls& WorldDiskCalls() {
    static const DiskCalls calls{
        &ModelCreateFile,
        &ModelDeviceIoControl,
        &ModelCloseHandle,
        &ModelFindFirstVolume,
        &ModelFindNextVolume,
        &ModelFindVolumeClose,
        &ModelQueryDosDevice,
        &ModelGetVolumeNameForVolumeMountPoint,
        &ModelGetLogicalDrives,
        &ModelGetDriveType,
        &ModelDefineDosDevice,
        &ModelDeleteVolumeMountPoint,
        &ModelSHChangeNotify,
        &ModelGetVolumeInformation,
        &ModelGetDiskFreeSpaceEx,
        &ModelGetClassDevs,
        &ModelEnumInterfaces,
        &ModelInterfaceDetail,
        &ModelDestroyList,
        &ModelGetParent,
        &ModelGetDeviceId,
        &ModelReadFile,
    };
    return calls;
}

}  // namespace kv::world
