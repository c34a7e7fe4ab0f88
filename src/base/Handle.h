#pragma once
// RAII owners for Win32 handles. Windows-only: include it from *_win.cpp files,
// never from a Windows-free header.
//
// Each owner is move-only: exactly one object closes a handle, once. Get()
// lends the handle; Release() gives it up without closing; Put() empties the
// owner and returns the address an out-parameter API fills in, e.g.
//   RegKey key;  RegOpenKeyExW(HKEY_CURRENT_USER, L"Software", 0, KEY_READ, key.Put());
#include <windows.h>
#include <objbase.h>

#include <chrono>
#include <utility>

#include "base/Thread.h"

namespace kv {

// Traits: Type, Empty() (the value meaning "nothing"), IsValid(v), Close(v).
template <class Traits>
class UniqueResource {
public:
    using Type = typename Traits::Type;

    UniqueResource() noexcept = default;
    explicit UniqueResource(Type value) noexcept : value_(value) {}
    ~UniqueResource() { Reset(); }

    UniqueResource(UniqueResource&& other) noexcept : value_(other.Release()) {}
    UniqueResource& operator=(UniqueResource&& other) noexcept {
        if (this != &other) Reset(other.Release());
        return *this;
    }
    UniqueResource(const UniqueResource&) = delete;
    UniqueResource& operator=(const UniqueResource&) = delete;

    Type Get() const noexcept { return value_; }
    bool Valid() const noexcept { return Traits::IsValid(value_); }
    explicit operator bool() const noexcept { return Valid(); }

    Type Release() noexcept { return std::exchange(value_, Traits::Empty()); }

    void Reset(Type value = Traits::Empty()) noexcept {
        // Resetting to the handle already held must not close it under us.
        if (value == value_) return;
        const Type old = std::exchange(value_, value);
        if (Traits::IsValid(old)) Traits::Close(old);
    }

    Type* Put() noexcept {
        Reset();
        return &value_;
    }

private:
    Type value_ = Traits::Empty();
};

namespace handle_traits {

// Kernel objects: APIs disagree on the failure value (CreateFileW returns
// INVALID_HANDLE_VALUE, CreateEventW returns nullptr), so both mean "empty".
// The price: the pseudo handle of GetCurrentProcess() equals
// INVALID_HANDLE_VALUE and cannot be held here, which it never needs to be.
struct Kernel {
    using Type = HANDLE;
    static Type Empty() noexcept { return nullptr; }
    static bool IsValid(Type h) noexcept { return h != nullptr && h != INVALID_HANDLE_VALUE; }
    static void Close(Type h) noexcept { ::CloseHandle(h); }
};

struct Find {
    using Type = HANDLE;
    static Type Empty() noexcept { return INVALID_HANDLE_VALUE; }
    static bool IsValid(Type h) noexcept { return h != nullptr && h != INVALID_HANDLE_VALUE; }
    static void Close(Type h) noexcept { ::FindClose(h); }
};

struct Registry {
    using Type = HKEY;
    static Type Empty() noexcept { return nullptr; }
    static bool IsValid(Type h) noexcept { return h != nullptr; }
    static void Close(Type h) noexcept { ::RegCloseKey(h); }
};

struct Library {
    using Type = HMODULE;
    static Type Empty() noexcept { return nullptr; }
    static bool IsValid(Type h) noexcept { return h != nullptr; }
    static void Close(Type h) noexcept { ::FreeLibrary(h); }
};

struct Local {
    using Type = HLOCAL;
    static Type Empty() noexcept { return nullptr; }
    static bool IsValid(Type h) noexcept { return h != nullptr; }
    static void Close(Type h) noexcept { ::LocalFree(h); }
};

}  // namespace handle_traits

using UniqueHandle = UniqueResource<handle_traits::Kernel>;       // CloseHandle
using UniqueFindHandle = UniqueResource<handle_traits::Find>;     // FindClose
using RegKey = UniqueResource<handle_traits::Registry>;           // RegCloseKey
using UniqueLibrary = UniqueResource<handle_traits::Library>;     // FreeLibrary

// Memory a Windows API allocated with LocalAlloc (FormatMessageW with
// FORMAT_MESSAGE_ALLOCATE_BUFFER, CommandLineToArgvW, security descriptors).
class LocalMemory : public UniqueResource<handle_traits::Local> {
public:
    using UniqueResource::UniqueResource;
    template <class T>
    T* As() const noexcept { return static_cast<T*>(Get()); }
};

// COM for the calling thread. CoUninitialize is owed for every successful
// CoInitializeEx, S_FALSE ("already initialised") included; a failed one
// (RPC_E_CHANGED_MODE: the thread already runs the other apartment model)
// owes nothing. Create and destroy it on the same thread.
class ComInit {
public:
    explicit ComInit(DWORD model = COINIT_APARTMENTTHREADED) noexcept
        : result_(::CoInitializeEx(nullptr, model)) {}
    ~ComInit() {
        if (SUCCEEDED(result_)) ::CoUninitialize();
    }
    ComInit(ComInit&& other) noexcept : result_(std::exchange(other.result_, kNothingOwed)) {}
    ComInit& operator=(ComInit&& other) noexcept {
        if (this != &other) {
            if (SUCCEEDED(result_)) ::CoUninitialize();
            result_ = std::exchange(other.result_, kNothingOwed);
        }
        return *this;
    }
    ComInit(const ComInit&) = delete;
    ComInit& operator=(const ComInit&) = delete;

    bool Ok() const noexcept { return SUCCEEDED(result_); }
    HRESULT Result() const noexcept { return result_; }

private:
    // Any failure code marks a moved-from object as owing nothing.
    static constexpr HRESULT kNothingOwed = CO_E_NOTINITIALIZED;
    HRESULT result_;
};

// A timeout as the DWORD the Win32 waits take: forever is INFINITE, and long
// finite waits stop just short of it.
inline DWORD WaitMilliseconds(std::chrono::milliseconds timeout) noexcept {
    if (detail::IsForever(timeout)) return INFINITE;
    if (timeout.count() <= 0) return 0;
    if (timeout.count() >= static_cast<long long>(INFINITE)) return INFINITE - 1;
    return static_cast<DWORD>(timeout.count());
}

// A Win32 event for callers that need a waitable HANDLE (WaitForMultipleObjects,
// MsgWaitForMultipleObjects); kv::Event (Thread.h) is the portable one.
class WinEvent {
public:
    enum class Mode { ManualReset, AutoReset };
    explicit WinEvent(Mode mode = Mode::ManualReset, bool initially_set = false) noexcept
        : handle_(::CreateEventW(nullptr, mode == Mode::ManualReset, initially_set, nullptr)) {}

    bool Valid() const noexcept { return handle_.Valid(); }
    HANDLE Handle() const noexcept { return handle_.Get(); }
    void Set() noexcept { ::SetEvent(handle_.Get()); }
    void Reset() noexcept { ::ResetEvent(handle_.Get()); }
    bool Wait(std::chrono::milliseconds timeout = kWaitForever) noexcept {
        return ::WaitForSingleObject(handle_.Get(), WaitMilliseconds(timeout)) == WAIT_OBJECT_0;
    }

private:
    UniqueHandle handle_;
};

}  // namespace kv
