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
};

// [Services] ArchivePassword, or the default.
std::string ComponentArchivePassword(const TAppConfig& config);

}  // namespace kv
