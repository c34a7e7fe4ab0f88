/*
 * SystemOsFacts answers each OsFacts question afresh on every call, using the registry, system
 * metrics, drive queries and exports looked up at run time. Nothing is cached, so repeated calls
 * on the object from Os() query the system again. MakeSystemOsFacts is what Os() calls when no
 * facts are installed.
 */
#include "base/os/OsFacts.h"

#include "base/File.h"
#include "base/Path.h"
#include "base/Registry.h"
#include "base/Text.h"
#include "base/Win.h"
#include "base/os/SystemUtil.h"

namespace kv {
namespace {

constexpr const char* kCurrentVersionKey = R"(SOFTWARE\Microsoft\Windows NT\CurrentVersion)";

// Looks up an export of an already loaded module by name. The result is null when the export is
// missing, so each caller tests it before calling.
template <class Fn>
Fn KernelFunction(const wchar_t* module, const char* name) {
    return reinterpret_cast<Fn>(reinterpret_cast<void*>(GetProcAddress(GetModuleHandleW(module), name)));
}

class SystemOsFacts : public OsFacts {
public:
    // If RtlGetVersion is missing or fails, the WindowsVersion defaults remain. server_r2 and
    // product_name are filled in either way.
    WindowsVersion Version() const override {
        WindowsVersion v;
        OSVERSIONINFOEXW info{};
        info.dwOSVersionInfoSize = sizeof(info);
        // RtlGetVersion tells the truth whatever the manifest says; GetVersionEx
        // caps the answer at the newest version the manifest lists.
        using RtlGetVersionFn = LONG(WINAPI*)(OSVERSIONINFOEXW*);
        const auto fn = KernelFunction<RtlGetVersionFn>(L"ntdll.dll", "RtlGetVersion");
        // RtlGetVersion returns an NTSTATUS, where 0 means success.
        if (fn && fn(&info) == 0) {
            v.major = static_cast<int>(info.dwMajorVersion);
            v.minor = static_cast<int>(info.dwMinorVersion);
            v.build = static_cast<int>(info.dwBuildNumber);
            v.service_pack = info.wServicePackMajor;
            v.server = info.wProductType != VER_NT_WORKSTATION;
        }
        v.server_r2 = GetSystemMetrics(SM_SERVERR2) != 0;
        v.product_name = registry::ReadString(HKEY_LOCAL_MACHINE, kCurrentVersionKey, "ProductName", "");
        return v;
    }

    // Any one of the tests below marks a PE session, checked in order: the MiniNT key, "minint" in
    // the start options, a missing or zero InstallDate, then both PE tools present in the system
    // folder.
    bool IsWinPE() const override {
        if (registry::KeyExists(HKEY_LOCAL_MACHINE, R"(SYSTEM\CurrentControlSet\Control\MiniNT)")) return true;
        const std::string options =
            registry::ReadString(HKEY_LOCAL_MACHINE, R"(SYSTEM\CurrentControlSet\Control)", "SystemStartOptions", "");
        if (ContainsText(options, "minint")) return true;
        // Setup writes InstallDate at the end of an installation; a PE
        // session never went through it.
        const auto install_date = registry::ReadDword(HKEY_LOCAL_MACHINE, kCurrentVersionKey, "InstallDate");
        if (!install_date || *install_date == 0) return true;
        Wow64RedirectionOff off;
        const std::string sys = IncludeTrailingBackslash(GetSystemDir());
        return FileExists(sys + "WPEInit.exe") && FileExists(sys + "WPEUtil.exe");
    }

    bool IsUEFIFirmware() const override {
        // Windows 8 and later say it directly.
        using GetFirmwareTypeFn = BOOL(WINAPI*)(int*);
        if (const auto fn = KernelFunction<GetFirmwareTypeFn>(L"kernel32.dll", "GetFirmwareType")) {
            int type = 0;  // 1 BIOS, 2 UEFI
            // A failed call, or a type other than 1 or 2, falls through to the variable probe.
            if (fn(&type) && (type == 1 || type == 2)) return type == 2;
        }
        // Reading firmware variables needs this privilege. If it cannot be enabled, the answer is
        // false, meaning BIOS.
        if (!SetPrivilege("SeSystemEnvironmentPrivilege", true)) return false;
        // A BIOS system answers ERROR_INVALID_FUNCTION for any variable; a
        // UEFI one answers something else (usually "not found") for this dummy.
        SetLastError(0);
        GetFirmwareEnvironmentVariableW(L"", L"{00000000-0000-0000-0000-000000000000}", nullptr, 0);
        const DWORD err = GetLastError();
        // The privilege is dropped again right after the probe.
        SetPrivilege("SeSystemEnvironmentPrivilege", false);
        return err != ERROR_INVALID_FUNCTION;
    }

    std::uint64_t TotalPhysicalMemory() const override { return GetTotalPhysicalMemory(); }

    bool IsWow64() const override { return RunningUnderWow64(); }

    std::vector<DriveFacts> Drives() const override {
        std::vector<DriveFacts> out;
        for (const std::string& root : GetLogicalDriveList()) {
            const int index = DriveLetterIndex(root);
            if (index < 0) continue;
            DriveFacts d;
            d.letter = static_cast<char>('A' + index);
            // The cast works because DriveType mirrors GetDriveType's numbering. ready records
            // whether the size query succeeded.
            d.type = static_cast<DriveType>(GetDriveTypeW(ToWide(d.Root()).c_str()));
            d.ready = GetDiskFreeSpace64(d.Root(), d.free_for_caller, d.total, d.free);
            out.push_back(d);
        }
        return out;
    }

    std::string WindowsDir() const override { return GetWindowsDir(); }
};

}  // namespace

std::unique_ptr<OsFacts> MakeSystemOsFacts() { return std::make_unique<SystemOsFacts>(); }

}  // namespace kv
