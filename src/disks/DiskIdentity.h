#pragma once
// A disk as it was when a task chose it: number, vendor, product, serial,
// size and the device instance path. A task keeps this, never a pointer into
// the disk list, and compares it before a destructive step or a retry, so a
// stick swapped meanwhile is not written. Windows-free.
//
// CheckedTarget is what every destructive operation of the disk side takes
// instead of a disk number: only the disk manager makes one, from an identity
// that passed the target check, and each operation asks it again right
// before each tool call or write (Recheck), since a stick can be pulled or
// swapped between two steps. A number alone cannot reach a destructive call.
#include <cstdint>
#include <string>

#include "base/Result.h"

namespace kv {

struct DiskIdentity {
    int number = -1;
    std::string vendor;
    std::string product;
    std::string serial;
    std::uint64_t size = 0;
    // From the device tree: tells apart two sticks of one make and size whose
    // serials are missing or shared, which the fields above cannot.
    std::string instance_path;
    bool operator==(const DiskIdentity&) const = default;
};

// Answers whether an identity is still a valid target right now (present,
// the same disk, not protected). The disk manager is the one guard.
class ITargetGuard {
public:
    virtual Status Recheck(const DiskIdentity& target) = 0;

protected:
    ~ITargetGuard() = default;
};

class TDiskManager;

class CheckedTarget {
public:
    const DiskIdentity& Identity() const { return identity_; }
    int Number() const { return identity_.number; }
    // Still present, still the same disk, not protected; the refusal carries
    // the message the task ends with.
    Status Recheck() const { return guard_->Recheck(identity_); }

private:
    friend class TDiskManager;
    CheckedTarget(ITargetGuard& guard, DiskIdentity identity) : guard_(&guard), identity_(std::move(identity)) {}

    ITargetGuard* guard_;
    DiskIdentity identity_;
};

// The computer's own system disk, for local mode's one narrow operation on it
// (the boot code of an MBR disk started by BIOS): made only by the disk
// manager, and accepted by nothing a stick task reaches. It is never a
// CheckedTarget, so no format, partition change or file clear can take it.
class SystemBootDisk {
public:
    const DiskIdentity& Identity() const { return identity_; }
    int Number() const { return identity_.number; }

private:
    friend class TDiskManager;
    explicit SystemBootDisk(DiskIdentity identity) : identity_(std::move(identity)) {}

    DiskIdentity identity_;
};

}  // namespace kv
