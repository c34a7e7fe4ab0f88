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
    // The password of the custom boot menu's resources ("Res.7z" inside
    // UD.7z): 12 upper-case hexadecimal characters, not the one above.
    static constexpr const char* kResourcePassword = "4B76D3E19A0C";
    // The address asked to tell whether the internet is reachable.
    static constexpr const char* kProbeAddress = "http://www.msftconnecttest.com/connecttest.txt";
    // The program's website, shown in messages that send the user there.
    static constexpr const char* kWebsite = "https://www.kelvarin.cn";
    // The update service: the primary server answers over HTTPS, the
    // fallback over plain HTTP (a program update is never taken from it).
    static constexpr const char* kUpdateServer = "https://update.kelvarin.cn:99/";
    static constexpr const char* kUpdateFallback = "http://update.kelvarin.cn:88/";
};

// [Services] ArchivePassword, or the default.
std::string ComponentArchivePassword(const TAppConfig& config);
// [Services] ResourcePassword, or the default.
std::string ResourceArchivePassword(const TAppConfig& config);
// [Services] ProbeAddress and Website, or their defaults.
std::string InternetProbeAddress(const TAppConfig& config);
std::string WebsiteAddress(const TAppConfig& config);
// [Services] UpdateServer and UpdateFallback, or their defaults.
std::string UpdateServerAddress(const TAppConfig& config);
std::string UpdateFallbackAddress(const TAppConfig& config);

}  // namespace kv
