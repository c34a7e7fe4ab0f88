#pragma once
// What the local-boot tests set up around the editor: the bcdedit stand-in
// as System32\bcdedit.exe, its system store in a file of the test's own, and
// the disk-image world whose calls.log records every editor call. Windows
// tests only (the executable runs in a private prefix, so System32 is its own).
#include <windows.h>

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "base/File.h"
#include "base/Win.h"
#include "base/os/OsFacts.h"
#include "base/os/SystemUtil.h"
#include "disks/DiskSystem.h"
#include "localboot/BCDEdit.h"
#include "standins/BcdStore.h"
#include "standins/StandIns.h"
#include "support/Scratch.h"
#include "world/DiskWorld.h"
#include "world/WorldDiskPlatform.h"

namespace kv::test {

inline std::string SystemEditor() { return GetSystemDir() + "\\bcdedit.exe"; }
inline std::string QuotedSystemEditor() { return "\"" + SystemEditor() + "\""; }

// The stand-in as the system's editor while the object lives.
class EditorInSystem32 {
public:
    EditorInSystem32() {
        ok_ = CopyFileW(ToWide(StandInPath("bcdedit")).c_str(), ToWide(SystemEditor()).c_str(), FALSE) != FALSE;
    }
    ~EditorInSystem32() { DeleteFileW(ToWide(SystemEditor()).c_str()); }
    EditorInSystem32(const EditorInSystem32&) = delete;
    EditorInSystem32& operator=(const EditorInSystem32&) = delete;
    bool ok() const { return ok_; }

private:
    bool ok_ = false;
};

// Names the stand-in's system store while the object lives.
class SystemStoreFile {
public:
    explicit SystemStoreFile(std::string path) : path_(std::move(path)) {
        SetEnvironmentVariableW(ToWide(standin::kSystemStoreEnvironment).c_str(), ToWide(path_).c_str());
    }
    ~SystemStoreFile() { SetEnvironmentVariableW(ToWide(standin::kSystemStoreEnvironment).c_str(), nullptr); }
    SystemStoreFile(const SystemStoreFile&) = delete;
    SystemStoreFile& operator=(const SystemStoreFile&) = delete;
    const std::string& path() const { return path_; }

private:
    std::string path_;
};

// Fixed system facts while the object lives: Windows 7, not a PE (Wine's
// own facts would say PE: its registry has no installation date).
class FixedFacts {
public:
    explicit FixedFacts(bool winpe = false, int major = 6) { Set(winpe, major); }
    ~FixedFacts() { SetOsFacts(nullptr); }
    FixedFacts(const FixedFacts&) = delete;
    FixedFacts& operator=(const FixedFacts&) = delete;
    void Set(bool winpe, int major = 6) {
        auto facts = std::make_unique<FixedOsFacts>();
        facts->winpe = winpe;
        facts->version.major = major;
        facts->version.minor = 1;
        SetOsFacts(std::move(facts));
    }
};

// A world (possibly without disks), the stand-in in System32, a system
// store, fixed system facts.
class BcdRig {
public:
    explicit BcdRig(std::string_view tag)
        : scratch_(tag),
          world_(std::make_unique<world::TestWorld>(scratch_.path())),
          store_(scratch_ / "system store.bcd") {
        disks_ = std::make_unique<DiskSystem>(std::make_unique<world::WorldDiskPlatform>(world_->Folder()));
    }
    ~BcdRig() {
        disks_.reset();
        world_.reset();
    }
    FixedFacts& facts() { return facts_; }

    bool ok() const { return scratch_.ok() && world_->ok() && editor_.ok(); }
    const ScratchFolder& scratch() const { return scratch_; }
    world::TestWorld& world() { return *world_; }
    DiskSystem& disks() { return *disks_; }
    const std::string& SystemStore() const { return store_.path(); }

    std::unique_ptr<TBCDEditClass> MakeEditor(BcdEditSetup setup = {}) {
        if (!setup.bcd_hive_loaded) setup.bcd_hive_loaded = [] { return false; };
        return std::make_unique<TBCDEditClass>(disks_->Disks(), std::move(setup));
    }

    // The editor calls so far, as the stand-in logged them.
    std::vector<world::CallRecord> EditorCalls() const {
        std::vector<world::CallRecord> out;
        for (const auto& c : world_->Calls())
            if (c.tool.rfind("bcdedit", 0) == 0) out.push_back(c);
        return out;
    }
    std::size_t SystemStoreCalls() const {
        std::size_t n = 0;
        for (const auto& c : EditorCalls()) n += c.tool == "bcdedit SYSTEM STORE" ? 1 : 0;
        return n;
    }

private:
    ScratchFolder scratch_;
    std::unique_ptr<world::TestWorld> world_;
    EditorInSystem32 editor_;
    SystemStoreFile store_;
    FixedFacts facts_;
    std::unique_ptr<DiskSystem> disks_;
};

inline standin::BcdStoreModel LoadStore(const std::string& path) {
    auto m = standin::BcdStoreModel::Load(path);
    EXPECT_TRUE(m) << m.error;
    return m ? *m : standin::BcdStoreModel{};
}

}  // namespace kv::test
