/*
 * Checks UrlForLog, which shortens an address for the log. It keeps the scheme, host, port and
 * path, drops any user part before the host, and cuts everything from the first '?' or '#'.
 */
#include "base/UrlText.h"

#include <gtest/gtest.h>

namespace kv {
namespace {

TEST(UrlForLog, KeepsWhatNamesTheFileAndDropsCredentialsQueryAndFragment) {
    // A '\\' ends the host part just as '/' does, so an '@' after either is kept. A query or
    // fragment goes even when there is no path, and text with no scheme is still cut at '?'.
    const struct {
        const char* url;
        const char* logged;
    } rows[] = {
        {"https://dl.example/a/b.iso", "https://dl.example/a/b.iso"},
        {"https://dl.example:8443/a/b.iso?token=x&sig=y#part", "https://dl.example:8443/a/b.iso"},
        {"http://user:pw@dl.example/b.iso", "http://dl.example/b.iso"},
        {"http://user@dl.example", "http://dl.example"},
        {"http://us@er:p@ss@dl.example/x?y", "http://dl.example/x"},  // the host follows the last "@"
        {"http://dl.example/path@with-at/file", "http://dl.example/path@with-at/file"},
        {"http://dl.example\\back@slash", "http://dl.example\\back@slash"},
        {"http://user:pw@dl.example?only=query", "http://dl.example"},
        {"http://dl.example#frag@x", "http://dl.example"},
        {"not an address?secret", "not an address"},
        {"", ""},
    };
    for (const auto& row : rows) EXPECT_EQ(UrlForLog(row.url), row.logged) << row.url;
}

}  // namespace
}  // namespace kv
