// The disk platform over the system: device queries of physical drives and
// volumes, the volume names, the drive letters and the device tree for a
// volume's parent device. Every call goes through the table of system calls
// this executable was linked with (DiskCalls.h): the program's is Windows
// itself, the tests' is the disk-image world's model of it, so this file is
// what every disk test runs.
#include "disks/DiskPlatformReal.h"

#include <windows.h>
#include <winioctl.h>

#include <algorithm>
#include <cstddef>
#include <cstring>
#include <memory>
#include <vector>

#include "base/Bytes.h"
#include "base/Log.h"
#include "base/Text.h"
#include "base/Win.h"
#include "base/os/SystemUtil.h"
#include "disks/DiskCalls.h"
#include "disks/RecordLayouts.h"

namespace kv {
namespace {

using Bytes = std::vector<std::uint8_t>;

const DiskCalls& Sys() { return DiskSystemCalls(); }

constexpr DWORD kShareAll = FILE_SHARE_READ | FILE_SHARE_WRITE;
constexpr DWORD kBigBuffer = 10000;
// No answer of these queries comes anywhere near this long: a length above
// it is garbage from a driver, not a reason to allocate.
constexpr std::size_t kMaxAnswer = 1u << 20;

constexpr GUID kDiskInterface = {0x53f56307, 0xb6bf, 0x11d0, {0x94, 0xf2, 0x00, 0xa0, 0xc9, 0x1e, 0xfb, 0x8b}};

std::string ErrorText(std::string_view what, DWORD code) {
    return std::string(what) + ": " + WinErrorText(code) + " (" + std::to_string(code) + ")";
}

Status Failed(DWORD code, std::string_view what) { return Status::Fail(ErrorText(what, code), code); }

// A device handle from the table, closed through the table; the open's
// error is kept, since every later call may change the thread's last error.
class Device {
public:
    Device(const std::wstring& path, DWORD access, DWORD share)
        : handle_(Sys().CreateFileW(path.c_str(), access, share, nullptr, OPEN_EXISTING, 0, nullptr)),
          error_(Valid() ? 0 : GetLastError()) {}
    ~Device() {
        if (Valid()) Sys().CloseHandle(handle_);
    }
    Device(const Device&) = delete;
    Device& operator=(const Device&) = delete;

    explicit operator bool() const { return Valid(); }
    HANDLE Get() const { return handle_; }
    DWORD Error() const { return error_ ? error_ : ERROR_GEN_FAILURE; }

private:
    bool Valid() const { return handle_ != INVALID_HANDLE_VALUE && handle_ != nullptr; }
    HANDLE handle_;
    DWORD error_;
};

// One device query into `out` (which keeps its size): the bytes it returned,
// or the Windows error. A query that reports more data has still filled in
// what fits, so the caller may read a count from `out`.
struct Answer {
    DWORD error = 0;
    DWORD bytes = 0;
};

Answer Query(HANDLE h, DWORD code, const void* in, DWORD in_size, Bytes& out) {
    Answer a;
    if (!Sys().DeviceIoControl(h, code, const_cast<void*>(in), in_size, out.empty() ? nullptr : out.data(),
                               static_cast<DWORD>(out.size()), &a.bytes, nullptr)) {
        a.error = GetLastError();
        if (a.error == 0) a.error = ERROR_GEN_FAILURE;
    }
    return a;
}

std::wstring PhysicalDrive(int disk) { return L"\\\\.\\PhysicalDrive" + std::to_wstring(disk); }

// "X:" or "X:\" -> "\\.\X:"; a device or volume path stays, without its
// trailing delimiter (with it, the path names the volume's root folder).
std::wstring VolumeOpenPath(const std::string& path) {
    if ((path.size() == 2 || (path.size() == 3 && path[2] == '\\')) && path[1] == ':')
        return L"\\\\.\\" + ToWide(path.substr(0, 2));
    std::string p = path;
    while (!p.empty() && p.back() == '\\') p.pop_back();
    return ToWide(p);
}

// "\Device\HarddiskVolume3" for "\\?\Volume{...}\"; empty when it does not resolve.
std::string DeviceNameOf(const std::wstring& volume_path) {
    std::wstring inner = volume_path;
    if (inner.rfind(L"\\\\?\\", 0) == 0) inner = inner.substr(4);
    while (!inner.empty() && inner.back() == L'\\') inner.pop_back();
    wchar_t target[MAX_PATH + 1] = {};
    if (inner.empty() || Sys().QueryDosDeviceW(inner.c_str(), target, MAX_PATH + 1) == 0) return {};
    return FromWide(target);
}

bool DeviceNumberOf(HANDLE h, STORAGE_DEVICE_NUMBER& number) {
    Bytes out(sizeof(STORAGE_DEVICE_NUMBER));
    const Answer a = Query(h, IOCTL_STORAGE_GET_DEVICE_NUMBER, nullptr, 0, out);
    if (a.error || a.bytes < sizeof number) return false;
    std::memcpy(&number, out.data(), sizeof number);
    return true;
}

DiskOpen OpenAlone(const std::wstring& path, DWORD access) {
    const Device h(path, access, 0);
    if (h) return DiskOpen::Free;
    // Busy means someone holds it, nothing else: a missing or failing
    // device must not keep a task waiting for it.
    const DWORD e = h.Error();
    return e == ERROR_SHARING_VIOLATION || e == ERROR_ACCESS_DENIED ? DiskOpen::Busy : DiskOpen::Missing;
}

}  // namespace

Result<Bytes> RealDiskPlatform::DeviceDescriptor(int disk) {
    using R = Result<Bytes>;
    const Device h(PhysicalDrive(disk), 0, kShareAll);
    if (!h) return R::Fail(ErrorText("open disk " + std::to_string(disk), h.Error()), h.Error());
    STORAGE_PROPERTY_QUERY query{};
    query.PropertyId = StorageDeviceProperty;
    query.QueryType = PropertyStandardQuery;
    Bytes out(kBigBuffer);
    for (int round = 0;; ++round) {
        const Answer a = Query(h.Get(), IOCTL_STORAGE_QUERY_PROPERTY, &query, sizeof query, out);
        if (a.error) return R::Fail(ErrorText("device descriptor of disk " + std::to_string(disk), a.error), a.error);
        // A descriptor longer than the buffer comes back cut short, its size
        // field naming the whole length: ask once more with room for all.
        const std::size_t whole =
            a.bytes >= rec::descriptor::kSize + 4 ? le::Get32(out.data() + rec::descriptor::kSize) : 0;
        if (round == 0 && whole > out.size() && whole <= kMaxAnswer) {
            Bytes bigger(whole);
            out.swap(bigger);
            continue;
        }
        out.resize(std::min<std::size_t>(a.bytes, out.size()));
        return R::Ok(std::move(out));
    }
}

Result<DiskGeometryFacts> RealDiskPlatform::Geometry(int disk) {
    using R = Result<DiskGeometryFacts>;
    const Device h(PhysicalDrive(disk), 0, kShareAll);
    if (!h) return R::Fail(ErrorText("open disk " + std::to_string(disk), h.Error()), h.Error());
    Bytes out(kBigBuffer);
    const Answer a = Query(h.Get(), IOCTL_DISK_GET_DRIVE_GEOMETRY_EX, nullptr, 0, out);
    if (a.error) return R::Fail(ErrorText("drive geometry of disk " + std::to_string(disk), a.error), a.error);
    // The documented answer is the geometry and the disk size; the partition
    // and detection facts some drivers add behind them are not needed.
    constexpr std::size_t kDocumented = offsetof(DISK_GEOMETRY_EX, Data);
    if (a.bytes < kDocumented) return R::Fail("drive geometry of disk " + std::to_string(disk) + " is too short");
    DISK_GEOMETRY_EX g{};
    std::memcpy(&g, out.data(), kDocumented);
    DiskGeometryFacts f;
    f.MediaType = static_cast<std::uint32_t>(g.Geometry.MediaType);
    f.Size = g.DiskSize.QuadPart;
    f.BytesPerSector = g.Geometry.BytesPerSector;
    return R::Ok(f);
}

DiskOpen RealDiskPlatform::OpenExclusive(int disk) { return OpenAlone(PhysicalDrive(disk), GENERIC_READ); }

DiskOpen RealDiskPlatform::OpenVolumeExclusive(const std::string& drive) {
    if (drive.size() < 2 || drive[1] != ':') return DiskOpen::Missing;
    return OpenAlone(VolumeOpenPath(drive.substr(0, 2)), GENERIC_WRITE);
}

Result<Bytes> RealDiskPlatform::DriveLayout(int disk) {
    using R = Result<Bytes>;
    const Device h(PhysicalDrive(disk), 0, kShareAll);
    if (!h) return R::Fail(ErrorText("open disk " + std::to_string(disk), h.Error()), h.Error());
    // Header plus two entries first, then more room while the driver says
    // the buffer is too small. Storage drivers say so in either of two ways;
    // with "more data" the header came back, and its count tells the room
    // the whole layout needs.
    std::size_t size = kLayoutHeaderSize + 2 * kLayoutEntrySize;
    DWORD last = ERROR_INSUFFICIENT_BUFFER;
    for (int tries = 0; tries < 256 && size <= kMaxAnswer; ++tries) {
        Bytes out(size);
        const Answer a = Query(h.Get(), IOCTL_DISK_GET_DRIVE_LAYOUT_EX, nullptr, 0, out);
        if (!a.error) {
            out.resize(std::min<std::size_t>(a.bytes, out.size()));
            return R::Ok(std::move(out));
        }
        last = a.error;
        if (a.error != ERROR_INSUFFICIENT_BUFFER && a.error != ERROR_MORE_DATA) break;
        std::uint64_t next = size + kLayoutEntrySize;
        if (a.error == ERROR_MORE_DATA && a.bytes >= kLayoutHeaderSize) {
            const std::uint64_t count = le::Get32(out.data() + rec::drive_layout::kPartitionCount);
            next = std::max<std::uint64_t>(next, kLayoutHeaderSize + count * kLayoutEntrySize);
        }
        size = static_cast<std::size_t>(std::min<std::uint64_t>(next, kMaxAnswer + 1));
    }
    return R::Fail(ErrorText("drive layout of disk " + std::to_string(disk), last), last);
}

Result<Bytes> RealDiskPlatform::ReadDiskStart(int disk, std::size_t bytes) {
    using R = Result<Bytes>;
    if (bytes > kMaxAnswer) return R::Fail("read of disk " + std::to_string(disk) + " is too long");
    const Device h(PhysicalDrive(disk), GENERIC_READ, kShareAll);
    if (!h) return R::Fail(ErrorText("open disk " + std::to_string(disk), h.Error()), h.Error());
    // A disk handle reads whole sectors into a buffer aligned to them; 4096
    // bytes are a whole number of sectors of every disk there is, and a
    // page is aligned for every one of them.
    constexpr std::size_t kUnit = 4096;
    const std::size_t whole = (bytes + kUnit - 1) / kUnit * kUnit;
    struct Pages {
        void operator()(void* p) const { VirtualFree(p, 0, MEM_RELEASE); }
    };
    std::unique_ptr<void, Pages> buffer(VirtualAlloc(nullptr, std::max(whole, kUnit), MEM_COMMIT | MEM_RESERVE,
                                                     PAGE_READWRITE));
    if (!buffer) return R::Fail(ErrorText("read of disk " + std::to_string(disk), GetLastError()));
    DWORD got = 0;
    if (!Sys().ReadFile(h.Get(), buffer.get(), static_cast<DWORD>(whole), &got, nullptr)) {
        const DWORD e = GetLastError();
        return R::Fail(ErrorText("read of disk " + std::to_string(disk), e), e);
    }
    const auto* p = static_cast<const std::uint8_t*>(buffer.get());
    return R::Ok(Bytes(p, p + std::min<std::size_t>(got, bytes)));
}

std::vector<std::string> RealDiskPlatform::LogicalDrives() {
    const DWORD mask = Sys().GetLogicalDrives();
    std::vector<std::string> out;
    for (int i = 0; i < 26; ++i)
        if (mask & (1u << i)) out.push_back(std::string(1, static_cast<char>('A' + i)) + ":\\");
    return out;
}

std::uint32_t RealDiskPlatform::DriveType(const std::string& root) {
    return Sys().GetDriveTypeW(ToWide(root).c_str());
}

std::vector<DiskExtent> RealDiskPlatform::VolumeExtents(const std::string& path) {
    CriticalErrorBoxesOff quiet;
    const Device h(VolumeOpenPath(path), 0, kShareAll);
    if (!h) return {};
    std::size_t size = rec::volume_extents::kRecordSize;
    for (int tries = 0; tries < 8; ++tries) {
        Bytes out(size);
        const Answer a = Query(h.Get(), IOCTL_VOLUME_GET_VOLUME_DISK_EXTENTS, nullptr, 0, out);
        if (!a.error) {
            out.resize(std::min<std::size_t>(a.bytes, out.size()));
            auto extents = DecodeVolumeExtents(out);
            if (extents) return std::move(*extents);
            LogWarning("volume extents of " + path + ": " + extents.error);
            return {};
        }
        // A volume of several pieces: the first answer has the count and no
        // room for the records.
        if (a.error != ERROR_MORE_DATA) return {};
        const std::size_t want = VolumeExtentsSizeFor(out);
        if (want <= size) return {};
        size = want;
    }
    return {};
}

std::vector<VolumeName> RealDiskPlatform::Volumes() {
    std::vector<VolumeName> out;
    CriticalErrorBoxesOff quiet;
    wchar_t name[MAX_PATH + 1] = {};
    const HANDLE find = Sys().FindFirstVolumeW(name, MAX_PATH + 1);
    if (find == INVALID_HANDLE_VALUE) return out;
    for (int n = 0; n < 4096; ++n) {
        VolumeName v;
        v.path = FromWide(name);
        v.device = DeviceNameOf(name);
        v.extents = VolumeExtents(v.path);
        out.push_back(std::move(v));
        if (!Sys().FindNextVolumeW(find, name, MAX_PATH + 1)) break;
    }
    Sys().FindVolumeClose(find);
    return out;
}

Result<RawLayoutEntry> RealDiskPlatform::VolumePartitionEntry(const std::string& path) {
    using R = Result<RawLayoutEntry>;
    const Device h(VolumeOpenPath(path), 0, kShareAll);
    if (!h) return R::Fail(ErrorText("open " + path, h.Error()), h.Error());
    Bytes out(kLayoutEntrySize);
    const Answer a = Query(h.Get(), IOCTL_DISK_GET_PARTITION_INFO_EX, nullptr, 0, out);
    if (a.error) return R::Fail(ErrorText("partition information of " + path, a.error), a.error);
    if (a.bytes < kLayoutEntrySize) return R::Fail("partition information of " + path + " is too short");
    RawLayoutEntry e{};
    std::copy_n(out.begin(), e.size(), e.begin());
    return R::Ok(e);
}

VolumeFacts RealDiskPlatform::QueryVolume(const std::string& root) {
    VolumeFacts f;
    CriticalErrorBoxesOff quiet;
    const std::wstring w = ToWide(root);
    ULARGE_INTEGER caller{}, total{}, free{};
    if (Sys().GetDiskFreeSpaceExW(w.c_str(), &caller, &total, &free))
        f.space = VolumeFacts::Space{static_cast<std::int64_t>(caller.QuadPart),
                                     static_cast<std::int64_t>(total.QuadPart)};
    wchar_t label[MAX_PATH + 1] = {}, fs[MAX_PATH + 1] = {};
    DWORD serial = 0;
    if (Sys().GetVolumeInformationW(w.c_str(), label, MAX_PATH + 1, &serial, nullptr, nullptr, fs, MAX_PATH + 1))
        f.info = VolumeFacts::Info{FromWide(label), FromWide(fs), serial};
    return f;
}

bool RealDiskPlatform::IsVolumeReady(const std::string& root) {
    const int index = DriveLetterIndex(root);
    if (index < 0 || root.size() < 2 || root[1] != ':') return false;
    const wchar_t path[] = {static_cast<wchar_t>(L'A' + index), L':', L'\\', 0};
    CriticalErrorBoxesOff quiet;
    ULARGE_INTEGER caller{}, total{}, free{};
    return Sys().GetDiskFreeSpaceExW(path, &caller, &total, &free) != FALSE;
}

Status RealDiskPlatform::DefineLetter(const std::string& drive, const std::string& target) {
    const std::wstring name = ToWide(drive), path = ToWide(target);
    if (!Sys().DefineDosDeviceW(DDD_RAW_TARGET_PATH | DDD_NO_BROADCAST_SYSTEM, name.c_str(), path.c_str())) {
        const DWORD e = GetLastError();
        return Failed(e, "define " + drive + " as " + target);
    }
    return Status::Ok();
}

Status RealDiskPlatform::RemoveLetter(const std::string& drive, const std::string& target) {
    const std::wstring name = ToWide(drive), path = ToWide(target);
    // Exact match: a definition that someone else pushed onto the letter
    // meanwhile, or one that targets another device, stays.
    constexpr DWORD kFlags =
        DDD_RAW_TARGET_PATH | DDD_REMOVE_DEFINITION | DDD_EXACT_MATCH_ON_REMOVE | DDD_NO_BROADCAST_SYSTEM;
    if (!Sys().DefineDosDeviceW(kFlags, name.c_str(), path.c_str())) {
        const DWORD e = GetLastError();
        return Failed(e, "remove " + drive + " as " + target);
    }
    return Status::Ok();
}

Status RealDiskPlatform::DeleteMountPoint(const std::string& root, const std::string& volume_device) {
    if (volume_device.empty()) return Status::Fail("no volume to match the mount point " + root + " with");
    const std::wstring w = ToWide(root);
    wchar_t name[MAX_PATH + 1] = {};
    if (!Sys().GetVolumeNameForVolumeMountPointW(w.c_str(), name, MAX_PATH + 1)) {
        const DWORD e = GetLastError();
        return Failed(e, "volume of the mount point " + root);
    }
    const std::string device = DeviceNameOf(name);
    if (device.empty() || !SameText(device, volume_device))
        return Status::Fail(root + " is the mount point of " + (device.empty() ? FromWide(name) : device) +
                            ", not of " + volume_device);
    if (!Sys().DeleteVolumeMountPointW(w.c_str())) {
        const DWORD e = GetLastError();
        return Failed(e, "delete the mount point " + root);
    }
    return Status::Ok();
}

void RealDiskPlatform::NotifyDriveRemoved(const std::string& drive) {
    const std::wstring root = ToWide(drive.substr(0, 2) + "\\");
    Sys().SHChangeNotify(SHCNE_DRIVEREMOVED, SHCNF_PATHW, root.c_str(), nullptr);
}

namespace {

// The device-tree node of the disk device with `number` (a volume's disk, or
// "\\.\PhysicalDriveN"'s), found among the present disk interfaces.
bool DiskNode(const STORAGE_DEVICE_NUMBER& number, DEVINST& node) {
    const HDEVINFO list =
        Sys().SetupDiGetClassDevsW(&kDiskInterface, nullptr, nullptr, DIGCF_PRESENT | DIGCF_DEVICEINTERFACE);
    if (list == INVALID_HANDLE_VALUE) return false;
    bool found = false;
    for (DWORD i = 0; i < 1024 && !found; ++i) {
        SP_DEVICE_INTERFACE_DATA iface{};
        iface.cbSize = sizeof iface;
        if (!Sys().SetupDiEnumDeviceInterfaces(list, nullptr, &kDiskInterface, i, &iface)) break;
        DWORD need = 0;
        Sys().SetupDiGetDeviceInterfaceDetailW(list, &iface, nullptr, 0, &need, nullptr);
        if (need < sizeof(SP_DEVICE_INTERFACE_DETAIL_DATA_W) || need > kMaxAnswer) continue;
        std::vector<std::uint8_t> buffer(need);
        auto* detail = reinterpret_cast<SP_DEVICE_INTERFACE_DETAIL_DATA_W*>(buffer.data());
        // The size field counts the fixed part only, not the path behind it.
        detail->cbSize = sizeof(SP_DEVICE_INTERFACE_DETAIL_DATA_W);
        SP_DEVINFO_DATA device{};
        device.cbSize = sizeof device;
        if (!Sys().SetupDiGetDeviceInterfaceDetailW(list, &iface, detail, need, nullptr, &device)) continue;
        const Device disk(detail->DevicePath, 0, kShareAll);
        STORAGE_DEVICE_NUMBER dn{};
        // Numbers are counted per device type: a CD-ROM's volume can carry
        // the number of some disk.
        if (!disk || !DeviceNumberOf(disk.Get(), dn) || dn.DeviceType != number.DeviceType ||
            dn.DeviceNumber != number.DeviceNumber)
            continue;
        node = device.DevInst;
        found = true;
    }
    Sys().SetupDiDestroyDeviceInfoList(list);
    return found;
}

std::string DeviceIdOf(DEVINST node) {
    wchar_t id[MAX_DEVICE_ID_LEN + 1] = {};
    if (Sys().CM_Get_Device_IDW(node, id, MAX_DEVICE_ID_LEN + 1, 0) != CR_SUCCESS) return {};
    return FromWide(id);
}

}  // namespace

std::string RealDiskPlatform::ParentDeviceId(const std::string& drive) {
    // The volume's device number, then the disk device with that number in
    // the device tree, then its parent (the USB device for a stick).
    if (drive.size() < 2 || drive[1] != ':') return {};
    const Device volume(VolumeOpenPath(drive.substr(0, 2)), 0, kShareAll);
    STORAGE_DEVICE_NUMBER number{};
    if (!volume || !DeviceNumberOf(volume.Get(), number)) return {};
    DEVINST node = 0, parent = 0;
    if (!DiskNode(number, node) || Sys().CM_Get_Parent(&parent, node, 0) != CR_SUCCESS) return {};
    return DeviceIdOf(parent);
}

std::string RealDiskPlatform::DiskInstancePath(int disk) {
    // The number the disk itself reports, not the one we asked for: what
    // answers at "PhysicalDriveN" is what the device tree is searched for.
    const Device h(PhysicalDrive(disk), 0, kShareAll);
    STORAGE_DEVICE_NUMBER number{};
    if (!h || !DeviceNumberOf(h.Get(), number)) return {};
    DEVINST node = 0;
    if (!DiskNode(number, node)) return {};
    return DeviceIdOf(node);
}

}  // namespace kv
