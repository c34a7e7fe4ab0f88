/*
 * Reads each service setting from the [Services] section of the config file and returns the
 * ServiceDefaults value when the key is absent. Each call constructs a fresh IniFile over
 * config.ConfigFile, and nothing is cached in these functions.
 */
#include "shell/ServiceSettings.h"

#include "base/IniFile.h"
#include "shell/AppConfig.h"

namespace kv {

std::string ComponentArchivePassword(const TAppConfig& config) {
    return IniFile(config.ConfigFile).ReadString("Services", "ArchivePassword", ServiceDefaults::kArchivePassword);
}

std::string ResourceArchivePassword(const TAppConfig& config) {
    return IniFile(config.ConfigFile).ReadString("Services", "ResourcePassword", ServiceDefaults::kResourcePassword);
}

std::string InternetProbeAddress(const TAppConfig& config) {
    return IniFile(config.ConfigFile).ReadString("Services", "ProbeAddress", ServiceDefaults::kProbeAddress);
}

std::string WebsiteAddress(const TAppConfig& config) {
    return IniFile(config.ConfigFile).ReadString("Services", "Website", ServiceDefaults::kWebsite);
}

std::string UpdateServerAddress(const TAppConfig& config) {
    return IniFile(config.ConfigFile).ReadString("Services", "UpdateServer", ServiceDefaults::kUpdateServer);
}

std::string UpdateFallbackAddress(const TAppConfig& config) {
    return IniFile(config.ConfigFile).ReadString("Services", "UpdateFallback", ServiceDefaults::kUpdateFallback);
}

}  // namespace kv
