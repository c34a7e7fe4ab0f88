// The access list that closes the program's tool folders to everyone but
// administrators, read as the system reads it. (Wine keeps no access lists
// on files, so a folder's own list cannot be checked here: the list we
// apply and the rule that judges lists are.)
#include <gtest/gtest.h>

#include <string>

#include "base/os/FolderSecurity.h"
#include "support/Scratch.h"

namespace kv {
namespace {

struct SddlCase {
    const wchar_t* sddl;
    bool only_administrators;
    const char* what;
};

TEST(FolderSecurity, TheAppliedListLetsOnlyAdministratorsWrite) {
    EXPECT_TRUE(SddlLetsOnlyAdministratorsWrite(AdministratorsOnlySddl()));
    const SddlCase cases[] = {
        {L"D:(A;OICI;FA;;;SY)(A;OICI;FA;;;S-1-5-21-0-0-0-1000)(A;OICI;0x1200a9;;;WD)", false,
         "a user with full control (what Wine reports for every folder)"},
        {L"D:PAI(A;OICI;FA;;;SY)(A;OICI;FA;;;BA)(A;OICI;0x1301bf;;;BU)", false, "users may modify"},
        {L"D:PAI(A;OICI;FA;;;SY)(A;OICI;FA;;;BA)(A;OICI;0x100004;;;AU)", false, "users may add files"},
        {L"D:PAI(A;OICI;FA;;;SY)(A;OICI;FA;;;BA)(A;OICI;WD;;;BU)", false, "users may change the list"},
        {L"D:(A;OICI;FA;;;SY)(A;OICI;FA;;;BA)", false, "inherits from the parent"},
        {L"D:NO_ACCESS_CONTROL", false, "no list at all"},
        {L"D:PAI(A;OICI;FA;;;SY)(A;OICI;FA;;;BA)(D;OICI;FA;;;BU)", true, "a deny entry for users"},
        {L"D:P", true, "nobody may do anything"},
    };
    for (const SddlCase& c : cases) EXPECT_EQ(SddlLetsOnlyAdministratorsWrite(c.sddl), c.only_administrators) << c.what;
}

TEST(FolderSecurity, RestrictingAFolderSucceedsAndAMissingOneFails) {
    test::ScratchFolder scratch("folder-security");
    ASSERT_TRUE(scratch.ok());
    EXPECT_TRUE(RestrictWritesToAdministrators(scratch.path()));
    EXPECT_FALSE(RestrictWritesToAdministrators(scratch / "missing"));
}

}  // namespace
}  // namespace kv
