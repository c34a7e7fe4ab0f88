/*
 * Checks the Windows file helpers against a real folder on disk. Atomic writes must replace the
 * content whole, keep or clear attributes as expected, and leave no temporary file behind even
 * when they fail. It also covers folder creation, existence and read-only checks, deletion,
 * temp-file naming and parent-folder splitting. Each fixture test gets its own ScratchFolder in
 * SetUp and drops it in TearDown. Names lists what is left in that folder, so a test can prove
 * that no stray temporary file survived a write.
 */
#include "base/File.h"

#include <memory>

#include <gtest/gtest.h>

#include "support/Scratch.h"

#include <algorithm>
#include <vector>

#include "base/Handle.h"
#include "base/Win.h"

namespace kv {
namespace {

// A fresh folder in the prefix's temp folder, removed with everything in it.
class FileTest : public ::testing::Test {
protected:
    // A fatal ASSERT in SetUp stops the test before its body runs, so no test writes into a folder
    // that could not be made.
    void SetUp() override {
        scratch_ = std::make_unique<test::ScratchFolder>("file");
        dir_ = scratch_->path();
        ASSERT_TRUE(scratch_->ok()) << dir_;
    }
    // Dropping the owner here removes this test's folder before the next test's SetUp creates a
    // fresh one.
    void TearDown() override { scratch_.reset(); }


    // Returns the folder's entries without the . and .. entries, or an empty list if the search
    // cannot open.
    std::vector<std::string> Names() const {
        std::vector<std::string> out;
        WIN32_FIND_DATAW fd;
        UniqueFindHandle h(FindFirstFileW(ToWide(dir_ + "\\*").c_str(), &fd));
        if (!h) return out;
        do {
            const std::string name = FromWide(fd.cFileName);
            if (name != "." && name != "..") out.push_back(name);
        } while (FindNextFileW(h.Get(), &fd));
        // FindFirstFileW gives no guaranteed order, so sorting lets the tests compare against a
        // fixed vector.
        std::sort(out.begin(), out.end());
        return out;
    }

    std::string Path(std::string_view name) const { return dir_ + "\\" + std::string(name); }

    // On a missing path GetFileAttributesW returns INVALID_FILE_ATTRIBUTES, whose bits all read as
    // set, so callers use this only on files known to exist.
    static DWORD Attributes(const std::string& path) { return GetFileAttributesW(ToWide(path).c_str()); }

    std::unique_ptr<test::ScratchFolder> scratch_;
    std::string dir_;
};

// The Chinese file name exercises the wide-path conversion. The explicit length of 12 keeps the
// embedded NUL, which proves content is written by length and not as a C string. The second,
// shorter write must not leave a tail of the first.
TEST_F(FileTest, WriteFileAtomicReplacesContentAndLeavesNoTempFile) {
    const std::string target = Path("设置.ini");
    ASSERT_TRUE(WriteFileAtomic(target, "first version, rather long").ok);
    const Status s = WriteFileAtomic(target, std::string("second\0bytes", 12));
    ASSERT_TRUE(s.ok) << s.error;
    const Result<std::string> bytes = ReadFileBytes(target);
    ASSERT_TRUE(bytes) << bytes.error;
    EXPECT_EQ(*bytes, std::string("second\0bytes", 12));
    // Only the target remains, so the temporary file used for the replacement did not survive.
    EXPECT_EQ(Names(), std::vector<std::string>{"设置.ini"});

    // An empty write still succeeds and leaves a zero-byte file.
    ASSERT_TRUE(WriteFileAtomic(target, "").ok);
    EXPECT_EQ(*ReadFileBytes(target), "");
}

// The read-only bit would block a plain replacement. The test expects that bit cleared while the
// hidden bit survives.
TEST_F(FileTest, WriteFileAtomicReplacesAReadOnlyTargetAndKeepsHidden) {
    const std::string target = Path("ro.ini");
    ASSERT_TRUE(WriteFileAtomic(target, "old").ok);
    ASSERT_TRUE(SetFileAttributesW(ToWide(target).c_str(), FILE_ATTRIBUTE_READONLY | FILE_ATTRIBUTE_HIDDEN));
    const Status s = WriteFileAtomic(target, "new");
    ASSERT_TRUE(s.ok) << s.error;
    EXPECT_EQ(*ReadFileBytes(target), "new");
    const DWORD a = Attributes(target);
    EXPECT_FALSE(a & FILE_ATTRIBUTE_READONLY);
    EXPECT_TRUE(a & FILE_ATTRIBUTE_HIDDEN);
    EXPECT_EQ(Names(), std::vector<std::string>{"ro.ini"});
}

TEST_F(FileTest, FailedWriteKeepsTheOriginalAndRemovesTheTempFile) {
    const std::string target = Path("busy.ini");
    ASSERT_TRUE(WriteFileAtomic(target, "original").ok);
    // Another program holds the file open without FILE_SHARE_DELETE: the
    // final move cannot replace it.
    UniqueHandle holder(CreateFileW(ToWide(target).c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING,
                                    FILE_ATTRIBUTE_NORMAL, nullptr));
    ASSERT_TRUE(holder);
    const Status s = WriteFileAtomic(target, "replacement");
    // Released before the checks, so the reads and the listing below see the file with no other
    // handle open on it.
    holder.Reset();
    EXPECT_FALSE(s.ok);
    EXPECT_NE(s.error.find("busy.ini"), std::string::npos) << s.error;
    EXPECT_EQ(*ReadFileBytes(target), "original");
    EXPECT_EQ(Names(), std::vector<std::string>{"busy.ini"});

    // A missing parent folder is not created here: the write fails with an error and leaves
    // nothing in the scratch folder.
    const Status missing = WriteFileAtomic(Path("no such folder\\x.ini"), "x");
    EXPECT_FALSE(missing.ok);
    EXPECT_FALSE(missing.error.empty());
    EXPECT_EQ(Names(), std::vector<std::string>{"busy.ini"});
}

TEST_F(FileTest, ForceDirectoriesCreatesEveryLevelButNotUnderAFile) {
    // Mixed separators and a trailing separator are accepted. The second call shows that an
    // existing path counts as success.
    const std::string deep = Path("a\\b/c\\");
    EXPECT_TRUE(ForceDirectories(deep));
    EXPECT_TRUE(DirectoryExists(Path("a\\b\\c")));
    EXPECT_TRUE(ForceDirectories(deep));  // already there

    ASSERT_TRUE(WriteFileAtomic(Path("file"), "x").ok);
    // A path that runs through an existing file fails and the file stays; the file's own path is
    // not a folder either, and the empty path fails.
    EXPECT_FALSE(ForceDirectories(Path("file\\sub\\deeper")));
    EXPECT_TRUE(FileExists(Path("file")));
    EXPECT_FALSE(ForceDirectories(Path("file")));
    EXPECT_FALSE(ForceDirectories(""));
}

TEST_F(FileTest, ExistsReadOnlyAndDelete) {
    const std::string file = Path("f.txt");
    EXPECT_FALSE(FileExists(file));
    EXPECT_TRUE(ClearReadOnly(file));        // absent counts as writable
    EXPECT_TRUE(DeleteFileIfExists(file));   // and as gone
    ASSERT_TRUE(WriteFileAtomic(file, "x").ok);
    EXPECT_TRUE(FileExists(file));
    EXPECT_FALSE(DirectoryExists(file));
    EXPECT_FALSE(FileExists(dir_));
    EXPECT_TRUE(DirectoryExists(dir_));

    ASSERT_TRUE(SetFileAttributesW(ToWide(file).c_str(), FILE_ATTRIBUTE_READONLY));
    EXPECT_FALSE(DeleteFileIfExists(file));  // read-only stays unless cleared on purpose
    EXPECT_TRUE(FileExists(file));
    EXPECT_TRUE(ClearReadOnly(file));
    EXPECT_FALSE(Attributes(file) & FILE_ATTRIBUTE_READONLY);
    EXPECT_TRUE(DeleteFileIfExists(file));
    EXPECT_FALSE(FileExists(file));
}

TEST_F(FileTest, ReadFileBytesReportsAMissingFile) {
    const Result<std::string> r = ReadFileBytes(Path("missing.ini"));
    EXPECT_FALSE(r);
    EXPECT_NE(r.error.find("missing.ini"), std::string::npos) << r.error;
}

// Two calls with the same prefix must give two different names, each already created in the given
// folder. A missing folder makes the call fail.
TEST_F(FileTest, MakeTempFileGivesDistinctExistingFiles) {
    const Result<std::string> a = MakeTempFile(dir_, "longer-prefix-");
    const Result<std::string> b = MakeTempFile(dir_, "longer-prefix-");
    ASSERT_TRUE(a && b);
    EXPECT_NE(*a, *b);
    EXPECT_TRUE(FileExists(*a));
    EXPECT_EQ(ParentFolder(*a), dir_);
    EXPECT_FALSE(MakeTempFile(Path("missing"), "x"));
    const std::string temp = TempFolder();
    // The trailing separator lets callers append a file name directly.
    EXPECT_EQ(temp.back(), '\\');
    EXPECT_TRUE(DirectoryExists(temp));
}

TEST(File, ParentFolder) {
    struct Case { const char* path; const char* parent; };
    const Case cases[] = {
        {"C:\\x.ini", "C:\\"},       {"D:\\a\\x.ini", "D:\\a"},   {"D:/a/b/x.ini", "D:/a/b"},
        {"x.ini", ""},               {"C:x.ini", "C:"},           {"\\x.ini", "\\"},
        {"D:\\a\\\\x.ini", "D:\\a"}, {"\\\\srv\\share\\x", "\\\\srv\\share"},
    };
    // Cases cover a drive root that keeps its separator, a drive-relative name, forward slashes, a
    // bare name with no parent, a doubled separator that is dropped, and a UNC share.
    for (const Case& c : cases) EXPECT_EQ(ParentFolder(c.path), c.parent) << c.path;
}

}  // namespace
}  // namespace kv
