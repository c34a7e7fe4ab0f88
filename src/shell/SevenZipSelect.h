#pragma once
// The decisions of component-archive extraction that need no Windows: which
// archive items a name list selects, whether a file starts like a 7z archive,
// and the table of custom boot-menu files kept in the per-user data folder.
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "usbmaker/CustomSet.h"

namespace kv {

// The six bytes every 7z archive starts with.
inline constexpr unsigned char k7zSignature[6] = {0x37, 0x7A, 0xBC, 0xAF, 0x27, 0x1C};

// True when `head` (the first bytes of a file) begins with the 7z signature.
bool Has7zSignature(std::string_view head);

// Archive item paths are compared with "\" separators whatever the archiver stored.
std::string NormalizeItemPath(std::string_view path);

enum class SelectMode {
    Include,  // items whose path equals one of the names
    Exclude,  // items whose path and bare file name both equal none of the names
};

// Whether one stored item path is selected. An empty name list selects every
// item in both modes. Comparisons ignore ASCII case and "/" versus "\".
bool IsItemSelected(std::string_view item_path, SelectMode mode, std::span<const std::string> names);

// Indices (positions in `item_paths`) of the selected items, in order.
std::vector<std::uint32_t> SelectItems(std::span<const std::string> item_paths, SelectMode mode,
                                       std::span<const std::string> names);

// The archive item of a custom boot-menu image: "VODU\VODU\IMGS\<name>", or
// nothing for a name that is blank after trimming.
std::optional<std::string> CustomImageItem(std::string_view image_name);

// One row of the custom boot-menu files: an item of "UD.7z" and the file in
// the per-user data folder made from it (the custom set's own table).
using CustomFileRow = CustomSetRow;
inline std::span<const CustomFileRow> CustomFileTable() { return CustomSetTable(); }
// The distinct archive items of the table, in table order.
inline std::vector<std::string> CustomFileItems() { return CustomSetItems(); }

// The test of one row against one archive item. `file_size` / `file_mtime`
// are those of the file when it exists; times are FILETIME ticks (100 ns
// since 1601, UTC).
struct FileFacts {
    bool exists = false;
    std::uint64_t size = 0;
    std::uint64_t mtime = 0;
};
struct ItemFacts {
    std::uint64_t size = 0;
    std::optional<std::uint64_t> mtime;
};
bool CustomFileCurrent(const CustomFileRow& row, const FileFacts& file, const ItemFacts& item);

}  // namespace kv
