#pragma once
// A disk as it was when a task chose it: number, vendor, product, serial and
// size. A task keeps this, never a pointer into the disk list, and compares
// it before a destructive step or a retry, so a stick swapped meanwhile is
// not written. Windows-free.
#include <cstdint>
#include <string>

namespace kv {

struct DiskIdentity {
    int number = -1;
    std::string vendor;
    std::string product;
    std::string serial;
    std::uint64_t size = 0;
    bool operator==(const DiskIdentity&) const = default;
};

}  // namespace kv
