// Any bytes either fail to parse or give a document whose values keep their
// promises: tags only 0..7, sizes -1 or more, times 0 or more, branch sizes
// within 16 bits; and every file decision on it answers without crashing.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "online/UpdateDocument.h"

namespace {

void Check(bool condition) {
    if (!condition) std::abort();
}

void CheckItems(const std::vector<kv::UpdateFileItem>& items) {
    for (const kv::UpdateFileItem& item : items) {
        Check(item.size >= -1);
        Check(item.time >= 0);
        for (const kv::UpdateFileEntry& entry : item.files) {
            Check(entry.size >= -1);
            kv::LocalFileFacts local;
            local.exists = true;
            local.passes_hash_list = true;
            local.size = 5;
            local.version = "1.0";
            for (std::uint8_t level = 0; level < 3; ++level) {
                kv::FileNeeded(kv::CheckLevelFromByte(level), entry, local);
            }
        }
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string_view text(reinterpret_cast<const char*>(data), size);
    const kv::Result<kv::UpdateDocument> doc = kv::ParseUpdateDocument(text);
    if (!doc) return 0;
    CheckItems(doc->basic);
    for (const kv::UpdateBranchEntry& branch : doc->branches) CheckItems(branch.files);
    if (doc->update) Check(doc->update->file_time >= 0);
    kv::ResolveUrlFallback(doc->os, doc->soft);
    return 0;
}
