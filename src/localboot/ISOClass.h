#pragma once
// TISOClass: tells ISO images from other files and mounts one as a drive,
// through the virtual disk service where Windows has it (6.2 and later) and
// through OSFMount otherwise. A service that refuses the attach as an
// invalid parameter (87) is not asked again by this object: it mounts with
// OSFMount from then on. The program keeps one instance for the run.
// Windows only.
#include <windows.h>

#include <cstdint>
#include <memory>
#include <string>

#include "localboot/OSFMountClass.h"
#include "localboot/VirtDiskClass.h"

namespace kv {

enum class MountMethod : std::uint8_t {
    OSFMount = 0,
    VirtualDisk = 2,
};

class TISOClass {
public:
    // The ISO test of IsoCommands.h over the file (opened for shared read
    // and write); false when it cannot be read.
    static bool IsISOFile(const std::string& path);

    // `windows_6_2` is the version check (Windows 8 or later); the method is
    // the virtual disk service when that holds and the service is there.
    TISOClass(std::unique_ptr<TVirtDiskClass> virt_disk, std::unique_ptr<TOSFMountClass> osfmount, bool windows_6_2);
    ~TISOClass();
    TISOClass(const TISOClass&) = delete;
    TISOClass& operator=(const TISOClass&) = delete;

    MountMethod Method() const { return method_; }
    bool Mount(const std::string& path);
    bool Unmount();
    // "E:" while an image is mounted, else "".
    const std::string& MountedDrive() const { return drive_; }
    const std::string& MountedImage() const { return image_; }

    TVirtDiskClass& VirtDisk() { return *virt_disk_; }
    TOSFMountClass& OSFMount() { return *osfmount_; }

private:
    MountMethod method_ = MountMethod::OSFMount;
    std::unique_ptr<TVirtDiskClass> virt_disk_;
    std::unique_ptr<TOSFMountClass> osfmount_;
    std::string drive_;
    std::string image_;
};

}  // namespace kv
