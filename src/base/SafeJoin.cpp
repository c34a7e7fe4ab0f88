/*
 * Validates names and addresses that come from outside before they are used. SafeJoin splits a
 * relative path on both separators, drops empty and "." parts, checks each remaining part with
 * CheckPathComponent and joins the survivors with backslashes below the base. CheckPathComponent
 * relies on IsReservedDeviceName and the shared UTF-8 check. IsAllowedUrl stands apart and
 * inspects only the scheme, the first host character and control bytes.
 */
#include "base/SafeJoin.h"

#include "base/Path.h"
#include "base/Text.h"

namespace kv {
namespace {

// Without a dot, find returns npos and the stem is the whole name. "com1.log" gives "COM1" and
// matches; "COM10" leaves two digits and does not; "COM" alone is too short for the second test.
bool IsReservedDeviceName(std::string_view name) {
    // The device name counts even with an extension ("nul.txt") and with
    // trailing blanks before it ("CON .txt").
    std::string stem(name.substr(0, name.find('.')));
    stem = UpperAscii(TrimRight(stem));
    if (stem == "CON" || stem == "PRN" || stem == "AUX" || stem == "NUL" || stem == "CONIN$" || stem == "CONOUT$")
        return true;
    if (stem.size() >= 4 && (stem.compare(0, 3, "COM") == 0 || stem.compare(0, 3, "LPT") == 0)) {
        const std::string_view digit = std::string_view(stem).substr(3);
        if (digit.size() == 1 && digit[0] >= '0' && digit[0] <= '9') return true;
        // Superscript one, two and three are reserved too.
        if (digit == "\xC2\xB9" || digit == "\xC2\xB2" || digit == "\xC2\xB3") return true;
    }
    return false;
}

}  // namespace

Status CheckPathComponent(std::string_view name) {
    const std::string shown(name);
    if (name.empty()) return Status::Fail("empty name");
    // "." is refused below because it ends in a dot, though SafeJoin skips it before calling here.
    if (name == "..") return Status::Fail("parent folder reference: " + shown);
    for (char ch : name) {
        const auto c = static_cast<unsigned char>(ch);
        if (c < 0x20) return Status::Fail("control character in name: " + shown);
        switch (ch) {
        case ':': return Status::Fail("drive or stream in name: " + shown);
        case '<': case '>': case '"': case '|': case '?': case '*':
            return Status::Fail("invalid character in name: " + shown);
        case '\\': case '/':
            return Status::Fail("separator in name: " + shown);
        default:
            break;
        }
    }
    // Bytes of 0x80 and above pass the loop and are judged only by the UTF-8 check at the end.
    if (name.back() == '.' || name.back() == ' ') return Status::Fail("name ends in a dot or blank: " + shown);
    if (IsReservedDeviceName(name)) return Status::Fail("reserved device name: " + shown);
    if (!IsValidUtf8(name)) return Status::Fail("name is not valid text");
    return Status::Ok();
}

Result<std::string> SafeJoin(std::string_view base, std::string_view relative) {
    using R = Result<std::string>;
    if (ExcludeTrailingBackslash(base).empty() || base.find('\0') != std::string_view::npos)
        return R::Fail("no base folder for: " + std::string(relative));
    if (relative.empty()) return R::Fail("empty path");
    // Drive and stream forms such as "C:x" pass this test and are refused by the ':' check on each
    // component.
    if (IsPathSeparator(relative[0])) return R::Fail("absolute path: " + std::string(relative));
    std::string joined;
    // Splitting on both separators turns "a/./b\\c" into "a\\b\\c" and "a//b" into "a\\b".
    for (const std::string& part : Split(relative, '\\')) {
        for (const std::string& name : Split(part, '/')) {
            if (name.empty() || name == ".") continue;
            if (Status s = CheckPathComponent(name); !s) return R::Fail(s.error);
            if (!joined.empty()) joined += '\\';
            joined += name;
        }
    }
    // A path made only of separators and dots, such as "./.", leaves nothing to join.
    if (joined.empty()) return R::Fail("empty path: " + std::string(relative));
    return R::Ok(IncludeTrailingBackslash(base) + joined);
}

bool IsAllowedUrl(std::string_view url) {
    std::size_t rest = 0;
    if (StartsWithText(url, "http://")) rest = 7;
    else if (StartsWithText(url, "https://")) rest = 8;
    else return false;
    if (rest >= url.size()) return false;
    const char first = url[rest];
    if (first == '/' || first == '\\' || first == '?' || first == '#' || first == '@') return false;
    // Control characters could end a request line or header.
    for (char ch : url)
        if (static_cast<unsigned char>(ch) < 0x20 || ch == 0x7F) return false;
    return true;
}

}  // namespace kv
