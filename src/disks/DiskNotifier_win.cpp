#include "disks/DiskNotifier.h"

#include <windows.h>
#include <dbt.h>

#include "base/Log.h"

namespace kv {
namespace {

constexpr wchar_t kClassName[] = L"KelvarinDiskNotifier";
constexpr GUID kUsbDeviceInterface = {0xA5DCBF10, 0x6530, 0x11D2, {0x90, 0x1F, 0x00, 0xC0, 0x4F, 0xB9, 0x51, 0xED}};

LRESULT CALLBACK NotifierProc(HWND window, UINT message, WPARAM wparam, LPARAM lparam) {
    if (message == WM_NCCREATE) {
        const auto* cs = reinterpret_cast<const CREATESTRUCTW*>(lparam);
        SetWindowLongPtrW(window, GWLP_USERDATA, reinterpret_cast<LONG_PTR>(cs->lpCreateParams));
    } else if (message == WM_DEVICECHANGE) {
        auto* self = reinterpret_cast<TDiskNotifier*>(GetWindowLongPtrW(window, GWLP_USERDATA));
        if (self) {
            // Nothing may escape a window procedure: a handler's failure is
            // logged and the window carries on.
            try {
                self->HandleDeviceChange(wparam, reinterpret_cast<const void*>(lparam));
            } catch (const std::exception& e) {
                LogError(std::string("device change handler: ") + e.what());
            } catch (...) {
                LogError("device change handler failed");
            }
        }
        return TRUE;
    }
    return DefWindowProcW(window, message, wparam, lparam);
}

}  // namespace

TDiskNotifier::TDiskNotifier() {
    WNDCLASSEXW wc{};
    wc.cbSize = sizeof(wc);
    wc.lpfnWndProc = &NotifierProc;
    wc.hInstance = GetModuleHandleW(nullptr);
    wc.lpszClassName = kClassName;
    RegisterClassExW(&wc);  // fails harmlessly when a second notifier registers again
    window_ = CreateWindowExW(0, kClassName, L"", 0, 0, 0, 0, 0, HWND_MESSAGE, nullptr, wc.hInstance, this);
    if (!window_) {
        LogError("device notifier window not created");
        return;
    }
    DEV_BROADCAST_DEVICEINTERFACE_W filter{};
    filter.dbcc_size = sizeof(filter);
    filter.dbcc_devicetype = DBT_DEVTYP_DEVICEINTERFACE;
    filter.dbcc_classguid = kUsbDeviceInterface;
    notify_ = RegisterDeviceNotificationW(static_cast<HWND>(window_), &filter, DEVICE_NOTIFY_WINDOW_HANDLE);
    if (!notify_) LogWarning("device notifications not registered: sticks are found only by rescans");
}

TDiskNotifier::~TDiskNotifier() {
    if (notify_) UnregisterDeviceNotification(static_cast<HDEVNOTIFY>(notify_));
    if (window_) {
        SetWindowLongPtrW(static_cast<HWND>(window_), GWLP_USERDATA, 0);
        DestroyWindow(static_cast<HWND>(window_));
    }
}

void TDiskNotifier::HandleDeviceChange(std::uintptr_t code, const void* header) {
    if (!header) return;
    const auto* h = static_cast<const DEV_BROADCAST_HDR*>(header);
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
        case DeviceChange::None: break;
    }
}

}  // namespace kv
