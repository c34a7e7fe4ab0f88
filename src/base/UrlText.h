#pragma once
// Addresses as the log and error texts may show them. Windows-free.
#include <string>
#include <string_view>

namespace kv {

// `url` without its user name and password, query and fragment:
// "https://user:pw@host:8080/a/b.iso?token=x#f" -> "https://host:8080/a/b.iso".
// Download addresses carry signed tokens and sometimes credentials; the log
// and the texts users copy into reports get only what names the file.
std::string UrlForLog(std::string_view url);

}  // namespace kv
