/*
 * Tests the OsFacts seam. MakeSystemOsFacts reads the real machine: drives, memory, Windows
 * folder, firmware and version. SetOsFacts installs a FixedOsFacts, whose fields the thin queries
 * such as GetOSName and ChooseDataDrive then read on each call; passing null restores the real
 * system. The system tests rely on the sandbox's drive layout.
 */
#include "base/os/OsFacts.h"

#include <gtest/gtest.h>

#include "support/DriveFactsTesting.h"

#include <algorithm>

#include "base/Path.h"
#include "base/os/SystemUtil.h"

namespace kv {
namespace {

// Returns a pointer into `drives`, valid only while that vector lives, or null when no drive has
// the letter.
const DriveFacts* FindDrive(const std::vector<DriveFacts>& drives, char letter) {
    const auto it = std::find_if(drives.begin(), drives.end(), [&](const DriveFacts& d) { return d.letter == letter; });
    return it == drives.end() ? nullptr : &*it;
}

// The sandbox (tests/wine/prefix --standard): C: and D: fixed, E: removable.
TEST(OsFactsSystem, SandboxDrives) {
    const std::unique_ptr<OsFacts> facts = MakeSystemOsFacts();
    const std::vector<DriveFacts> drives = facts->Drives();
    struct Case { char letter; DriveType type; };
    // Each expected drive must be present with its type and be ready. It must report a nonzero
    // total and no more free space for the caller than the total.
    for (const Case& c : {Case{'C', DriveType::Fixed}, Case{'D', DriveType::Fixed}, Case{'E', DriveType::Removable}}) {
        const DriveFacts* d = FindDrive(drives, c.letter);
        ASSERT_NE(d, nullptr) << c.letter;
        EXPECT_EQ(d->type, c.type) << c.letter;
        EXPECT_TRUE(d->ready) << c.letter;
        EXPECT_GT(d->total, 0u) << c.letter;
        EXPECT_LE(d->free_for_caller, d->total) << c.letter;
    }
    EXPECT_EQ(FindDrive(drives, 'Z'), nullptr);
    // The list comes back ordered by letter.
    EXPECT_TRUE(std::is_sorted(drives.begin(), drives.end(),
                               [](const DriveFacts& a, const DriveFacts& b) { return a.letter < b.letter; }));
}

TEST(OsFactsSystem, MachineFacts) {
    const std::unique_ptr<OsFacts> facts = MakeSystemOsFacts();
    EXPECT_GT(facts->TotalPhysicalMemory(), 0u);
    const std::string windows = facts->WindowsDir();
    ASSERT_FALSE(windows.empty());
    // The folder comes without a trailing backslash, and SamePath checks it against GetWindowsDir.
    EXPECT_NE(windows.back(), '\\');
    EXPECT_TRUE(SamePath(windows, GetWindowsDir()));
    EXPECT_FALSE(facts->IsWow64());
    // An installed system (Wine has InstallDate, no MiniNT) is no PE session.
    EXPECT_FALSE(facts->IsWinPE());
    // Wine's firmware queries answer as a BIOS machine does.
    EXPECT_FALSE(facts->IsUEFIFirmware());
    const WindowsVersion v = facts->Version();
    // The sandbox reports Windows version 6 or later with a product name.
    EXPECT_GE(v.major, 6);
    EXPECT_FALSE(v.product_name.empty());
    EXPECT_NE(GetOSName(), "");
}

// Fixed facts in force for one test; the real ones come back afterwards.
class OsFactsSeamTest : public ::testing::Test {
protected:
    // The reference is taken before ownership moves into SetOsFacts. It stays valid until TearDown
    // or another SetOsFacts call replaces the installed object.
    FixedOsFacts& Install() {
        auto fixed = std::make_unique<FixedOsFacts>();
        FixedOsFacts& ref = *fixed;
        SetOsFacts(std::move(fixed));
        return ref;
    }
    // Runs even after a failed assertion, so no later test sees the fixed facts.
    void TearDown() override { SetOsFacts(nullptr); }
};

using test::Drive;

TEST_F(OsFactsSeamTest, ThinQueriesReadTheInstalledFacts) {
    FixedOsFacts& f = Install();
    f.version.major = 6;
    f.version.minor = 3;
    f.version.product_name = "Windows 8.1 Pro";
    f.drives = {Drive('C', DriveType::Fixed, 100), Drive('D', DriveType::Fixed, 50),
                Drive('E', DriveType::Removable, 999), Drive('F', DriveType::Removable, 0, false)};
    // The name and short name come from major/minor 6.3; the edition word in product_name is not
    // part of the name.
    EXPECT_EQ(GetOSName(), "Windows 8.1");
    EXPECT_EQ(GetOSShortName(), "8.1");
    EXPECT_EQ(FindFreeDriveLetter(), "F:");
    // The write probe is real: D: and E: of the sandbox are writable.
    EXPECT_EQ(ChooseDataDrive(), "D:\\");
    EXPECT_EQ(ChooseDataDrive("e,f"), "E:\\");
    EXPECT_EQ(ChooseDataDrive("f"), "");
    const Status modern = IsExFatSupported();
    // On 6.3 the support check succeeds with an empty error.
    EXPECT_TRUE(modern);
    EXPECT_EQ(modern.error, "");

    // XP SP3 without the exFAT driver (Wine ships none).
    f.version.major = 5;
    f.version.minor = 1;
    f.version.service_pack = 3;
    EXPECT_EQ(GetOSName(), "Windows XP");
    const Status xp = IsExFatSupported();
    EXPECT_FALSE(xp);
    EXPECT_NE(xp.error.find("KB955704"), std::string::npos) << xp.error;
}

TEST_F(OsFactsSeamTest, NullGoesBackToTheRealSystem) {
    Install().version.major = 99;
    EXPECT_EQ(Os().Version().major, 99);
    // Null brings back the real system facts, whose version is below 99 and whose drives include
    // the sandbox's D:.
    SetOsFacts(nullptr);
    EXPECT_LT(Os().Version().major, 99);
    EXPECT_NE(FindDrive(Os().Drives(), 'D'), nullptr);
}

}  // namespace
}  // namespace kv
