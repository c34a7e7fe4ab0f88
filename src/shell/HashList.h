#pragma once
// The component hash list "Data\Hash" (Windows-free): one "name=value" line
// each, UTF-8 with a byte-order mark, lines sorted by name, no blank lines at
// either end. Names are paths relative to the program's folder
// ("Data\File\Boot.7z") and compare without regard to case; values are
// fingerprints (32 upper-case hex digits). The entry "Branch" holds the cached
// update document on one line.
#include <cstdint>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "base/Fingerprint.h"

namespace kv {

class HashListDoc {
public:
    static HashListDoc Parse(std::string_view file_bytes);
    std::string Serialize() const;   // BOM + lines, each ended by CRLF

    // Value of the first entry with this name (ignoring case), "" if none.
    std::string Get(std::string_view name) const;
    bool Has(std::string_view name) const;
    // Replaces the first entry of that name or adds one; an empty value
    // removes every entry of that name. Then sorts and drops blank end lines.
    void Set(std::string_view name, std::string_view value);
    // Merge: each given entry replaces one of the same name.
    void Merge(const std::vector<std::pair<std::string, std::string>>& entries);
    void Remove(std::string_view name) { Set(name, ""); }
    bool Empty() const { return lines_.empty(); }
    // Names of all entries, in order.
    std::vector<std::string> Names() const;
    const std::vector<std::string>& Lines() const { return lines_; }

private:
    void Normalise();
    std::vector<std::string> lines_;
};

// The cached update document as it is kept in the "Branch" entry: on one
// line, so a document with line breaks cannot break the list. JSON is
// re-serialised compactly; other text has its line breaks turned into blanks.
std::string OneLineDocument(std::string_view text);

}  // namespace kv
