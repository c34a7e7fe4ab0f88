/*
 * Implements the common frame of a world tool: the constructor takes the tool name, splits the
 * process command line into UTF-8 arguments and finds the world from the environment. Fault and
 * Finish both dereference the world without checking it, so a tool calls them only after Ready()
 * is true.
 */
#include "world/ToolCall.h"

#include <windows.h>
#include <shellapi.h>

#include <cstdio>

#include "base/Handle.h"
#include "base/Win.h"

namespace kv::world {
namespace {

std::string CurrentFolder() {
    wchar_t buf[MAX_PATH * 4];
    const DWORD n = GetCurrentDirectoryW(MAX_PATH * 4, buf);
    return FromWide(std::wstring_view(buf, n));
}

}  // namespace

// argv[0], the program, is skipped. When no world is found, only the message is printed and world_
// stays empty.
ToolCall::ToolCall(std::string tool) : tool_(std::move(tool)), cmdline_(FromWide(GetCommandLineW())) {
    int argc = 0;
    LocalMemory argv(CommandLineToArgvW(GetCommandLineW(), &argc));
    for (int i = 1; i < argc; ++i) args_.push_back(FromWide(argv.As<LPWSTR>()[i]));
    world_ = World::FromEnvironment();
    if (!world_) Print(tool_ + " stand-in: " + kWorldEnvironment + " is not set\r\n");
}

// Returns the first two-character argument ending in ':' as given, without changing its case; for
// "/x d: e:" it gives "d:".
std::string ToolCall::DriveArgument() const {
    for (const std::string& a : args_)
        if (a.size() == 2 && a[1] == ':') return a;
    return {};
}

std::optional<int> ToolCall::Fault(const std::string& op, int disk) const {
    const auto fault = world_->Hit(op);
    if (!fault) return std::nullopt;
    if (!fault->output.empty()) Print(fault->output + "\r\n");
    world_->ApplyFault(*fault, disk);
    return static_cast<int>(fault->exit_code);
}

int ToolCall::Finish(int code) const {
    world_->LogCall({tool_, CurrentFolder(), cmdline_, static_cast<std::uint32_t>(code)});
    return code;
}

void ToolCall::Print(const std::string& text) {
    std::fputs(ToAnsi(text).c_str(), stdout);
    std::fflush(stdout);
}

}  // namespace kv::world
