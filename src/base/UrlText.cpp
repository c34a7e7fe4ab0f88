#include "base/UrlText.h"

namespace kv {

std::string UrlForLog(std::string_view url) {
    url = url.substr(0, url.find_first_of("?#"));
    const auto scheme = url.find("://");
    const std::size_t authority = scheme == std::string_view::npos ? 0 : scheme + 3;
    // The authority ends at the first "/" or "\" (WinINet takes both); user
    // information is whatever comes before its last "@".
    std::size_t end = url.find_first_of("/\\", authority);
    if (end == std::string_view::npos) end = url.size();
    const auto at = url.substr(authority, end - authority).rfind('@');
    if (at == std::string_view::npos) return std::string(url);
    return std::string(url.substr(0, authority)) + std::string(url.substr(authority + at + 1));
}

}  // namespace kv
