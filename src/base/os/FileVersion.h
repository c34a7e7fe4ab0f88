#pragma once
// The version resource of an executable as "major.minor.release.build";
// "" when the file has none. Windows only.
#include <string>

namespace kv {

std::string GetFileVersionText(const std::string& file);

}  // namespace kv
