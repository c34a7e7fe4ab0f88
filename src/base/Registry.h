#pragma once
// Typed registry access (Windows). Key paths and value names are UTF-8; an
// empty value name is the key's default value.
//
// Always the 64-bit registry view (KEY_WOW64_64KEY): the 32-bit build on
// 64-bit Windows would otherwise read and write HKLM\Software\Wow6432Node and
// see different settings than the 64-bit build and the PE environment. On
// 32-bit Windows the flag is ignored.
//
// Value forms (see Typed.h for the text forms):
//   integer, boolean              REG_DWORD (boolean 1/0; any non-zero reads
//                                 as true). Reading also takes REG_QWORD and
//                                 REG_SZ holding a number written by other tools.
//   text                          REG_SZ; reading also takes REG_EXPAND_SZ,
//                                 returned as stored (not expanded).
//   real, date, time, date-time   REG_SZ.
// A missing key or value, or a value of an unusable type or text, reads as
// the caller's default.
#include <windows.h>

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "base/Result.h"
#include "base/Typed.h"

namespace kv::registry {

// REG_DWORD holds 32 bits; integers are signed so that -1 survives the trip.
std::int32_t ReadInteger(HKEY root, std::string_view key, std::string_view name, std::int32_t fallback);
double ReadReal(HKEY root, std::string_view key, std::string_view name, double fallback);
std::string ReadString(HKEY root, std::string_view key, std::string_view name, std::string_view fallback);
bool ReadBool(HKEY root, std::string_view key, std::string_view name, bool fallback);
DateTime ReadDateTime(HKEY root, std::string_view key, std::string_view name, const DateTime& fallback);
DateTime ReadDate(HKEY root, std::string_view key, std::string_view name, const DateTime& fallback);
DateTime ReadTime(HKEY root, std::string_view key, std::string_view name, const DateTime& fallback);

// Writes create the key (and its missing parents).
Status WriteInteger(HKEY root, std::string_view key, std::string_view name, std::int32_t value);
Status WriteReal(HKEY root, std::string_view key, std::string_view name, double value);  // fails for inf/nan
Status WriteString(HKEY root, std::string_view key, std::string_view name, std::string_view value);
Status WriteBool(HKEY root, std::string_view key, std::string_view name, bool value);
Status WriteDateTime(HKEY root, std::string_view key, std::string_view name, const DateTime& value);
Status WriteDate(HKEY root, std::string_view key, std::string_view name, const DateTime& value);
Status WriteTime(HKEY root, std::string_view key, std::string_view name, const DateTime& value);

// Raw reads that tell "absent" (or another type) apart from a value.
std::optional<std::uint32_t> ReadDword(HKEY root, std::string_view key, std::string_view name);
std::optional<std::string> ReadText(HKEY root, std::string_view key, std::string_view name);  // REG_SZ / REG_EXPAND_SZ

bool KeyExists(HKEY root, std::string_view key);
bool ValueExists(HKEY root, std::string_view key, std::string_view name);
// ok when the value is gone afterwards (also when it never existed).
Status DeleteValue(HKEY root, std::string_view key, std::string_view name);
// Deletes a key that has no subkeys; ok when it is gone afterwards. An empty
// key path (the root itself) is refused.
Status DeleteKey(HKEY root, std::string_view key);

}  // namespace kv::registry
