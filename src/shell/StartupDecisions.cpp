/*
 * Reads the start-up switches from the command line, the channel from the program's file name, and
 * the PE version to use, all without calling Windows. ParseStartupSwitches runs each finder over
 * the same parameter list, so each switch is found on its own, whatever else the list holds.
 */
#include "shell/StartupDecisions.h"

#include "base/Text.h"

namespace kv {

bool IsSwitch(std::string_view param) { return !param.empty() && (param[0] == '-' || param[0] == '/'); }

bool HasFlagSwitch(const std::vector<std::string>& params, std::string_view name) {
    for (const auto& p : params)
        if (IsSwitch(p) && SameText(std::string_view(p).substr(1), name)) return true;
    return false;
}

// Only the first switch whose rest begins with the name counts, even a longer one: "/dirx" gives
// the value "x". With {"/inst:", "C"} the switch is present but its value stays empty, because the
// next parameter is taken only after the bare name.
SwitchValue FindValueSwitch(const std::vector<std::string>& params, std::string_view name) {
    SwitchValue out;
    for (std::size_t i = 0; i < params.size(); ++i) {
        const std::string_view p = params[i];
        if (!IsSwitch(p)) continue;
        const std::string_view rest = p.substr(1);
        if (!StartsWithText(rest, name)) continue;
        out.present = true;
        std::string_view value = rest.substr(name.size());
        if (!value.empty() && value.front() == ':') value.remove_prefix(1);
        if (!value.empty()) {
            out.value = std::string(value);
            out.appended = true;
        } else if (rest.size() == name.size() && i + 1 < params.size() && !IsSwitch(params[i + 1])) {
            out.value = params[i + 1];
        }
        return out;
    }
    return out;
}

StartupSwitches ParseStartupSwitches(const std::vector<std::string>& params) {
    StartupSwitches s;
    s.inst = FindValueSwitch(params, "inst");
    s.nostatus = HasFlagSwitch(params, "nostatus");
    s.silent = HasFlagSwitch(params, "silent");
    s.dir = FindValueSwitch(params, "dir");
    // True only when the parameter list holds exactly one entry, so "/uninst /silent" is no
    // uninstall.
    s.uninstall = params.size() == 1 && HasFlagSwitch(params, "uninst");
    for (std::size_t i = 0; i < params.size(); ++i) {
        if (!IsSwitch(params[i]) || !SameText(std::string_view(params[i]).substr(1), "runonce")) continue;
        s.runonce = true;
        if (i + 1 < params.size() && !IsSwitch(params[i + 1])) {
            std::int64_t ms = 0;
            // Only a following non-switch within 0..0xFFFFFFFF replaces the 10000 default:
            // "/runonce 5000" gives 5000, while "/runonce -1" keeps 10000 because "-1" counts as a
            // switch.
            if (ParseInt64(params[i + 1], ms) && ms >= 0 && ms <= 0xFFFFFFFFLL)
                s.runonce_limit_ms = static_cast<std::uint32_t>(ms);
        }
        break;
    }
    return s;
}

std::string ChannelFromFileName(std::string_view file_name) {
    const std::size_t pos = file_name.find("_d");
    if (pos == std::string_view::npos) return {};
    std::string out;
    for (std::size_t i = pos + 2; i < file_name.size(); ++i) {
        const char c = file_name[i];
        const bool alnum = (c >= '0' && c <= '9') || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z');
        if (!alnum) break;
        out += c;
    }
    return Trim(out);
}

int MaxPEVersionFor(std::uint64_t memory_bytes, bool uefi) {
    // The shift drops any remainder: 1024 MiB plus 512 KiB still counts as 1024, so BIOS firmware
    // gets 1.
    const std::uint64_t mib = memory_bytes >> 20;
    return (mib <= 1024 && !uefi) ? 1 : 3;
}

int PEVersionFor(std::int64_t stored, int max_pe_version, bool uefi) {
    if (stored < 1 || stored > 3 || stored > max_pe_version || (stored == 1 && uefi)) return max_pe_version;
    return static_cast<int>(stored);
}

}  // namespace kv
