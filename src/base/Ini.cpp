/*
 * Parses INI bytes into a list of lines and edits that list in place, so that every byte the edits
 * do not touch is written back unchanged. Parse picks an encoding from the bytes, decodes them to
 * UTF-8 and splits the text into Line records. ParseLine tags each record as a section header, a
 * key or other text, and stores the trimmed name and where the value begins. Lookups walk the
 * records through ForEachLineIn, and Set, DeleteKey and DeleteSection insert, rewrite or remove
 * records. Serialize joins the records and encodes them in the encoding that SaveEncoding chooses.
 */
#include "base/Ini.h"

#include "base/Text.h"

namespace kv {
namespace {

// Byte-order marks that Parse tests for and removes, and that Serialize puts back in front. The
// UTF-16LE test runs first.
constexpr std::string_view kUtf8Bom = "\xEF\xBB\xBF";
constexpr std::string_view kUtf16LeBom = "\xFF\xFE";

// Every control byte counts as blank, not just space and tab, so such bytes before a line's first
// real character do not stop it from being read as a section or key.
bool IsBlank(char c) { return static_cast<unsigned char>(c) <= 0x20; }

// True for empty input. Parse relies on this so that files of pure ASCII stay ANSI.
bool IsAscii(std::string_view bytes) {
    for (const char c : bytes)
        if (static_cast<unsigned char>(c) >= 0x80) return false;
    return true;
}

// Joins each pair of bytes into one code unit, low byte first. Five bytes, for example, give two
// units followed by U+FFFD for the odd byte.
std::string DecodeUtf16Le(std::string_view bytes) {
    std::u16string units;
    units.reserve(bytes.size() / 2 + 1);
    for (std::size_t i = 0; i + 1 < bytes.size(); i += 2) {
        units.push_back(static_cast<char16_t>(static_cast<unsigned char>(bytes[i]) |
                                              (static_cast<unsigned char>(bytes[i + 1]) << 8)));
    }
    if (bytes.size() % 2) units.push_back(u'\uFFFD');  // a cut-off last unit
    return Utf16ToUtf8(units);
}

// The inverse of DecodeUtf16Le: each unit is written low byte first, with no byte-order mark.
std::string EncodeUtf16Le(std::string_view utf8) {
    const std::u16string units = Utf8ToUtf16(utf8);
    std::string out;
    out.reserve(units.size() * 2);
    for (const char16_t u : units) {
        out.push_back(static_cast<char>(u & 0xFF));
        out.push_back(static_cast<char>(u >> 8));
    }
    return out;
}

// Without a codec (a caller that has no code page, such as the fuzzer) bytes
// are taken as Latin-1, which maps every byte and round-trips exactly.
std::string AnsiToUtf8(const AnsiCodec& ansi, std::string_view bytes) {
    if (ansi.to_utf8) return ansi.to_utf8(bytes);
    std::u16string units(bytes.begin(), bytes.end());
    // Each byte value becomes the code unit with the same number, for example 0xE9 becomes U+00E9.
    for (std::size_t i = 0; i < bytes.size(); ++i) units[i] = static_cast<unsigned char>(bytes[i]);
    return Utf16ToUtf8(units);
}

std::string Utf8ToAnsi(const AnsiCodec& ansi, std::string_view utf8) {
    if (ansi.from_utf8) return ansi.from_utf8(utf8);
    std::string out;
    // Without a codec, characters above U+00FF become '?'. That breaks the round trip in
    // SaveEncoding, which then picks UTF-16LE.
    for (const char16_t u : Utf8ToUtf16(utf8)) out.push_back(u < 0x100 ? static_cast<char>(u) : '?');
    return out;
}

// The profile API removes one pair of matching quotes around a value, so that
// values with outer blanks can be stored.
std::string Unquote(std::string_view raw) {
    // Trims before looking for quotes, so `  "a b"  ` gives `a b`. Mismatched quotes such as `"a'`
    // and a lone `"` are returned as they are.
    std::string v = Trim(raw);
    if (v.size() >= 2 && (v.front() == '"' || v.front() == '\'') && v.back() == v.front())
        return v.substr(1, v.size() - 2);
    return v;
}

// The view is given an explicit length of 3 so that NUL is part of the set; a plain literal would
// end at the NUL.
bool HasLineBreakOrNul(std::string_view s) { return s.find_first_of(std::string_view("\r\n\0", 3)) != s.npos; }

}  // namespace

// Returns kind Other for blank lines, comments, '[' without ']' and lines with an empty key name,
// and keeps their text as it is. For example, "  Name = v" becomes a Key named "Name" with
// value_pos 8, the offset just after '='.
IniDocument::Line IniDocument::ParseLine(std::string text, std::string ending) {
    Line line;
    line.text = std::move(text);
    line.ending = std::move(ending);
    const std::string_view t = line.text;
    std::size_t first = 0;
    while (first < t.size() && IsBlank(t[first])) ++first;
    if (first == t.size() || t[first] == ';' || t[first] == '#') return line;
    if (t[first] == '[') {
        const std::size_t close = t.find(']', first);
        if (close == t.npos) return line;
        line.kind = Kind::Section;
        // Text after ']' is ignored, so "[ Main ] x" is the section "Main".
        line.name = Trim(t.substr(first + 1, close - first - 1));
        return line;
    }
    const std::size_t eq = t.find('=');
    // A line without '=' makes its whole trimmed text the name, and value_pos stays npos.
    line.name = Trim(t.substr(0, eq));
    if (line.name.empty()) return line;  // "=value" names nothing
    line.kind = Kind::Key;
    line.value_pos = eq == t.npos ? std::string::npos : eq + 1;
    return line;
}

IniDocument IniDocument::Parse(std::string_view bytes, const AnsiCodec& ansi) {
    IniDocument doc;
    // An empty input keeps the default encoding, UTF-16LE with BOM.
    if (bytes.empty()) return doc;  // nothing to keep: a new document
    std::string text;
    if (bytes.substr(0, 2) == kUtf16LeBom) {
        doc.encoding_ = IniEncoding::Utf16LeBom;
        text = DecodeUtf16Le(bytes.substr(2));
    } else if (bytes.substr(0, 3) == kUtf8Bom) {
        doc.encoding_ = IniEncoding::Utf8Bom;
        text = Utf16ToUtf8(Utf8ToUtf16(bytes.substr(3)));  // malformed bytes -> U+FFFD
    } else if (!IsAscii(bytes) && IsValidUtf8(bytes)) {
        doc.encoding_ = IniEncoding::Utf8;
        text = std::string(bytes);
    } else {
        doc.encoding_ = IniEncoding::Ansi;
        text = AnsiToUtf8(ansi, bytes);
    }

    // CRLF counts as one line ending, and a lone CR or LF as one each. For example, "a\r\nb\n"
    // gives ("a","\r\n") and ("b","\n"), with no empty last line, so Text rebuilds the input
    // exactly.
    std::size_t start = 0;
    while (start < text.size()) {
        const std::size_t brk = text.find_first_of("\r\n", start);
        if (brk == text.npos) {
            doc.lines_.push_back(ParseLine(text.substr(start), ""));
            break;
        }
        const std::size_t end_len = (text[brk] == '\r' && brk + 1 < text.size() && text[brk + 1] == '\n') ? 2 : 1;
        doc.lines_.push_back(ParseLine(text.substr(start, brk - start), text.substr(brk, end_len)));
        start = brk + end_len;
    }
    return doc;
}

std::string IniDocument::Text() const {
    std::string out;
    for (const Line& line : lines_) {
        out += line.text;
        out += line.ending;
    }
    return out;
}

// Only ANSI documents can change encoding here. The text is encoded and decoded again, and any
// difference means the code page cannot hold some character.
IniEncoding IniDocument::SaveEncoding(const AnsiCodec& ansi) const {
    if (encoding_ != IniEncoding::Ansi) return encoding_;
    const std::string text = Text();
    const std::string bytes = Utf8ToAnsi(ansi, text);
    if (AnsiToUtf8(ansi, bytes) != text) return IniEncoding::Utf16LeBom;
    // Double-byte text can happen to form valid UTF-8; the next read would
    // then take the file for UTF-8 and garble it.
    if (!IsAscii(bytes) && IsValidUtf8(bytes)) return IniEncoding::Utf16LeBom;
    return IniEncoding::Ansi;
}

// The text is encoded once, in the encoding that SaveEncoding returns; the ANSI case falls through
// to the conversion after the switch.
std::string IniDocument::Serialize(const AnsiCodec& ansi) const {
    const std::string text = Text();
    switch (SaveEncoding(ansi)) {
        case IniEncoding::Utf16LeBom: return std::string(kUtf16LeBom) + EncodeUtf16Le(text);
        case IniEncoding::Utf8Bom: return std::string(kUtf8Bom) + text;
        case IniEncoding::Utf8: return text;
        case IniEncoding::Ansi: break;
    }
    return Utf8ToAnsi(ansi, text);
}

// Each header switches `inside` on or off, so every section with a matching name is visited and
// lines before the first header never are.
template <class Fn>
void IniDocument::ForEachLineIn(std::string_view section, Fn&& fn) const {
    const std::string wanted = Trim(section);
    bool inside = false;
    for (std::size_t i = 0; i < lines_.size(); ++i) {
        if (lines_[i].kind == Kind::Section) {
            inside = SameText(lines_[i].name, wanted);
        } else if (inside && !fn(i)) {
            return;
        }
    }
}

// Stops at the first match across duplicate sections, which gives the first-wins rule on read.
std::size_t IniDocument::FindKey(std::string_view section, std::string_view key) const {
    const std::string wanted = Trim(key);
    std::size_t found = std::string::npos;
    ForEachLineIn(section, [&](std::size_t i) {
        if (lines_[i].kind == Kind::Key && SameText(lines_[i].name, wanted)) {
            found = i;
            return false;
        }
        return true;
    });
    return found;
}

// Finds a section even when it has no keys, because only headers are compared.
bool IniDocument::SectionExists(std::string_view section) const {
    const std::string wanted = Trim(section);
    for (const Line& line : lines_)
        if (line.kind == Kind::Section && SameText(line.name, wanted)) return true;
    return false;
}

bool IniDocument::KeyExists(std::string_view section, std::string_view key) const {
    return FindKey(section, key) != std::string::npos;
}

// A key line without '=' gives an empty string, not nullopt.
std::optional<std::string> IniDocument::Get(std::string_view section, std::string_view key) const {
    const std::size_t i = FindKey(section, key);
    if (i == std::string::npos) return std::nullopt;
    const Line& line = lines_[i];
    if (line.value_pos == std::string::npos) return std::string();
    return Unquote(std::string_view(line.text).substr(line.value_pos));
}

// Removes duplicates by linear search and keeps the first spelling: [Main] followed by [MAIN]
// gives "Main" only.
std::vector<std::string> IniDocument::Sections() const {
    std::vector<std::string> out;
    for (const Line& line : lines_) {
        if (line.kind != Kind::Section) continue;
        bool seen = false;
        for (const std::string& s : out) seen = seen || SameText(s, line.name);
        if (!seen) out.push_back(line.name);
    }
    return out;
}

std::vector<std::pair<std::string, std::string>> IniDocument::Values(std::string_view section) const {
    std::vector<std::pair<std::string, std::string>> out;
    ForEachLineIn(section, [&](std::size_t i) {
        const Line& line = lines_[i];
        if (line.kind != Kind::Key) return true;
        // A later duplicate is skipped, so each name keeps the first value found and its first
        // spelling.
        for (const auto& kv : out)
            if (SameText(kv.first, line.name)) return true;  // first wins
        out.emplace_back(line.name, line.value_pos == std::string::npos
                                        ? std::string()
                                        : Unquote(std::string_view(line.text).substr(line.value_pos)));
        return true;
    });
    return out;
}

std::vector<std::string> IniDocument::Keys(std::string_view section) const {
    std::vector<std::string> out;
    // Built from Values, so keys are removed as duplicates and ordered in the same way.
    for (auto& kv : Values(section)) out.push_back(std::move(kv.first));
    return out;
}

Status IniDocument::Set(std::string_view section, std::string_view key, std::string_view value) {
    const std::string sec = Trim(section);
    const std::string name = Trim(key);
    // All checks run before any line is touched, so a failing call leaves the document as it was.
    if (sec.empty() || HasLineBreakOrNul(sec) || sec.find(']') != sec.npos)
        return Status::Fail("Invalid INI section name: \"" + std::string(section) + "\"");
    if (name.empty() || HasLineBreakOrNul(name) || name.find('=') != name.npos || name.front() == '[' ||
        name.front() == ';' || name.front() == '#')
        return Status::Fail("Invalid INI key name: \"" + std::string(key) + "\"");
    if (HasLineBreakOrNul(value)) return Status::Fail("An INI value cannot hold a line break: " + name);
    // Malformed UTF-8 would come back as U+FFFD, a different name or value.
    if (!IsValidUtf8(sec) || !IsValidUtf8(name) || !IsValidUtf8(value))
        return Status::Fail("INI text must be UTF-8: [" + sec + "] " + name);

    std::string stored(value);
    // Quotes are added when Unquote would otherwise change the value. " a" is stored as `" a"`,
    // and 'x' with its single quotes is stored inside double quotes, so the single quotes come
    // back on read.
    if (stored != Trim(stored) ||
        (stored.size() >= 2 && (stored.front() == '"' || stored.front() == '\'') && stored.back() == stored.front()))
        stored = '"' + stored + '"';

    if (const std::size_t i = FindKey(sec, name); i != std::string::npos) {
        Line& line = lines_[i];
        // A bare key with no '=' gets one appended, and value_pos then points just past it.
        if (line.value_pos == std::string::npos) {
            line.text += '=';
            line.value_pos = line.text.size();
        }
        // Keep "key = " exactly as the author spaced it; only the value changes.
        std::size_t start = line.value_pos;
        while (start < line.text.size() && (line.text[start] == ' ' || line.text[start] == '\t')) ++start;
        line.text = line.text.substr(0, start) + stored;
        return Status::Ok();
    }

    // The new line is built with ParseLine, so its name and value_pos match what a later Parse
    // would produce.
    Line new_key = ParseLine(name + '=' + stored, "\r\n");
    std::size_t insert_at = std::string::npos;
    for (std::size_t i = 0; i < lines_.size(); ++i) {
        if (lines_[i].kind != Kind::Section || !SameText(lines_[i].name, sec)) continue;
        // After the section's last key, so comments and blank lines that close
        // the section stay below it.
        insert_at = i + 1;
        for (std::size_t j = i + 1; j < lines_.size() && lines_[j].kind != Kind::Section; ++j)
            if (lines_[j].kind == Kind::Key) insert_at = j + 1;
        break;
    }
    if (insert_at != std::string::npos) {
        // If the previous line was the file's last one and had no ending, it gets CRLF so the new
        // key does not join onto it.
        if (lines_[insert_at - 1].ending.empty()) lines_[insert_at - 1].ending = "\r\n";
        lines_.insert(lines_.begin() + static_cast<std::ptrdiff_t>(insert_at), std::move(new_key));
        return Status::Ok();
    }

    // A new section goes at the end, after one blank line when the last line has text in it.
    if (!lines_.empty()) {
        if (lines_.back().ending.empty()) lines_.back().ending = "\r\n";
        if (!Trim(lines_.back().text).empty()) lines_.push_back(ParseLine("", "\r\n"));
    }
    lines_.push_back(ParseLine('[' + sec + ']', "\r\n"));
    lines_.push_back(std::move(new_key));
    return Status::Ok();
}

// Marks the matches first and then rebuilds the list, because removing lines while ForEachLineIn
// walks them would shift the indices.
bool IniDocument::DeleteKey(std::string_view section, std::string_view key) {
    const std::string name = Trim(key);
    std::vector<bool> doomed(lines_.size(), false);
    bool any = false;
    ForEachLineIn(section, [&](std::size_t i) {
        if (lines_[i].kind == Kind::Key && SameText(lines_[i].name, name)) doomed[i] = any = true;
        return true;
    });
    if (!any) return false;
    std::vector<Line> kept;
    kept.reserve(lines_.size());
    for (std::size_t i = 0; i < lines_.size(); ++i)
        if (!doomed[i]) kept.push_back(std::move(lines_[i]));
    lines_ = std::move(kept);
    return true;
}

// `inside` stays set from a matching header up to the next header of a different name. Lines
// before the first header are always kept.
bool IniDocument::DeleteSection(std::string_view section) {
    const std::string wanted = Trim(section);
    std::vector<Line> kept;
    kept.reserve(lines_.size());
    bool inside = false;
    bool any = false;
    for (Line& line : lines_) {
        if (line.kind == Kind::Section) inside = SameText(line.name, wanted);
        if (inside) {
            any = true;
            continue;
        }
        kept.push_back(std::move(line));
    }
    lines_ = std::move(kept);
    return any;
}

}  // namespace kv
