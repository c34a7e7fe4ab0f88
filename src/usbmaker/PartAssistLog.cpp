/*
 * Turns the partition tool's log text into name/value lines and answers questions from them.
 * CheckPaLog and PaIsMarkedIn both go through ParsePaLog, NewestPaLog picks which log file to
 * read, and PlanPaCopy walks a copy source up to a path that exists. No state is shared: each call
 * works only on its arguments, with the file-system test passed in as kind_of.
 */
#include "usbmaker/PartAssistLog.h"

#include "base/Path.h"
#include "base/Text.h"

namespace kv {

std::vector<PaLogLine> ParsePaLog(std::string_view text) {
    std::vector<PaLogLine> lines;
    // Trimming the whole text first stops leading and trailing blank lines from becoming empty
    // entries, and an all-blank text yields no lines at all.
    const std::string all = Trim(text);
    if (all.empty()) return lines;
    std::string_view rest = all;
    for (;;) {
        const std::size_t brk = rest.find_first_of("\r\n");
        const std::string_view line = rest.substr(0, brk);
        PaLogLine l;
        const std::size_t colon = line.find(':');
        if (colon != std::string_view::npos) {
            const std::string_view name = line.substr(0, colon);
            const std::string_view value = line.substr(colon + 1);
            l.name = Trim(name);
            l.value = Trim(value);
        }
        lines.push_back(std::move(l));
        if (brk == std::string_view::npos) break;
        // CRLF is one break.
        const std::size_t skip = (rest[brk] == '\r' && brk + 1 < rest.size() && rest[brk + 1] == '\n') ? 2 : 1;
        rest.remove_prefix(brk + skip);
    }
    return lines;
}

PaLogVerdict CheckPaLog(std::string_view text, std::string_view name, std::string_view expected) {
    const std::vector<PaLogLine> lines = ParsePaLog(text);
    std::string value;
    for (const PaLogLine& l : lines) {
        if (!l.name.empty() && SameText(l.name, name)) {
            value = l.value;
            break;
        }
    }
    PaLogVerdict v;
    // An empty expected text is contained in nothing: only equality answers it.
    v.ok = SameText(value, expected) ||
           (!expected.empty() && UpperAscii(value).find(UpperAscii(expected)) != std::string::npos);
    // Example: the log "Result:Fail" then "Error:No space", checked for Result = Success, fails
    // with detail "No space".
    if (!v.ok && !lines.empty()) v.detail = lines.back().value;
    return v;
}

bool PaIsMarkedIn(std::string_view listing, int disk, int index) {
    const std::string number = std::to_string(disk);
    int count = 0;
    for (const PaLogLine& l : ParsePaLog(listing)) {
        if (l.name.size() != 6 || l.name.substr(0, 1) != number) continue;
        if (l.value.find("Unallocated") != std::string::npos) continue;
        // index counts only the lines kept so far, so unallocated gaps do not shift it: with
        // partition lines A, an Unallocated line, then B, index 1 is B.
        if (count == index) return l.name.back() == '*';
        ++count;
    }
    return false;
}

std::optional<std::size_t> NewestPaLog(const std::vector<PaLogFile>& files) {
    std::optional<std::size_t> best;
    for (std::size_t i = 0; i < files.size(); ++i)
        if (!best || files[i].write_time >= files[*best].write_time) best = i;
    return best;
}

PaCopyPlan PlanPaCopy(std::string_view source, std::string_view destination,
                      const std::function<PathKind(const std::string&)>& kind_of) {
    PaCopyPlan plan;
    std::string src = ExcludeTrailingBackslash(Trim(source));
    PathKind kind = src.empty() ? PathKind::None : kind_of(src);
    while (kind == PathKind::None) {
        const std::string parent = ExcludeTrailingBackslash(ExtractFilePath(ExcludeTrailingBackslash(src)));
        // The size test stops a walk that makes no progress. Example: "C:\a\*" becomes "C:\a" if
        // that is a folder, but "C:\*" stops as it is, because its parent is a drive root.
        if (parent.empty() || parent.size() >= src.size() || IsDriveRoot(parent) || IsDriveRoot(parent + "\\")) break;
        src = parent;
        kind = kind_of(src);
    }
    plan.source = src;
    // source still reports the path reached, even when found stays false.
    if (kind == PathKind::None || IsDriveRoot(src)) return plan;
    plan.found = true;
    plan.source_is_file = kind == PathKind::File;
    std::string dest = ExcludeTrailingBackslash(Trim(destination));
    // Example: for a file source, "boot\x.efi" becomes "boot"; a folder source keeps it as given.
    if (plan.source_is_file && !ExtractFileExt(dest).empty()) dest = ExcludeTrailingBackslash(ExtractFilePath(dest));
    plan.destination = dest;
    return plan;
}

}  // namespace kv
