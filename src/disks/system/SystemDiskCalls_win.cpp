// The system's table of the disk backend's calls: the Windows functions
// themselves. Linked only into the program and the benchmarks (as an object
// library, cmake: kelvarin_diskcalls_system); test executables link the
// disk-image world's table instead.
#include "disks/DiskCalls.h"

#include <string>

#include "base/Handle.h"
#include "base/Win.h"
#include "base/os/SystemUtil.h"

namespace kv {
namespace {

// The device-tree functions live in setupapi.dll, which is loaded by its full
// System32 path on first use (never by bare name) and kept until the end.
class SetupApi {
public:
    static const SetupApi& Get() {
        static const SetupApi api;
        return api;
    }
    decltype(&::SetupDiGetClassDevsW) get_class_devs = nullptr;
    decltype(&::SetupDiEnumDeviceInterfaces) enum_interfaces = nullptr;
    decltype(&::SetupDiGetDeviceInterfaceDetailW) interface_detail = nullptr;
    decltype(&::SetupDiDestroyDeviceInfoList) destroy_list = nullptr;
    decltype(&::CM_Get_Parent) get_parent = nullptr;
    decltype(&::CM_Get_Device_IDW) get_device_id = nullptr;

private:
    SetupApi() {
        lib_.Reset(LoadLibraryExW(ToWide(GetSystemDir() + "\\setupapi.dll").c_str(), nullptr, 0));
        if (!lib_) return;
        auto get = [&](auto& fn, const char* name) {
            fn = reinterpret_cast<std::remove_reference_t<decltype(fn)>>(
                reinterpret_cast<void*>(GetProcAddress(lib_.Get(), name)));
        };
        get(get_class_devs, "SetupDiGetClassDevsW");
        get(enum_interfaces, "SetupDiEnumDeviceInterfaces");
        get(interface_detail, "SetupDiGetDeviceInterfaceDetailW");
        get(destroy_list, "SetupDiDestroyDeviceInfoList");
        get(get_parent, "CM_Get_Parent");
        get(get_device_id, "CM_Get_Device_IDW");
    }
    UniqueLibrary lib_;
};

// Without the library each call fails the way a missing export would.
HDEVINFO WINAPI GetClassDevs(const GUID* guid, PCWSTR enumerator, HWND parent, DWORD flags) {
    if (const auto fn = SetupApi::Get().get_class_devs) return fn(guid, enumerator, parent, flags);
    SetLastError(ERROR_PROC_NOT_FOUND);
    return INVALID_HANDLE_VALUE;
}

WINBOOL WINAPI EnumInterfaces(HDEVINFO list, PSP_DEVINFO_DATA device, const GUID* guid, DWORD index,
                              PSP_DEVICE_INTERFACE_DATA data) {
    if (const auto fn = SetupApi::Get().enum_interfaces) return fn(list, device, guid, index, data);
    SetLastError(ERROR_PROC_NOT_FOUND);
    return FALSE;
}

WINBOOL WINAPI InterfaceDetail(HDEVINFO list, PSP_DEVICE_INTERFACE_DATA data,
                               PSP_DEVICE_INTERFACE_DETAIL_DATA_W detail, DWORD size, PDWORD required,
                               PSP_DEVINFO_DATA device) {
    if (const auto fn = SetupApi::Get().interface_detail) return fn(list, data, detail, size, required, device);
    SetLastError(ERROR_PROC_NOT_FOUND);
    return FALSE;
}

WINBOOL WINAPI DestroyList(HDEVINFO list) {
    if (const auto fn = SetupApi::Get().destroy_list) return fn(list);
    SetLastError(ERROR_PROC_NOT_FOUND);
    return FALSE;
}

CONFIGRET WINAPI GetParent(PDEVINST parent, DEVINST child, ULONG flags) {
    if (const auto fn = SetupApi::Get().get_parent) return fn(parent, child, flags);
    return CR_FAILURE;
}

CONFIGRET WINAPI GetDeviceId(DEVINST device, PWCHAR buffer, ULONG length, ULONG flags) {
    if (const auto fn = SetupApi::Get().get_device_id) return fn(device, buffer, length, flags);
    return CR_FAILURE;
}

}  // namespace

const DiskCalls& DiskSystemCalls() {
    static const DiskCalls calls{
        &::CreateFileW,
        &::DeviceIoControl,
        &::CloseHandle,
        &::FindFirstVolumeW,
        &::FindNextVolumeW,
        &::FindVolumeClose,
        &::QueryDosDeviceW,
        &::GetVolumeNameForVolumeMountPointW,
        &::GetLogicalDrives,
        &::GetDriveTypeW,
        &::DefineDosDeviceW,
        &::DeleteVolumeMountPointW,
        &::SHChangeNotify,
        &::GetVolumeInformationW,
        &::GetDiskFreeSpaceExW,
        &GetClassDevs,
        &EnumInterfaces,
        &InterfaceDetail,
        &DestroyList,
        &GetParent,
        &GetDeviceId,
        &::ReadFile,
    };
    return calls;
}

}  // namespace kv
