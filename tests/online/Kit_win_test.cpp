// The fixture component kit (tools/make-kit) as the program meets it: the
// update document fetched from the loopback server, every relative address
// resolved against the document's own, every served file fingerprinted by
// the program's own code and compared with what the document says.
#include <windows.h>

#include <gtest/gtest.h>

#include <cstdlib>
#include <nlohmann/json.hpp>

#include "base/File.h"
#include "base/Fingerprint.h"
#include "base/HttpClient.h"
#include "base/Win.h"
#include "support/Scratch.h"

namespace kv {
namespace {

std::string KitUrl() {
    const char* url = std::getenv("KELVARIN_TEST_KIT_URL");
    return url ? url : "";
}

// The test executable's folder: the kit is built beside it.
std::string ExeFolder() {
    wchar_t path[MAX_PATH * 4];
    const DWORD n = GetModuleFileNameW(nullptr, path, static_cast<DWORD>(std::size(path)));
    std::string exe = FromWide(std::wstring(path, n));
    return exe.substr(0, exe.find_last_of('\\'));
}

struct Served {
    std::string what;
    std::string url;    // as the document gives it
    std::string hash;
    std::int64_t size = -1;
};

std::vector<Served> ItemsOf(const nlohmann::json& doc) {
    std::vector<Served> out;
    auto add_items = [&](const nlohmann::json& items) {
        if (!items.is_array()) return;
        for (const auto& item : items) {
            out.push_back({item.value("name", "?"), item.value("url", ""), item.value("hash", ""),
                           item.value("size", std::int64_t{-1})});
        }
    };
    add_items(doc.value("basic", nlohmann::json::array()));
    for (const auto& branch : doc.value("branch", nlohmann::json::array()))
        add_items(branch.value("file", nlohmann::json::array()));
    if (doc.contains("update") && doc["update"].is_object()) {
        const auto& u = doc["update"];
        out.push_back({"update", u.value("url", ""), u.value("filehash", ""), -1});
    }
    return out;
}

TEST(FixtureKit, ServedFilesMatchTheirFingerprints) {
    const std::string doc_url = KitUrl();
    ASSERT_FALSE(doc_url.empty()) << "KELVARIN_TEST_KIT_URL is not set: run under tests/servers/with-server --kit";
    HttpClient http;
    std::string body;
    int status = 0;
    ASSERT_TRUE(http.GetText(doc_url, body, status));
    ASSERT_EQ(status, 200);
    const auto doc = nlohmann::json::parse(body, nullptr, false);
    ASSERT_TRUE(doc.is_object()) << body.substr(0, 200);
    EXPECT_EQ(doc.value("enable", ""), "true");

    const std::vector<Served> items = ItemsOf(doc);
    ASSERT_GE(items.size(), 12u);
    test::ScratchFolder dir("kit");
    ASSERT_TRUE(dir.ok());
    int n = 0;
    for (const Served& item : items) {
        SCOPED_TRACE(item.what);
        ASSERT_FALSE(item.url.empty());
        EXPECT_EQ(item.url.find("://"), std::string::npos) << "addresses are relative: the kit moves between servers";
        const Result<std::string> url = CombineUrl(doc_url, item.url);
        ASSERT_TRUE(url) << url.error;
        const std::string file = dir / ("f" + std::to_string(n++));
        const Status got = http.DownloadToFile(*url, file);
        ASSERT_TRUE(got) << *url << ": " << got.error;
        EXPECT_EQ(FileFingerprint(file), item.hash) << *url;
        if (item.size >= 0) {
            const Result<std::string> bytes = ReadFileBytes(file);
            ASSERT_TRUE(bytes);
            EXPECT_EQ(static_cast<std::int64_t>(bytes->size()), item.size);
        }
    }
}

TEST(FixtureKit, LiesBesideTheTestExecutable) {
    // Tests that need the files without the server (a component folder made
    // from the kit) find the same kit here.
    const std::string local = ExeFolder() + "\\kit\\v1\\";
    ASSERT_TRUE(FileExists(local + "update.json")) << local;
    const Result<std::string> text = ReadFileBytes(local + "update.json");
    ASSERT_TRUE(text);
    const auto doc = nlohmann::json::parse(*text, nullptr, false);
    ASSERT_TRUE(doc.is_object());
    for (const auto& item : doc["basic"]) {
        if (item.value("type", 1) != 1) continue;
        std::string rel = item.value("name", "");
        EXPECT_EQ(FileFingerprint(local + rel), item.value("hash", "")) << rel;
    }
}

}  // namespace
}  // namespace kv
