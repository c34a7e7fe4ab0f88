#pragma once
// Start-up decisions that need no Windows: command-line switches, the
// distribution channel from the program's file name, and the PE version.
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace kv {

// A switch is a parameter beginning with "-" or "/"; names ignore case.
bool IsSwitch(std::string_view param);
// A flag matches only when the whole rest of the parameter is its name.
bool HasFlagSwitch(const std::vector<std::string>& params, std::string_view name);

struct SwitchValue {
    bool present = false;
    std::string value;
    bool appended = false;   // the value was written onto the switch ("/inst:C,D")
};
// A value switch matches when the rest begins with its name; what follows
// (less one ":") is the value, and when nothing follows, the next parameter is
// the value unless it is itself a switch.
SwitchValue FindValueSwitch(const std::vector<std::string>& params, std::string_view name);

struct StartupSwitches {
    SwitchValue inst;
    bool nostatus = false;
    bool runonce = false;
    std::uint32_t runonce_limit_ms = 10000;
    bool silent = false;
    SwitchValue dir;
    bool uninstall = false;  // "uninst" and nothing else
};
// `params` excludes the program itself.
StartupSwitches ParseStartupSwitches(const std::vector<std::string>& params);

// "_d" (exactly, case-sensitive) in the file name followed by ASCII letters
// and digits: those are the channel ("Kelvarin_d12ab-x.exe" -> "12ab").
std::string ChannelFromFileName(std::string_view file_name);

// 3, but 1 with at most 1024 MiB of memory on BIOS firmware.
int MaxPEVersionFor(std::uint64_t memory_bytes, bool uefi);
// The stored choice when it is 1..3, not above the maximum, and not 1 on UEFI;
// the maximum otherwise.
int PEVersionFor(std::int64_t stored, int max_pe_version, bool uefi);

}  // namespace kv
