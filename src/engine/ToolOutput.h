#pragma once
// What the tool wrappers read from a tool's captured output,
// without Windows, so the judging of each tool's output is tested natively.
#include <string>
#include <string_view>

namespace kv {

// The last line of a tool's output that is not blank, trimmed.
std::string LastOutputLine(std::string_view output);

}  // namespace kv
