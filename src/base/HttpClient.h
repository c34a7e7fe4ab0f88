#pragma once
// The plain web client for small texts, pictures and form posts (WinINet).
// Large files go through the download engine instead. Only http:// and
// https:// addresses are accepted (IsAllowedUrl).
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "base/Result.h"

namespace kv {

// Milliseconds; each is set on every request handle of one use.
struct HttpTimeouts {
    unsigned connect_ms = 30000;
    unsigned send_ms = 30000;
    unsigned receive_ms = 30000;
};

using HttpFormFields = std::vector<std::pair<std::string, std::string>>;

class HttpClient {
public:
    explicit HttpClient(HttpTimeouts timeouts = {});
    ~HttpClient();
    HttpClient(const HttpClient&) = delete;
    HttpClient& operator=(const HttpClient&) = delete;

    void SetTimeouts(HttpTimeouts timeouts);

    // A whole response: fails on a refused address, a transfer failure, a
    // time-out, an abort or a body shorter than its Content-Length. Any HTTP
    // status counts as a response; the caller judges `status`.
    Status GetText(const std::string& url, std::string& body, int& status);
    // Form POST (application/x-www-form-urlencoded, UTF-8 values).
    Status PostForm(const std::string& url, const HttpFormFields& fields, std::string& body, int& status);
    // Only a complete 200 answer reaches `path`: the body goes to a temporary
    // file in the same folder that replaces `path` at the end.
    Status DownloadToFile(const std::string& url, const std::string& path);

    // From any thread: the use in progress ends (its blocked read returns)
    // and every later use fails until ResetAbort.
    void Abort();
    void ResetAbort();
    bool Aborted() const;

private:
    struct Impl;
    std::unique_ptr<Impl> impl_;
};

// `relative` resolved against `base` (InternetCombineUrlW); fails unless the
// result is an allowed address.
Result<std::string> CombineUrl(const std::string& base, const std::string& relative);
// The last path component of an address, without query or fragment and
// percent-decoded ("" when the path ends with "/").
std::string UrlFileName(const std::string& url);
// application/x-www-form-urlencoded text of the fields.
std::string FormEncode(const HttpFormFields& fields);

}  // namespace kv
