/*
 * Table-driven checks of the decision functions that work only on plain values: naming the OS from
 * version numbers and from a product string, choosing a data drive, finding a free drive letter
 * and deciding exFAT support. Inputs are built directly (WindowsVersion fields set by hand,
 * DriveFacts from test::Drive), so nothing on the running system is queried. ChooseDataDrive and
 * ExFatSupportedFor take their side effects (a write probe, a driver check) as callbacks, which
 * lets the tests see when those run. Each failure message names its row.
 */
#include "base/os/SystemDecisions.h"

#include <gtest/gtest.h>

#include "support/DriveFactsTesting.h"

#include <string>
#include <vector>

namespace kv {
namespace {

using test::Drive;

TEST(SystemDecisions, OSNameTable) {
    // server and r2 stand for the version's server and server_r2 flags; name is the exact text
    // OSNameFor must return.
    struct Case { int major, minor; bool server, r2; const char* name; };
    const Case cases[] = {
        {5, 0, false, false, "Windows 2000"},
        {5, 1, false, false, "Windows XP"},
        {5, 2, true, false, "Windows Server 2003"},
        {5, 2, true, true, "Windows Server 2003 R2"},
        {6, 0, false, false, "Windows Vista"},
        {6, 0, true, false, "Windows Server 2008"},
        {6, 1, false, false, "Windows 7"},
        {6, 1, true, false, "Windows Server 2008 R2"},
        {6, 2, false, false, "Windows 8"},
        {6, 2, true, false, "Windows Server 2012"},
        {6, 3, false, false, "Windows 8.1"},
        {6, 3, true, false, "Windows Server 2012 R2"},
        {10, 0, false, false, "Windows 10"},
        {10, 0, true, false, "Windows Server 2016 Technical Preview"},
        // The R2 metric belongs to 5.2 only; elsewhere it changes nothing.
        {6, 1, false, true, "Windows 7"},
        {6, 4, false, false, "Unknown"},
        {4, 0, false, false, "Unknown"},
        {11, 0, false, false, "Unknown"},
    };
    for (const auto& c : cases) {
        // Only the four fields the name depends on are set; the rest of WindowsVersion keeps its
        // defaults.
        WindowsVersion v;
        v.major = c.major;
        v.minor = c.minor;
        v.server = c.server;
        v.server_r2 = c.r2;
        EXPECT_EQ(OSNameFor(v), c.name) << c.major << "." << c.minor << " server=" << c.server;
    }
}

// As the rows show, the short name is the word after a leading "Windows" (and after "Server" when
// it follows), in any case and with extra blanks ignored. A string not starting with "Windows"
// gives its own first word, and nothing after "Windows" gives an empty result.
TEST(SystemDecisions, OSShortNameTable) {
    struct Case { const char* product; const char* shortName; };
    const Case cases[] = {
        {"Windows 7 Ultimate", "7"},
        {"Windows 10 Pro", "10"},
        {"Windows Server 2008 R2 Enterprise", "2008"},
        {"Windows XP Professional", "XP"},
        {"windows 8.1 pro", "8.1"},
        {"WINDOWS SERVER 2012", "2012"},
        {"  Windows   Vista ", "Vista"},
        {"Microsoft Windows 7", "Microsoft"},  // what Wine reports
        {"", ""},
        {"Windows", ""},
    };
    for (const auto& c : cases) EXPECT_EQ(OSShortNameFor(c.product), c.shortName) << '"' << c.product << '"';
}

// The rows show the rules. The first pass weighs ready drives other than the Windows drive, fixed
// drives only, and picks the most free space, with ties going to the earlier drive. The Windows
// drive joins only in a second pass. A non-empty inst list of comma-separated letters (blanks and
// case ignored) limits the choice to the named drives of any type. An empty string means no drive.
TEST(SystemDecisions, ChooseDataDriveTable) {
    constexpr auto F = DriveType::Fixed;
    constexpr auto R = DriveType::Removable;
    constexpr auto CD = DriveType::CdRom;
    constexpr auto N = DriveType::Remote;
    struct Case {
        const char* what;
        std::vector<DriveFacts> drives;
        const char* inst;
        std::string not_writable;  // roots' letters the write probe fails on
        const char* want;
    };
    const std::vector<Case> cases = {
        {"fixed drives only", {Drive('C', F, 50), Drive('D', F, 10), Drive('E', R, 900), Drive('F', CD, 900),
                               Drive('G', N, 900)}, "", "", "D:\\"},
        {"most free wins", {Drive('C', F, 1), Drive('D', F, 10), Drive('E', F, 30), Drive('F', F, 20)}, "", "",
         "E:\\"},
        {"first of equals", {Drive('C', F, 1), Drive('D', F, 30), Drive('E', F, 30)}, "", "", "D:\\"},
        {"windows drive only in the second pass", {Drive('C', F, 500)}, "", "", "C:\\"},
        {"windows drive loses to any other in the first pass", {Drive('C', F, 500), Drive('D', F, 1)}, "", "",
         "D:\\"},
        {"not ready skipped", {Drive('C', F, 1), Drive('D', F, 900, false), Drive('E', F, 5)}, "", "", "E:\\"},
        {"not writable skipped", {Drive('C', F, 1), Drive('D', F, 900), Drive('E', F, 5)}, "", "D", "E:\\"},
        {"not writable then a smaller one still wins", {Drive('C', F, 1), Drive('D', F, 5), Drive('E', F, 900),
                                                        Drive('F', F, 7)}, "", "E", "F:\\"},
        {"inst list takes any type", {Drive('C', F, 1), Drive('D', F, 900), Drive('E', R, 5), Drive('F', CD, 8)},
         "e,F", "", "F:\\"},
        {"inst list excludes fixed drives not named", {Drive('C', F, 1), Drive('D', F, 900), Drive('E', R, 5)}, "E",
         "", "E:\\"},
        {"inst list with blanks and lower case", {Drive('C', F, 1), Drive('G', N, 5)}, " g , h ", "", "G:\\"},
        {"inst list names nothing present: windows drive if named", {Drive('C', F, 1), Drive('D', F, 900)}, "C,X",
         "", "C:\\"},
        {"none: only removable", {Drive('E', R, 5)}, "", "", ""},
        {"none: nothing writable", {Drive('C', F, 5), Drive('D', F, 5)}, "", "CD", ""},
        {"none: no drives", {}, "", "", ""},
    };
    for (const auto& c : cases) {
        std::vector<std::string> probed;
        // Records each probed root and fails for any root whose letter appears in not_writable, so
        // a row can make the would-be winner unusable.
        const auto writable = [&](const std::string& root) {
            probed.push_back(root);
            return c.not_writable.find(root[0]) == std::string::npos;
        };
        // 'C' is passed as the Windows drive letter in every row.
        EXPECT_EQ(ChooseDataDrive(c.drives, 'C', c.inst, writable), c.want) << c.what;
    }
}

TEST(SystemDecisions, ChooseDataDriveProbesOnlyWouldBeWinners) {
    // The probe writes a file on the drive: no need on drives that lose anyway.
    const std::vector<DriveFacts> drives = {Drive('C', DriveType::Fixed, 1), Drive('D', DriveType::Fixed, 50),
                                            Drive('E', DriveType::Fixed, 10), Drive('F', DriveType::Fixed, 50)};
    std::vector<std::string> probed;
    // Here the Windows drive letter is given in lower case.
    EXPECT_EQ(ChooseDataDrive(drives, 'c', "", [&](const std::string& root) {
                  probed.push_back(root);
                  return true;
              }),
              "D:\\");
    // D and F tie at 50 and D comes first; its probe succeeds, so it is the only root probed, and
    // C, E and F never see a write.
    EXPECT_EQ(probed, std::vector<std::string>{"D:\\"});
}

// FreeDriveLetter returns the first letter from C on that is unmapped or whose drive has no medium
// (not ready), as "X:", or an empty string when every letter from C to Z is in use.
TEST(SystemDecisions, FreeDriveLetterTable) {
    constexpr auto F = DriveType::Fixed;
    constexpr auto R = DriveType::Removable;
    struct Case { const char* what; std::vector<DriveFacts> drives; const char* want; };
    std::vector<DriveFacts> all;
    // All 26 letters mapped to ready fixed drives, the base for the "all taken" rows.
    for (char l = 'A'; l <= 'Z'; ++l) all.push_back(Drive(l, F, 1));
    std::vector<DriveFacts> all_but_a_b = all;
    all_but_a_b.erase(all_but_a_b.begin(), all_but_a_b.begin() + 2);
    std::vector<DriveFacts> all_z_empty = all;
    // Only Z lacks a medium, so it is the one letter free.
    all_z_empty.back().ready = false;
    const std::vector<Case> cases = {
        {"nothing mapped", {}, "C:"},
        {"A and B never count", {Drive('A', R, 0, false)}, "C:"},
        {"first gap", {Drive('C', F, 1), Drive('D', F, 1), Drive('F', F, 1)}, "E:"},
        {"empty card-reader slot before a later unused letter",
         {Drive('C', F, 1), Drive('D', F, 1), Drive('E', R, 0, false), Drive('F', R, 1)}, "E:"},
        {"a removable drive with a medium is taken", {Drive('C', F, 1), Drive('D', R, 1)}, "E:"},
        {"all taken", all, ""},
        {"all taken from C", all_but_a_b, ""},
        {"only Z without medium", all_z_empty, "Z:"},
    };
    for (const auto& c : cases) EXPECT_EQ(FreeDriveLetter(c.drives), c.want) << c.what;
}

TEST(SystemDecisions, ExFatSupportTable) {
    const std::string kUnsupported = "当前操作系统不支持ExFat文件系统。";
    const std::string kNeedsUpdate = "当前操作系统需要补丁KB955704的支持才能使用ExFat文件系统。";
    struct Case { int major, minor, sp; bool driver; bool want; std::string reason; bool asks_driver; };
    const Case cases[] = {
        {6, 0, 0, false, true, "", false},
        {10, 0, 0, false, true, "", false},
        {5, 0, 4, true, false, kUnsupported, false},
        {5, 1, 1, true, false, kUnsupported, false},
        {5, 1, 2, true, true, "", true},
        {5, 1, 3, false, false, kNeedsUpdate, true},
        {5, 2, 0, true, true, "", true},
        {5, 2, 2, false, false, kNeedsUpdate, true},
    };
    for (const auto& c : cases) {
        WindowsVersion v;
        v.major = c.major;
        v.minor = c.minor;
        v.service_pack = c.sp;
        // asked shows whether ExFatSupportedFor called the driver check at all.
        bool asked = false;
        const Status got = ExFatSupportedFor(v, [&] { asked = true; return c.driver; });
        SCOPED_TRACE(testing::Message() << c.major << "." << c.minor << " SP" << c.sp);
        // Status converts to true on success; error holds the message text, empty on success.
        EXPECT_EQ(static_cast<bool>(got), c.want);
        EXPECT_EQ(got.error, c.reason);
        EXPECT_EQ(asked, c.asks_driver);
    }
}

}  // namespace
}  // namespace kv
