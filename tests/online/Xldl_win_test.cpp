// Our download library (xldl.dll, loaded by path like the engine does)
// against the loopback test server, whose address the test launcher passes in
// KELVARIN_TEST_HTTP. The server's request log shows what went over the wire;
// every finished file is checked against the server's SHA-1 of its content.
#include <gtest/gtest.h>
#include <windows.h>

#include <nlohmann/json.hpp>

#include <chrono>
#include <cstdlib>
#include <set>
#include <string>
#include <thread>

#include "base/Crypto.h"
#include "base/File.h"
#include "base/Fingerprint.h"
#include "base/Handle.h"
#include "base/HttpClient.h"
#include "base/Text.h"
#include "base/Win.h"
#include "online/OnlineTest.h"
#include "online/XldlApi.h"
#include "online/xldl/Segments.h"
#include "support/Scratch.h"

namespace {

using namespace kv::xl;
using kv::test::ServerBase;
using kv::test::TlsServerBase;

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

// Read in pieces: some files here are larger than memory should hold.
std::string FileHash(const std::string& file, kv::HashAlgorithm algorithm,
                     const std::vector<std::pair<std::uint64_t, std::uint32_t>>* plan = nullptr) {
    kv::UniqueHandle h(CreateFileW(kv::ToWide(file).c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING,
                                   FILE_FLAG_SEQUENTIAL_SCAN, nullptr));
    if (!h) return "unreadable: " + file;
    kv::Hasher hasher(algorithm);
    std::vector<char> buffer(4 << 20);
    if (plan) {
        for (const auto& [offset, length] : *plan) {
            LARGE_INTEGER at;
            at.QuadPart = static_cast<LONGLONG>(offset);
            DWORD got = 0;
            if (!SetFilePointerEx(h.Get(), at, nullptr, FILE_BEGIN) ||
                !ReadFile(h.Get(), buffer.data(), length, &got, nullptr)) {
                return "unreadable: " + file;
            }
            hasher.Update(buffer.data(), got);
        }
        return hasher.FinishHex();
    }
    DWORD got = 0;
    while (ReadFile(h.Get(), buffer.data(), static_cast<DWORD>(buffer.size()), &got, nullptr) && got > 0) {
        hasher.Update(buffer.data(), got);
    }
    return hasher.FinishHex();
}

std::string FileSha1(const std::string& file) { return FileHash(file, kv::HashAlgorithm::Sha1); }

// The program's fingerprint of a file, computed here with the system's MD5
// rather than the library's, so the two are checked against each other.
std::string FileFingerprint(const std::string& file) {
    WIN32_FILE_ATTRIBUTE_DATA about{};
    if (!GetFileAttributesExW(kv::ToWide(file).c_str(), GetFileExInfoStandard, &about)) return "missing";
    const auto plan = kv::FingerprintPlan((static_cast<std::uint64_t>(about.nFileSizeHigh) << 32) | about.nFileSizeLow);
    return FileHash(file, kv::HashAlgorithm::Md5, &plan);
}

bool Leftovers(const std::string& target) {
    for (const char* suffix : kPartialSuffixes) {
        if (kv::FileExists(target + suffix)) return true;
    }
    return false;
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

bool SetFileLength(const std::string& file, std::int64_t length) {
    kv::UniqueHandle h(CreateFileW(kv::ToWide(file).c_str(), GENERIC_WRITE, 0, nullptr, OPEN_EXISTING, 0, nullptr));
    LARGE_INTEGER at;
    at.QuadPart = length;
    return h && SetFilePointerEx(h.Get(), at, nullptr, FILE_BEGIN) && SetEndOfFile(h.Get());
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

class XldlTest : public kv::test::OnlineTest {
protected:
    void SetUp() override {
        OnlineTest::SetUp();
        if (ServerBase().empty()) GTEST_SKIP() << "KELVARIN_TEST_HTTP not set: run through tests/servers/with-server";
        ASSERT_TRUE(dir_.ok());
        ASSERT_TRUE(lib_.Load()) << "xldl.dll beside the test";
        ASSERT_EQ(lib_.Init(), 1);
        Get("/_control?reset=1");
    }
    void TearDown() override {
        if (lib_.module) lib_.UnInit();
        if (!ServerBase().empty()) Get("/_control?reset=1");
        OnlineTest::TearDown();
    }
    // A task for `path` on the loopback server; the address goes to the log scan.
    TaskParam Param(const std::string& path, const std::string& name, bool resume, int connections = 0) {
        return MakeParam(Use(ServerBase() + path), dir_.path(), name, resume, connections);
    }
    // Starts the task and polls until it moved `bytes` or ended; then stops
    // it and waits until it is paused.
    Watch RunThenStop(TaskHandle task, std::int64_t bytes) {
        EXPECT_EQ(lib_.Start(task), 1);
        Watch w = Poll(task, [bytes](const TaskInfo& i) { return i.DownloadedSize >= bytes; });
        EXPECT_EQ(w.last.State, kStateDownloading) << "fail code " << w.last.FailCode;
        EXPECT_EQ(lib_.Stop(task), 1);
        w = Poll(task, [](const TaskInfo& i) { return i.State == kStatePaused; });
        EXPECT_EQ(w.last.State, kStatePaused);
        return w;
    }

    // Polls until the task completes, fails or `until` says stop; a generous
    // bound only keeps a broken library from hanging the run.
    template <class Until>
    Watch Poll(TaskHandle task, Until&& until, std::chrono::seconds bound = std::chrono::seconds(90)) {
        Watch w;
        const auto give_up = std::chrono::steady_clock::now() + bound;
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
    TaskParam p = Param(path, "big.bin", false, 4);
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
        {20000000, "cut=700000&cuttimes=2", true, 700000},     // parallel ranges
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
        TaskParam p = Param(path, name, false, 4);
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
// cannot see the file finish first, and the stop comes as soon as the first
// blocks are in.
constexpr const char* kTrickle = "rate=100000";
constexpr long long kSomeBytes = 500000;

TEST_F(XldlTest, StoppedTaskResumesWithARangeAfterTheLibraryIsReloaded) {
    const std::string gen = "/gen/6000000";
    const std::string path = gen + "?seed=7";
    Get("/_control?path=" + gen + "&" + kTrickle);
    TaskParam p = Param(path, "resume.bin", true);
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
    TaskParam p = Param(path, "changed.bin", true);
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
        {"chunked=1", 2500000, kStateFailed, kFailFileCheck},  // no length: see ABodyWithoutALength...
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
        TaskParam p = Param(path, name, false);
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
            TaskParam p = Param(paths.back(), names.back(), false);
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

// The ranges of a large file go straight to where the redirect led: one
// request passes through the redirect, not one per range.
TEST_F(XldlTest, RedirectIsFollowedOnce) {
    const struct {
        long long size;
        int connections;
    } cases[] = {{400000, 1}, {20000000, 4}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.size);
        const std::string target = "/gen/" + std::to_string(c.size) + "?seed=3";
        Get("/_control?reset=1");
        Get("/_control?path=/gen/999&redirect=" + Escape(ServerBase() + target));
        Get("/_control?path=/gen/" + std::to_string(c.size) + "&rate=20000000");
        Get("/_log?clear=1");
        const std::string name = "moved" + std::to_string(c.size) + ".bin";
        TaskParam p = Param("/gen/999?via=redirect", name, false, c.connections);
        TaskHandle task = lib_.CreateTask(&p);
        ASSERT_EQ(lib_.Start(task), 1);
        const Watch w = Finish(task);
        ASSERT_EQ(w.last.State, kStateComplete) << "fail code " << w.last.FailCode;
        EXPECT_EQ(FileSha1(dir_ / name), ServerSha1(target));
        EXPECT_EQ(RequestsFor("/gen/999?via=redirect").size(), 1u);
        EXPECT_GE(RequestsFor(target).size(), static_cast<std::size_t>(c.connections));
        lib_.Delete(task);
    }
}

TEST_F(XldlTest, DelTempFileRemovesThePartialDataOnly) {
    for (const char* name : {"t.bin.td", "t.bin.td.cfg", "t.bin.td.cfg.new", "t.bin", "t.bin.sha256", "t.bin.txt"}) {
        ASSERT_TRUE(kv::WriteFileAtomic(dir_ / name, "x").ok) << name;
    }
    TaskParam p = Param("/gen/10", "t.bin", true);
    EXPECT_EQ(lib_.DelTempFile(&p), 1);
    EXPECT_FALSE(Leftovers(dir_ / "t.bin"));
    for (const char* kept : {"t.bin", "t.bin.sha256", "t.bin.txt"}) EXPECT_TRUE(kv::FileExists(dir_ / kept)) << kept;
}

TEST_F(XldlTest, ForeignHandlesAndRefusedAddressesAreRejected) {
    int dummy = 0;
    TaskInfo info{};
    EXPECT_EQ(lib_.Query(&dummy, &info), 0);
    EXPECT_EQ(lib_.Start(&dummy), 0);
    EXPECT_EQ(lib_.Delete(&dummy), 0);
    TaskParam p = MakeParam(Use("ftp://127.0.0.1/x?user=u"), dir_.path(), "ftp.bin", false);
    TaskHandle task = lib_.CreateTask(&p);
    ASSERT_NE(task, nullptr);
    ASSERT_EQ(lib_.Start(task), 1);
    const Watch w = Finish(task);
    EXPECT_EQ(w.last.State, kStateFailed);
    EXPECT_EQ(w.last.FailCode, kFailBadAddress);
    lib_.Delete(task);
}

// A server that sends neither ETag nor Last-Modified cannot show that a file
// is unchanged, so a resume starts from zero, even when a saved state claims
// the bytes: the file changed in between, at the same length.
TEST_F(XldlTest, WithoutAValidatorAResumeStartsFromZero) {
    const std::string gen = "/gen/6000000";
    const std::string path = gen + "?seed=13";
    Get("/_control?path=" + gen + "&" + kTrickle + "&novalidator=1");
    TaskParam p = Param(path, "noval.bin", true, 1);
    TaskHandle task = lib_.CreateTask(&p);
    const Watch stopped = RunThenStop(task, kSomeBytes);
    lib_.Delete(task);
    EXPECT_TRUE(kv::FileExists(dir_ / "noval.bin.td"));
    EXPECT_FALSE(kv::FileExists(dir_ / "noval.bin.td.cfg")) << "a state nothing could prove is not kept";
    // A state as an older version of the library wrote it: the ranges and the
    // length, nothing that identifies the file.
    const std::int64_t had = stopped.last.DownloadedSize;
    ResumeState forged{AddressKey(ServerBase() + path), Validator{6000000, true, "", ""},
                       {Segment{0, had, 6000000, false, 0}}};
    ASSERT_TRUE(kv::WriteFileAtomic(dir_ / "noval.bin.td.cfg", FormatResume(forged)).ok);

    Get("/_control?reset=1");
    Get("/_control?path=" + gen + "&novalidator=1&version=1");
    Get("/_log?clear=1");
    task = lib_.CreateTask(&p);
    ASSERT_EQ(lib_.Start(task), 1);
    const Watch w = Finish(task);
    ASSERT_EQ(w.last.State, kStateComplete) << "fail code " << w.last.FailCode;
    EXPECT_EQ(FileSha1(dir_ / "noval.bin"), ServerSha1(path));
    const auto requests = RequestsFor(path);
    ASSERT_FALSE(requests.empty());
    EXPECT_EQ(RangeStart(requests.front()), 0) << requests.front().dump();
    lib_.Delete(task);
}

// The state says more is done than the partial file holds (the state outlived
// its data). Those ranges are fetched again; nothing the file lacks is kept
// as if it were there.
TEST_F(XldlTest, AStateClaimingMoreThanThePartialFileHoldsFetchesThoseRangesAgain) {
    const std::string gen = "/gen/12000000";
    const std::string path = gen + "?seed=17";
    Get("/_control?path=" + gen + "&" + kTrickle);
    TaskParam p = Param(path, "short.bin", true, 4);
    TaskHandle task = lib_.CreateTask(&p);
    RunThenStop(task, 4 * kSomeBytes);
    lib_.Delete(task);
    const auto state = kv::ReadFileBytes(dir_ / "short.bin.td.cfg");
    ASSERT_TRUE(state) << state.error;
    const auto parsed = ParseResume(*state);
    ASSERT_TRUE(parsed);
    ASSERT_GT(parsed->HighestDone(), 1000000);
    ASSERT_TRUE(SetFileLength(dir_ / "short.bin.td", 1000000));

    Get("/_control?reset=1");
    task = lib_.CreateTask(&p);
    ASSERT_EQ(lib_.Start(task), 1);
    const Watch w = Finish(task);
    ASSERT_EQ(w.last.State, kStateComplete) << "fail code " << w.last.FailCode;
    EXPECT_EQ(FileSha1(dir_ / "short.bin"), ServerSha1(path));
    lib_.Delete(task);
}

// What the caller knows of the file decides, before it takes the target's
// name: a size or hash that does not match fails with the checksum failure
// and leaves nothing behind.
TEST_F(XldlTest, TheCallersSizeAndHashDecideWhetherTheFileIsKept) {
    const std::string gen = "/gen/3000000";
    const std::string path = gen + "?seed=21";
    // The right answers, from a plain download.
    TaskParam plain = Param(path, "plain.bin", false);
    TaskHandle task = lib_.CreateTask(&plain);
    ASSERT_EQ(lib_.Start(task), 1);
    ASSERT_EQ(Finish(task).last.State, kStateComplete);
    lib_.Delete(task);
    const std::string sha1 = ServerSha1(path);
    ASSERT_EQ(FileSha1(dir_ / "plain.bin"), sha1);
    const std::string fingerprint = FileFingerprint(dir_ / "plain.bin");
    std::string wrong_fingerprint = fingerprint;
    wrong_fingerprint[0] = wrong_fingerprint[0] == '0' ? '1' : '0';

    const struct {
        const char* story;
        const char* fault;
        std::int64_t size;
        HashKind kind;
        std::string hash;
        bool complete;
    } cases[] = {
        {"right size", "", 3000000, kHashNone, "", true},
        {"other size", "", 3000001, kHashNone, "", false},
        {"right SHA-1 (lower case)", "", 0, kHashSha1, kv::LowerAscii(sha1), true},
        {"other SHA-1", "", 0, kHashSha1, "0000000000000000000000000000000000000000", false},
        {"right fingerprint", "", 3000000, kHashFingerprint, fingerprint, true},
        {"other fingerprint", "", 0, kHashFingerprint, wrong_fingerprint, false},
        {"no length, right size", "nolength=1", 3000000, kHashNone, "", true},
        {"no length, right SHA-1", "nolength=1", 0, kHashSha1, sha1, true},
        {"no length, more than the size", "nolength=1", 2999999, kHashNone, "", false},
        {"no ranges, other size", "noranges=1", 2000000, kHashNone, "", false},
    };
    int n = 0;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.story);
        Get("/_control?reset=1");
        if (*c.fault) Get("/_control?path=" + gen + "&" + c.fault);
        Get("/_log?clear=1");
        const std::string name = "checked" + std::to_string(++n) + ".bin";
        TaskParam p = Param(path, name, false);
        p.ExpectedSize = c.size;
        p.ExpectedHashKind = c.kind;
        CopyText(p.ExpectedHash, c.hash, kHashChars);
        task = lib_.CreateTask(&p);
        ASSERT_EQ(lib_.Start(task), 1);
        const Watch w = Finish(task);
        EXPECT_FALSE(w.complete_too_early);
        if (c.complete) {
            ASSERT_EQ(w.last.State, kStateComplete) << "fail code " << w.last.FailCode;
            EXPECT_EQ(FileSha1(dir_ / name), sha1);
        } else {
            EXPECT_EQ(w.last.State, kStateFailed);
            EXPECT_EQ(w.last.FailCode, kFailFileCheck);
            EXPECT_FALSE(kv::FileExists(dir_ / name));
            EXPECT_FALSE(Leftovers(dir_ / name)) << "nothing of it is kept for a resume";
        }
        if (c.size == 3000001) {
            EXPECT_EQ(RequestsFor(path).size(), 1u) << "a file of another size is not fetched at all";
        }
        lib_.Delete(task);
    }
}

// A body without a declared length ends the same way whether it is all there
// or the connection was cut: it is complete only when the caller's size (or
// hash) confirms its end. WinINet reads a chunked body cut before its final
// chunk as a clean end too, so chunks are no proof either.
TEST_F(XldlTest, ABodyWithoutALengthIsCompleteOnlyWhenItsEndIsKnown) {
    const struct {
        const char* story;
        const char* fault;
        std::int64_t expected_size;
        std::int32_t state;
        std::int32_t code;  // when failed; -1: any
    } cases[] = {
        {"ends when the connection closes", "nolength=1", 0, kStateFailed, kFailFileCheck},
        {"cut, ending the same way", "nolength=1&cut=1000000", 0, kStateFailed, kFailFileCheck},
        {"cut, the caller's size shows it", "nolength=1&cut=1000000", 2500000, kStateFailed, -1},
        {"cut once, the caller's size shows it", "nolength=1&cut=1000000&cuttimes=1", 2500000, kStateComplete, 0},
        {"chunked, whole", "chunked=1", 0, kStateFailed, kFailFileCheck},
        {"chunked, cut before the final chunk", "chunked=1&cut=1000000", 0, kStateFailed, kFailFileCheck},
        {"chunked, whole, of the caller's size", "chunked=1", 2500000, kStateComplete, 0},
        {"chunked, cut once, of the caller's size", "chunked=1&cut=1000000&cuttimes=1", 2500000, kStateComplete, 0},
    };
    int n = 0;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.story);
        const std::string gen = "/gen/2500000";
        const std::string path = gen + "?seed=" + std::to_string(30 + ++n);
        Get("/_control?reset=1");
        Get("/_control?path=" + gen + "&" + c.fault);
        const std::string name = "nolength" + std::to_string(n) + ".bin";
        TaskParam p = Param(path, name, false);
        p.Retries = 2;
        p.ExpectedSize = c.expected_size;
        TaskHandle task = lib_.CreateTask(&p);
        ASSERT_EQ(lib_.Start(task), 1);
        const Watch w = Finish(task);
        EXPECT_FALSE(w.complete_too_early);
        EXPECT_EQ(w.last.State, c.state) << "fail code " << w.last.FailCode;
        if (c.state == kStateComplete) {
            EXPECT_EQ(FileSha1(dir_ / name), ServerSha1(path));
        } else {
            if (c.code >= 0) {
                EXPECT_EQ(w.last.FailCode, c.code);
            }
            EXPECT_FALSE(kv::FileExists(dir_ / name));
        }
        lib_.Delete(task);
    }
}

// The file shrank behind validators that did not notice: the resumed range
// now lies past its end. That is a changed file, fetched again from byte 0,
// not a transient error retried until the task gives up.
TEST_F(XldlTest, A416OnAResumedRangeIsAChangedFile) {
    const std::string gen = "/gen/6000000";
    const std::string path = gen + "?seed=23";
    Get("/_control?path=" + gen + "&rate=300000");
    TaskParam p = Param(path, "shrunk.bin", true, 1);
    TaskHandle task = lib_.CreateTask(&p);
    const Watch stopped = RunThenStop(task, 2 * kSomeBytes);
    lib_.Delete(task);
    ASSERT_TRUE(kv::FileExists(dir_ / "shrunk.bin.td.cfg"));

    // Shorter than what the first run has.
    const std::int64_t shrunk = stopped.last.DownloadedSize / 2;
    Get("/_control?reset=1");
    Get("/_control?path=" + gen + "&size=" + std::to_string(shrunk));
    Get("/_log?clear=1");
    task = lib_.CreateTask(&p);
    ASSERT_EQ(lib_.Start(task), 1);
    const Watch w = Finish(task);
    ASSERT_EQ(w.last.State, kStateComplete) << "fail code " << w.last.FailCode;
    EXPECT_EQ(w.last.TotalSize, shrunk);
    EXPECT_EQ(FileSha1(dir_ / "shrunk.bin"), ServerSha1(path));
    const auto requests = RequestsFor(path);
    ASSERT_GE(requests.size(), 2u);
    EXPECT_EQ(requests[0]["status"], 416);
    EXPECT_EQ(RangeStart(requests[1]), 0) << "the next request starts over";
    int gone = 0;
    for (const auto& r : requests) gone += r["status"] == 416;
    EXPECT_EQ(gone, 1) << "no retries of the range that is gone";
    lib_.Delete(task);
}

// A server without ranges starts every retry at byte 0; the answer to the
// retry must describe the file the first answer did.
TEST_F(XldlTest, ARetryWithoutRangesChecksItIsStillTheSameFile) {
    const std::string gen = "/gen/3000000";
    const std::string path = gen + "?seed=25";
    // The first answer is cut; from the second on the file is shorter, with
    // the same ETag and date.
    Get("/_control?path=" + gen + "&noranges=1&cut=1000000&cuttimes=1&size=2500000&after=1");
    Get("/_log?clear=1");
    TaskParam p = Param(path, "norange.bin", false);
    TaskHandle task = lib_.CreateTask(&p);
    ASSERT_EQ(lib_.Start(task), 1);
    const Watch w = Finish(task);
    ASSERT_EQ(w.last.State, kStateComplete) << "fail code " << w.last.FailCode;
    EXPECT_EQ(w.last.TotalSize, 2500000);
    EXPECT_EQ(FileSha1(dir_ / "norange.bin"), ServerSha1(path));
    const auto requests = RequestsFor(path);
    ASSERT_EQ(requests.size(), 3u);
    EXPECT_TRUE(requests[1]["range"].is_null()) << "the retry of a server without ranges";
    EXPECT_EQ(RangeStart(requests[2]), 0) << "the changed file is opened afresh";
    lib_.Delete(task);
}

TEST_F(XldlTest, AResumedDownloadOpensAsManyConnectionsAsAFreshOne) {
    const std::string gen = "/gen/24000000";
    const std::string path = gen + "?seed=27";
    Get("/_control?path=" + gen + "&" + kTrickle);
    // First with one connection: the state holds one open range.
    TaskParam p = Param(path, "wide.bin", true, 1);
    TaskHandle task = lib_.CreateTask(&p);
    const Watch stopped = RunThenStop(task, kSomeBytes);
    lib_.Delete(task);

    Get("/_log?clear=1");
    p.Connections = 4;
    task = lib_.CreateTask(&p);
    ASSERT_EQ(lib_.Start(task), 1);
    const std::int64_t had = stopped.last.DownloadedSize;
    Poll(task, [had](const TaskInfo& i) { return i.DownloadedSize >= had + 4 * kSomeBytes; });
    std::set<int> connections;
    for (const auto& r : RequestsFor(path)) {
        if (r["status"] == 206) connections.insert(r["conn"].get<int>());
    }
    EXPECT_GE(connections.size(), 4u);
    Get("/_control?reset=1");
    const Watch w = Finish(task);
    ASSERT_EQ(w.last.State, kStateComplete) << "fail code " << w.last.FailCode;
    EXPECT_EQ(FileSha1(dir_ / "wide.bin"), ServerSha1(path));
    lib_.Delete(task);
}

// The loopback's certificate is self-signed and not trusted by the prefix:
// the task fails at once, with a code of its own (not "bad address").
TEST_F(XldlTest, ACertificateTheMachineDoesNotTrustFailsAtOnceWithItsOwnCode) {
    if (TlsServerBase().empty()) GTEST_SKIP() << "no TLS port: neither openssl nor python3-cryptography was found";
    Get("/_log?clear=1");
    TaskParam p = MakeParam(Use(TlsServerBase() + "/gen/300000?seed=8"), dir_.path(), "tls.bin", false);
    p.Retries = 3;
    TaskHandle task = lib_.CreateTask(&p);
    ASSERT_EQ(lib_.Start(task), 1);
    const Watch w = Finish(task);
    EXPECT_EQ(w.last.State, kStateFailed);
    EXPECT_EQ(w.last.FailCode, kFailCertificate);
    EXPECT_FALSE(kv::FileExists(dir_ / "tls.bin"));
    const auto log = nlohmann::json::parse(Get("/_log"));
    EXPECT_EQ(log["tls_accepted"].get<int>(), 1) << "no retries";
    lib_.Delete(task);

    kv::HttpClient http;
    std::string body;
    int status = 0;
    const kv::Status s = http.GetText(Use(TlsServerBase() + "/gen/10?k=v"), body, status);
    Said(s.error);
    EXPECT_FALSE(s.ok);
    EXPECT_NE(s.error.find("certificate"), std::string::npos) << s.error;
}

// Past 32 bits: offsets, lengths, the state file and the final length. In the
// first run the server cuts every answer at a byte past 4 GiB; the task is
// stopped there and resumed.
TEST_F(XldlTest, AFileLargerThanFourGigabytesIsStoppedAndResumedPastTheMark) {
    ULARGE_INTEGER free_bytes{};
    ASSERT_TRUE(GetDiskFreeSpaceExW(kv::ToWide(dir_.path()).c_str(), &free_bytes, nullptr, nullptr));
    if (free_bytes.QuadPart < 10ULL << 30) {
        GTEST_SKIP() << "needs 10 GB free beside the test's folder, has " << (free_bytes.QuadPart >> 20) << " MiB";
    }
    const std::int64_t size = (4LL << 30) + (1 << 20);
    const std::int64_t hold_at = (4LL << 30) + (512 << 10);
    const std::string gen = "/gen/" + std::to_string(size);
    const std::string path = gen + "?seed=29";
    Get("/_control?path=" + gen + "&cutat=" + std::to_string(hold_at));
    TaskParam p = Param(path, "big4g.bin", true, 8);
    p.Retries = 1000;  // it keeps trying to get past the cut until stopped
    TaskHandle task = lib_.CreateTask(&p);
    ASSERT_EQ(lib_.Start(task), 1);
    Watch w = Poll(task, [&](const TaskInfo& i) { return i.DownloadedSize >= hold_at; }, std::chrono::seconds(480));
    ASSERT_EQ(w.last.State, kStateDownloading) << "fail code " << w.last.FailCode;
    EXPECT_EQ(w.last.TotalSize, size);
    EXPECT_EQ(w.last.DownloadedSize, hold_at);
    ASSERT_EQ(lib_.Stop(task), 1);
    w = Poll(task, [](const TaskInfo& i) { return i.State == kStatePaused; });
    ASSERT_EQ(w.last.State, kStatePaused);
    const auto state = kv::ReadFileBytes(dir_ / "big4g.bin.td.cfg");
    ASSERT_TRUE(state) << state.error;
    const auto parsed = ParseResume(*state);
    ASSERT_TRUE(parsed);
    EXPECT_EQ(parsed->validator.size, size);
    EXPECT_EQ(parsed->DoneBytes(), hold_at);
    EXPECT_EQ(parsed->HighestDone(), hold_at);
    std::set<int> connections;
    for (const auto& r : RequestsFor(path)) connections.insert(r["conn"].get<int>());
    EXPECT_GE(connections.size(), 8u) << "parallel ranges";

    Get("/_control?reset=1");
    Get("/_log?clear=1");
    ASSERT_EQ(lib_.Start(task), 1);
    w = Finish(task);
    ASSERT_EQ(w.last.State, kStateComplete) << "fail code " << w.last.FailCode;
    EXPECT_EQ(w.last.DownloadedSize, size);
    const auto requests = RequestsFor(path);
    ASSERT_EQ(requests.size(), 1u);
    EXPECT_EQ(RangeStart(requests[0]), hold_at);
    WIN32_FILE_ATTRIBUTE_DATA about{};
    ASSERT_TRUE(GetFileAttributesExW(kv::ToWide(dir_ / "big4g.bin").c_str(), GetFileExInfoStandard, &about));
    EXPECT_EQ((static_cast<std::int64_t>(about.nFileSizeHigh) << 32) | about.nFileSizeLow, size);
    EXPECT_EQ(FileSha1(dir_ / "big4g.bin"), ServerSha1(path));
    lib_.Delete(task);
    DeleteFileW(kv::ToWide(dir_ / "big4g.bin").c_str());
}

}  // namespace
