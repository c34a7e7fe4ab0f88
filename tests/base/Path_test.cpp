/*
 * Table-driven checks of the path helpers: splitting a path into drive, folder, name and
 * extension, adding and stripping trailing separators, and comparing or classifying paths, for
 * drive letters, UNC shares and forward slashes.
 */
#include "base/Path.h"

#include <gtest/gtest.h>

namespace kv {
namespace {

TEST(Path, Parts) {
    struct Case { const char* path; const char* drive; const char* dir; const char* name; const char* ext; };
    // The drive of a UNC path is \\server\share, the folder part keeps its trailing separator, and
    // the extension comes only from the last dot of the name, so D:\a.b\file has none.
    const Case cases[] = {
        {R"(C:\Kelvarin\Kelvarin.exe)", "C:", R"(C:\Kelvarin\)", "Kelvarin.exe", ".exe"},
        {R"(D:\a.b\file)", "D:", R"(D:\a.b\)", "file", ""},
        {R"(\\srv\share\x\y.7z)", R"(\\srv\share)", R"(\\srv\share\x\)", "y.7z", ".7z"},
        {"C:", "C:", "C:", "", ""},
        {"name.tar.gz", "", "", "name.tar.gz", ".gz"},
        {"E:/Data/Hash", "E:", "E:/Data/", "Hash", ""},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(ExtractFileDrive(c.path), c.drive) << c.path;
        EXPECT_EQ(ExtractFilePath(c.path), c.dir) << c.path;
        EXPECT_EQ(ExtractFileName(c.path), c.name) << c.path;
        EXPECT_EQ(ExtractFileExt(c.path), c.ext) << c.path;
    }
    EXPECT_EQ(ChangeFileExt(R"(C:\x\List.dat)", ".bak"), R"(C:\x\List.bak)");
    // A dot in a folder name is not an extension, so the new one is appended.
    EXPECT_EQ(ChangeFileExt(R"(C:\x.y\List)", ".bak"), R"(C:\x.y\List.bak)");
}

TEST(Path, TrailingBackslash) {
    EXPECT_EQ(IncludeTrailingBackslash(R"(C:\a)"), R"(C:\a\)");
    EXPECT_EQ(IncludeTrailingBackslash(R"(C:\a\)"), R"(C:\a\)");
    EXPECT_EQ(IncludeTrailingBackslash(""), "\\");
    EXPECT_EQ(ExcludeTrailingBackslash(R"(C:\a\\)"), R"(C:\a)");
    // Stripping works on a root too, leaving just the drive.
    EXPECT_EQ(ExcludeTrailingBackslash(R"(C:\)"), "C:");
}

TEST(Path, ComparisonIgnoresCaseSeparatorsAndTrailingBackslash) {
    EXPECT_TRUE(SamePath(R"(C:\KELVARIN\)", "c:/kelvarin"));
    EXPECT_FALSE(SamePath(R"(C:\Kelvarin)", R"(C:\Kelvarin2)"));
    EXPECT_TRUE(PathIsWithin(R"(D:\Kelvarin\Data\Bin\7za.dll)", R"(d:\kelvarin\)"));
    // A folder counts as within itself, with or without a trailing separator.
    EXPECT_TRUE(PathIsWithin(R"(D:\Kelvarin)", R"(D:\Kelvarin\)"));
    EXPECT_FALSE(PathIsWithin(R"(D:\Kelvarin2\x)", R"(D:\Kelvarin)"));  // a prefix is not a parent
    EXPECT_FALSE(PathIsWithin(R"(D:\x)", ""));
}

TEST(Path, RootsAndAbsolutePaths) {
    for (const char* root : {"C:", R"(C:\)", R"(\\srv\share)", R"(\\srv\share\)"}) EXPECT_TRUE(IsDriveRoot(root)) << root;
    for (const char* notRoot : {R"(C:\x)", "", R"(\\srv)", R"(\\srv\share\x)"}) EXPECT_FALSE(IsDriveRoot(notRoot)) << notRoot;
    for (const char* abs : {R"(C:\x)", "c:/x", R"(\\srv\share\x)"}) EXPECT_TRUE(IsAbsolutePath(abs)) << abs;
    // Drive-relative C:x lacks the root and root-relative \x lacks the drive, so neither is
    // absolute.
    for (const char* rel : {"x", "C:x", R"(\x)", "..", ""}) EXPECT_FALSE(IsAbsolutePath(rel)) << rel;
    EXPECT_EQ(CountSeparators(R"(C:\Kelvarin.exe)"), 1u);
}

}  // namespace
}  // namespace kv
