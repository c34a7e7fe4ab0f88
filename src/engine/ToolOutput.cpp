/*
 * Picks the last non-blank line of captured tool output, trimmed, splitting on CR and LF alike.
 */
#include "engine/ToolOutput.h"

#include "base/Text.h"

namespace kv {

std::string LastOutputLine(std::string_view output) {
    std::string last;
    std::size_t start = 0;
    while (start <= output.size()) {
        std::size_t end = output.find_first_of("\r\n", start);
        if (end == std::string_view::npos) end = output.size();
        const std::string line = Trim(std::string(output.substr(start, end - start)));
        // Blank pieces, such as the one between CR and LF, never replace a kept line.
        if (!line.empty()) last = line;
        start = end + 1;
    }
    return last;
}

}  // namespace kv
