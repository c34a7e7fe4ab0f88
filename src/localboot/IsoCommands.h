#pragma once
// The command lines of the ISO builder (oscdimg) and the image mounter
// (OSFMount), the rule that judges both by their output, and the ISO
// signature test over a file's bytes. Windows-free, so they are tested as
// tables and fuzzed natively.
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

namespace kv {

// The builder's three forms. Every path and the label are quoted by the
// standard rules (an empty label stays an empty pair of quotes); the source
// folder loses its trailing backslash, which the builder would read as part
// of the folder name.
struct IsoSource {
    std::string folder;  // the tree that becomes the image
    std::string iso;     // the image file to write
    std::string label;   // the volume label; may be empty
};
// BIOS only, GRUB4DOS as the no-emulation boot image.
std::string OscdimgBiosCommand(const std::string& tool, const std::string& grldr, const IsoSource& source);
// UDF 1.02 with the Windows boot sector (etfsboot.com).
std::string OscdimgUdfCommand(const std::string& tool, const std::string& etfsboot, const IsoSource& source);
// Two boot entries: the BIOS boot file for platform 0 and efisys.bin for EFI.
std::string OscdimgDualCommand(const std::string& tool, const std::string& bios_boot, const std::string& efisys,
                               const IsoSource& source);

// OSFMount: attach an image file as drive "X:", and detach the drive.
std::string OsfMountMountCommand(const std::string& tool, const std::string& image, const std::string& drive);
std::string OsfMountUnmountCommand(const std::string& tool, const std::string& drive);

// Both tools say "Done." on a line of its own (case ignored, blanks around
// it trimmed) when they succeeded; nothing else counts.
bool OutputSaysDone(std::string_view output);

// Images shorter than this are never ISO images: the last place the volume
// descriptor's identifier is looked for ends at byte 36,870.
inline constexpr std::uint64_t kIsoMinimumSize = 36870;
// The identifier field ("CD001" for ISO 9660, "BEA01" for the UDF volume
// recognition sequence) of the descriptors in 2,048-byte sectors 16, 17, 18.
inline constexpr std::uint64_t kIsoIdentifierOffsets[3] = {32769, 34817, 36865};

// The ISO test over a file of `size` bytes; `read(offset, 5)` gives the bytes
// there (fewer, or nothing, when they cannot be read).
bool LooksLikeIsoImage(std::uint64_t size, const std::function<std::optional<std::string>(std::uint64_t, std::size_t)>& read);

}  // namespace kv
