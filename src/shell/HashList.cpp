/*
 * Reads, edits and writes the component hash list as a vector of text lines. Parse strips a
 * leading UTF-8 byte-order mark, splits on LF, drops a trailing CR and trims blank lines at both
 * ends; Serialize writes the mark back and ends every line with CRLF. Lookups take the text before
 * the first '=' as the name and compare it with SameText, so lines without '=' are kept but never
 * matched. Every Set, and so every Merge and Remove, re-sorts all lines and trims blank end lines.
 */
#include "shell/HashList.h"

#include <algorithm>

#include <nlohmann/json.hpp>

#include "base/Text.h"

namespace kv {
namespace {

constexpr std::string_view kBom = "\xEF\xBB\xBF";

// A line without '=' comes back whole as its name; callers test for '=' first, so such a line
// never matches and never appears in Names.
std::string_view NameOf(std::string_view line) {
    const std::size_t eq = line.find('=');
    return eq == std::string_view::npos ? line : line.substr(0, eq);
}

bool IsBlankLine(std::string_view line) { return Trim(line).empty(); }

}  // namespace

HashListDoc HashListDoc::Parse(std::string_view bytes) {
    // Only one mark is stripped, and Serialize always adds one back, so a Parse then Serialize
    // round trip keeps exactly one.
    if (bytes.substr(0, kBom.size()) == kBom) bytes.remove_prefix(kBom.size());
    HashListDoc list;
    std::size_t start = 0;
    while (start < bytes.size()) {
        std::size_t end = bytes.find('\n', start);
        if (end == std::string_view::npos) end = bytes.size();
        std::string_view line = bytes.substr(start, end - start);
        // Files written with CRLF leave the CR on each split line; a lone CR in the middle of a
        // line is kept.
        if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
        list.lines_.emplace_back(line);
        // When the last byte is LF, start reaches bytes.size() and no empty last line is added;
        // "a\n\nb" still gives three lines, the middle one empty.
        start = end + 1;
    }
    // The file as written has no blank end lines; one that was edited by hand may.
    while (!list.lines_.empty() && IsBlankLine(list.lines_.back())) list.lines_.pop_back();
    while (!list.lines_.empty() && IsBlankLine(list.lines_.front())) list.lines_.erase(list.lines_.begin());
    return list;
}

std::string HashListDoc::Serialize() const {
    std::string out(kBom);
    for (const auto& l : lines_) out.append(l).append("\r\n");
    return out;
}

std::string HashListDoc::Get(std::string_view name) const {
    for (const auto& l : lines_) {
        const std::size_t eq = l.find('=');
        // The split is at the first '=', so a value may itself contain '='; with duplicate names
        // the earliest line in sorted order wins.
        if (eq != std::string::npos && SameText(std::string_view(l).substr(0, eq), name)) return l.substr(eq + 1);
    }
    return {};
}

bool HashListDoc::Has(std::string_view name) const {
    for (const auto& l : lines_)
        if (l.find('=') != std::string::npos && SameText(NameOf(l), name)) return true;
    return false;
}

void HashListDoc::Set(std::string_view name, std::string_view value) {
    auto matches = [&](const std::string& l) { return l.find('=') != std::string::npos && SameText(NameOf(l), name); };
    // An empty value deletes all matching lines instead of writing "name=", so Get returns ""
    // either way.
    if (value.empty()) {
        lines_.erase(std::remove_if(lines_.begin(), lines_.end(), matches), lines_.end());
    } else {
        std::string line = std::string(name) + "=" + std::string(value);
        auto it = std::find_if(lines_.begin(), lines_.end(), matches);
        // Only the first match is replaced; later duplicates stay until an empty value removes
        // them all.
        if (it != lines_.end()) *it = std::move(line);
        else lines_.push_back(std::move(line));
    }
    Normalise();
}

void HashListDoc::Merge(const std::vector<std::pair<std::string, std::string>>& entries) {
    for (const auto& [name, value] : entries) Set(name, value);
}

std::vector<std::string> HashListDoc::Names() const {
    std::vector<std::string> out;
    for (const auto& l : lines_)
        if (l.find('=') != std::string::npos) out.emplace_back(NameOf(l));
    return out;
}

void HashListDoc::Normalise() {
    // Whole lines, value included, are compared with CompareText; the stable sort keeps equal
    // lines in their earlier order.
    std::stable_sort(lines_.begin(), lines_.end(),
                     [](const std::string& a, const std::string& b) { return CompareText(a, b) < 0; });
    while (!lines_.empty() && IsBlankLine(lines_.back())) lines_.pop_back();
    while (!lines_.empty() && IsBlankLine(lines_.front())) lines_.erase(lines_.begin());
}

std::string OneLineDocument(std::string_view text) {
    const std::string trimmed = Trim(text);
    // A parse failure gives a discarded value instead of an exception; ordered_json keeps object
    // keys in document order.
    const auto json = nlohmann::ordered_json::parse(trimmed, nullptr, /*allow_exceptions=*/false);
    // Indent -1 gives the compact form with no line breaks; invalid UTF-8 in strings is replaced
    // instead of throwing.
    if (!json.is_discarded()) return json.dump(-1, ' ', false, nlohmann::ordered_json::error_handler_t::replace);
    std::string out = trimmed;
    // Non-JSON text keeps its length: each CR or LF becomes one space, so a CRLF turns into two
    // spaces.
    for (char& c : out)
        if (c == '\r' || c == '\n') c = ' ';
    return out;
}

}  // namespace kv
