/*
 * Edits the text menu embedded at the end of a boot loader file, and recognises the loader's boot
 * code in disk sectors, working on plain bytes. Lines are split on '\n' and joined back with '\n',
 * so a "\r" stays at the end of its line and CRLF menus keep their line ends. The file-level
 * functions keep every byte in front of the menu and replace only the menu part.
 */
#include "usbmaker/GrubMenu.h"

#include <vector>

#include "base/Text.h"

namespace kv {
namespace {

bool IsTitleLine(std::string_view line) { return StartsWithText(Trim(line), "title "); }

std::string Join(const std::vector<std::string>& lines) {
    std::string out;
    for (std::size_t i = 0; i < lines.size(); ++i) {
        if (i) out += '\n';
        out += lines[i];
    }
    return out;
}

// The line to insert after `neighbour`: with the "\r" of a CRLF menu, so
// the loader's parser and an editor both see the line ends they expect.
std::string LineLike(const std::string& neighbour, std::string text) {
    if (!neighbour.empty() && neighbour.back() == '\r') text += '\r';
    return text;
}

}  // namespace

std::optional<std::size_t> FindEmbeddedMenu(std::string_view file) {
    // The loader's own code holds the words too, with other bytes behind
    // them: only the last occurrence starts the menu.
    const std::size_t at = file.rfind(kMenuMarker);
    if (at == std::string_view::npos) return std::nullopt;
    return at;
}

std::string RemoveMenuEntry(std::string_view menu, int entry) {
    const std::vector<std::string> lines = Split(menu, '\n');
    std::vector<std::string> kept;
    kept.reserve(lines.size());
    int title = 0;
    for (const std::string& line : lines) {
        if (IsTitleLine(line)) ++title;
        // Every line is dropped from the entry's title line until the next title raises the
        // counter. For example, "timeout 0", "title A", "kernel x", "title B" with entry 1 keeps
        // "timeout 0" and "title B". An entry of 0 or below never matches.
        if (entry >= 1 && title == entry) continue;
        kept.push_back(line);
    }
    return Join(kept);
}

std::optional<std::string> SetMenuPassword(std::string_view menu, std::string_view password, int entry) {
    if (password.empty()) return std::nullopt;
    std::vector<std::string> lines = Split(menu, '\n');
    // The menu starts at "timeout 0", so that is the front line; if it is "timeout 0\r", the new
    // line becomes "password=pw\r".
    const std::string global = LineLike(lines.front(), "password=" + std::string(password));
    lines.insert(lines.begin() + 1, global);
    int title = 0;
    for (std::size_t i = 0; i < lines.size(); ++i) {
        // The inserted global line is not a title line, so the count is unaffected. An entry
        // number with no matching title adds only the global line.
        if (!IsTitleLine(lines[i]) || ++title != entry) continue;
        lines.insert(lines.begin() + static_cast<std::ptrdiff_t>(i) + 1,
                     LineLike(lines[i], "\tpassword=" + std::string(password)));
        // The insert shifts the later lines, and the loop stops after one insert.
        break;
    }
    return Join(lines);
}

std::optional<std::string> FileWithoutMenuEntry(std::string_view file, int entry) {
    const auto at = FindEmbeddedMenu(file);
    if (!at) return std::nullopt;
    // substr(*at) starts at the marker, so "timeout 0" stays at the head of the edited menu.
    return std::string(file.substr(0, *at)) + RemoveMenuEntry(file.substr(*at), entry);
}

std::optional<std::string> FileWithMenuPassword(std::string_view file, std::string_view password, int entry) {
    const auto at = FindEmbeddedMenu(file);
    if (!at) return std::nullopt;
    auto menu = SetMenuPassword(file.substr(*at), password, entry);
    if (!menu) return std::nullopt;
    return std::string(file.substr(0, *at)) + *menu;
}

bool HoldsGrubBootCode(std::string_view sectors, std::string_view loader_name) {
    return ContainsText(sectors, "Missing MBR-helper.") && ContainsText(sectors, "No " + std::string(loader_name));
}

}  // namespace kv
