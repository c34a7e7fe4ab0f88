// The hash list on disk, fingerprints, the installation check and restoring
// the support files the program carries.
#include <windows.h>

#include <gtest/gtest.h>

#include "base/Crypto.h"
#include "base/File.h"
#include "base/Path.h"
#include "base/Quote.h"
#include "base/Win.h"
#include "base/os/SystemUtil.h"
#include "shell/AppConfig.h"
#include "shell/Startup.h"
#include "shell/SupportFiles.h"
#include "standins/StandIns.h"
#include "support/Scratch.h"

namespace kv {
namespace {

// Fills a buffer from a fixed-seed xorshift sequence, so every block differs. A block read from
// the wrong offset therefore changes the fingerprint.
std::string Pattern(std::size_t size) {
    std::string s(size, '\0');
    std::uint32_t x = 2463534242u;
    for (auto& c : s) {
        x ^= x << 13;
        x ^= x >> 17;
        x ^= x << 5;
        c = static_cast<char>(x);
    }
    return s;
}

void Put(const std::string& path, std::string_view bytes) {
    ASSERT_TRUE(ForceDirectories(ParentFolder(path))) << path;
    ASSERT_TRUE(WriteFileAtomic(path, bytes)) << path;
}

// Builds the configuration hooks for a given program path with no parameters. Any message box
// fails the test instead of waiting for a click. Restoring support files is a successful no-op, so
// building a TAppConfig never writes support files.
AppConfigHooks Quiet(const std::string& program) {
    AppConfigHooks h;
    h.program_file = program;
    h.params = std::vector<std::string>{};
    h.show_message = [](const std::string& text, const std::string&, MessageIcon) { ADD_FAILURE() << text; };
    h.restore_support_files = [](TAppConfig&) { return Status::Ok(); };
    return h;
}

TEST(Fingerprint, SamplesTheDocumentedBlocks) {
    test::ScratchFolder dir("fp");
    ASSERT_TRUE(dir.ok());
    // Each case lists the offsets the plan test expects for that size, so both tests agree on
    // where blocks start.
    struct Case { std::size_t size; std::vector<std::size_t> offsets; };
    const Case cases[] = {
        {0, {0}},
        {100, {0}},
        {200000, {0, 67232, 134464}},
        {10485760, {0, 1488603, 2977206, 4465809, 5954412, 7443015, 8931618, 10420221}},
    };
    for (const auto& c : cases) {
        const std::string bytes = Pattern(c.size);
        const std::string file = dir / ("f" + std::to_string(c.size));
        Put(file, bytes);
        std::string sampled;
        // substr stops at the end of the string, so a 100-byte file contributes its 100 bytes and
        // a 0-byte file contributes nothing.
        for (std::size_t off : c.offsets) sampled += bytes.substr(off, 65536);
        EXPECT_EQ(TAppConfig::FileFingerprint(file), HashHex(HashAlgorithm::Md5, sampled)) << c.size;
    }
    // The zero-size case sampled nothing, so this is the MD5 of no bytes, written in upper-case
    // hex.
    EXPECT_EQ(TAppConfig::FileFingerprint(dir / "f0"), "D41D8CD98F00B204E9800998ECF8427E");
    // A missing file yields an empty fingerprint rather than an error.
    EXPECT_EQ(TAppConfig::FileFingerprint(dir / "absent"), "");
}

// Each test gets a scratch folder holding a program file. A TAppConfig built from that path places
// FileDir, BinDir and HashFile (Data\Hash) under the same folder.
class HashFileTest : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(dir_.ok());
        program_ = dir_ / "Kelvarin.exe";
        Put(program_, "program bytes");
    }
    // The built-in entries are written one per line in the order BuiltInHashEntries gives. The
    // expected files below place them after the Branch line and before Data\File, which holds only
    // while their names sort there.
    std::string Builtins() const {
        std::string out;
        for (const auto& [name, value] : BuiltInHashEntries()) out += name + "=" + value + "\r\n";
        return out;
    }
    test::ScratchFolder dir_{"hash"};
    std::string program_;
};

TEST_F(HashFileTest, WrittenByteForByte) {
    TAppConfig c(Quiet(program_));
    Put(c.FileDir + "UD.7z", "ud");
    // Each setter rewrites the hash file at once, which is why the bytes can be read straight
    // after without a save call.
    c.SetFileHash(c.FileDir + "UD.7z", "0123456789ABCDEF0123456789ABCDEF");
    // SetBranch stores the document on one line with the whitespace outside strings removed. That
    // keeps a multi-line document to a single key=value line.
    c.SetBranch("{\r\n  \"ver\": \"2.0\",\r\n  \"list\": [1, 2]\r\n}\r\n");
    auto bytes = ReadFileBytes(c.HashFile);
    ASSERT_TRUE(bytes);
    EXPECT_EQ(*bytes, "\xEF\xBB\xBF"
                      "Branch={\"ver\":\"2.0\",\"list\":[1,2]}\r\n" +
                          Builtins() + "Data\\File\\UD.7z=0123456789ABCDEF0123456789ABCDEF\r\n");
    EXPECT_TRUE(c.BranchSet);

    // A second configuration built from the same program reads the file back.
    TAppConfig again(Quiet(program_));
    EXPECT_EQ(again.Branch, "{\"ver\":\"2.0\",\"list\":[1,2]}") << "a multi-line document survives a reload";
    EXPECT_TRUE(again.BranchSet);
    // Keys are stored relative to the program folder and looked up without case, so "ud.7z" finds
    // the entry written as "UD.7z".
    EXPECT_EQ(again.GetStoredHash(again.FileDir + "ud.7z"), "0123456789ABCDEF0123456789ABCDEF");

    // An empty hash deletes the entry, and SetBranchSet(false) drops the Branch line and clears
    // Branch. Only the header and the built-ins remain.
    again.SetFileHash(again.FileDir + "UD.7z", "");
    again.SetBranchSet(false);
    EXPECT_EQ(*ReadFileBytes(again.HashFile), "\xEF\xBB\xBF" + Builtins());
    EXPECT_EQ(again.Branch, "");
}

TEST_F(HashFileTest, ShortOrEmptyBranchIsNotSet) {
    // The loaded value is taken as "{}", two characters, which is too short to count as set. "{ }"
    // has three characters and is enough.
    Put(dir_ / "Data\\Hash", "\xEF\xBB\xBF"
                             "Branch= {}\r\n");
    EXPECT_FALSE(TAppConfig(Quiet(program_)).BranchSet) << "two characters";
    Put(dir_ / "Data\\Hash", "\xEF\xBB\xBF"
                             "Branch={ }\r\n");
    EXPECT_TRUE(TAppConfig(Quiet(program_)).BranchSet);
}

TEST_F(HashFileTest, VerifyInstallation) {
    TAppConfig c(Quiet(program_));
    Put(c.BinDir + "good.dll", "good");
    Put(c.FileDir + "Boot.7z", "boot");
    // RecordFileHash fingerprints the file as it is now, so these three files verify until their
    // bytes change.
    c.RecordFileHash(program_);
    c.RecordFileHash(c.BinDir + "good.dll");
    c.RecordFileHash(c.FileDir + "Boot.7z");
    // A listed file that is not on disk, used to check that absent entries are dropped.
    c.SetFileHash(c.FileDir + "Gone.7z", "0123456789ABCDEF0123456789ABCDEF");
    // Clearing the built-in 7za.dll entry keeps the missing library from failing the check, since
    // nothing restores it here.
    c.SetFileHash(c.BinDir + "7za.dll", "");  // not restored in this test
    // Unlisted files inside Data\Bin and its subfolders must be deleted. A file in another Data
    // subfolder must survive.
    Put(c.BinDir + "stray.dll", "not ours");
    Put(c.BinDir + "Download\\stray2.dll", "not ours");
    Put(dir_ / "Data\\Other\\keep.txt", "someone else's");

    EXPECT_TRUE(c.VerifyInstallation());
    EXPECT_FALSE(c.InstallDamaged);
    // The absent file is dropped from the in-memory list only; the hash file still names it.
    EXPECT_FALSE(c.HashList.Has("Data\\File\\Gone.7z")) << "a listed but absent file is forgotten in memory";
    EXPECT_NE(ReadFileBytes(c.HashFile)->find("Gone.7z"), std::string::npos) << "but not in the file";
    EXPECT_FALSE(FileExists(c.BinDir + "stray.dll"));
    EXPECT_FALSE(FileExists(c.BinDir + "Download\\stray2.dll"));
    EXPECT_TRUE(FileExists(dir_ / "Data\\Other\\keep.txt")) << "only Data\\Bin and Data\\File are cleaned";
    EXPECT_TRUE(FileExists(c.HashFile));

    // Changed bytes under a recorded hash fail the check and mark the installation damaged.
    Put(c.FileDir + "Boot.7z", "damaged");
    EXPECT_FALSE(c.VerifyInstallation());
    EXPECT_TRUE(c.InstallDamaged);

    TAppConfig empty(Quiet(dir_ / "Other.exe"));
    // With no entries there is nothing to compare, and an empty list is reported as a failure, not
    // a pass.
    empty.HashList = HashListDoc();
    EXPECT_FALSE(empty.VerifyInstallation()) << "an empty list proves nothing";
}

TEST_F(HashFileTest, RestoreWritesOnlyWhatFailsItsCheck) {
    TAppConfig c(Quiet(program_));
    // The real library is used so its fingerprint matches the built-in entry for 7za.dll.
    auto real = ReadFileBytes(test::TestExeFolder() + "\\7za.dll");
    ASSERT_TRUE(real) << "the 7-Zip library beside the tests";
    SupportFilesSource source;
    source.sevenza = *real;
    source.xldl_archive = "archive bytes";
    source.xldl_names = {"xldl.dll", "Download\\id.dat"};
    source.password = "pw";
    // xldl.dll verifies against its recorded hash. id.dat has a hash but no file, so id.dat is the
    // only name the extraction should receive.
    Put(c.BinDir + "xldl.dll", "current");
    c.RecordFileHash(c.BinDir + "xldl.dll");
    c.SetFileHash(c.BinDir + "Download\\id.dat", "0123456789ABCDEF0123456789ABCDEF");

    std::vector<std::string> asked;
    std::string archiveSeen;
    // Records what it was asked and checks that the archive bytes were written to a file first. It
    // also checks the target is BinDir and the password is passed through.
    auto extract = [&](const std::string& archive, const std::string& dest, const std::vector<std::string>& names,
                       const std::string& password) {
        archiveSeen = archive;
        asked = names;
        EXPECT_EQ(*ReadFileBytes(archive), "archive bytes");
        EXPECT_EQ(dest, c.BinDir);
        EXPECT_EQ(password, "pw");
        return Status::Ok();
    };
    ASSERT_TRUE(RestoreSupportFiles(c, source, extract));
    EXPECT_TRUE(c.VerifyFile(c.BinDir + "7za.dll")) << "written from the resource bytes";
    EXPECT_EQ(asked, std::vector<std::string>{"Download\\id.dat"});
    // The archive is written to a temporary file only for the extraction and is deleted
    // afterwards.
    EXPECT_FALSE(FileExists(archiveSeen)) << "the temporary archive is removed";

    asked.clear();
    // Once id.dat exists and is recorded, every support file verifies and asked stays empty.
    Put(c.BinDir + "Download\\id.dat", "x");
    c.RecordFileHash(c.BinDir + "Download\\id.dat");
    ASSERT_TRUE(RestoreSupportFiles(c, source, extract));
    EXPECT_TRUE(asked.empty()) << "nothing to do when everything verifies";

    // With no library bytes and the library deleted, 7za.dll cannot be written back, so the
    // restore must fail.
    source.sevenza = {};
    DeleteFileIfExists(c.BinDir + "7za.dll");
    EXPECT_FALSE(RestoreSupportFiles(c, source, extract)) << "no resource data is a failure";
}

TEST_F(HashFileTest, RestoreExtractsFromARealPasswordArchive) {
    // Until the program carries support files of its own, a test archive
    // stands in for the XLDL resource.
    const std::string fixtures = test::TestExeFolder() + "\\sevenzip\\";
    auto archive = ReadFileBytes(fixtures + "aes-headers.7z");
    auto password = ReadFileBytes(fixtures + "password.txt");
    auto lib = ReadFileBytes(test::TestExeFolder() + "\\7za.dll");
    ASSERT_TRUE(archive && password && lib);
    TAppConfig c(Quiet(program_));
    const std::vector<std::string> names = {"MENU.LST", "VODU\\VODU\\GRUB\\MESSAGE"};
    // Each target hash is taken from the fixture's own copy of that file, so a file verifies only
    // if extraction reproduced it exactly.
    for (const auto& n : names) c.SetFileHash(c.BinDir + n, TAppConfig::FileFingerprint(fixtures + "tree\\" + n));
    SupportFilesSource source{*lib, *archive, names, *password};
    ASSERT_TRUE(RestoreSupportFiles(c, source, ExtractNamesWith(c)));
    for (const auto& n : names) EXPECT_TRUE(c.VerifyFile(c.BinDir + n)) << n;
    // readme.txt is not in the names list and must not appear in BinDir.
    EXPECT_FALSE(FileExists(c.BinDir + "readme.txt")) << "only the files that failed their check";

    // Damaging MENU.LST forces another extraction, which then runs with the wrong password.
    Put(c.BinDir + "MENU.LST", "damaged");
    source.password = "wrong";
    Status s = RestoreSupportFiles(c, source, ExtractNamesWith(c));
    EXPECT_FALSE(s);
    // The failure must say the password was the cause, not just that extraction failed.
    EXPECT_NE(s.error.find("password"), std::string::npos) << s.error;
}

// Starts the real program twice from a fresh folder with the library absent each time. Each start
// must bring the library back before the main window shows, with no message box.
TEST(SupportFiles, DeletedLibraryIsBackAtTheNextStartWithoutAMessage) {
    const std::string dir = R"(D:\Restore)";
    // Clears what an earlier run may have left, so the first start begins with only the program in
    // the folder.
    if (DirectoryExists(dir)) ShellDeleteFiles(dir);
    Put(dir + "\\Kelvarin.exe", *ReadFileBytes(test::TestExeFolder() + "\\Kelvarin.exe"));
    const std::string lib = dir + "\\Data\\Bin\\7za.dll";
    for (int run = 0; run < 2; ++run) {
        std::wstring cmd = ToWide(BuildCommandLine(dir + "\\Kelvarin.exe", {}));
        STARTUPINFOW si{};
        si.cb = sizeof(si);
        PROCESS_INFORMATION pi{};
        ASSERT_TRUE(CreateProcessW(nullptr, cmd.data(), nullptr, nullptr, FALSE, 0, nullptr, ToWide(dir).c_str(), &si, &pi));
        CloseHandle(pi.hThread);
        HWND main = nullptr, dialog = nullptr;
        // The main window, or a message box in its place: either ends the wait.
        for (int i = 0; i < 600 && !main && !dialog; ++i) {
            Sleep(100);
            for (HWND w = GetTopWindow(nullptr); w; w = GetWindow(w, GW_HWNDNEXT)) {
                DWORD pid = 0;
                GetWindowThreadProcessId(w, &pid);
                if (pid != pi.dwProcessId || !IsWindowVisible(w)) continue;
                wchar_t cls[64] = {};
                GetClassNameW(w, cls, 64);
                if (std::wstring(cls) == kMainWindowClass) main = w;
                // "#32770" is the standard dialog window class, which a message box uses.
                if (std::wstring(cls) == L"#32770") dialog = w;
            }
        }
        // Both "no main window" and "a box appeared" end the process before failing, since FAIL
        // returns from the test.
        if (!main || dialog) {
            // A program left waiting would keep the folder busy for the rest of the run.
            wchar_t text[512] = {};
            if (dialog) GetDlgItemTextW(dialog, 0xFFFF, text, 512);
            TerminateProcess(pi.hProcess, 99);
            WaitForSingleObject(pi.hProcess, 10000);
            CloseHandle(pi.hProcess);
            if (dialog) FAIL() << "a message box instead of a silent restore: " << FromWide(text);
            FAIL() << "no main window within 60 s";
        }
        EXPECT_TRUE(FileExists(lib));
        // The restored library must match the first built-in entry's hash.
        EXPECT_EQ(TAppConfig::FileFingerprint(lib), BuiltInHashEntries().front().second);
        PostMessageW(main, WM_CLOSE, 0, 0);
        EXPECT_EQ(WaitForSingleObject(pi.hProcess, 60000), WAIT_OBJECT_0);
        CloseHandle(pi.hProcess);
        // Deleting the library again makes the second run restore it too, this time with a hash
        // file already present.
        ASSERT_TRUE(DeleteFileIfExists(lib));
    }
    ShellDeleteFiles(dir);
}

}  // namespace
}  // namespace kv
