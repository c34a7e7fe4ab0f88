/*
 * Fetches web addresses through WinINet. GetText and PostForm gather the body into a string, and
 * DownloadToFile streams it into a temporary file that replaces the target. All three go through
 * Impl::Run, which checks the address, opens a session, connection and request with the client's
 * time-outs, sends, reads the status and Content-Length, and feeds each body piece to a sink. Run
 * publishes its request handle in Impl::current under the mutex so that Abort, from another
 * thread, can close it.
 */
#include "base/HttpClient.h"
#include "base/WinInetUrl.h"

#include <windows.h>
#include <wininet.h>

#include <atomic>
#include <cstdio>
#include <mutex>

#include "base/File.h"
#include "base/SafeJoin.h"
#include "base/UrlText.h"
#include "base/Win.h"

namespace kv {
namespace {

// Owns one WinINet handle and closes it with InternetCloseHandle; Release gives it up unclosed,
// which Run needs once Abort has closed the request.
class NetHandle {
public:
    NetHandle() = default;
    explicit NetHandle(HINTERNET h) : h_(h) {}
    ~NetHandle() { Reset(); }
    NetHandle(const NetHandle&) = delete;
    NetHandle& operator=(const NetHandle&) = delete;
    HINTERNET Get() const { return h_; }
    explicit operator bool() const { return h_ != nullptr; }
    void Reset(HINTERNET h = nullptr) {
        if (h_) InternetCloseHandle(h_);
        h_ = h;
    }
    HINTERNET Release() { return std::exchange(h_, nullptr); }

private:
    HINTERNET h_ = nullptr;
};

// Maps a WinINet or socket code to logged text: time-outs and cancellation get words, certificate
// refusals keep the number. ERROR_INVALID_HANDLE counts as aborted because Abort closes the handle
// under a running call.
std::string NetErrorText(std::string_view what, DWORD code) {
    std::string text = std::string(what) + ": ";
    if (code == ERROR_INTERNET_TIMEOUT || code == WSAETIMEDOUT) return text + "timed out";
    if (code == ERROR_INTERNET_OPERATION_CANCELLED || code == ERROR_INVALID_HANDLE) return text + "aborted";
    if (IsCertificateError(code)) return text + "the server's certificate was refused (" + std::to_string(code) + ")";
    return text + "network error " + std::to_string(code);
}

// Run calls this on the session, the connection and the request, so every level carries the same
// values.
void SetTimeoutsOn(HINTERNET h, const HttpTimeouts& t) {
    DWORD connect = t.connect_ms, send = t.send_ms, receive = t.receive_ms;
    InternetSetOptionW(h, INTERNET_OPTION_CONNECT_TIMEOUT, &connect, sizeof connect);
    InternetSetOptionW(h, INTERNET_OPTION_SEND_TIMEOUT, &send, sizeof send);
    InternetSetOptionW(h, INTERNET_OPTION_RECEIVE_TIMEOUT, &receive, sizeof receive);
    // Wine honours the receive time-out of a blocked body read only through
    // the data-receive option of the request handle.
    InternetSetOptionW(h, INTERNET_OPTION_DATA_RECEIVE_TIMEOUT, &receive, sizeof receive);
    InternetSetOptionW(h, INTERNET_OPTION_DATA_SEND_TIMEOUT, &send, sizeof send);
}

int HexValue(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

// Decodes %XX escapes; a '%' without two hex digits after it stays as it is, so "a%2" and "a%zz"
// come back unchanged, and '+' is left alone.
std::string PercentDecode(std::string_view s) {
    std::string out;
    for (std::size_t i = 0; i < s.size(); ++i) {
        if (s[i] == '%' && i + 2 < s.size()) {
            const int hi = HexValue(s[i + 1]), lo = HexValue(s[i + 2]);
            if (hi >= 0 && lo >= 0) {
                out += static_cast<char>(hi * 16 + lo);
                i += 2;
                continue;
            }
        }
        out += s[i];
    }
    return out;
}

// Letters, digits and -_.~ pass, a space becomes '+', and every other byte, each byte of a UTF-8
// character included, becomes %XX: "a b&" gives "a+b%26".
std::string PercentEncode(std::string_view s) {
    static const char* hex = "0123456789ABCDEF";
    std::string out;
    for (unsigned char c : s) {
        if ((c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-' ||
            c == '_' || c == '.' || c == '~') {
            out += static_cast<char>(c);
        } else if (c == ' ') {
            out += '+';
        } else {
            out += '%';
            out += hex[c >> 4];
            out += hex[c & 15];
        }
    }
    return out;
}

}  // namespace

struct HttpClient::Impl {
    HttpTimeouts timeouts;
    // Guards `current` between Run and Abort; `aborted` is atomic so it can also be read outside
    // the lock.
    std::mutex lock;
    HINTERNET current = nullptr;  // the request handle of the use in progress
    std::atomic<bool> aborted{false};

    // Sink gets each piece of the body; returning false ends the transfer.
    template <class Sink>
    Status Run(const std::string& url, const wchar_t* verb, const std::string& extra_headers,
               const std::string& payload, int& status, Sink&& sink);
};

template <class Sink>
Status HttpClient::Impl::Run(const std::string& url, const wchar_t* verb, const std::string& extra_headers,
                             const std::string& payload, int& status, Sink&& sink) {
    // Stays 0 when the use fails before a status line is read.
    status = 0;
    // Error texts name the address as the log may: callers log them.
    if (!IsAllowedUrl(url)) return Status::Fail("address not allowed: " + UrlForLog(url));
    if (aborted) return Status::Fail("aborted");
    const std::wstring wurl = ToWide(url);
    const auto url_parts = CrackUrl(wurl);
    if (!url_parts) return Status::Fail("bad address: " + UrlForLog(url));
    const bool secure = url_parts->Secure();
    const std::wstring& object = url_parts->object;

    // Each use builds its own session, connection and request; only the time-outs and the abort
    // state outlive it.
    NetHandle session(InternetOpenW(L"Kelvarin", INTERNET_OPEN_TYPE_PRECONFIG, nullptr, nullptr, 0));
    if (!session) return Status::Fail(NetErrorText("open", GetLastError()));
    SetTimeoutsOn(session.Get(), timeouts);
    NetHandle connection(InternetConnectW(session.Get(), url_parts->host.c_str(), url_parts->port,
                                          url_parts->UserOrNull(), url_parts->PasswordOrNull(), INTERNET_SERVICE_HTTP, 0, 0));
    if (!connection) return Status::Fail(NetErrorText("connect", GetLastError()));
    SetTimeoutsOn(connection.Get(), timeouts);
    // Always fetch from the server, with no cache write, cookies or WinINet dialogs.
    DWORD flags = INTERNET_FLAG_RELOAD | INTERNET_FLAG_NO_CACHE_WRITE | INTERNET_FLAG_PRAGMA_NOCACHE |
                  INTERNET_FLAG_NO_UI | INTERNET_FLAG_NO_COOKIES;
    if (secure) flags |= INTERNET_FLAG_SECURE;
    NetHandle request(HttpOpenRequestW(connection.Get(), verb, object.c_str(), nullptr, nullptr, nullptr, flags, 0));
    if (!request) return Status::Fail(NetErrorText("request", GetLastError()));
    SetTimeoutsOn(request.Get(), timeouts);
    {
        std::lock_guard guard(lock);
        // Checked again under the lock: an Abort that ran since the first check found no handle to
        // close, and the use would otherwise run on.
        if (aborted) return Status::Fail("aborted");
        current = request.Get();
    }
    // From here on Abort may close the request handle; whoever takes it out of
    // `current` closes it, exactly once.
    auto finish = [&](Status s) {
        std::lock_guard guard(lock);
        // If `current` still holds this request, Run takes it back and the NetHandle closes it;
        // otherwise Abort already closed it, so it is released to avoid a second close.
        if (current == request.Get()) {
            current = nullptr;
        } else {
            request.Release();
        }
        // An abort landing after the last read still turns success into failure.
        if (aborted && s.ok) return Status::Fail("aborted");
        return s;
    };

    const std::wstring headers = ToWide(extra_headers);
    if (!HttpSendRequestW(request.Get(), headers.empty() ? nullptr : headers.c_str(),
                          static_cast<DWORD>(headers.size()),
                          payload.empty() ? nullptr : const_cast<char*>(payload.data()),
                          static_cast<DWORD>(payload.size()))) {
        // A send or read broken by Abort closing the handle reports "aborted" instead of the
        // handle error.
        return finish(Status::Fail(aborted ? std::string("aborted") : NetErrorText("send", GetLastError())));
    }
    DWORD code = 0, size = sizeof code;
    if (!HttpQueryInfoW(request.Get(), HTTP_QUERY_STATUS_CODE | HTTP_QUERY_FLAG_NUMBER, &code, &size, nullptr)) {
        return finish(Status::Fail(NetErrorText("status", GetLastError())));
    }
    status = static_cast<int>(code);
    long long expected = -1;
    wchar_t length_text[32] = {};
    size = sizeof length_text;
    // Without a Content-Length header `expected` stays -1 and the short-body check is skipped.
    if (HttpQueryInfoW(request.Get(), HTTP_QUERY_CONTENT_LENGTH, length_text, &size, nullptr)) {
        expected = _wtoi64(length_text);
    }
    char buffer[16384];
    long long received = 0;
    for (;;) {
        DWORD got = 0;
        if (!InternetReadFile(request.Get(), buffer, sizeof buffer, &got)) {
            return finish(Status::Fail(aborted ? std::string("aborted") : NetErrorText("receive", GetLastError())));
        }
        if (got == 0) break;
        received += got;
        // A sink that refuses a piece ends the use with a storage failure.
        if (!sink(std::string_view(buffer, got))) return finish(Status::Fail("could not store the body"));
    }
    // WinINet reports a server that closes mid-body as a clean end.
    if (expected >= 0 && received < expected) {
        // For example, 4000 bytes received of a declared 10000 fails as "body cut short: 4000 of
        // 10000 bytes".
        return finish(Status::Fail("body cut short: " + std::to_string(received) + " of " +
                                   std::to_string(expected) + " bytes"));
    }
    return finish(Status::Ok());
}

HttpClient::HttpClient(HttpTimeouts timeouts) : impl_(std::make_unique<Impl>()) { impl_->timeouts = timeouts; }
HttpClient::~HttpClient() = default;

void HttpClient::SetTimeouts(HttpTimeouts timeouts) { impl_->timeouts = timeouts; }

Status HttpClient::GetText(const std::string& url, std::string& body, int& status) {
    body.clear();
    return impl_->Run(url, L"GET", "", "", status, [&](std::string_view piece) {
        body.append(piece);
        return true;
    });
}

// The fields become the form-encoded payload; the content type goes as an extra header.
Status HttpClient::PostForm(const std::string& url, const HttpFormFields& fields, std::string& body, int& status) {
    body.clear();
    return impl_->Run(url, L"POST", "Content-Type: application/x-www-form-urlencoded\r\n", FormEncode(fields), status,
                      [&](std::string_view piece) {
                          body.append(piece);
                          return true;
                      });
}

Status HttpClient::DownloadToFile(const std::string& url, const std::string& path) {
    // The temporary file is made in the folder of `path` (the user's temp folder when `path` has
    // none) with the "dl" prefix.
    auto temp = MakeTempFile(ParentFolder(path), "dl");
    if (!temp) return Status::Fail(temp.error);
    const std::wstring wtemp = ToWide(*temp);
    HANDLE file = CreateFileW(wtemp.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (file == INVALID_HANDLE_VALUE) {
        DeleteFileIfExists(*temp);
        return Status::Fail(LastErrorText("create " + *temp));
    }
    int status = 0;
    Status s = impl_->Run(url, L"GET", "", "", status, [&](std::string_view piece) {
        // Pieces of a non-200 answer are refused, so its body never reaches the file and Run
        // fails; a non-200 answer with an empty body gets its status named below.
        if (status != 200) return false;
        DWORD written = 0;
        return WriteFile(file, piece.data(), static_cast<DWORD>(piece.size()), &written, nullptr) &&
               written == piece.size();
    });
    // Flushed and closed on every outcome: the handle was opened without sharing and must be
    // closed before the move or the delete.
    const bool flushed = FlushFileBuffers(file) != 0;
    CloseHandle(file);
    if (s.ok && status != 200) s = Status::Fail("HTTP status " + std::to_string(status));
    if (s.ok && !flushed) s = Status::Fail(LastErrorText("flush " + *temp));
    if (s.ok && !MoveFileExW(wtemp.c_str(), ToWide(path).c_str(), MOVEFILE_REPLACE_EXISTING)) {
        s = Status::Fail(LastErrorText("move to " + path));
    }
    // On any failure the temporary file is removed and `path` is left as it was.
    if (!s.ok) DeleteFileIfExists(*temp);
    return s;
}

// Under the lock, so Run cannot register or take back its handle meanwhile; closing the request
// makes a blocked send or read return.
void HttpClient::Abort() {
    std::lock_guard guard(impl_->lock);
    impl_->aborted = true;
    if (impl_->current) InternetCloseHandle(std::exchange(impl_->current, nullptr));
}

void HttpClient::ResetAbort() { impl_->aborted = false; }
bool HttpClient::Aborted() const { return impl_->aborted; }

Result<std::string> CombineUrl(const std::string& base, const std::string& relative) {
    const std::wstring wbase = ToWide(base), wrel = ToWide(relative);
    DWORD size = 0;
    // This first call has no buffer and only learns the needed size; the extra character is
    // trimmed by the length the second call reports.
    InternetCombineUrlW(wbase.c_str(), wrel.c_str(), nullptr, &size, ICU_NO_ENCODE);
    std::wstring out(size + 1, L'\0');
    size = static_cast<DWORD>(out.size());
    if (!InternetCombineUrlW(wbase.c_str(), wrel.c_str(), out.data(), &size, ICU_NO_ENCODE)) {
        return Result<std::string>::Fail("cannot combine " + UrlForLog(base) + " and " + UrlForLog(relative));
    }
    out.resize(size);
    std::string url = FromWide(out);
    if (!IsAllowedUrl(url)) return Result<std::string>::Fail("address not allowed: " + UrlForLog(url));
    return Result<std::string>::Ok(std::move(url));
}

std::string UrlFileName(const std::string& url) {
    std::string_view s = url;
    const auto scheme = s.find("://");
    if (scheme != std::string_view::npos) s.remove_prefix(scheme + 3);
    s = s.substr(0, s.find_first_of("?#"));
    const auto slash = s.find('/');
    if (slash == std::string_view::npos) return "";
    s.remove_prefix(slash);
    return PercentDecode(s.substr(s.rfind('/') + 1));
}

// Fields are joined by '&' in order as name=value: {a:"1 2", b:"x"} gives "a=1+2&b=x", and no
// fields give "".
std::string FormEncode(const HttpFormFields& fields) {
    std::string out;
    for (const auto& [name, value] : fields) {
        if (!out.empty()) out += '&';
        out += PercentEncode(name) + '=' + PercentEncode(value);
    }
    return out;
}

}  // namespace kv
