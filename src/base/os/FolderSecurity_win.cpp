/*
 * Writes a fixed protected DACL, parsed from SDDL, onto a folder, and tests whether a descriptor
 * lets anyone other than SYSTEM or Administrators write. The descriptor to test comes either from
 * SDDL text or from a folder's current security. Both check paths end in
 * LetsOnlyAdministratorsWrite, and every descriptor the system allocates here is handed to
 * LocalMemory.
 */
#include "base/os/FolderSecurity.h"

#include <windows.h>
#include <aclapi.h>
#include <sddl.h>

#include "base/Handle.h"
#include "base/Log.h"
#include "base/Win.h"

namespace kv {
namespace {

// Protected (nothing inherited from the parent), inherited by everything
// inside: SYSTEM and Administrators full control, Users read and execute.
constexpr wchar_t kAdministratorsOnly[] = L"D:PAI(A;OICI;FA;;;SY)(A;OICI;FA;;;BA)(A;OICI;0x1200a9;;;BU)";

// An allowed entry counts as granting write if its mask shares any bit with this set, including
// generic and MAXIMUM_ALLOWED bits, which a stored mask can carry unmapped.
constexpr ACCESS_MASK kWriteRights = FILE_WRITE_DATA | FILE_APPEND_DATA | FILE_WRITE_EA | FILE_WRITE_ATTRIBUTES |
                                     FILE_DELETE_CHILD | DELETE | WRITE_DAC | WRITE_OWNER | GENERIC_WRITE |
                                     GENERIC_ALL | MAXIMUM_ALLOWED;

bool IsTrusted(PSID sid) {
    return IsWellKnownSid(sid, WinLocalSystemSid) || IsWellKnownSid(sid, WinBuiltinAdministratorsSid);
}

bool LetsOnlyAdministratorsWrite(PSECURITY_DESCRIPTOR sd) {
    SECURITY_DESCRIPTOR_CONTROL control = 0;
    DWORD revision = 0;
    // A descriptor without the protected flag fails even when its own entries pass, since the
    // parent's entries could still flow in.
    if (!GetSecurityDescriptorControl(sd, &control, &revision) || !(control & SE_DACL_PROTECTED)) return false;
    BOOL present = FALSE, defaulted = FALSE;
    PACL dacl = nullptr;
    if (!GetSecurityDescriptorDacl(sd, &present, &dacl, &defaulted)) return false;
    if (!present || !dacl) return false;  // no list at all: everyone may do everything
    for (DWORD i = 0; i < dacl->AceCount; ++i) {
        void* ace = nullptr;
        if (!GetAce(dacl, i, &ace)) return false;
        const auto* header = static_cast<const ACE_HEADER*>(ace);
        // Only plain allow entries are inspected; deny entries and other entry types are skipped
        // and never cause a failure.
        if (header->AceType != ACCESS_ALLOWED_ACE_TYPE) continue;
        const auto* allowed = static_cast<const ACCESS_ALLOWED_ACE*>(ace);
        if ((allowed->Mask & kWriteRights) == 0) continue;
        // The SID is stored inline in the entry, starting at SidStart, so that field's address is
        // the SID itself.
        if (!IsTrusted(const_cast<DWORD*>(&allowed->SidStart))) return false;
    }
    return true;
}

}  // namespace

std::wstring_view AdministratorsOnlySddl() { return kAdministratorsOnly; }

Status RestrictWritesToAdministrators(const std::string& folder) {
    PSECURITY_DESCRIPTOR sd = nullptr;
    if (!ConvertStringSecurityDescriptorToSecurityDescriptorW(kAdministratorsOnly, SDDL_REVISION_1, &sd, nullptr))
        return Status::Fail(LastErrorText("Cannot build the access list for " + folder));
    LocalMemory owned(sd);
    BOOL present = FALSE, defaulted = FALSE;
    PACL dacl = nullptr;
    if (!GetSecurityDescriptorDacl(sd, &present, &dacl, &defaulted) || !present || !dacl)
        return Status::Fail("Cannot build the access list for " + folder);
    std::wstring path = ToWide(folder);
    // PROTECTED_DACL_SECURITY_INFORMATION is what marks the folder's list as protected, cutting
    // off entries inherited from its parent.
    const DWORD e = SetNamedSecurityInfoW(path.data(), SE_FILE_OBJECT,
                                          DACL_SECURITY_INFORMATION | PROTECTED_DACL_SECURITY_INFORMATION, nullptr,
                                          nullptr, dacl, nullptr);
    if (e != ERROR_SUCCESS)
        return Status::Fail("Cannot restrict " + folder + " to administrators: " + WinErrorText(e) + " (" +
                            std::to_string(e) + ")");
    LogInfo("only administrators may write into " + folder);
    return Status::Ok();
}

bool SddlLetsOnlyAdministratorsWrite(std::wstring_view sddl) {
    PSECURITY_DESCRIPTOR sd = nullptr;
    if (!ConvertStringSecurityDescriptorToSecurityDescriptorW(std::wstring(sddl).c_str(), SDDL_REVISION_1, &sd,
                                                              nullptr))
        return false;
    LocalMemory owned(sd);
    return LetsOnlyAdministratorsWrite(sd);
}

bool OnlyAdministratorsMayWrite(const std::string& folder) {
    PSECURITY_DESCRIPTOR sd = nullptr;
    // Only the DACL is requested, and its control bits carry the protected flag the check needs. A
    // failed query counts as "others may write".
    if (GetNamedSecurityInfoW(ToWide(folder).c_str(), SE_FILE_OBJECT, DACL_SECURITY_INFORMATION, nullptr, nullptr,
                              nullptr, nullptr, &sd) != ERROR_SUCCESS)
        return false;
    LocalMemory owned(sd);
    return LetsOnlyAdministratorsWrite(sd);
}

}  // namespace kv
