/*
 * Turns bcdedit listing text into BcdListing entries and answers lookups on them. ParseListing
 * splits the text with SplitLines, starts a new entry after each blank line, and fills it with
 * name/value elements. BcdEntry::Identifier and BcdListing::IndexOf locate entries, and the free
 * functions build on them. ReadLocalMode takes a plain and a verbose listing of one store and
 * relies on their entries sharing positions, carrying an index found in one listing over to the
 * other.
 */
#include "localboot/BcdListing.h"

#include "base/Text.h"
#include "localboot/BcdCommands.h"

namespace kv::bcd {
namespace {

bool IsBlank(char c) { return c == ' ' || c == '\t'; }

// A heading underline is a non-empty line made only of dashes once trimmed.
bool IsDashes(std::string_view line) {
    const std::string t = Trim(line);
    return !t.empty() && t.find_first_not_of('-') == std::string::npos;
}

// Keeps empty lines and leading blanks, unlike the trimming splitter of the commands, because
// blank lines end blocks and leading blanks mark continuation lines.
std::vector<std::string_view> SplitLines(std::string_view text) {
    std::vector<std::string_view> out;
    std::size_t start = 0;
    while (start < text.size()) {
        const std::size_t brk = text.find_first_of("\r\n", start);
        if (brk == std::string_view::npos) {
            out.push_back(text.substr(start));
            break;
        }
        out.push_back(text.substr(start, brk - start));
        // A console in text mode turns "\r\n" into "\r\r\n": any run of
        // carriage returns before a line feed ends one line, not several.
        std::size_t next = brk;
        while (next < text.size() && text[next] == '\r') ++next;
        // A run of carriage returns with no line feed after it ends only the first line. The next
        // pass then meets the following return at once and yields an empty line, which
        // ParseListing treats as a block break.
        if (next < text.size() && text[next] == '\n') start = next + 1;
        else start = brk + 1;
    }
    return out;
}

}  // namespace

const BcdElement* BcdEntry::Find(std::string_view name) const {
    for (const BcdElement& e : elements)
        if (SameText(e.name, name)) return &e;
    return nullptr;
}

std::string BcdEntry::Identifier() const {
    if (const BcdElement* e = Find("identifier")) return e->value;
    // A localized editor names only this line in the system's language
    // ("标识符", "Bezeichner"); it is always the entry's first line.
    if (!elements.empty()) {
        // Example: a first line "Bezeichner {…}" has the value "{…}" and is accepted. A value with
        // a blank inside, or one lacking either brace, is not taken as an identifier.
        const std::string& v = elements.front().value;
        if (v.size() >= 2 && v.front() == '{' && v.back() == '}' && v.find_first_of(" \t") == std::string::npos)
            return v;
    }
    return {};
}

std::optional<std::size_t> BcdListing::IndexOf(std::string_view id) const {
    const std::string wanted = Trim(id);
    // An empty id is refused up front, because entries without an identifier report an empty one
    // and would otherwise match it.
    if (wanted.empty()) return std::nullopt;
    for (std::size_t i = 0; i < entries.size(); ++i)
        if (SameText(entries[i].Identifier(), wanted)) return i;
    return std::nullopt;
}

const BcdEntry* BcdListing::Entry(std::string_view id) const {
    const auto i = IndexOf(id);
    // The pointer points into entries and stays valid only while the vector is unchanged.
    return i ? &entries[*i] : nullptr;
}

bool BcdListing::HasIdentifier() const {
    for (const BcdEntry& e : entries)
        if (!e.Identifier().empty()) return true;
    return false;
}

// Elements are searched entry by entry in listing order, so the first entry carrying a "default"
// element decides the result.
std::string BcdListing::Default() const {
    for (const BcdEntry& e : entries)
        if (const BcdElement* d = e.Find("default")) return d->value;
    return {};
}

BcdListing ParseListing(std::string_view text) {
    BcdListing listing;
    const std::vector<std::string_view> lines = SplitLines(text);
    BcdEntry* current = nullptr;
    // A dropped "custom:" element takes its continuation lines with it.
    bool last_dropped = false;
    for (std::size_t i = 0; i < lines.size(); ++i) {
        const std::string_view line = lines[i];
        // A blank line closes the block; the next non-blank line opens a new entry.
        if (Trim(line).empty()) {
            current = nullptr;
            continue;
        }
        if (!current) {
            current = &listing.entries.emplace_back();
            last_dropped = false;
            // When the line after a block's first line is all dashes, the first line becomes the
            // heading, and ++i skips the dashes so they are not read again.
            if (i + 1 < lines.size() && IsDashes(lines[i + 1])) {
                current->heading = Trim(line);
                ++i;
                continue;
            }
        }
        if (IsDashes(line)) continue;
        // line cannot be empty here, because its trimmed form was not. A continuation line with no
        // element before it, or one following a dropped custom: element, is discarded.
        if (IsBlank(line.front())) {
            if (!last_dropped && !current->elements.empty()) current->elements.back().more.push_back(Trim(line));
            continue;
        }
        // The name runs up to the first blank or tab and the trimmed rest becomes the value; a
        // line with no blank gives an empty value.
        std::size_t cut = 0;
        while (cut < line.size() && !IsBlank(line[cut])) ++cut;
        BcdElement element;
        element.name = std::string(line.substr(0, cut));
        element.value = Trim(line.substr(cut));
        last_dropped = StartsWithText(element.name, "custom:");
        if (!last_dropped) current->elements.push_back(std::move(element));
    }
    return listing;
}

std::string SimplifyValue(std::string_view value) {
    std::string v(value);
    const std::size_t eq = v.find('=');
    if (eq == std::string::npos) return v;
    // Without a comma the brackets stay: "device=[C:]" gives "[C:]", because brackets are stripped
    // only after a cut at a comma.
    v.erase(0, eq + 1);
    const std::size_t comma = v.find(',');
    if (comma == std::string::npos) return v;
    v.erase(comma);
    std::string out;
    for (char c : v)
        if (c != '[' && c != ']') out += c;
    return out;
}

std::string FindByDescription(const BcdListing& listing, std::string_view description) {
    const std::string wanted = Trim(description);
    for (const BcdEntry& e : listing.entries) {
        const BcdElement* d = e.Find("description");
        // The first entry whose description matches ends the search, even when its Identifier() is
        // empty.
        if (d && SameText(d->value, wanted)) return e.Identifier();
    }
    return {};
}

std::string GetElement(const BcdListing& listing, std::string_view id, std::string_view element) {
    const BcdEntry* e = listing.Entry(id);
    if (!e) return {};
    const BcdElement* el = e->Find(element);
    return el ? SimplifyValue(el->value) : std::string();
}

LocalModeReading ReadLocalMode(const BcdListing& plain, const BcdListing& verbose) {
    LocalModeReading r;
    // Different entry counts mean the two reads do not line up, so the default reading is
    // returned: status 0 and an empty previous_default.
    if (plain.entries.size() != verbose.entries.size()) return r;
    const std::string def = Trim(plain.Default());
    const auto options = verbose.IndexOf(kRamdiskOptions);
    const auto loader = verbose.IndexOf(kLocalModeEntry);
    if (options && loader)
        r.status = (!def.empty() && SameText(def, plain.entries[*loader].Identifier())) ? 2 : 1;
    if (r.status == 2 || def.empty()) return r;
    // Example: def "{current}" found at index 3 of plain means verbose entry 3 supplies the real
    // braced identifier recorded as previous_default.
    if (const auto at = plain.IndexOf(def)) {
        const std::string real = Trim(verbose.entries[*at].Identifier());
        // Uninstall sets the recorded entry as the default again: it must
        // never be one of ours, which uninstall is about to delete.
        if (!SameText(real, kLocalModeEntry) && !SameText(real, kRamdiskOptions)) r.previous_default = real;
    }
    return r;
}

}  // namespace kv::bcd
