// A loader file's embedded menu, edited: the bytes in front of the menu never
// change, a file without the marker gives nothing to write, an entry taken
// out only shrinks the menu and leaves its first line, and a password adds
// exactly its two lines.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>

#include "usbmaker/GrubMenu.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size < 1) return 0;
    const int entry = data[0] % 6;
    const std::string file(reinterpret_cast<const char*>(data) + 1, size - 1);
    const auto at = kv::FindEmbeddedMenu(file);
    const auto removed = kv::FileWithoutMenuEntry(file, entry);
    const auto locked = kv::FileWithMenuPassword(file, "pw", entry);
    if (!at) {
        if (removed || locked) std::abort();
        return 0;
    }
    if (file.compare(*at, kv::kMenuMarker.size(), kv::kMenuMarker) != 0) std::abort();
    if (file.find(kv::kMenuMarker, *at + 1) != std::string::npos) std::abort();
    if (!removed || !locked) std::abort();
    if (removed->compare(0, *at, file, 0, *at) != 0 || locked->compare(0, *at, file, 0, *at) != 0) std::abort();
    if (removed->size() > file.size()) std::abort();
    // The menu's first line holds the marker and never starts an entry.
    if (removed->compare(*at, kv::kMenuMarker.size(), kv::kMenuMarker) != 0) std::abort();
    const std::size_t added = locked->size() - file.size();
    if (locked->size() < file.size() || added < 12 || added > 27) std::abort();
    (void)kv::HoldsGrubBootCode(file, "KVLDR");
    return 0;
}
