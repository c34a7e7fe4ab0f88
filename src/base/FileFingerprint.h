#pragma once
// The program's fingerprint of a file (the plan of Fingerprint.h, MD5 through
// the system's CryptoAPI): 32 upper-case hex digits, "" when the file cannot
// be read. Windows only; the configuration, the update check and the tests
// that check a served component all use this one function.
#include <string>

namespace kv {

std::string FileFingerprint(const std::string& file);

}  // namespace kv
