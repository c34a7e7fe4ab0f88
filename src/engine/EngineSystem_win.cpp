#include "engine/EngineSystem.h"

#include <objbase.h>
#include <wininet.h>

#include <atomic>
#include <mutex>

#include "base/IniFile.h"
#include "base/Log.h"
#include "base/Thread.h"
#include "base/Win.h"
#include "base/os/OsFacts.h"

namespace kv {
namespace nlm {

// Our own declaration of the Network List Manager's main interface: only the
// calls the engine makes, in the interface's vtable order. COM objects are
// freed through Release, never deleted, so the interface has no virtual
// destructor (one would shift the vtable). It must not sit in an anonymous
// namespace: GCC would then know every class derived from it in this file -
// none - and, optimising, turn calls on the system's object into calls of
// the pure-virtual handler.
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wnon-virtual-dtor"
struct INetworkListManagerView : IDispatch {
    virtual HRESULT STDMETHODCALLTYPE GetNetworks(int flags, IUnknown** networks) = 0;
    virtual HRESULT STDMETHODCALLTYPE GetNetwork(GUID id, IUnknown** network) = 0;
    virtual HRESULT STDMETHODCALLTYPE GetNetworkConnections(IUnknown** connections) = 0;
    virtual HRESULT STDMETHODCALLTYPE GetNetworkConnection(GUID id, IUnknown** connection) = 0;
    virtual HRESULT STDMETHODCALLTYPE get_IsConnectedToInternet(VARIANT_BOOL* connected) = 0;
    virtual HRESULT STDMETHODCALLTYPE get_IsConnected(VARIANT_BOOL* connected) = 0;
    virtual HRESULT STDMETHODCALLTYPE GetConnectivity(int* connectivity) = 0;
};
#pragma GCC diagnostic pop

}  // namespace nlm

namespace {

using nlm::INetworkListManagerView;

// {DCB00C01-570F-4A9B-8D69-199FDBA5723B} and {DCB00000-570F-4A9B-8D69-199FDBA5723B}
constexpr CLSID kNetworkListManagerClass = {0xDCB00C01, 0x570F, 0x4A9B, {0x8D, 0x69, 0x19, 0x9F, 0xDB, 0xA5, 0x72, 0x3B}};
constexpr IID kNetworkListManagerIid = {0xDCB00000, 0x570F, 0x4A9B, {0x8D, 0x69, 0x19, 0x9F, 0xDB, 0xA5, 0x72, 0x3B}};

bool SystemConnected() {
    DWORD flags = 0;
    return InternetGetConnectedState(&flags, 0) != FALSE;
}

class SystemNetworkInfo final : public INetworkInfo {
public:
    // COM belongs to the thread that initialised it: the work loop calls
    // this on its own thread as it ends.
    void EndThread() override {
        if (manager_) manager_->Release();
        manager_ = nullptr;
        if (com_ready_) CoUninitialize();
        com_ready_ = false;
        tried_ = false;
    }

    NetworkFacts Query() override {
        if (!tried_) {
            tried_ = true;
            com_ready_ = SUCCEEDED(CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED));
            void* object = nullptr;
            if (com_ready_ && Os().Version().major >= 6 &&
                SUCCEEDED(CoCreateInstance(kNetworkListManagerClass, nullptr, CLSCTX_ALL, kNetworkListManagerIid,
                                           &object))) {
                manager_ = static_cast<INetworkListManagerView*>(object);
            } else {
                LogInfo("network: no Network List Manager, using the system's connection state");
            }
        }
        NetworkFacts facts;
        facts.system_connected = SystemConnected();
        facts.has_list_manager = manager_ != nullptr;
        if (manager_) {
            VARIANT_BOOL connected = VARIANT_FALSE, internet = VARIANT_FALSE;
            if (FAILED(manager_->get_IsConnected(&connected)) ||
                FAILED(manager_->get_IsConnectedToInternet(&internet))) {
                facts.list_manager_failed = true;
            } else {
                facts.list_manager_connected = connected != VARIANT_FALSE;
                facts.list_manager_internet = internet != VARIANT_FALSE;
            }
        }
        return facts;
    }

private:
    bool tried_ = false;
    bool com_ready_ = false;
    INetworkListManagerView* manager_ = nullptr;
};

// One HTTP request to the probe address: any answer from the server means
// the internet is reachable.
class WinInetProbe final : public IInternetProbe {
public:
    ~WinInetProbe() override { thread_.Join(); }
    bool Idle() override { return !busy_; }
    bool HasAddress() override {
        std::scoped_lock lock(mutex_);
        return !address_.empty();
    }
    void SetAddress(const std::string& address) override {
        std::scoped_lock lock(mutex_);
        address_ = address;
    }
    void Start(std::function<void(bool)> done) override {
        if (busy_.exchange(true)) return;
        thread_.Join();
        std::string address;
        {
            std::scoped_lock lock(mutex_);
            address = address_;
        }
        const Status started = thread_.Start([this, address, done = std::move(done)] {
            const bool online = Ask(address);
            busy_ = false;
            if (done) done(online);
        });
        if (!started) {
            busy_ = false;
            if (done) done(false);
        }
    }

private:
    static bool Ask(const std::string& address) {
        HINTERNET session = InternetOpenW(L"Kelvarin", INTERNET_OPEN_TYPE_PRECONFIG, nullptr, nullptr, 0);
        if (!session) return false;
        DWORD timeout = 10000;
        InternetSetOptionW(session, INTERNET_OPTION_CONNECT_TIMEOUT, &timeout, sizeof timeout);
        InternetSetOptionW(session, INTERNET_OPTION_RECEIVE_TIMEOUT, &timeout, sizeof timeout);
        const std::wstring url = ToWide(address);
        HINTERNET request = InternetOpenUrlW(session, url.c_str(), nullptr, 0,
                                             INTERNET_FLAG_RELOAD | INTERNET_FLAG_NO_CACHE_WRITE, 0);
        const bool online = request != nullptr;
        if (request) InternetCloseHandle(request);
        InternetCloseHandle(session);
        return online;
    }

    std::mutex mutex_;
    std::string address_;
    std::atomic<bool> busy_{false};
    Thread thread_;
};

std::string CodecToAnsi(std::string_view utf8) { return ToAnsi(utf8); }
std::string CodecFromAnsi(std::string_view ansi) { return FromAnsi(ansi); }
bool CodecIsLead(unsigned char b) { return IsAnsiLeadByte(b); }

}  // namespace

ProgressTextCodec SystemProgressTextCodec() { return {&CodecToAnsi, &CodecFromAnsi, &CodecIsLead}; }

std::unique_ptr<INetworkInfo> MakeSystemNetworkInfo() { return std::make_unique<SystemNetworkInfo>(); }

std::unique_ptr<IInternetProbe> MakeInternetProbe() { return std::make_unique<WinInetProbe>(); }

}  // namespace kv
