#pragma once
// Command-line quoting by the standard Windows rules (Windows-free).
// QuoteArg is the exact inverse of SplitCommandLine, which reads a command
// line the way CommandLineToArgvW and the C runtime do.
#include <string>
#include <string_view>
#include <vector>

#include "base/Result.h"

namespace kv {

// Quotes one argument only when it needs it (empty, blanks, quotes).
// Backslashes are doubled only where they precede a quote.
std::string QuoteArg(std::string_view arg);
// The same, in quotes even when it needs none (tools whose command lines
// quote every path and name).
std::string QuoteArgAlways(std::string_view arg);
// A program path is always quoted ("C:\Program Files\x.exe"); it may not hold a quote.
std::string QuoteProgram(std::string_view path);
// Program (always quoted) followed by each argument through QuoteArg.
std::string BuildCommandLine(std::string_view program, const std::vector<std::string>& args);
// Arguments only, each through QuoteArg, separated by one blank.
std::string JoinArgs(const std::vector<std::string>& args);

// Splits a command line. With `first_is_program` the first word follows the
// program-name rule (up to the next blank, or between the first two quotes,
// no backslash processing), as for a process's own command line.
std::vector<std::string> SplitCommandLine(std::string_view cmdline, bool first_is_program = true);

// Can this text pass through cmd.exe unchanged inside quotes? cmd expands
// %VAR% and !VAR! even inside quotes, ^ & | < > chain or redirect outside
// them, and a quote inside would end the quoted part; line breaks end the command.
bool IsCmdSafe(std::string_view text);

// The command line for running `tool` through the command interpreter at
// `cmd_exe` (a full path): "<cmd_exe>" /C ""tool" args". The outer pair of
// quotes is what cmd strips; without it a tool path with blanks fails.
// Refuses (ok=false with a text naming the argument) anything that is not
// cmd-safe.
Result<std::string> BuildCmdCommandLine(std::string_view cmd_exe, std::string_view tool,
                                        const std::vector<std::string>& args);

}  // namespace kv
