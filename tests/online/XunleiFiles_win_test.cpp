// The engine's Windows seams on a real file system: the download folder, and
// a library that does not offer every entry point is refused.
#include <gtest/gtest.h>

#include "base/File.h"
#include "base/Win.h"
#include "online/XunleiAPI.h"
#include "online/XunleiClass.h"
#include "support/Scratch.h"

namespace kv {
namespace {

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
