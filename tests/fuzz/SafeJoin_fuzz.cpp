// A joined path always stays below the base folder: no parent references, no
// streams, no second root, whatever the outside name was.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>

#include "base/Path.h"
#include "base/SafeJoin.h"
#include "base/Text.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string rel(reinterpret_cast<const char*>(data), size);
    const std::string base = "C:\\Base\\";
    auto joined = kv::SafeJoin(base, rel);
    if (!joined) return 0;
    const std::string& p = *joined;
    if (p.compare(0, base.size(), base) != 0 || p.size() == base.size()) std::abort();
    const std::string tail = p.substr(base.size());
    if (tail.find(':') != std::string::npos || tail.find('/') != std::string::npos) std::abort();
    for (const std::string& part : kv::Split(tail, '\\')) {
        if (part.empty() || part == "." || part == "..") std::abort();
        if (!kv::CheckPathComponent(part)) std::abort();
    }
    (void)kv::IsAllowedUrl(rel);
    return 0;
}
