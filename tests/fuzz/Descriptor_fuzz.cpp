// Any bytes a driver may return: parsing never reads outside them, and what
// it returns survives a round trip through the encoder.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <span>

#include "disks/DeviceDescriptor.h"
#include "disks/DiskNotifier.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::span<const std::uint8_t> bytes(data, size);
    if (const auto facts = kv::ParseDeviceDescriptor(bytes)) {
        const auto again = kv::ParseDeviceDescriptor(kv::EncodeDeviceDescriptor(*facts));
        if (!again || again->Vendor != facts->Vendor || again->Product != facts->Product ||
            again->BusType != facts->BusType)
            std::abort();
    }
    if (size >= 4) {
        const std::uint32_t code = data[0] | (data[1] << 8) | 0x8000u;
        (void)kv::DecodeDeviceChange(code, bytes.subspan(2));
    }
    return 0;
}
