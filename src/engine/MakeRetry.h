#pragma once
// What the end of a make-USB task decides: the statistic's make type, whether
// a statistic goes out at all, and the settings of an automatic retry.
// Windows-free, so every row is tested natively.
#include <cstdint>
#include <optional>

namespace kv {

// The task's state as the make body left it.
struct MakeOutcome {
    bool windows5 = false;         // Windows 2000/XP/2003 (major version 5)
    std::uint8_t default_mode = 0; // TAppConfig::DefaultMode
    std::uint8_t usb_mode = 0;     // U: 0 or 1
    std::uint8_t boot_layout = 0;  // L
    bool extend_efi = false;       // E
    bool retry_requested = false;
    bool alt_layout_retry = false; // the retry asks for another layout, not the same one again
    bool ud_retry = false;
    bool busy_retry = false;
};

struct MakeRetry {
    std::uint8_t usb_mode = 0;
    std::uint8_t boot_layout = 0;
    bool extend_efi = false;
    bool ud_retry = false;
    bool busy_retry = false;
    bool operator==(const MakeRetry&) const = default;
};

// The preferred boot layout P (1 when the default mode is 1, else 0) and the other one Q.
std::uint8_t PreferredLayout(std::uint8_t default_mode);
std::uint8_t OtherLayout(std::uint8_t default_mode);

// Nothing when the task did not ask for a retry or no row allows one.
std::optional<MakeRetry> DecideMakeRetry(const MakeOutcome& outcome);

// The make type of the statistic: layout 1 -> 2 with EFI, 4 without;
// layout 0 -> 1 with EFI, 3 without; any other layout -> 1.
int MakeStatisticType(std::uint8_t boot_layout, bool extend_efi);

// A busy or UD retry is about to repeat the task, so its end is not an outcome yet.
bool SendsMakeStatistic(bool install_damaged, bool busy_retry, bool ud_retry);

}  // namespace kv
