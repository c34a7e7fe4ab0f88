/*
 * Makes GDisk's 1-based disk number from a checked target, and turns GDisk's printed output into
 * an error text for wipes and creates.
 */
#include "usbmaker/GDiskRules.h"

#include "base/Text.h"
#include "engine/ToolOutput.h"

namespace kv {

int GDiskNumber(const CheckedTarget& target) { return target.Number() + 1; }

std::string GDiskOutputError(GDiskStep step, std::string_view output) {
    std::string what;
    bool done = false;
    switch (step) {
        case GDiskStep::Wipe:
            what = "Partition initialize error";
            done = ContainsText(output, "reinitialised");
            break;
        case GDiskStep::CreateEfi:
            what = "EFI partition create error";
            // Unlike the wipe's case-blind ContainsText, this match is exact.
            done = output.find("*CREATED*") != std::string_view::npos;
            break;
        case GDiskStep::CreatePartition:
            what = "Partition create error";
            done = output.find("*CREATED*") != std::string_view::npos;
            break;
    }
    if (done) return {};
    const std::string last = LastOutputLine(output);
    // For example, CreatePartition output whose last line is "No space" gives "Partition create
    // error: No space"; output with no last line gives the bare step text.
    return last.empty() ? what : what + ": " + last;
}

}  // namespace kv
