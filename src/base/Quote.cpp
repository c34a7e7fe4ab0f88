#include "base/Quote.h"

namespace kv {
namespace {

bool IsBlank(char c) { return c == ' ' || c == '\t'; }

bool NeedsQuotes(std::string_view arg) {
    if (arg.empty()) return true;
    for (char c : arg)
        if (c == ' ' || c == '\t' || c == '\n' || c == '\v' || c == '"') return true;
    return false;
}

// After a quote has been counted: further quotes in the same run add to the
// count, every third one is a literal quote and resets it; a run that ends on
// two closes the quoted part.
int ConsumeQuoteRun(std::string_view s, std::size_t& i, std::string& arg, int quotes) {
    while (i < s.size() && s[i] == '"') {
        if (++quotes == 3) {
            arg += '"';
            quotes = 0;
        }
        ++i;
    }
    return quotes == 2 ? 0 : quotes;
}

}  // namespace

std::string QuoteArg(std::string_view arg) {
    if (!NeedsQuotes(arg)) return std::string(arg);
    return QuoteArgAlways(arg);
}

std::string QuoteArgAlways(std::string_view arg) {
    std::string out = "\"";
    std::size_t backslashes = 0;
    for (char c : arg) {
        if (c == '\\') {
            ++backslashes;
            continue;
        }
        if (c == '"') {
            // Backslashes before a quote are escapes: double them, then escape the quote.
            out.append(backslashes * 2 + 1, '\\');
            out += '"';
        } else {
            out.append(backslashes, '\\');
            out += c;
        }
        backslashes = 0;
    }
    // Trailing backslashes precede the closing quote, so they are doubled too.
    out.append(backslashes * 2, '\\');
    out += '"';
    return out;
}

std::string QuoteProgram(std::string_view path) {
    // Built by appending: GCC 12 at -O3 warns falsely (-Wrestrict) on "\"" + s + "\"".
    std::string out;
    out.reserve(path.size() + 2);
    out.append(1, '"').append(path).append(1, '"');
    return out;
}

std::string JoinArgs(const std::vector<std::string>& args) {
    std::string out;
    for (const auto& a : args) {
        if (!out.empty()) out += ' ';
        out += QuoteArg(a);
    }
    return out;
}

std::string BuildCommandLine(std::string_view program, const std::vector<std::string>& args) {
    std::string out = QuoteProgram(program);
    if (!args.empty()) out += ' ' + JoinArgs(args);
    return out;
}

std::vector<std::string> SplitCommandLine(std::string_view cmdline, bool first_is_program) {
    std::vector<std::string> out;
    std::size_t i = 0;
    const std::size_t n = cmdline.size();

    if (first_is_program) {
        std::string prog;
        if (i < n && cmdline[i] == '"') {
            ++i;
            while (i < n && cmdline[i] != '"') prog += cmdline[i++];
            if (i < n) ++i;
        } else {
            while (i < n && !IsBlank(cmdline[i])) prog += cmdline[i++];
        }
        out.push_back(std::move(prog));
    }

    while (true) {
        while (i < n && IsBlank(cmdline[i])) ++i;
        if (i >= n) break;
        std::string arg;
        // Quote state as the shell counts it: 1 = inside quotes. A run of
        // quotes toggles in steps, and every third quote of a run is literal.
        int quotes = 0;
        while (i < n && (quotes != 0 || !IsBlank(cmdline[i]))) {
            if (cmdline[i] == '\\') {
                std::size_t count = 0;
                while (i < n && cmdline[i] == '\\') { ++count; ++i; }
                if (i < n && cmdline[i] == '"') {
                    arg.append(count / 2, '\\');
                    if (count % 2) {
                        arg += '"';
                        ++i;
                        quotes = ConsumeQuoteRun(cmdline, i, arg, quotes);
                    }
                    // An even count leaves the quote to the quote rule below.
                } else {
                    arg.append(count, '\\');
                }
                continue;
            }
            if (cmdline[i] == '"') {
                ++i;
                quotes = ConsumeQuoteRun(cmdline, i, arg, quotes + 1);
                continue;
            }
            arg += cmdline[i++];
        }
        out.push_back(std::move(arg));
    }
    return out;
}

bool IsCmdSafe(std::string_view text) {
    for (char c : text) {
        switch (c) {
        case '%': case '!': case '^': case '&': case '|': case '<': case '>': case '"': case '\r': case '\n':
            return false;
        default:
            break;
        }
    }
    return true;
}

Result<std::string> BuildCmdCommandLine(std::string_view cmd_exe, std::string_view tool,
                                        const std::vector<std::string>& args) {
    if (!IsCmdSafe(tool)) return Result<std::string>::Fail("unsafe characters in tool path: " + std::string(tool));
    for (const auto& a : args)
        if (!IsCmdSafe(a))
            return Result<std::string>::Fail("argument cannot pass the command interpreter safely: " + a);
    std::string inner = QuoteProgram(tool);
    if (!args.empty()) inner += ' ' + JoinArgs(args);
    std::string line = QuoteProgram(cmd_exe);
    line.append(" /C \"").append(inner).append("\"");
    return Result<std::string>::Ok(std::move(line));
}

}  // namespace kv
