#pragma once
// The one shape every tool wrapper has (the boot-stick tools, the ISO
// builder, the image mounter): the tool is checked
// against the hash list before each use (never "it exists, or else"), its
// command line is built with every argument quoted (base/Quote.h), it runs
// through the process runner, one rule judges its end (exit code or output,
// never both), and a failure leaves an English text in LastError, which the
// tasks append to their Chinese messages. A command that can change a disk
// takes the task's CheckedTarget and asks it again right before the tool
// starts, so a stick pulled or swapped between two steps is never written.
//
// A tool that never changes a disk simply never calls Recheck.
//
// The wrappers are shared by every task (owned by the work thread); LastError
// describes the most recent call of any thread. Windows only.
#include <windows.h>

#include <cstdint>
#include <functional>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

#include "base/Result.h"
#include "base/os/Process.h"
#include "disks/DiskIdentity.h"
#include "engine/ToolOutput.h"

namespace kv {

inline constexpr char kFileVerifyError[] = "File verify error";
inline constexpr char kFileExtractError[] = "File extract error";

// What the program hands every wrapper: where its tools live and how they
// are checked. The wiring fills it from the configuration.
struct ToolSetup {
    std::string bin_dir;   // BinDir, ends with "\"
    std::string temp_dir;  // TempDir, ends with "\"
    // The hash list test: the file is listed and its fingerprint matches.
    std::function<bool(const std::string& file)> verify;
    // Extracts a component archive whole into `folder` with the component
    // archive password (which never reaches a command line or the log).
    std::function<Status(const std::string& archive, const std::string& folder)> extract;
    // Windows older than 6.0 (the version check of the OS facts).
    std::function<bool()> windows5;
};

class TToolWrapper {
public:
    TToolWrapper(const TToolWrapper&) = delete;
    TToolWrapper& operator=(const TToolWrapper&) = delete;

    std::string LastError() const;

protected:
    explicit TToolWrapper(ToolSetup setup);
    ~TToolWrapper() = default;

    const ToolSetup& Setup() const { return setup_; }
    void SetLastError(std::string text);
    // false with LastError = text, for `return Fail("...");`.
    bool Fail(std::string text);

    // The tool passes the hash list test right now; else LastError is
    // "File verify error".
    bool VerifyTool(const std::string& tool);
    // The target is still the disk the task chose; else LastError is the
    // refusal the task ends with.
    bool Recheck(const CheckedTarget& target);

    // `tool` quoted, then `args` as given (each already quoted where it
    // holds a path, a label or a name: use Arg()).
    static std::string Command(const std::string& tool, std::string_view args);
    // One argument, always in double quotes, by the standard quoting rules
    // (the inverse of CommandLineToArgvW): a path with blanks, "&", "%",
    // Chinese characters, a quote or a trailing backslash arrives whole.
    static std::string Arg(std::string_view text);

private:
    ToolSetup setup_;
    mutable std::mutex lock_;
    std::string last_error_;
};

}  // namespace kv
