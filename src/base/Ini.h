#pragma once
// An INI document that can be edited without disturbing what it does not
// touch. Windows-free (fuzzed natively); IniFile.h puts it on disk.
//
// Reading follows the Windows profile API so that our files and those of
// other programs mean the same thing to both:
//   - section and key names compare case-insensitively (ASCII letters only);
//   - "[name]" opens a section (the name ends at the first ']', blanks
//     trimmed); a line that opens with '[' and has no ']' is kept but ignored;
//   - in a section, "key=value" is a key, and a line without '=' is a key with
//     an empty value; lines before the first section belong to no section;
//   - key and value are trimmed of blanks, then one pair of matching double
//     or single quotes around the value is removed;
//   - a duplicate section or key: the first one wins on read;
//   - lines whose first non-blank character is ';' or '#' are comments.
// Comments, blank lines, unknown lines, order and each line's own line ending
// are kept. Setting an existing key rewrites only that line, keeping the
// text up to and including '='. New lines end in CRLF.
//
// Encoding, detected from the bytes:
//   - FF FE                      -> UTF-16LE with BOM
//   - EF BB BF                   -> UTF-8 with BOM
//   - valid UTF-8 with at least one non-ASCII byte -> UTF-8 without BOM
//   - anything else, pure ASCII included -> the ANSI code page (decoder passed
//     in by the caller; on Windows kv::FromAnsi / kv::ToAnsi).
//   Pure ASCII counts as ANSI because that is what the profile API of every
//   other program assumes; calling it UTF-8 would make us later add Chinese
//   in a form those programs misread.
// A document is written back in its own encoding. A new document (no bytes)
// is UTF-16LE with BOM: it is the one form that GetPrivateProfileStringW of
// another program (a PE environment on a different code page, for example)
// reads correctly whatever its ANSI code page. An ANSI document whose text
// would not survive the ANSI round trip is written as UTF-16LE with BOM
// instead, so no character is lost; so is one whose ANSI bytes would happen
// to form valid UTF-8 (the next read would take it for UTF-8). Text inside is UTF-8; malformed bytes
// become U+FFFD (UTF-8/16) or whatever the ANSI decoder makes of them.
#include <cstddef>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "base/Result.h"

namespace kv {

enum class IniEncoding { Utf16LeBom, Utf8Bom, Utf8, Ansi };

// Converts between the ANSI code page and UTF-8.
struct AnsiCodec {
    std::function<std::string(std::string_view)> to_utf8;
    std::function<std::string(std::string_view)> from_utf8;
};

class IniDocument {
public:
    IniDocument() = default;  // a new, empty document (UTF-16LE with BOM)

    static IniDocument Parse(std::string_view bytes, const AnsiCodec& ansi);

    IniEncoding encoding() const { return encoding_; }
    // The encoding Serialize will use: encoding(), unless an ANSI document
    // holds text the code page cannot represent.
    IniEncoding SaveEncoding(const AnsiCodec& ansi) const;
    std::string Serialize(const AnsiCodec& ansi) const;
    std::string Text() const;  // UTF-8 text, every line with its line ending

    bool SectionExists(std::string_view section) const;
    bool KeyExists(std::string_view section, std::string_view key) const;
    // The value as a program would see it; nullopt when section or key is absent.
    std::optional<std::string> Get(std::string_view section, std::string_view key) const;
    std::vector<std::string> Sections() const;                    // first spelling, no duplicates
    std::vector<std::string> Keys(std::string_view section) const;  // first spelling, no duplicates
    std::vector<std::pair<std::string, std::string>> Values(std::string_view section) const;

    // Fails (document unchanged) for a name or value that could not be read
    // back as written: empty names, line breaks or NUL, '=' in a key, ']' in a
    // section, a key that would read as a comment or section, malformed UTF-8. A value with
    // outer blanks or outer quotes is written in quotes so it reads back exactly.
    Status Set(std::string_view section, std::string_view key, std::string_view value);
    // Removes every occurrence (duplicates included), so the key is gone on read.
    // True when something was removed.
    bool DeleteKey(std::string_view section, std::string_view key);
    // Removes every section of that name with all lines up to the next section.
    bool DeleteSection(std::string_view section);

private:
    enum class Kind { Other, Section, Key };
    struct Line {
        std::string text;    // without the line ending
        std::string ending;  // "\r\n", "\n", "\r" or "" (last line)
        Kind kind = Kind::Other;
        std::string name;    // section or key name, trimmed
        std::size_t value_pos = std::string::npos;  // key: offset after '=' (npos: no '=')
    };

    static Line ParseLine(std::string text, std::string ending);
    // Calls fn(index) for each line inside any section named `section`, in
    // order, until fn returns false.
    template <class Fn> void ForEachLineIn(std::string_view section, Fn&& fn) const;
    // Index of the first key line named `key` in any section named `section`; npos if none.
    std::size_t FindKey(std::string_view section, std::string_view key) const;

    std::vector<Line> lines_;
    IniEncoding encoding_ = IniEncoding::Utf16LeBom;
};

}  // namespace kv
