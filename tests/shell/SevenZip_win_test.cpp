// The 7z layer and TSevenZipClass against the real archive library and
// archives made at build time (tests/shell/SevenZipFixtures.py): the input
// tree lies beside them in "sevenzip\tree", so extracted bytes and times are
// compared with the originals.
#include <windows.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <map>
#include <thread>

#include "base/File.h"
#include "base/Handle.h"
#include "base/Path.h"
#include "base/Text.h"
#include "base/Win.h"
#include "shell/AppConfig.h"
#include "shell/SevenZip.h"
#include "shell/SevenZipClass.h"
#include "standins/StandIns.h"
#include "support/Scratch.h"

namespace kv {
namespace {

// The build puts the archives and the original tree beside the test executable; the trailing
// backslash lets Fixture append a bare name.
std::string Fixtures() { return test::TestExeFolder() + "\\sevenzip\\"; }
std::string Fixture(const char* name) { return Fixtures() + name; }
std::string TreeRoot() { return Fixtures() + "tree"; }
std::string Library() { return test::TestExeFolder() + "\\" + kSevenZipLibraryName; }

// An unreadable password file gives an empty password, so the encrypted cases then fail with a
// password message instead of stopping here.
std::string Password() {
    auto text = ReadFileBytes(Fixture("password.txt"));
    return text ? *text : std::string();
}

// One file or folder as the walk sees it: folders keep empty bytes, and mtime is the raw
// last-write time as one 64-bit number, so it compares directly with archive item times.
struct Entry {
    bool folder = false;
    std::string bytes;
    std::uint64_t mtime = 0;
};

// Every file and folder below `root`, by relative path.
void Walk(const std::string& root, const std::string& rel, std::map<std::string, Entry>& out) {
    WIN32_FIND_DATAW fd;
    // An empty rel means the root itself, so keys never start with a separator.
    const std::string dir = rel.empty() ? root : root + "\\" + rel;
    // The find handle is closed when h leaves scope, including on the early return.
    UniqueFindHandle h(FindFirstFileW(ToWide(dir + "\\*").c_str(), &fd));
    // A folder that cannot be listed adds nothing, so a failed extraction shows up later as
    // missing entries.
    if (!h) return;
    do {
        const std::string name = FromWide(fd.cFileName);
        if (name == "." || name == "..") continue;
        const std::string path = rel.empty() ? name : rel + "\\" + name;
        Entry e;
        e.folder = (fd.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) != 0;
        // The high and low halves are joined into one value; for example, high 1 and low 2 give
        // 4294967298.
        e.mtime = (static_cast<std::uint64_t>(fd.ftLastWriteTime.dwHighDateTime) << 32) | fd.ftLastWriteTime.dwLowDateTime;
        if (e.folder) {
            // Recursion fills in the folder's contents, and the folder entry itself is added
            // afterwards with empty bytes.
            Walk(root, path, out);
        } else if (auto bytes = ReadFileBytes(root + "\\" + path)) {
            e.bytes = std::move(*bytes);
        }
        // Keys are lowercased with ASCII folding, so Latin names compare without case while CJK
        // names stay as they are.
        out.emplace(LowerAscii(path), std::move(e));
    } while (FindNextFileW(h.Get(), &fd));
}

std::map<std::string, Entry> Tree(const std::string& root) {
    std::map<std::string, Entry> out;
    Walk(root, "", out);
    return out;
}

// Only files, in the map's sorted key order; this is why the expected lists in the tests are
// lowercase and alphabetical.
std::vector<std::string> Files(const std::string& root) {
    std::vector<std::string> out;
    for (const auto& [path, e] : Tree(root))
        if (!e.folder) out.push_back(path);
    return out;
}

// The extracted tree equals the original: same folders (empty ones too),
// same bytes, and each file's last-write time is the stored one.
void ExpectSameTree(const std::string& extracted, const std::string& what) {
    const auto want = Tree(TreeRoot());
    const auto got = Tree(extracted);
    // Guards against an empty pass: without the fixture tree, every comparison loop below would
    // run zero times.
    ASSERT_GT(want.size(), 20u) << "fixture tree missing at " << TreeRoot();
    for (const auto& [path, e] : want) {
        const auto it = got.find(path);
        // Reports the missing entry and goes on, so a single run lists every difference.
        if (it == got.end()) {
            ADD_FAILURE() << what << ": missing " << path;
            continue;
        }
        EXPECT_EQ(it->second.folder, e.folder) << what << ": " << path;
        if (e.folder) continue;
        // EXPECT_TRUE on == instead of EXPECT_EQ keeps large binary contents out of the failure
        // message.
        EXPECT_TRUE(it->second.bytes == e.bytes) << what << ": bytes differ in " << path;
        EXPECT_EQ(it->second.mtime, e.mtime) << what << ": last-write time of " << path;
    }
    // A second pass catches entries the extraction made beyond the original tree.
    for (const auto& [path, e] : got) EXPECT_TRUE(want.count(path)) << what << ": extra " << path;
}

// Only the needle is lowercased, to match keys from Files; the vector must already be lowercase.
bool Contains(const std::vector<std::string>& v, const std::string& s) {
    return std::find(v.begin(), v.end(), LowerAscii(s)) != v.end();
}

void CopyTo(const std::string& from, const std::string& to) {
    // Parent folders are made first because CopyFileW does not create them.
    ASSERT_TRUE(ForceDirectories(ParentFolder(to))) << to;
    // FALSE lets the copy replace an existing target, which the repeated make-current step relies
    // on.
    ASSERT_TRUE(CopyFileW(ToWide(from).c_str(), ToWide(to).c_str(), FALSE)) << LastErrorText(from + " -> " + to);
}

// By default there is no password and include mode with an empty list, which selects every item.
Status Extract(const std::string& archive, const std::string& dest, const std::string& password = {},
               SelectMode mode = SelectMode::Include, const std::vector<std::string>& names = {}) {
    return TSevenZipClass::ExtractWith(Library(), archive, dest, mode, names, password);
}

// ---------------------------------------------------------------------------
// The extraction core.

TEST(SevenZipExtract, EveryPackingComesOutAsTheOriginalTree) {
    test::ScratchFolder scratch("7z");
    ASSERT_TRUE(scratch.ok());
    struct Case { const char* archive; bool encrypted; };
    const Case cases[] = {
        {"lzma2-solid.7z", false},
        {"lzma2-nonsolid.7z", false},
        {"bcj.7z", false},
        {"aes-headers.7z", true},  // names and data encrypted
        {"aes-data.7z", true},     // data encrypted, names readable
    };
    for (const auto& c : cases) {
        // Each archive gets its own destination named after it, so the trees do not mix.
        const std::string dest = scratch / c.archive;
        const Status s = Extract(Fixture(c.archive), dest, c.encrypted ? Password() : "");
        ASSERT_TRUE(s) << c.archive << ": " << s.error;
        // A success must also carry no error text.
        EXPECT_EQ(s.error, "") << c.archive;
        ExpectSameTree(dest, c.archive);
    }
}

TEST(SevenZipExtract, ListingShowsStoredProperties) {
    // Opens the archive for listing only; nothing is extracted.
    auto archive = sevenzip::Archive::Open(Library(), Fixture("lzma2-solid.7z"), "");
    ASSERT_TRUE(archive) << archive.error;
    const auto tree = Tree(TreeRoot());
    std::map<std::string, const sevenzip::ArchiveItem*> items;
    // The pointers stay valid while archive lives; keys are lowercased paths, like the keys from
    // Tree.
    for (const auto& item : archive->Items()) items[LowerAscii(item.path)] = &item;
    // The counts match only if the archive lists folders, empty ones included, as items.
    EXPECT_EQ(items.size(), tree.size());
    for (const char* path : {"vodu\\vodu\\grub\\menu.lst", "empty.bin", "中文目录\\说明文件.txt", "deep\\a\\empty"}) {
        ASSERT_TRUE(items.count(path)) << path;
        const auto& item = *items[path];
        const auto& original = tree.at(path);
        EXPECT_EQ(item.is_folder, original.folder) << path;
        EXPECT_EQ(item.size, original.bytes.size()) << path;
        // A missing stored time stops this path here, before the dereference below.
        ASSERT_TRUE(item.mtime) << path;
        EXPECT_EQ(*item.mtime, original.mtime) << path;
        EXPECT_FALSE(item.encrypted) << path;
    }
}

TEST(SevenZipExtract, WrongPasswordFailsWithTheLibrarysMessage) {
    test::ScratchFolder scratch("7z");
    struct Case { const char* archive; const char* password; };
    const Case cases[] = {
        {"aes-headers.7z", "wrong"},
        {"aes-headers.7z", ""},
        {"aes-data.7z", "wrong"},
        {"aes-data.7z", ""},
    };
    for (const auto& c : cases) {
        // The password is part of the destination name, so the wrong and empty cases of one
        // archive write to different folders.
        const std::string dest = scratch / (std::string(c.archive) + "-" + c.password);
        const Status s = Extract(Fixture(c.archive), dest, c.password);
        EXPECT_FALSE(s) << c.archive;
        // Only the word "password" is required, which leaves the library's exact wording free.
        EXPECT_TRUE(ContainsText(s.error, "password")) << c.archive << " '" << c.password << "': " << s.error;
        // A file that failed its check is not left looking complete.
        EXPECT_FALSE(FileExists(dest + "\\readme.txt")) << c.archive;
    }
}

TEST(SevenZipExtract, NotA7zFileFailsWithoutText) {
    test::ScratchFolder scratch("7z");
    // The explicit length of 8 keeps the zero bytes that would otherwise end the literal early.
    ASSERT_TRUE(WriteFileAtomic(scratch / "zip.7z", std::string("PK\x03\x04\x14\x00\x00\x00", 8) + "payload"));
    ASSERT_TRUE(WriteFileAtomic(scratch / "short.7z", "7z"));
    ASSERT_TRUE(WriteFileAtomic(scratch / "empty.7z", ""));
    // absent.7z is never written, so a missing file must also fail without text.
    for (const char* name : {"zip.7z", "short.7z", "empty.7z", "absent.7z"}) {
        const Status s = Extract(scratch / name, scratch / "out");
        EXPECT_FALSE(s) << name;
        EXPECT_EQ(s.error, "") << name;
    }
    // All four cases shared one destination; since it does not exist, each refusal came before any
    // folder was made.
    EXPECT_FALSE(DirectoryExists(scratch / "out"));
}

TEST(SevenZipExtract, DamagedArchiveFailsWithTheLibrarysMessage) {
    test::ScratchFolder scratch("7z");
    auto bytes = ReadFileBytes(Fixture("lzma2-nonsolid.7z"));
    ASSERT_TRUE(bytes);
    // Packed data starts after the 32-byte start header; spoil a stretch of it.
    for (std::size_t i = 200; i < 260; ++i) (*bytes)[i] = static_cast<char>((*bytes)[i] ^ 0x5A);
    ASSERT_TRUE(WriteFileAtomic(scratch / "bad.7z", *bytes));
    Status s = Extract(scratch / "bad.7z", scratch / "out");
    EXPECT_FALSE(s);
    EXPECT_NE(s.error, "");
    // Any of several library messages is accepted, because the message depends on where the
    // spoiled bytes fall.
    const bool named = ContainsText(s.error, "Data error") || ContainsText(s.error, "CRC failed") ||
                       ContainsText(s.error, "Unexpected end") || ContainsText(s.error, "Headers error");
    EXPECT_TRUE(named) << s.error;

    // A header cut off is refused at open.
    ASSERT_TRUE(WriteFileAtomic(scratch / "cut.7z", bytes->substr(0, bytes->size() - 40)));
    // A separate destination keeps this check apart from whatever the first attempt left.
    s = Extract(scratch / "cut.7z", scratch / "out2");
    EXPECT_FALSE(s);
    EXPECT_NE(s.error, "");
}

TEST(SevenZipExtract, IncludeTakesOnlyTheNamedItems) {
    test::ScratchFolder scratch("7z");
    // The names mix case and separators, and absent.bin matches nothing; the call must still
    // succeed.
    const Status s = Extract(Fixture("lzma2-solid.7z"), scratch.path(), "", SelectMode::Include,
                             {"vodu/vodu/grub/MENU.LST", "README.TXT", "VODU\\VODU\\IMGS\\三号.img", "absent.bin"});
    ASSERT_TRUE(s) << s.error;
    // Only the three matched files exist; Files lists them lowercase and sorted.
    EXPECT_EQ(Files(scratch.path()),
              (std::vector<std::string>{"readme.txt", "vodu\\vodu\\grub\\menu.lst", "vodu\\vodu\\imgs\\三号.img"}));
    auto menu = ReadFileBytes(scratch / "VODU\\VODU\\GRUB\\MENU.LST");
    auto original = ReadFileBytes(TreeRoot() + "\\VODU\\VODU\\GRUB\\MENU.LST");
    ASSERT_TRUE(menu && original);
    EXPECT_TRUE(*menu == *original);
}

TEST(SevenZipExtract, ExcludeLeavesOutPathsAndBareNames) {
    test::ScratchFolder scratch("7z");
    const Status s = Extract(Fixture("lzma2-nonsolid.7z"), scratch.path(), "", SelectMode::Exclude,
                             {"menu.lst", "VODU\\VODU\\IMGS\\one.img"});
    ASSERT_TRUE(s) << s.error;
    const auto files = Files(scratch.path());
    // A bare exclude name applies in every folder, so no extracted path may end in menu.lst.
    for (const auto& f : files) EXPECT_FALSE(EndsWithText(f, "menu.lst")) << f;
    EXPECT_FALSE(Contains(files, "VODU\\VODU\\IMGS\\one.img"));
    EXPECT_TRUE(Contains(files, "VODU\\VODU\\IMGS\\two.img"));
    EXPECT_TRUE(Contains(files, "VODU\\VODU\\GRUB\\MESSAGE"));
    EXPECT_EQ(files.size(), Files(TreeRoot()).size() - 4);  // three MENU.LST and one.img
}

TEST(SevenZipExtract, ItemsLeavingTheDestinationAreRefusedBeforeAnyWrite) {
    test::ScratchFolder scratch("7z");
    struct Case { const char* archive; const char* item; };
    // One fixture climbs out with a parent step, and the other names an absolute drive path.
    const Case cases[] = {{"parent.7z", "..\\x"}, {"drive.7z", "C:\\x"}};
    for (const auto& c : cases) {
        // The library hands the hostile name on as stored; only our check stops it.
        auto listing = sevenzip::Archive::Open(Library(), Fixture(c.archive), "");
        ASSERT_TRUE(listing) << listing.error;
        EXPECT_TRUE(std::any_of(listing->Items().begin(), listing->Items().end(),
                                [&](const sevenzip::ArchiveItem& item) { return item.path == c.item; }))
            << c.archive;

        // The destination is two levels deep, so a parent-step escape would land at a\b\x inside
        // scratch, where it can be checked.
        const std::string dest = scratch / "a\\b\\dest";
        const Status refused = Extract(Fixture(c.archive), dest);
        EXPECT_FALSE(refused) << c.archive;
        // The refusal names the offending item as it is stored.
        EXPECT_TRUE(ContainsText(refused.error, c.item)) << c.archive << ": " << refused.error;
        EXPECT_TRUE(ContainsText(refused.error, "Refused")) << refused.error;
        // Not even the harmless item: the check runs before the library writes.
        EXPECT_EQ(Tree(scratch.path()).count("a\\b\\dest\\good.txt"), 0u) << c.archive;
        // This is where the parent-step item would resolve from the destination.
        EXPECT_FALSE(FileExists(scratch / "a\\b\\x")) << c.archive;
        EXPECT_FALSE(FileExists("C:\\x")) << c.archive;

        // Leaving the hostile item out of the selection lets the rest through.
        const Status rest = Extract(Fixture(c.archive), dest, "", SelectMode::Include, {"good.txt"});
        EXPECT_TRUE(rest) << rest.error;
        EXPECT_TRUE(FileExists(dest + "\\good.txt"));
        // Cleared between cases so the next archive starts from an empty destination.
        test::RemoveTree(scratch / "a");
    }
}

TEST(SevenZipExtract, OverwritesAReadOnlyFileFromAnEarlierRun) {
    test::ScratchFolder scratch("7z");
    const std::string file = scratch / "readme.txt";
    ASSERT_TRUE(WriteFileAtomic(file, "old"));
    // The old copy is marked read-only, yet the test expects the extraction to replace it.
    ASSERT_TRUE(SetFileAttributesW(ToWide(file).c_str(), FILE_ATTRIBUTE_READONLY));
    const Status s = Extract(Fixture("lzma2-solid.7z"), scratch.path(), "", SelectMode::Include, {"readme.txt"});
    ASSERT_TRUE(s) << s.error;
    // The three-byte old content must be fully replaced by the archive's copy.
    EXPECT_TRUE(*ReadFileBytes(file) == *ReadFileBytes(TreeRoot() + "\\readme.txt"));
}

TEST(SevenZipExtract, LibraryOnlyByFullPath) {
    test::ScratchFolder scratch("7z");
    // A bare file name is refused with text mentioning a full path.
    Status s = TSevenZipClass::ExtractWith(kSevenZipLibraryName, Fixture("lzma2-solid.7z"), scratch.path(),
                                           SelectMode::Include, {}, "");
    EXPECT_FALSE(s);
    EXPECT_TRUE(ContainsText(s.error, "full path")) << s.error;
    // A full path to a library that is not there fails with some text.
    s = TSevenZipClass::ExtractWith(scratch / "none\\7za.dll", Fixture("lzma2-solid.7z"), scratch.path(),
                                    SelectMode::Include, {}, "");
    EXPECT_FALSE(s);
    EXPECT_NE(s.error, "");
    // Neither failure extracts anything.
    EXPECT_TRUE(Files(scratch.path()).empty());
}

TEST(SevenZipExtract, ThreadsExtractAtOnceThroughAFreshlyLoadedLibrary) {
    test::ScratchFolder scratch("7z");
    // A library path no earlier test loaded, so the threads race for the first load.
    CopyTo(Library(), scratch / "lib\\7za.dll");
    const char* archives[] = {"lzma2-solid.7z", "aes-headers.7z", "bcj.7z"};
    // One slot per thread; each thread writes only its own index, and the joins below order those
    // writes before the reads.
    Status results[3];
    std::vector<std::thread> threads;
    for (int i = 0; i < 3; ++i) {
        threads.emplace_back([&, i] {
            // The encrypted fixtures are those whose names start with aes.
            const bool encrypted = std::string(archives[i]).find("aes") == 0;
            // Each thread extracts into its own outN folder, so the results can be compared one by
            // one.
            results[i] = TSevenZipClass::ExtractWith(scratch / "lib\\7za.dll", Fixture(archives[i]),
                                                     scratch / ("out" + std::to_string(i)), SelectMode::Include, {},
                                                     encrypted ? Password() : "");
        });
    }
    for (auto& t : threads) t.join();
    for (int i = 0; i < 3; ++i) {
        ASSERT_TRUE(results[i]) << archives[i] << ": " << results[i].error;
        ExpectSameTree(scratch / ("out" + std::to_string(i)), archives[i]);
    }
}

// ---------------------------------------------------------------------------
// TSevenZipClass over a home in a scratch folder.

class SevenZipClassTest : public ::testing::Test {
protected:
    // Builds a TAppConfig with the program file, temp root and app data all under the scratch
    // folder, then copies the library into BinDir, where TSevenZipClass looks for it.
    void SetUp() override {
        ASSERT_TRUE(scratch_.ok());
        AppConfigHooks hooks;
        hooks.program_file = scratch_ / "home\\Kelvarin.exe";
        hooks.params = std::vector<std::string>{};
        hooks.temp_root = scratch_ / "temp";
        ASSERT_TRUE(ForceDirectories(hooks.temp_root));
        config_ = std::make_unique<TAppConfig>(std::move(hooks));
        // Set after construction; it ends in a backslash because file names are appended to it
        // directly.
        config_->AppDataDir = scratch_ / "appdata\\";
        ASSERT_TRUE(ForceDirectories(config_->AppDataDir));
        // These checks make sure the derived folders fall under the scratch folder, so the tests
        // write nowhere else.
        ASSERT_TRUE(StartsWithText(config_->BinDir, scratch_.path())) << config_->BinDir;
        ASSERT_TRUE(StartsWithText(config_->TempDir, scratch_.path())) << config_->TempDir;
        // BinDir ends in a separator, so the library name is appended without one.
        CopyTo(Library(), config_->BinDir + kSevenZipLibraryName);
    }

    // Puts a fixture in FileDir under `name`; `record` enters it in the hash list.
    void Component(const char* name, const char* fixture, bool record = true) {
        // Components are looked up in FileDir; with record false, the file is present but never
        // enters the hash list.
        CopyTo(Fixture(fixture), config_->FileDir + name);
        if (record) config_->RecordFileHash(config_->FileDir + name);
    }

    // The trailing backslash is removed because Walk appends its own separator.
    std::vector<std::string> TempFiles() const { return Files(ExcludeTrailingBackslash(config_->TempDir)); }

    // Member initialisers run before SetUp, so scratch_ already exists when SetUp checks ok().
    test::ScratchFolder scratch_{"7zc"};
    std::unique_ptr<TAppConfig> config_;
};

// Every operation meets a component that fails verification, whether unrecorded, changed after
// recording, or missing, and all of them must report the same fixed text.
TEST_F(SevenZipClassTest, EveryOperationRefusesAnArchiveThatFailsItsCheck) {
    Component("Boot.7z", "lzma2-solid.7z", false);  // present, never recorded
    Component("UD.7z", "lzma2-solid.7z");
    // Recorded, then changed inside a sampled block: the fingerprint no longer matches.
    {
        auto bytes = ReadFileBytes(config_->FileDir + "UD.7z");
        ASSERT_TRUE(bytes);
        (*bytes)[100] = static_cast<char>((*bytes)[100] ^ 1);
        ASSERT_TRUE(WriteFileAtomic(config_->FileDir + "UD.7z", *bytes));
    }
    // Other.7z and Ver.7z are missing altogether.
    TSevenZipClass zip(*config_, "");
    // The custom-file destination, which must not be created when the check fails.
    const std::string folder = scratch_ / "custom";
    struct Case { const char* what; std::function<Status()> run; };
    const Case cases[] = {
        {"ExtractBoot", [&] { return zip.ExtractBoot(); }},
        {"ExtractOther", [&] { return zip.ExtractOther(); }},
        {"ExtractVer", [&] { return zip.ExtractVer(); }},
        {"ExtractUD", [&] { return zip.ExtractUD({}); }},
        {"ExtractCustomImages", [&] { return zip.ExtractCustomImages(nullptr); }},
        {"ExtractCustomFiles", [&] { return zip.ExtractCustomFiles(folder); }},
        {"CustomFilesCurrent", [&] {
             // The Result<bool> is folded into a Status so it fits the same table.
             const Result<bool> current = zip.CustomFilesCurrent();
             return current ? Status::Ok() : Status::Fail(current.error);
         }},
    };
    for (const auto& c : cases) {
        const Status s = c.run();
        EXPECT_FALSE(s) << c.what;
        EXPECT_EQ(s.error, kFileVerifyError) << c.what;
        // LastError holds the same text as the returned status.
        EXPECT_EQ(zip.LastError(), kFileVerifyError) << c.what;
    }
    // On refusal, nothing may reach the temp folder or the custom folder.
    EXPECT_TRUE(TempFiles().empty());
    EXPECT_FALSE(DirectoryExists(folder));
}

TEST_F(SevenZipClassTest, WholeArchivesGoToTheirFolders) {
    Component("Boot.7z", "lzma2-solid.7z");
    Component("Other.7z", "bcj.7z");
    Component("Ver.7z", "lzma2-nonsolid.7z");
    TSevenZipClass zip(*config_, "");
    EXPECT_FALSE(zip.ExtractUD({}));  // no UD.7z: leaves a text behind
    EXPECT_EQ(zip.LastError(), kFileVerifyError);
    // A success clears the text that the failed UD call left.
    ASSERT_TRUE(zip.ExtractBoot()) << zip.LastError();
    EXPECT_EQ(zip.LastError(), "");
    // Boot.7z unpacks straight into TempDir.
    ExpectSameTree(ExcludeTrailingBackslash(config_->TempDir), "Boot.7z");
    ASSERT_TRUE(zip.ExtractOther()) << zip.LastError();
    // OtherDir lies inside TempDir; compare it on its own.
    ExpectSameTree(ExcludeTrailingBackslash(config_->OtherDir), "Other.7z");
    // Removed so the later comparison of TempDir does not see Other.7z's files as extras; Ver.7z
    // then lands over the Boot.7z files, which hold the same tree.
    test::RemoveTree(ExcludeTrailingBackslash(config_->OtherDir));
    ASSERT_TRUE(zip.ExtractVer()) << zip.LastError();
    ExpectSameTree(ExcludeTrailingBackslash(config_->TempDir), "Ver.7z");
}

TEST_F(SevenZipClassTest, ComponentPasswordOpensEncryptedArchives) {
    Component("UD.7z", "aes-headers.7z");
    // The password given at construction is used for each component.
    TSevenZipClass right(*config_, Password());
    ASSERT_TRUE(right.ExtractUD({})) << right.LastError();
    ExpectSameTree(ExcludeTrailingBackslash(config_->TempDir), "UD.7z");

    TSevenZipClass wrong(*config_, "not it");
    EXPECT_FALSE(wrong.ExtractUD({}));
    EXPECT_TRUE(ContainsText(wrong.LastError(), "password")) << wrong.LastError();
    // CustomFilesCurrent also opens UD.7z, so the wrong password makes it fail as well.
    EXPECT_FALSE(wrong.CustomFilesCurrent());
    EXPECT_TRUE(ContainsText(wrong.LastError(), "password")) << wrong.LastError();
}

TEST_F(SevenZipClassTest, ExtractUDLeavesOutEveryNamedFile) {
    Component("UD.7z", "lzma2-solid.7z");
    TSevenZipClass zip(*config_, "");
    // One bare name leaves out all three MENU.LST copies.
    ASSERT_TRUE(zip.ExtractUD({"MENU.LST"})) << zip.LastError();
    const auto files = TempFiles();
    for (const auto& f : files) EXPECT_FALSE(EndsWithText(f, "menu.lst")) << f;
    EXPECT_TRUE(Contains(files, "VODU\\VODU\\GRUB\\MESSAGE"));
    EXPECT_EQ(files.size(), Files(TreeRoot()).size() - 3);
}

TEST_F(SevenZipClassTest, CustomImagesAreTheSelectedImageItems) {
    Component("UD.7z", "lzma2-nonsolid.7z");
    TSevenZipClass zip(*config_, "");

    // Without the boot-menu object nothing is selected, and that is success.
    ASSERT_TRUE(zip.ExtractCustomImages(nullptr)) << zip.LastError();
    // A null name source counts as success with no files.
    EXPECT_TRUE(TempFiles().empty());
    // Only blank names: nothing either (an empty list must not mean "all").
    ASSERT_TRUE(zip.ExtractCustomImages([] { return Result<std::vector<std::string>>::Ok({"", "  "}); }));
    EXPECT_TRUE(TempFiles().empty());

    // Names are trimmed, blanks are skipped and absent names are ignored, so only two items match.
    ASSERT_TRUE(zip.ExtractCustomImages(
        [] { return Result<std::vector<std::string>>::Ok({" one.img ", "", "三号.img", "absent.img"}); }))
        << zip.LastError();
    EXPECT_EQ(TempFiles(), (std::vector<std::string>{"vodu\\vodu\\imgs\\one.img", "vodu\\vodu\\imgs\\三号.img"}));

    // A failing name source stops the extraction, and its own text becomes LastError.
    EXPECT_FALSE(zip.ExtractCustomImages([] { return Result<std::vector<std::string>>::Fail("menu settings unreadable"); }));
    EXPECT_EQ(zip.LastError(), "menu settings unreadable");
}

TEST_F(SevenZipClassTest, CustomFilesAreTheTableItemsOnly) {
    Component("UD.7z", "lzma2-solid.7z");
    TSevenZipClass zip(*config_, "");
    const std::string folder = scratch_ / "custom";
    // Only the table's distinct items reach the folder, each at its archive path.
    ASSERT_TRUE(zip.ExtractCustomFiles(folder)) << zip.LastError();
    EXPECT_EQ(Files(folder), (std::vector<std::string>{"back.jpg", "myset", "res.7z", "vodu\\vodu\\desk.jpg",
                                                       "vodu\\vodu\\grub\\menu.lst", "vodu\\vodu\\grub\\message"}));
}

TEST_F(SevenZipClassTest, CustomFilesCurrentComparesWithTheArchive) {
    Component("UD.7z", "lzma2-solid.7z");
    // The boot-menu feature's copies, as it makes them: extracted, then renamed
    // into AppDataDir (a copy keeps the last-write time).
    const std::string tree = TreeRoot() + "\\";
    // AppDataDir ends in a backslash, so the table's file names are appended directly.
    const std::string app = config_->AppDataDir;
    // Puts every table file in place as a copy of its item from the original tree; attributes are
    // reset to normal first, so a read-only leftover does not block the overwrite.
    const auto make_current = [&] {
        for (const CustomFileRow& row : CustomFileTable()) {
            const std::string target = app + std::string(row.file);
            SetFileAttributesW(ToWide(target).c_str(), FILE_ATTRIBUTE_NORMAL);
            CopyTo(tree + std::string(row.item), target);
        }
    };
    const auto touch = [](const std::string& file) {
        UniqueHandle h(CreateFileW(ToWide(file).c_str(), FILE_WRITE_ATTRIBUTES, 0, nullptr, OPEN_EXISTING, 0, nullptr));
        // FILETIME takes the low part first; only the difference from the copied time matters
        // here.
        FILETIME ft{0x12345678, 0x01D00000};
        return h && SetFileTime(h.Get(), nullptr, nullptr, &ft);
    };
    struct Case { const char* what; std::function<void()> change; bool current; };
    // Each change is applied to freshly made copies; the rows marked current change only files
    // that are checked for existence alone.
    const Case cases[] = {
        {"all copies fresh", [] {}, true},
        {"MYSET missing", [&] { DeleteFileW(ToWide(app + "MYSET").c_str()); }, false},
        {"MYSET changed (existence is enough)", [&] { ASSERT_TRUE(WriteFileAtomic(app + "MYSET", "other")); }, true},
        {"MENU.LST changed (existence is enough)", [&] { ASSERT_TRUE(WriteFileAtomic(app + "MENU.LST", "x")); }, true},
        {"gfba with another time", [&] { ASSERT_TRUE(touch(app + "gfba")); }, false},
        {"Desk.tmp with another size", [&] { ASSERT_TRUE(WriteFileAtomic(app + "Desk.tmp", "short")); }, false},
        {"MSG missing", [&] { DeleteFileW(ToWide(app + "MSG").c_str()); }, false},
        {"Res.7z with another time", [&] { ASSERT_TRUE(touch(app + "Res.7z")); }, false},
        {"Back.tmp a folder", [&] {
             DeleteFileW(ToWide(app + "Back.tmp").c_str());
             ASSERT_TRUE(ForceDirectories(app + "Back.tmp"));
         }, false},
    };
    TSevenZipClass zip(*config_, "");
    for (const auto& c : cases) {
        // A folder left by the previous case would block the copy, so it is removed first;
        // RemoveDirectoryW removes only an empty folder.
        RemoveDirectoryW(ToWide(app + "Back.tmp").c_str());
        make_current();
        c.change();
        // A stale copy is a successful answer of false, not an error, so LastError stays empty.
        const Result<bool> current = zip.CustomFilesCurrent();
        ASSERT_TRUE(current) << c.what << ": " << current.error;
        EXPECT_EQ(*current, c.current) << c.what;
        EXPECT_EQ(zip.LastError(), "") << c.what;
    }
}

TEST_F(SevenZipClassTest, CustomFilesCurrentNeedsA7zFile) {
    // Recorded in the hash list, so it passes the check, but is no 7z archive.
    ASSERT_TRUE(ForceDirectories(config_->FileDir));
    ASSERT_TRUE(WriteFileAtomic(config_->FileDir + "UD.7z", "not an archive at all"));
    config_->RecordFileHash(config_->FileDir + "UD.7z");
    TSevenZipClass zip(*config_, "");
    // Passing the hash check is not enough: a file that is not an archive still gets the verify
    // text here.
    EXPECT_FALSE(zip.CustomFilesCurrent());
    EXPECT_EQ(zip.LastError(), kFileVerifyError);
    // The core fails without text for the same file (and the earlier text goes).
    EXPECT_FALSE(zip.ExtractUD({}));
    EXPECT_EQ(zip.LastError(), "");
}

}  // namespace
}  // namespace kv
