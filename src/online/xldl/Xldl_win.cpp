// xldl.dll: our download library on WinINet. One task downloads one address
// into SavePath + FileName; partial data lives in "<target>.td" and its
// bookkeeping in "<target>.td.cfg" until the file is complete and checked.
#include <windows.h>
#include <bcrypt.h>
#include <wininet.h>
#include <winioctl.h>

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

#include "base/Fingerprint.h"
#include "base/WinInetUrl.h"
#include "online/XldlApi.h"
#include "online/xldl/Segments.h"

namespace kv::xl {
namespace {

constexpr std::int64_t kParallelThreshold = 8LL << 20;  // smaller files use one connection
constexpr std::int64_t kMinPiece = 1LL << 20;           // never split off less than this
// Each request asks for a bounded piece of its range, read to its end before
// the next is asked for on the same kept-alive connection. Closing a request
// with its body half read makes WinINet drain the rest first (in 1 KiB reads,
// for as long as data keeps coming), so work is taken over only above what a
// request asked for, never by cutting one short. A piece is sized to last
// about kPieceMs at the connection's speed: long enough that the round trip
// between pieces costs little, short enough that the end of the download
// does not wait long for one slow connection.
constexpr std::int64_t kFirstPiece = kMinPiece;
constexpr std::int64_t kMaxPiece = 64LL << 20;
constexpr std::int64_t kPieceMs = 2000;
constexpr int kDefaultConnections = 8;
constexpr int kMaxConnections = 16;
constexpr DWORD kDefaultTimeoutMs = 30000;
constexpr int kDefaultRetries = 5;
constexpr int kMaxRestarts = 3;
// Large reads: each one is a trip through WinINet's locks and a file write.
constexpr DWORD kReadChunk = 256 * 1024;
constexpr DWORD kHashChunk = 1024 * 1024;
// The state is saved (after a flush of the data it describes) at most this
// often, and when a run ends. A flush holds the writers up while the cache
// goes to the disk (measured: every 3 s cost a third of a loopback
// download's speed); after a crash, at most this much is fetched again.
constexpr ULONGLONG kSaveEveryMs = 10000;
// How long XL_UnInit waits for the tasks to end. A worker stuck in a call
// that nothing interrupts (a write to a dead network share; under Wine a read
// with no data, until its time-out) is left running, and the library then
// reports that it must stay loaded.
constexpr DWORD kUnInitBoundMs = 5000;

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

std::string UpperAscii(std::string s) {
    for (char& c : s) {
        if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
    }
    return s;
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
// the new text, never half of one; the move is written through, so it does
// not sit in the cache behind the data it describes.
bool WriteSmallFileAtomic(const std::wstring& path, const std::string& text) {
    const std::wstring temp = path + L".new";
    HANDLE h = CreateFileW(temp.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, 0, nullptr);
    if (h == INVALID_HANDLE_VALUE) return false;
    DWORD written = 0;
    const bool ok = WriteFile(h, text.data(), static_cast<DWORD>(text.size()), &written, nullptr) &&
                    written == text.size() && FlushFileBuffers(h);
    CloseHandle(h);
    return ok && MoveFileExW(temp.c_str(), path.c_str(), MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH);
}

std::wstring QueryHeader(HINTERNET request, DWORD which) {
    wchar_t buf[1024];
    DWORD size = sizeof buf;
    if (!HttpQueryInfoW(request, which, buf, &size, nullptr)) return {};
    return std::wstring(buf, size / sizeof(wchar_t));
}

// The address the answer came from: after redirects, not the one asked for.
std::wstring FinalUrl(HINTERNET request) {
    DWORD size = 0;
    InternetQueryOptionW(request, INTERNET_OPTION_URL, nullptr, &size);
    if (size == 0) return {};
    std::wstring url(size / sizeof(wchar_t) + 1, L'\0');
    size = static_cast<DWORD>(url.size() * sizeof(wchar_t));
    if (!InternetQueryOptionW(request, INTERNET_OPTION_URL, url.data(), &size)) return {};
    url.resize(wcslen(url.c_str()));
    return url;
}

// One WinINet session for every task of the process: connections to a
// server are kept alive and reused from one task to the next.
std::mutex g_session_lock;
HINTERNET g_session = nullptr;

HINTERNET SharedSession() {
    std::lock_guard guard(g_session_lock);
    if (!g_session) g_session = InternetOpenW(L"Kelvarin-xldl", INTERNET_OPEN_TYPE_PRECONFIG, nullptr, nullptr, 0);
    return g_session;
}

void CloseSharedSession() {
    std::lock_guard guard(g_session_lock);
    if (g_session) InternetCloseHandle(g_session);
    g_session = nullptr;
}

class AlgorithmHandle {
public:
    explicit AlgorithmHandle(LPCWSTR id) {
        if (BCryptOpenAlgorithmProvider(&h_, id, nullptr, 0) < 0) h_ = nullptr;
    }
    ~AlgorithmHandle() {
        if (h_) BCryptCloseAlgorithmProvider(h_, 0);
    }
    AlgorithmHandle(const AlgorithmHandle&) = delete;
    AlgorithmHandle& operator=(const AlgorithmHandle&) = delete;
    BCRYPT_ALG_HANDLE Get() const { return h_; }

private:
    BCRYPT_ALG_HANDLE h_ = nullptr;
};

class HashHandle {
public:
    explicit HashHandle(BCRYPT_ALG_HANDLE alg) {
        if (!alg || BCryptCreateHash(alg, &h_, nullptr, 0, nullptr, 0, 0) < 0) h_ = nullptr;
    }
    ~HashHandle() {
        if (h_) BCryptDestroyHash(h_);
    }
    HashHandle(const HashHandle&) = delete;
    HashHandle& operator=(const HashHandle&) = delete;
    BCRYPT_HASH_HANDLE Get() const { return h_; }

private:
    BCRYPT_HASH_HANDLE h_ = nullptr;
};

// Outcome of one attempt at one piece of the file.
enum class Fetch { Done, Transient, Timeout, Fatal, Changed, Stopped };

enum class Check { Match, Mismatch, Stopped, Unreadable };

class Task {
public:
    explicit Task(const TaskParam& p) {
        url_ = Wide(p.Url, kUrlChars);
        address_key_ = AddressKey(Utf8(url_));
        folder_ = Wide(p.SavePath, kPathChars);
        if (!folder_.empty() && folder_.back() != L'\\' && folder_.back() != L'/') folder_ += L'\\';
        target_ = folder_ + Wide(p.FileName, kPathChars);
        resume_ = p.IsResume != 0;
        connections_ = p.Connections > 0 ? std::min(p.Connections, kMaxConnections) : kDefaultConnections;
        timeout_ = p.TimeoutMs > 0 ? static_cast<DWORD>(p.TimeoutMs) : kDefaultTimeoutMs;
        retries_ = p.Retries > 0 ? p.Retries : kDefaultRetries;
        expected_size_ = std::max<std::int64_t>(p.ExpectedSize, 0);
        hash_kind_ = p.ExpectedHashKind;
        expected_hash_ = UpperAscii(Utf8(Wide(p.ExpectedHash, kHashChars)));
        if (expected_hash_.empty()) hash_kind_ = kHashNone;
        stop_event_ = CreateEventW(nullptr, TRUE, FALSE, nullptr);
        ended_event_ = CreateEventW(nullptr, TRUE, TRUE, nullptr);
    }
    ~Task() {
        Stop(true);
        Join();
        if (stop_event_) CloseHandle(stop_event_);
        if (ended_event_) CloseHandle(ended_event_);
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
        ResetEvent(ended_event_);
        thread_ = std::thread([this] {
            Run();
            SetEvent(ended_event_);
        });
        return true;
    }

    // True once the run has ended (or none was started) within `ms`.
    bool WaitEnded(DWORD ms) { return WaitForSingleObject(ended_event_, ms) == WAIT_OBJECT_0; }

    // Closing the task's request handles makes its blocked sends and reads
    // return at once. The session is shared with other tasks, so a forced
    // stop has nothing more to close; a worker that is stuck elsewhere (a
    // write to a dead network share) ends when that call returns.
    bool Stop(bool /*force*/) {
        std::vector<std::pair<HINTERNET, HINTERNET>> open;
        {
            std::lock_guard guard(lock_);
            if (state_ != kStateDownloading && state_ != kStateStartPending && state_ != kStateStopPending) {
                return false;
            }
            state_ = kStateStopPending;
            stop_ = true;
            SetEvent(stop_event_);
            open.swap(open_);
        }
        // Outside the lock: a close may read off what is still arriving
        // first, and the progress queries must not wait for that.
        for (const auto& [request, connection] : open) {
            InternetCloseHandle(request);
            InternetCloseHandle(connection);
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
        info.TotalSize = validator_.size > 0 ? validator_.size : expected_size_;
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

    // The saved state, when it provably describes the file at this address
    // and the partial data is there to back it; the ".td" is then open.
    std::optional<ResumeState> LoadResume() {
        if (!Exists(TempPath()) || !Exists(CfgPath())) return std::nullopt;
        std::string text;
        if (!ReadSmallFile(CfgPath(), text)) return std::nullopt;
        std::optional<ResumeState> state = ParseResume(text);
        if (!state || !ResumeRefusal(*state, address_key_, expected_size_).empty()) return std::nullopt;
        HANDLE h = CreateFileW(TempPath().c_str(), GENERIC_READ | GENERIC_WRITE, FILE_SHARE_READ, nullptr,
                               OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
        if (h == INVALID_HANDLE_VALUE) return std::nullopt;
        LARGE_INTEGER length{};
        if (!GetFileSizeEx(h, &length)) {
            CloseHandle(h);
            return std::nullopt;
        }
        // The data was flushed before each save, so a shorter file means the
        // state outlived its data (a copy, a repair, another program): the
        // ranges it cannot back are fetched again.
        RestartRangesBeyond(*state, length.QuadPart);
        for (auto& s : state->segments) s.busy = false;
        file_ = h;
        return state;
    }

    // One whole try: fresh or resumed bookkeeping, the connections, the
    // check and the final move. Changed means the server's file differs from
    // the one we started on: the caller starts again from byte 0.
    Fetch Attempt(bool resume, std::int32_t& code) {
        {
            std::lock_guard guard(lock_);
            changed_ = false;
            fatal_ = false;
            timed_out_ = false;
            fatal_code_ = 0;
            failures_ = 0;
            effective_url_.clear();
        }
        std::optional<ResumeState> loaded = resume ? LoadResume() : std::nullopt;
        if (!loaded) {
            DeleteFileW(CfgPath().c_str());
            file_ = CreateFileW(TempPath().c_str(), GENERIC_READ | GENERIC_WRITE, FILE_SHARE_READ, nullptr,
                                CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
            if (file_ == INVALID_HANDLE_VALUE) {
                code = kFailCreateFile;
                return Fetch::Fatal;
            }
        }
        {
            std::lock_guard guard(lock_);
            if (loaded) {
                validator_ = loaded->validator;
                segments_ = loaded->segments;
                downloaded_ = loaded->DoneBytes();
            } else {
                validator_ = Validator{};
                segments_ = PlanSegments(kUnknownSize, 1);
                segments_[0].busy = true;
                downloaded_ = 0;
            }
        }
        HINTERNET first = nullptr;  // the opening request, already answered
        Fetch outcome = Fetch::Done;
        if (!loaded) {
            // The opening request asks for the first piece as a range: a 206
            // tells the size and that ranges work, a 200 that they do not.
            outcome = OpenFirst(first);
            if (outcome != Fetch::Done || !first) {
                std::lock_guard guard(lock_);
                segments_[0].busy = false;
            }
        }
        if (outcome == Fetch::Done) outcome = Reserve();
        if (outcome == Fetch::Done) {
            outcome = RunConnections(first);
        } else if (first) {
            Close(first);
        }

        SaveResume();
        bool stopped = false, changed = false, all_done = false, fatal = false;
        {
            std::lock_guard guard(lock_);
            stopped = stop_;
            changed = changed_ || outcome == Fetch::Changed;
            fatal = fatal_;
            all_done = std::all_of(segments_.begin(), segments_.end(), [](const Segment& s) { return s.Done(); });
            code = fatal_code_ ? fatal_code_ : (timed_out_ ? kFailTimeout : kFailUnknown);
        }
        if (!stopped && !changed && outcome == Fetch::Done && !fatal && all_done) return Finish(code);
        CloseFile();
        if (stopped) return Fetch::Stopped;
        if (changed) return Fetch::Changed;
        // A file that does not match what the caller expects is of no use
        // to a later resume either.
        if (code == kFailFileCheck) DiscardPartialData();
        return Fetch::Fatal;
    }

    void CloseFile() {
        if (file_ != INVALID_HANDLE_VALUE) CloseHandle(file_);
        file_ = INVALID_HANDLE_VALUE;
    }

    void DiscardPartialData() {
        DeleteFileW(TempPath().c_str());
        DeleteFileW(CfgPath().c_str());
    }

    // Every byte is written: the data is flushed, checked against what the
    // caller expects, and only then moved onto the target's name.
    Fetch Finish(std::int32_t& code) {
        LARGE_INTEGER length{};
        if (!FlushFileBuffers(file_) || !GetFileSizeEx(file_, &length)) {
            CloseFile();
            code = kFailWriteFile;
            return Fetch::Fatal;
        }
        Check check = Check::Match;
        if (expected_size_ > 0 && length.QuadPart != expected_size_) check = Check::Mismatch;
        if (check == Check::Match) check = Verify(length.QuadPart);
        if (check == Check::Stopped) {
            CloseFile();
            return Fetch::Stopped;
        }
        if (check != Check::Match) {
            CloseFile();
            if (check == Check::Unreadable) {
                code = kFailReadFile;
            } else {
                code = kFailFileCheck;
                DiscardPartialData();
            }
            return Fetch::Fatal;
        }
        // A sparse file (see Reserve) is whole now; tools that copy it later
        // need not know it ever was.
        BY_HANDLE_FILE_INFORMATION about{};
        if (GetFileInformationByHandle(file_, &about) && (about.dwFileAttributes & FILE_ATTRIBUTE_SPARSE_FILE)) {
            FILE_SET_SPARSE_BUFFER dense{FALSE};
            DWORD returned = 0;
            DeviceIoControl(file_, FSCTL_SET_SPARSE, &dense, sizeof dense, nullptr, 0, &returned, nullptr);
        }
        CloseFile();
        if (!MoveFileExW(TempPath().c_str(), target_.c_str(), MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH)) {
            code = kFailRename;
            return Fetch::Fatal;
        }
        DeleteFileW(CfgPath().c_str());
        return Fetch::Done;
    }

    // The finished data against the hash the caller gave, read through the
    // open ".td" handle. A stop ends the check; the state stays complete, so
    // the next run checks again without fetching anything.
    Check Verify(std::int64_t size) {
        if (hash_kind_ == kHashNone) return Check::Match;
        std::vector<std::pair<std::uint64_t, std::uint32_t>> plan;
        LPCWSTR algorithm = nullptr;
        if (hash_kind_ == kHashFingerprint) {
            algorithm = BCRYPT_MD5_ALGORITHM;
            plan = FingerprintPlan(static_cast<std::uint64_t>(size));
        } else if (hash_kind_ == kHashSha1) {
            algorithm = BCRYPT_SHA1_ALGORITHM;
            for (std::int64_t at = 0; at < size; at += kHashChunk) {
                plan.emplace_back(static_cast<std::uint64_t>(at),
                                  static_cast<std::uint32_t>(std::min<std::int64_t>(kHashChunk, size - at)));
            }
        } else {
            return Check::Mismatch;  // a check we cannot make is not passed
        }
        AlgorithmHandle alg(algorithm);
        HashHandle hash(alg.Get());
        if (!hash.Get()) return Check::Unreadable;
        std::vector<unsigned char> buffer;
        for (const auto& [offset, length] : plan) {
            if (StoppedOr(Fetch::Done) == Fetch::Stopped) return Check::Stopped;
            buffer.resize(length);
            OVERLAPPED at{};
            at.Offset = static_cast<DWORD>(offset & 0xFFFFFFFF);
            at.OffsetHigh = static_cast<DWORD>(offset >> 32);
            DWORD got = 0;
            if (!ReadFile(file_, buffer.data(), length, &got, &at) && GetLastError() != ERROR_HANDLE_EOF) {
                return Check::Unreadable;
            }
            if (got > 0 && BCryptHashData(hash.Get(), buffer.data(), got, 0) < 0) return Check::Unreadable;
        }
        DWORD digest_size = 0, ignored = 0;
        BCryptGetProperty(alg.Get(), BCRYPT_HASH_LENGTH, reinterpret_cast<PUCHAR>(&digest_size), sizeof digest_size,
                          &ignored, 0);
        std::vector<unsigned char> digest(digest_size);
        if (digest_size == 0 || BCryptFinishHash(hash.Get(), digest.data(), digest_size, 0) < 0) {
            return Check::Unreadable;
        }
        static const char* hex = "0123456789ABCDEF";
        std::string text;
        for (unsigned char b : digest) {
            text += hex[b >> 4];
            text += hex[b & 15];
        }
        return text == expected_hash_ ? Check::Match : Check::Mismatch;
    }

    // Gives the partial file its full length before ranges are written far
    // into it, so the file system does not grow (and, on NTFS, zero-fill) it
    // piece by piece under the writers. Parallel ranges get a sparse file:
    // NTFS would otherwise fill everything below a far write with zeros
    // first. Too little free space fails now, not hours later.
    Fetch Reserve() {
        std::int64_t size = 0;
        bool parallel = false;
        {
            std::lock_guard guard(lock_);
            size = validator_.size;
            parallel = validator_.ranges && size > kParallelThreshold;
        }
        LARGE_INTEGER current{};
        if (size <= 0 || !GetFileSizeEx(file_, &current) || current.QuadPart >= size) return Fetch::Done;
        ULARGE_INTEGER available{};
        if (GetDiskFreeSpaceExW(folder_.c_str(), &available, nullptr, nullptr) &&
            available.QuadPart < static_cast<ULONGLONG>(size - current.QuadPart)) {
            SetFatal(kFailWriteFile);
            return Fetch::Fatal;
        }
        if (parallel) {
            FILE_SET_SPARSE_BUFFER sparse{TRUE};
            DWORD returned = 0;
            DeviceIoControl(file_, FSCTL_SET_SPARSE, &sparse, sizeof sparse, nullptr, 0, &returned, nullptr);
        }
        LARGE_INTEGER end{};
        end.QuadPart = size;
        if (!SetFilePointerEx(file_, end, nullptr, FILE_BEGIN) || !SetEndOfFile(file_)) {
            SetFatal(kFailWriteFile);
            return Fetch::Fatal;
        }
        return Fetch::Done;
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
        Validator v;
        std::wstring url;
        {
            std::lock_guard guard(lock_);
            if (stop_) return Fetch::Stopped;
            v = validator_;
            url = effective_url_.empty() ? url_ : effective_url_;
        }
        const bool to_final = url != url_;
        HINTERNET session = SharedSession();
        if (!session) return Fetch::Transient;
        const auto parts = CrackUrl(url);
        if (!parts || !parts->IsHttp()) {
            SetFatal(kFailBadAddress);
            return Fetch::Fatal;
        }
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
        HINTERNET request =
            HttpOpenRequestW(connection, L"GET", parts->object.c_str(), nullptr, nullptr, nullptr, flags, 0);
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
            if (!validate) {
                headers += std::to_wstring(kFirstPiece - 1);
            } else if (end != kUnknownSize && v.size > 0 && end < v.size) {
                headers += std::to_wstring(end - 1);
            }
            headers += L"\r\n";
            // If-Range turns a changed file into a plain 200 answer, which
            // starts the download again from byte 0.
            const std::string tag = v.IfRange();
            if (validate && !tag.empty()) headers += L"If-Range: " + FromUtf8(tag) + L"\r\n";
        }
        if (!HttpSendRequestW(request, headers.empty() ? nullptr : headers.c_str(), static_cast<DWORD>(headers.size()),
                              nullptr, 0)) {
            const DWORD e = GetLastError();
            Close(request);
            if (IsCertificateError(e)) {
                SetFatal(kFailCertificate);
                return Fetch::Fatal;
            }
            if (e == ERROR_INTERNET_TIMEOUT) return Fetch::Timeout;
            return StoppedOr(Fetch::Transient);
        }
        // Later pieces go straight to where a redirect led, not through the
        // redirect again for every range.
        const std::wstring final_url = FinalUrl(request);
        if (!final_url.empty() && final_url != url) {
            const auto moved = CrackUrl(final_url);
            if (moved && moved->IsHttp()) {
                std::lock_guard guard(lock_);
                effective_url_ = final_url;
            }
        }
        DWORD status = 0, size = sizeof status;
        HttpQueryInfoW(request, HTTP_QUERY_STATUS_CODE | HTTP_QUERY_FLAG_NUMBER, &status, &size, nullptr);
        const std::string etag = Utf8(QueryHeader(request, HTTP_QUERY_ETAG));
        const std::string modified = Utf8(QueryHeader(request, HTTP_QUERY_LAST_MODIFIED));
        const std::wstring length = QueryHeader(request, HTTP_QUERY_CONTENT_LENGTH);
        const std::wstring range_text = QueryHeader(request, HTTP_QUERY_CONTENT_RANGE);
        const auto range = ParseContentRange(Utf8(range_text));
        const std::int64_t declared = length.empty() ? kUnknownSize : _wtoi64(length.c_str());

        if (!validate && status == 416 && range_text == L"bytes */0") {
            // An empty file has no byte 0 to ask for.
            Close(request);
            std::lock_guard guard(lock_);
            validator_ = Validator{0, false, etag, modified};
            segments_ = PlanSegments(0, 1);
            return Fetch::Done;
        }
        if (validate && status == 416) {
            // The range we resumed or split off is no longer inside the file:
            // it shrank, whatever its validators say.
            Close(request);
            std::lock_guard guard(lock_);
            changed_ = true;
            return Fetch::Changed;
        }
        if (status == 404 || status == 410 || (status >= 400 && status < 500 && status != 408 && status != 429 &&
                                               status != 416)) {
            Close(request);
            if (to_final) {
                // A redirect's target may be a signed address that expired:
                // the address we were given leads to a fresh one.
                std::lock_guard guard(lock_);
                if (effective_url_ == url) effective_url_.clear();
                return Fetch::Transient;
            }
            SetFatal(kFailBadAddress);
            return Fetch::Fatal;
        }
        if (status != 200 && status != 206) {
            Close(request);
            return Fetch::Transient;
        }
        if (!validate) {
            // The opening answer decides how the file is fetched.
            std::unique_lock guard(lock_);
            validator_.etag = etag;
            validator_.modified = modified;
            if (status == 206 && range && range->first == 0 && range->total > 0) {
                validator_.ranges = true;
                validator_.size = range->total;
            } else {
                validator_.ranges = false;
                validator_.size = status == 200 ? declared : kUnknownSize;
            }
            if (expected_size_ > 0 && validator_.size >= 0 && validator_.size != expected_size_) {
                // Not the file the caller asked for: nothing of it is fetched.
                fatal_ = true;
                if (!fatal_code_) fatal_code_ = kFailFileCheck;
                guard.unlock();
                Close(request);
                return Fetch::Fatal;
            }
            int parts_count = 1;
            if (validator_.ranges && validator_.size > kParallelThreshold) {
                parts_count = static_cast<int>(
                    std::min<std::int64_t>(connections_, validator_.size / kMinPiece));
            }
            segments_ = PlanSegments(validator_.size, parts_count);
            segments_[0].busy = true;
            // What the answer carries: the first piece, or all of it.
            segments_[0].requested =
                validator_.ranges ? std::min(range->last + 1, segments_[0].end) : segments_[0].end;
            out = request;
            return Fetch::Done;
        }
        if (!v.ranges) {
            // A server without ranges starts every retry at byte 0: the new
            // answer must describe the file the first one did.
            if (status != 200) {
                Close(request);
                return Fetch::Transient;
            }
            if (!SameFile(v, Validator{declared, false, etag, modified})) {
                Close(request);
                std::lock_guard guard(lock_);
                changed_ = true;
                return Fetch::Changed;
            }
            out = request;
            return Fetch::Done;
        }
        const bool same = status == 206 && range && range->first == pos &&
                          SameFile(v, Validator{range->total, true, etag, modified});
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
        constexpr std::size_t kNone = static_cast<std::size_t>(-1);
        int count = 1;
        std::size_t first_index = first ? 0 : kNone;
        std::int64_t first_end = 0;
        if (first) {
            std::lock_guard guard(lock_);
            first_end = segments_[0].requested;
        }
        {
            std::lock_guard guard(lock_);
            // As many connections for a resumed download as for a fresh one:
            // the workers split the ranges that are left between them.
            if (validator_.ranges && validator_.size > kParallelThreshold) count = connections_;
        }
        if (!first) {
            // A resumed download has no opening answer. One request first,
            // so a changed file is found with one request rather than one per
            // connection, and the others go where its redirect led.
            std::optional<std::size_t> index;
            {
                std::lock_guard guard(lock_);
                if (validator_.ranges) index = TakeWork(segments_, kMinPiece);
            }
            if (index) {
                std::int64_t pos = 0;
                {
                    std::lock_guard guard(lock_);
                    Segment& s = segments_[*index];
                    pos = s.pos;
                    s.requested = std::min(s.end, s.pos + kFirstPiece);
                    first_end = s.requested;
                }
                const Fetch f = Open(pos, first_end, true, first);
                if (f == Fetch::Done) {
                    first_index = *index;
                } else {
                    std::lock_guard guard(lock_);
                    segments_[*index].busy = false;
                    first = nullptr;
                    if (f == Fetch::Changed || f == Fetch::Fatal || f == Fetch::Stopped) return f;
                }
            }
        }
        {
            // Counted before any of them starts: one that finds nothing to do
            // is gone before the last is made.
            std::lock_guard guard(lock_);
            active_ = count;
        }
        std::vector<std::thread> workers;
        for (int i = 0; i < count; ++i) {
            HINTERNET given = i == 0 ? first : nullptr;
            const std::size_t index = i == 0 ? first_index : kNone;
            workers.emplace_back([this, given, index, first_end] { Worker(given, index, first_end); });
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

    void Worker(HINTERNET given, std::size_t index, std::int64_t given_end) {
        constexpr std::size_t kNone = static_cast<std::size_t>(-1);
        if (!given) index = kNone;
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
            const Fetch f = FetchSegment(index, given, given_end);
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

    // Fetches one segment to its (possibly shrinking) end, a piece per
    // request, retrying transient failures with a growing pause. `given` is
    // a request already answered for the piece that ends at `given_end`.
    Fetch FetchSegment(std::size_t index, HINTERNET given, std::int64_t given_end) {
        int failures = 0;
        HINTERNET request = given;
        std::int64_t request_end = given_end;
        std::int64_t piece = kFirstPiece;
        for (;;) {
            std::int64_t pos = 0, end = 0;
            bool ranges = false;
            {
                std::lock_guard guard(lock_);
                Segment& s = segments_[index];
                ranges = validator_.ranges;
                if (!ranges && !request) {
                    // Without ranges a retry can only start over.
                    downloaded_ -= s.pos - s.start;
                    s.pos = s.start;
                }
                pos = s.pos;
                end = s.end;
                if (!request) {
                    // Taken over only above this, so it is always read to its end.
                    request_end = ranges ? std::min(end, pos + piece) : end;
                    s.requested = request_end;
                }
            }
            const Fetch early = StoppedOr(Failed() ? Fetch::Fatal : pos >= end ? Fetch::Done : Fetch::Transient);
            if (early != Fetch::Transient) {
                if (request) Close(request);
                return early;
            }
            Fetch f = Fetch::Done;
            if (!request) {
                // A resumed or split piece is checked against the file we began with.
                const bool open_ended = request_end == std::numeric_limits<std::int64_t>::max();
                f = Open(pos, open_ended ? kUnknownSize : request_end, true, request);
            }
            const ULONGLONG began = GetTickCount64();
            bool progressed = false;
            if (f == Fetch::Done) f = Receive(index, request, request_end, progressed);
            request = nullptr;
            if (f == Fetch::Done) {
                std::int64_t now_at = 0;
                {
                    std::lock_guard guard(lock_);
                    now_at = segments_[index].pos;
                    end = segments_[index].end;
                }
                if (now_at >= end) return Fetch::Done;
                // The next piece lasts about kPieceMs at this connection's pace.
                const auto spent = static_cast<std::int64_t>(std::max<ULONGLONG>(GetTickCount64() - began, 1));
                piece = std::clamp((now_at - pos) * kPieceMs / spent, kMinPiece, kMaxPiece);
                failures = 0;
                continue;
            }
            if (f == Fetch::Stopped || f == Fetch::Fatal || f == Fetch::Changed) return f;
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

    // How a body without a declared length may end. The end of a body that
    // runs until the connection closes looks the same as a cut, so it counts
    // only when the caller's size or hash can confirm it. So does a chunked
    // body: WinINet decodes the chunks itself and reads a body cut before its
    // final chunk as a clean end (measured under Wine), so the final chunk
    // cannot be seen from here.
    Fetch EndWithoutLength(std::size_t index) {
        Segment& s = segments_[index];
        if (hash_kind_ != kHashNone || (expected_size_ > 0 && s.pos == expected_size_)) {
            s.end = s.pos;
            validator_.size = s.pos;
            return Fetch::Done;
        }
        if (expected_size_ > 0 && s.pos < expected_size_) return Fetch::Transient;
        fatal_ = true;
        if (!fatal_code_) fatal_code_ = kFailFileCheck;
        return Fetch::Fatal;
    }

    // Reads the answer into the file at the segment's position until the end
    // of what the request asked for. An end of data before that is a failure
    // even when WinINet calls it a clean end (it does so for a cut connection).
    Fetch Receive(std::size_t index, HINTERNET request, std::int64_t request_end, bool& progressed) {
        std::vector<char> buffer(kReadChunk);
        for (;;) {
            std::int64_t pos = 0, end = 0;
            {
                std::lock_guard guard(lock_);
                pos = segments_[index].pos;
                end = std::min(segments_[index].end, request_end);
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
                if (validator_.size == kUnknownSize && !validator_.ranges) return EndWithoutLength(index);
                return Fetch::Transient;
            }
            if (expected_size_ > 0 && pos + got > expected_size_) {
                // More than the caller's size: not the file it asked for.
                Close(request);
                SetFatal(kFailFileCheck);
                return Fetch::Fatal;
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

    // Only a state that a later run could use is written: ranges of a known
    // size, and a validator to prove the file unchanged.
    void SaveResume() {
        std::string text;
        {
            std::lock_guard guard(lock_);
            if (!validator_.ranges || validator_.size <= 0 || !validator_.Identifies()) return;
            text = FormatResume(ResumeState{address_key_, validator_, segments_});
        }
        // The ranges above were written before they were counted; flushing now
        // puts every byte they claim on the disk before the record does, so a
        // power loss cannot leave a record that claims bytes the file lacks.
        if (file_ == INVALID_HANDLE_VALUE || !FlushFileBuffers(file_)) return;
        WriteSmallFileAtomic(CfgPath(), text);
    }

    std::wstring url_;
    std::string address_key_;
    std::wstring folder_;
    std::wstring target_;
    bool resume_ = false;
    int connections_ = kDefaultConnections;
    DWORD timeout_ = kDefaultTimeoutMs;
    int retries_ = kDefaultRetries;
    std::int64_t expected_size_ = 0;
    std::int32_t hash_kind_ = kHashNone;
    std::string expected_hash_;  // upper-case hex
    HANDLE stop_event_ = nullptr;
    HANDLE ended_event_ = nullptr;  // set while no run is under way
    HANDLE file_ = INVALID_HANDLE_VALUE;  // the ".td" file while a run lasts

    std::mutex lock_;  // everything below
    std::condition_variable done_cv_;
    std::thread thread_;
    std::vector<std::pair<HINTERNET, HINTERNET>> open_;  // requests (and their connections) a stop closes
    std::wstring effective_url_;  // where the last redirect led; "" for the given address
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
using TaskMap = std::map<Task*, std::shared_ptr<Task>>;
std::mutex g_lock;
TaskMap g_tasks;
// Tasks XL_UnInit gave up waiting for; they end when their stuck call returns
// (or with the process). The library stays loaded meanwhile.
std::vector<std::shared_ptr<Task>> g_left_running;

Task* Find(TaskHandle h) {
    const auto it = g_tasks.find(static_cast<Task*>(h));
    return it == g_tasks.end() ? nullptr : it->second.get();
}

// For calls that may take a while (a stop closes connections), so they run
// without the global lock: the task lives until the caller is done with it.
std::shared_ptr<Task> Share(TaskHandle h) {
    std::lock_guard guard(g_lock);
    const auto it = g_tasks.find(static_cast<Task*>(h));
    return it == g_tasks.end() ? nullptr : it->second;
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
    return SharedSession() ? 1 : 0;
}

std::int32_t KV_XL_CALL XL_UnInit() {
    TaskMap tasks;
    {
        std::lock_guard guard(g_lock);
        tasks.swap(g_tasks);
    }
    for (auto& [raw, task] : tasks) task->Stop(true);
    // One bound for all of them: the host is closing.
    const ULONGLONG deadline = GetTickCount64() + kUnInitBoundMs;
    bool all_ended = true;
    for (auto& [raw, task] : tasks) {
        const ULONGLONG now = GetTickCount64();
        if (!task->WaitEnded(now < deadline ? static_cast<DWORD>(deadline - now) : 0)) {
            all_ended = false;
            std::lock_guard guard(g_lock);
            g_left_running.push_back(task);
        }
    }
    tasks.clear();  // the ended ones: their threads are joined at once
    if (!all_ended) return 0;
    CloseSharedSession();
    return 1;
}

TaskHandle KV_XL_CALL XL_CreateTask(TaskParam* param) {
    if (!param) return nullptr;
    auto task = std::make_shared<Task>(*param);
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
    const std::shared_ptr<Task> t = Share(task);
    return t && t->Stop(false) ? 1 : 0;
}

std::int32_t KV_XL_CALL XL_ForceStopTask(TaskHandle task) {
    const std::shared_ptr<Task> t = Share(task);
    return t && t->Stop(true) ? 1 : 0;
}

std::int32_t KV_XL_CALL XL_DeleteTask(TaskHandle task) {
    std::shared_ptr<Task> owned;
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
    bool gone = true;
    for (const char* suffix : kPartialSuffixes) {
        std::wstring path = probe.Target();
        for (const char* c = suffix; *c; ++c) path += static_cast<wchar_t>(*c);
        DeleteFileW(path.c_str());
        gone = gone && !Exists(path);
    }
    return gone ? 1 : 0;
}

}  // extern "C"
