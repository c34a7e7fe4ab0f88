#pragma once
// TDiskNotifier: the system's device-change broadcasts for USB devices,
// received by a hidden message-only window and turned into events (the
// program's wiring lets the work thread queue a disk rescan on them). The decoding of the
// broadcast is Windows-free (DecodeDeviceChange) and tested as a table.
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <span>
#include <string>

namespace kv {

enum class DeviceChange { None, VolumeArrival, VolumeRemoval, DeviceArrival, DeviceRemoval };

struct DeviceChangeEvent {
    DeviceChange kind = DeviceChange::None;
    std::string letter;  // volume events: "E", or "" for a media change
};

inline constexpr std::uint32_t kDeviceArrival = 0x8000;
inline constexpr std::uint32_t kDeviceRemoveComplete = 0x8004;

// `code` is the message's first parameter, `header` the broadcast record it
// points to (at least its 12-byte header; volume records are 18 bytes).
DeviceChangeEvent DecodeDeviceChange(std::uint32_t code, std::span<const std::uint8_t> header);

#ifdef _WIN32
class TDiskNotifier {
public:
    // Creates the hidden window and registers for USB device interfaces.
    TDiskNotifier();
    ~TDiskNotifier();
    TDiskNotifier(const TDiskNotifier&) = delete;
    TDiskNotifier& operator=(const TDiskNotifier&) = delete;

    std::function<void(const std::string& letter)> OnVolumeArrival, OnVolumeRemoval;
    std::function<void(TDiskNotifier&)> OnDeviceArrival, OnDeviceRemoval;

    // The hidden window (for tests that synthesise a broadcast) and whether
    // the registration worked; without it only the program's own rescans run.
    void* Window() const;
    bool Registered() const { return notify_ != nullptr; }

    // The window procedure's handler of the device-change message.
    void HandleDeviceChange(std::uintptr_t code, const void* header);

private:
    class Host;  // the hidden window
    std::unique_ptr<Host> host_;
    void* notify_ = nullptr;
};
#endif

}  // namespace kv
