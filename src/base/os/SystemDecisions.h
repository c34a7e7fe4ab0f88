#pragma once
// Decisions over system facts, kept Windows-free so they are tested as tables.
#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "base/Result.h"
#include "base/os/OsFacts.h"

namespace kv {

// "Windows 7", "Windows Server 2008 R2", ... "Unknown".
std::string OSNameFor(const WindowsVersion& v);
// Product name less "Windows Server" and "Windows", trimmed, up to the first blank.
std::string OSShortNameFor(std::string_view product_name);

// The drive for the program's data: ready drives of fixed type - or, when
// `inst_letters` is not empty (the "inst" switch's comma-separated letters),
// the drives named there of any type; the Windows drive is skipped in a first
// pass and allowed in a second; the most bytes free for the caller among the
// writable ones wins, the first of equals. "" when none.
std::string ChooseDataDrive(const std::vector<DriveFacts>& drives, char windows_drive, std::string_view inst_letters,
                            const std::function<bool(const std::string& root)>& writable);

// "C:" to "Z:": the first letter not in use, or in use without a medium.
std::string FreeDriveLetter(const std::vector<DriveFacts>& drives);

// Windows 6.0+ has exFAT; before XP SP2 nothing does; in between only with
// the update that installs the driver (asked through `driver_present`, only
// then). When not supported, the failure's text is the user's.
Status ExFatSupportedFor(const WindowsVersion& v, const std::function<bool()>& driver_present);

}  // namespace kv
