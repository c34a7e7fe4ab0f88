// Our download library (xldl.dll, loaded by path like the engine does)
// against the loopback test server, whose address the test launcher passes in
// KELVARIN_TEST_HTTP. The server's request log shows what went over the wire.
#include <gtest/gtest.h>
#include <windows.h>

#include <nlohmann/json.hpp>

#include <chrono>
#include <cstdlib>
#include <string>
#include <thread>

#include "base/Crypto.h"
#include "base/File.h"
#include "base/Handle.h"
#include "base/HttpClient.h"
#include "base/Win.h"
#include "online/XldlApi.h"
#include "support/Scratch.h"

namespace {

using namespace kv::xl;

std::string ServerBase() {
    const char* addr = std::getenv("KELVARIN_TEST_HTTP");
    return addr && *addr ? std::string("http://") + addr : std::string();
}

std::string Get(const std::string& path) {
    kv::HttpClient http;
    std::string body;
    int status = 0;
    const kv::Status s = http.GetText(ServerBase() + path, body, status);
    EXPECT_TRUE(s.ok) << path << ": " << s.error;
    EXPECT_EQ(status, 200) << path;
    return body;
}

std::string Escape(const std::string& s) {
    std::string out;
    for (char c : s) {
        if (c == '?') out += "%3F";
        else if (c == '&') out += "%26";
        else if (c == '=') out += "%3D";
        else out += c;
    }
    return out;
}

std::string ServerSha1(const std::string& path) { return Get("/_sha1?url=" + Escape(path)); }

std::string FileSha1(const std::string& file) {
    auto bytes = kv::ReadFileBytes(file);
    if (!bytes) return "unreadable: " + bytes.error;
    return kv::HashHex(kv::HashAlgorithm::Sha1, *bytes);
}

// Requests of the log for one path (query included).
std::vector<nlohmann::json> RequestsFor(const std::string& path) {
    std::vector<nlohmann::json> out;
    const auto log = nlohmann::json::parse(Get("/_log"));
    for (const auto& r : log["requests"]) {
        if (r["path"] == path) out.push_back(r);
    }
    return out;
}

// The first number of "bytes=N-...", or -1.
long long RangeStart(const nlohmann::json& r) {
    if (!r["range"].is_string()) return -1;
    const std::string s = r["range"];
    return s.rfind("bytes=", 0) == 0 ? std::atoll(s.c_str() + 6) : -1;
}

struct Library {
    kv::UniqueLibrary module;
    XL_InitFn Init = nullptr;
    XL_UnInitFn UnInit = nullptr;
    XL_CreateTaskFn CreateTask = nullptr;
    XL_CreateTaskByURLFn CreateTaskByURL = nullptr;
    XL_QueryTaskInfoExFn Query = nullptr;
    XL_StartTaskFn Start = nullptr;
    XL_StopTaskFn Stop = nullptr;
    XL_ForceStopTaskFn ForceStop = nullptr;
    XL_DeleteTaskFn Delete = nullptr;
    XL_DelTempFileFn DelTempFile = nullptr;

    bool Load() {
        wchar_t exe[MAX_PATH];
        GetModuleFileNameW(nullptr, exe, MAX_PATH);
        std::wstring path = exe;
        path = path.substr(0, path.find_last_of(L'\\') + 1) + L"xldl.dll";
        module.Reset(LoadLibraryW(path.c_str()));
        if (!module) return false;
        auto get = [&](auto& fn, const char* name) {
            fn = reinterpret_cast<std::remove_reference_t<decltype(fn)>>(
                reinterpret_cast<void*>(GetProcAddress(module.Get(), name)));
            return fn != nullptr;
        };
        return get(Init, "XL_Init") && get(UnInit, "XL_UnInit") && get(CreateTask, "XL_CreateTask") &&
               get(CreateTaskByURL, "XL_CreateTaskByURL") && get(Query, "XL_QueryTaskInfoEx") &&
               get(Start, "XL_StartTask") && get(Stop, "XL_StopTask") && get(ForceStop, "XL_ForceStopTask") &&
               get(Delete, "XL_DeleteTask") && get(DelTempFile, "XL_DelTempFile");
    }
};

void CopyText(char16_t* to, const std::string& utf8, int cap) {
    const std::wstring w = kv::ToWide(utf8);
    for (int i = 0; i + 1 < cap && i < static_cast<int>(w.size()); ++i) to[i] = static_cast<char16_t>(w[i]);
}

TaskParam MakeParam(const std::string& url, const std::string& folder, const std::string& name, bool resume,
                    int connections = 0) {
    TaskParam p{};
    CopyText(p.Url, url, kUrlChars);
    CopyText(p.SavePath, folder + "\\", kPathChars);
    CopyText(p.FileName, name, kPathChars);
    p.IsResume = resume ? 1 : 0;
    p.Connections = connections;
    // Short time-outs keep the failing cases quick.
    p.TimeoutMs = 2000;
    p.Retries = 3;
    return p;
}

// What the polls of one task saw.
struct Watch {
    TaskInfo last{};
    bool complete_too_early = false;  // state 4 with bytes missing
    bool seen_downloading = false;
};

class XldlTest : public ::testing::Test {
protected:
    void SetUp() override {
        if (ServerBase().empty()) GTEST_SKIP() << "KELVARIN_TEST_HTTP not set: run through tests/servers/with-server";
        ASSERT_TRUE(dir_.ok());
        ASSERT_TRUE(lib_.Load()) << "xldl.dll beside the test";
        ASSERT_EQ(lib_.Init(), 1);
        Get("/_control?reset=1");
    }
    void TearDown() override {
        if (lib_.module) lib_.UnInit();
        if (!ServerBase().empty()) Get("/_control?reset=1");
    }

    // Polls until the task completes, fails or `until` says stop; a generous
    // bound only keeps a broken library from hanging the run.
    template <class Until>
    Watch Poll(TaskHandle task, Until&& until) {
        Watch w;
        const auto give_up = std::chrono::steady_clock::now() + std::chrono::seconds(90);
        while (std::chrono::steady_clock::now() < give_up) {
            TaskInfo info{};
            if (lib_.Query(task, &info) != 1) break;
            w.last = info;
            if (info.State == kStateDownloading) w.seen_downloading = true;
            if (info.State == kStateComplete && (info.TotalSize == 0 || info.DownloadedSize != info.TotalSize)) {
                w.complete_too_early = true;
            }
            if (info.State == kStateComplete || info.State == kStateFailed || until(info)) break;
            std::this_thread::sleep_for(std::chrono::milliseconds(50));
        }
        return w;
    }
    Watch Finish(TaskHandle task) {
        return Poll(task, [](const TaskInfo&) { return false; });
    }

    kv::test::ScratchFolder dir_{"xldl"};
    Library lib_;
};

TEST_F(XldlTest, LargeFileComesOverParallelRangesWithTheRightHash) {
    const std::string path = "/gen/67108864?seed=11";
    // A per-connection limit keeps the connections open side by side.
    Get("/_control?path=/gen/67108864&rate=24000000");
    Get("/_log?clear=1");
    TaskParam p = MakeParam(ServerBase() + path, dir_.path(), "big.bin", false, 4);
    TaskHandle task = lib_.CreateTask(&p);
    ASSERT_NE(task, nullptr);
    TaskInfo info{};
    ASSERT_EQ(lib_.Query(task, &info), 1);
    EXPECT_EQ(info.State, kStatePaused);
    ASSERT_EQ(lib_.Start(task), 1);
    const Watch w = Finish(task);
    ASSERT_EQ(w.last.State, kStateComplete) << "fail code " << w.last.FailCode;
    EXPECT_FALSE(w.complete_too_early);
    EXPECT_EQ(w.last.TotalSize, 67108864);
    EXPECT_EQ(w.last.DownloadedSize, 67108864);
    EXPECT_FLOAT_EQ(w.last.Percent, 1.0f);
    EXPECT_EQ(FileSha1(dir_ / "big.bin"), ServerSha1(path));
    EXPECT_FALSE(kv::FileExists(dir_ / "big.bin.td"));
    EXPECT_FALSE(kv::FileExists(dir_ / "big.bin.td.cfg"));

    const auto log = nlohmann::json::parse(Get("/_log"));
    int ranged = 0;
    for (const auto& r : RequestsFor(path)) ranged += r["status"] == 206 && RangeStart(r) > 0;
    EXPECT_GE(ranged, 3) << log.dump();
    EXPECT_GE(log["peak"].get<int>(), 3) << "parallel connections";
    EXPECT_EQ(lib_.Delete(task), 1);
}

// A cut connection, once or every time: WinINet calls both a clean end.
TEST_F(XldlTest, CutConnectionIsRetriedFromWhereItStoppedAndNeverCountsAsComplete) {
    struct Case {
        long long size;
        const char* fault;
        bool completes;
        long long resume_at;  // a retry asks from here (the first answer is cut there)
    } cases[] = {
        {3000000, "cut=1000000&cuttimes=1", true, 1000000},    // one connection
        {20000000, "cut=1500000&cuttimes=2", true, 1500000},   // parallel ranges
        {3000000, "cut=0", false, -1},                         // every answer empty: gives up
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.fault) + " size " + std::to_string(c.size));
        const std::string gen = "/gen/" + std::to_string(c.size);
        const std::string path = gen + "?seed=5";
        Get("/_control?reset=1");
        Get("/_control?path=" + gen + "&" + c.fault);
        Get("/_log?clear=1");
        const std::string name = "cut" + std::to_string(c.size) + (c.completes ? "a" : "b") + ".bin";
        TaskParam p = MakeParam(ServerBase() + path, dir_.path(), name, false, 4);
        p.Retries = 2;
        TaskHandle task = lib_.CreateTask(&p);
        ASSERT_NE(task, nullptr);
        ASSERT_EQ(lib_.Start(task), 1);
        const Watch w = Finish(task);
        EXPECT_FALSE(w.complete_too_early);
        if (c.completes) {
            ASSERT_EQ(w.last.State, kStateComplete) << "fail code " << w.last.FailCode;
            EXPECT_EQ(FileSha1(dir_ / name), ServerSha1(path));
            bool resumed_at_cut = false;
            for (const auto& r : RequestsFor(path)) resumed_at_cut |= RangeStart(r) == c.resume_at;
            EXPECT_TRUE(resumed_at_cut) << "a retry continues at the byte after the cut";
        } else {
            EXPECT_EQ(w.last.State, kStateFailed);
            EXPECT_FALSE(kv::FileExists(dir_ / name));
        }
        lib_.Delete(task);
    }
}

// A stopped download needs a transfer still running when the test stops it:
// the server trickles (each connection at this many bytes per second), so
// even a machine that leaves the polling test thread waiting for seconds
// cannot see the file finish first (6 MB over four connections take 15 s),
// and the stop comes as soon as the first blocks are in.
constexpr const char* kTrickle = "rate=100000";
constexpr long long kSomeBytes = 500000;

TEST_F(XldlTest, StoppedTaskResumesWithARangeAfterTheLibraryIsReloaded) {
    const std::string gen = "/gen/6000000";
    const std::string path = gen + "?seed=7";
    Get("/_control?path=" + gen + "&" + kTrickle);
    TaskParam p = MakeParam(ServerBase() + path, dir_.path(), "resume.bin", true);
    TaskHandle task = lib_.CreateTask(&p);
    ASSERT_NE(task, nullptr);
    ASSERT_EQ(lib_.Start(task), 1);
    Watch w = Poll(task, [](const TaskInfo& i) { return i.DownloadedSize >= kSomeBytes; });
    ASSERT_EQ(w.last.State, kStateDownloading);
    ASSERT_EQ(lib_.Stop(task), 1);
    w = Poll(task, [](const TaskInfo& i) { return i.State == kStatePaused; });
    EXPECT_EQ(w.last.State, kStatePaused) << "a stop ends in paused";
    const long long had = w.last.DownloadedSize;
    EXPECT_GT(had, 0);
    EXPECT_LT(had, 6000000);
    EXPECT_EQ(lib_.Delete(task), 1);
    EXPECT_EQ(lib_.UnInit(), 1);
    lib_.module.Reset();
    EXPECT_TRUE(kv::FileExists(dir_ / "resume.bin.td"));
    EXPECT_TRUE(kv::FileExists(dir_ / "resume.bin.td.cfg"));

    Get("/_control?reset=1");
    Get("/_log?clear=1");
    ASSERT_TRUE(lib_.Load());
    ASSERT_EQ(lib_.Init(), 1);
    task = lib_.CreateTask(&p);
    ASSERT_NE(task, nullptr);
    ASSERT_EQ(lib_.Start(task), 1);
    w = Finish(task);
    ASSERT_EQ(w.last.State, kStateComplete) << "fail code " << w.last.FailCode;
    EXPECT_EQ(FileSha1(dir_ / "resume.bin"), ServerSha1(path));
    const auto requests = RequestsFor(path);
    ASSERT_FALSE(requests.empty());
    EXPECT_GT(RangeStart(requests.front()), 0) << requests.front().dump();
    EXPECT_EQ(requests.front()["status"], 206);
    EXPECT_TRUE(requests.front()["if_range"].is_string()) << "resume checks the file is unchanged";
    EXPECT_FALSE(kv::FileExists(dir_ / "resume.bin.td.cfg"));
    lib_.Delete(task);
}

TEST_F(XldlTest, ChangedFileOnTheServerRestartsFromByteZero) {
    const std::string gen = "/gen/5000000";
    const std::string path = gen + "?seed=9";
    Get("/_control?path=" + gen + "&" + kTrickle);
    TaskParam p = MakeParam(ServerBase() + path, dir_.path(), "changed.bin", true);
    TaskHandle task = lib_.CreateTask(&p);
    ASSERT_EQ(lib_.Start(task), 1);
    Watch w = Poll(task, [](const TaskInfo& i) { return i.DownloadedSize >= kSomeBytes; });
    ASSERT_EQ(w.last.State, kStateDownloading);
    ASSERT_EQ(lib_.Stop(task), 1);
    w = Poll(task, [](const TaskInfo& i) { return i.State == kStatePaused; });
    ASSERT_EQ(w.last.State, kStatePaused);
    lib_.Delete(task);

    const std::string old_hash = ServerSha1(path);
    Get("/_control?reset=1");
    Get("/_control?path=" + gen + "&version=1");
    Get("/_log?clear=1");
    const std::string new_hash = ServerSha1(path);
    ASSERT_NE(old_hash, new_hash);
    task = lib_.CreateTask(&p);
    ASSERT_EQ(lib_.Start(task), 1);
    w = Finish(task);
    ASSERT_EQ(w.last.State, kStateComplete) << "fail code " << w.last.FailCode;
    EXPECT_EQ(FileSha1(dir_ / "changed.bin"), new_hash);
    bool from_zero = false;
    for (const auto& r : RequestsFor(path)) from_zero |= RangeStart(r) == 0 || r["status"] == 200;
    EXPECT_TRUE(from_zero) << "the new file is fetched from its start";
    lib_.Delete(task);
}

// What the server does, and how the task must end.
TEST_F(XldlTest, ServerBehavioursEndInTheRightState) {
    struct Case {
        const char* fault;  // for the path; "" none
        long long size;
        std::int32_t state;
        std::int32_t code;  // checked when failed
    } cases[] = {
        {"status=404", 1000, kStateFailed, kFailBadAddress},
        {"status=410", 1000, kStateFailed, kFailBadAddress},
        {"stall=1", 200000, kStateFailed, kFailTimeout},
        {"status=503", 1000, kStateFailed, -1},
        {"failfirst=2", 300000, kStateComplete, 0},
        {"noranges=1", 12000000, kStateComplete, 0},
        {"chunked=1", 2500000, kStateComplete, 0},
        {"", 0, kStateComplete, 0},
    };
    int n = 0;
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string("fault '") + c.fault + "' size " + std::to_string(c.size));
        const std::string gen = "/gen/" + std::to_string(c.size);
        const std::string path = gen + "?seed=" + std::to_string(++n);
        Get("/_control?reset=1");
        if (*c.fault) Get("/_control?path=" + gen + "&" + c.fault);
        const std::string name = "case" + std::to_string(n) + ".bin";
        TaskParam p = MakeParam(ServerBase() + path, dir_.path(), name, false);
        p.TimeoutMs = 1000;
        p.Retries = 2;
        TaskHandle task = lib_.CreateTask(&p);
        ASSERT_NE(task, nullptr);
        ASSERT_EQ(lib_.Start(task), 1);
        const Watch w = Finish(task);
        EXPECT_EQ(w.last.State, c.state) << "fail code " << w.last.FailCode;
        if (c.state == kStateFailed && c.code >= 0) {
            EXPECT_EQ(w.last.FailCode, c.code);
        }
        if (c.state == kStateComplete) {
            EXPECT_FALSE(w.complete_too_early && c.size > 0);
            Get("/_control?reset=1");
            EXPECT_EQ(FileSha1(dir_ / name), ServerSha1(path));
        } else {
            EXPECT_FALSE(kv::FileExists(dir_ / name));
        }
        lib_.Delete(task);
    }
}

// A worker with nothing to fetch ends at once. The download must end too:
// it once waited for ever when that end came before the workers were
// counted. Two threads decide that between them, so many empty files at
// once, in several rounds, give the early end its chances.
TEST_F(XldlTest, EmptyFilesCompleteEveryTime) {
    constexpr int kAtOnce = 8;
    for (int round = 0; round < 5; ++round) {
        SCOPED_TRACE("round " + std::to_string(round));
        std::vector<TaskHandle> tasks;
        std::vector<std::string> paths, names;
        for (int i = 0; i < kAtOnce; ++i) {
            paths.push_back("/gen/0?seed=" + std::to_string(100 + round * kAtOnce + i));
            names.push_back("empty" + std::to_string(round * kAtOnce + i) + ".bin");
            TaskParam p = MakeParam(ServerBase() + paths.back(), dir_.path(), names.back(), false);
            tasks.push_back(lib_.CreateTask(&p));
            ASSERT_NE(tasks.back(), nullptr);
        }
        for (TaskHandle task : tasks) ASSERT_EQ(lib_.Start(task), 1);
        for (int i = 0; i < kAtOnce; ++i) {
            const Watch w = Finish(tasks[i]);
            if (w.last.State != kStateComplete) {
                // A task that never ends would hang the library's clean-up
                // too: the library is left to the end of the process.
                lib_.module.Release();
                FAIL() << names[i] << ": state " << w.last.State << ", fail code " << w.last.FailCode;
            }
            EXPECT_EQ(FileSha1(dir_ / names[i]), ServerSha1(paths[i])) << names[i];
        }
        for (TaskHandle task : tasks) EXPECT_EQ(lib_.Delete(task), 1);
    }
}

TEST_F(XldlTest, RedirectIsFollowed) {
    const std::string target = "/gen/400000?seed=3";
    Get("/_control?path=/gen/999&redirect=" + Escape(ServerBase() + target));
    TaskParam p = MakeParam(ServerBase() + "/gen/999", dir_.path(), "moved.bin", false);
    TaskHandle task = lib_.CreateTask(&p);
    ASSERT_EQ(lib_.Start(task), 1);
    const Watch w = Finish(task);
    ASSERT_EQ(w.last.State, kStateComplete) << "fail code " << w.last.FailCode;
    EXPECT_EQ(FileSha1(dir_ / "moved.bin"), ServerSha1(target));
    lib_.Delete(task);
}

TEST_F(XldlTest, DelTempFileRemovesThePartialDataOnly) {
    ASSERT_TRUE(kv::WriteFileAtomic(dir_ / "t.bin.td", "x").ok);
    ASSERT_TRUE(kv::WriteFileAtomic(dir_ / "t.bin.td.cfg", "y").ok);
    ASSERT_TRUE(kv::WriteFileAtomic(dir_ / "t.bin", "z").ok);
    TaskParam p = MakeParam(ServerBase() + "/gen/10", dir_.path(), "t.bin", true);
    EXPECT_EQ(lib_.DelTempFile(&p), 1);
    EXPECT_FALSE(kv::FileExists(dir_ / "t.bin.td"));
    EXPECT_FALSE(kv::FileExists(dir_ / "t.bin.td.cfg"));
    EXPECT_TRUE(kv::FileExists(dir_ / "t.bin"));
}

TEST_F(XldlTest, ForeignHandlesAndRefusedAddressesAreRejected) {
    int dummy = 0;
    TaskInfo info{};
    EXPECT_EQ(lib_.Query(&dummy, &info), 0);
    EXPECT_EQ(lib_.Start(&dummy), 0);
    EXPECT_EQ(lib_.Delete(&dummy), 0);
    TaskParam p = MakeParam("ftp://127.0.0.1/x", dir_.path(), "ftp.bin", false);
    TaskHandle task = lib_.CreateTask(&p);
    ASSERT_NE(task, nullptr);
    ASSERT_EQ(lib_.Start(task), 1);
    const Watch w = Finish(task);
    EXPECT_EQ(w.last.State, kStateFailed);
    EXPECT_EQ(w.last.FailCode, kFailBadAddress);
    lib_.Delete(task);
}

}  // namespace
