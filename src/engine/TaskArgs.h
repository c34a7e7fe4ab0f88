#pragma once
// The argument records of the launchers that take more than a few values,
// and the codes they carry. Windows-free.
#include <cstdint>
#include <string>

#include "disks/DiskIdentity.h"
#include "disks/StickCodes.h"
#include "engine/Progress.h"

namespace kv {

// StartMakeUSB: the stick, the settings of this attempt and what an
// automatic retry keeps.
struct MakeUSBArgs {
    DiskIdentity disk;
    UsbMode usb_mode = UsbMode::Hdd;
    BootLayout boot_layout = BootLayout::Fbinst;  // the settings' DefaultMode at the click
    bool extend_efi = false;                      // create the EFI partition
    FileSystem file_system = FileSystem::Fat32;
    std::string client_id;                        // statistics; kept across retries (stored lower case)
    std::uint8_t attempt = 0;                     // 0 for a click, n for the n-th automatic retry
    bool ud_retry = false;                        // an attempt found no free space after the UD format
    bool busy_retry = false;                      // the user agreed to retry a stick another program held
};

// How the installed PE is reached at boot.
enum class LocalBootMode : std::uint8_t {
    SystemMenu = 0,  // an entry of the system's boot menu
    Hotkey = 1,      // GRUB4DOS in the master boot record, opened by a key
};

// StartInstallLocalMode.
struct InstallLocalModeArgs {
    std::string volume;                              // drive path of the target partition ("D:")
    LocalBootMode boot_mode = LocalBootMode::SystemMenu;
    ProgressTarget target = ProgressTarget::TaskPage;  // the page that started it
    std::uint8_t timeout_s = 5;                      // boot menu wait, 0..30 seconds
    std::string entry_name;                          // the boot entry's title
    std::string password;                            // the boot menu's password; may be empty
    std::string hotkey;                              // "F11"; hotkey boot only
    // The entry becomes the default boot choice: the local PE task list has a
    // pending task for the PE to carry out.
    bool make_default = false;
};

// A restore point's kind; stored in the restore-point list.
enum class BackupType : std::uint8_t {
    Wim = 0,    // captured from the running system
    Ghost = 1,  // planned for the PE environment
};

// StartBackupSystem.
struct BackupSystemArgs {
    std::string target_file;
    std::string description;
    std::uint8_t compression_level = 0;
    BackupType type = BackupType::Wim;
};

}  // namespace kv
