#include "disks/DiskNotifier.h"

#include "base/Bytes.h"

namespace kv {
namespace {

constexpr std::uint32_t kTypeVolume = 2;
constexpr std::uint32_t kTypeDeviceInterface = 5;
constexpr std::uint16_t kMediaFlag = 0x0001;

}  // namespace

DeviceChangeEvent DecodeDeviceChange(std::uint32_t code, std::span<const std::uint8_t> header) {
    DeviceChangeEvent ev;
    if ((code != kDeviceArrival && code != kDeviceRemoveComplete) || header.size() < 12) return ev;
    const bool arrival = code == kDeviceArrival;
    const std::uint32_t type = le::Get32(header.data() + 4);
    if (type == kTypeVolume) {
        if (header.size() < 18) return ev;
        const std::uint32_t mask = le::Get32(header.data() + 12);
        const std::uint16_t flags = le::Get16(header.data() + 16);
        ev.kind = arrival ? DeviceChange::VolumeArrival : DeviceChange::VolumeRemoval;
        if (!(flags & kMediaFlag) && mask != 0) {
            int bit = 25;
            while (bit >= 0 && !(mask & (1u << bit))) --bit;
            if (bit >= 0) ev.letter = std::string(1, static_cast<char>('A' + bit));
        }
    } else if (type == kTypeDeviceInterface) {
        ev.kind = arrival ? DeviceChange::DeviceArrival : DeviceChange::DeviceRemoval;
    }
    return ev;
}

}  // namespace kv
