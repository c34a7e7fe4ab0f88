/*
 * Implements IVirtDiskApi over the system's VirtDisk.dll and builds TVirtDiskClass on it.
 * SystemVirtDisk loads the library once, on first use, and calls its functions through pointers;
 * each call returns ERROR_PROC_NOT_FOUND when the library or a function is missing. TVirtDiskClass
 * keeps one open handle, the image path and an attached flag, and each failure stores its code in
 * last_error_. Attach opens on demand, and GetMountedDrive turns the attached disk's physical path
 * into a drive letter. The destructor detaches and closes.
 */
#include "localboot/VirtDiskClass.h"

#include <vector>

#include "base/Log.h"
#include "base/Path.h"
#include "base/Win.h"
#include "base/os/SystemUtil.h"

namespace kv {
namespace {

// The service's records, version 1 only, as virtdisk.h lays them out (the
// header is not in every tool chain this builds with).
struct VirtualStorageType {
    ULONG DeviceId;
    GUID VendorId;
};
struct OpenParametersV1 {
    int Version;  // 1
    ULONG RWDepth;
};
struct AttachParametersV1 {
    int Version;  // 1
    ULONG Reserved;
};
constexpr DWORD kAccessRead = 0xD0000;           // VIRTUAL_DISK_ACCESS_READ
constexpr DWORD kAttachReadOnly = 0x1;           // ATTACH_VIRTUAL_DISK_FLAG_READ_ONLY
constexpr DWORD kAttachPermanentLifetime = 0x4;  // ATTACH_VIRTUAL_DISK_FLAG_PERMANENT_LIFETIME

using OpenFn = DWORD(WINAPI*)(VirtualStorageType*, PCWSTR, DWORD, DWORD, OpenParametersV1*, PHANDLE);
using AttachFn = DWORD(WINAPI*)(HANDLE, PSECURITY_DESCRIPTOR, DWORD, ULONG, AttachParametersV1*, LPOVERLAPPED);
using DetachFn = DWORD(WINAPI*)(HANDLE, DWORD, ULONG);
using PathFn = DWORD(WINAPI*)(HANDLE, PULONG, PWSTR);

template <class F>
F Resolve(HMODULE module, const char* name) {
    // The cast goes through void* to turn the FARPROC into the wanted function pointer; a missing
    // export gives null.
    return reinterpret_cast<F>(reinterpret_cast<void*>(::GetProcAddress(module, name)));
}

class SystemVirtDisk final : public IVirtDiskApi {
public:
    ~SystemVirtDisk() override {
        if (module_) ::FreeLibrary(module_);
    }

    bool Available() override {
        // The lock makes the first-use load happen once when calls arrive from several threads.
        std::scoped_lock lock(mutex_);
        if (!tried_) {
            // Set before loading, so a failed load is never tried again; later calls only test the
            // pointers.
            tried_ = true;
            // By full path: a VirtDisk.dll beside the program or in the
            // working folder must never be the one loaded.
            const std::wstring file = ToWide(GetSystemDir() + "\\VirtDisk.dll");
            // With a full path, LOAD_WITH_ALTERED_SEARCH_PATH makes the library's own dependencies
            // be searched from its folder.
            module_ = ::LoadLibraryExW(file.c_str(), nullptr, LOAD_WITH_ALTERED_SEARCH_PATH);
            if (module_) {
                open_ = Resolve<OpenFn>(module_, "OpenVirtualDisk");
                attach_ = Resolve<AttachFn>(module_, "AttachVirtualDisk");
                detach_ = Resolve<DetachFn>(module_, "DetachVirtualDisk");
                path_ = Resolve<PathFn>(module_, "GetVirtualDiskPhysicalPath");
            }
        }
        // All four must resolve; one missing makes the whole service unavailable.
        return open_ && attach_ && detach_ && path_;
    }

    DWORD Open(const std::wstring& path, HANDLE& handle) override {
        if (!Available()) return ERROR_PROC_NOT_FOUND;
        VirtualStorageType type{};  // device and vendor unknown: the service decides by the file
        OpenParametersV1 params{1, 0};
        return open_(&type, path.c_str(), kAccessRead, 0, &params, &handle);
    }

    DWORD Attach(HANDLE handle, bool read_only) override {
        if (!Available()) return ERROR_PROC_NOT_FOUND;
        AttachParametersV1 params{1, 0};
        // Permanent lifetime keeps the disk attached after its handle closes, until it is
        // detached.
        const DWORD flags = kAttachPermanentLifetime | (read_only ? kAttachReadOnly : 0);
        return attach_(handle, nullptr, flags, 0, &params, nullptr);
    }

    DWORD Detach(HANDLE handle) override {
        if (!Available()) return ERROR_PROC_NOT_FOUND;
        return detach_(handle, 0, 0);
    }

    DWORD PhysicalPath(HANDLE handle, std::wstring& out) override {
        if (!Available()) return ERROR_PROC_NOT_FOUND;
        // bytes is the buffer's size in bytes, not in characters.
        ULONG bytes = MAX_PATH * sizeof(wchar_t);
        std::wstring buf(MAX_PATH, L'\0');
        DWORD code = path_(handle, &bytes, buf.data());
        // When the buffer is too small the service reports the size it needs in bytes. Example:
        // bytes 600 gives a buffer of 301 characters, and the call is made again.
        if (code == ERROR_INSUFFICIENT_BUFFER) {
            buf.assign(bytes / sizeof(wchar_t) + 1, L'\0');
            code = path_(handle, &bytes, buf.data());
        }
        // c_str stops at the first null, dropping the buffer's unused tail.
        if (code == 0) out = buf.c_str();
        return code;
    }

    void Close(HANDLE handle) override { ::CloseHandle(handle); }

    std::string DriveOfDevice(const std::wstring& physical_path) override {
        // "\\.\CDROM1" -> the NT device it names; the volume whose device is
        // the same is the image's (volumes are matched, never counted).
        const std::size_t slash = physical_path.find_last_of(L'\\');
        // Example: "\\.\CDROM1" gives the link name "CDROM1".
        const std::wstring link = slash == std::wstring::npos ? physical_path : physical_path.substr(slash + 1);
        wchar_t target[MAX_PATH];
        if (!::QueryDosDeviceW(link.c_str(), target, MAX_PATH)) return {};
        const std::wstring device = target;
        wchar_t volume[MAX_PATH];
        HANDLE find = ::FindFirstVolumeW(volume, MAX_PATH);
        if (find == INVALID_HANDLE_VALUE) return {};
        std::string drive;
        do {
            std::wstring name = volume;  // \\?\Volume{...}\ .
            // Skips names too short to hold the prefix and the trailing backslash; continue in a
            // do-while still moves on to the next volume.
            if (name.size() < 6) continue;
            // Strips the leading "\\?\" and the trailing backslash, leaving "Volume{...}", the
            // form QueryDosDeviceW takes.
            const std::wstring inner = name.substr(4, name.size() - 5);
            wchar_t dev[MAX_PATH];
            if (!::QueryDosDeviceW(inner.c_str(), dev, MAX_PATH) || device != dev) continue;
            wchar_t paths[1024] = {};
            DWORD len = 0;
            // Keeps only the first mount point and drops its trailing backslashes, so "E:\"
            // becomes "E:"; a volume with no mount point leaves "".
            if (::GetVolumePathNamesForVolumeNameW(volume, paths, 1024, &len) && paths[0]) {
                drive = FromWide(paths);
                while (!drive.empty() && drive.back() == '\\') drive.pop_back();
            }
            // The first volume on the device ends the search, whether or not it has a letter.
            break;
        } while (::FindNextVolumeW(find, volume, MAX_PATH));
        ::FindVolumeClose(find);
        return drive;
    }

private:
    std::mutex mutex_;
    bool tried_ = false;
    HMODULE module_ = nullptr;
    OpenFn open_ = nullptr;
    AttachFn attach_ = nullptr;
    DetachFn detach_ = nullptr;
    PathFn path_ = nullptr;
};

}  // namespace

std::unique_ptr<IVirtDiskApi> MakeSystemVirtDisk() { return std::make_unique<SystemVirtDisk>(); }

// A null api makes IsAvailable false, so Open fails with ERROR_PROC_NOT_FOUND.
TVirtDiskClass::TVirtDiskClass(std::unique_ptr<IVirtDiskApi> api) : api_(std::move(api)) {}

TVirtDiskClass::~TVirtDiskClass() {
    // Detached before closing, since a permanent-lifetime attach would otherwise outlive the
    // handle.
    if (attached_) Detach();
    Close();
}

bool TVirtDiskClass::Failed(DWORD code) {
    last_error_ = code;
    return false;
}

bool TVirtDiskClass::IsAvailable() { return api_ && api_->Available(); }

bool TVirtDiskClass::Open(const std::string& path, bool read_only) {
    // The images are only ever read; a writable open is refused here rather
    // than asked of the service.
    if (!read_only) return Failed(kNotSupported);
    // Also reached when no api was given.
    if (!IsAvailable()) return Failed(ERROR_PROC_NOT_FOUND);
    HANDLE handle = nullptr;
    const DWORD code = api_->Open(ToWide(path), handle);
    if (code != 0) {
        LogWarning("virtual disk: open failed (" + std::to_string(code) + "): " + path);
        return Failed(code);
    }
    // handle_ and path_ change only on success.
    handle_ = handle;
    path_ = path;
    last_error_ = 0;
    return true;
}

bool TVirtDiskClass::Attach(const std::string& path, bool read_only) {
    // Same image already open: if it is attached there is nothing to do; if not, the existing
    // handle is attached below.
    if (handle_ && SamePath(path_, path)) {
        if (attached_) return true;
    } else {
        if (handle_) {
            // A failed detach stops here, leaving the old image open and attached.
            if (attached_ && !Detach()) return false;
            Close();
        }
        if (!Open(path, read_only)) return false;
    }
    // Reached when the same image is open and read_only is false: a writable attach is refused.
    if (!read_only) return Failed(kNotSupported);
    const DWORD code = api_->Attach(handle_, read_only);
    if (code != 0) {
        LogWarning("virtual disk: attach failed (" + std::to_string(code) + "): " + path);
        return Failed(code);
    }
    attached_ = true;
    last_error_ = 0;
    return true;
}

bool TVirtDiskClass::Detach() {
    // With nothing open there is nothing to detach.
    if (!handle_) return true;
    const DWORD code = api_->Detach(handle_);
    // On failure attached_ stays true, so the destructor tries again.
    if (code != 0) return Failed(code);
    attached_ = false;
    return true;
}

void TVirtDiskClass::Close() {
    if (handle_) api_->Close(handle_);
    handle_ = nullptr;
    // Resets path_ and attached_ even without a handle, so Close always leaves the empty state.
    path_.clear();
    attached_ = false;
}

std::string TVirtDiskClass::GetMountedDrive() {
    // Only an attached image can have a drive.
    if (!handle_ || !attached_) return {};
    std::wstring physical;
    const DWORD code = api_->PhysicalPath(handle_, physical);
    if (code != 0) {
        Failed(code);
        return {};
    }
    // May give "" while the volume has no letter yet.
    return api_->DriveOfDevice(physical);
}

}  // namespace kv
