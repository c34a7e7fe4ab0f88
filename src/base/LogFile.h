#pragma once
// Sends the log (base/Log.h) to a UTF-8 file, appending. Windows only.
#include <string>

namespace kv {

bool OpenLogFile(const std::string& path);

}  // namespace kv
