// The download engine over our real library against the loopback server,
// pumped the way the work thread pumps it: the engine and the library agree on
// their records, and a file comes out whole. Skipped without the server
// (KELVARIN_TEST_HTTP is set by the test launcher).
#include <windows.h>

#include <gtest/gtest.h>

#include <cstdlib>
#include <string>

#include "base/Crypto.h"
#include "base/File.h"
#include "base/HttpClient.h"
#include "base/Win.h"
#include "online/XunleiClass.h"
#include "standins/StandIns.h"
#include "support/Scratch.h"

namespace kv {
namespace {

std::string ServerBase() {
    const char* addr = std::getenv("KELVARIN_TEST_HTTP");
    return addr && *addr ? std::string("http://") + addr : std::string();
}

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

TEST(XunleiEndToEnd, EnginePumpsOurLibraryToACompleteFile) {
    if (ServerBase().empty()) GTEST_SKIP() << "no loopback server";
    test::ScratchFolder scratch("xl-e2e");
    ASSERT_TRUE(scratch.ok());
    ASSERT_TRUE(ForceDirectories(scratch / "Data\\Bin"));
    ASSERT_TRUE(CopyFileW(ToWide(test::TestExeFolder() + "\\xldl.dll").c_str(),
                          ToWide(scratch / "Data\\Bin\\xldl.dll").c_str(), FALSE));

    // 20 MB: large enough for parallel ranges.
    const std::string path = "/gen/20000000?seed=5";
    Owner owner;
    owner.url = ServerBase() + path;
    owner.file = scratch / "package.bin";
    int complete = 0, failed = 0;
    {
        auto engine = MakeXunleiClass(scratch.path() + "\\", 4);
        ASSERT_TRUE(engine);
        engine->OnTaskComplete = [&](TXunleiClass&, TMyDownTaskInfo&) { ++complete; };
        engine->OnTaskFailed = [&](TXunleiClass&, TMyDownTaskInfo&) { ++failed; };
        ASSERT_TRUE(engine->AddTask(owner, TDownKind::Software));
        IDownloadPump& pump = *engine;  // as the work loop sees it
        for (int i = 0; i < 12000 && complete == 0 && failed == 0; ++i) {
            pump.Pump();
            Sleep(10);
        }
        EXPECT_TRUE(engine->Started());
    }
    ASSERT_EQ(failed, 0);
    ASSERT_EQ(complete, 1);
    const auto bytes = ReadFileBytes(owner.file);
    ASSERT_TRUE(bytes) << bytes.error;
    EXPECT_EQ(bytes->size(), 20000000u);
    EXPECT_EQ(HashHex(HashAlgorithm::Sha1, *bytes), ServerText("/_sha1?url=" + std::string("/gen/20000000%3Fseed%3D5")));
}

}  // namespace
}  // namespace kv
