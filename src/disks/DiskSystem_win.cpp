/*
 * Builds the program's disk system on Windows: one object holds the platform, a partition manager
 * and a disk manager, and the two managers share that one platform. The disk manager also gets
 * three hooks from here: drives to protect, the system partition record and an OS-version test.
 * The drives to protect come from the Windows and system directories, the running executable and
 * the page-file lists in the registry. Rescan refreshes the disk list first, then each disk's
 * partitions, fills in missing device ids and marks disks whose numbers were not there on the
 * previous scan.
 */
#include "disks/DiskSystem.h"

#include <algorithm>

#include <windows.h>

#include "base/Log.h"
#include "base/Win.h"
#include "disks/DiskPlatformReal.h"
#include "base/os/OsFacts.h"
#include "base/os/SystemUtil.h"
#include "base/Text.h"

namespace kv {

std::vector<std::string> PageFileDrives(const std::vector<std::string>& entries) {
    std::vector<std::string> out;
    for (std::string e : entries) {
        e = Trim(e);
        if (StartsWithText(e, "\\??\\")) e = e.substr(4);
        // For "?:" entries e[1] is already ':', so the DriveLetterIndex test is the only thing
        // that keeps them out.
        if (e.size() >= 2 && e[1] == ':' && DriveLetterIndex(e) >= 0) out.push_back(UpperAscii(e.substr(0, 2)));
    }
    return out;
}

namespace {

// Uses the usual two-call pattern: the first call asks only for the size in bytes, the second
// fills the buffer. A missing or empty value gives an empty list.
std::vector<std::string> ReadMultiString(HKEY root, const wchar_t* key, const wchar_t* name) {
    DWORD bytes = 0;
    // HKLM\SYSTEM is shared by both registry views: no view flag needed.
    const DWORD flags = RRF_RT_REG_MULTI_SZ;
    if (RegGetValueW(root, key, name, flags, nullptr, nullptr, &bytes) != ERROR_SUCCESS || bytes == 0) return {};
    // One spare zero-filled wide char past the reported size, so the walk below always meets an
    // empty string at the end.
    std::wstring buf(bytes / sizeof(wchar_t) + 1, L'\0');
    if (RegGetValueW(root, key, name, flags, nullptr, buf.data(), &bytes) != ERROR_SUCCESS) return {};
    std::vector<std::string> out;
    // Steps from one zero-terminated string to the next and stops at the empty string that ends
    // the multi-string.
    for (const wchar_t* p = buf.c_str(); *p; p += wcslen(p) + 1) out.push_back(FromWide(p));
    return out;
}

// One drive can appear several times under different roles (C: as Windows directory, boot
// partition and page file). Nothing here removes duplicates.
std::vector<std::pair<std::string, ProtectedRole>> SystemDrives() {
    std::vector<std::pair<std::string, ProtectedRole>> drives;
    auto add = [&](const std::string& path, ProtectedRole role) {
        if (path.size() >= 2 && path[1] == ':') drives.emplace_back(UpperAscii(path.substr(0, 2)), role);
    };
    add(GetWindowsDir(), ProtectedRole::WindowsDirectory);
    add(GetSystemDir(), ProtectedRole::BootPartition);
    // Sized for the longest path the API can return. On failure the length is 0, the string comes
    // back empty and add ignores it.
    std::wstring exe(32768, L'\0');
    exe.resize(GetModuleFileNameW(nullptr, exe.data(), static_cast<DWORD>(exe.size())));
    add(FromWide(exe), ProtectedRole::RunningProgram);
    const wchar_t* mm = L"SYSTEM\\CurrentControlSet\\Control\\Session Manager\\Memory Management";
    // Both values are read, so a drive named in either list is protected.
    for (const wchar_t* value : {L"ExistingPageFiles", L"PagingFiles"})
        for (const std::string& d : PageFileDrives(ReadMultiString(HKEY_LOCAL_MACHINE, mm, value)))
            add(d, ProtectedRole::PageFile);
    return drives;
}

// "\Device\HarddiskVolume1": where the system keeps its own record of the
// partition it started from, whatever the bus of its disk.
std::string SystemPartitionRecord() {
    // Same two-call pattern as ReadMultiString. It returns an empty string when the value is
    // absent or empty.
    DWORD bytes = 0;
    const wchar_t* key = L"SYSTEM\\Setup";
    if (RegGetValueW(HKEY_LOCAL_MACHINE, key, L"SystemPartition", RRF_RT_REG_SZ, nullptr, nullptr, &bytes) !=
            ERROR_SUCCESS ||
        bytes == 0)
        return {};
    std::wstring buf(bytes / sizeof(wchar_t) + 1, L'\0');
    if (RegGetValueW(HKEY_LOCAL_MACHINE, key, L"SystemPartition", RRF_RT_REG_SZ, nullptr, buf.data(), &bytes) !=
        ERROR_SUCCESS)
        return {};
    return FromWide(buf.c_str());
}

}  // namespace

std::unique_ptr<DiskSystem> MakeProgramDiskSystem() {
    auto system = std::make_unique<DiskSystem>(std::make_unique<RealDiskPlatform>());
    system->Disks().ProtectedDrives = &SystemDrives;
    system->Disks().SystemPartitionRecord = &SystemPartitionRecord;
    // Windows Vista and later report a major version of 6 or higher.
    system->Disks().IsVistaOrLater = [] { return Os().Version().major >= 6; };
    return system;
}

// Works only because platform_ is declared before partitions_ and disks_. Members initialise in
// declaration order, so moving platform_ later would hand both managers a reference through a null
// pointer.
DiskSystem::DiskSystem(std::unique_ptr<IDiskPlatform> platform)
    : platform_(std::move(platform)), partitions_(*platform_), disks_(*platform_, partitions_) {}

bool DiskSystem::IsDiskBusy(int number) { return disks_.IsDiskBusy(number); }

bool DiskSystem::IsDiskPresent(const DiskIdentity& disk) {
    // Identifies whatever answers at that disk number now. Absence, or a different disk at the
    // same number, gives false.
    const auto now = IdentifyDisk(*platform_, disk.number);
    return now && disks_.IdentityOf(*now) == disk;
}

bool DiskSystem::ListChanged() { return disks_.ListChanged(); }

bool DiskSystem::Rescan() {
    std::vector<int> before;
    // Numbers of the disks from the previous scan, taken before Refresh replaces the list.
    for (const PDiskInfo& d : disks_.List()) before.push_back(d->DiskNumber);
    if (!disks_.Refresh()) return false;
    for (const PDiskInfo& d : disks_.List()) {
        // Only a blank id is filled: the device id is read from the first partition that has a
        // drive path. When partition refresh fails the id stays as it was.
        if (partitions_.RefreshPartitions(d->DiskNumber) && Trim(d->DiskId).empty()) {
            for (const PPartitionInfo& p : partitions_.Partitions(d->DiskNumber)) {
                if (p->DrivePath.empty()) continue;
                d->DiskId = DeviceIdTail(platform_->ParentDeviceId(p->DrivePath));
                break;
            }
        }
        // The first scan after start-up has nothing to compare with.
        d->IsNew = !before.empty() && std::find(before.begin(), before.end(), d->DiskNumber) == before.end();
        if (d->IsNew) LogInfo("new disk " + std::to_string(d->DiskNumber) + ": " + d->Name);
    }
    return true;
}

}  // namespace kv
