// The emulator's command lines: the firmware option of each menu index, the
// memory rule, the stick's device path with exactly two backslashes in front,
// and every path arriving whole (blanks, "&", "%", Chinese characters).
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "base/Quote.h"
#include "usbmaker/QemuCommands.h"

namespace kv {
namespace {

// The blank and the Chinese characters force the emulator path and the folder to be quoted in
// every command line.
constexpr char kEmulator[] = "C:\\临时 目录\\Qemu\\myqemu.exe";
constexpr char kFolder[] = "C:\\临时 目录\\Qemu";

// Memory defaults to 768, so each line built here starts with "-m 768".
EmulatorCall Call(int firmware, std::uint32_t memory = 768) {
    return EmulatorCall{kEmulator, kFolder, memory, firmware};
}

TEST(QemuCommands, EachFirmwareChoiceForAStickAndForAnImage) {
    const std::string head = "\"C:\\临时 目录\\Qemu\\myqemu.exe\" -L \"C:\\临时 目录\\Qemu\" -m 768 -localtime ";
    struct Case {
        int firmware;
        const char* option;
    } cases[] = {
        {0, "-vga std"},
        {1, "-bios efi64.bin"},
        {2, "-bios efi32.bin"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.firmware);
        // The C++ literal "\\\\.\\" holds two backslashes, a dot and a backslash, so disk 2 must
        // appear as the system's own device name for PhysicalDrive2.
        EXPECT_EQ(EmulatorDiskCommand(Call(c.firmware), 2).value_or("none"),
                  head + c.option + " -snapshot -hda \\\\.\\PhysicalDrive2 -boot c");
        // An image path holding a blank, "&" and "%" arrives wrapped in double quotes and
        // otherwise unchanged.
        EXPECT_EQ(EmulatorISOCommand(Call(c.firmware), "D:\\镜像 & 100%\\Kelvarin.iso").value_or("none"),
                  head + c.option + " -snapshot -cdrom \"D:\\镜像 & 100%\\Kelvarin.iso\" -boot c");
    }
}

TEST(QemuCommands, TheEmulatorReadsBackEveryArgumentWhole) {
    // An embedded quote and a trailing backslash are the hardest cases for command-line quoting.
    const std::string iso = "D:\\my \"best\" 镜像\\";
    const std::vector<std::string> disk = SplitCommandLine(*EmulatorDiskCommand(Call(1, 400), 12));
    EXPECT_EQ(disk, (std::vector<std::string>{kEmulator, "-L", kFolder, "-m", "400", "-localtime", "-bios", "efi64.bin",
                                              "-snapshot", "-hda", "\\\\.\\PhysicalDrive12", "-boot", "c"}));
    const std::vector<std::string> image = SplitCommandLine(*EmulatorISOCommand(Call(0, 400), iso));
    // The 13 arguments are the program, -L, the folder, -m, 400, -localtime, -vga, std, -snapshot,
    // -cdrom, the image, -boot and c, so the image path sits at index 10.
    ASSERT_EQ(image.size(), 13u);
    EXPECT_EQ(image[10], iso);
    // The device path as the system names it: "\\.\", never "\\\\.\\".
    EXPECT_EQ(PhysicalDrivePath(1), std::string("\\\\.\\PhysicalDrive1"));
}

TEST(QemuCommands, NoCommandForAChoiceOutsideTheMenu) {
    // Only menu indices 0 to 2 exist, and a negative disk number also yields no command.
    for (int firmware : {-1, 3, 7}) {
        EXPECT_FALSE(EmulatorFirmwareOption(firmware)) << firmware;
        EXPECT_FALSE(EmulatorDiskCommand(Call(firmware), 1)) << firmware;
        EXPECT_FALSE(EmulatorISOCommand(Call(firmware), "D:\\a.iso")) << firmware;
    }
    EXPECT_FALSE(EmulatorDiskCommand(Call(1), -1));
}

// The cap applies once more than 768 MiB is free, so 768 MiB gives 614 (80 % rounded down) while
// 768 MiB + 1 gives 768.
TEST(QemuCommands, MemoryIsEightTenthsOfWhatIsFreeUpTo768MiB) {
    constexpr std::uint64_t MiB = 1048576;
    struct Case {
        std::uint64_t available;
        std::uint32_t mb;
    } cases[] = {
        {500 * MiB, 400},
        {2048 * MiB, 768},
        {768 * MiB, 614},          // at the bound: still 80 %
        {768 * MiB + 1, 768},      // above it: the cap
        {100 * MiB + 1000, 80},    // rounded down
        {1, 0},
        {0, 0},
        {1ull << 40, 768},
    };
    for (const Case& c : cases) EXPECT_EQ(EmulatorMemoryMB(c.available), c.mb) << c.available;
}

}  // namespace
}  // namespace kv
