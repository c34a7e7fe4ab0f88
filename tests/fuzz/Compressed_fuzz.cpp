// Any file bytes: unpacking never crashes, and what it returns repacks to a
// container that unpacks to the same payload.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>

#include "base/os/CommonFunction.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string bytes(reinterpret_cast<const char*>(data), size);
    auto payload = kv::UnpackCompressed(bytes);
    if (payload) {
        auto again = kv::UnpackCompressed(kv::PackCompressed(*payload));
        if (!again || *again != *payload) std::abort();
    }
    return 0;
}
