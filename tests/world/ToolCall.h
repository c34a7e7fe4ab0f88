#pragma once
// What every stand-in tool acting on the disk-image world does around its own
// work: find the world, split its command line, print the way console tools
// do (ANSI code page), apply the fault injected for its operation and log the
// call with its exit code. Windows only.
#include <optional>
#include <string>
#include <vector>

#include "world/DiskWorld.h"

namespace kv::world {

class ToolCall {
public:
    // `tool` names the tool in calls.log and in its messages.
    explicit ToolCall(std::string tool);

    // The world was found; otherwise a message was printed and Exit() gives the code.
    bool Ready() const { return world_.has_value(); }
    static constexpr int kNoWorld = 5;

    const World& world() const { return *world_; }
    const std::vector<std::string>& Args() const { return args_; }  // without the program
    const std::string& CommandLine() const { return cmdline_; }
    // The first argument of the form "X:" (upper case as given), or "".
    std::string DriveArgument() const;

    // Counts a call of `op`; when a fault fires: prints its output, applies it
    // to `disk` (unplug, hang) and gives the exit code to end with.
    std::optional<int> Fault(const std::string& op, int disk) const;

    // Logs the call and gives `code` back, for `return call.Finish(code);`.
    int Finish(int code) const;

    static void Print(const std::string& text);

private:
    std::string tool_;
    std::string cmdline_;
    std::vector<std::string> args_;
    std::optional<World> world_;
};

}  // namespace kv::world
