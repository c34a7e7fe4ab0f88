/*
 * Reads fbinst.exe output as plain text: it splits lines at CR, LF or CRLF, reads name:value pairs
 * and bounded decimal counts, and cuts the quoted file lines of the info listing. Every function
 * is pure and works only on its argument. Input it cannot read gives empty, zero or skipped
 * results, not errors.
 */
#include "usbmaker/FbinstInfo.h"

#include <algorithm>

#include "base/Text.h"

namespace kv::fbinst {
namespace {

// No disk has this many sectors (2^48 x 512 bytes is 128 PiB); a larger
// "size" is noise, and keeping below it keeps the byte count from overflowing.
constexpr std::int64_t kMaxSectors = std::int64_t{1} << 48;

std::vector<std::string_view> Lines(std::string_view text) {
    std::vector<std::string_view> out;
    std::size_t start = 0;
    // Using <= keeps a last empty line: "a\n" gives "a" and "", and an empty text gives one empty
    // line.
    while (start <= text.size()) {
        std::size_t end = text.find_first_of("\r\n", start);
        if (end == std::string_view::npos) end = text.size();
        out.push_back(text.substr(start, end - start));
        // CR followed by LF is one break, and a lone CR or LF is one too, so "a\r\nb" gives two
        // lines, not three.
        if (end < text.size() && text[end] == '\r' && end + 1 < text.size() && text[end + 1] == '\n') ++end;
        start = end + 1;
    }
    return out;
}

// Any non-digit, a sign or blank included, makes the whole value 0, as does going past limit. The
// test after each digit keeps n at most limit (2^57 at most) before it is multiplied, so it cannot
// overflow.
std::int64_t Count(const std::optional<std::string>& value, std::int64_t limit) {
    if (!value || value->empty()) return 0;
    std::int64_t n = 0;
    for (const char c : *value) {
        if (c < '0' || c > '9') return 0;
        n = n * 10 + (c - '0');
        if (n > limit) return 0;
    }
    return n;
}

}  // namespace

std::optional<std::string> ErrorText(std::string_view output) {
    const std::string lower = LowerAscii(output);
    const std::size_t at = lower.find("error:");
    if (at == std::string::npos) return std::nullopt;
    // 6 is the length of "error:". The returned text keeps the tool's own case.
    std::string_view rest = output.substr(at + 6);
    rest = rest.substr(0, rest.find_first_of("\r\n"));
    return Trim(rest);
}

NameValues ReadNameValues(std::string_view output) {
    NameValues out;
    for (const std::string_view line : Lines(output)) {
        const std::size_t colon = line.find(':');
        if (colon == std::string_view::npos) continue;
        // Only the first colon splits, so "time: 12:30" gives name "time" and value "12:30".
        out.emplace_back(Trim(line.substr(0, colon)), Trim(line.substr(colon + 1)));
    }
    return out;
}

std::optional<std::string> ValueOf(const NameValues& lines, std::string_view name) {
    for (const auto& [n, v] : lines)
        if (SameText(n, name)) return v;
    return std::nullopt;
}

bool HasArea(const NameValues& lines) {
    return ValueOf(lines, "primary data size").has_value() && ValueOf(lines, "extended data size").has_value();
}

AreaSize ReadAreaSize(const NameValues& lines) {
    AreaSize size;
    // A value above 2^48 sectors reads as 0, which keeps Bytes() far from overflow.
    size.primary_sectors = Count(ValueOf(lines, "primary data size"), kMaxSectors);
    size.extended_sectors = Count(ValueOf(lines, "extended data size"), kMaxSectors);
    return size;
}

std::vector<std::string> SplitFileLine(std::string_view line) {
    std::vector<std::string> fields;
    std::size_t i = 0;
    while (true) {
        std::string field;
        if (i < line.size() && line[i] == '"') {
            // A quoted field ends at a quote that is followed by a blank or
            // the end of the line; "" inside is a quote of the name.
            field += '"';
            ++i;
            while (i < line.size()) {
                if (line[i] == '"') {
                    // A doubled quote stays doubled here; Unquote later makes one quote of it.
                    if (i + 1 < line.size() && line[i + 1] == '"') {
                        field += "\"\"";
                        i += 2;
                        continue;
                    }
                    // A single quote followed by any other character falls through and stays in
                    // the field as text.
                    if (i + 1 == line.size() || line[i + 1] == ' ') {
                        field += '"';
                        ++i;
                        break;
                    }
                }
                field += line[i++];
            }
        } else {
            while (i < line.size() && line[i] != ' ') field += line[i++];
        }
        fields.push_back(std::move(field));
        // The field ends at the line's end. Otherwise exactly one blank is skipped, so two blanks
        // leave an empty field between them.
        if (i >= line.size()) break;
        ++i;  // the one blank between two fields
        // A blank at the very end adds a last empty field: "a " gives "a" and "".
        if (i == line.size()) {
            fields.emplace_back();
            break;
        }
    }
    return fields;
}

std::string Unquote(std::string_view field) {
    if (field.size() < 2 || field.front() != '"' || field.back() != '"') return std::string(field);
    const std::string_view inner = field.substr(1, field.size() - 2);
    std::string out;
    for (std::size_t i = 0; i < inner.size(); ++i) {
        out += inner[i];
        // Skipping the second quote of a pair turns "" into one quote, so the field "a""b" with
        // its outer quotes gives a"b.
        if (inner[i] == '"' && i + 1 < inner.size() && inner[i + 1] == '"') ++i;
    }
    return out;
}

std::vector<AreaFile> ReadFiles(std::string_view output) {
    std::vector<AreaFile> files;
    bool listing = false;
    for (const std::string_view line : Lines(output)) {
        if (!listing) {
            const std::size_t colon = line.find(':');
            // Every line up to and including the one named "files" is skipped. From then on, each
            // line may be a file.
            listing = colon != std::string_view::npos && SameText(Trim(line.substr(0, colon)), "files");
            continue;
        }
        const std::vector<std::string> fields = SplitFileLine(Trim(line));
        // Lines with any other number of fields, such as blank or closing lines, are skipped and
        // are not errors.
        if (fields.size() != 9) continue;
        AreaFile f;
        f.name = Unquote(fields[4]);
        // The limit is the byte size of the largest sector count, so a larger value reads as 0.
        f.size = Count(fields[6], kMaxSectors * kSectorSize);
        const std::string& date = fields[7];
        const std::string& time = fields[8];
        if (!date.empty() && !time.empty()) {
            // Drops the first character of the date and the last of the time before parsing them
            // together. Both fields are non-empty here, so the substr calls stay in range.
            const std::string stamp = date.substr(1) + " " + time.substr(0, time.size() - 1);
            if (const auto t = ParseDateTime(stamp); t && IsValidDateTime(*t)) f.time = *t;
        }
        files.push_back(std::move(f));
    }
    return files;
}

std::string AreaName(std::string_view name) {
    std::string out(name);
    std::replace(out.begin(), out.end(), '\\', '/');
    return out;
}

bool Silent(std::string_view output) { return Trim(output).empty(); }

bool OnlyProgress(std::string_view output) {
    std::string rest(output);
    // Every dot is removed first, so output such as "....\r\n" counts as success, while any other
    // character fails.
    rest.erase(std::remove(rest.begin(), rest.end(), '.'), rest.end());
    return Trim(rest).empty();
}

bool IsLockError(std::string_view output) { return SameText(Trim(output), kLockError); }

}  // namespace kv::fbinst
