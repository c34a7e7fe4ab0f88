// Whatever a disk's first sectors or a layout buffer hold: no crash, no
// overflow, a buffer that round-trips, and records whose index, number and
// ordinal keep their rules. The same bytes are tried both ways, and as a
// volume-extents answer.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <span>

#include "disks/PartitionLayout.h"

namespace {

void Check(const kv::DiskLayout& layout) {
    const auto bytes = kv::EncodeDriveLayout(layout);
    const auto again = kv::DecodeDriveLayout(bytes);
    if (!again || !(*again == layout)) std::abort();
    (void)kv::IsDynamicDisk(layout);

    const auto parts = kv::BuildPartitionRecords(7, layout);
    std::int32_t last_number = 0, last_ordinal = 0;
    for (std::size_t i = 0; i < parts.size(); ++i) {
        const kv::TPartitionInfo& p = parts[i];
        if (p.DiskNumber != 7 || p.PartitionIndex != static_cast<std::int32_t>(i) || p.Length <= 0) std::abort();
        if (i > 0 && p.StartOffset < parts[i - 1].StartOffset) std::abort();
        if (p.LetterEligible != (p.PartitionNumber != 0)) std::abort();
        if (p.PartitionNumber != 0) {
            if (p.PartitionNumber != last_number + 1 || p.PartitionNumber > p.PartitionIndex + 1) std::abort();
            last_number = p.PartitionNumber;
        }
        if (p.Ordinal != 0) {
            if (p.Ordinal <= last_ordinal || p.Ordinal > p.PartitionIndex + 1) std::abort();
            last_ordinal = p.Ordinal;
        }
        const auto raw = kv::DecodeLayoutEntry(p.RawLayout);
        if (!raw || raw->StartOffset != p.StartOffset || raw->Length != p.Length) std::abort();
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::span<const std::uint8_t> in(data, size);
    if (const auto disk = kv::ReadDiskLayout(in)) Check(*disk);
    if (const auto buffer = kv::DecodeDriveLayout(in)) Check(*buffer);
    // A complete answer is never asked to grow, and never counts past its end.
    const std::size_t wanted = kv::VolumeExtentsSizeFor(in);
    if (const auto extents = kv::DecodeVolumeExtents(in)) {
        if (wanted > in.size() && !extents->empty()) std::abort();
    }
    return 0;
}
