#pragma once
// The emulator's command lines and the choices behind them: the firmware
// option of each simulated-boot menu index, the memory the emulated machine
// gets, the physical-drive path of a stick and the title its window is given.
// Windows-free.
#include <cstdint>
#include <optional>
#include <string>

namespace kv {

inline constexpr char kQemuArchiveName[] = "Qemu.7z";
inline constexpr char kQemuFolderName[] = "Qemu";
inline constexpr char kQemuProgramName[] = "myqemu.exe";

// The simulated-boot menu of the USB page and of the ISO page, in order.
enum class EmulatorFirmware : int { Bios = 0, Uefi64 = 1, Uefi32 = 2 };
inline constexpr int kEmulatorFirmwareCount = 3;

// "-vga std", "-bios efi64.bin", "-bios efi32.bin"; nothing for an index
// outside the menu.
std::optional<std::string> EmulatorFirmwareOption(int index);

// The memory in MB for `available` bytes of free physical memory: 80 % of
// it (rounded down) when at most 768 MiB are free, else 768.
std::uint32_t EmulatorMemoryMB(std::uint64_t available);

// "\\.\PhysicalDrive<n>": the device path itself, two backslashes in front.
std::string PhysicalDrivePath(int disk);

// What every emulator command starts with: the emulator (quoted), its
// folder for the firmware files ("-L"), the memory and the firmware option.
struct EmulatorCall {
    std::string emulator;  // the program's full path
    std::string folder;    // where its firmware files are, no trailing backslash
    std::uint32_t memory_mb = 0;
    int firmware = 0;      // menu index
};

// "<emulator>" -L "<folder>" -m <mb> -localtime <firmware> -snapshot -hda \\.\PhysicalDrive<n> -boot c
// Nothing for an unknown firmware index or a negative disk.
std::optional<std::string> EmulatorDiskCommand(const EmulatorCall& call, int disk);
// "<emulator>" -L "<folder>" -m <mb> -localtime <firmware> -snapshot -cdrom "<iso>" -boot c
std::optional<std::string> EmulatorISOCommand(const EmulatorCall& call, const std::string& iso);

// The emulator window's title while the program watches it.
std::string EmulatorWindowTitle();

}  // namespace kv
