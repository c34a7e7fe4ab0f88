#include "usbmaker/QemuCommands.h"

#include "base/Quote.h"

namespace kv {
namespace {

constexpr std::uint64_t kMiB = 1048576;
constexpr std::uint64_t kMemoryCap = 768 * kMiB;

// The part both commands share, up to the firmware option; nothing for an
// index outside the menu.
std::optional<std::string> Head(const EmulatorCall& call) {
    const std::optional<std::string> firmware = EmulatorFirmwareOption(call.firmware);
    if (!firmware) return std::nullopt;
    return QuoteProgram(call.emulator) + " -L " + QuoteArgAlways(call.folder) + " -m " +
           std::to_string(call.memory_mb) + " -localtime " + *firmware;
}

}  // namespace

std::optional<std::string> EmulatorFirmwareOption(int index) {
    switch (index) {
        case static_cast<int>(EmulatorFirmware::Bios): return "-vga std";
        case static_cast<int>(EmulatorFirmware::Uefi64): return "-bios efi64.bin";
        case static_cast<int>(EmulatorFirmware::Uefi32): return "-bios efi32.bin";
        default: return std::nullopt;
    }
}

std::uint32_t EmulatorMemoryMB(std::uint64_t available) {
    if (available > kMemoryCap) return 768;
    return static_cast<std::uint32_t>(available * 8 / 10 / kMiB);
}

std::string PhysicalDrivePath(int disk) { return "\\\\.\\PhysicalDrive" + std::to_string(disk); }

std::optional<std::string> EmulatorDiskCommand(const EmulatorCall& call, int disk) {
    std::optional<std::string> head = Head(call);
    if (!head || disk < 0) return std::nullopt;
    // The device path goes unquoted: it holds no blank, and the emulator
    // reads it as the file name of the hard disk.
    return *head + " -snapshot -hda " + PhysicalDrivePath(disk) + " -boot c";
}

std::optional<std::string> EmulatorISOCommand(const EmulatorCall& call, const std::string& iso) {
    std::optional<std::string> head = Head(call);
    if (!head) return std::nullopt;
    return *head + " -snapshot -cdrom " + QuoteArgAlways(iso) + " -boot c";
}

std::string EmulatorWindowTitle() { return "Kelvarin - 模拟测试（按住 Ctrl + Alt 释放鼠标）"; }

}  // namespace kv
