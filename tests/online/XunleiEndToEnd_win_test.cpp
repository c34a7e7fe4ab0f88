// The download engine over our real library against the loopback server,
// pumped the way the work thread pumps it: the engine and the library agree on
// their records, a file comes out whole, and what a task leaves behind on a
// real file system is only what it wrote. Skipped without the server
// (KELVARIN_TEST_HTTP is set by the test launcher).
#include <windows.h>

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <functional>
#include <string>
#include <thread>

#include "base/Crypto.h"
#include "base/File.h"
#include "base/HttpClient.h"
#include "base/Win.h"
#include "online/OnlineTest.h"
#include "online/XunleiClass.h"
#include "standins/StandIns.h"
#include "support/Scratch.h"

namespace kv {
namespace {

using test::ServerBase;

struct Owner final : IDownloadOwner {
    std::string url, file;
    std::string DownloadUrl() const override { return url; }
    std::string DownloadFile() const override { return file; }
};

std::string ServerText(const std::string& path) {
    HttpClient http;
    std::string body;
    int status = 0;
    EXPECT_TRUE(http.GetText(ServerBase() + path, body, status).ok) << path;
    return body;
}

std::string Escape(std::string s) {
    for (std::size_t i = 0; (i = s.find_first_of("?&=", i)) != std::string::npos;) {
        const char* code = s[i] == '?' ? "%3F" : s[i] == '&' ? "%26" : "%3D";
        s.replace(i, 1, code);
        i += 3;
    }
    return s;
}

std::string Sha1Of(const std::string& file) {
    const auto bytes = ReadFileBytes(file);
    return bytes ? HashHex(HashAlgorithm::Sha1, *bytes) : "unreadable: " + bytes.error;
}

class XunleiEndToEnd : public test::OnlineTest {
protected:
    void SetUp() override {
        OnlineTest::SetUp();
        if (ServerBase().empty()) GTEST_SKIP() << "no loopback server";
        ASSERT_TRUE(scratch_.ok());
        ASSERT_TRUE(ForceDirectories(scratch_ / "Data\\Bin"));
        ASSERT_TRUE(CopyFileW(ToWide(test::TestExeFolder() + "\\xldl.dll").c_str(),
                              ToWide(scratch_ / "Data\\Bin\\xldl.dll").c_str(), FALSE));
        ServerText("/_control?reset=1");
    }
    void TearDown() override {
        if (!ServerBase().empty()) ServerText("/_control?reset=1");
        OnlineTest::TearDown();
    }
    std::unique_ptr<TXunleiClass> Engine() { return MakeXunleiClass(scratch_.path() + "\\", 4); }
    // Pumps as the work loop does until `done` says so (a bound keeps a broken
    // engine from hanging the run).
    static void PumpUntil(TXunleiClass& engine, const std::function<bool()>& done) {
        IDownloadPump& pump = engine;
        for (int i = 0; i < 12000 && !done(); ++i) {
            pump.Pump();
            Sleep(10);
        }
    }

    test::ScratchFolder scratch_{"xl-e2e"};
};

TEST_F(XunleiEndToEnd, EnginePumpsOurLibraryToACompleteFile) {
    // 20 MB: large enough for parallel ranges.
    const std::string path = "/gen/20000000?seed=5";
    Owner owner;
    owner.url = Use(ServerBase() + path);
    owner.file = scratch_ / "package.bin";
    int complete = 0, failed = 0;
    {
        auto engine = Engine();
        ASSERT_TRUE(engine);
        engine->OnTaskComplete = [&](TXunleiClass&, TMyDownTaskInfo&) { ++complete; };
        engine->OnTaskFailed = [&](TXunleiClass&, TMyDownTaskInfo&) { ++failed; };
        ASSERT_TRUE(engine->AddTask(owner, TDownKind::Software));
        PumpUntil(*engine, [&] { return complete != 0 || failed != 0; });
        EXPECT_TRUE(engine->Started());
    }
    ASSERT_EQ(failed, 0);
    ASSERT_EQ(complete, 1);
    const auto bytes = ReadFileBytes(owner.file);
    ASSERT_TRUE(bytes) << bytes.error;
    EXPECT_EQ(bytes->size(), 20000000u);
    EXPECT_EQ(HashHex(HashAlgorithm::Sha1, *bytes), ServerText("/_sha1?url=" + Escape(path)));
}

// A task that leaves the queue takes along only what the engine wrote: the
// library's partial data and, for a driver nobody took, its file. A checksum
// list beside an image and a file that was under the target's name before
// stay; a finished image stays where the user wanted it.
TEST_F(XunleiEndToEnd, ATaskLeavesTheUsersFilesAlone) {
    enum class How { Fails, Completes, StopsMidway, DriverTimesOut };
    const struct {
        const char* story;
        TDownKind kind;
        const char* fault;  // for the path
        How how;
        bool partial_kept;
    } cases[] = {
        {"image that fails", TDownKind::OSImage, "status=404", How::Fails, false},
        {"image that completes", TDownKind::OSImage, "", How::Completes, false},
        {"software stopped midway", TDownKind::Software, "rate=100000", How::StopsMidway, true},
        {"driver that times out", TDownKind::Driver, "rate=100000", How::DriverTimesOut, false},
    };
    int n = 0;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.story);
        const std::string gen = "/gen/3000000";
        const std::string path = gen + "?seed=" + std::to_string(40 + ++n);
        ServerText("/_control?reset=1");
        if (*c.fault) ServerText("/_control?path=" + gen + "&" + c.fault);
        const std::string folder = scratch_ / ("case" + std::to_string(n));
        ASSERT_TRUE(ForceDirectories(folder));
        Owner owner;
        owner.url = Use(ServerBase() + path);
        owner.file = folder + "\\win.iso";
        ASSERT_TRUE(WriteFileAtomic(owner.file, "the image the user already had"));
        ASSERT_TRUE(WriteFileAtomic(owner.file + ".sha256", "checksums"));
        ASSERT_TRUE(WriteFileAtomic(owner.file + ".txt", "notes"));
        {
            auto engine = Engine();
            std::atomic<int> complete = 0, failed = 0;
            engine->OnTaskComplete = [&](TXunleiClass&, TMyDownTaskInfo&) { ++complete; };
            engine->OnTaskFailed = [&](TXunleiClass&, TMyDownTaskInfo&) { ++failed; };
            if (c.how == How::DriverTimesOut) {
                std::atomic<bool> waiting = true;
                std::thread work_loop([&] { PumpUntil(*engine, [&] { return !waiting.load(); }); });
                const OneFileResult result = engine->DownloadOneFile(owner, 3000);
                waiting = false;
                work_loop.join();
                EXPECT_TRUE(result.timed_out);
            } else {
                ASSERT_TRUE(engine->AddTask(owner, c.kind));
                if (c.how == How::StopsMidway) {
                    std::int64_t done = 0;
                    PumpUntil(*engine, [&] {
                        engine->ForEachTask([&](TMyDownTaskInfo& t) { done = t.Info.DownloadedSize; });
                        return done >= 300000;
                    });
                    engine->StopAll();
                } else {
                    PumpUntil(*engine, [&] { return complete != 0 || failed != 0; });
                    EXPECT_EQ(complete, c.how == How::Completes ? 1 : 0);
                    EXPECT_TRUE(engine->CancelTask(owner, /*discard=*/true));
                }
            }
            if (c.how == How::DriverTimesOut || c.how == How::StopsMidway) {
                EXPECT_EQ(engine->FilesInBatch(), 0);
            }
        }
        if (c.how == How::Completes) {
            EXPECT_EQ(Sha1Of(owner.file), ServerText("/_sha1?url=" + Escape(path)));
        } else {
            const auto kept = ReadFileBytes(owner.file);
            ASSERT_TRUE(kept) << "the file that was there before";
            EXPECT_EQ(*kept, "the image the user already had");
        }
        EXPECT_EQ(FileExists(owner.file + ".td"), c.partial_kept);
        EXPECT_EQ(FileExists(owner.file + ".td.cfg"), c.partial_kept);
        EXPECT_TRUE(FileExists(owner.file + ".sha256"));
        EXPECT_TRUE(FileExists(owner.file + ".txt"));
    }
}

// The log of a failed download names the file, not the credentials or the
// signed query of its address (the fixture scans every line at the end).
TEST_F(XunleiEndToEnd, TheLogOfAFailedDownloadHoldsNoCredentialsOrQuery) {
    ServerText("/_control?path=/gen/1000&status=404");
    const std::string host = ServerBase().substr(std::string("http://").size());
    Owner owner;
    owner.url = Use("http://agent:pa55word@" + host + "/gen/1000?token=T0KEN&seed=1#part");
    owner.file = scratch_ / "secret.bin";
    int failed = 0;
    {
        auto engine = Engine();
        engine->OnTaskFailed = [&](TXunleiClass&, TMyDownTaskInfo&) { ++failed; };
        ASSERT_TRUE(engine->AddTask(owner, TDownKind::Software));
        PumpUntil(*engine, [&] { return failed != 0; });
    }
    ASSERT_EQ(failed, 1);
    EXPECT_TRUE(Logged("Download failed (16): http://" + host + "/gen/1000")) << "the line the scan looks at";
}

}  // namespace
}  // namespace kv
