#pragma once
// Built-in passwords, keys and service addresses are settings: section
// [Services] of "Data\Config". This file holds their defaults, in one place.
// None of them is ever logged or shown.
#include <string>

namespace kv {

class TAppConfig;

struct ServiceDefaults {
    // The password of the component archives (7z, AES) and of the "XLDL"
    // resource: 16 ASCII characters. The build reads it from here too
    // (cmake/Resources.cmake) to make the XLDL archive.
    static constexpr const char* kArchivePassword = "Kv7z-Comp0nent!s";
    // The address asked to tell whether the internet is reachable.
    static constexpr const char* kProbeAddress = "http://www.msftconnecttest.com/connecttest.txt";
    // The program's website, shown in messages that send the user there.
    static constexpr const char* kWebsite = "https://www.kelvarin.cn";
};

// [Services] ArchivePassword, or the default.
std::string ComponentArchivePassword(const TAppConfig& config);
// [Services] ProbeAddress and Website, or their defaults.
std::string InternetProbeAddress(const TAppConfig& config);
std::string WebsiteAddress(const TAppConfig& config);

}  // namespace kv
