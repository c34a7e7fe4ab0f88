#pragma once
// A disk-image world for the hidden-area wrapper's tests: the system disk
// (disk 0, the prefix's C:), whose image and files must come out of every
// test unchanged, one USB stick, and the program's own disk system over the
// world, which alone makes the CheckedTarget every changing command takes.
// Windows tests only.
#include <windows.h>

#include <gtest/gtest.h>

#include <memory>
#include <string>

#include "disks/DiskManager.h"
#include "disks/DiskSystem.h"
#include "disks/PartitionManager.h"
#include "support/Scratch.h"
#include "world/DiskWorld.h"

namespace kv::test {

inline constexpr std::int64_t kMB = 1048576;

class FbinstRig : public ::testing::Test {
protected:
    explicit FbinstRig(std::int64_t stick_size = 64 * kMB) : stick_size_(stick_size) {}

    ScratchFolder scratch{"fbinst"};
    std::unique_ptr<world::TestWorld> w;
    std::unique_ptr<DiskSystem> system;
    world::DiskDigest system_digest;
    int stick = -1;

    void SetUp() override {
        ASSERT_TRUE(scratch.ok());
        w = std::make_unique<world::TestWorld>(scratch.path());
        ASSERT_TRUE(w->ok());
        // Small: the untouched proof reads the whole image.
        ASSERT_TRUE(w->AddSystemDisk(64 * kMB));
        const auto digest = w->Digest(0);
        ASSERT_TRUE(digest) << digest.error;
        system_digest = *digest;
        world::DiskDescription d;
        d.number = 1;
        d.size = stick_size_;
        d.partitions = {world::MbrPart(0x0C, "FAT32", "STICK", 0, "K")};
        const auto n = w->AddDisk(d);
        ASSERT_TRUE(n) << n.error;
        stick = *n;
        system = MakeProgramDiskSystem();
        system->Disks().BranchSizesMB = [] { return std::pair<std::int64_t, std::int64_t>{8, 16}; };
        system->Disks().SystemPartitionRecord = [] { return std::string(); };
        system->Disks().ProtectedDrives = [] {
            return std::vector<std::pair<std::string, ProtectedRole>>{{"C:", ProtectedRole::WindowsDirectory}};
        };
        ASSERT_TRUE(system->Disks().Refresh());
        ASSERT_TRUE(system->Partitions().RefreshPartitions(stick));
    }
    void TearDown() override {
        system.reset();
        if (w) {
            // Whatever a test did, the disk holding Windows was never written.
            EXPECT_TRUE(w->Untouched(0, system_digest)) << "the system disk changed";
        }
        w.reset();
    }

    TDiskManager& disks() { return system->Disks(); }
    // The target a task would hold for a listed disk, checked now.
    Result<CheckedTarget> Check(int disk) {
        const PDiskInfo d = disks().Items(disk);
        if (!d) return Result<CheckedTarget>::Fail("disk " + std::to_string(disk) + " is not listed");
        return disks().CheckTarget(disks().IdentityOf(*d));
    }

private:
    std::int64_t stick_size_;
};

}  // namespace kv::test
