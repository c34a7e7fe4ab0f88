/*
 * Builds bcdedit command lines as single strings and reads what the editor printed back. A
 * CommandBuilder stores the editor path and, for a file store, a ready-made " /store" option.
 * Every command except Export starts from Head() and appends its switch. Identifiers and element
 * names go through QuoteArg, while descriptions, values and store paths go through QuoteAlways.
 * CheckOutput and CutIdentifier take the editor's reply after a command ran: the first judges
 * success by its line count, the second pulls out the braced identifier that a /create or /copy
 * reply names.
 */
#include "localboot/BcdCommands.h"

#include <vector>

#include "base/Quote.h"
#include "base/Text.h"

namespace kv::bcd {
namespace {

bool IsHex(char c) { return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F'); }

// Splits on every CR or LF, trims each piece and drops empty ones, so the empty piece between "\r"
// and "\n" and any blank line never count. The loop also runs when start equals the size, so text
// without a final break still yields its last piece.
std::vector<std::string> Lines(std::string_view text) {
    std::vector<std::string> out;
    std::size_t start = 0;
    while (start <= text.size()) {
        const std::size_t brk = text.find_first_of("\r\n", start);
        const std::string line = Trim(text.substr(start, brk == std::string_view::npos ? text.npos : brk - start));
        if (!line.empty()) out.push_back(line);
        if (brk == std::string_view::npos) break;
        start = brk + 1;
    }
    return out;
}

}  // namespace

std::string QuoteAlways(std::string_view text) {
    std::string quoted = QuoteArg(text);
    if (!quoted.empty() && quoted.front() == '"') return quoted;
    // Nothing needed quotes, so there is no quote inside and only trailing
    // backslashes meet the closing quote we add.
    std::size_t trailing = 0;
    while (trailing < text.size() && text[text.size() - 1 - trailing] == '\\') ++trailing;
    std::string out;
    out.reserve(text.size() + trailing + 2);
    out.append(1, '"').append(text).append(trailing, '\\').append(1, '"');
    return out;
}

// kShape is 38 characters long: each x position must hold a hex digit, and every other position
// must match its brace or dash exactly.
bool IsGuidIdentifier(std::string_view id) {
    static constexpr std::string_view kShape = "{xxxxxxxx-xxxx-xxxx-xxxx-xxxxxxxxxxxx}";
    if (id.size() != kShape.size()) return false;
    for (std::size_t i = 0; i < id.size(); ++i) {
        if (kShape[i] == 'x' ? !IsHex(id[i]) : id[i] != kShape[i]) return false;
    }
    return true;
}

// Trims first, so padded text taken from a listing still matches one of the four names.
bool IsProtectedIdentifier(std::string_view id) {
    const std::string t = Trim(id);
    return SameText(t, kBootMgr) || SameText(t, kCurrent) || SameText(t, kDefault) || SameText(t, kBootMgrGuid);
}

// The store option is built once here; an empty store leaves it empty, so Head() addresses the
// computer's own store.
CommandBuilder::CommandBuilder(std::string editor, std::string store) : editor_(std::move(editor)) {
    if (!store.empty()) store_option_ = " /store " + QuoteAlways(store);
}

std::string CommandBuilder::Head() const { return QuoteProgram(editor_) + store_option_; }

std::string CommandBuilder::Copy(std::string_view source_id, std::string_view description) const {
    return Head() + " /copy " + QuoteArg(source_id) + " /d " + QuoteAlways(description);
}

std::string CommandBuilder::Create(std::string_view id, std::string_view description,
                                   std::string_view application) const {
    std::string out = Head() + " /create";
    if (!id.empty()) out += " " + QuoteArg(id);
    if (!description.empty()) out += " /d " + QuoteAlways(description);
    if (!application.empty()) out += " /application " + QuoteArg(application);
    // A well-known name such as {bootmgr} has no dash and so never gets " /device"; neither does
    // an id given together with an application type.
    if (id.find('-') != std::string_view::npos && application.empty()) out += " /device";
    return out;
}

std::string CommandBuilder::SetDefault(std::string_view id) const { return Head() + " /default " + QuoteArg(id); }

std::string CommandBuilder::Delete(std::string_view id) const { return Head() + " /delete " + QuoteArg(id); }

std::string CommandBuilder::DeleteValue(std::string_view id, std::string_view element) const {
    return Head() + " /deletevalue " + QuoteArg(id) + " " + QuoteArg(element);
}

std::string CommandBuilder::SetValue(std::string_view id, std::string_view element, std::string_view value) const {
    return Head() + " /set " + QuoteArg(id) + " " + QuoteArg(element) + " " + QuoteAlways(value);
}

std::string CommandBuilder::AddLast(std::string_view id) const {
    return Head() + " /displayorder " + QuoteArg(id) + " /addlast";
}

// std::to_string prints the byte as a number within 0 to 255, so 30 gives " /timeout 30".
std::string CommandBuilder::Timeout(std::uint8_t seconds) const {
    return Head() + " /timeout " + std::to_string(seconds);
}

std::string CommandBuilder::Enumerate(bool all, bool verbose) const {
    return Head() + (all ? " /enum all" : "") + (verbose ? " /v" : "");
}

std::string CommandBuilder::Export(std::string_view file) const {
    return QuoteProgram(editor_) + " /export " + QuoteAlways(file);
}

// Trace: "The operation completed successfully.\r\n" gives one line, so ok is true. Empty output
// gives zero lines, so ok is false and last_line is empty. Three lines give ok false, with the
// third line as the reason.
Verdict CheckOutput(std::string_view output) {
    const std::vector<std::string> lines = Lines(output);
    Verdict v;
    v.ok = lines.size() == 1;
    if (lines.size() > 1) v.last_line = lines.back();
    return v;
}

std::string CutIdentifier(std::string_view output) {
    const std::size_t open = output.find('{');
    if (open == std::string_view::npos) return {};
    // The search for "}" starts at the "{", so a "}" standing before it is ignored; a "{" with no
    // later "}" gives empty.
    const std::size_t close = output.find('}', open);
    if (close == std::string_view::npos) return {};
    return std::string(output.substr(open, close - open + 1));
}

}  // namespace kv::bcd
