/*
 * Reads the update document's JSON into UpdateDocument records, and holds the pure decisions taken
 * over them. Every value goes through Field, which yields null for a missing key, a JSON null or a
 * non-object. It then goes through one As* converter, which turns a wrong kind into nullopt or an
 * empty string, so the caller's default applies instead of the parse failing. ReadItems builds the
 * item lists of "basic" and of each branch's "file". ParseUpdateDocument fails only when the text
 * is not a JSON object.
 */
#include "online/UpdateDocument.h"

#include <cmath>
#include <limits>

#include <nlohmann/json.hpp>

#include "base/Text.h"
#include "base/os/CommonFunction.h"

namespace kv {
namespace {

using Json = nlohmann::json;

const Json* Field(const Json& object, const char* key) {
    if (!object.is_object()) return nullptr;
    const auto it = object.find(key);
    return it == object.end() || it->is_null() ? nullptr : &*it;
}

// Strings are trimmed and compared case-insensitively, so " Yes " is true. Only the digits "1" and
// "0" are accepted as text, so "2" reads as absent, while the number 2 reads as true.
std::optional<bool> AsBool(const Json* value) {
    if (!value) return std::nullopt;
    if (value->is_boolean()) return value->get<bool>();
    if (value->is_number_integer() || value->is_number_unsigned()) return value->get<std::int64_t>() != 0;
    if (value->is_number_float()) return value->get<double>() != 0.0;
    if (value->is_string()) {
        const std::string text = Trim(value->get_ref<const std::string&>());
        if (SameText(text, "true") || SameText(text, "yes") || SameText(text, "on") || text == "1") return true;
        if (SameText(text, "false") || SameText(text, "no") || SameText(text, "off") || text == "0") return false;
    }
    return std::nullopt;
}

// The whole trimmed string must be consumed: "12abc" stops after 2 of 5 characters and reads as
// absent. stod throws on text with no number or out of range, and that is caught. "inf" parses but
// fails isfinite.
std::optional<double> AsNumber(const Json* value) {
    if (!value) return std::nullopt;
    if (value->is_number()) return value->get<double>();
    if (value->is_string()) {
        const std::string text = Trim(value->get_ref<const std::string&>());
        if (text.empty()) return std::nullopt;
        std::size_t used = 0;
        try {
            const double number = std::stod(text, &used);
            if (used == text.size() && std::isfinite(number)) return number;
        } catch (...) {
        }
    }
    return std::nullopt;
}

std::optional<std::int64_t> AsInteger(const Json* value) {
    if (value && (value->is_number_integer() || value->is_number_unsigned())) {
        // Unsigned values beyond the signed range are no size anyone publishes.
        if (value->is_number_unsigned() && value->get<std::uint64_t>() > std::uint64_t(INT64_MAX)) return std::nullopt;
        return value->get<std::int64_t>();
    }
    // Text and floating values are rounded to the nearest integer, so "2.5" gives 3. The ±9.0e18
    // bound keeps llround inside the int64 range.
    const std::optional<double> number = AsNumber(value);
    if (!number || *number < -9.0e18 || *number > 9.0e18) return std::nullopt;
    return static_cast<std::int64_t>(std::llround(*number));
}

// Numbers and booleans come back as their JSON text, so 5 gives "5" and true gives "true". Arrays
// and objects give "".
std::string AsText(const Json* value) {
    if (!value) return {};
    if (value->is_string()) return value->get<std::string>();
    if (value->is_number_integer() || value->is_number_unsigned() || value->is_number_float() || value->is_boolean()) {
        return value->dump();
    }
    return {};
}

// Absent, zero and negative values give 0. Larger values are clamped to the uint16 range, so 70000
// gives 65535.
std::uint16_t AsMegabytes(const Json* value) {
    const std::optional<std::int64_t> n = AsInteger(value);
    if (!n || *n <= 0) return 0;
    return static_cast<std::uint16_t>(std::min<std::int64_t>(*n, 65535));
}

// Serves type-1 items, where the item object itself supplies the entry, and each object of a
// type-2 item's "file" array. A negative size is normalised to -1, the "not given" value.
UpdateFileEntry ReadEntry(const Json& object) {
    UpdateFileEntry entry;
    entry.name = AsText(Field(object, "name"));
    entry.hash = Trim(AsText(Field(object, "hash")));
    entry.size = AsInteger(Field(object, "size")).value_or(-1);
    if (entry.size < 0) entry.size = -1;
    entry.ver = Trim(AsText(Field(object, "ver")));
    entry.remove = AsBool(Field(object, "delete")).value_or(false);
    return entry;
}

std::vector<UpdateFileItem> ReadItems(const Json* array) {
    std::vector<UpdateFileItem> items;
    if (!array || !array->is_array()) return items;
    for (const Json& object : *array) {
        if (!object.is_object()) continue;
        UpdateFileItem item;
        const std::int64_t type = AsInteger(Field(object, "type")).value_or(0);
        // Any other number, or no type at all, gives Unknown. Such an item is still kept, with an
        // empty file list.
        item.type = type == 1 ? UpdateItemType::SingleFile : type == 2 ? UpdateItemType::FileSet : UpdateItemType::Unknown;
        item.tags = TagMask(AsText(Field(object, "tags")));
        item.name = AsText(Field(object, "name"));
        item.dir = AsText(Field(object, "dir"));
        item.hash = Trim(AsText(Field(object, "hash")));
        item.size = AsInteger(Field(object, "size")).value_or(-1);
        if (item.size < 0) item.size = -1;
        item.url = Trim(AsText(Field(object, "url")));
        item.time = DocumentTimeToFileTime(AsNumber(Field(object, "time")).value_or(0));
        item.history = AsText(Field(object, "history"));
        if (item.type == UpdateItemType::SingleFile) {
            item.files.push_back(ReadEntry(object));
        } else if (item.type == UpdateItemType::FileSet) {
            if (const Json* files = Field(object, "file"); files && files->is_array()) {
                for (const Json& entry : *files) {
                    if (entry.is_object()) item.files.push_back(ReadEntry(entry));
                }
            }
        }
        items.push_back(std::move(item));
    }
    return items;
}

}  // namespace

// Days form: 25570.5 is 1.5 days past kDaysBeforeUnix, giving 116444736000000000 + 1.5 ×
// 864000000000 = 116446032000000000. Seconds form: 3000000 gives 116444736000000000 + 3000000 ×
// 10000000 = 116474736000000000.
std::int64_t DocumentTimeToFileTime(double value) {
    constexpr double kUnixEpochTicks = 116444736000000000.0;  // 1970-01-01 as FILETIME
    constexpr double kDaysBeforeUnix = 25569.0;                // 1899-12-30 .. 1970-01-01
    constexpr double kTicksPerDay = 864000000000.0;
    constexpr double kTicksPerSecond = 10000000.0;
    if (!std::isfinite(value) || value <= 0) return 0;
    const double ticks = value < 2000000.0 ? kUnixEpochTicks + (value - kDaysBeforeUnix) * kTicksPerDay
                                           : kUnixEpochTicks + value * kTicksPerSecond;
    // Values so early that the ticks fall to zero or below, or so large that the cast would
    // overflow, read as "not given".
    if (ticks <= 0 || ticks >= 9.0e18) return 0;
    return static_cast<std::int64_t>(ticks);
}

// Each digit 0 to 7 sets its bit, and repeats are harmless: "13" and "313" both give bits 1 and 3,
// mask 10.
std::uint8_t TagMask(std::string_view digits) {
    std::uint8_t mask = 0;
    for (char c : digits) {
        if (c >= '0' && c <= '7') mask = static_cast<std::uint8_t>(mask | (1u << (c - '0')));
    }
    return mask;
}

// Example: base "a/b/c.json" and relative "d/e.7z" give "a/b/e.7z". A relative without "/" is
// appended whole, and a base without "/" contributes nothing.
std::string ResolveUrlFallback(std::string_view base, std::string_view relative) {
    const std::size_t base_slash = base.rfind('/');
    const std::size_t rel_slash = relative.rfind('/');
    std::string out(base_slash == std::string_view::npos ? std::string_view() : base.substr(0, base_slash + 1));
    out += rel_slash == std::string_view::npos ? relative : relative.substr(rel_slash + 1);
    return out;
}

Result<UpdateDocument> ParseUpdateDocument(std::string_view text) {
    // With exceptions off, a syntax error yields a discarded value instead of throwing, and that
    // value is checked on the next line.
    Json root = Json::parse(text.begin(), text.end(), nullptr, false);
    if (root.is_discarded() || !root.is_object()) return Result<UpdateDocument>::Fail("update document is not a JSON object");
    UpdateDocument doc;
    doc.enable = AsBool(Field(root, "enable")).value_or(true);
    // A mode outside 0 to 255 is ignored, and default_mode stays unset.
    if (const std::optional<std::int64_t> mode = AsInteger(Field(root, "DefaultMode"));
        mode && *mode >= 0 && *mode <= 255) {
        doc.default_mode = static_cast<int>(*mode);
    }
    doc.os = Trim(AsText(Field(root, "os")));
    doc.enabled_os = AsBool(Field(root, "enabledos")).value_or(false);
    doc.soft = Trim(AsText(Field(root, "soft")));
    if (const Json* update = Field(root, "update"); update && update->is_object()) {
        ProgramUpdateInfo info;
        info.name = AsText(Field(*update, "name"));
        info.time = AsText(Field(*update, "time"));
        info.ver = Trim(AsText(Field(*update, "ver")));
        info.url = Trim(AsText(Field(*update, "url")));
        info.history = AsText(Field(*update, "history"));
        info.silent = AsBool(Field(*update, "silent")).value_or(false);
        info.file_hash = Trim(AsText(Field(*update, "filehash")));
        info.hash = Trim(AsText(Field(*update, "hash")));
        info.file_time = DocumentTimeToFileTime(AsNumber(Field(*update, "filetime")).value_or(0));
        doc.update = std::move(info);
    }
    if (const Json* basic = Field(root, "basic"); basic && basic->is_array()) {
        // Set whenever the key holds an array, even an empty one or one whose entries are all
        // skipped, so callers can tell an empty list from a missing one.
        doc.has_basic = true;
        doc.basic = ReadItems(basic);
    }
    if (const Json* branch = Field(root, "branch"); branch && branch->is_array()) {
        doc.has_branch = true;
        for (const Json& object : *branch) {
            if (!object.is_object()) continue;
            UpdateBranchEntry entry;
            entry.name = AsText(Field(object, "name"));
            entry.info = AsText(Field(object, "Info"));
            entry.type = Trim(AsText(Field(object, "type")));
            entry.history = AsText(Field(object, "history"));
            entry.ud_size_mb = AsMegabytes(Field(object, "UDSize"));
            entry.efi_size_mb = AsMegabytes(Field(object, "EFISize"));
            entry.files = ReadItems(Field(object, "file"));
            doc.branches.push_back(std::move(entry));
        }
    }
    return Result<UpdateDocument>::Ok(std::move(doc));
}

CheckLevel CheckLevelFromByte(std::uint8_t level) {
    switch (level) {
        case 0: return CheckLevel::Damaged;
        case 1: return CheckLevel::Outdated;
        default: return CheckLevel::Everything;  // a caller asking for more gets the widest check
    }
}

// At Damaged only missing or failing files count; at Outdated a damaged file never counts, and at
// Everything it always does. For an intact file, a published hash is compared case-insensitively
// and then size and version are not looked at. Example: no hash, published size 100, local size
// 120 gives true. The version test needs both versions and CompareVersions returning 1.
bool FileNeeded(CheckLevel level, const UpdateFileEntry& published, const LocalFileFacts& local) {
    const bool damaged = !local.exists || !local.passes_hash_list;
    if (level == CheckLevel::Damaged) return damaged;
    if (damaged) return level == CheckLevel::Everything;
    // One published fact decides, the strongest one given.
    if (!published.hash.empty()) return !SameText(published.hash, local.fingerprint);
    if (published.size >= 0) return published.size != local.size;
    if (!published.ver.empty() && !local.version.empty()) return CompareVersions(published.ver, local.version) == 1;
    return false;
}

// Example: primary "p", fallback "f" and channel "beta" give "p/v1_beta/update.json" and
// "p/v1/update.json", both marked primary, then "f/v1/update.json". An empty base adds no
// attempts, so two empty bases give none.
std::vector<DocumentAttempt> DocumentAttempts(std::string_view primary_base, std::string_view fallback_base,
                                              std::string_view channel) {
    auto join = [](std::string_view base, std::string_view path) {
        std::string url(base);
        // A "/" is added only when the base lacks one, so "p" and "p/" give the same URL.
        if (url.empty() || url.back() != '/') url += '/';
        url += path;
        return url;
    };
    const std::string plain = "v1/update.json";
    const std::string with_channel = channel.empty() ? plain : "v1_" + std::string(channel) + "/update.json";
    std::vector<DocumentAttempt> attempts;
    if (!primary_base.empty()) {
        attempts.push_back({join(primary_base, with_channel), true});
        attempts.push_back({join(primary_base, plain), true});
    }
    if (!fallback_base.empty()) attempts.push_back({join(fallback_base, plain), false});
    return attempts;
}

}  // namespace kv
