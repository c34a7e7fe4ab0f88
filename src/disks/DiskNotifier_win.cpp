/*
 * Implements TDiskNotifier on Windows with a message-only window. Device-change messages go to
 * HandleDeviceChange, which decodes the record with DecodeDeviceChange and calls whichever handler
 * is set for the event's kind. The constructor creates the window first, then registers for USB
 * device-interface broadcasts on its handle. If the window fails, host_ is dropped and nothing
 * registers. The destructor unregisters before the window goes.
 */
#include "disks/DiskNotifier.h"

#include <windows.h>
#include <dbt.h>

#include "base/Log.h"
#include "base/Window.h"

namespace kv {
namespace {

constexpr wchar_t kClassName[] = L"KelvarinDiskNotifier";
constexpr GUID kUsbDeviceInterface = {0xA5DCBF10, 0x6530, 0x11D2, {0x90, 0x1F, 0x00, 0xC0, 0x4F, 0xB9, 0x51, 0xED}};

}  // namespace

// Spelled kv::Window here: inside TDiskNotifier, Window names its accessor.
class TDiskNotifier::Host : public kv::Window {
public:
    explicit Host(TDiskNotifier& owner) : owner_(owner) {}
    Status Create() { return CreateHandle({kClassName}, 0, L"", 0, 0, 0, 0, 0, HWND_MESSAGE); }

protected:
    LRESULT Message(UINT msg, WPARAM wp, LPARAM lp) override {
        // All other messages keep the base window's handling.
        if (msg != WM_DEVICECHANGE) return kv::Window::Message(msg, wp, lp);
        owner_.HandleDeviceChange(wp, reinterpret_cast<const void*>(lp));
        return TRUE;
    }

private:
    TDiskNotifier& owner_;
};

TDiskNotifier::TDiskNotifier() : host_(std::make_unique<Host>(*this)) {
    if (const Status created = host_->Create(); !created) {
        LogError("device notifier window not created: " + created.error);
        // With no host, Window() returns null, and Registered() stays false because notify_ is
        // never set.
        host_.reset();
        return;
    }
    DEV_BROADCAST_DEVICEINTERFACE_W filter{};
    filter.dbcc_size = sizeof(filter);
    filter.dbcc_devicetype = DBT_DEVTYP_DEVICEINTERFACE;
    filter.dbcc_classguid = kUsbDeviceInterface;
    notify_ = RegisterDeviceNotificationW(host_->Handle(), &filter, DEVICE_NOTIFY_WINDOW_HANDLE);
    if (!notify_) LogWarning("device notifications not registered: sticks are found only by rescans");
}

TDiskNotifier::~TDiskNotifier() {
    // Unregisters while the window the registration targets still exists.
    if (notify_) UnregisterDeviceNotification(static_cast<HDEVNOTIFY>(notify_));
    // The window goes with the host, before the handlers it calls.
    host_.reset();
}

void* TDiskNotifier::Window() const { return host_ ? host_->Handle() : nullptr; }

void TDiskNotifier::HandleDeviceChange(std::uintptr_t code, const void* header) {
    if (!header) return;
    const auto* h = static_cast<const DEV_BROADCAST_HDR*>(header);
    // A size field below the header's own size is raised to that size, so the span always covers
    // the header the decoder reads. The decoder still checks a volume record's longer length
    // against this size.
    const std::size_t size = h->dbch_size >= sizeof(DEV_BROADCAST_HDR) ? h->dbch_size : sizeof(DEV_BROADCAST_HDR);
    const DeviceChangeEvent ev = DecodeDeviceChange(
        static_cast<std::uint32_t>(code), std::span(static_cast<const std::uint8_t*>(header), size));
    switch (ev.kind) {
        case DeviceChange::VolumeArrival:
            if (OnVolumeArrival) OnVolumeArrival(ev.letter);
            break;
        case DeviceChange::VolumeRemoval:
            if (OnVolumeRemoval) OnVolumeRemoval(ev.letter);
            break;
        case DeviceChange::DeviceArrival:
            if (OnDeviceArrival) OnDeviceArrival(*this);
            break;
        case DeviceChange::DeviceRemoval:
            if (OnDeviceRemoval) OnDeviceRemoval(*this);
            break;
        // Other codes and record types decode to None and reach no handler.
        case DeviceChange::None: break;
    }
}

}  // namespace kv
