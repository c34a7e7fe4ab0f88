/*
 * Drives the 7z library through its COM-style interfaces to open a 7z archive, list its items and
 * extract chosen ones to disk. LibraryFor loads the library once per path and hands out its
 * CreateObject function; Archive::Open uses it to make a reader, opens that over a FileInStream
 * with an OpenCallback, and caches every item's properties through ListItems. Archive::Extract
 * maps each chosen index to a destination path, then the library pulls FileOutStream objects from
 * an ExtractCallback item by item, and the callback keeps the first failure. Every object lent to
 * the library is owned by C++ code here and outlives the calls that use it.
 */
#include "shell/SevenZip.h"

#include <windows.h>
#include <objbase.h>
#include <oleauto.h>
#include <propidl.h>

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <map>
#include <mutex>
#include <utility>

#include "base/File.h"
#include "base/Handle.h"
#include "base/Path.h"
#include "base/SafeJoin.h"
#include "base/Text.h"
#include "base/Win.h"
#include "shell/SevenZipSelect.h"

// ---------------------------------------------------------------------------
// The library's interfaces. They live outside the anonymous namespace on
// purpose: for types there the optimiser sees every class derived from them,
// finds none implementing the library's objects, and turns calls into the
// library into calls of the pure-virtual handler.
namespace kv::sevenzip::library {

// Every interface id has the form
// {23170F69-40C1-278A-0000-00gg00ii0000}: g the group, i the interface.

constexpr GUID LibraryIid(unsigned char group, unsigned char id) {
    // The group byte lands fourth and the interface byte sixth among the last eight bytes; for
    // example group 0x06 with id 0x60 gives a tail of 0000-000600600000.
    return GUID{0x23170F69, 0x40C1, 0x278A, {0x00, 0x00, 0x00, group, 0x00, id, 0x00, 0x00}};
}

constexpr GUID kIidProgress = LibraryIid(0x00, 0x05);
constexpr GUID kIidSequentialInStream = LibraryIid(0x03, 0x01);
constexpr GUID kIidSequentialOutStream = LibraryIid(0x03, 0x02);
constexpr GUID kIidInStream = LibraryIid(0x03, 0x03);
constexpr GUID kIidCryptoGetTextPassword = LibraryIid(0x05, 0x10);
constexpr GUID kIidArchiveOpenCallback = LibraryIid(0x06, 0x10);
constexpr GUID kIidArchiveExtractCallback = LibraryIid(0x06, 0x20);
constexpr GUID kIidInArchive = LibraryIid(0x06, 0x60);
// The handler class of the 7z format.
constexpr GUID kClsid7z = {0x23170F69, 0x40C1, 0x278A, {0x10, 0x00, 0x00, 0x01, 0x10, 0x07, 0x00, 0x00}};

// Item properties.
constexpr PROPID kPropPath = 3;
constexpr PROPID kPropIsFolder = 6;
constexpr PROPID kPropSize = 7;
constexpr PROPID kPropAttributes = 9;
constexpr PROPID kPropModified = 12;
constexpr PROPID kPropEncrypted = 15;

// What the library asks a stream for, and how an item came out.
constexpr INT32 kAskExtract = 0;
// Zero is also the per-item success value that SetOperationResult compares against, and
// OperationResultText maps it to an empty text.
constexpr INT32 kResultOk = 0;

// The vtable order below is the library's binary interface. Destructors are
// protected: these objects are never deleted through an interface pointer.
constexpr GUID kIidUnknown = {0x00000000, 0x0000, 0x0000, {0xC0, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x46}};

// Repeats IUnknown's three methods in the same slot order, so pointers to the structs below can be
// passed straight to the library.
struct Unknown7 {
    virtual HRESULT STDMETHODCALLTYPE QueryInterface(REFIID iid, void** out) = 0;
    virtual ULONG STDMETHODCALLTYPE AddRef() = 0;
    virtual ULONG STDMETHODCALLTYPE Release() = 0;
protected:
    ~Unknown7() = default;
};

struct ISequentialInStream7 : Unknown7 {
    virtual HRESULT STDMETHODCALLTYPE Read(void* data, UINT32 size, UINT32* processed) = 0;
protected:
    ~ISequentialInStream7() = default;
};

// Adds Seek after Read; Open takes this seekable form of the stream.
struct IInStream7 : ISequentialInStream7 {
    virtual HRESULT STDMETHODCALLTYPE Seek(INT64 offset, UINT32 origin, UINT64* new_position) = 0;
protected:
    ~IInStream7() = default;
};

struct ISequentialOutStream7 : Unknown7 {
    virtual HRESULT STDMETHODCALLTYPE Write(const void* data, UINT32 size, UINT32* processed) = 0;
protected:
    ~ISequentialOutStream7() = default;
};

struct IProgress7 : Unknown7 {
    virtual HRESULT STDMETHODCALLTYPE SetTotal(UINT64 total) = 0;
    virtual HRESULT STDMETHODCALLTYPE SetCompleted(const UINT64* completed) = 0;
protected:
    ~IProgress7() = default;
};

struct ICryptoGetTextPassword7 : Unknown7 {
    virtual HRESULT STDMETHODCALLTYPE CryptoGetTextPassword(BSTR* password) = 0;
protected:
    ~ICryptoGetTextPassword7() = default;
};

struct IArchiveOpenCallback7 : Unknown7 {
    virtual HRESULT STDMETHODCALLTYPE SetTotal(const UINT64* files, const UINT64* bytes) = 0;
    virtual HRESULT STDMETHODCALLTYPE SetCompleted(const UINT64* files, const UINT64* bytes) = 0;
protected:
    ~IArchiveOpenCallback7() = default;
};

// Derives from the progress interface, so its vtable starts with SetTotal and SetCompleted before
// the per-item methods.
struct IArchiveExtractCallback7 : IProgress7 {
    virtual HRESULT STDMETHODCALLTYPE GetStream(UINT32 index, ISequentialOutStream7** stream, INT32 ask_mode) = 0;
    virtual HRESULT STDMETHODCALLTYPE PrepareOperation(INT32 ask_mode) = 0;
    virtual HRESULT STDMETHODCALLTYPE SetOperationResult(INT32 result) = 0;
protected:
    ~IArchiveExtractCallback7() = default;
};

// Only Open, Close, GetNumberOfItems, GetProperty and Extract are called here; the remaining slots
// keep the declaration matching the library's whole vtable.
struct IInArchive7 : Unknown7 {
    virtual HRESULT STDMETHODCALLTYPE Open(IInStream7* stream, const UINT64* max_check_start,
                                           IArchiveOpenCallback7* callback) = 0;
    virtual HRESULT STDMETHODCALLTYPE Close() = 0;
    virtual HRESULT STDMETHODCALLTYPE GetNumberOfItems(UINT32* count) = 0;
    virtual HRESULT STDMETHODCALLTYPE GetProperty(UINT32 index, PROPID id, PROPVARIANT* value) = 0;
    virtual HRESULT STDMETHODCALLTYPE Extract(const UINT32* indices, UINT32 count, INT32 test_mode,
                                              IArchiveExtractCallback7* callback) = 0;
    virtual HRESULT STDMETHODCALLTYPE GetArchiveProperty(PROPID id, PROPVARIANT* value) = 0;
    virtual HRESULT STDMETHODCALLTYPE GetNumberOfProperties(UINT32* count) = 0;
    virtual HRESULT STDMETHODCALLTYPE GetPropertyInfo(UINT32 index, BSTR* name, PROPID* id, VARTYPE* type) = 0;
    virtual HRESULT STDMETHODCALLTYPE GetNumberOfArchiveProperties(UINT32* count) = 0;
    virtual HRESULT STDMETHODCALLTYPE GetArchivePropertyInfo(UINT32 index, BSTR* name, PROPID* id,
                                                             VARTYPE* type) = 0;
protected:
    ~IInArchive7() = default;
};

using CreateObjectFn = HRESULT(WINAPI*)(const GUID* clsid, const GUID* iid, void** object);

}  // namespace kv::sevenzip::library

namespace kv::sevenzip {
namespace {

using namespace library;

// ---------------------------------------------------------------------------
// Small owners.

// A reference the library handed out.
template <class T>
class LibraryRef {
public:
    LibraryRef() = default;
    ~LibraryRef() { Reset(); }
    // Moving leaves the source empty, so exactly one owner releases the reference.
    LibraryRef(LibraryRef&& other) noexcept : p_(std::exchange(other.p_, nullptr)) {}
    LibraryRef& operator=(LibraryRef&& other) noexcept {
        if (this != &other) {
            // The reference held before is released first, so assigning over a live reference does
            // not leak it.
            Reset();
            p_ = std::exchange(other.p_, nullptr);
        }
        return *this;
    }
    LibraryRef(const LibraryRef&) = delete;
    LibraryRef& operator=(const LibraryRef&) = delete;

    T* operator->() const { return p_; }
    T* Get() const { return p_; }
    explicit operator bool() const { return p_ != nullptr; }
    // Takes over a reference the library returned through a void* out
    // parameter (a void** aimed at p_ would break type-based aliasing).
    void Attach(void* raw) {
        Reset();
        p_ = static_cast<T*>(raw);
    }
    void Reset() {
        // p_ is cleared before Release is called, so the pointer is never released twice.
        if (p_) std::exchange(p_, nullptr)->Release();
    }

private:
    T* p_ = nullptr;
};

// Wraps a PROPVARIANT so that whatever the library stored in it, such as a BSTR path, is freed by
// PropVariantClear when the scope ends.
class Prop {
public:
    Prop() { PropVariantInit(&v_); }
    ~Prop() { PropVariantClear(&v_); }
    Prop(const Prop&) = delete;
    Prop& operator=(const Prop&) = delete;
    // Overloading unary & lets `&p` go straight to GetProperty as a PROPVARIANT*; the real address
    // of a Prop needs std::addressof.
    PROPVARIANT* operator&() { return &v_; }
    const PROPVARIANT& operator*() const { return v_; }

private:
    PROPVARIANT v_;
};

// Accepts only unsigned integers and non-negative signed ones; any other type, or a negative VT_I4
// or VT_I8, yields no value, which ListItems turns into 0.
std::optional<std::uint64_t> PropNumber(const PROPVARIANT& v) {
    switch (v.vt) {
    case VT_UI1: return v.bVal;
    case VT_UI2: return v.uiVal;
    case VT_UI4: return v.ulVal;
    case VT_UI8: return v.uhVal.QuadPart;
    case VT_I4: return v.lVal < 0 ? std::nullopt : std::optional<std::uint64_t>(static_cast<std::uint64_t>(v.lVal));
    case VT_I8:
        return v.hVal.QuadPart < 0 ? std::nullopt : std::optional<std::uint64_t>(static_cast<std::uint64_t>(v.hVal.QuadPart));
    default: return std::nullopt;
    }
}

// A few common codes get fixed texts; S_FALSE is among them because callers here treat any result
// other than S_OK as failure.
std::string HresultText(HRESULT hr) {
    switch (hr) {
    case S_FALSE: return "Cannot open the file as an archive";
    case E_ABORT: return "Operation aborted";
    case E_OUTOFMEMORY: return "Not enough memory";
    case E_NOTIMPL: return "Not implemented";
    case E_INVALIDARG: return "Invalid argument";
    default: break;
    }
    std::string text;
    // Win32-facility codes carry the system error number in their low word, so that number is
    // looked up; other codes go to WinErrorText whole.
    if (HRESULT_FACILITY(hr) == FACILITY_WIN32) text = WinErrorText(static_cast<DWORD>(HRESULT_CODE(hr)));
    else text = WinErrorText(static_cast<DWORD>(hr));
    char code[16];
    std::snprintf(code, sizeof code, "0x%08lX", static_cast<unsigned long>(hr));
    // Example: E_FAIL with no system text gives "Error 0x80004005"; with a text T it gives "T
    // (0x80004005)".
    return text.empty() ? std::string("Error ") + code : text + " (" + code + ")";
}

// ---------------------------------------------------------------------------
// Library loading: once per full path, for the life of the process. The
// module is never unloaded: objects of an earlier archive may still run code
// in it on another thread.

struct LoadedLibrary {
    // Holding the handle keeps the module loaded, and the map entry holding it is never erased.
    UniqueLibrary module;
    CreateObjectFn create = nullptr;
};

// Returns the cached CreateObject of a path already loaded, otherwise loads the module and looks
// the function up; on any failure nothing is cached, so a later call tries again.
Result<CreateObjectFn> LibraryFor(const std::string& dll_file) {
    using R = Result<CreateObjectFn>;
    // A bare name would be searched for along the DLL search path, where a
    // planted copy could win.
    if (!IsAbsolutePath(dll_file)) return R::Fail("the archive library needs a full path: " + dll_file);
    // Function-local statics are built once; the mutex serialises lookups and loads coming from
    // several threads.
    static std::mutex mutex;
    static std::map<std::string, LoadedLibrary> loaded;
    std::lock_guard lock(mutex);
    // Lowercasing lets paths that differ only in ASCII case share one entry, so "C:\Lib\A.DLL" and
    // "c:\lib\a.dll" load once.
    const std::string key = LowerAscii(dll_file);
    if (auto it = loaded.find(key); it != loaded.end()) return R::Ok(it->second.create);

    LoadedLibrary lib;
    // With an absolute path, LOAD_WITH_ALTERED_SEARCH_PATH makes the module's own dependencies
    // resolve from its folder first.
    lib.module.Reset(LoadLibraryExW(ToWide(dll_file).c_str(), nullptr, LOAD_WITH_ALTERED_SEARCH_PATH));
    if (!lib.module) return R::Fail(LastErrorText("cannot load " + dll_file));
    FARPROC proc = GetProcAddress(lib.module.Get(), "CreateObject");
    if (!proc) return R::Fail(dll_file + " is not the archive library (no CreateObject)");
    // Through a generic function pointer: the direct cast between unrelated
    // function types draws a warning.
    lib.create = reinterpret_cast<CreateObjectFn>(reinterpret_cast<void (*)()>(proc));
    // Read before lib is moved into the map.
    const CreateObjectFn create = lib.create;
    loaded.emplace(key, std::move(lib));
    return R::Ok(create);
}

// ---------------------------------------------------------------------------
// Objects lent to the library. Each is owned by this module's C++ code and
// outlives every call that lends it, so the reference count is bookkeeping
// only; it is atomic because the library's worker threads may touch it.

template <class Primary>
class Lent : public Primary {
public:
    // Only counts; reaching zero deletes nothing, because the C++ owner, not the library, ends
    // each object's life.
    ULONG STDMETHODCALLTYPE AddRef() override { return ++refs_; }
    ULONG STDMETHODCALLTYPE Release() override { return --refs_; }

protected:
    ~Lent() = default;
    // The shared tail of QueryInterface: hands out `self`, already cast to the interface asked
    // for, and counts the new reference.
    HRESULT Give(void* self, void** out) {
        *out = self;
        AddRef();
        return S_OK;
    }

private:
    // Starts at one, the owner's own reference.
    std::atomic<ULONG> refs_{1};
};

class FileInStream final : public Lent<IInStream7> {
public:
    // Owns the archive handle, which closes when the stream is destroyed.
    explicit FileInStream(UniqueHandle file) : file_(std::move(file)) {}
    ~FileInStream() = default;

    HRESULT STDMETHODCALLTYPE QueryInterface(REFIID iid, void** out) override {
        if (!out) return E_POINTER;
        // IUnknown and both stream ids resolve to the same pointer, since IInStream7 derives from
        // ISequentialInStream7.
        if (iid == kIidUnknown || iid == kIidSequentialInStream || iid == kIidInStream)
            return Give(static_cast<IInStream7*>(this), out);
        *out = nullptr;
        return E_NOINTERFACE;
    }
    HRESULT STDMETHODCALLTYPE Read(void* data, UINT32 size, UINT32* processed) override {
        DWORD got = 0;
        // The UINT32 request fits ReadFile's DWORD count directly; at end of file ReadFile
        // succeeds with a short or zero count, which is returned with S_OK.
        const BOOL ok = ReadFile(file_.Get(), data, size, &got, nullptr);
        if (processed) *processed = got;
        return ok ? S_OK : HRESULT_FROM_WIN32(GetLastError());
    }
    HRESULT STDMETHODCALLTYPE Seek(INT64 offset, UINT32 origin, UINT64* new_position) override {
        LARGE_INTEGER move;
        move.QuadPart = offset;
        LARGE_INTEGER now{};
        // The library's origins are the Windows ones (begin, current, end).
        if (origin > FILE_END) return STG_E_INVALIDFUNCTION;
        // Example: Seek(-32, FILE_END) moves to 32 bytes before the end and reports that offset
        // back through new_position.
        if (!SetFilePointerEx(file_.Get(), move, &now, origin)) return HRESULT_FROM_WIN32(GetLastError());
        if (new_position) *new_position = static_cast<UINT64>(now.QuadPart);
        return S_OK;
    }

private:
    UniqueHandle file_;
};

// Gives the caller's password to the library and remembers whether it was asked, which
// Archive::Open uses to word its failure. It holds a reference, so the string must outlive it.
class PasswordSource {
public:
    explicit PasswordSource(const std::string& password) : password_(password) {}
    // Each answer is a fresh BSTR converted to UTF-16; under BSTR rules the receiver frees it.
    HRESULT Answer(BSTR* out) {
        if (!out) return E_POINTER;
        // Set before the allocation, so even an answer that fails counts as asked.
        asked_ = true;
        *out = SysAllocString(ToWide(password_).c_str());
        return *out ? S_OK : E_OUTOFMEMORY;
    }
    bool asked() const { return asked_; }

private:
    const std::string& password_;
    // Atomic because the library may ask from one of its worker threads.
    std::atomic<bool> asked_{false};
};

// The password face of a callback: a separate object whose IUnknown is the
// callback's, as the library expects of a queried interface.
template <class Owner>
class PasswordFace final : public ICryptoGetTextPassword7 {
public:
    PasswordFace(Owner& owner, PasswordSource& password) : owner_(owner), password_(password) {}
    ~PasswordFace() = default;
    // Delegating all three IUnknown methods to the owner keeps one identity and one count for the
    // callback, as COM's QueryInterface rules require.
    HRESULT STDMETHODCALLTYPE QueryInterface(REFIID iid, void** out) override { return owner_.QueryInterface(iid, out); }
    ULONG STDMETHODCALLTYPE AddRef() override { return owner_.AddRef(); }
    ULONG STDMETHODCALLTYPE Release() override { return owner_.Release(); }
    HRESULT STDMETHODCALLTYPE CryptoGetTextPassword(BSTR* password) override { return password_.Answer(password); }

private:
    Owner& owner_;
    PasswordSource& password_;
};

// Lent to IInArchive7::Open; progress is ignored and password requests go through the crypto_
// face.
class OpenCallback final : public Lent<IArchiveOpenCallback7> {
public:
    explicit OpenCallback(const std::string& password) : password_(password) {}
    ~OpenCallback() = default;

    HRESULT STDMETHODCALLTYPE QueryInterface(REFIID iid, void** out) override {
        if (!out) return E_POINTER;
        if (iid == kIidUnknown || iid == kIidArchiveOpenCallback)
            return Give(static_cast<IArchiveOpenCallback7*>(this), out);
        if (iid == kIidCryptoGetTextPassword) {
            *out = static_cast<ICryptoGetTextPassword7*>(&crypto_);
            crypto_.AddRef();
            return S_OK;
        }
        *out = nullptr;
        return E_NOINTERFACE;
    }
    HRESULT STDMETHODCALLTYPE SetTotal(const UINT64*, const UINT64*) override { return S_OK; }
    HRESULT STDMETHODCALLTYPE SetCompleted(const UINT64*, const UINT64*) override { return S_OK; }

    bool PasswordAsked() const { return password_.asked(); }

private:
    PasswordSource password_;
    // Declared after password_, so the face is built from a source already constructed.
    PasswordFace<OpenCallback> crypto_{*this, password_};
};

// One output file. The handle closes when the item's result arrives; the
// object itself stays until the whole extraction ends, because the library
// may drop its reference later than that.
class FileOutStream final : public Lent<ISequentialOutStream7> {
public:
    FileOutStream(UniqueHandle file, std::string path) : file_(std::move(file)), path_(std::move(path)) {}
    ~FileOutStream() = default;

    HRESULT STDMETHODCALLTYPE QueryInterface(REFIID iid, void** out) override {
        if (!out) return E_POINTER;
        if (iid == kIidUnknown || iid == kIidSequentialOutStream)
            return Give(static_cast<ISequentialOutStream7*>(this), out);
        *out = nullptr;
        return E_NOINTERFACE;
    }
    HRESULT STDMETHODCALLTYPE Write(const void* data, UINT32 size, UINT32* processed) override {
        // Zero is reported until a whole write succeeds, so a failed call never claims partial
        // progress.
        if (processed) *processed = 0;
        // Writes after Finish or Abandon have closed the handle fail.
        if (!file_) return E_FAIL;
        DWORD written = 0;
        if (!WriteFile(file_.Get(), data, size, &written, nullptr) || written != size) {
            // A full disk reports success with a short count on some systems.
            const DWORD code = GetLastError() ? GetLastError() : ERROR_DISK_FULL;
            // Kept so ExtractCallback::FirstError can report the file and cause, which the
            // returned HRESULT alone does not name.
            write_error_ = "Cannot write " + path_ + ": " + WinErrorText(code);
            return HRESULT_FROM_WIN32(code);
        }
        if (processed) *processed = written;
        return S_OK;
    }

    // Ends the file: sets its time from the archive and closes it.
    void Finish(const std::optional<std::uint64_t>& mtime) {
        // A second call, or one after Abandon, does nothing.
        if (!file_) return;
        if (mtime) {
            FILETIME ft;
            // Splits the 64-bit tick count into its two DWORD halves; e.g. 0x01D0000012345678
            // gives high 0x01D00000 and low 0x12345678.
            ft.dwLowDateTime = static_cast<DWORD>(*mtime);
            ft.dwHighDateTime = static_cast<DWORD>(*mtime >> 32);
            // Only the last-write time is set, through the still open handle; a failure here is
            // ignored.
            SetFileTime(file_.Get(), nullptr, nullptr, &ft);
        }
        file_.Reset();
    }
    void Abandon() {
        // The handle is closed first: it was opened with no sharing, so deleting the file while it
        // is open would fail.
        file_.Reset();
        DeleteFileW(ToWide(path_).c_str());
    }
    const std::string& WriteError() const { return write_error_; }

private:
    UniqueHandle file_;
    std::string path_;
    std::string write_error_;
};

// Attribute bits worth restoring; the archiver may keep Unix mode bits in the
// high word, which Windows must not see.
constexpr DWORD kRestoredAttributes =
    FILE_ATTRIBUTE_READONLY | FILE_ATTRIBUTE_HIDDEN | FILE_ATTRIBUTE_SYSTEM | FILE_ATTRIBUTE_ARCHIVE;

// Lent to IInArchive7::Extract; for each item GetStream opens the target file and
// SetOperationResult finishes or abandons it, current_ and current_index_ linking the two calls.
// Items and targets are borrowed and must outlive the extraction.
class ExtractCallback final : public Lent<IArchiveExtractCallback7> {
public:
    ExtractCallback(const std::vector<ArchiveItem>& items, const std::map<std::uint32_t, std::string>& targets,
                    const std::string& password)
        : items_(items), targets_(targets), password_(password) {}
    ~ExtractCallback() = default;

    HRESULT STDMETHODCALLTYPE QueryInterface(REFIID iid, void** out) override {
        if (!out) return E_POINTER;
        // Progress is answered by the same pointer, as IArchiveExtractCallback7 derives from
        // IProgress7.
        if (iid == kIidUnknown || iid == kIidProgress || iid == kIidArchiveExtractCallback)
            return Give(static_cast<IArchiveExtractCallback7*>(this), out);
        if (iid == kIidCryptoGetTextPassword) {
            *out = static_cast<ICryptoGetTextPassword7*>(&crypto_);
            crypto_.AddRef();
            return S_OK;
        }
        *out = nullptr;
        return E_NOINTERFACE;
    }
    HRESULT STDMETHODCALLTYPE SetTotal(UINT64) override { return S_OK; }
    HRESULT STDMETHODCALLTYPE SetCompleted(const UINT64*) override { return S_OK; }

    HRESULT STDMETHODCALLTYPE GetStream(UINT32 index, ISequentialOutStream7** stream, INT32 ask_mode) override {
        if (!stream) return E_POINTER;
        *stream = nullptr;
        // Cleared first, so a later SetOperationResult for an item that got no file closes
        // nothing.
        current_ = nullptr;
        current_index_ = index;
        // Only extraction gets a stream; for any other ask mode *stream stays null.
        if (ask_mode != kAskExtract) return S_OK;
        const auto target = targets_.find(index);
        // Items with no target, or an index past the listing, are given no stream.
        if (target == targets_.end() || index >= items_.size()) return S_OK;
        const ArchiveItem& item = items_[index];
        if (item.is_folder) {
            // A folder item only creates its directory and returns no stream.
            if (!ForceDirectories(target->second)) return Fail(LastErrorText("Cannot create folder " + target->second));
            return S_OK;
        }
        const std::string parent = ParentFolder(target->second);
        if (!ForceDirectories(parent)) return Fail(LastErrorText("Cannot create folder " + parent));
        // An earlier extraction may have left the file read-only.
        ClearReadOnly(target->second);
        // No sharing and CREATE_ALWAYS replace any earlier file; the stream then owns the handle.
        UniqueHandle file(CreateFileW(ToWide(target->second).c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS,
                                      FILE_ATTRIBUTE_NORMAL, nullptr));
        if (!file) return Fail(LastErrorText("Cannot create " + target->second));
        // The stream stays in streams_ until the callback dies, so the library may hold its
        // pointer past SetOperationResult.
        streams_.push_back(std::make_unique<FileOutStream>(std::move(file), target->second));
        current_ = streams_.back().get();
        // Counts the reference handed to the library through *stream.
        current_->AddRef();
        *stream = current_;
        return S_OK;
    }
    HRESULT STDMETHODCALLTYPE PrepareOperation(INT32) override { return S_OK; }
    HRESULT STDMETHODCALLTYPE SetOperationResult(INT32 result) override {
        // The result belongs to the item of the latest GetStream call; an index past the listing
        // gives no item.
        const ArchiveItem* item = current_index_ < items_.size() ? &items_[current_index_] : nullptr;
        if (result != kResultOk) {
            // A failed item's partial file is closed and deleted; the message is kept, and S_OK
            // lets the library go on with the other items.
            if (current_) current_->Abandon();
            current_ = nullptr;
            const std::string where = item ? ": " + item->path : std::string();
            Record(OperationResultText(result, item && item->encrypted) + where);
            return S_OK;
        }
        if (current_ && item) {
            // Attributes are applied after the handle closes, so the read-only bit is set on a
            // finished file.
            current_->Finish(item->mtime);
            // Masking keeps only the restorable bits; e.g. attributes 0x81A40021 keep 0x21
            // (read-only and archive), and a zero result leaves the file as created.
            if (const DWORD attributes = item->attributes & kRestoredAttributes; attributes != 0) {
                const auto target = targets_.find(current_index_);
                if (target != targets_.end()) SetFileAttributesW(ToWide(target->second).c_str(), attributes);
            }
        }
        current_ = nullptr;
        return S_OK;
    }

    // The first failure seen, write errors of the streams included.
    std::string FirstError() const {
        // The callback's own error wins; otherwise the first stream, in creation order, that holds
        // a write error.
        if (!error_.empty()) return error_;
        for (const auto& s : streams_)
            if (!s->WriteError().empty()) return s->WriteError();
        return {};
    }

private:
    HRESULT Fail(std::string text) {
        // The failed call's system error becomes the HRESULT, falling back to ERROR_WRITE_FAULT
        // when none was set.
        const HRESULT hr = HRESULT_FROM_WIN32(GetLastError() ? GetLastError() : ERROR_WRITE_FAULT);
        Record(std::move(text));
        return hr;
    }
    void Record(std::string text) {
        // Only the first text is kept.
        if (error_.empty()) error_ = std::move(text);
    }

    const std::vector<ArchiveItem>& items_;
    const std::map<std::uint32_t, std::string>& targets_;
    PasswordSource password_;
    PasswordFace<ExtractCallback> crypto_{*this, password_};
    // Every stream made during the extraction, kept until it ends.
    std::vector<std::unique_ptr<FileOutStream>> streams_;
    FileOutStream* current_ = nullptr;
    std::uint32_t current_index_ = 0;
    std::string error_;
};

// Reads each item's properties into an ArchiveItem; only a failing path query aborts the listing,
// while a missing or mistyped folder flag, size, attributes, time or encryption flag leaves the
// default.
Result<std::vector<ArchiveItem>> ListItems(IInArchive7& archive) {
    using R = Result<std::vector<ArchiveItem>>;
    UINT32 count = 0;
    // Anything other than S_OK, S_FALSE included, counts as failure.
    if (HRESULT hr = archive.GetNumberOfItems(&count); hr != S_OK) return R::Fail(HresultText(hr));
    std::vector<ArchiveItem> items;
    items.reserve(count);
    for (UINT32 i = 0; i < count; ++i) {
        ArchiveItem item;
        item.index = i;
        {
            // Each property gets its own Prop, so the previous value is cleared before the next
            // query.
            Prop p;
            if (HRESULT hr = archive.GetProperty(i, kPropPath, &p); hr != S_OK) return R::Fail(HresultText(hr));
            // Paths are normalized here, so SafeJoin and name matching see one separator; a path
            // that is not a BSTR stays empty.
            if ((*p).vt == VT_BSTR && (*p).bstrVal) item.path = NormalizeItemPath(FromWide((*p).bstrVal));
        }
        {
            Prop p;
            if (archive.GetProperty(i, kPropIsFolder, &p) == S_OK && (*p).vt == VT_BOOL)
                item.is_folder = (*p).boolVal != VARIANT_FALSE;
        }
        {
            Prop p;
            if (archive.GetProperty(i, kPropSize, &p) == S_OK) item.size = PropNumber(*p).value_or(0);
        }
        {
            Prop p;
            if (archive.GetProperty(i, kPropAttributes, &p) == S_OK)
                item.attributes = static_cast<std::uint32_t>(PropNumber(*p).value_or(0));
        }
        {
            Prop p;
            // Only a real FILETIME is taken; an item without one keeps mtime empty, and Finish
            // then leaves the file's time alone.
            if (archive.GetProperty(i, kPropModified, &p) == S_OK && (*p).vt == VT_FILETIME)
                item.mtime = (static_cast<std::uint64_t>((*p).filetime.dwHighDateTime) << 32) |
                             (*p).filetime.dwLowDateTime;
        }
        {
            Prop p;
            if (archive.GetProperty(i, kPropEncrypted, &p) == S_OK && (*p).vt == VT_BOOL)
                item.encrypted = (*p).boolVal != VARIANT_FALSE;
        }
        items.push_back(std::move(item));
    }
    return R::Ok(std::move(items));
}

}  // namespace

// Turns per-item result codes into messages; codes 2 and 3 hint at a wrong password only for
// encrypted items, and unknown codes keep their number, e.g. 12 gives "Unknown extraction error
// 12".
std::string OperationResultText(std::int32_t result, bool encrypted) {
    switch (result) {
    case 0: return {};
    case 1: return "Unsupported method";
    case 2: return encrypted ? "Data error in encrypted file. Wrong password?" : "Data error";
    case 3: return encrypted ? "CRC failed in encrypted file. Wrong password?" : "CRC failed";
    case 4: return "Unavailable data";
    case 5: return "Unexpected end of data";
    case 6: return "There are some data after the end of the payload data";
    case 7: return "Is not archive";
    case 8: return "Headers error";
    case 9: return "Wrong password";
    default: return "Unknown extraction error " + std::to_string(result);
    }
}

// Loads and checks the library ahead of any archive; a later Open reuses the cached load.
Status LoadLibraryAt(const std::string& dll_file) {
    auto lib = LibraryFor(dll_file);
    return lib ? Status::Ok() : Status::Fail(lib.error);
}

struct Archive::Impl {
    // Owned here so the PasswordSource references of both callbacks, which point at it, stay
    // valid.
    std::string password;
    // Declared before the reader so they are destroyed after it: the library
    // reads the stream until Close and may keep its reference to the open
    // callback (the password source of encrypted headers) as long.
    std::unique_ptr<FileInStream> stream;
    std::unique_ptr<OpenCallback> open_callback;
    LibraryRef<IInArchive7> archive;
    std::vector<ArchiveItem> items;

    // Closes the archive while its stream and open callback still exist, then drops the reader's
    // reference.
    ~Impl() {
        if (archive) archive->Close();
        archive.Reset();
    }
};

Archive::Archive(std::unique_ptr<Impl> impl) : impl_(std::move(impl)) {}
// Moves transfer impl_; Items and Extract dereference it, so a moved-from Archive must not call
// them.
Archive::Archive(Archive&&) noexcept = default;
Archive& Archive::operator=(Archive&&) noexcept = default;
Archive::~Archive() = default;

const std::vector<ArchiveItem>& Archive::Items() const { return impl_->items; }

Result<Archive> Archive::Open(const std::string& dll_file, const std::string& archive_file,
                              const std::string& password) {
    using R = Result<Archive>;
    auto create = LibraryFor(dll_file);
    if (!create) return R::Fail(create.error);

    // FILE_SHARE_READ lets other readers open the archive meanwhile but keeps writers out.
    UniqueHandle file(CreateFileW(ToWide(archive_file).c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr,
                                  OPEN_EXISTING, FILE_FLAG_SEQUENTIAL_SCAN, nullptr));
    if (!file) return R::Fail(LastErrorText("Cannot open " + archive_file));

    auto impl = std::make_unique<Impl>();
    impl->password = password;
    impl->stream = std::make_unique<FileInStream>(std::move(file));
    void* reader = nullptr;
    // CreateObject returns the reader through a void*, and Attach takes over that reference.
    const HRESULT made = (*create)(&kClsid7z, &kIidInArchive, &reader);
    // On a failed call any pointer written out is ignored.
    impl->archive.Attach(SUCCEEDED(made) ? reader : nullptr);
    if (!impl->archive) return R::Fail("The archive library cannot make a 7z reader: " + HresultText(made));

    impl->open_callback = std::make_unique<OpenCallback>(impl->password);
    // The stream and callback are lent, not given: Impl owns both and keeps them until after
    // Close.
    const HRESULT hr = impl->archive->Open(impl->stream.get(), nullptr, impl->open_callback.get());
    if (hr != S_OK) {
        // With encrypted headers a wrong password makes the archive unreadable
        // as a whole rather than failing one item.
        if (impl->open_callback->PasswordAsked()) return R::Fail("Cannot open encrypted archive. Wrong password?");
        return R::Fail(HresultText(hr) + ": " + archive_file);
    }
    // Items are listed once and cached; Extract relies on the cached indices and paths.
    auto items = ListItems(*impl->archive.Get());
    if (!items) return R::Fail(items.error);
    impl->items = std::move(*items);
    return R::Ok(Archive(std::move(impl)));
}

Status Archive::Extract(std::span<const std::uint32_t> indices, const std::string& destination) {
    std::vector<UINT32> chosen(indices.begin(), indices.end());
    // The library walks the archive once and wants the indices in order.
    std::sort(chosen.begin(), chosen.end());
    // Duplicates are dropped after sorting, so each item is written once; e.g. {5, 2, 5} becomes
    // {2, 5}.
    chosen.erase(std::unique(chosen.begin(), chosen.end()), chosen.end());

    std::map<std::uint32_t, std::string> targets;
    for (UINT32 index : chosen) {
        // Every index is checked and every target built before anything is written, so a bad index
        // or a path SafeJoin refuses fails the whole call with nothing extracted.
        if (index >= impl_->items.size()) return Status::Fail("no archive item " + std::to_string(index));
        const ArchiveItem& item = impl_->items[index];
        auto target = SafeJoin(destination, item.path);
        if (!target) return Status::Fail("Refused archive item \"" + item.path + "\": " + target.error);
        targets.emplace(index, std::move(*target));
    }
    // The destination is created even when no index was chosen.
    if (!ForceDirectories(destination)) return Status::Fail(LastErrorText("Cannot create folder " + destination));
    if (chosen.empty()) return Status::Ok();

    // The callback lives on the stack for the whole Extract call, outliving every reference the
    // library takes.
    ExtractCallback callback(impl_->items, targets, impl_->password);
    const HRESULT hr = impl_->archive->Extract(chosen.data(), static_cast<UINT32>(chosen.size()), 0, &callback);
    // A recorded error takes precedence over the HRESULT, since it names the item or file
    // involved.
    if (std::string error = callback.FirstError(); !error.empty()) return Status::Fail(std::move(error));
    if (hr != S_OK) return Status::Fail(HresultText(hr));
    return Status::Ok();
}

}  // namespace kv::sevenzip
