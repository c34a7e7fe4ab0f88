/*
 * Turns a device-change code and its broadcast record bytes into a DeviceChangeEvent. Volume
 * records give a kind and a drive letter; device-interface records give a kind only.
 */
#include "disks/DiskNotifier.h"

#include "base/Bytes.h"
#include "disks/RecordLayouts.h"

namespace kv {

DeviceChangeEvent DecodeDeviceChange(std::uint32_t code, std::span<const std::uint8_t> header) {
    namespace b = rec::broadcast;
    DeviceChangeEvent ev;
    // Any other code, or a record shorter than the common header, returns the default None event.
    if ((code != kDeviceArrival && code != kDeviceRemoveComplete) || header.size() < b::kHeaderSize) return ev;
    const bool arrival = code == kDeviceArrival;
    const std::uint32_t type = le::Get32(header.data() + b::kDeviceType);
    if (type == b::kTypeVolume) {
        if (header.size() < b::kVolumeFlags + 2) return ev;
        const std::uint32_t mask = le::Get32(header.data() + b::kVolumeUnitMask);
        const std::uint16_t flags = le::Get16(header.data() + b::kVolumeFlags);
        ev.kind = arrival ? DeviceChange::VolumeArrival : DeviceChange::VolumeRemoval;
        if (!(flags & b::kVolumeFlagMedia) && mask != 0) {
            // Scans down from bit 25 ('Z'), so the highest set bit wins. Mask 0x14 has bits 2 and
            // 4, so the result is "E". A media-change record leaves the letter empty.
            int bit = 25;
            while (bit >= 0 && !(mask & (1u << bit))) --bit;
            if (bit >= 0) ev.letter = std::string(1, static_cast<char>('A' + bit));
        }
    } else if (type == b::kTypeDeviceInterface) {
        ev.kind = arrival ? DeviceChange::DeviceArrival : DeviceChange::DeviceRemoval;
    }
    return ev;
}

}  // namespace kv
