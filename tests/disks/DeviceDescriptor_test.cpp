#include "disks/DeviceDescriptor.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace kv {
namespace {

std::vector<std::uint8_t> Bytes(std::string_view s) { return {s.begin(), s.end()}; }

TEST(DeviceDescriptor, StringsDecodeHexPrintableAndSwappedSerials) {
    struct Case { const char* raw; bool swap; const char* want; };
    const Case cases[] = {
        {"Kingston", false, "Kingston"},
        {"4b696e6773746f6e", false, "Kingston"},      // lower-case hexadecimal pairs
        {"4B696E6773746F6E", false, "4B696E6773746F6E"},  // upper case is text, not hex
        {"4b69ZZ", false, "4b69ZZ"},                  // not all pairs are hex
        {"0a0b", false, "0a0b"},                      // pairs that decode to control characters stay text
        {"  DataTraveler 3.0  ", false, "DataTraveler 3.0"},
        {"A\x01" "B\x7f" "C", false, "ABC"},          // unprintable characters dropped
        {"1032547698", true, "0123456789"},           // ATA word order swapped back
        {"3130333235", true, "01235"},                // hex, decoded, then swapped (odd tail stays)
        {"", false, ""},
    };
    for (const Case& c : cases) EXPECT_EQ(DecodeDescriptorString(Bytes(c.raw), c.swap), c.want) << c.raw;
}

TEST(DeviceDescriptor, RoundTripAndDisplayName) {
    DeviceDescriptorFacts f;
    f.RemovableMedia = true;
    f.BusType = kBusUsb;
    f.Vendor = "Kingston";
    f.Product = "DataTraveler 3.0";
    f.Revision = "PMAP";
    f.Serial = "1032547698";
    const auto parsed = ParseDeviceDescriptor(EncodeDeviceDescriptor(f));
    ASSERT_TRUE(parsed) << parsed.error;
    EXPECT_TRUE(parsed->RemovableMedia);
    EXPECT_EQ(parsed->BusType, kBusUsb);
    EXPECT_EQ(parsed->Vendor, "Kingston");
    EXPECT_EQ(parsed->Product, "DataTraveler 3.0");
    EXPECT_EQ(parsed->Serial, "0123456789");
    EXPECT_EQ(DiskDisplayName(*parsed), "Kingston DataTraveler 3.0");

    DeviceDescriptorFacts nameless;  // a disk without vendor: no leading blank
    nameless.Product = "VBOX HARDDISK";
    EXPECT_EQ(DiskDisplayName(*ParseDeviceDescriptor(EncodeDeviceDescriptor(nameless))), "VBOX HARDDISK");
}

TEST(DeviceDescriptor, BrokenBuffersNeverReadOutside) {
    EXPECT_FALSE(ParseDeviceDescriptor(std::vector<std::uint8_t>(39, 0)));
    // Offsets past the end and strings without their terminating zero.
    auto b = EncodeDeviceDescriptor(DeviceDescriptorFacts{false, 11, "Vendor", "Product", "", ""});
    b[12] = 0xFF;  // vendor offset far outside
    b.pop_back();  // product loses its zero
    const auto parsed = ParseDeviceDescriptor(b);
    ASSERT_TRUE(parsed);
    EXPECT_EQ(parsed->Vendor, "");
    EXPECT_EQ(parsed->Product, "Product");
}

}  // namespace
}  // namespace kv
