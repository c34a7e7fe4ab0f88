/*
 * Reads and writes the storage-device descriptor record: a fixed header of flags, bus type and
 * four string offsets, followed by NUL-terminated strings. ParseDeviceDescriptor checks the length
 * and reads the header fields. It resolves each offset through StringAt and hands the bytes to
 * DecodeDescriptorString. EncodeDeviceDescriptor builds the same layout so parsed facts
 * round-trip, and DiskDisplayName joins vendor and product.
 */
#include "disks/DeviceDescriptor.h"

#include <cstring>

#include "base/Bytes.h"
#include "base/Text.h"
#include "disks/RecordLayouts.h"

namespace kv {
namespace {

namespace d = rec::descriptor;
// The fixed part, padded like the system's record.
constexpr std::size_t kHeader = d::kRecordSize;

std::uint32_t Get32(std::span<const std::uint8_t> b, std::size_t at) { return le::Get32(b.data() + at); }

void Put32(std::vector<std::uint8_t>& b, std::size_t at, std::uint32_t v) { le::Put32(b.data() + at, v); }

bool Printable(unsigned c) { return c >= 0x20 && c < 0x7F; }

// Only lower-case digits count, so a pair such as "4B" makes the whole string fall back to plain
// text.
int HexDigit(std::uint8_t c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    return -1;
}

std::span<const std::uint8_t> StringAt(std::span<const std::uint8_t> bytes, std::uint32_t offset) {
    // Offset 0 marks an absent string. A string runs to its NUL or, lacking one, to the buffer's
    // end.
    if (offset == 0 || offset >= bytes.size()) return {};
    auto rest = bytes.subspan(offset);
    std::size_t n = 0;
    while (n < rest.size() && rest[n] != 0) ++n;
    return rest.first(n);
}

}  // namespace

std::string DecodeDescriptorString(std::span<const std::uint8_t> raw, bool swap_pairs) {
    std::string text;
    // Hex decoding is tried only on a non-empty, even-length string: "4b69" becomes "Ki", while
    // odd-length "abc" goes straight to the printable filter.
    bool hex = !raw.empty() && raw.size() % 2 == 0;
    if (hex) {
        for (std::size_t i = 0; i < raw.size(); i += 2) {
            const int hi = HexDigit(raw[i]);
            const int lo = HexDigit(raw[i + 1]);
            if (hi < 0 || lo < 0 || !Printable(static_cast<unsigned>(hi * 16 + lo))) {
                hex = false;
                break;
            }
            text.push_back(static_cast<char>(hi * 16 + lo));
        }
    }
    // A failed pair discards the partly decoded text, and the raw bytes are filtered again,
    // keeping only 0x20..0x7E.
    if (!hex) {
        text.clear();
        for (std::uint8_t c : raw) {
            if (Printable(c)) text.push_back(static_cast<char>(c));
        }
    }
    if (swap_pairs) {
        // Swapping runs on the decoded text, so "iKgn" becomes "King"; an odd last character stays
        // put.
        for (std::size_t i = 0; i + 1 < text.size(); i += 2) std::swap(text[i], text[i + 1]);
    }
    return Trim(text);
}

Result<DeviceDescriptorFacts> ParseDeviceDescriptor(std::span<const std::uint8_t> bytes) {
    // Every header field below is read only after this length check.
    if (bytes.size() < kHeader) {
        return Result<DeviceDescriptorFacts>::Fail("device descriptor: " + std::to_string(bytes.size()) +
                                                  " bytes, shorter than its header");
    }
    DeviceDescriptorFacts f;
    f.RemovableMedia = bytes[d::kRemovableMedia] != 0;
    f.BusType = Get32(bytes, d::kBusType);
    f.Vendor = DecodeDescriptorString(StringAt(bytes, Get32(bytes, d::kVendorIdOffset)), false);
    f.Product = DecodeDescriptorString(StringAt(bytes, Get32(bytes, d::kProductIdOffset)), false);
    f.Revision = DecodeDescriptorString(StringAt(bytes, Get32(bytes, d::kProductRevisionOffset)), false);
    f.Serial = DecodeDescriptorString(StringAt(bytes, Get32(bytes, d::kSerialNumberOffset)), true);
    return Result<DeviceDescriptorFacts>::Ok(std::move(f));
}

std::vector<std::uint8_t> EncodeDeviceDescriptor(const DeviceDescriptorFacts& facts) {
    std::vector<std::uint8_t> b(kHeader, 0);
    Put32(b, d::kVersion, static_cast<std::uint32_t>(kHeader));  // the version field holds the record's size
    b[d::kRemovableMedia] = facts.RemovableMedia ? 1 : 0;
    Put32(b, d::kBusType, facts.BusType);
    auto add = [&](std::size_t field, const std::string& s) {
        if (s.empty()) return;
        // Each non-empty string is appended with its NUL, and its field records where it starts.
        // An empty one keeps offset 0, which the parser reads back as empty.
        Put32(b, field, static_cast<std::uint32_t>(b.size()));
        b.insert(b.end(), s.begin(), s.end());
        b.push_back(0);
    };
    add(d::kVendorIdOffset, facts.Vendor);
    add(d::kProductIdOffset, facts.Product);
    add(d::kProductRevisionOffset, facts.Revision);
    add(d::kSerialNumberOffset, facts.Serial);
    // Written after all appends, so it holds the total length including the strings.
    Put32(b, d::kSize, static_cast<std::uint32_t>(b.size()));
    return b;
}

std::string DiskDisplayName(const DeviceDescriptorFacts& facts) {
    // An empty vendor or product leaves only the joining blank at one end, which Trim removes.
    return Trim(facts.Vendor + " " + facts.Product);
}

}  // namespace kv
