// Any Data.dat bytes: reading never crashes, what was read takes a record,
// and the file written then reads back to the same document.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>

#include "online/VersionRecords.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string bytes(reinterpret_cast<const char*>(data), size);
    const auto ansi = [](std::string_view b) { return std::string(b.size(), '?'); };
    kv::VersionRecordsDoc doc = kv::VersionRecordsDoc::FromFileBytes(bytes, ansi);
    doc.RecordVersion(5, "v5");
    doc.SetSoftSelected("item", true);
    const std::string written = doc.ToFileBytes();
    kv::VersionRecordsDoc back = kv::VersionRecordsDoc::FromFileBytes(written, ansi);
    if (back.Version(5) != std::optional<std::string>("v5") || back.SoftSelected("item") != true) std::abort();
    if (back.ToFileBytes() != written) std::abort();
    if (back.RecordVersion(5, "v5")) std::abort();
    kv::ParseVersionList(bytes, ansi);
    return 0;
}
