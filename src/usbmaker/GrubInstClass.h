#pragma once
// TGrubInstClass: local mode's boot code in the computer's own system disk.
// It runs "grubinst.exe" (BinDir) to write the loader's code into the boot-code
// area of the system disk's MBR (a hot key, or the previous MBR booted
// first) and to put the saved code back; it edits the menu the loader file
// carries at its end; and it tells whether the system disk's first sectors
// hold the loader's code.
//
// The system disk is reached only as a SystemBootDisk, which only the disk
// manager makes and which no stick task can hold, and it is asked again
// right before the tool starts; the read of its first sectors goes through
// the disk side too. The tool succeeds when it printed nothing. Windows only.
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "base/Result.h"
#include "disks/DiskIdentity.h"
#include "usbmaker/ToolWrapper.h"

namespace kv {

// What the wiring gives the wrapper besides the tool setup.
struct GrubInstSeams {
    // GrldrName of the configuration: the loader file whose name the code
    // in the MBR carries.
    std::string loader_name;
    // The first `bytes` of the system disk (the disk manager's
    // ReadSystemDiskStart).
    std::function<Result<std::vector<std::uint8_t>>(std::size_t bytes)> read_system_disk_start;
    // The system disk is still the one local mode chose and still MBR (the
    // disk manager's RecheckSystemBootDisk); nothing runs without it.
    std::function<Status(const SystemBootDisk& disk)> recheck_system_disk;
    // How long the tool may run before it and its children are ended.
    std::uint32_t timeout_ms = 5 * 60 * 1000;
};

class TGrubInstClass final : public TToolWrapper {
public:
    static constexpr std::size_t kBootCodeProbeBytes = 2560;

    TGrubInstClass(ToolSetup setup, GrubInstSeams seams);

    std::string ToolPath() const { return Setup().bin_dir + "grubinst.exe"; }

    // The loader's code into the system disk's MBR. `hot_key` empty: no hot
    // key; the code then boots the previous MBR first. The previous MBR is
    // saved into `saved_mbr` only when that file already exists.
    // `timeout_s` is the loader's wait, 0..255.
    bool GiInstall(const SystemBootDisk& disk, const std::string& loader_file, const std::string& saved_mbr,
                   const std::string& hot_key, int timeout_s);
    // Puts the code back from `saved_mbr` when that file exists, else from
    // the copy the tool kept of the previous MBR.
    bool GiRestore(const SystemBootDisk& disk, const std::string& saved_mbr);
    // Menu edits of the loader file (see GrubMenu.h); a file without its
    // embedded menu stays untouched and the edit fails.
    bool GiRemoveMenuEntry(const std::string& loader_file, int entry);
    bool GiSetPassword(const std::string& loader_file, const std::string& password, int entry);
    // The system disk's first 2560 bytes hold the loader's code.
    bool IsGrubMbrInstalled();

    // The command lines, as they are run (tool path and file paths quoted).
    std::string InstallCommand(int disk, const std::string& loader_file, const std::string& saved_mbr,
                               const std::string& hot_key, int timeout_s) const;
    std::string RestoreCommand(int disk, const std::string& saved_mbr) const;

private:
    bool Run(const SystemBootDisk& disk, const std::string& command);
    bool EditMenu(const std::string& loader_file, const std::function<std::optional<std::string>(std::string_view)>& edit);

    GrubInstSeams seams_;
};

}  // namespace kv
