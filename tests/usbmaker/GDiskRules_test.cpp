// GDisk's output rules: a wipe is done when a line says "reinitialised" (in
// any case), a create when one says "*CREATED*"; otherwise the error text
// carries the last line that is not blank.
#include <gtest/gtest.h>

#include "usbmaker/GDiskRules.h"
#include "engine/ToolOutput.h"

namespace kv {
namespace {

TEST(GDiskRules, OutputTable) {
    struct Case {
        GDiskStep step;
        const char* output;
        const char* error;
    };
    const Case cases[] = {
        {GDiskStep::Wipe, "Disk 2: 15360 MB\r\nMBR reinitialised\r\n", ""},
        {GDiskStep::Wipe, "DISK 2 REINITIALISED.\r\nDone\r\n", ""},
        {GDiskStep::Wipe, "** Disk 2 Reinitialised **", ""},
        // The American spelling is not the tool's word.
        {GDiskStep::Wipe, "Disk 2 reinitialized\r\n", "Partition initialize error: Disk 2 reinitialized"},
        {GDiskStep::Wipe, "Cannot open disk 9\r\n\r\n  \r\n", "Partition initialize error: Cannot open disk 9"},
        {GDiskStep::Wipe, "", "Partition initialize error"},
        {GDiskStep::Wipe, "\r\n \t\r\n", "Partition initialize error"},
        {GDiskStep::CreateEfi, "Creating partition\r\n*CREATED* 300 MB at end\r\nFormatting...\r\n", ""},
        {GDiskStep::CreateEfi, "*created*\r\n", "EFI partition create error: *created*"},
        {GDiskStep::CreateEfi, "CREATED\r\n", "EFI partition create error: CREATED"},
        {GDiskStep::CreateEfi, "Not enough free space\r\n", "EFI partition create error: Not enough free space"},
        {GDiskStep::CreatePartition, "*CREATED*", ""},
        {GDiskStep::CreatePartition, "No free space\nlast\n", "Partition create error: last"},
        {GDiskStep::CreatePartition, "", "Partition create error"},
        // A wipe's word does not make a create, nor the other way round.
        {GDiskStep::CreatePartition, "reinitialised\r\n", "Partition create error: reinitialised"},
        {GDiskStep::Wipe, "*CREATED*\r\n", "Partition initialize error: *CREATED*"},
    };
    for (const Case& c : cases) EXPECT_EQ(GDiskOutputError(c.step, c.output), c.error) << c.output;
}

TEST(ToolOutput, LastLineIsTheLastOneThatIsNotBlank) {
    const std::pair<const char*, const char*> cases[] = {
        {"", ""},
        {"one", "one"},
        {"one\r\ntwo\r\n", "two"},
        {"one\ntwo\n\n   \n", "two"},
        {"  padded  \r\n", "padded"},
        {"a\rb", "b"},
        {"\xE5\x88\x86\xE5\x8C\xBA\r\n", "\xE5\x88\x86\xE5\x8C\xBA"},
    };
    for (const auto& [output, last] : cases) EXPECT_EQ(LastOutputLine(output), last) << output;
}

}  // namespace
}  // namespace kv
