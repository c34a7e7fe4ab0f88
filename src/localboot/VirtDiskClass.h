#pragma once
// TVirtDiskClass: attaches an ISO image read-only through the system's
// virtual disk service (VirtDisk.dll, Windows 8 and later) and finds the
// drive it appears as. The service is reached through IVirtDiskApi, so the
// tests hand in a service that answers as they need (Wine has none: its
// OpenVirtualDisk fails with 120). Windows only.
#include <windows.h>

#include <cstdint>
#include <memory>
#include <mutex>
#include <string>

namespace kv {

// The calls of the virtual disk service this program makes, each giving the
// system's error code (0 = success).
class IVirtDiskApi {
public:
    virtual ~IVirtDiskApi() = default;
    // The library is loaded and every function below resolved.
    virtual bool Available() = 0;
    // OpenVirtualDisk: storage type and vendor unknown (the service decides
    // by the file), access VIRTUAL_DISK_ACCESS_READ, no flags, version 1.
    virtual DWORD Open(const std::wstring& path, HANDLE& handle) = 0;
    // AttachVirtualDisk, version 1: permanent lifetime, plus read-only.
    virtual DWORD Attach(HANDLE handle, bool read_only) = 0;
    virtual DWORD Detach(HANDLE handle) = 0;
    // GetVirtualDiskPhysicalPath ("\\.\CDROM1").
    virtual DWORD PhysicalPath(HANDLE handle, std::wstring& path) = 0;
    virtual void Close(HANDLE handle) = 0;
    // The first mount point of the volume on that device, without its
    // trailing backslash ("E:"); "" when it has none (yet).
    virtual std::string DriveOfDevice(const std::wstring& physical_path) = 0;
};

// The system's service: VirtDisk.dll loaded from System32 by its full path,
// its functions resolved when first needed (never imported: Windows 7 and
// Wine lack parts of it).
std::unique_ptr<IVirtDiskApi> MakeSystemVirtDisk();

class TVirtDiskClass {
public:
    // Error codes the class gives itself.
    static constexpr DWORD kNotSupported = ERROR_NOT_SUPPORTED;  // a writable attach (50)

    explicit TVirtDiskClass(std::unique_ptr<IVirtDiskApi> api = MakeSystemVirtDisk());
    ~TVirtDiskClass();  // detaches and closes what is still open
    TVirtDiskClass(const TVirtDiskClass&) = delete;
    TVirtDiskClass& operator=(const TVirtDiskClass&) = delete;

    bool IsAvailable();
    // Opens the image; only read-only access is supported.
    bool Open(const std::string& path, bool read_only);
    // Opens (unless this image is open already; another one is detached and
    // closed first) and attaches.
    bool Attach(const std::string& path, bool read_only);
    bool Detach();
    void Close();
    // "E:" of the attached image, "" when there is none.
    std::string GetMountedDrive();

    DWORD LastErrorCode() const { return last_error_; }
    bool Attached() const { return attached_; }
    const std::string& Path() const { return path_; }

private:
    bool Failed(DWORD code);

    std::unique_ptr<IVirtDiskApi> api_;
    HANDLE handle_ = nullptr;
    std::string path_;
    DWORD last_error_ = 0;
    bool attached_ = false;
};

}  // namespace kv
