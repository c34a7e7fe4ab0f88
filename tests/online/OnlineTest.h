#pragma once
// What the online tests against the loopback server share: its addresses
// (KELVARIN_TEST_HTTP, and KELVARIN_TEST_HTTPS for the TLS port, both set by
// tests/servers/with-server), and a fixture that captures the program's log
// while a test runs and, at its end, fails the test when the log (or an error
// text the test hands over) holds the query, fragment or user information of
// an address the test used. Download addresses carry signed tokens and
// credentials; only what names the file may reach the log.
#include <gtest/gtest.h>

#include <cstdlib>
#include <mutex>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

#include "support/LogCapture.h"

namespace kv::test {

inline std::string ServerBase() {
    const char* addr = std::getenv("KELVARIN_TEST_HTTP");
    return addr && *addr ? std::string("http://") + addr : std::string();
}

inline std::string TlsServerBase() {
    const char* addr = std::getenv("KELVARIN_TEST_HTTPS");
    return addr && *addr ? std::string("https://") + addr : std::string();
}

class OnlineTest : public ::testing::Test {
protected:
    void SetUp() override { log_.emplace(); }
    void TearDown() override {
        if (log_) {
            std::istringstream lines(log_->Text());
            for (std::string line; std::getline(lines, line);) Said(line);
            log_.reset();
        }
        std::scoped_lock guard(lock_);
        for (const std::string& secret : secrets_) {
            for (const std::string& text : texts_) {
                EXPECT_EQ(text.find(secret), std::string::npos)
                    << "'" << secret << "' of an address reached the log or an error text: " << text;
            }
        }
    }

    // `url` as given, remembered for the scan at the end of the test.
    std::string Use(const std::string& url) {
        std::scoped_lock guard(lock_);
        const auto add = [this](std::string secret) {
            if (!secret.empty()) secrets_.push_back(std::move(secret));
        };
        const auto scheme = url.find("://");
        const std::size_t host = scheme == std::string::npos ? 0 : scheme + 3;
        const std::size_t at = url.substr(host, url.find_first_of("/\\?#", host) - host).rfind('@');
        if (at != std::string::npos) {
            const std::string user_info = url.substr(host, at);
            add(user_info);
            if (user_info.find(':') != std::string::npos) add(user_info.substr(user_info.find(':') + 1));
        }
        const std::size_t fragment = url.find('#');
        const std::size_t query = url.find('?');
        if (fragment != std::string::npos) add(url.substr(fragment + 1));
        if (query != std::string::npos && query < fragment) add(url.substr(query + 1, fragment - query - 1));
        return url;
    }
    // Some line of the log so far holds `part`.
    bool Logged(const std::string& part) { return log_ && log_->Text().find(part) != std::string::npos; }
    // A text a caller would log or show (an error text), scanned like the log.
    void Said(const std::string& text) {
        std::scoped_lock guard(lock_);
        texts_.push_back(text);
    }

private:
    std::optional<LogCapture> log_;
    std::mutex lock_;
    std::vector<std::string> secrets_;
    std::vector<std::string> texts_;
};

}  // namespace kv::test
