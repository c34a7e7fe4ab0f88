// The update checker against the loopback server with our real download
// library: the order of its requests as the server logged them, a component
// fetched, checked by its fingerprint and installed, a corrupted one refused
// with the installed file left alone, and a program update from the plain
// fallback never applied. Skipped without the server.
#include <windows.h>

#include <gtest/gtest.h>

#include <map>
#include <nlohmann/json.hpp>
#include <string>

#include "base/File.h"
#include "base/Fingerprint.h"
#include "base/HttpClient.h"
#include "base/Win.h"
#include "online/OnlineTest.h"
#include "online/UpdateClass.h"
#include "online/UpdateClass_win.h"
#include "online/UpdateWiring.h"
#include "online/XunleiAPI.h"
#include "online/XunleiClass.h"
#include "standins/StandIns.h"
#include "support/Scratch.h"

namespace kv {
namespace {

using test::ServerBase;

// Each byte becomes two lowercase hex digits, high nibble first, so the bytes 0x0A 0xFF give
// "0aff"; reading them as unsigned char keeps bytes above 0x7F from sign-extending in the shift.
std::string Hex(const std::string& bytes) {
    static const char* digits = "0123456789abcdef";
    std::string out;
    for (unsigned char c : bytes) {
        out += digits[c >> 4];
        out += digits[c & 15];
    }
    return out;
}

// Stores bytes on the loopback server under path by posting them hex-encoded in the "hex" form
// field. A failed ASSERT here leaves only this helper, so the calling test carries on after a
// failed upload.
void Put(const std::string& path, const std::string& bytes) {
    HttpClient http;
    std::string body;
    int status = 0;
    ASSERT_TRUE(http.PostForm(ServerBase() + "/_put?path=" + path, {{"hex", Hex(bytes)}}, body, status).ok);
    ASSERT_EQ(status, 200);
}

// Uses EXPECT rather than ASSERT so it can return the body; a failed request is recorded with its
// path, and the HTTP status is not checked.
std::string Get(const std::string& path) {
    HttpClient http;
    std::string body;
    int status = 0;
    EXPECT_TRUE(http.GetText(ServerBase() + path, body, status).ok) << path;
    return body;
}

// The hash list in memory; the rest of the configuration as plain fields.
struct TestHost final : IUpdateHost {
    // dir ends with a backslash, so ProgramFile, ProgramDir and WorkDir are built by plain
    // appending: a dir of "X\" gives "X\Temp\" as the work folder.
    std::string dir, channel, primary, fallback, cached;
    bool online = true;
    // Keyed by the full path string. VerifyFile fails for any file never passed to RecordFileHash,
    // which is why an installed file the checker never recorded counts as needing a fetch.
    std::map<std::string, std::string> hashes;
    bool OnlineEdition() override { return true; }
    std::string Channel() override { return channel; }
    std::string PrimaryServer() override { return primary; }
    std::string FallbackServer() override { return fallback; }
    // Read by the checker; the request-order test turns it off.
    bool IsOnline() override { return online; }
    std::string CachedDocument() override { return cached; }
    void SetCachedDocument(const std::string& text) override { cached = text; }
    std::string ProgramFile() override { return dir + "Kelvarin.exe"; }
    std::string ProgramDir() override { return dir; }
    std::string WorkDir() override { return dir + "Temp\\"; }
    std::string ProgramVersion() override { return "1.0.0.0"; }
    bool StartedWithoutParams() override { return false; }
    int BranchNumber() override { return 0; }
    // True only when the path was recorded and its current fingerprint still equals the recorded
    // one, so a file changed after recording fails.
    bool VerifyFile(const std::string& path) override {
        const auto it = hashes.find(path);
        return it != hashes.end() && it->second == FileFingerprint(path);
    }
    void RecordFileHash(const std::string& path) override { hashes[path] = FileFingerprint(path); }
    void SetDefaultMode(int) override {}
    void SetOnlineLists(const std::string&, bool, const std::string&) override {}
    // Always fails, so no item that needs extraction can be installed here; the documents these
    // tests serve name plain files only.
    Status Extract(const std::string&, const std::string&, const std::vector<std::string>&) override {
        return Status::Fail("no archives in this test");
    }
};

class UpdateEndToEnd : public test::OnlineTest {
protected:
    // Skips before touching the scratch folder when no server address is known. Copies the
    // download library from the test executable's folder into Data\Bin under the scratch folder,
    // then resets the server's fault settings and clears its log so each test starts from a known
    // server state.
    void SetUp() override {
        OnlineTest::SetUp();
        if (ServerBase().empty()) GTEST_SKIP() << "no loopback server";
        ASSERT_TRUE(scratch_.ok());
        ASSERT_TRUE(ForceDirectories(scratch_ / "Data\\Bin"));
        ASSERT_TRUE(CopyFileW(ToWide(test::TestExeFolder() + "\\xldl.dll").c_str(),
                              ToWide(scratch_ / "Data\\Bin\\xldl.dll").c_str(), FALSE));
        Get("/_control?reset=1");
        Get("/_log?clear=1");
        // The engine is created over the scratch folder, the same tree the library was copied
        // into.
        engine_ = MakeXunleiClass(scratch_.path() + "\\", 4);
        // host_ keeps a raw pointer before ownership moves into the checker; it stays valid only
        // while checker_ lives, and TearDown ends checker_ first.
        auto host = std::make_unique<TestHost>();
        host_ = host.get();
        host_->dir = scratch_.path() + "\\";
        // Unique folders per test: the server's stored paths outlive a test.
        prefix_ = "/" + std::string(::testing::UnitTest::GetInstance()->current_test_info()->name());
        // For a test named T, primary becomes ServerBase() + "/T/a/" and fallback ServerBase() +
        // "/T/b/"; the tests that serve files store them under /b/ only.
        host_->primary = ServerBase() + prefix_ + "/a/";
        host_->fallback = ServerBase() + prefix_ + "/b/";
        // The checker is given the engine's component-download hook, so the downloads it asks for
        // go through this engine.
        checker_ = std::make_unique<TUpdateClass>(std::move(host), MakeUpdateWeb(), MakeUpdateFiles(), MakeRealClock(),
                                                  ComponentDownloadsOf(*engine_));
        // Download events use the same FileFingerprint the host records with; the sink only counts
        // each posted event in events_ and never runs it.
        WireDownloadEvents(*engine_, *checker_, {[](const std::string& f) { return FileFingerprint(f); }},
                           [this](std::function<void(WorkThreadEvents&)>) { ++events_; });
        // This flag is how the corruption test learns that the engine stopped retrying.
        engine_->OnGiveUp = [this](TXunleiClass&) { gave_up_ = true; };
    }
    // The checker is destroyed before the engine it was wired to; the server reset is skipped when
    // SetUp skipped for lack of a server.
    void TearDown() override {
        checker_.reset();
        engine_.reset();
        if (!ServerBase().empty()) Get("/_control?reset=1");
        OnlineTest::TearDown();
    }
    // Pumps the engine at most 6000 times with 10 ms sleeps, about a minute, and returns quietly
    // on time-out, so callers assert their condition afterwards.
    void PumpUntil(const std::function<bool()>& done) {
        for (int i = 0; i < 6000 && !done(); ++i) {
            engine_->Pump();
            Sleep(10);
        }
    }
    // Keeps only logged paths that start with this test's prefix and strips it:
    // "/T/a/v1/update.json" becomes "/a/v1/update.json". rfind at position 0 is a starts-with
    // test.
    std::vector<std::string> LoggedPaths() {
        std::vector<std::string> out;
        const nlohmann::json log = nlohmann::json::parse(Get("/_log"));
        for (const auto& entry : log["requests"]) {
            const std::string path = entry["path"];
            if (path.rfind(prefix_, 0) == 0) out.push_back(path.substr(prefix_.size()));
        }
        return out;
    }

    test::ScratchFolder scratch_{"upd-e2e"};
    std::unique_ptr<TXunleiClass> engine_;
    std::unique_ptr<TUpdateClass> checker_;
    TestHost* host_ = nullptr;
    std::string prefix_;
    int events_ = 0;
    bool gave_up_ = false;
};

// For channel "qd7" the primary is first asked for v1_qd7; for an empty channel the first request
// is the plain v1 document, so that path appears twice before the fallback is asked.
TEST_F(UpdateEndToEnd, RequestsGoPrimaryWithChannelThenPlainThenFallback) {
    host_->online = false;  // one round, no waits
    for (const char* channel : {"qd7", ""}) {
        SCOPED_TRACE(channel);
        // The log is cleared per channel so each expectation sees a single round.
        Get("/_log?clear=1");
        host_->channel = channel;
        checker_->CheckComponents(3, true, 1, 1);
        const std::string first = *channel ? "/a/v1_qd7/update.json" : "/a/v1/update.json";
        EXPECT_EQ(LoggedPaths(), (std::vector<std::string>{first, "/a/v1/update.json", "/b/v1/update.json"}))
            << Get("/_log");
        // Nothing is stored under this test's prefix, so every request fails and the service stays
        // disabled.
        EXPECT_FALSE(checker_->ServiceEnabled());
    }
}

TEST_F(UpdateEndToEnd, AComponentIsFetchedVerifiedAndInstalled) {
    // The content is written to a staged file only to compute its fingerprint with the same
    // function the host and the events use.
    const std::string content(300000, 'k');
    const std::string staged = scratch_ / "staged.bin";
    ASSERT_TRUE(WriteFileAtomic(staged, content).ok);
    const std::string fingerprint = FileFingerprint(staged);
    // Component and document are stored under /b/ only, so both come from the fallback. The url
    // "../files/comp.bin" is relative to the document's v1 folder and reaches /b/files/comp.bin;
    // the JSON name escapes its backslashes, giving Data\File\Comp.bin.
    Put(prefix_ + "/b/files/comp.bin", content);
    Put(prefix_ + "/b/v1/update.json",
        R"({"basic":[{"type":1,"tags":"2","name":"Data\\File\\Comp.bin","url":"../files/comp.bin","hash":")" +
            fingerprint + R"(","size":300000,"time":1700000000}]})");
    // True means an item needs fetching; the download runs in the engine, so it is not done until
    // the engine is pumped.
    EXPECT_TRUE(checker_->CheckComponents(4, false, 0, 0));
    EXPECT_FALSE(checker_->DownloadsDone().IsSet());
    PumpUntil([&] { return checker_->DownloadsDone().IsSet(); });
    ASSERT_TRUE(checker_->DownloadsDone().IsSet());
    const std::string installed = scratch_ / "Data\\File\\Comp.bin";
    const auto bytes = ReadFileBytes(installed);
    ASSERT_TRUE(bytes) << bytes.error;
    EXPECT_EQ(*bytes, content);
    // Passing here shows that installation recorded the new file's hash in the host.
    EXPECT_TRUE(host_->VerifyFile(installed));
    // Checked again, nothing is missing.
    EXPECT_FALSE(checker_->CheckComponents(4, true, 0, 0));
    EXPECT_TRUE(checker_->BasicComplete());
}

TEST_F(UpdateEndToEnd, ACorruptedDownloadFailsAndLeavesTheInstalledFileAlone) {
    // Three different contents: 'o' is installed, 'x' is served, and the document's hash is that
    // of 'g', so the served file can match neither.
    const std::string good(200000, 'g');
    const std::string installed = scratch_ / "Data\\File\\Comp.bin";
    ASSERT_TRUE(ForceDirectories(scratch_ / "Data\\File"));
    ASSERT_TRUE(WriteFileAtomic(installed, std::string(200000, 'o')).ok);
    const std::string staged = scratch_ / "staged.bin";
    ASSERT_TRUE(WriteFileAtomic(staged, good).ok);
    Put(prefix_ + "/b/files/comp.bin", std::string(200000, 'x'));  // not what the document names
    Put(prefix_ + "/b/v1/update.json",
        R"({"basic":[{"type":1,"tags":"2","name":"Data\\File\\Comp.bin","url":"../files/comp.bin","hash":")" +
            FileFingerprint(staged) + R"("}]})");
    std::uint8_t code = 0;
    // Only the error code of the last failed task is kept.
    engine_->OnTaskFailed = [&code](TXunleiClass&, TMyDownTaskInfo& task) { code = task.ErrorCode; };
    // The installed file fails the hash list (never recorded): level 0 fetches it.
    EXPECT_TRUE(checker_->CheckComponents(4, false, 0, 0));
    PumpUntil([&] { return gave_up_; });
    ASSERT_TRUE(gave_up_);
    // The mismatch surfaces as the engine's file-check failure before it gives up, and the
    // installed 'o' bytes stay in place.
    EXPECT_EQ(code, xl::kFailFileCheck);
    EXPECT_EQ(DownloadErrorText(code), "文件全文校验失败");
    const auto bytes = ReadFileBytes(installed);
    ASSERT_TRUE(bytes);
    EXPECT_EQ(*bytes, std::string(200000, 'o'));
    // Closing the update window stops the given-up batch and releases the waiting task.
    EXPECT_FALSE(checker_->DownloadsDone().IsSet());
    engine_->StopAll();
    EXPECT_TRUE(checker_->DownloadsDone().IsSet());
}

TEST_F(UpdateEndToEnd, AProgramUpdateFromThePlainFallbackIsNotApplied) {
    // The installed program is 1000 bytes of 'p'; the served file and the one handed to
    // ApplyDownload are 1200 bytes of 'n', so any overwrite would show.
    const std::string program = scratch_ / "Kelvarin.exe";
    ASSERT_TRUE(WriteFileAtomic(program, std::string(1000, 'p')).ok);
    Put(prefix_ + "/b/files/Kelvarin.exe", std::string(1200, 'n'));
    Put(prefix_ + "/b/v1/update.json",
        R"({"update":{"name":"Kelvarin","ver":"9.0","url":"../files/Kelvarin.exe","filehash":"00112233445566778899AABBCCDDEEFF","hash":"FFEEDDCCBBAA99887766554433221100"}})");
    // The primary holds nothing for this test, so the document comes from the fallback, as
    // DocumentUrl confirms.
    checker_->CheckComponents(1, false, 1, 1);
    EXPECT_EQ(checker_->DocumentUrl(), host_->fallback + "v1/update.json");
    EXPECT_FALSE(checker_->NewVersionAnnounced());
    EXPECT_TRUE(checker_->DownloadsDone().IsSet());  // nothing was handed to the engine
    TModuleItem item = checker_->ProgramItem();
    const std::string fetched = scratch_ / "fetched.exe";
    ASSERT_TRUE(WriteFileAtomic(fetched, std::string(1200, 'n')).ok);
    // Even when handed the fetched file directly, the checker refuses a program update whose
    // document came from the plain fallback, and the program keeps its 'p' bytes.
    EXPECT_FALSE(checker_->ApplyDownload(item, fetched));
    const auto bytes = ReadFileBytes(program);
    ASSERT_TRUE(bytes);
    EXPECT_EQ(*bytes, std::string(1000, 'p'));
    EXPECT_FALSE(checker_->ProgramUpdateApplied());
}

}  // namespace
}  // namespace kv
