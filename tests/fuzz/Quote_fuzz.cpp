// Whatever the arguments, quoting them and reading the line back gives them
// back unchanged; and reading any line never crashes.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <vector>

#include "base/Quote.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string input(reinterpret_cast<const char*>(data), size);
    (void)kv::SplitCommandLine(input, true);
    (void)kv::SplitCommandLine(input, false);

    // Arguments separated by NUL (a NUL cannot appear in a real command line).
    std::vector<std::string> args;
    std::string cur;
    for (char c : input) {
        if (c == '\0') {
            args.push_back(cur);
            cur.clear();
        } else {
            cur += c;
        }
    }
    args.push_back(cur);
    const std::string line = kv::BuildCommandLine("C:\\p.exe", args);
    std::vector<std::string> back = kv::SplitCommandLine(line, true);
    if (back.empty() || back.front() != "C:\\p.exe") std::abort();
    back.erase(back.begin());
    if (back != args) std::abort();
    return 0;
}
