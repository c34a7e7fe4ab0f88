// UTF-8 -> UTF-16 -> UTF-8 yields valid UTF-8, and valid UTF-8 comes back unchanged.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>

#include "base/Text.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string in(reinterpret_cast<const char*>(data), size);
    const std::string out = kv::Utf16ToUtf8(kv::Utf8ToUtf16(in));
    if (!kv::IsValidUtf8(out)) std::abort();
    if (kv::IsValidUtf8(in) && out != in) std::abort();
    // Byte pairs become little-endian UTF-16 units, and an odd last byte is dropped: size 5 gives
    // 2 units, from bytes 0..3.
    std::u16string units(size / 2, u'\0');
    for (std::size_t i = 0; i + 1 < size; i += 2) units[i / 2] = static_cast<char16_t>(data[i] | (data[i + 1] << 8));
    // Such units may hold unpaired surrogates, and the converted text must still be valid UTF-8.
    if (!kv::IsValidUtf8(kv::Utf16ToUtf8(units))) std::abort();
    return 0;
}
