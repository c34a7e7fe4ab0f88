#pragma once
// The choices a boot stick is made with, by the numbers the USB page's lists,
// the settings and the statistics use for them (those numbers never change:
// they are stored and sent). Windows-free.
#include <cstdint>

namespace kv {

// How the stick presents itself to the firmware (the page's mode list).
enum class UsbMode : std::uint8_t {
    Hdd = 0,  // "USB-HDD"
    Zip = 1,  // "USB-ZIP"
};

// How the stick is laid out before its content is written.
enum class BootLayout : std::uint8_t {
    Fbinst = 0,  // hidden UD area in front of the data partition
    GDisk = 1,   // partitions made first, the UD area put in front of them
    None = 2,    // no layout step: the content goes onto the stick as it is
};

// The file system of the stick's data partition (the page's file-system list).
enum class FileSystem : std::uint8_t {
    Fat32 = 0,
    ExFat = 1,
    Ntfs = 2,
};

// Which side of a partition a resize takes its space from or gives it to.
enum class ResizeSide : std::uint8_t {
    Left = 0,
    Right = 1,
    Auto = 2,
};

// A layout as the settings hold it (DefaultMode, announced by the update
// service): an unknown number still means "no layout step".
inline constexpr BootLayout BootLayoutFromByte(std::uint8_t value) {
    switch (value) {
        case 0: return BootLayout::Fbinst;
        case 1: return BootLayout::GDisk;
        default: return BootLayout::None;
    }
}

}  // namespace kv
