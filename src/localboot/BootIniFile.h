#pragma once
// boot.ini on disk (Windows). Reading and editing follow BootIni.h; an edit
// replaces the file in one move and gives it back the attributes it had
// (system, hidden and read-only: the boot loader's files carry them, and a
// replaced file would otherwise come back without read-only).
#include <functional>
#include <string>
#include <string_view>

#include "base/Result.h"
#include "localboot/BootIni.h"

namespace kv {

// Fails for a file that cannot be read (a missing one included).
Result<BootIniDocument> ReadBootIni(const std::string& path);

// Reads the file, lets `edit` change the document and writes it back when
// the bytes changed. A refused edit leaves the file as it was.
Status EditBootIni(const std::string& path, const std::function<Status(BootIniDocument&)>& edit);
Status SetBootIniValue(const std::string& path, std::string_view section, std::string_view key,
                       std::string_view value);
Status DeleteBootIniKey(const std::string& path, std::string_view section, std::string_view key);

}  // namespace kv
