/*
 * Windows integration tests for the file, shell, locale, system-query and window helpers, run
 * against the real file system, user locale and desktop. SystemUtilTest gives each test a fresh
 * scratch folder, created in SetUp and dropped in TearDown, plus helpers that build files inside
 * it and rewrite result paths as "~"-relative, so expectations do not depend on where the folder
 * lives. Some tests assume the host's drive layout: C:, D: and E: present, Z: hidden, Q: absent.
 * The current folder and locale separators are changed only briefly and put back.
 */
#include "base/os/SystemUtil.h"

#include <shlobj.h>

#include <memory>

#include <gtest/gtest.h>

#include "support/Scratch.h"

#include <algorithm>
#include <cstdlib>
#include <string>
#include <vector>

#include "base/File.h"
#include "base/Path.h"
#include "base/Text.h"
#include "base/Win.h"
#include "base/os/CommonFunction.h"

namespace kv {
namespace {

// A fresh folder under the prefix's temp folder, removed with its content.
class SystemUtilTest : public ::testing::Test {
protected:
    void SetUp() override {
        scratch_ = std::make_unique<test::ScratchFolder>("sys");
        dir_ = scratch_->path();
        // An ASSERT in SetUp stops the test before its body runs, so no test works on a folder
        // that could not be made.
        ASSERT_TRUE(scratch_->ok()) << dir_;
    }
    // Resetting the pointer destroys the ScratchFolder, which takes its content with it.
    void TearDown() override { scratch_.reset(); }


    // Joins with a backslash; relative parts are written with backslashes throughout.
    std::string Path(std::string_view relative) const { return dir_ + "\\" + std::string(relative); }

    // Creates the file (and its folders) under the test folder; returns its path.
    std::string Make(std::string_view relative, std::string_view bytes = "x") const {
        const std::string p = Path(relative);
        // EXPECT rather than ASSERT, because a fatal assertion cannot be used in a function that
        // returns a value; a failure is recorded and the path is still returned.
        EXPECT_TRUE(ForceDirectories(ParentFolder(p)));
        EXPECT_TRUE(WriteFileAtomic(p, bytes).ok) << p;
        return p;
    }

    // Replaces a leading dir_ with "~". The prefix compare is exact, so entries spelled with
    // different case or outside the folder stay unchanged. sorted is for checks that ignore order.
    std::vector<std::string> Relative(std::vector<std::string> list, bool sorted = false) const {
        for (auto& s : list) {
            if (s.compare(0, dir_.size(), dir_) == 0) s = "~" + s.substr(dir_.size());
        }
        if (sorted) std::sort(list.begin(), list.end());
        return list;
    }

    std::unique_ptr<test::ScratchFolder> scratch_;
    std::string dir_;
};

using Strings = std::vector<std::string>;

// --- FindFiles ---------------------------------------------------------------

TEST_F(SystemUtilTest, FindFilesPutsDeeperFoldersFirst) {
    Make("a.txt");
    Make("s\\b.txt");
    Strings list;
    ASSERT_TRUE(FindFiles(dir_, list));
    EXPECT_EQ(Relative(list), (Strings{"~\\s\\b.txt", "~\\a.txt"}));

    // Each folder's block: its own path, then its files; deeper blocks first.
    list.clear();
    ASSERT_TRUE(FindFiles(dir_ + "\\", list, "*.*", true));
    // The trailing backslash on the root is accepted, and the fourth argument adds each folder's
    // own path ahead of its files.
    EXPECT_EQ(Relative(list), (Strings{"~\\s", "~\\s\\b.txt", "~", "~\\a.txt"}));
}

TEST_F(SystemUtilTest, FindFilesMaskSelectsFilesAndTheFoldersEntered) {
    Make("a.txt");
    Make("c.log");
    Make("s\\inside.txt");      // "s" does not match *.txt: never entered
    Make("t.txt\\x.txt");       // a folder that matches is entered
    Make("t.txt\\y.log");
    // "kept" shows FindFiles appends to the list instead of clearing it.
    Strings list{"kept"};
    ASSERT_TRUE(FindFiles(dir_, list, "*.txt"));
    // The matching folder t.txt is entered but not listed itself, and its y.log is left out by the
    // mask.
    EXPECT_EQ(Relative(list), (Strings{"kept", "~\\t.txt\\x.txt", "~\\a.txt"}));
}

TEST_F(SystemUtilTest, FindFilesOnAnEmptyOrMissingFolder) {
    Strings list;
    // An empty folder gives false just as a missing one does, because nothing was added.
    EXPECT_FALSE(FindFiles(dir_, list));
    EXPECT_FALSE(FindFiles(dir_ + "\\missing", list));
    list.push_back("earlier");
    EXPECT_TRUE(FindFiles(dir_, list)) << "true means the list is not empty";
}

// --- FindFilesEx -------------------------------------------------------------

class FindFilesExTest : public SystemUtilTest {
protected:
    void SetUp() override {
        SystemUtilTest::SetUp();
        // Five files and two nested folders (s and s\t), in mixed case, shared by every
        // FindFilesEx test.
        Make("a.txt");
        Make("b.LOG");
        Make("readme");
        Make("s\\c.txt");
        Make("s\\t\\d.txt");
    }
    Strings Run(const FindFilesExOptions& o, bool sorted = true) const {
        Strings list;
        FindFilesEx(dir_, o, list);
        return Relative(list, sorted);
    }
};

// A pattern starting with a dot is matched against the extension, any other pattern against the
// whole file name, both regardless of case; ".*" matches every file.
TEST_F(FindFilesExTest, PatternTable) {
    const Strings all = {"~\\a.txt", "~\\b.LOG", "~\\readme", "~\\s\\c.txt", "~\\s\\t\\d.txt"};
    struct Case { Strings patterns; Strings want; };
    const Case cases[] = {
        {{}, all},                                  // no patterns: every file
        {{".*"}, all},
        {{".txt"}, {"~\\a.txt", "~\\s\\c.txt", "~\\s\\t\\d.txt"}},
        {{".log"}, {"~\\b.LOG"}},                   // extension, any case
        {{"README"}, {"~\\readme"}},                // whole name, any case
        {{"c.TXT", ".log"}, {"~\\b.LOG", "~\\s\\c.txt"}},
        {{"txt"}, {}},                              // no dot: a name, not an extension
        {{".tx"}, {}},
    };
    for (const auto& c : cases) {
        FindFilesExOptions o;
        o.patterns = c.patterns;
        EXPECT_EQ(Run(o), c.want) << testing::PrintToString(c.patterns);
    }
}

TEST_F(FindFilesExTest, FoldersSkipFilesAndDepth) {
    FindFilesExOptions o;
    o.skip_files = true;
    o.add_folders = true;
    // With files skipped and folders added, only the two folders remain.
    EXPECT_EQ(Run(o), (Strings{"~\\s", "~\\s\\t"}));

    // A folder is listed before what it holds.
    o.skip_files = false;
    const Strings ordered = Run(o, false);
    const auto at = [&](const char* s) { return std::find(ordered.begin(), ordered.end(), s) - ordered.begin(); };
    EXPECT_LT(at("~\\s"), at("~\\s\\c.txt"));
    EXPECT_LT(at("~\\s\\t"), at("~\\s\\t\\d.txt"));

    // A folder at the depth limit is listed but not entered.
    o.depth_limit = PathDepth(dir_) + 1;
    EXPECT_EQ(Run(o), (Strings{"~\\a.txt", "~\\b.LOG", "~\\readme", "~\\s"}));
    o.depth_limit = PathDepth(dir_) + 2;
    EXPECT_EQ(Run(o), (Strings{"~\\a.txt", "~\\b.LOG", "~\\readme", "~\\s", "~\\s\\c.txt", "~\\s\\t"}));
}

TEST_F(FindFilesExTest, AbortStopsBeforeTheFirstEntry) {
    std::atomic<bool> abort{true};
    FindFilesExOptions o;
    o.abort = &abort;
    o.add_folders = true;
    // The abort flag is checked before even the first entry, so nothing is listed.
    EXPECT_EQ(Run(o), Strings{});
    abort = false;
    // 7 is the five files plus the folders s and s\t.
    EXPECT_EQ(Run(o).size(), 7u);
}

// --- Shell copy and delete ---------------------------------------------------

TEST_F(SystemUtilTest, ShellCopyWithWildcardCreatesTheTarget) {
    Make("src\\a.txt", "A");
    Make("src\\b.txt", "B");
    Make("src\\c.log", "C");
    // A wildcard source copies only the matching files, and the missing target folder is created
    // with its parents.
    ASSERT_TRUE(ShellCopyFiles(Path("src\\*.txt"), Path("new\\deeper")));
    EXPECT_EQ(*ReadFileBytes(Path("new\\deeper\\a.txt")), "A");
    EXPECT_EQ(*ReadFileBytes(Path("new\\deeper\\b.txt")), "B");
    EXPECT_FALSE(FileExists(Path("new\\deeper\\c.log")));
    // A source that matches nothing makes the copy fail.
    EXPECT_FALSE(ShellCopyFiles(Path("src\\missing.txt"), Path("new")));
}

TEST_F(SystemUtilTest, ShellDeleteRefusesDangerousPaths) {
    const std::string canary = Make("relative", "keep me");
    wchar_t old_dir[MAX_PATH + 1] = {};
    // The current folder is saved so it can be restored after the relative-path cases.
    GetCurrentDirectoryW(MAX_PATH + 1, old_dir);
    // "relative" would resolve to the canary through the current folder.
    ASSERT_TRUE(SetCurrentDirectoryW(ToWide(dir_).c_str()));
    // Refused: empty and relative paths, drive roots in any spelling, wildcards at a drive root,
    // paths through "." or "..", wildcards in a middle folder or under a missing folder, and share
    // roots.
    const std::string refused[] = {
        "", "relative", "C:\\", "C:", "D:", "D:\\", "E:/", "C:\\*", "C:\\*.*", "D:\\*",
        dir_ + "\\.", dir_ + "\\..\\" + ExtractFileName(dir_), dir_ + "\\*\\relative",
        dir_ + "\\missing\\*", "\\\\server\\share", "\\\\server\\share\\",
    };
    for (const auto& p : refused) EXPECT_FALSE(ShellDeleteFiles(p)) << '"' << p << '"';
    // Restored before the check below so the rest of the process sees the old current folder.
    SetCurrentDirectoryW(old_dir);
    // The canary still existing shows that no refused path, the bare "relative" in particular,
    // deleted anything.
    EXPECT_TRUE(FileExists(canary));
}

TEST_F(SystemUtilTest, ShellDeleteFoldersFilesAndWildcards) {
    Make("w\\a.tmp");
    Make("w\\b.tmp");
    const std::string keep = Make("w\\c.txt");
    ASSERT_TRUE(ShellDeleteFiles(Path("w\\*.tmp")));
    Strings left;
    FindFiles(Path("w"), left);
    // The wildcard removes only the .tmp files; the folder and c.txt remain. FindFiles returns
    // full paths, so keep is compared as is.
    EXPECT_EQ(left, Strings{keep});

    Make("gone\\sub\\x.bin");
    ASSERT_TRUE(ShellDeleteFiles(Path("gone\\")));  // trailing delimiter removed first
    EXPECT_FALSE(DirectoryExists(Path("gone")));
}

// --- File content and facts --------------------------------------------------

TEST_F(SystemUtilTest, ReplaceInFileUsesAnsiBytesAndTruncates) {
    const std::string file = Path("boot.cfg");
    // The content is written in the ANSI code page, so the replacement must match and write those
    // bytes.
    ASSERT_TRUE(WriteFileAtomic(file, ToAnsi("标题 abc abc ABC 尾")).ok);
    // Read-only and hidden are set so that the check below can show ReplaceInFile clears them
    // before writing.
    ASSERT_TRUE(SetFileAttributesW(ToWide(file).c_str(), FILE_ATTRIBUTE_READONLY | FILE_ATTRIBUTE_HIDDEN));
    ASSERT_TRUE(ReplaceInFile(file, "abc", "中文abc"));
    // ABC keeps its case because the match is case-sensitive.
    EXPECT_EQ(*ReadFileBytes(file), ToAnsi("标题 中文abc 中文abc ABC 尾"));  // case-sensitive
    EXPECT_EQ(GetFileAttributesW(ToWide(file).c_str()) & (FILE_ATTRIBUTE_READONLY | FILE_ATTRIBUTE_HIDDEN), 0u);

    ASSERT_TRUE(ReplaceInFile(file, "标题 中文abc 中文abc", "x"));
    EXPECT_EQ(*ReadFileBytes(file), ToAnsi("x ABC 尾"));  // shorter: no stale tail

    // Replacing a text with itself still succeeds and leaves the bytes as they were.
    EXPECT_TRUE(ReplaceInFile(file, "ABC", "ABC"));
    EXPECT_EQ(*ReadFileBytes(file), ToAnsi("x ABC 尾"));
    EXPECT_FALSE(ReplaceInFile(Path("missing.cfg"), "a", "b"));
    // A missing file is not created by a failed replacement.
    EXPECT_FALSE(FileExists(Path("missing.cfg")));
}

TEST_F(SystemUtilTest, FileSizeAndModifiedTime) {
    const std::string file = Make("f.bin", "12345");
    EXPECT_EQ(GetFileSize64(file), 5u);
    // A missing file reads as size 0, the same as an empty file.
    EXPECT_EQ(GetFileSize64(Path("missing")), 0u);

    // 13 seconds local time reads back as 12: DOS times hold even seconds.
    SYSTEMTIME want{};
    want.wYear = 2021;
    want.wMonth = 7;
    want.wDay = 15;
    want.wHour = 10;
    want.wMinute = 42;
    want.wSecond = 13;
    want.wMilliseconds = 500;
    FILETIME local{}, utc{};
    // SetFileTime takes UTC, while the read-back below is compared in local time, so the wanted
    // local time is converted first.
    ASSERT_TRUE(SystemTimeToFileTime(&want, &local));
    ASSERT_TRUE(LocalFileTimeToFileTime(&local, &utc));
    {
        HANDLE h = CreateFileW(ToWide(file).c_str(), FILE_WRITE_ATTRIBUTES, FILE_SHARE_READ, nullptr, OPEN_EXISTING,
                               0, nullptr);
        ASSERT_NE(h, INVALID_HANDLE_VALUE);
        EXPECT_TRUE(SetFileTime(h, nullptr, nullptr, &utc));
        CloseHandle(h);
    }
    SYSTEMTIME got{};
    ASSERT_TRUE(GetFileModifiedTime(file, got));
    EXPECT_EQ(got.wYear, 2021);
    EXPECT_EQ(got.wMonth, 7);
    EXPECT_EQ(got.wDay, 15);
    EXPECT_EQ(got.wHour, 10);
    EXPECT_EQ(got.wMinute, 42);
    EXPECT_EQ(got.wSecond, 12);
    // Milliseconds are dropped to 0, along with the odd second.
    EXPECT_EQ(got.wMilliseconds, 0);
    EXPECT_FALSE(GetFileModifiedTime(Path("missing"), got));
    // A folder is not accepted as a file.
    EXPECT_FALSE(GetFileModifiedTime(dir_, got));
}

TEST_F(SystemUtilTest, HashFileSHA1KnownVectorsProgressAndAbort) {
    // These are the well-known SHA-1 digests of "abc" and of empty input, written in upper-case
    // hex.
    EXPECT_EQ(HashFileSHA1(Make("abc", "abc")), "A9993E364706816ABA3E25717850C26C9CD0D89D");
    EXPECT_EQ(HashFileSHA1(Make("empty", "")), "DA39A3EE5E6B4B0D3255BFEF95601890AFD80709");
    EXPECT_EQ(HashFileSHA1(Path("missing")), "");

    // One byte over a 4 MiB block: two blocks, two reports.
    const std::uint64_t total = (4u << 20) + 1;
    const std::string big = Make("big", std::string(total, 'a'));
    std::vector<std::pair<std::uint64_t, std::uint64_t>> calls;
    // The callback gets (bytes done, total size) after each block; returning true lets hashing go
    // on.
    const std::string hex = HashFileSHA1(big, [&](std::uint64_t done, std::uint64_t all) {
        calls.emplace_back(done, all);
        return true;
    });
    EXPECT_EQ(hex, "BCFBB72AA31DCAC5DD7DC43738EC063DCB15F58C");
    EXPECT_EQ(calls, (std::vector<std::pair<std::uint64_t, std::uint64_t>>{{4u << 20, total}, {total, total}}));

    int reports = 0;
    // ++reports < 1 is false on the first call, so the first report asks to stop and the result is
    // empty.
    EXPECT_EQ(HashFileSHA1(big, [&](std::uint64_t, std::uint64_t) { return ++reports < 1; }), "");
    EXPECT_EQ(reports, 1) << "the abort ends the hash at once";
}

TEST_F(SystemUtilTest, HashFileSHA1LetsOthersReadButNotWrite) {
    const std::string file = Make("shared", "abc");
    // Another handle opens the file for reading while sharing reads only.
    HANDLE reader = CreateFileW(ToWide(file).c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING, 0,
                                nullptr);
    ASSERT_NE(reader, INVALID_HANDLE_VALUE);
    // Hashing succeeds alongside a reader, so the hash asks only for read access.
    EXPECT_EQ(HashFileSHA1(file), "A9993E364706816ABA3E25717850C26C9CD0D89D");
    CloseHandle(reader);
    HANDLE writer = CreateFileW(ToWide(file).c_str(), GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr,
                                OPEN_EXISTING, 0, nullptr);
    ASSERT_NE(writer, INVALID_HANDLE_VALUE);
    // With a write handle open, the hash's open fails, because its share mode does not allow
    // writers.
    EXPECT_EQ(HashFileSHA1(file), "") << "a file being written has no stable hash";
    CloseHandle(writer);
}

TEST_F(SystemUtilTest, TempFilesAndWritableFolders) {
    // With true, MakeTempFileName creates the file in GetTempDir with the given prefix.
    const std::string kept = MakeTempFileName("kvt", true);
    ASSERT_FALSE(kept.empty());
    EXPECT_TRUE(StartsWithText(kept, GetTempDir())) << kept;
    EXPECT_TRUE(StartsWithText(ExtractFileName(kept), "kvt")) << kept;
    EXPECT_TRUE(FileExists(kept));
    DeleteFileIfExists(kept);

    // With false, it returns a new name without creating the file.
    const std::string name_only = MakeTempFileName("kvt", false);
    ASSERT_FALSE(name_only.empty());
    EXPECT_FALSE(FileExists(name_only));
    EXPECT_NE(name_only, kept);

    EXPECT_TRUE(IsDirWritable(dir_));
    EXPECT_TRUE(IsDirWritable(dir_ + "\\"));
    EXPECT_FALSE(IsDirWritable(Path("missing")));
    EXPECT_FALSE(IsDirWritable(""));
    Strings left;
    // The folder is still empty, so IsDirWritable deleted its probe file.
    EXPECT_FALSE(FindFiles(dir_, left)) << "the probe leaves nothing behind";
}

TEST_F(SystemUtilTest, CompressedFileRoundTrip) {
    const std::string file = Path("Data.dat");
    // The explicit length keeps the embedded NUL and the bytes after it, so the round trip must be
    // binary-safe; the long run of 'z' gives zlib something to compress.
    const std::string payload = std::string("列表\0bytes", 11) + std::string(10000, 'z');
    ASSERT_TRUE(SaveCompressedFile(payload, file).ok);
    const Result<std::string> back = LoadCompressedFile(file);
    ASSERT_TRUE(back) << back.error;
    EXPECT_EQ(*back, payload);

    EXPECT_FALSE(LoadCompressedFile(Path("missing.dat")));
    ASSERT_TRUE(WriteFileAtomic(file, "not zlib at all").ok);
    const Result<std::string> broken = LoadCompressedFile(file);
    EXPECT_FALSE(broken);
    // The load error names the file it failed on.
    EXPECT_NE(broken.error.find("Data.dat"), std::string::npos) << broken.error;
}

// --- Locale ------------------------------------------------------------------

// Sets the user's number separators for one test and puts them back.
class LocaleSeparators {
public:
    // Saves the current separators into 8-character buffers, then sets the new ones. Ok is true
    // only if both sets succeeded.
    LocaleSeparators(const wchar_t* thousands, const wchar_t* decimal) {
        GetLocaleInfoW(LOCALE_USER_DEFAULT, LOCALE_STHOUSAND, old_thousands_, 8);
        GetLocaleInfoW(LOCALE_USER_DEFAULT, LOCALE_SDECIMAL, old_decimal_, 8);
        ok_ = SetLocaleInfoW(LOCALE_USER_DEFAULT, LOCALE_STHOUSAND, thousands) &&
              SetLocaleInfoW(LOCALE_USER_DEFAULT, LOCALE_SDECIMAL, decimal);
    }
    // Restores both separators, including after a partial failure in the constructor.
    ~LocaleSeparators() {
        SetLocaleInfoW(LOCALE_USER_DEFAULT, LOCALE_STHOUSAND, old_thousands_);
        SetLocaleInfoW(LOCALE_USER_DEFAULT, LOCALE_SDECIMAL, old_decimal_);
    }
    bool Ok() const { return ok_; }

private:
    wchar_t old_thousands_[8] = {};
    wchar_t old_decimal_[8] = {};
    bool ok_ = false;
};

// Negative sizes give an empty string. Below 1024 bytes are shown with the thousands separator.
// Above that the size is shown in KB, MB or GB with one decimal. 1048575 is 1023.999 KB, so it
// stays in KB and rounds to "1'024,0". 5 MB plus 104858 bytes is 5.1 MB. 3 TiB stays in GB as
// 3072, GB being the largest unit.
TEST(SystemUtilLocale, FormatByteSizeUsesTheUsersSeparators) {
    struct Case { std::int64_t size; const char* text; };
    const Case cases[] = {
        {-5, ""},
        {0, "0 bytes"},
        {1023, "1'023 bytes"},
        {1536, "1,5 KB"},
        {1048575, "1'024,0 KB"},
        {5 * 1048576 + 104858, "5,1 MB"},
        {1073741824, "1,0 GB"},
        {3LL * 1024 * 1073741824, "3'072,0 GB"},
    };
    LocaleSeparators separators(L"'", L",");
    ASSERT_TRUE(separators.Ok());
    for (const auto& c : cases) EXPECT_EQ(FormatByteSizeLocal(c.size), c.text) << c.size;
}

// --- System queries ----------------------------------------------------------

TEST(SystemUtilSystem, FoldersAndDrives) {
    // Roots come with a trailing backslash.
    const Strings drives = GetLogicalDriveList();
    for (const char* root : {"C:\\", "D:\\", "E:\\"})
        EXPECT_NE(std::find(drives.begin(), drives.end(), root), drives.end()) << root;
    EXPECT_EQ(std::find(drives.begin(), drives.end(), "Z:\\"), drives.end()) << "the host root must stay hidden";

    // The Windows and system folders come without a trailing backslash, while the temp folder
    // below comes with one.
    for (const std::string& dir : {GetWindowsDir(), GetSystemDir()}) {
        ASSERT_FALSE(dir.empty());
        EXPECT_NE(dir.back(), '\\') << dir;
        EXPECT_TRUE(DirectoryExists(dir)) << dir;
    }
    EXPECT_TRUE(PathIsWithin(GetSystemDir(), GetWindowsDir()));
    const std::string temp = GetTempDir();
    ASSERT_FALSE(temp.empty());
    EXPECT_EQ(temp.back(), '\\');
    EXPECT_TRUE(DirectoryExists(temp));
    EXPECT_TRUE(DirectoryExists(GetSpecialFolder(CSIDL_APPDATA)));
    // An undefined folder id gives an empty string.
    EXPECT_EQ(GetSpecialFolder(0x7FFF), "");
}

TEST(SystemUtilSystem, MemoryAndVolumes) {
    EXPECT_GT(GetTotalPhysicalMemory(), 0u);
    EXPECT_GT(GetAvailPhysicalMemory(), 0u);
    EXPECT_LE(GetAvailPhysicalMemory(), GetTotalPhysicalMemory());

    struct Case { const char* text; int index; };
    // The first character decides: a letter in either case maps to 0 to 25, and anything else maps
    // to -1, including '[' and '@', which lie just outside the letter range in ASCII.
    const Case letters[] = {{"A", 0}, {"c:\\", 2}, {"Z:", 25}, {"z", 25}, {"", -1}, {"1:", -1}, {"\\\\s\\x", -1},
                            {"[", -1}, {"@", -1}};
    for (const auto& c : letters) EXPECT_EQ(DriveLetterIndex(c.text), c.index) << '"' << c.text << '"';

    EXPECT_TRUE(IsVolumeReady("C:\\"));
    // A bare "d:" without a backslash is accepted.
    EXPECT_TRUE(IsVolumeReady("d:"));
    EXPECT_FALSE(IsVolumeReady("Q:\\"));
    EXPECT_FALSE(IsVolumeReady(""));

    std::uint64_t caller = 1, total = 1, free = 1;
    EXPECT_FALSE(GetDiskFreeSpace64("Q:\\", caller, total, free));
    // The outputs start at 1, so a zero sum shows that failure zeroes all three.
    EXPECT_EQ(caller + total + free, 0u);
    ASSERT_TRUE(GetDiskFreeSpace64("D:\\", caller, total, free));
    EXPECT_GT(total, 0u);
    EXPECT_LE(free, total);
}

TEST(SystemUtilSystem, Wow64SwitchActsOnlyUnderWow64) {
    if (sizeof(void*) == 8) {
        EXPECT_FALSE(RunningUnderWow64()) << "a 64-bit process never runs under WOW64";
    }
    {
        // Redirection is turned off only for this scope, and Active reports whether it actually
        // acted, which happens only under WOW64.
        Wow64RedirectionOff off;
        EXPECT_EQ(off.Active(), RunningUnderWow64());
        EXPECT_TRUE(DirectoryExists(GetSystemDir() + "\\drivers"));
    }
    // After the scope ends, the system folder is still found.
    EXPECT_TRUE(DirectoryExists(GetSystemDir()));
}

TEST(SystemUtilSystem, Privileges) {
    // An unknown privilege name fails; the shutdown privilege can be both enabled and disabled.
    EXPECT_FALSE(SetPrivilege("SeNoSuchPrivilegeAtAll", true));
    EXPECT_TRUE(SetPrivilege("SeShutdownPrivilege", true));
    EXPECT_TRUE(SetPrivilege("SeShutdownPrivilege", false));
}

// --- Shell and windows -------------------------------------------------------

TEST_F(SystemUtilTest, ShortcutRoundTripWithAChineseName) {
    const std::string target = Make("程序\\工具.exe");
    const std::string link = Path("Kelvarin超级U盘装机工具.lnk");
    // Non-ASCII text goes into the link name, target, arguments, description and folder to check
    // the wide-character path end to end.
    ASSERT_TRUE(CreateShortcut(link, target, "--mode \"安装\"", target, 0, "说明", Path("程序")));
    ASSERT_TRUE(FileExists(link));
    // SamePath is used because the resolved path may be spelled differently from target.
    EXPECT_TRUE(SamePath(ResolveShortcut(link), target)) << ResolveShortcut(link);
    EXPECT_EQ(ResolveShortcut(Path("missing.lnk")), "");
}

TEST_F(SystemUtilTest, ResolveShortcutFallsBackFromX86Folders) {
    // A 32-bit reader sees "Program Files (x86)" where the link means the 64-bit folder.
    const std::string real = Make("Program Files\\Tool\\app.exe");
    const std::string link = Path("app.lnk");
    // The link points into a missing "(X86)" folder with an upper-case X, so the fallback ignores
    // case in that folder name.
    ASSERT_TRUE(CreateShortcut(link, Path("Program Files (X86)\\Tool\\app.exe"), "", "", -1, "", ""));
    EXPECT_TRUE(SamePath(ResolveShortcut(link), real)) << ResolveShortcut(link);

    // Where the (x86) target exists it stays.
    const std::string x86 = Make("Program Files (x86)\\Tool\\app.exe");
    ASSERT_TRUE(CreateShortcut(link, x86, "", "", -1, "", ""));
    EXPECT_TRUE(SamePath(ResolveShortcut(link), x86)) << ResolveShortcut(link);
}

// Only calls that fail are made: missing paths, a file given to ExploreFolder and a folder given
// to ExploreSelect.
TEST_F(SystemUtilTest, ExploreOnlyWhatExists) {
    EXPECT_FALSE(ExploreFolder(Path("missing")));
    EXPECT_FALSE(ExploreFolder(Make("file.txt")));
    EXPECT_FALSE(ExploreSelect(Path("missing.txt")));
    EXPECT_FALSE(ExploreSelect(dir_));
}

class TestWindow {
public:
    // A second RegisterClassW in the same process fails because the class already exists, but
    // CreateWindowExW still uses the class registered earlier. The window starts hidden, because
    // the style lacks WS_VISIBLE.
    TestWindow() {
        WNDCLASSW wc{};
        wc.lpfnWndProc = DefWindowProcW;
        wc.hInstance = GetModuleHandleW(nullptr);
        wc.lpszClassName = L"KvSystemUtilTestWindow";
        RegisterClassW(&wc);
        hwnd_ = CreateWindowExW(0, wc.lpszClassName, L"测试", WS_OVERLAPPEDWINDOW, 10, 10, 200, 100, nullptr,
                                nullptr, wc.hInstance, nullptr);
    }
    ~TestWindow() {
        if (hwnd_) DestroyWindow(hwnd_);
    }
    // Copying is deleted so that two objects never destroy the same window.
    TestWindow(const TestWindow&) = delete;
    TestWindow& operator=(const TestWindow&) = delete;
    HWND Get() const { return hwnd_; }

private:
    HWND hwnd_ = nullptr;
};

TEST(SystemUtilWindows, FindProcessWindowWantsVisibleAndEnabled) {
    TestWindow w;
    ASSERT_NE(w.Get(), nullptr);
    const DWORD self = GetCurrentProcessId();
    // FindProcessWindow returns only a window that is both visible and enabled, so the hidden
    // window is passed over.
    EXPECT_NE(FindProcessWindow(self), w.Get()) << "hidden";
    ShowWindow(w.Get(), SW_SHOWNORMAL);
    EXPECT_EQ(FindProcessWindow(self), w.Get());
    EnableWindow(w.Get(), FALSE);
    EXPECT_NE(FindProcessWindow(self), w.Get()) << "disabled";
    // Re-enabled before the process-id-0 case, which must find no window.
    EnableWindow(w.Get(), TRUE);
    EXPECT_EQ(FindProcessWindow(0), nullptr);
}

TEST(SystemUtilWindows, BringWindowToFrontRestoresAMinimisedWindow) {
    TestWindow w;
    ASSERT_NE(w.Get(), nullptr);
    ShowWindow(w.Get(), SW_SHOWMINIMIZED);
    ASSERT_TRUE(IsIconic(w.Get()));
    // BringWindowToFront restores the minimised window, which leaves it visible.
    BringWindowToFront(w.Get());
    EXPECT_FALSE(IsIconic(w.Get()));
    EXPECT_TRUE(IsWindowVisible(w.Get()));
    BringWindowToFront(nullptr);  // nothing to do, nothing breaks
}

// The child of the death test starts cmd.exe and must end with code 0 after
// running the clean-up, which leaves a marker the parent checks.
TEST(SystemUtilDeathTest, RunAndExitCleansUpAndEndsTheProcess) {
    // In the "threadsafe" style the child re-runs the test binary for this test alone, so this
    // body runs twice, once in the parent and once in the child.
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    // The child runs this test body again: the marker's name travels in the
    // environment it inherits.
    const char* inherited = std::getenv("KV_RUN_AND_EXIT_MARKER");
    const std::string marker = inherited ? std::string(inherited)
                                         : TempFolder() + "kv-run-and-exit-" + std::to_string(GetCurrentProcessId());
    if (!inherited) {
        DeleteFileIfExists(marker);
        // Set both in the process environment, which the child inherits, and in the C runtime
        // copy, which getenv reads.
        SetEnvironmentVariableW(L"KV_RUN_AND_EXIT_MARKER", ToWide(marker).c_str());
        _putenv_s("KV_RUN_AND_EXIT_MARKER", marker.c_str());
    }
    const std::string cmd = GetSystemDir() + "\\cmd.exe";
    // cmd exits with 7, but RunAndExit must end this process with 0 after running the clean-up
    // callback.
    EXPECT_EXIT(RunAndExit(cmd, "/c exit 7", [&] { WriteFileAtomic(marker, "cleaned"); }),
                ::testing::ExitedWithCode(0), "");
    // Checked in the parent after the child has ended; the marker proves the clean-up ran.
    EXPECT_TRUE(FileExists(marker));
    DeleteFileIfExists(marker);
    // A program that cannot be started makes RunAndExit return false without exiting and without
    // running the clean-up, which would record a failure if called.
    EXPECT_FALSE(RunAndExit(TempFolder() + "kv-no-such-program.exe", "", [] { FAIL() << "no clean-up on failure"; }));
}

}  // namespace
}  // namespace kv
