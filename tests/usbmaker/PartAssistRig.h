#pragma once
// What the partition assistant's tests share: a disk-image world with the
// system disk (the prefix's C:, which must come out of every test unchanged)
// and the program's own disk system over it, which makes the checked targets
// and reads tables back; a component folder with PACmd.7z and a temporary
// folder the wrapper unpacks into. Windows tests only.
#include <windows.h>

#include <gtest/gtest.h>

#include <memory>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

#include "base/File.h"
#include "base/Win.h"
#include "disks/DiskManager.h"
#include "disks/DiskSystem.h"
#include "support/Scratch.h"
#include "usbmaker/PartAssistClass.h"
#include "world/DiskWorld.h"

namespace kv::test {

inline constexpr std::int64_t MB = 1048576;

class PartAssistRig : public ::testing::Test {
protected:
    ScratchFolder scratch{"partassist"};
    std::unique_ptr<world::TestWorld> w;
    std::unique_ptr<DiskSystem> system;
    world::DiskDigest system_digest;
    std::string bin_dir, temp_dir;
    int verified = 0, extracted = 0;
    bool archive_passes = true;

    void SetUp() override {
        ASSERT_TRUE(scratch.ok());
        ASSERT_TRUE(ForceDirectories(scratch / "world"));
        w = std::make_unique<world::TestWorld>(scratch / "world");
        ASSERT_TRUE(w->ok());
        ASSERT_TRUE(w->AddSystemDisk(64 * MB));
        const auto digest = w->Digest(0);
        ASSERT_TRUE(digest) << digest.error;
        system_digest = *digest;
        system = MakeProgramDiskSystem();
        disks().BranchSizesMB = [] { return std::pair<std::int64_t, std::int64_t>{8, 16}; };
        disks().SystemPartitionRecord = [] { return std::string(); };
        disks().ProtectedDrives = [] {
            return std::vector<std::pair<std::string, ProtectedRole>>{{"C:", ProtectedRole::WindowsDirectory}};
        };
        bin_dir = scratch / "程序 目录\\Data\\Bin\\";
        temp_dir = scratch / "临时 目录\\";
        ASSERT_TRUE(ForceDirectories(bin_dir));
        ASSERT_TRUE(ForceDirectories(temp_dir));
        ASSERT_TRUE(WriteFileAtomic(bin_dir + kPaArchiveName, "archive"));
    }
    void TearDown() override {
        system.reset();
        if (w) {
            EXPECT_TRUE(w->Untouched(0, system_digest)) << "the system disk changed";
        }
        w.reset();
    }

    TDiskManager& disks() { return system->Disks(); }

    int Add(const world::DiskDescription& disk) {
        const auto n = w->AddDisk(disk);
        EXPECT_TRUE(n) << n.error;
        if (n) {
            EXPECT_TRUE(disks().Refresh());
            EXPECT_TRUE(system->Partitions().RefreshPartitions(*n));
        }
        return n ? *n : -1;
    }
    CheckedTarget Target(int disk) {
        const PDiskInfo d = disks().Items(disk);
        if (!d) throw std::runtime_error("disk not listed");
        auto t = disks().CheckTarget(disks().IdentityOf(*d));
        if (!t) throw std::runtime_error(t.error);
        return *t;
    }

    // The hash list passes the archive (and counts the tests); unpacking
    // copies `tool` into both tool folders, as the archive holds them.
    ToolSetup Setup(const std::string& tool, bool windows5 = false) {
        ToolSetup s;
        s.bin_dir = bin_dir;
        s.temp_dir = temp_dir;
        s.verify = [this](const std::string& file) {
            ++verified;
            return archive_passes && file == bin_dir + kPaArchiveName;
        };
        s.extract = [this, tool](const std::string& archive, const std::string& folder) {
            ++extracted;
            if (archive != bin_dir + kPaArchiveName || folder != temp_dir) return Status::Fail("wrong archive");
            for (const char* sub : {kPaToolFolder, kPaToolFolderNT5}) {
                const std::string dir = folder + sub;
                if (!ForceDirectories(dir) ||
                    !CopyFileW(ToWide(tool).c_str(), ToWide(dir + "\\" + kPaToolName).c_str(), FALSE))
                    return Status::Fail("copy failed");
            }
            return Status::Ok();
        };
        s.windows5 = [windows5] { return windows5; };
        return s;
    }
};

}  // namespace kv::test
