#include "world/LayoutWriter.h"

#include <zlib.h>

#include <algorithm>
#include <cstring>

#include "disks/PartitionLayout.h"
#include "disks/RecordLayouts.h"

namespace kv::world {
namespace {

constexpr std::int64_t kMiB = 1 << 20;

void Put32(std::uint8_t* p, std::uint32_t v) {
    for (int i = 0; i < 4; ++i) p[i] = static_cast<std::uint8_t>(v >> (8 * i));
}
void Put64(std::uint8_t* p, std::uint64_t v) {
    for (int i = 0; i < 8; ++i) p[i] = static_cast<std::uint8_t>(v >> (8 * i));
}

class SectorMap {
public:
    explicit SectorMap(std::uint32_t sector_size) : ss_(sector_size) {}
    std::uint8_t* At(std::uint64_t lba) {
        auto& s = map_[lba * ss_];
        if (s.empty()) s.assign(ss_, 0);
        return s.data();
    }
    void Write(std::uint64_t offset, const std::vector<std::uint8_t>& bytes) {
        for (std::size_t i = 0; i < bytes.size(); ++i) At((offset + i) / ss_)[(offset + i) % ss_] = bytes[i];
    }
    // One 16-byte slot of the boot record at `lba`; start and count in sectors.
    void Slot(std::uint64_t lba, int slot, std::uint8_t type, std::uint64_t start, std::uint64_t count,
              bool boot = false) {
        std::uint8_t* s = At(lba);
        std::uint8_t* e = s + 446 + 16 * slot;
        e[0] = boot ? 0x80 : 0;
        // CHS fields say "beyond CHS range", as on every disk made today.
        e[1] = e[5] = 0xFE;
        e[2] = e[6] = 0xFF;
        e[3] = e[7] = 0xFF;
        e[4] = type;
        Put32(e + 8, static_cast<std::uint32_t>(start));
        Put32(e + 12, static_cast<std::uint32_t>(count));
        s[510] = 0x55;
        s[511] = 0xAA;
    }
    std::map<std::uint64_t, std::vector<std::uint8_t>> Take() { return std::move(map_); }

private:
    std::uint32_t ss_;
    std::map<std::uint64_t, std::vector<std::uint8_t>> map_;
};

std::int64_t RoundUp(std::int64_t v, std::int64_t unit) { return (v + unit - 1) / unit * unit; }

Guid DerivedGuid(std::uint32_t seed, std::uint32_t n) {
    Guid g;
    g.Data1 = seed;
    g.Data2 = static_cast<std::uint16_t>(n);
    g.Data3 = 0x4000 | static_cast<std::uint16_t>(n >> 16 & 0x0FFF);
    g.Data4 = {0x80, 0x4B, 0x56, 0x57, 0x4F, 0x52, 0x4C, static_cast<std::uint8_t>(n)};
    return g;
}

}  // namespace

Result<WrittenLayout> WriteLayout(TableStyle style, std::int64_t disk_size, std::uint32_t disk_signature,
                                  const std::vector<PartitionPlan>& plans, std::uint32_t ss) {
    using R = Result<WrittenLayout>;
    if (ss < 512 || disk_size < 4 * kMiB || disk_size % ss != 0) return R::Fail("impossible disk size");
    const std::int64_t last_lba = disk_size / ss - 1;
    // Partitions must end before the backup entries of a GPT disk.
    const std::int64_t usable_end = style == TableStyle::Gpt ? (last_lba - 33) * ss : disk_size;
    SectorMap m(ss);
    WrittenLayout out;

    std::int64_t cursor = kMiB;
    std::int64_t container_start = -1, container_end = 0;
    std::vector<std::int64_t> ebr;  // byte offsets of the extended boot records
    std::vector<std::size_t> logical_plans;
    int primary_slots = 0;
    int container_slot = -1;
    bool logicals_closed = false;
    for (std::size_t i = 0; i < plans.size(); ++i) {
        const PartitionPlan& p = plans[i];
        if (p.logical) {
            if (style == TableStyle::Gpt) return R::Fail("a GPT disk has no logical drives");
            if (logicals_closed) return R::Fail("logical drives must follow each other");
            if (container_start < 0) {
                container_start = cursor;
                container_slot = primary_slots++;
            }
            ebr.push_back(cursor);
            logical_plans.push_back(i);
            cursor += kMiB;
        } else {
            if (container_start >= 0) logicals_closed = true;
            if (style == TableStyle::Mbr && primary_slots == 4) return R::Fail("more than four primary slots");
            ++primary_slots;
        }
        const std::int64_t length =
            p.size > 0 ? RoundUp(p.size, kMiB) : (usable_end - cursor) / ss * ss;
        if (length <= 0 || cursor + length > usable_end) return R::Fail("partition " + std::to_string(i) + " does not fit");
        out.placed.push_back({cursor, length});
        cursor = RoundUp(cursor + length, kMiB);
        if (p.logical) container_end = out.placed.back().start + length;
    }

    if (style == TableStyle::Mbr) {
        std::uint8_t* mbr = m.At(0);
        Put32(mbr + 440, disk_signature);
        int slot = 0;
        for (std::size_t i = 0; i < plans.size(); ++i) {
            if (plans[i].logical) continue;
            if (slot == container_slot) ++slot;
            m.Slot(0, slot++, plans[i].mbr_type, static_cast<std::uint64_t>(out.placed[i].start / ss),
                   static_cast<std::uint64_t>(out.placed[i].length / ss), plans[i].active);
        }
        if (container_slot >= 0) {
            m.Slot(0, container_slot, 0x0F, static_cast<std::uint64_t>(container_start / ss),
                   static_cast<std::uint64_t>((container_end - container_start) / ss));
            for (std::size_t k = 0; k < ebr.size(); ++k) {
                const std::size_t i = logical_plans[k];
                const auto lba = static_cast<std::uint64_t>(ebr[k] / ss);
                m.Slot(lba, 0, plans[i].mbr_type, static_cast<std::uint64_t>((out.placed[i].start - ebr[k]) / ss),
                       static_cast<std::uint64_t>(out.placed[i].length / ss), plans[i].active);
                if (k + 1 < ebr.size()) {
                    const std::size_t next = logical_plans[k + 1];
                    const std::int64_t next_end = out.placed[next].start + out.placed[next].length;
                    // The link is relative to the container, its size spans the next record's drive.
                    m.Slot(lba, 1, 0x05, static_cast<std::uint64_t>((ebr[k + 1] - container_start) / ss),
                           static_cast<std::uint64_t>((next_end - ebr[k + 1]) / ss));
                }
            }
        }
    } else {
        m.Slot(0, 0, 0xEE, 1, static_cast<std::uint64_t>(std::min<std::int64_t>(last_lba, 0xFFFFFFFF)));
        namespace gh = rec::gpt_header;
        namespace ge = rec::gpt_entry;
        constexpr std::uint32_t kSlots = 128;
        std::vector<std::uint8_t> array(kSlots * ge::kRecordSize, 0);
        for (std::size_t i = 0; i < plans.size(); ++i) {
            std::uint8_t* e = array.data() + i * ge::kRecordSize;
            const auto type = Guid::Parse(plans[i].gpt_type.empty() ? std::string(gpt_type::kBasicData) : plans[i].gpt_type);
            if (!type) return R::Fail("bad GPT type " + plans[i].gpt_type);
            type->Store(e + ge::kPartitionTypeGuid);
            DerivedGuid(disk_signature, static_cast<std::uint32_t>(i + 1)).Store(e + ge::kUniquePartitionGuid);
            Put64(e + ge::kStartingLba, static_cast<std::uint64_t>(out.placed[i].start / ss));
            const std::int64_t end = out.placed[i].start + out.placed[i].length;
            Put64(e + ge::kEndingLba, static_cast<std::uint64_t>(end / ss - 1));
            const std::u16string& name = plans[i].gpt_name;
            for (std::size_t k = 0; k < name.size() && k < ge::kNameUnits; ++k) {
                e[ge::kPartitionName + 2 * k] = static_cast<std::uint8_t>(name[k]);
                e[ge::kPartitionName + 2 * k + 1] = static_cast<std::uint8_t>(name[k] >> 8);
            }
        }
        const auto array_crc = static_cast<std::uint32_t>(crc32(0L, array.data(), static_cast<uInt>(array.size())));
        const std::uint64_t backup_array_lba = static_cast<std::uint64_t>(last_lba) - 32;
        m.Write(2 * static_cast<std::uint64_t>(ss), array);
        m.Write(backup_array_lba * ss, array);
        auto header = [&](std::uint64_t lba, std::uint64_t alternate, std::uint64_t array_lba) {
            std::uint8_t* h = m.At(lba);
            std::memcpy(h + gh::kSignature, "EFI PART", 8);
            Put32(h + gh::kRevision, 0x00010000);
            Put32(h + gh::kHeaderSize, static_cast<std::uint32_t>(gh::kRecordSize));
            Put64(h + gh::kMyLba, lba);
            Put64(h + gh::kAlternateLba, alternate);
            Put64(h + gh::kFirstUsableLba, 34);
            Put64(h + gh::kLastUsableLba, static_cast<std::uint64_t>(last_lba) - 33);
            DerivedGuid(disk_signature, 0).Store(h + gh::kDiskGuid);
            Put64(h + gh::kPartitionEntryLba, array_lba);
            Put32(h + gh::kNumberOfPartitionEntries, kSlots);
            Put32(h + gh::kSizeOfPartitionEntry, static_cast<std::uint32_t>(ge::kRecordSize));
            Put32(h + gh::kPartitionEntryArrayCrc32, array_crc);
            Put32(h + gh::kHeaderCrc32, static_cast<std::uint32_t>(crc32(0L, h, static_cast<uInt>(gh::kRecordSize))));
        };
        header(1, static_cast<std::uint64_t>(last_lba), 2);
        header(static_cast<std::uint64_t>(last_lba), 1, backup_array_lba);
    }
    out.sectors = m.Take();
    return R::Ok(std::move(out));
}

std::vector<std::uint8_t> BootSectorMarker(const std::string& file_system, std::uint32_t serial,
                                           std::uint32_t sector_size) {
    std::vector<std::uint8_t> s(sector_size, 0);
    const std::string tag = "KVFS" + file_system.substr(0, 16);
    std::memcpy(s.data() + 3, tag.data(), tag.size());
    Put32(s.data() + 64, serial);
    s[510] = 0x55;
    s[511] = 0xAA;
    return s;
}

}  // namespace kv::world
