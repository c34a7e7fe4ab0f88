/*
 * Implements the shared wrapper base: a mutex-guarded last-error text, hash-list and target
 * rechecks that log and then fail with an English reason, and command-line assembly from a quoted
 * program plus preformatted arguments.
 */
#include "engine/ToolWrapper.h"

#include "base/Log.h"
#include "base/Quote.h"
#include "base/Text.h"

namespace kv {

TToolWrapper::TToolWrapper(ToolSetup setup) : setup_(std::move(setup)) {}

std::string TToolWrapper::LastError() const {
    std::scoped_lock lock(lock_);
    return last_error_;
}

void TToolWrapper::SetLastError(std::string text) {
    std::scoped_lock lock(lock_);
    last_error_ = std::move(text);
}

bool TToolWrapper::Fail(std::string text) {
    SetLastError(std::move(text));
    return false;
}

bool TToolWrapper::VerifyTool(const std::string& tool) {
    // A missing verify function counts as a failed test, so a setup without it runs no tool.
    if (setup_.verify && setup_.verify(tool)) return true;
    LogError("tool refused, it fails its hash test: " + tool);
    return Fail(kFileVerifyError);
}

bool TToolWrapper::Recheck(const CheckedTarget& target) {
    const Status s = target.Recheck();
    if (s) return true;
    LogError("tool not run on disk " + std::to_string(target.Number()) + ": " + s.error);
    return Fail(s.error);
}

std::string TToolWrapper::Command(const std::string& tool, std::string_view args) {
    std::string line = QuoteProgram(tool);
    if (!args.empty()) {
        // Exactly one blank separates program and arguments; arguments that already begin with a
        // blank are appended as they are.
        if (args.front() != ' ') line += ' ';
        line += args;
    }
    return line;
}

std::string TToolWrapper::Arg(std::string_view text) { return QuoteArgAlways(text); }

}  // namespace kv
