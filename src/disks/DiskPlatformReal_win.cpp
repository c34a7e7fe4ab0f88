// The disk platform over the real system: DeviceIoControl on physical drives
// and volumes, the mount manager's letters, and the device tree for a
// volume's parent device. Only the program links this file; test builds use
// the disk-image world instead.
#include "disks/DiskPlatformReal.h"

#include <windows.h>
#include <winioctl.h>
#include <shlobj.h>

#include <vector>

#include "base/Handle.h"
#include "base/Log.h"
#include "base/Win.h"
#include "base/os/SystemUtil.h"

namespace kv {
namespace {

constexpr DWORD kBigBuffer = 10000;
// setupapi.h flags (the header pulls in more than this file wants).
constexpr DWORD kPresent = 0x02;
constexpr DWORD kDeviceInterface = 0x10;

std::wstring PhysicalDrive(int disk) { return L"\\\\.\\PhysicalDrive" + std::to_wstring(disk); }

UniqueHandle OpenNoAccess(const std::wstring& path) {
    return UniqueHandle(CreateFileW(path.c_str(), 0, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr, OPEN_EXISTING, 0,
                                    nullptr));
}

// "X:" -> "\\.\X:"; a device path stays, without a trailing delimiter.
std::wstring VolumeOpenPath(const std::string& path) {
    if (path.size() == 2 && path[1] == ':') return L"\\\\.\\" + ToWide(path);
    std::string p = path;
    while (!p.empty() && p.back() == '\\') p.pop_back();
    return ToWide(p);
}

bool Ioctl(HANDLE h, DWORD code, const void* in, DWORD in_size, std::vector<std::uint8_t>& out) {
    DWORD got = 0;
    if (!DeviceIoControl(h, code, const_cast<void*>(in), in_size, out.data(), static_cast<DWORD>(out.size()), &got,
                         nullptr))
        return false;
    out.resize(got);
    return true;
}


// The device tree functions, from System32's setupapi.dll by full path.
struct DeviceTree {
    using GetClassDevsFn = HANDLE(WINAPI*)(const GUID*, PCWSTR, HWND, DWORD);
    using EnumInterfacesFn = BOOL(WINAPI*)(HANDLE, void*, const GUID*, DWORD, void*);
    using InterfaceDetailFn = BOOL(WINAPI*)(HANDLE, void*, void*, DWORD, DWORD*, void*);
    using DestroyListFn = BOOL(WINAPI*)(HANDLE);
    using GetParentFn = DWORD(WINAPI*)(DWORD*, DWORD, ULONG);
    using GetDeviceIdFn = DWORD(WINAPI*)(DWORD, PWSTR, ULONG, ULONG);

    UniqueLibrary lib;
    GetClassDevsFn get_class_devs = nullptr;
    EnumInterfacesFn enum_interfaces = nullptr;
    InterfaceDetailFn interface_detail = nullptr;
    DestroyListFn destroy_list = nullptr;
    GetParentFn get_parent = nullptr;
    GetDeviceIdFn get_device_id = nullptr;

    DeviceTree() {
        lib.Reset(LoadLibraryExW(ToWide(GetSystemDir() + "\\setupapi.dll").c_str(), nullptr, 0));
        if (!lib) return;
        auto get = [&](auto& fn, const char* name) {
            fn = reinterpret_cast<std::remove_reference_t<decltype(fn)>>(
                reinterpret_cast<void*>(GetProcAddress(lib.Get(), name)));
        };
        get(get_class_devs, "SetupDiGetClassDevsW");
        get(enum_interfaces, "SetupDiEnumDeviceInterfaces");
        get(interface_detail, "SetupDiGetDeviceInterfaceDetailW");
        get(destroy_list, "SetupDiDestroyDeviceInfoList");
        get(get_parent, "CM_Get_Parent");
        get(get_device_id, "CM_Get_Device_IDW");
    }
    bool Ready() const {
        return get_class_devs && enum_interfaces && interface_detail && destroy_list && get_parent && get_device_id;
    }
};

// Own layouts of the two device-interface records the walk needs.
struct InterfaceData {
    DWORD cbSize;
    GUID InterfaceClassGuid;
    DWORD Flags;
    ULONG_PTR Reserved;
};
struct DevInfoData {
    DWORD cbSize;
    GUID ClassGuid;
    DWORD DevInst;
    ULONG_PTR Reserved;
};

constexpr GUID kDiskInterface = {0x53f56307, 0xb6bf, 0x11d0, {0x94, 0xf2, 0x00, 0xa0, 0xc9, 0x1e, 0xfb, 0x8b}};

}  // namespace

Result<std::vector<std::uint8_t>> RealDiskPlatform::DeviceDescriptor(int disk) {
    UniqueHandle h = OpenNoAccess(PhysicalDrive(disk));
    if (!h) return Result<std::vector<std::uint8_t>>::Fail(LastErrorText(__func__));
    STORAGE_PROPERTY_QUERY query{};
    query.PropertyId = StorageDeviceProperty;
    query.QueryType = PropertyStandardQuery;
    std::vector<std::uint8_t> out(kBigBuffer);
    if (!Ioctl(h.Get(), IOCTL_STORAGE_QUERY_PROPERTY, &query, 12, out))
        return Result<std::vector<std::uint8_t>>::Fail(LastErrorText(__func__));
    return Result<std::vector<std::uint8_t>>::Ok(std::move(out));
}

Result<DiskGeometryFacts> RealDiskPlatform::Geometry(int disk) {
    UniqueHandle h = OpenNoAccess(PhysicalDrive(disk));
    if (!h) return Result<DiskGeometryFacts>::Fail(LastErrorText("drive geometry"));
    std::vector<std::uint8_t> out(kBigBuffer);
    if (!Ioctl(h.Get(), IOCTL_DISK_GET_DRIVE_GEOMETRY_EX, nullptr, 0, out) || out.size() < sizeof(DISK_GEOMETRY_EX) - 1)
        return Result<DiskGeometryFacts>::Fail(LastErrorText("drive geometry"));
    const auto* g = reinterpret_cast<const DISK_GEOMETRY_EX*>(out.data());
    DiskGeometryFacts f;
    f.MediaType = static_cast<std::uint32_t>(g->Geometry.MediaType);
    f.Size = g->DiskSize.QuadPart;
    f.BytesPerSector = g->Geometry.BytesPerSector;
    return Result<DiskGeometryFacts>::Ok(f);
}

DiskOpen RealDiskPlatform::OpenExclusive(int disk) {
    UniqueHandle h(CreateFileW(PhysicalDrive(disk).c_str(), GENERIC_READ, 0, nullptr, OPEN_EXISTING, 0, nullptr));
    if (h) return DiskOpen::Free;
    const DWORD e = GetLastError();
    return e == ERROR_SHARING_VIOLATION || e == ERROR_ACCESS_DENIED ? DiskOpen::Busy : DiskOpen::Missing;
}

Result<std::vector<std::uint8_t>> RealDiskPlatform::DriveLayout(int disk) {
    UniqueHandle h = OpenNoAccess(PhysicalDrive(disk));
    if (!h) return Result<std::vector<std::uint8_t>>::Fail(LastErrorText(__func__));
    // Header plus two entries, one more entry per retry while the system says
    // the buffer is too small.
    DWORD size = kLayoutHeaderSize + 2 * kLayoutEntrySize;
    for (int tries = 0; tries < 256; ++tries, size += kLayoutEntrySize) {
        std::vector<std::uint8_t> out(size);
        if (Ioctl(h.Get(), IOCTL_DISK_GET_DRIVE_LAYOUT_EX, nullptr, 0, out))
            return Result<std::vector<std::uint8_t>>::Ok(std::move(out));
        if (GetLastError() != ERROR_INSUFFICIENT_BUFFER) break;
    }
    return Result<std::vector<std::uint8_t>>::Fail(LastErrorText(__func__));
}

std::vector<std::string> RealDiskPlatform::LogicalDrives() { return GetLogicalDriveList(); }

std::uint32_t RealDiskPlatform::DriveType(const std::string& root) { return GetDriveTypeW(ToWide(root).c_str()); }

ExtentsAnswer RealDiskPlatform::VolumeExtents(const std::string& path) {
    ExtentsAnswer a;
    CriticalErrorBoxesOff quiet;
    UniqueHandle h = OpenNoAccess(VolumeOpenPath(path));
    if (!h) {
        a.no_such_volume = GetLastError() == ERROR_INVALID_HANDLE || GetLastError() == ERROR_FILE_NOT_FOUND;
        return a;
    }
    std::size_t size = rec::volume_extents::kRecordSize;
    for (int tries = 0; tries < 64 && size != 0; ++tries) {
        std::vector<std::uint8_t> out(size);
        if (Ioctl(h.Get(), IOCTL_VOLUME_GET_VOLUME_DISK_EXTENTS, nullptr, 0, out)) {
            auto extents = DecodeVolumeExtents(out);
            if (extents) a.extents = std::move(*extents);
            else LogWarning("volume extents of " + path + ": " + extents.error);
            break;
        }
        if (GetLastError() != ERROR_MORE_DATA) break;
        // The first answer has the count and no room for the records.
        size = VolumeExtentsSizeFor(out);
    }
    return a;
}

Result<RawLayoutEntry> RealDiskPlatform::VolumePartitionEntry(const std::string& path) {
    UniqueHandle h = OpenNoAccess(VolumeOpenPath(path));
    if (!h) return Result<RawLayoutEntry>::Fail(LastErrorText("partition information"));
    std::vector<std::uint8_t> out(kLayoutEntrySize);
    if (!Ioctl(h.Get(), IOCTL_DISK_GET_PARTITION_INFO_EX, nullptr, 0, out) || out.size() < kLayoutEntrySize)
        return Result<RawLayoutEntry>::Fail(LastErrorText("partition information"));
    RawLayoutEntry e{};
    std::copy_n(out.begin(), e.size(), e.begin());
    return Result<RawLayoutEntry>::Ok(e);
}

VolumeFacts RealDiskPlatform::QueryVolume(const std::string& root) {
    VolumeFacts f;
    CriticalErrorBoxesOff quiet;
    const std::wstring w = ToWide(root);
    ULARGE_INTEGER caller{}, total{}, free{};
    if (GetDiskFreeSpaceExW(w.c_str(), &caller, &total, &free))
        f.space = VolumeFacts::Space{static_cast<std::int64_t>(caller.QuadPart),
                                     static_cast<std::int64_t>(total.QuadPart)};
    wchar_t label[MAX_PATH + 1] = {}, fs[MAX_PATH + 1] = {};
    DWORD serial = 0;
    if (GetVolumeInformationW(w.c_str(), label, MAX_PATH, &serial, nullptr, nullptr, fs, MAX_PATH))
        f.info = VolumeFacts::Info{FromWide(label), FromWide(fs), serial};
    return f;
}

bool RealDiskPlatform::IsVolumeReady(const std::string& root) { return kv::IsVolumeReady(root); }

Status RealDiskPlatform::DefineLetter(const std::string& drive, const std::string& target) {
    if (!DefineDosDeviceW(DDD_RAW_TARGET_PATH | DDD_NO_BROADCAST_SYSTEM, ToWide(drive).c_str(), ToWide(target).c_str()))
        return Status::Fail(LastErrorText(__func__));
    return Status::Ok();
}

Status RealDiskPlatform::RemoveLetter(const std::string& drive, const std::string& target) {
    if (!DefineDosDeviceW(DDD_RAW_TARGET_PATH | DDD_REMOVE_DEFINITION | DDD_EXACT_MATCH_ON_REMOVE |
                              DDD_NO_BROADCAST_SYSTEM,
                          ToWide(drive).c_str(), ToWide(target).c_str()))
        return Status::Fail(LastErrorText(__func__));
    return Status::Ok();
}

Status RealDiskPlatform::DeleteMountPoint(const std::string& root) {
    if (!DeleteVolumeMountPointW(ToWide(root).c_str())) return Status::Fail(LastErrorText(__func__));
    return Status::Ok();
}

void RealDiskPlatform::NotifyDriveRemoved(const std::string& drive) {
    const std::wstring root = ToWide(drive.substr(0, 2) + "\\");
    SHChangeNotify(SHCNE_DRIVEREMOVED, SHCNF_PATHW, root.c_str(), nullptr);
}

std::string RealDiskPlatform::ParentDeviceId(const std::string& drive) {
    // The volume's disk number, then the disk device with that number in the
    // device tree, then its parent (the USB device for a stick).
    UniqueHandle vol = OpenNoAccess(VolumeOpenPath(drive.substr(0, 2)));
    if (!vol) return {};
    STORAGE_DEVICE_NUMBER number{};
    DWORD got = 0;
    if (!DeviceIoControl(vol.Get(), IOCTL_STORAGE_GET_DEVICE_NUMBER, nullptr, 0, &number, sizeof(number), &got,
                         nullptr))
        return {};
    static DeviceTree tree;
    if (!tree.Ready()) return {};
    HANDLE list = tree.get_class_devs(&kDiskInterface, nullptr, nullptr, kPresent | kDeviceInterface);
    if (list == INVALID_HANDLE_VALUE) return {};
    std::string result;
    for (DWORD i = 0; result.empty(); ++i) {
        InterfaceData iface{sizeof(InterfaceData), {}, 0, 0};
        if (!tree.enum_interfaces(list, nullptr, &kDiskInterface, i, &iface)) break;
        DWORD need = 0;
        tree.interface_detail(list, &iface, nullptr, 0, &need, nullptr);
        if (need < sizeof(DWORD) + sizeof(wchar_t)) continue;
        std::vector<std::uint8_t> detail(need);
        // The detail record: its size field counts the fixed part only.
        *reinterpret_cast<DWORD*>(detail.data()) = sizeof(DWORD) + sizeof(wchar_t) * (sizeof(void*) == 8 ? 2 : 1);
        DevInfoData dev{sizeof(DevInfoData), {}, 0, 0};
        if (!tree.interface_detail(list, &iface, detail.data(), need, nullptr, &dev)) continue;
        const auto* path = reinterpret_cast<const wchar_t*>(detail.data() + sizeof(DWORD));
        UniqueHandle disk(CreateFileW(path, 0, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr, OPEN_EXISTING, 0, nullptr));
        if (!disk) continue;
        STORAGE_DEVICE_NUMBER dn{};
        if (!DeviceIoControl(disk.Get(), IOCTL_STORAGE_GET_DEVICE_NUMBER, nullptr, 0, &dn, sizeof(dn), &got, nullptr) ||
            dn.DeviceNumber != number.DeviceNumber)
            continue;
        DWORD parent = 0;
        if (tree.get_parent(&parent, dev.DevInst, 0) != 0) break;
        wchar_t id[512] = {};
        if (tree.get_device_id(parent, id, 512, 0) == 0) result = FromWide(id);
        break;
    }
    tree.destroy_list(list);
    return result;
}

}  // namespace kv
