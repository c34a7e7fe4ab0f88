#pragma once
// The system calls of the real disk backend (DiskPlatformReal_win.cpp), as
// one table: every call it makes to reach physical disks, volumes, drive
// letters and the device tree goes through DiskSystemCalls(), and it makes
// no other. Which table that is gets decided when an executable is linked,
// never at run time:
//  - the program and the benchmarks link the system's table
//    (src/disks/system), whose entries are the Windows functions themselves
//    (the device-tree ones resolved from System32's setupapi.dll);
//  - test executables link the disk-image world's (tests/world), a model of
//    these calls as Windows documents them, serving the world's disks.
// So the backend that runs on a user's machine is the one every disk test
// runs, and an executable that links neither table does not link at all.
// Windows only.
#include <windows.h>
#include <setupapi.h>
#include <cfgmgr32.h>
#include <shlobj.h>

namespace kv {

// Each entry has exactly the type of the Windows function it stands for.
struct DiskCalls {
    // Handles of physical drives, volumes and device interfaces.
    decltype(&::CreateFileW) CreateFileW;
    decltype(&::DeviceIoControl) DeviceIoControl;
    decltype(&::CloseHandle) CloseHandle;
    // Volumes and their names.
    decltype(&::FindFirstVolumeW) FindFirstVolumeW;
    decltype(&::FindNextVolumeW) FindNextVolumeW;
    decltype(&::FindVolumeClose) FindVolumeClose;
    decltype(&::QueryDosDeviceW) QueryDosDeviceW;
    decltype(&::GetVolumeNameForVolumeMountPointW) GetVolumeNameForVolumeMountPointW;
    // Drive letters.
    decltype(&::GetLogicalDrives) GetLogicalDrives;
    decltype(&::GetDriveTypeW) GetDriveTypeW;
    decltype(&::DefineDosDeviceW) DefineDosDeviceW;
    decltype(&::DeleteVolumeMountPointW) DeleteVolumeMountPointW;
    decltype(&::SHChangeNotify) SHChangeNotify;
    // What a mounted volume says about itself.
    decltype(&::GetVolumeInformationW) GetVolumeInformationW;
    decltype(&::GetDiskFreeSpaceExW) GetDiskFreeSpaceExW;
    // The device tree: the disk device of a volume and its parent.
    decltype(&::SetupDiGetClassDevsW) SetupDiGetClassDevsW;
    decltype(&::SetupDiEnumDeviceInterfaces) SetupDiEnumDeviceInterfaces;
    decltype(&::SetupDiGetDeviceInterfaceDetailW) SetupDiGetDeviceInterfaceDetailW;
    decltype(&::SetupDiDestroyDeviceInfoList) SetupDiDestroyDeviceInfoList;
    decltype(&::CM_Get_Parent) CM_Get_Parent;
    decltype(&::CM_Get_Device_IDW) CM_Get_Device_IDW;
    // Reading the first sectors of a disk (the boot code local mode looks for).
    decltype(&::ReadFile) ReadFile;
};

// The table this executable was linked with.
const DiskCalls& DiskSystemCalls();

}  // namespace kv
