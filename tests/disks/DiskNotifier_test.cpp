/*
 * Checks that DecodeDeviceChange turns a broadcast code and the raw bytes of its record into a
 * change kind and, for volumes, a letter. Records are built byte by byte, so the decoder is tested
 * without a window or the system's structures.
 */
#include "disks/DiskNotifier.h"

#include <gtest/gtest.h>

#include <vector>

namespace kv {
namespace {

// A broadcast record: size, device type, reserved, then the volume's unit
// mask and flags.
std::vector<std::uint8_t> Header(std::uint32_t type, std::uint32_t mask = 0, std::uint16_t flags = 0) {
    // Type 2 gets 18 bytes, enough to reach the two flag bytes at offsets 16 and 17; other types
    // get 32. Only the size's low byte is written, since both sizes fit in one byte.
    std::vector<std::uint8_t> b(type == 2 ? 18 : 32, 0);
    b[0] = static_cast<std::uint8_t>(b.size());
    b[4] = static_cast<std::uint8_t>(type);
    // The mask is stored little-endian at offset 12. Bit 0 stands for A, so 1u << 4 is E.
    for (int i = 0; i < 4; ++i) b[12 + i] = static_cast<std::uint8_t>(mask >> (8 * i));
    if (type == 2) {
        b[16] = static_cast<std::uint8_t>(flags);
        b[17] = static_cast<std::uint8_t>(flags >> 8);
    }
    return b;
}

TEST(DiskNotifier, BroadcastsDecodeByCodeAndDeviceType) {
    struct Case {
        const char* name;
        std::uint32_t code;
        std::vector<std::uint8_t> header;
        DeviceChange kind;
        const char* letter;
    };
    // With bits 4 and 6 set, E and G both qualify and the decoder must report G. A nonzero flag
    // word gives a volume change with no letter, and a record shorter than its header decodes to
    // None.
    const Case cases[] = {
        {"USB device arrives", kDeviceArrival, Header(5), DeviceChange::DeviceArrival, ""},
        {"USB device removed", kDeviceRemoveComplete, Header(5), DeviceChange::DeviceRemoval, ""},
        {"volume E arrives", kDeviceArrival, Header(2, 1u << 4), DeviceChange::VolumeArrival, "E"},
        {"two volumes: the highest letter", kDeviceRemoveComplete, Header(2, (1u << 4) | (1u << 6)),
         DeviceChange::VolumeRemoval, "G"},
        {"media change has no letter", kDeviceArrival, Header(2, 1u << 4, 1), DeviceChange::VolumeArrival, ""},
        {"query remove is ignored", 0x8001, Header(5), DeviceChange::None, ""},
        {"port arrival is ignored", kDeviceArrival, Header(3), DeviceChange::None, ""},
        {"truncated header", kDeviceArrival, std::vector<std::uint8_t>(8, 0), DeviceChange::None, ""},
    };
    // Each case is named in its failure message, so a failing row can be identified.
    for (const Case& c : cases) {
        const DeviceChangeEvent ev = DecodeDeviceChange(c.code, c.header);
        EXPECT_EQ(ev.kind, c.kind) << c.name;
        EXPECT_EQ(ev.letter, c.letter) << c.name;
    }
}

}  // namespace
}  // namespace kv
