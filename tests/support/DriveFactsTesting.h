#pragma once
// Drive facts for tests that install a fixed system (FixedOsFacts).
#include <cstdint>

#include "base/os/OsFacts.h"

namespace kv::test {

inline DriveFacts Drive(char letter, DriveType type, std::uint64_t free_for_caller, bool ready = true) {
    DriveFacts d;
    d.letter = letter;
    d.type = type;
    d.ready = ready;
    d.free_for_caller = free_for_caller;
    return d;
}

}  // namespace kv::test
