#pragma once
// The program's configuration for a test: the program file in the test's
// scratch folder (so its settings and folders are made there), no command-line
// parameters, temporary files under the scratch folder. Windows tests only.
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "shell/AppConfig.h"
#include "support/Scratch.h"

namespace kv::test {

// How a configuration message (a box the configuration would show) is taken.
enum class ConfigMessages { Ignored, Fail };

inline AppConfigHooks ScratchConfigHooks(const ScratchFolder& scratch,
                                         ConfigMessages messages = ConfigMessages::Ignored) {
    AppConfigHooks hooks;
    hooks.program_file = scratch / "Kelvarin.exe";
    hooks.params = std::vector<std::string>{};
    hooks.temp_root = scratch.path();
    if (messages == ConfigMessages::Fail) {
        hooks.show_message = [](const std::string& text, const std::string&, MessageIcon) {
            ADD_FAILURE() << "configuration message: " << text;
        };
    } else {
        hooks.show_message = [](const std::string&, const std::string&, MessageIcon) {};
    }
    return hooks;
}

}  // namespace kv::test
