#pragma once
// The storage-device descriptor the property query of a physical disk
// returns, read from its bytes (and written, for the round trips of the
// parsers' tests). Windows-free and fuzzed: the bytes come from drivers of
// any quality.
#include <cstdint>
#include <span>
#include <string>
#include <vector>

#include "base/Result.h"

namespace kv {

inline constexpr std::uint32_t kBusUsb = 7;
inline constexpr std::uint32_t kBusSata = 11;
inline constexpr std::uint32_t kBusNvme = 17;

struct DeviceDescriptorFacts {
    bool RemovableMedia = false;
    std::uint32_t BusType = 0;  // STORAGE_BUS_TYPE
    std::string Vendor;
    std::string Product;
    std::string Revision;
    std::string Serial;
};

// Some controllers report their strings as lower-case hexadecimal pairs
// ("4b696e6773746f6e" for "Kingston"): such a string is decoded when every
// pair gives a printable character; otherwise its printable characters are
// kept. ATA serial numbers come with the bytes of each 16-bit word swapped,
// so the serial gets each pair of characters swapped back.
std::string DecodeDescriptorString(std::span<const std::uint8_t> raw, bool swap_pairs);

// Parses the descriptor. Strings whose offset is 0 or outside the buffer are
// empty; a buffer shorter than the fixed header is an error.
Result<DeviceDescriptorFacts> ParseDeviceDescriptor(std::span<const std::uint8_t> bytes);

// The bytes a driver would return for these facts (strings as plain text,
// the serial already in its swapped form).
std::vector<std::uint8_t> EncodeDeviceDescriptor(const DeviceDescriptorFacts& facts);

// "vendor product", trimmed: the name the disk list shows.
std::string DiskDisplayName(const DeviceDescriptorFacts& facts);

}  // namespace kv
