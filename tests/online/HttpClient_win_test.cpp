// The web client against the loopback test server (KELVARIN_TEST_HTTP, set by
// tests/servers/with-server), and its address helpers.
#include "base/HttpClient.h"

#include <gtest/gtest.h>
#include <windows.h>

#include <chrono>
#include <cstdlib>
#include <string>
#include <thread>

#include <nlohmann/json.hpp>

#include "base/Crypto.h"
#include "base/File.h"
#include "base/Win.h"
#include "online/OnlineTest.h"
#include "support/Scratch.h"

namespace {

std::string Server() { return kv::test::ServerBase(); }

class HttpClientTest : public kv::test::OnlineTest {
protected:
    // Faults set through the control endpoint stay on the server, so they are reset before and
    // after each test.
    void SetUp() override {
        OnlineTest::SetUp();
        if (Server().empty()) GTEST_SKIP() << "KELVARIN_TEST_HTTP not set: run through tests/servers/with-server";
        Control("reset=1");
    }
    void TearDown() override {
        if (!Server().empty()) Control("reset=1");
        OnlineTest::TearDown();
    }
    // Sends `query` to the server's control endpoint and requires a 200 answer; "reset=1" clears
    // every fault.
    static void Control(const std::string& query) {
        kv::HttpClient http;
        std::string body;
        int status = 0;
        ASSERT_TRUE(http.GetText(Server() + "/_control?" + query, body, status).ok);
        ASSERT_EQ(status, 200);
    }
    // Counts the requests for `path` in the server's JSON request log, or returns -1 when the log
    // cannot be fetched.
    static int RequestsFor(const std::string& path) {
        kv::HttpClient http;
        std::string body;
        int status = 0;
        if (!http.GetText(Server() + "/_log", body, status).ok) return -1;
        int n = 0;
        const auto log = nlohmann::json::parse(body);
        for (const auto& r : log["requests"]) n += r["path"] == path;
        return n;
    }
};

TEST_F(HttpClientTest, GetTextReportsBodyStatusAndFailures) {
    // `fault` applies only to /gen/1000. `ok` means the transfer finished, whatever the HTTP
    // status. For example, a 500 or 404 still yields ok with its status, while a body cut short of
    // its Content-Length fails. body_size is checked only for the ok cases.
    struct Case {
        const char* path;
        const char* fault;  // for /gen/1000
        bool ok;
        int status;
        std::size_t body_size;
    } cases[] = {
        {"/gen/1000", "", true, 200, 1000},
        {"/gen/1000", "status=500", true, 500, 5},     // any answer is a response
        {"/nothing", "", true, 404, 9},
        {"/gen/1000", "cut=400", false, 200, 400},     // shorter than Content-Length
        {"/gen/1000", "stall=1", false, 200, 0},       // receive time-out
        {"/gen/1000", "chunked=1", true, 200, 1000},   // no length: the end is the end
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.path) + " " + c.fault);
        // Clears the previous case's fault before this case sets its own.
        Control("reset=1");
        if (*c.fault) Control(std::string("path=/gen/1000&") + c.fault);
        kv::HttpClient http({2000, 2000, 1000});
        std::string body;
        int status = 0;
        // Use records "sig=S1G" as a secret and Said hands over the error text, so the fixture
        // fails the test if the signature shows up in either.
        const kv::Status s = http.GetText(Use(Server() + c.path + "?sig=S1G"), body, status);
        Said(s.error);
        EXPECT_EQ(s.ok, c.ok) << s.error;
        EXPECT_EQ(status, c.status);
        if (c.ok) {
            EXPECT_EQ(body.size(), c.body_size);
        }
    }
}

// Other schemes, an empty address, one with no scheme and one with no host all fail without a
// request, leaving status 0. The last address makes Use record "user:pw", "pw", "token=T0KEN" and
// "frag" as secrets that the error text must not contain.
TEST_F(HttpClientTest, OnlyWebAddressesAreFetched) {
    for (const char* url : {"ftp://127.0.0.1/x", "file:///c:/windows/win.ini", "", "127.0.0.1/x", "http://",
                            "ftp://user:pw@127.0.0.1/x?token=T0KEN#frag"}) {
        SCOPED_TRACE(url);
        kv::HttpClient http;
        std::string body = "old";
        int status = -1;
        const kv::Status s = http.GetText(Use(url), body, status);
        Said(s.error);  // error texts name the address as the log may
        EXPECT_FALSE(s.ok);
        EXPECT_EQ(status, 0);
    }
}

TEST_F(HttpClientTest, DownloadToFileWritesOnlyACompleteAnswer) {
    kv::test::ScratchFolder dir("http");
    ASSERT_TRUE(dir.ok());
    const std::string target = dir / "file.bin";
    kv::HttpClient http({2000, 2000, 2000});
    // seed=4 makes the server generate the same 300000 bytes again, so the SHA-1 it computes over
    // that address must match the file's.
    ASSERT_TRUE(http.DownloadToFile(Server() + "/gen/300000?seed=4", target).ok);
    auto bytes = kv::ReadFileBytes(target);
    ASSERT_TRUE(bytes);
    std::string expect, body;
    int status = 0;
    ASSERT_TRUE(http.GetText(Server() + "/_sha1?url=/gen/300000%3Fseed%3D4", expect, status).ok);
    EXPECT_EQ(kv::HashHex(kv::HashAlgorithm::Sha1, *bytes), expect);

    // A failed download leaves the earlier file as it was and no leftovers.
    Control("path=/gen/300000&cut=1000");
    EXPECT_FALSE(http.DownloadToFile(Server() + "/gen/300000?seed=4", target).ok);
    EXPECT_FALSE(http.DownloadToFile(Server() + "/missing", target).ok);
    auto again = kv::ReadFileBytes(target);
    ASSERT_TRUE(again);
    EXPECT_EQ(*again, *bytes);
    WIN32_FIND_DATAW found{};
    // Counts plain files in the folder (skipping "." and ".."): exactly one means no partial or
    // temporary download was left behind.
    HANDLE find = FindFirstFileW((kv::ToWide(dir.path()) + L"\\*").c_str(), &found);
    int files = 0;
    if (find != INVALID_HANDLE_VALUE) {
        do {
            files += !(found.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY);
        } while (FindNextFileW(find, &found));
        FindClose(find);
    }
    EXPECT_EQ(files, 1);
}

TEST_F(HttpClientTest, PostFormSendsEncodedFields) {
    kv::HttpClient http;
    std::string body;
    int status = 0;
    ASSERT_TRUE(http.PostForm(Server() + "/form", {{"name", "a b&c=d"}, {"中", "é+"}}, body, status).ok);
    EXPECT_EQ(status, 200);
    // The server echoes method and path, content type and body. Spaces become "+", "&", "=" and
    // "+" are escaped, and non-ASCII text is sent as percent-encoded UTF-8 bytes.
    EXPECT_EQ(body, "POST /form\napplication/x-www-form-urlencoded\nname=a+b%26c%3Dd&%E4%B8%AD=%C3%A9%2B");
}

TEST_F(HttpClientTest, AbortFromAnotherThreadEndsATransferInProgress) {
    // A trickle that would take minutes. (Wine lets a read that is blocked
    // with no data at all run on to its receive time-out even after the
    // handle is closed, so the server keeps some bytes coming.)
    Control("path=/gen/4000000&rate=40000");
    kv::HttpClient http({20000, 20000, 20000});
    kv::Status result;
    std::string got;
    std::thread reader([&] {
        int status = 0;
        result = http.GetText(Server() + "/gen/4000000", got, status);
    });
    // Waits up to 1000 × 20 ms for the server to log the request, so the abort hits a transfer
    // already under way.
    for (int i = 0; i < 1000 && RequestsFor("/gen/4000000") == 0; ++i) {
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    http.Abort();
    reader.join();
    EXPECT_FALSE(result.ok);
    EXPECT_LT(got.size(), 4000000u);
    EXPECT_TRUE(http.Aborted());

    std::string body;
    int status = 0;
    // The abort flag persists: later requests fail at once until ResetAbort.
    EXPECT_FALSE(http.GetText(Server() + "/gen/10", body, status).ok) << "an abort lasts until reset";
    http.ResetAbort();
    EXPECT_TRUE(http.GetText(Server() + "/gen/10", body, status).ok);
}

// Relative paths resolve against the base's folder, ".." climbs one level, a leading "/" replaces
// the whole path, and an absolute https address replaces the base. An ftp target or a file base is
// refused.
TEST(HttpAddresses, CombineUrlResolvesAndRefuses) {
    struct Case {
        const char* base;
        const char* relative;
        const char* expect;  // nullptr: refused
    } cases[] = {
        {"http://h/a/b.txt", "c.txt", "http://h/a/c.txt"},
        {"http://h/a/b/", "../x.zip", "http://h/a/x.zip"},
        {"http://h/a/b.txt", "/root.txt", "http://h/root.txt"},
        {"http://h/a", "https://o/y", "https://o/y"},
        {"http://h/a", "ftp://o/y", nullptr},
        {"file:///c:/x", "y", nullptr},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.base) + " + " + c.relative);
        const auto r = kv::CombineUrl(c.base, c.relative);
        if (c.expect) {
            ASSERT_TRUE(r) << r.error;
            EXPECT_EQ(*r, c.expect);
        } else {
            EXPECT_FALSE(r);
        }
    }
}

// The query and fragment are cut off before the last "/" is found, so "x=1/2" and "part/2" do not
// count. A trailing slash or no path gives "", and percent escapes are decoded as UTF-8.
TEST(HttpAddresses, UrlFileNameIsTheLastPathComponent) {
    struct Case {
        const char* url;
        const char* name;
    } cases[] = {
        {"http://h/a/b.zip?x=1/2#f", "b.zip"},
        {"http://h/dir/", ""},
        {"http://h", ""},
        {"https://h:8080/%E4%B8%AD%20x.txt", "中 x.txt"},
        {"http://h/a.iso#part/2", "a.iso"},
    };
    for (const auto& c : cases) EXPECT_EQ(kv::UrlFileName(c.url), c.name) << c.url;
}

TEST(HttpAddresses, FormEncodeEscapesReservedBytes) {
    EXPECT_EQ(kv::FormEncode({}), "");
    // The unreserved characters "~-._" pass through; a space becomes "+".
    EXPECT_EQ(kv::FormEncode({{"a b", "x&y=z"}, {"k", "~-._"}}), "a+b=x%26y%3Dz&k=~-._");
}

}  // namespace
