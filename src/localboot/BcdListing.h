#pragma once
// The listing of the boot configuration editor ("bcdedit /enum [all] [/v]")
// read into entries, and the questions the program asks of it. Windows-free:
// it takes the editor's text and returns data, so it is fuzzed.
//
// The listing is a series of blocks separated by blank lines. A block may
// open with a heading and a line of dashes under it (the heading is in the
// system's language, so nothing depends on it); then one line per element,
// the identifier first (its name is in the system's language too):
// the name is the first word, the value the rest. A line that starts with a
// blank continues the element above (the display order lists one entry per
// line). Elements the editor cannot name ("custom:…") are dropped: one form of
// the listing shows them and the other does not, and the two forms are only
// comparable entry by entry without them.
//
// The plain listing names some entries by their well-known names ({bootmgr},
// {current}, {default}), the verbose one ("/v") by their real identifiers;
// the two line up entry by entry, which is how the program learns the real
// identifier of the default entry.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace kv::bcd {

struct BcdElement {
    std::string name;
    std::string value;               // trimmed
    std::vector<std::string> more;   // continuation lines (display order), trimmed
};

struct BcdEntry {
    std::string heading;             // "Windows Boot Manager", or empty
    std::vector<BcdElement> elements;

    // The first element of that name (case-insensitive), or null.
    const BcdElement* Find(std::string_view name) const;
    // The "identifier" value; where the editor speaks the system's language
    // and names that line in it, the entry's first line when it holds a
    // braced identifier; else empty.
    std::string Identifier() const;
};

struct BcdListing {
    std::vector<BcdEntry> entries;

    // Position of the first entry whose identifier equals `id`
    // (case-insensitive), or nullopt.
    std::optional<std::size_t> IndexOf(std::string_view id) const;
    const BcdEntry* Entry(std::string_view id) const;
    // Some entry has an identifier line (the store could be read).
    bool HasIdentifier() const;
    // The value of the first element named "default" in the listing.
    std::string Default() const;
};

BcdListing ParseListing(std::string_view text);

// An element value as the program uses it: what follows the first "=";
// when a "," remains, cut at the first "," and every "[" and "]" removed.
// "partition=C:" gives "C:"; "ramdisk=[C:]\VODU\10PE64.wim,{…}" gives
// "C:\VODU\10PE64.wim"; a value without "=" (a path) comes back whole.
std::string SimplifyValue(std::string_view value);

// The identifier of the first entry whose description equals `description`
// (case-insensitive); empty when there is none, or when that entry has no
// identifier.
std::string FindByDescription(const BcdListing& listing, std::string_view description);
// The simplified value of one element of one entry; empty when either is missing.
std::string GetElement(const BcdListing& listing, std::string_view id, std::string_view element);

// Local mode as two listings of the same store show it.
struct LocalModeReading {
    // 0 not installed, 1 installed, 2 installed and the default entry.
    std::uint8_t status = 0;
    // The real identifier of the default entry when local mode is not the
    // default; never one of the program's own entries. Empty when unknown.
    std::string previous_default;
};
// `plain` is "/enum all", `verbose` "/enum all /v". Local mode counts as
// installed only when both the loader entry and its ramdisk options exist.
// Listings that do not line up (a change between the two reads) say nothing.
LocalModeReading ReadLocalMode(const BcdListing& plain, const BcdListing& verbose);

}  // namespace kv::bcd
