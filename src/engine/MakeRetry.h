#pragma once
// What the end of a make-USB task decides: the statistic's make type, whether
// a statistic goes out at all, and the settings of an automatic retry.
// Windows-free, so every row is tested natively.
#include <cstdint>
#include <optional>

#include "disks/StickCodes.h"
#include "engine/TaskArgs.h"

namespace kv {

// The task's state as the make body left it.
struct MakeOutcome {
    bool windows5 = false;                                // Windows 2000/XP/2003 (major version 5)
    BootLayout default_layout = BootLayout::Fbinst;       // the settings' DefaultMode
    UsbMode usb_mode = UsbMode::Hdd;                      // U
    BootLayout boot_layout = BootLayout::Fbinst;          // L
    bool extend_efi = false;                              // E
    bool retry_requested = false;
    bool alt_layout_retry = false;  // the retry asks for another layout, not the same one again
    bool ud_retry = false;
    bool busy_retry = false;
};

// The settings an automatic retry runs with.
struct MakeRetry {
    UsbMode usb_mode = UsbMode::Hdd;
    BootLayout boot_layout = BootLayout::Fbinst;
    bool extend_efi = false;
    bool ud_retry = false;
    bool busy_retry = false;
    bool operator==(const MakeRetry&) const = default;
};

// The preferred boot layout P (the GDisk layout when the settings prefer it,
// else the fbinst layout) and the other one Q.
BootLayout PreferredLayout(BootLayout default_layout);
BootLayout OtherLayout(BootLayout default_layout);

// Nothing when the task did not ask for a retry or no row allows one.
std::optional<MakeRetry> DecideMakeRetry(const MakeOutcome& outcome);

// The next attempt on the same stick: the retry's settings, the same file
// system and client id, the attempt counted up.
MakeUSBArgs NextMakeAttempt(const MakeUSBArgs& last, const MakeRetry& retry);

// The make type of the statistic: GDisk layout -> 2 with EFI, 4 without;
// fbinst layout -> 1 with EFI, 3 without; no layout step -> 1.
int MakeStatisticType(BootLayout boot_layout, bool extend_efi);

// A busy or UD retry is about to repeat the task, so its end is not an outcome yet.
bool SendsMakeStatistic(bool install_damaged, bool busy_retry, bool ud_retry);

}  // namespace kv
