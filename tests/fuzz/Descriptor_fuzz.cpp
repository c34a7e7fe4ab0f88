// Any bytes a driver may return: parsing never reads outside them, strings
// come out printable, and the fixed fields survive a round trip through the
// encoder. (The strings need not: "5\xff471" reads as "5471", which then
// reads as hexadecimal - the decoding rule is lossy by design.)
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <span>
#include <string>

#include "disks/DeviceDescriptor.h"
#include "disks/DiskNotifier.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::span<const std::uint8_t> bytes(data, size);
    if (const auto facts = kv::ParseDeviceDescriptor(bytes)) {
        const auto again = kv::ParseDeviceDescriptor(kv::EncodeDeviceDescriptor(*facts));
        if (!again || again->BusType != facts->BusType || again->RemovableMedia != facts->RemovableMedia)
            std::abort();
        for (const std::string* text : {&facts->Vendor, &facts->Product, &facts->Revision, &facts->Serial})
            for (char c : *text)
                if (static_cast<unsigned char>(c) < 0x20 || static_cast<unsigned char>(c) > 0x7E) std::abort();
    }
    if (size >= 4) {
        const std::uint32_t code = data[0] | (data[1] << 8) | 0x8000u;
        (void)kv::DecodeDeviceChange(code, bytes.subspan(2));
    }
    return 0;
}
