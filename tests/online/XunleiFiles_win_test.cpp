// The engine's Windows seams on a real file system: which names count as a
// download's partial data, and a library that does not offer every entry
// point is refused.
#include <gtest/gtest.h>

#include "base/File.h"
#include "base/Win.h"
#include "online/XunleiAPI.h"
#include "online/XunleiClass.h"
#include "support/Scratch.h"

namespace kv {
namespace {

TEST(XunleiFiles, PartialDataIsOnlyTheTargetNameWithAnExtension) {
    test::ScratchFolder dir("xlfiles");
    ASSERT_TRUE(dir.ok());
    const struct {
        const char* name;
        bool deleted;
    } rows[] = {
        {"image.iso", false},  // the target itself: the owner may have taken it over
        {"image.iso.td", true},
        {"image.iso.td.cfg", true},
        {"IMAGE.ISO.part", true},
        {"image.isox", false},
        {"image.is", false},
        {"other.iso.td", false},
        {"image.iso2.td", false},
    };
    for (const auto& row : rows) ASSERT_TRUE(WriteFileAtomic(dir / row.name, "data")) << row.name;
    auto files = MakeDownloadFiles();
    files->DeleteWithExtensions(dir / "image.iso");
    for (const auto& row : rows) EXPECT_EQ(FileExists(dir / row.name), !row.deleted) << row.name;
}

TEST(XunleiFiles, DownloadFolderIsFreshAndGoesWithEverythingInIt) {
    test::ScratchFolder dir("xlfolder");
    ASSERT_TRUE(dir.ok());
    auto files = MakeDownloadFiles();
    const std::string a = files->NewTempFolderName(), b = files->NewTempFolderName();
    EXPECT_NE(a, b);
    EXPECT_EQ(a.back(), '\\');
    EXPECT_FALSE(files->FolderExists(a)) << "made only when a download needs it";

    const std::string folder = dir / "dl\\";
    ASSERT_TRUE(files->MakeFolder(folder));
    const std::string first = files->NewFileName(folder), second = files->NewFileName(folder);
    EXPECT_NE(first, second);
    EXPECT_EQ(first.rfind(folder, 0), 0u);
    ASSERT_TRUE(ForceDirectories(folder + "sub"));
    ASSERT_TRUE(WriteFileAtomic(folder + "sub\\x.td", "data"));
    files->RemoveFolder(folder);
    EXPECT_FALSE(files->FolderExists(folder));
    EXPECT_TRUE(DirectoryExists(dir.path()));
}

TEST(XunleiLibrary, RefusesMissingLibrariesAndLibrariesWithoutTheEntryPoints) {
    test::ScratchFolder dir("xllib");
    ASSERT_TRUE(dir.ok());
    auto library = MakeXlLibrary();
    EXPECT_FALSE(library->Load(dir / "xldl.dll"));
    EXPECT_FALSE(library->Loaded());
    // A real library that exports none of the ten names.
    wchar_t system[MAX_PATH] = {};
    ASSERT_GT(GetSystemDirectoryW(system, MAX_PATH), 0u);
    EXPECT_FALSE(library->Load(FromWide(system) + "\\version.dll"));
    EXPECT_FALSE(library->Loaded());
    EXPECT_FALSE(library->Init());
    EXPECT_EQ(library->CreateTask(*std::make_unique<xl::TaskParam>()), nullptr);
}

}  // namespace
}  // namespace kv
