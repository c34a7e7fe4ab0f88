/*
 * Detects ISO images by reading the volume descriptor identifiers straight from the file. It
 * mounts them through the virtual disk service or through OSFMount; the constructor picks one, and
 * it drops to OSFMount at most once per object. After a file passes the ISO test, Mount unmounts
 * the previous image before attaching, so one object holds at most one mounted image. The
 * destructor unmounts whatever is still mounted.
 */
#include "localboot/ISOClass.h"

#include "base/Handle.h"
#include "base/Log.h"
#include "base/Win.h"
#include "localboot/IsoCommands.h"

namespace kv {

bool TISOClass::IsISOFile(const std::string& path) {
    // Shared read and write access lets the test read an image that another program holds open for
    // writing.
    UniqueHandle file(::CreateFileW(ToWide(path).c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr,
                                    OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr));
    if (!file) return false;
    LARGE_INTEGER size{};
    if (!::GetFileSizeEx(file.Get(), &size)) return false;
    return LooksLikeIsoImage(static_cast<std::uint64_t>(size.QuadPart),
                             [&file](std::uint64_t offset, std::size_t count) -> std::optional<std::string> {
                                 LARGE_INTEGER at{};
                                 at.QuadPart = static_cast<LONGLONG>(offset);
                                 if (!::SetFilePointerEx(file.Get(), at, nullptr, FILE_BEGIN)) return std::nullopt;
                                 std::string bytes(count, '\0');
                                 DWORD got = 0;
                                 if (!::ReadFile(file.Get(), bytes.data(), static_cast<DWORD>(count), &got, nullptr))
                                     return std::nullopt;
                                 // A short read shrinks the string, so fewer than five bytes never
                                 // match an identifier.
                                 bytes.resize(got);
                                 return bytes;
                             });
}

TISOClass::TISOClass(std::unique_ptr<TVirtDiskClass> virt_disk, std::unique_ptr<TOSFMountClass> osfmount,
                     bool windows_6_2)
    : virt_disk_(std::move(virt_disk)), osfmount_(std::move(osfmount)) {
    // VirtualDisk is chosen only with a non-null service object, which Mount and Unmount rely on
    // when they dereference virt_disk_ under that method.
    if (windows_6_2 && virt_disk_ && virt_disk_->IsAvailable()) method_ = MountMethod::VirtualDisk;
}

TISOClass::~TISOClass() { Unmount(); }

bool TISOClass::Mount(const std::string& path) {
    image_.clear();
    if (!IsISOFile(path)) return false;
    Unmount();
    if (method_ == MountMethod::VirtualDisk) {
        if (virt_disk_->Attach(path, true)) {
            drive_ = virt_disk_->GetMountedDrive();
            image_ = path;
            return true;
        }
        // Any other attach error fails this call but keeps the method, so the next Mount tries the
        // service again.
        if (virt_disk_->LastErrorCode() != ERROR_INVALID_PARAMETER) return false;
        // Seen where the service exists but cannot attach ISO images: it will
        // not work later in this run either.
        LogWarning("virtual disk service refused the image (87); mounting with OSFMount from now on");
        // The same call then goes on with OSFMount below.
        method_ = MountMethod::OSFMount;
    }
    if (!osfmount_ || !osfmount_->Mount(path)) return false;
    drive_ = osfmount_->Drive();
    image_ = path;
    return true;
}

bool TISOClass::Unmount() {
    // Nothing to do when no drive is recorded and the service reports no attachment.
    if (drive_.empty() && !(virt_disk_ && virt_disk_->Attached())) return true;
    bool ok = true;
    // The service is detached whenever it still reports an attachment, whatever the current
    // method.
    if (method_ == MountMethod::VirtualDisk || (virt_disk_ && virt_disk_->Attached())) {
        ok = virt_disk_->Detach();
        if (ok) virt_disk_->Close();
    } else if (osfmount_) {
        ok = osfmount_->Unmount();
    }
    // After a failed unmount the drive stays recorded, so MountedDrive still reports it and a
    // later Unmount tries again.
    if (ok) drive_.clear();
    return ok;
}

}  // namespace kv
