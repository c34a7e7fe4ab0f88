// xldl.dll: our download library on WinINet. One task downloads one address
// into SavePath + FileName; partial data lives in "<target>.td" and its
// bookkeeping in "<target>.td.cfg" until the file is complete.
#include <windows.h>
#include <wininet.h>

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <limits>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "base/WinInetUrl.h"
#include "online/XldlApi.h"
#include "online/xldl/Segments.h"

namespace kv::xl {
namespace {

constexpr std::int64_t kParallelThreshold = 8LL << 20;  // smaller files use one connection
constexpr std::int64_t kMinPiece = 1LL << 20;           // never split off less than this
constexpr int kDefaultConnections = 4;
constexpr int kMaxConnections = 16;
constexpr DWORD kDefaultTimeoutMs = 30000;
constexpr int kDefaultRetries = 5;
constexpr int kMaxRestarts = 3;
constexpr DWORD kReadChunk = 64 * 1024;
constexpr ULONGLONG kSaveEveryMs = 1000;

std::wstring Wide(const char16_t* s, std::size_t cap) {
    std::wstring out;
    for (std::size_t i = 0; i < cap && s[i]; ++i) out += static_cast<wchar_t>(s[i]);
    return out;
}

std::string Utf8(const std::wstring& w) {
    if (w.empty()) return {};
    const int n = WideCharToMultiByte(CP_UTF8, 0, w.data(), static_cast<int>(w.size()), nullptr, 0, nullptr, nullptr);
    std::string out(static_cast<std::size_t>(n), '\0');
    WideCharToMultiByte(CP_UTF8, 0, w.data(), static_cast<int>(w.size()), out.data(), n, nullptr, nullptr);
    return out;
}

std::wstring FromUtf8(const std::string& s) {
    if (s.empty()) return {};
    const int n = MultiByteToWideChar(CP_UTF8, 0, s.data(), static_cast<int>(s.size()), nullptr, 0);
    std::wstring out(static_cast<std::size_t>(n), L'\0');
    MultiByteToWideChar(CP_UTF8, 0, s.data(), static_cast<int>(s.size()), out.data(), n);
    return out;
}

bool Exists(const std::wstring& path) {
    const DWORD a = GetFileAttributesW(path.c_str());
    return a != INVALID_FILE_ATTRIBUTES && !(a & FILE_ATTRIBUTE_DIRECTORY);
}

bool ReadSmallFile(const std::wstring& path, std::string& out) {
    HANDLE h = CreateFileW(path.c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING, 0, nullptr);
    if (h == INVALID_HANDLE_VALUE) return false;
    char buf[4096];
    DWORD got = 0;
    out.clear();
    while (ReadFile(h, buf, sizeof buf, &got, nullptr) && got > 0 && out.size() < (1u << 20)) out.append(buf, got);
    CloseHandle(h);
    return true;
}

// The bookkeeping file is replaced in one move so a crash leaves the old or
// the new text, never half of one.
bool WriteSmallFileAtomic(const std::wstring& path, const std::string& text) {
    const std::wstring temp = path + L".new";
    HANDLE h = CreateFileW(temp.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, 0, nullptr);
    if (h == INVALID_HANDLE_VALUE) return false;
    DWORD written = 0;
    const bool ok = WriteFile(h, text.data(), static_cast<DWORD>(text.size()), &written, nullptr) &&
                    written == text.size() && FlushFileBuffers(h);
    CloseHandle(h);
    return ok && MoveFileExW(temp.c_str(), path.c_str(), MOVEFILE_REPLACE_EXISTING);
}

std::wstring QueryHeader(HINTERNET request, DWORD which) {
    wchar_t buf[1024];
    DWORD size = sizeof buf;
    if (!HttpQueryInfoW(request, which, buf, &size, nullptr)) return {};
    return std::wstring(buf, size / sizeof(wchar_t));
}

// Outcome of one attempt at one piece of the file.
enum class Fetch { Done, Transient, Timeout, Fatal, Changed, Stopped };

class Task {
public:
    explicit Task(const TaskParam& p) {
        url_ = Wide(p.Url, kUrlChars);
        std::wstring folder = Wide(p.SavePath, kPathChars);
        if (!folder.empty() && folder.back() != L'\\' && folder.back() != L'/') folder += L'\\';
        target_ = folder + Wide(p.FileName, kPathChars);
        resume_ = p.IsResume != 0;
        connections_ = p.Connections > 0 ? std::min(p.Connections, kMaxConnections) : kDefaultConnections;
        timeout_ = p.TimeoutMs > 0 ? static_cast<DWORD>(p.TimeoutMs) : kDefaultTimeoutMs;
        retries_ = p.Retries > 0 ? p.Retries : kDefaultRetries;
        stop_event_ = CreateEventW(nullptr, TRUE, FALSE, nullptr);
    }
    ~Task() {
        Stop(true);
        Join();
        if (stop_event_) CloseHandle(stop_event_);
    }
    Task(const Task&) = delete;
    Task& operator=(const Task&) = delete;

    bool Start() {
        std::lock_guard guard(lock_);
        if (state_ != kStatePaused && state_ != kStateFailed) return false;
        if (thread_.joinable()) thread_.join();  // a finished earlier run
        stop_ = false;
        ResetEvent(stop_event_);
        fail_code_ = kFailUnknown;
        state_ = kStateStartPending;
        thread_ = std::thread([this] { Run(); });
        return true;
    }

    bool Stop(bool force) {
        std::lock_guard guard(lock_);
        if (state_ != kStateDownloading && state_ != kStateStartPending && state_ != kStateStopPending) return false;
        state_ = kStateStopPending;
        stop_ = true;
        SetEvent(stop_event_);
        // Closing the request handles makes blocked reads return at once.
        for (const auto& [request, connection] : open_) {
            InternetCloseHandle(request);
            InternetCloseHandle(connection);
        }
        open_.clear();
        if (force && session_) {
            InternetCloseHandle(session_);
            session_ = nullptr;
        }
        return true;
    }

    void Join() {
        std::thread t;
        {
            std::lock_guard guard(lock_);
            t = std::move(thread_);
        }
        if (t.joinable()) t.join();
    }

    void Query(TaskInfo& info) {
        std::lock_guard guard(lock_);
        info = TaskInfo{};
        info.State = state_;
        info.FailCode = fail_code_;
        info.TotalSize = std::max<std::int64_t>(validator_.size, 0);
        info.DownloadedSize = downloaded_;
        info.Percent = info.TotalSize > 0 ? static_cast<float>(static_cast<double>(downloaded_) / info.TotalSize) : 0.f;
        if (info.Percent > 1.f) info.Percent = 1.f;
        const ULONGLONG now = GetTickCount64();
        if (state_ != kStateDownloading) {
            speed_ = 0;
        } else if (now - sample_tick_ >= 1000) {
            const std::int64_t delta = downloaded_ - sample_bytes_;
            speed_ = sample_tick_ ? static_cast<std::int32_t>(std::min<std::int64_t>(
                                        delta * 1000 / static_cast<std::int64_t>(now - sample_tick_), INT32_MAX))
                                  : 0;
            sample_tick_ = now;
            sample_bytes_ = downloaded_;
        }
        info.Speed = std::max(speed_, 0);
    }

    const std::wstring& Target() const { return target_; }

private:
    std::wstring TempPath() const { return target_ + L".td"; }
    std::wstring CfgPath() const { return target_ + L".td.cfg"; }

    void Run() {
        {
            std::lock_guard guard(lock_);
            if (!stop_) state_ = kStateDownloading;
            session_ = InternetOpenW(L"Kelvarin-xldl", INTERNET_OPEN_TYPE_PRECONFIG, nullptr, nullptr, 0);
            if (session_) SetTimeouts(session_);
        }
        std::int32_t code = kFailUnknown;
        bool complete = false;
        for (int restarts = 0;; ++restarts) {
            const Fetch outcome = Attempt(restarts == 0 && resume_, code);
            if (outcome == Fetch::Done) {
                complete = true;
                break;
            }
            if (outcome != Fetch::Changed || restarts >= kMaxRestarts) {
                if (outcome == Fetch::Changed) code = kFailFileCheck;
                break;
            }
        }
        std::lock_guard guard(lock_);
        if (session_) InternetCloseHandle(session_);
        session_ = nullptr;
        // What we leave behind is ours to continue from.
        resume_ = true;
        if (complete) {
            state_ = kStateComplete;
        } else if (stop_) {
            state_ = kStatePaused;
        } else {
            fail_code_ = code;
            state_ = kStateFailed;
        }
    }

    void SetTimeouts(HINTERNET h) const {
        DWORD t = timeout_;
        InternetSetOptionW(h, INTERNET_OPTION_CONNECT_TIMEOUT, &t, sizeof t);
        InternetSetOptionW(h, INTERNET_OPTION_SEND_TIMEOUT, &t, sizeof t);
        InternetSetOptionW(h, INTERNET_OPTION_RECEIVE_TIMEOUT, &t, sizeof t);
        InternetSetOptionW(h, INTERNET_OPTION_DATA_RECEIVE_TIMEOUT, &t, sizeof t);
        InternetSetOptionW(h, INTERNET_OPTION_DATA_SEND_TIMEOUT, &t, sizeof t);
    }

    // One whole try: fresh or resumed bookkeeping, the connections, the
    // final move. Changed means the server's file differs from the one we
    // started on: the caller starts again from byte 0.
    Fetch Attempt(bool resume, std::int32_t& code) {
        std::optional<ResumeState> loaded;
        if (resume && Exists(TempPath()) && Exists(CfgPath())) {
            std::string text;
            if (ReadSmallFile(CfgPath(), text)) loaded = ParseResume(text);
        }
        HINTERNET first = nullptr;  // the opening request, already answered
        {
            std::lock_guard guard(lock_);
            changed_ = false;
            fatal_ = false;
            timed_out_ = false;
            fatal_code_ = 0;
            failures_ = 0;
        }
        if (loaded) {
            file_ = CreateFileW(TempPath().c_str(), GENERIC_READ | GENERIC_WRITE, FILE_SHARE_READ, nullptr,
                                OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
        }
        if (file_ == INVALID_HANDLE_VALUE || !loaded) {
            if (file_ != INVALID_HANDLE_VALUE) CloseHandle(file_);
            loaded.reset();
            DeleteFileW(CfgPath().c_str());
            file_ = CreateFileW(TempPath().c_str(), GENERIC_READ | GENERIC_WRITE, FILE_SHARE_READ, nullptr,
                                CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
            if (file_ == INVALID_HANDLE_VALUE) {
                code = kFailCreateFile;
                return Fetch::Fatal;
            }
        }
        Fetch outcome = Fetch::Done;
        if (loaded) {
            std::lock_guard guard(lock_);
            validator_ = loaded->validator;
            segments_ = loaded->segments;
            for (auto& s : segments_) s.busy = false;
            downloaded_ = loaded->DoneBytes();
        } else {
            std::lock_guard guard(lock_);
            validator_ = Validator{};
            segments_ = PlanSegments(kUnknownSize, 1);
            segments_[0].busy = true;
            downloaded_ = 0;
        }
        if (!loaded) {
            // The opening request asks for everything as a range: a 206 tells
            // the size and that ranges work, a 200 that they do not.
            outcome = OpenFirst(first);
            if (outcome != Fetch::Done || !first) {
                std::lock_guard guard(lock_);
                segments_[0].busy = false;
            }
        }
        if (outcome == Fetch::Done) outcome = RunConnections(first);

        SaveResume();
        CloseHandle(file_);
        file_ = INVALID_HANDLE_VALUE;
        std::lock_guard guard(lock_);
        if (stop_) return Fetch::Stopped;
        if (changed_ || outcome == Fetch::Changed) return Fetch::Changed;
        const bool all_done = std::all_of(segments_.begin(), segments_.end(), [](const Segment& s) { return s.Done(); });
        if (outcome == Fetch::Done && !fatal_ && all_done) {
            if (!MoveFileExW(TempPath().c_str(), target_.c_str(), MOVEFILE_REPLACE_EXISTING)) {
                code = kFailRename;
                return Fetch::Fatal;
            }
            DeleteFileW(CfgPath().c_str());
            return Fetch::Done;
        }
        code = fatal_code_ ? fatal_code_ : (timed_out_ ? kFailTimeout : kFailUnknown);
        return Fetch::Fatal;
    }

    Fetch OpenFirst(HINTERNET& first) {
        for (int attempt = 0;; ++attempt) {
            HINTERNET request = nullptr;
            const Fetch f = Open(0, kUnknownSize, false, request);
            if (f == Fetch::Done) {
                first = request;
                return f;
            }
            if (f == Fetch::Timeout) {
                std::lock_guard guard(lock_);
                timed_out_ = true;
            }
            if (f == Fetch::Fatal || f == Fetch::Stopped || f == Fetch::Changed || attempt >= retries_ ||
                !Backoff(attempt)) {
                return f == Fetch::Stopped ? f : Fetch::Fatal;
            }
        }
    }

    // Sends one request for [pos, end) (end unknown: to the end of the file).
    // On Done the request is registered and its answer checked.
    Fetch Open(std::int64_t pos, std::int64_t end, bool validate, HINTERNET& out) {
        HINTERNET session = nullptr;
        Validator v;
        {
            std::lock_guard guard(lock_);
            if (stop_) return Fetch::Stopped;
            session = session_;
            v = validator_;
        }
        if (!session) return Fetch::Fatal;
        const auto parts = CrackUrl(url_);
        if (!parts || !parts->IsHttp()) {
            SetFatal(kFailBadAddress);
            return Fetch::Fatal;
        }
        const std::wstring& object = parts->object;
        HINTERNET connection = InternetConnectW(session, parts->host.c_str(), parts->port, parts->UserOrNull(),
                                                parts->PasswordOrNull(), INTERNET_SERVICE_HTTP, 0, 0);
        if (!connection) return Fetch::Transient;
        SetTimeouts(connection);
        // Large files must not pass through the WinINet cache: it would copy
        // every byte once more and fill the user's cache folder.
        DWORD flags = INTERNET_FLAG_RELOAD | INTERNET_FLAG_NO_CACHE_WRITE | INTERNET_FLAG_PRAGMA_NOCACHE |
                      INTERNET_FLAG_NO_UI | INTERNET_FLAG_NO_COOKIES | INTERNET_FLAG_KEEP_CONNECTION;
        if (parts->Secure()) flags |= INTERNET_FLAG_SECURE;
        // Closing a parent handle closes its children, so the connection
        // handle lives as long as its request.
        HINTERNET request = HttpOpenRequestW(connection, L"GET", object.c_str(), nullptr, nullptr, nullptr, flags, 0);
        if (!request) {
            InternetCloseHandle(connection);
            return Fetch::Transient;
        }
        SetTimeouts(request);
        {
            std::lock_guard guard(lock_);
            if (stop_) {
                InternetCloseHandle(request);
                InternetCloseHandle(connection);
                return Fetch::Stopped;
            }
            open_.emplace_back(request, connection);
        }
        std::wstring headers;
        if (v.ranges || !validate) {
            headers = L"Range: bytes=" + std::to_wstring(pos) + L"-";
            if (end != kUnknownSize && v.size > 0 && end < v.size) headers += std::to_wstring(end - 1);
            headers += L"\r\n";
            // If-Range turns a changed file into a plain 200 answer, which
            // starts the download again from byte 0.
            const std::string& tag = !v.etag.empty() && v.etag.rfind("W/", 0) != 0 ? v.etag : v.modified;
            if (validate && !tag.empty()) headers += L"If-Range: " + FromUtf8(tag) + L"\r\n";
        }
        if (!HttpSendRequestW(request, headers.empty() ? nullptr : headers.c_str(), static_cast<DWORD>(headers.size()),
                              nullptr, 0)) {
            const DWORD e = GetLastError();
            Close(request);
            if (e == ERROR_INTERNET_TIMEOUT) return Fetch::Timeout;
            return StoppedOr(Fetch::Transient);
        }
        DWORD status = 0, size = sizeof status;
        HttpQueryInfoW(request, HTTP_QUERY_STATUS_CODE | HTTP_QUERY_FLAG_NUMBER, &status, &size, nullptr);
        const std::string etag = Utf8(QueryHeader(request, HTTP_QUERY_ETAG));
        const std::string modified = Utf8(QueryHeader(request, HTTP_QUERY_LAST_MODIFIED));
        const std::wstring length = QueryHeader(request, HTTP_QUERY_CONTENT_LENGTH);
        const auto range = ParseContentRange(Utf8(QueryHeader(request, HTTP_QUERY_CONTENT_RANGE)));

        if (!validate && status == 416 && QueryHeader(request, HTTP_QUERY_CONTENT_RANGE) == L"bytes */0") {
            // An empty file has no byte 0 to ask for.
            Close(request);
            std::lock_guard guard(lock_);
            validator_ = Validator{0, false, etag, modified};
            segments_ = PlanSegments(0, 1);
            return Fetch::Done;
        }
        if (status == 404 || status == 410 || (status >= 400 && status < 500 && status != 408 && status != 429 &&
                                               status != 416)) {
            Close(request);
            SetFatal(kFailBadAddress);
            return Fetch::Fatal;
        }
        if (status != 200 && status != 206) {
            Close(request);
            return Fetch::Transient;
        }
        if (!validate) {
            // The opening answer decides how the file is fetched.
            std::lock_guard guard(lock_);
            validator_.etag = etag;
            validator_.modified = modified;
            if (status == 206 && range && range->first == 0 && range->total > 0) {
                validator_.ranges = true;
                validator_.size = range->total;
            } else {
                validator_.ranges = false;
                validator_.size = length.empty() ? kUnknownSize : _wtoi64(length.c_str());
            }
            const int parts_count = validator_.ranges && validator_.size > kParallelThreshold ? connections_ : 1;
            segments_ = PlanSegments(validator_.size, parts_count);
            segments_[0].busy = true;
            out = request;
            return Fetch::Done;
        }
        if (!v.ranges) {
            if (status != 200) {
                Close(request);
                return Fetch::Transient;
            }
            out = request;
            return Fetch::Done;
        }
        const bool same = status == 206 && range && range->first == pos && range->total == v.size &&
                          (v.etag.empty() || etag.empty() || etag == v.etag);
        if (!same) {
            Close(request);
            std::lock_guard guard(lock_);
            changed_ = true;
            return Fetch::Changed;
        }
        out = request;
        return Fetch::Done;
    }

    bool Failed() {
        std::lock_guard guard(lock_);
        return fatal_ || changed_;
    }

    Fetch StoppedOr(Fetch f) {
        std::lock_guard guard(lock_);
        return stop_ ? Fetch::Stopped : f;
    }

    void Close(HINTERNET request) {
        std::lock_guard guard(lock_);
        const auto it = std::find_if(open_.begin(), open_.end(), [&](const auto& p) { return p.first == request; });
        // Not found: Stop closed it already.
        if (it != open_.end()) {
            InternetCloseHandle(it->first);
            InternetCloseHandle(it->second);
            open_.erase(it);
        }
    }

    void SetFatal(std::int32_t code) {
        std::lock_guard guard(lock_);
        fatal_ = true;
        if (!fatal_code_) fatal_code_ = code;
    }

    bool Backoff(int attempt) {
        const DWORD wait = std::min<DWORD>(250u << std::min(attempt, 5), 4000);
        return WaitForSingleObject(stop_event_, wait) == WAIT_TIMEOUT;
    }

    Fetch RunConnections(HINTERNET first) {
        int count = 1;
        {
            std::lock_guard guard(lock_);
            if (validator_.ranges) {
                const std::size_t open = static_cast<std::size_t>(
                    std::count_if(segments_.begin(), segments_.end(), [](const Segment& s) { return !s.Done(); }));
                count = static_cast<int>(std::clamp<std::size_t>(open, 1, static_cast<std::size_t>(connections_)));
                if (validator_.size <= kParallelThreshold) count = 1;
            }
            // Counted before any starts: a worker with nothing to do (an
            // empty file, a resumed file already complete) ends at once, and
            // its end must not come before the count it takes one off.
            active_ = count;
        }
        std::vector<std::thread> workers;
        for (int i = 0; i < count; ++i) {
            HINTERNET given = i == 0 ? first : nullptr;
            workers.emplace_back([this, given] { Worker(given); });
        }
        ULONGLONG last_save = GetTickCount64();
        {
            std::unique_lock guard(lock_);
            while (active_ > 0) {
                done_cv_.wait_for(guard, std::chrono::milliseconds(250));
                if (GetTickCount64() - last_save >= kSaveEveryMs) {
                    guard.unlock();
                    SaveResume();
                    last_save = GetTickCount64();
                    guard.lock();
                }
            }
        }
        for (auto& w : workers) w.join();
        std::lock_guard guard(lock_);
        if (changed_) return Fetch::Changed;
        return fatal_ ? Fetch::Fatal : Fetch::Done;
    }

    void Worker(HINTERNET given) {
        constexpr std::size_t kNone = static_cast<std::size_t>(-1);
        // The opening request already answers for the start of segment 0.
        std::size_t index = given ? 0 : kNone;
        for (;;) {
            if (index == kNone) {
                std::lock_guard guard(lock_);
                if (stop_ || fatal_ || changed_) break;
                if (validator_.ranges) {
                    index = TakeWork(segments_, kMinPiece).value_or(kNone);
                } else if (!segments_[0].busy && !segments_[0].Done()) {
                    segments_[0].busy = true;
                    index = 0;
                }
                if (index == kNone) break;
            }
            const Fetch f = FetchSegment(index, given);
            given = nullptr;
            {
                std::lock_guard guard(lock_);
                segments_[index].busy = false;
            }
            index = kNone;
            if (f != Fetch::Done) break;
        }
        std::lock_guard guard(lock_);
        --active_;
        done_cv_.notify_all();
    }

    // Fetches one segment to its (possibly shrinking) end, retrying transient
    // failures with a growing pause.
    Fetch FetchSegment(std::size_t index, HINTERNET given) {
        int failures = 0;
        HINTERNET request = given;
        for (;;) {
            std::int64_t pos = 0, end = 0;
            bool ranges = false;
            {
                std::lock_guard guard(lock_);
                ranges = validator_.ranges;
                if (!ranges && !request) {
                    // Without ranges a retry can only start over.
                    downloaded_ -= segments_[index].pos - segments_[index].start;
                    segments_[index].pos = segments_[index].start;
                }
                pos = segments_[index].pos;
                end = segments_[index].end;
            }
            const Fetch early = StoppedOr(Failed() ? Fetch::Fatal : pos >= end ? Fetch::Done : Fetch::Transient);
            if (early != Fetch::Transient) {
                if (request) Close(request);
                return early;
            }
            Fetch f = Fetch::Done;
            if (!request) {
                // A resumed or split piece is checked against the file we began with.
                f = Open(pos, end == std::numeric_limits<std::int64_t>::max() ? kUnknownSize : end, true, request);
            }
            bool progressed = false;
            if (f == Fetch::Done) f = Receive(index, request, progressed);
            request = nullptr;
            if (f == Fetch::Done || f == Fetch::Stopped || f == Fetch::Fatal || f == Fetch::Changed) return f;
            if (f == Fetch::Timeout) {
                std::lock_guard guard(lock_);
                timed_out_ = true;
            }
            if (progressed) failures = 0;
            int total = 0;
            {
                std::lock_guard guard(lock_);
                total = ++failures_;
            }
            if (++failures > retries_ || total > retries_ * 8) {
                std::lock_guard guard(lock_);
                fatal_ = true;
                return Fetch::Fatal;
            }
            if (!Backoff(failures - 1)) return Fetch::Stopped;
        }
    }

    // Reads the answer into the file at the segment's position until the
    // segment's end. An end of data before that is a failure even when
    // WinINet calls it a clean end (it does so for a cut connection).
    Fetch Receive(std::size_t index, HINTERNET request, bool& progressed) {
        std::vector<char> buffer(kReadChunk);
        for (;;) {
            std::int64_t pos = 0, end = 0;
            {
                std::lock_guard guard(lock_);
                pos = segments_[index].pos;
                end = segments_[index].end;
                if (stop_) break;
            }
            if (pos >= end) {
                Close(request);
                return Fetch::Done;
            }
            const DWORD want = static_cast<DWORD>(std::min<std::int64_t>(kReadChunk, end - pos));
            DWORD got = 0;
            if (!InternetReadFile(request, buffer.data(), want, &got)) {
                const DWORD e = GetLastError();
                Close(request);
                if (e == ERROR_INTERNET_TIMEOUT || e == WSAETIMEDOUT) return StoppedOr(Fetch::Timeout);
                return StoppedOr(Fetch::Transient);
            }
            if (got == 0) {
                Close(request);
                std::lock_guard guard(lock_);
                if (stop_) return Fetch::Stopped;
                if (validator_.size == kUnknownSize && !validator_.ranges) {
                    // A body without a length ends where the server says.
                    segments_[index].end = segments_[index].pos;
                    validator_.size = segments_[index].pos;
                    return Fetch::Done;
                }
                return Fetch::Transient;
            }
            OVERLAPPED at{};
            at.Offset = static_cast<DWORD>(pos & 0xFFFFFFFF);
            at.OffsetHigh = static_cast<DWORD>(pos >> 32);
            DWORD written = 0;
            if (!WriteFile(file_, buffer.data(), got, &written, &at) || written != got) {
                Close(request);
                SetFatal(kFailWriteFile);
                return Fetch::Fatal;
            }
            progressed = true;
            std::lock_guard guard(lock_);
            segments_[index].pos += got;
            downloaded_ += got;
        }
        Close(request);
        return Fetch::Stopped;
    }

    void SaveResume() {
        std::string text;
        {
            std::lock_guard guard(lock_);
            if (!validator_.ranges || validator_.size <= 0) return;
            ResumeState state{validator_, segments_};
            text = FormatResume(state);
        }
        WriteSmallFileAtomic(CfgPath(), text);
    }

    std::wstring url_;
    std::wstring target_;
    bool resume_ = false;
    int connections_ = kDefaultConnections;
    DWORD timeout_ = kDefaultTimeoutMs;
    int retries_ = kDefaultRetries;
    HANDLE stop_event_ = nullptr;
    HANDLE file_ = INVALID_HANDLE_VALUE;  // the ".td" file while a run lasts

    std::mutex lock_;  // everything below
    std::condition_variable done_cv_;
    std::thread thread_;
    HINTERNET session_ = nullptr;
    std::vector<std::pair<HINTERNET, HINTERNET>> open_;  // requests (and their connections) a stop closes
    std::int32_t state_ = kStatePaused;
    std::int32_t fail_code_ = kFailUnknown;
    std::int32_t fatal_code_ = 0;
    bool stop_ = false;
    bool fatal_ = false;
    bool changed_ = false;
    bool timed_out_ = false;
    int failures_ = 0;
    int active_ = 0;
    Validator validator_;
    std::vector<Segment> segments_;
    std::int64_t downloaded_ = 0;
    ULONGLONG sample_tick_ = 0;
    std::int64_t sample_bytes_ = 0;
    std::int32_t speed_ = 0;
};

// Handles given out are checked against this list, so a stale or foreign
// handle is refused instead of dereferenced. XL_UnInit empties it; a host
// must call it before unloading us, since a task's threads cannot be joined
// while the loader lock is held.
using TaskMap = std::map<Task*, std::unique_ptr<Task>>;
std::mutex g_lock;
TaskMap g_tasks;

Task* Find(TaskHandle h) {
    const auto it = g_tasks.find(static_cast<Task*>(h));
    return it == g_tasks.end() ? nullptr : it->second.get();
}

}  // namespace
}  // namespace kv::xl

using namespace kv::xl;

extern "C" {

std::int32_t KV_XL_CALL XL_Init() {
    // WinINet allows two connections per server by default; parallel ranges
    // need more. The setting is global to the process.
    DWORD conns = 32;
    InternetSetOptionW(nullptr, INTERNET_OPTION_MAX_CONNS_PER_SERVER, &conns, sizeof conns);
    InternetSetOptionW(nullptr, INTERNET_OPTION_MAX_CONNS_PER_1_0_SERVER, &conns, sizeof conns);
    return 1;
}

std::int32_t KV_XL_CALL XL_UnInit() {
    TaskMap tasks;
    {
        std::lock_guard guard(g_lock);
        tasks.swap(g_tasks);
    }
    tasks.clear();  // each task stops and waits for its threads
    return 1;
}

TaskHandle KV_XL_CALL XL_CreateTask(TaskParam* param) {
    if (!param) return nullptr;
    auto task = std::make_unique<Task>(*param);
    if (task->Target().empty() || !param->Url[0] || !param->FileName[0]) return nullptr;
    std::lock_guard guard(g_lock);
    Task* raw = task.get();
    g_tasks.emplace(raw, std::move(task));
    return raw;
}

TaskHandle KV_XL_CALL XL_CreateTaskByURL(const char16_t* url, const char16_t* save_path, const char16_t* file_name,
                                         std::int32_t resume) {
    if (!url || !save_path || !file_name) return nullptr;
    auto param = std::make_unique<TaskParam>();
    *param = TaskParam{};
    auto copy = [](char16_t* to, const char16_t* from, int cap) {
        for (int i = 0; i + 1 < cap && from[i]; ++i) to[i] = from[i];
    };
    copy(param->Url, url, kUrlChars);
    copy(param->SavePath, save_path, kPathChars);
    copy(param->FileName, file_name, kPathChars);
    param->IsResume = resume;
    return XL_CreateTask(param.get());
}

std::int32_t KV_XL_CALL XL_QueryTaskInfoEx(TaskHandle task, TaskInfo* info) {
    if (!info) return 0;
    std::lock_guard guard(g_lock);
    Task* t = Find(task);
    if (!t) return 0;
    t->Query(*info);
    return 1;
}

std::int32_t KV_XL_CALL XL_StartTask(TaskHandle task) {
    std::lock_guard guard(g_lock);
    Task* t = Find(task);
    return t && t->Start() ? 1 : 0;
}

std::int32_t KV_XL_CALL XL_StopTask(TaskHandle task) {
    std::lock_guard guard(g_lock);
    Task* t = Find(task);
    return t && t->Stop(false) ? 1 : 0;
}

std::int32_t KV_XL_CALL XL_ForceStopTask(TaskHandle task) {
    std::lock_guard guard(g_lock);
    Task* t = Find(task);
    return t && t->Stop(true) ? 1 : 0;
}

std::int32_t KV_XL_CALL XL_DeleteTask(TaskHandle task) {
    std::unique_ptr<Task> owned;
    {
        std::lock_guard guard(g_lock);
        const auto it = g_tasks.find(static_cast<Task*>(task));
        if (it == g_tasks.end()) return 0;
        owned = std::move(it->second);
        g_tasks.erase(it);
    }
    owned.reset();  // stops the task and waits, outside the global lock
    return 1;
}

std::int32_t KV_XL_CALL XL_DelTempFile(TaskParam* param) {
    if (!param) return 0;
    Task probe(*param);
    const std::wstring td = probe.Target() + L".td";
    DeleteFileW(td.c_str());
    DeleteFileW((td + L".cfg").c_str());
    return !Exists(td) && !Exists(td + L".cfg") ? 1 : 0;
}

}  // extern "C"
