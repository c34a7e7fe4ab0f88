// Any log the partition assistant could leave parses without a crash into
// lines whose names and values are trimmed and hold no line break; the
// result check agrees with its rule (the value of the first line of the name
// equals or contains the expected text) and fails with the last line's value
// as its detail; the listing's answer is false for every index past the
// partition lines and for disk numbers of two digits; the copy plan never
// reaches a drive root. After a NUL byte the input names the line asked for
// and, after a second one, the text expected there.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include "base/Path.h"
#include "base/Text.h"
#include "usbmaker/PartAssistLog.h"

namespace {

void Check(bool condition) {
    if (!condition) std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string_view input(reinterpret_cast<const char*>(data), size);
    const std::size_t nul = input.find('\0');
    const std::string_view text = input.substr(0, nul);
    // After the text: the name, a NUL, the expected text.
    std::string name = "Partition Label", expected = "EFI";
    if (nul != std::string_view::npos) {
        const std::string_view rest = input.substr(nul + 1);
        const std::size_t second = rest.find('\0');
        name = std::string(rest.substr(0, second));
        expected = second == std::string_view::npos ? std::string() : std::string(rest.substr(second + 1));
    }

    const auto lines = kv::ParsePaLog(text);
    for (const kv::PaLogLine& l : lines) {
        Check(kv::Trim(l.name) == l.name && kv::Trim(l.value) == l.value);
        Check(l.name.find_first_of("\r\n") == std::string::npos && l.value.find_first_of("\r\n") == std::string::npos);
        Check(l.name.find(':') == std::string::npos);
    }

    const kv::PaLogVerdict v = kv::CheckPaLog(text, name, expected);
    std::string value;
    for (const kv::PaLogLine& l : lines) {
        if (!l.name.empty() && kv::SameText(l.name, name)) {
            value = l.value;
            break;
        }
    }
    const bool rule = kv::SameText(value, expected) ||
                      (!expected.empty() && kv::UpperAscii(value).find(kv::UpperAscii(expected)) != std::string::npos);
    Check(v.ok == rule);
    Check(v.ok ? v.detail.empty() : v.detail == (lines.empty() ? std::string() : lines.back().value));

    int partition_lines = 0;
    for (const kv::PaLogLine& l : lines)
        if (l.name.size() == 6 && l.name[0] == '1' && l.value.find("Unallocated") == std::string::npos)
            ++partition_lines;
    Check(!kv::PaIsMarkedIn(text, 1, partition_lines));
    for (int disk : {10, 11, 12, 99, -1}) Check(!kv::PaIsMarkedIn(text, disk, 0));

    // The text as a path: whatever exists, the plan never names a root.
    const kv::PaCopyPlan plan = kv::PlanPaCopy(text, name, [](const std::string& p) {
        return p.size() % 3 == 0 ? kv::PathKind::Folder : kv::PathKind::None;
    });
    if (plan.found) Check(!plan.source.empty() && !kv::IsDriveRoot(plan.source));
    Check(plan.destination.empty() || !kv::IsPathSeparator(plan.destination.back()));
    return 0;
}
