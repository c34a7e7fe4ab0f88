#pragma once
// The program runs elevated and starts tools from its own folders; a folder
// that any user may write into would let that user swap a tool and have it run
// with the program's rights. Such folders get a protected access list: full
// control for SYSTEM and the Administrators group, reading and running for
// everyone else, nothing inherited from the parent. Windows only.
#include <string>
#include <string_view>

#include "base/Result.h"

namespace kv {

// That access list in the system's descriptor language (SDDL).
std::wstring_view AdministratorsOnlySddl();

// Applies that list to the folder (and, by inheritance, to what is in it).
Status RestrictWritesToAdministrators(const std::string& folder);

// The descriptor (SDDL) lets no one but SYSTEM and the Administrators group
// write, add or delete files, or change the list or the owner, and it
// inherits nothing from the parent.
bool SddlLetsOnlyAdministratorsWrite(std::wstring_view sddl);
// The same question about a folder's current access list.
bool OnlyAdministratorsMayWrite(const std::string& folder);

}  // namespace kv
