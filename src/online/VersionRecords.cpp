/*
 * Keeps the record of installed versions and soft selections as one ordered JSON object: an
 * "update" array of {type, ver} entries and a "soft" array of {name, selected} entries.
 * FromFileBytes unpacks the stored bytes, or takes them plain when unpacking fails, decodes them
 * to UTF-8 and passes them to FromText. FromText also converts the older bare-array form.
 * ToFileBytes packs the text again. RecordVersion and SetSoftSelected report whether they changed
 * anything.
 */
#include "online/VersionRecords.h"

#include <cstdio>

#include "base/SafeJoin.h"
#include "base/Text.h"
#include "base/os/CommonFunction.h"

namespace kv {

namespace {

using Json = nlohmann::ordered_json;

// A type number as older writers stored it: a JSON number, or a number in a
// string. Anything else is not a type.
std::optional<int> TypeOf(const Json& entry) {
    // Integer numbers and numeric strings from 0 to 255 count: 7 and "7" give 7, while 300 and 3.5
    // give nullopt.
    if (!entry.is_object()) return std::nullopt;
    const auto it = entry.find("type");
    if (it == entry.end()) return std::nullopt;
    if (it->is_number_integer()) {
        const std::int64_t v = it->get<std::int64_t>();
        if (v >= 0 && v <= 255) return static_cast<int>(v);
        return std::nullopt;
    }
    if (it->is_string()) {
        std::int64_t v = 0;
        if (ParseInt64(it->get_ref<const std::string&>(), v) && v >= 0 && v <= 255) return static_cast<int>(v);
    }
    return std::nullopt;
}

std::string TextOf(const Json& entry, const char* key) {
    if (!entry.is_object()) return {};
    const auto it = entry.find(key);
    if (it == entry.end()) return {};
    if (it->is_string()) return it->get<std::string>();
    // A version written as a bare number by some older tool ("ver": 20230101).
    if (it->is_number_integer()) return std::to_string(it->get<std::int64_t>());
    return {};
}

// Only true, a nonzero integer, or the trimmed text "true" (any case) or "1" read as true; "yes"
// reads false.
bool BoolOf(const Json& v) {
    if (v.is_boolean()) return v.get<bool>();
    if (v.is_number_integer()) return v.get<std::int64_t>() != 0;
    if (v.is_string()) return SameText(Trim(v.get_ref<const std::string&>()), "true") || Trim(v.get_ref<const std::string&>()) == "1";
    return false;
}

Json Parse(std::string_view text) { return Json::parse(text.begin(), text.end(), nullptr, /*allow_exceptions=*/false); }

}  // namespace

// The three-byte prefix is dropped and the rest returned as is. An FF FE prefix makes the rest be
// read as little-endian 16-bit units, ignoring an odd last byte. Valid UTF-8, or any bytes when no
// decoder is given, pass through unchanged.
std::string DecodeStoredText(std::string_view bytes, const AnsiDecoder& ansi) {
    if (bytes.size() >= 3 && bytes.substr(0, 3) == "\xEF\xBB\xBF") return std::string(bytes.substr(3));
    if (bytes.size() >= 2 && bytes.substr(0, 2) == "\xFF\xFE") {
        std::u16string wide;
        for (std::size_t i = 2; i + 1 < bytes.size(); i += 2)
            wide.push_back(static_cast<char16_t>(static_cast<unsigned char>(bytes[i]) |
                                                 (static_cast<unsigned char>(bytes[i + 1]) << 8)));
        return Utf16ToUtf8(wide);
    }
    if (IsValidUtf8(bytes) || !ansi) return std::string(bytes);
    return ansi(bytes);
}

// A discarded parse, or JSON that is neither object nor array, leaves the document
// default-constructed.
VersionRecordsDoc VersionRecordsDoc::FromText(std::string_view json_text) {
    VersionRecordsDoc doc;
    const Json json = Parse(json_text);
    if (json.is_object()) {
        doc.json_ = json;
    } else if (json.is_array()) {
        // The older form: a plain list of recorded versions.
        for (const Json& entry : json) {
            const std::optional<int> type = TypeOf(entry);
            // Because RecordVersion rewrites the type's entry, the last entry of a repeated type
            // wins, and an empty version removes the earlier entries.
            if (type) doc.RecordVersion(*type, TextOf(entry, "ver"));
        }
    }
    return doc;
}

VersionRecordsDoc VersionRecordsDoc::FromFileBytes(std::string_view file_bytes, const AnsiDecoder& ansi) {
    const Result<std::string> payload = UnpackCompressed(file_bytes);
    if (payload) return FromText(DecodeStoredText(*payload, ansi));
    // The oldest sticks carry the list as a plain file.
    return FromText(DecodeStoredText(file_bytes, ansi));
}

std::string VersionRecordsDoc::ToText() const {
    // Written compactly, with invalid UTF-8 replaced instead of throwing.
    return json_.dump(-1, ' ', false, Json::error_handler_t::replace);
}

std::string VersionRecordsDoc::ToFileBytes() const { return PackCompressed(ToText()); }

// A non-array value under the key is replaced by an empty array and lost.
Json& VersionRecordsDoc::UpdateArray() {
    Json& a = json_["update"];
    if (!a.is_array()) a = Json::array();
    return a;
}

Json& VersionRecordsDoc::SoftArray() {
    Json& a = json_["soft"];
    if (!a.is_array()) a = Json::array();
    return a;
}

// Leaves at most one entry per type. An entry already holding exactly an integer "type" and an
// equal string "ver" is kept; otherwise the first entry of the type is rewritten, and later ones
// are erased. An empty version erases them all. Example: [{type:"2",ver:"x"},{type:2,ver:"y"}]
// with (2,"y") rewrites the first, erases the second and returns true.
bool VersionRecordsDoc::RecordVersion(int type, std::string_view version) {
    json_["ver"] = 1;
    Json& list = UpdateArray();
    bool changed = false;
    bool kept = false;
    for (std::size_t i = 0; i < list.size();) {
        if (TypeOf(list[i]) != type) {
            ++i;
            continue;
        }
        const bool equal = list[i].is_object() && list[i].size() == 2 && list[i].contains("ver") &&
                           list[i]["ver"].is_string() && list[i]["ver"].get_ref<const std::string&>() == version &&
                           list[i]["type"].is_number_integer();
        if (!version.empty() && !kept && equal) {
            kept = true;
            ++i;
            continue;
        }
        if (!version.empty() && !kept) {
            list[i] = Json{{"type", type}, {"ver", std::string(version)}};
            kept = true;
            changed = true;
            ++i;
            continue;
        }
        list.erase(list.begin() + static_cast<std::ptrdiff_t>(i));
        changed = true;
    }
    if (!version.empty() && !kept) {
        list.push_back(Json{{"type", type}, {"ver", std::string(version)}});
        changed = true;
    }
    return changed;
}

// The first entry of the type answers. A "ver" that is missing or neither string nor integer gives
// "".
std::optional<std::string> VersionRecordsDoc::Version(int type) const {
    const auto it = json_.find("update");
    if (it == json_.end() || !it->is_array()) return std::nullopt;
    for (const Json& entry : *it)
        if (TypeOf(entry) == type) return TextOf(entry, "ver");
    return std::nullopt;
}

std::vector<TUpdateItem> VersionRecordsDoc::Updates() const {
    std::vector<TUpdateItem> out;
    const auto it = json_.find("update");
    if (it == json_.end() || !it->is_array()) return out;
    for (const Json& entry : *it) {
        const std::optional<int> type = TypeOf(entry);
        if (!type) continue;
        TUpdateItem item;
        item.type = static_cast<std::uint8_t>(*type);
        item.version = TextOf(entry, "ver");
        out.push_back(std::move(item));
    }
    return out;
}

// Names match after trimming, case-insensitively, and only the first match changes. It returns
// false only when "selected" already holds that boolean, so a stored "true" string is rewritten as
// a boolean.
bool VersionRecordsDoc::SetSoftSelected(std::string_view name, bool selected) {
    const std::string key = Trim(name);
    Json& list = SoftArray();
    for (Json& entry : list) {
        if (!entry.is_object() || !SameText(Trim(TextOf(entry, "name")), key)) continue;
        const auto it = entry.find("selected");
        if (it != entry.end() && it->is_boolean() && it->get<bool>() == selected) return false;
        entry["selected"] = selected;
        return true;
    }
    list.push_back(Json{{"name", key}, {"selected", selected}});
    return true;
}

std::optional<bool> VersionRecordsDoc::SoftSelected(std::string_view name) const {
    const auto it = json_.find("soft");
    if (it == json_.end() || !it->is_array()) return std::nullopt;
    const std::string key = Trim(name);
    for (const Json& entry : *it) {
        if (!entry.is_object() || !SameText(Trim(TextOf(entry, "name")), key)) continue;
        const auto sel = entry.find("selected");
        // An entry with no "selected" key reads as false, not as absent.
        return sel != entry.end() && BoolOf(*sel);
    }
    return std::nullopt;
}

// Reads "type=version" lines. Blank lines, lines starting with ';', '#' or '[', and types outside
// 0 to 255 are skipped. A repeated type keeps its first value, since emplace does not overwrite.
std::map<int, std::string> ParseVersionList(std::string_view file_bytes, const AnsiDecoder& ansi) {
    std::map<int, std::string> out;
    const std::string text = DecodeStoredText(file_bytes, ansi);
    for (std::string line : Split(text, '\n')) {
        line = Trim(line);
        if (line.empty() || line[0] == ';' || line[0] == '#' || line[0] == '[') continue;
        const std::size_t eq = line.find('=');
        if (eq == std::string::npos) continue;
        std::int64_t type = 0;
        if (!ParseInt64(line.substr(0, eq), type) || type < 0 || type > 255) continue;
        out.emplace(static_cast<int>(type), Trim(line.substr(eq + 1)));
    }
    return out;
}

// Example: "1.0", "x" and "2" give "Ver_1.0_x_2".
Result<std::string> VersionMarkerName(std::string_view program_version, std::string_view install_tag,
                                      std::string_view component_version) {
    std::string name = "Ver_";
    name += program_version;
    name += '_';
    name += install_tag;
    name += '_';
    name += component_version;
    // The parts come from the version resource, the registry and Ver.ini of a
    // downloaded archive: none of them may turn the name into a path.
    if (name.find_first_of("\\/") != std::string::npos)
        return Result<std::string>::Fail("Version marker name holds a separator: " + name);
    const Status ok = CheckPathComponent(name);
    if (!ok) return Result<std::string>::Fail(ok.error);
    return Result<std::string>::Ok(std::move(name));
}

// Example: 1, 2 and 3 give "00010203". snprintf cuts the text at 15 characters when the values are
// wider.
std::string FormatBuildDate(int year, int month, int day) {
    char text[16];
    std::snprintf(text, sizeof text, "%04d%02d%02d", year, month, day);
    return text;
}

}  // namespace kv
