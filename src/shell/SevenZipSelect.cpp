/*
 * Decides, without any Windows call, which stored archive items a name list picks, whether a
 * file's leading bytes match the 7z signature, where a custom image lives inside the archive, and
 * whether an extracted custom file still matches its archive item. SelectItems runs IsItemSelected
 * over every path, and both compare paths only after NormalizeItemPath has turned them to one
 * separator.
 */
#include "shell/SevenZipSelect.h"

#include <algorithm>
#include <array>

#include "base/Path.h"
#include "base/Text.h"

namespace kv {

bool Has7zSignature(std::string_view head) {
    // A head shorter than the signature cannot match, and this check also keeps std::equal from
    // reading past the end of head.
    if (head.size() < std::size(k7zSignature)) return false;
    return std::equal(std::begin(k7zSignature), std::end(k7zSignature), head.begin(),
                      [](unsigned char want, char got) { return want == static_cast<unsigned char>(got); });
}

std::string NormalizeItemPath(std::string_view path) {
    std::string out(path);
    std::replace(out.begin(), out.end(), '/', '\\');
    return out;
}

bool IsItemSelected(std::string_view item_path, SelectMode mode, std::span<const std::string> names) {
    if (names.empty()) return true;
    const std::string path = NormalizeItemPath(item_path);
    const auto equals_path = [&](const std::string& name) { return SameText(NormalizeItemPath(name), path); };
    // Include compares whole paths only, so a bare entry such as "MENU.LST" picks just an item
    // stored at the archive root.
    if (mode == SelectMode::Include) return std::any_of(names.begin(), names.end(), equals_path);
    // The bare-name test lets one entry ("MENU.LST") leave out that file in every folder.
    const std::string bare = ExtractFileName(path);
    // Example: with names {"MENU.LST"}, item "a/MENU.LST" becomes "a\MENU.LST"; its path differs
    // but its bare name equals the entry, so it is excluded.
    return std::none_of(names.begin(), names.end(),
                        [&](const std::string& name) { return equals_path(name) || SameText(name, bare); });
}

std::vector<std::uint32_t> SelectItems(std::span<const std::string> item_paths, SelectMode mode,
                                       std::span<const std::string> names) {
    std::vector<std::uint32_t> out;
    for (std::size_t i = 0; i < item_paths.size(); ++i)
        if (IsItemSelected(item_paths[i], mode, names)) out.push_back(static_cast<std::uint32_t>(i));
    return out;
}

std::optional<std::string> CustomImageItem(std::string_view image_name) {
    const std::string name = Trim(image_name);
    if (name.empty()) return std::nullopt;
    // The prefix already uses backslashes, so the result compares directly with item paths after
    // NormalizeItemPath.
    return std::string("VODU\\VODU\\IMGS\\") + name;
}

bool CustomFileCurrent(const CustomFileRow& row, const FileFacts& file, const ItemFacts& item) {
    if (!file.exists) return false;
    // A row that does not demand equal size and time accepts any existing file.
    if (!row.same_size_and_time) return true;
    // An item stored without a time cannot vouch for the file.
    return file.size == item.size && item.mtime && file.mtime == *item.mtime;
}

}  // namespace kv
