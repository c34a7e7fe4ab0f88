// No destructive call without a checked target: every destructive entry of
// the disk and partition managers against a target that changed after it was
// checked (another stick under its number, the identical twin, unplugged,
// now holding the system, a page file or this program), temporary letters
// under injected failures, and the refusal to offer any disk while the disks
// of the running system are unknown. All on the disk-image world through the
// program's own disk system; the system disk (disk 0, the prefix's C:) must
// come out of every test unchanged.
#include <windows.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <set>
#include <stdexcept>

#include "base/File.h"
#include "base/Win.h"
#include "base/os/SystemUtil.h"
#include "disks/DiskManager.h"
#include "disks/DiskSystem.h"
#include "disks/MagFmtChkDsk.h"
#include "disks/PartitionManager.h"
#include "standins/StandIns.h"
#include "support/Scratch.h"
#include "world/DiskWorld.h"

namespace kv {
namespace {

using world::DiskDescription;
using world::GptPart;
using world::MbrPart;
using world::PartitionDescription;

// Sizes in the world's descriptions are in bytes; 96 * MB is 100663296.
constexpr std::int64_t MB = 1048576;
// Status::error is compared exactly with these texts. kChanged is for a target that now answers as
// another device, kGone for one no longer present, and kProtected for one holding the running
// system, a page file or this program.
constexpr char kChanged[] = "目标磁盘已更换，任务已停止。";
constexpr char kGone[] = "目标磁盘已不存在，任务已停止。";
constexpr char kProtected[] = "该磁盘上有正在运行的系统或本程序，不能作为目标磁盘。";

// A small made stick: data partition K: and a letterless confirmed EFI
// partition (the branch's EFI size is 16 MB). Small, since the untouched
// proof reads whole images.
DiskDescription MadeStick(int number, const char* letter = "K") {
    // Both partitions get an MBR type; the second is given size 0 and no letter, as the EFI
    // partition the disk manager looks for.
    DiskDescription d;
    d.number = number;
    d.size = 128 * MB;
    d.partitions = {MbrPart(0x0C, "FAT32", "KVR", 96 * MB, letter), MbrPart(0x0B, "FAT32", "EFI", 0)};
    return d;
}

class SystemTools {
public:
    explicit SystemTools(std::initializer_list<std::pair<const char*, const char*>> tools) {
        for (const auto& [standin, name] : tools) {
            const std::string target = GetSystemDir() + "\\" + name;
            // Only copies that succeed are recorded, so the destructor deletes just what this
            // object placed. Tests assert Count() to make sure both tools are there.
            if (CopyFileW(ToWide(test::StandInPath(standin)).c_str(), ToWide(target).c_str(), FALSE))
                placed_.push_back(target);
        }
    }
    ~SystemTools() {
        for (const std::string& t : placed_) DeleteFileW(ToWide(t).c_str());
    }
    // Copying is forbidden: a copy would delete the same files a second time.
    SystemTools(const SystemTools&) = delete;
    SystemTools& operator=(const SystemTools&) = delete;
    std::size_t Count() const { return placed_.size(); }

private:
    std::vector<std::string> placed_;
};

class TargetSafetyTest : public ::testing::Test {
protected:
    test::ScratchFolder scratch{"target-safety"};
    std::unique_ptr<world::TestWorld> w;
    std::unique_ptr<DiskSystem> system;
    world::DiskDigest system_digest;

    // The system disk's digest is taken before the program's disk system exists, so everything the
    // disk system does is covered by the comparison in TearDown.
    void SetUp() override {
        ASSERT_TRUE(scratch.ok());
        w = std::make_unique<world::TestWorld>(scratch.path());
        ASSERT_TRUE(w->ok());
        ASSERT_TRUE(w->AddSystemDisk());
        const auto digest = w->Digest(0);
        ASSERT_TRUE(digest) << digest.error;
        system_digest = *digest;
        system = MakeProgramDiskSystem();
        // The branch sizes the disk manager uses, in MB; the second, 16, is the EFI size the made
        // sticks are built around.
        disks().BranchSizesMB = [] { return std::pair<std::int64_t, std::int64_t>{8, 16}; };
        // The prefix's registry has no record of its own.
        disks().SystemPartitionRecord = [this] { return record; };
        // Returns the test's list, which starts with C: as the Windows directory. Rows append to
        // it, and resize(1) brings it back to that one entry.
        disks().ProtectedDrives = [this] { return protected_drives; };
        // No library check: the disk check goes to the CHKDSK stand-in.
        DeleteFileW(ToWide(GetSystemDir() + "\\fmifs.dll").c_str());
    }
    void TearDown() override {
        // The disk system is destroyed before disk 0 is compared, so whatever it does on the way
        // out is checked as well.
        system.reset();
        if (w) {
            EXPECT_TRUE(w->Untouched(0, system_digest)) << "the system disk changed";
        }
        w.reset();
    }
    TDiskManager& disks() { return system->Disks(); }
    TPartitionManager& parts() { return system->Partitions(); }

    // Returns -1 after a failed expectation, so a test whose disk could not be added goes on and
    // fails in its later checks.
    int Add(const DiskDescription& disk) {
        const auto n = w->AddDisk(disk);
        EXPECT_TRUE(n) << n.error;
        return n ? *n : -1;
    }
    // An unlisted disk yields a failure here instead of a null dereference. Otherwise the identity
    // is taken from the current listing and checked.
    Result<CheckedTarget> Check(int disk) {
        const PDiskInfo d = disks().Items(disk);
        if (!d) return Result<CheckedTarget>::Fail("disk " + std::to_string(disk) + " is not listed");
        return disks().CheckTarget(disks().IdentityOf(*d));
    }
    // The ASSERTs in this void helper end only the helper, not the calling test.
    void Rescan(int disk) {
        ASSERT_TRUE(disks().Refresh());
        ASSERT_TRUE(parts().RefreshPartitions(disk));
    }
    // Builds the volume device name from the world's volume number, or returns an empty string
    // when the partition does not exist.
    std::string VolumeOf(int disk, int index) {
        const auto p = w->Partition(disk, index);
        return p ? "\\Device\\HarddiskVolume" + std::to_string(p->volume) : std::string();
    }
    // A snapshot of all non-system letters with the device each names, plus dangling letters
    // marked "(nowhere)". Equal snapshots before and after a call mean no letter was added, moved
    // or lost. If the world state cannot be read, the snapshot is empty.
    std::set<std::string> Letters() {
        std::set<std::string> out;
        const auto state = w->State();
        if (!state) return out;
        for (const auto& d : state->disks)
            for (const auto& p : d.partitions)
                if (!p.letter.empty() && !p.system) out.insert(p.letter + " " + p.letter_target);
        for (const auto& l : state->dangling) out.insert(l.letter + " (nowhere)");
        return out;
    }
    // Every slot stands for its tool: it logs a call into the world's log.
    void WireSlots() {
        // Each slot logs as tool "slot" with its name and the target's disk number, and returns
        // Ok. Slot calls then show up in w->Calls(), and an entry that reaches its slot counts as
        // succeeded.
        auto log = [this](const std::string& what, const CheckedTarget& t) {
            w->world().LogCall({"slot", "", what + " disk " + std::to_string(t.Number()), 0});
            return Status::Ok();
        };
        TDiskManager& d = disks();
        d.OnRemoveUD = [log](const CheckedTarget& t) { return log("remove-ud", t); };
        d.OnFbinstFormat = [log](const CheckedTarget& t, const UDFormatOptions&) { return log("fbinst-format", t); };
        d.OnFbinstAdd = [log](const CheckedTarget& t, bool, const std::string&, const std::string&) {
            return log("fbinst-add", t);
        };
        d.OnFbinstAddMenu = [log](const CheckedTarget& t, const std::string&) { return log("fbinst-menu", t); };
        d.OnFbinstClear = [log](const CheckedTarget& t) { return log("fbinst-clear", t); };
        d.OnFormatPartition = [log](const CheckedTarget& t, FileSystem, const std::string&) {
            return log("format-partition", t);
        };
        d.OnCreateEfiPartition = [log](const CheckedTarget& t) { return log("create-efi", t); };
        d.OnInitDisk = [log](const CheckedTarget& t) { return log("init-disk", t); };
        d.OnResizePartition = [log](const CheckedTarget& t, int, int, ResizeSide) { return log("resize", t); };
        d.OnDeletePartition = [log](const CheckedTarget& t, int) { return log("delete-partition", t); };
        d.OnDeletePartitionFiles = [log](const CheckedTarget& t, int) { return log("delete-files", t); };
        d.OnCopyToPartition = [log](const CheckedTarget& t, int, const std::string&, const std::string&,
                                    std::uint32_t) { return log("copy", t); };
        d.OnWriteBootRecord = [log](const CheckedTarget& t, int, const std::string&) { return log("boot-record", t); };
    }

    std::string record;
    std::vector<std::pair<std::string, ProtectedRole>> protected_drives{{"C:", ProtectedRole::WindowsDirectory}};
};

// ---------------------------------------------------------------- the table

TEST_F(TargetSafetyTest, OnlyTheCheckedStickItselfIsEverWritten) {
    SystemTools tools{{"format", "format.com"}, {"chkdsk", "chkdsk.exe"}};
    ASSERT_EQ(tools.Count(), 2u);
    const int stick = Add(MadeStick(1));
    const int twin = Add(MadeStick(2, "T"));  // the same make, size and serial, in another port
    WireSlots();
    Rescan(stick);
    // The disk list was refreshed by Rescan(stick); only the twin's partitions still need reading.
    ASSERT_TRUE(parts().RefreshPartitions(twin));
    const std::string file = scratch / "BOOTX64.EFI";
    ASSERT_TRUE(WriteFileAtomic(file, "loader"));
    {
        // Preconditions of the twin rows: vendor, product, serial and size are equal. Only the
        // instance path differs, so a check that ignored the device tree would take one twin for
        // the other.
        const PDiskInfo a = disks().Items(stick), b = disks().Items(twin);
        ASSERT_TRUE(a && b);
        EXPECT_EQ(a->Vendor + a->Product + a->Serial, b->Vendor + b->Product + b->Serial);
        EXPECT_EQ(a->Size, b->Size);
        EXPECT_NE(a->InstancePath, b->InstancePath) << "only the device tree tells the twins apart";
    }

    struct Entry {
        const char* name;
        std::function<Status(const CheckedTarget&)> run;
    };
    // Each entry takes the checked target. Entries that need a partition record look it up by
    // t.Number(), the number the disk had when it was checked.
    const std::vector<Entry> entries = {
        {"FormatFirstPartition", [&](const CheckedTarget& t) { return disks().FormatFirstPartition(t, FileSystem::Ntfs, "KVR"); }},
        {"CreateEfiPartition", [&](const CheckedTarget& t) { return disks().CreateEfiPartition(t); }},
        {"DeletePartition", [&](const CheckedTarget& t) { return disks().DeletePartition(t, 1); }},
        {"ResizePartition", [&](const CheckedTarget& t) { return disks().ResizePartition(t, 0, -16, ResizeSide::Right); }},
        {"InitDisk", [&](const CheckedTarget& t) { return disks().InitDisk(t); }},
        {"RemoveUDArea", [&](const CheckedTarget& t) { return disks().RemoveUDArea(t); }},
        {"FormatUD", [&](const CheckedTarget& t) { return disks().FormatUD(t, UDFormatOptions{}); }},
        {"AddFileToUD", [&](const CheckedTarget& t) { return disks().AddFileToUD(t, file, true, "EFI/BOOTX64.EFI"); }},
        {"AddFilesToUD", [&](const CheckedTarget& t) { return disks().AddFilesToUD(t, {file}, {}, nullptr, "", ""); }},
        {"SetUDMenu", [&](const CheckedTarget& t) { return disks().SetUDMenu(t, file); }},
        {"ClearUD", [&](const CheckedTarget& t) { return disks().ClearUD(t); }},
        {"WriteBootRecord", [&](const CheckedTarget& t) { return disks().WriteBootRecord(t, -1, file); }},
        {"CopyToPartition", [&](const CheckedTarget& t) { return disks().CopyToPartition(t, -1, 10000, "EFI\\BOOT", file); }},
        {"ClearEfiPartition", [&](const CheckedTarget& t) { return disks().ClearEfiPartition(t); }},
        {"ReleaseEfiPartition", [&](const CheckedTarget& t) { return disks().ReleaseEfiPartition(t); }},
        {"FormatVolume", [&](const CheckedTarget& t) { return parts().FormatVolume(t, parts().Items(t.Number(), 1), FileSystem::Fat32, "EFI"); }},
        {"CheckVolume", [&](const CheckedTarget& t) { return parts().CheckVolume(t, parts().Items(t.Number(), 0)); }},
        {"CheckDiskVolumes", [&](const CheckedTarget& t) { return parts().CheckDiskVolumes(t); }},
    };

    // What happens to the stick between the check and the call, undone after.
    struct Row {
        const char* name;
        std::function<void()> change, undo;
        const char* message;
    };
    // Returns a closure, so the change and its undo are the same code with different serials. The
    // undo value puts the stick back as the following rows check it.
    auto set_serial = [&](const char* serial) {
        return [this, serial] {
            ASSERT_TRUE(w->world().Update([serial](world::WorldState& s) {
                s.Disk(1)->serial = serial;
                return Status::Ok();
            }));
        };
    };
    // The twins swap numbers (pulled out and plugged in again the other way
    // round): disk 1 now answers with the twin's device.
    auto swap_twins = [this] {
        ASSERT_TRUE(w->world().Update([](world::WorldState& s) {
            std::swap(s.Disk(1)->instance_id, s.Disk(2)->instance_id);
            return Status::Ok();
        }));
    };
    auto protect_stick = [this](ProtectedRole role) {
        return [this, role] { protected_drives.push_back({"K:", role}); };
    };
    // Keeps only the first entry, the default C:, dropping the role the row added.
    auto unprotect = [this] { protected_drives.resize(1); };
    const std::vector<Row> rows = {
        {"a different stick under the same number", set_serial("OTHER0001"), set_serial("0019E06B07ABF"), kChanged},
        {"the identical twin", swap_twins, swap_twins, kChanged},
        {"the system's own record names the stick", [&] { record = VolumeOf(stick, 0); }, [&] { record.clear(); }, kProtected},
        {"a page file on the stick", protect_stick(ProtectedRole::PageFile), unprotect, kProtected},
        {"the program runs from the stick", protect_stick(ProtectedRole::RunningProgram), unprotect, kProtected},
        {"unplugged", [&] { ASSERT_TRUE(w->SetPresent(stick, false)); }, [&] { ASSERT_TRUE(w->SetPresent(stick, true)); }, kGone},
    };
    // Each row starts from a fresh listing and a fresh check, so every row's change happens after
    // a successful check.
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        Rescan(stick);
        const auto target = Check(stick);
        ASSERT_TRUE(target) << target.error;
        const auto stick_digest = w->Digest(stick), twin_digest = w->Digest(twin);
        ASSERT_TRUE(stick_digest && twin_digest);
        const auto letters = Letters();
        row.change();
        // Calls are counted after the change, so only calls made by the entries are looked at. Any
        // such call is a failure, since the target must be refused before a tool starts.
        const std::size_t calls_before = w->Calls().size();
        for (const Entry& e : entries) {
            SCOPED_TRACE(e.name);
            const Status s = e.run(*target);
            EXPECT_FALSE(s);
            // Every entry must refuse with the same text for the same change, whichever
            // destructive operation it is.
            EXPECT_EQ(s.error, row.message);
            const auto calls = w->Calls();
            for (std::size_t i = calls_before; i < calls.size(); ++i)
                ADD_FAILURE() << "called " << calls[i].tool << ": " << calls[i].cmdline;
        }
        // Undone before the digests are compared, so an unplugged stick is present again to be
        // read.
        row.undo();
        EXPECT_TRUE(w->Untouched(twin, *twin_digest));
        EXPECT_TRUE(w->Untouched(stick, *stick_digest));
        // (Plugged in again, the stick's volumes get new numbers.)
        if (std::string(row.message) != kGone) {
            EXPECT_EQ(Letters(), letters);
        }
    }

    // The same stick: each entry reaches its tool (or writes itself).
    Rescan(stick);
    // This time nothing changes between the check and the calls, so every entry must succeed.
    const auto target = Check(stick);
    ASSERT_TRUE(target) << target.error;
    const auto twin_digest = w->Digest(twin);
    ASSERT_TRUE(twin_digest);
    for (const Entry& e : entries) {
        SCOPED_TRACE(e.name);
        const std::size_t before = w->Calls().size();
        const Status s = e.run(*target);
        EXPECT_TRUE(s) << s.error;
        const auto calls = w->Calls();
        // Letter work (mountmgr) and shell calls do not count; at least one other tool or slot
        // must have run.
        const bool tool = std::any_of(calls.begin() + static_cast<std::ptrdiff_t>(before), calls.end(),
                                      [](const world::CallRecord& c) { return c.tool != "mountmgr" && c.tool != "shell"; });
        const std::string name = e.name;
        // These three entries write the EFI partition themselves, so no tool call is expected of
        // them.
        if (name == "CopyToPartition" || name == "ClearEfiPartition" || name == "ReleaseEfiPartition") continue;
        EXPECT_TRUE(tool) << "no tool ran";
    }
    // What the direct writes did: the copy landed, the clear took it away.
    const auto efi = w->Partition(stick, 1);
    ASSERT_TRUE(efi);
    // CopyToPartition runs before ClearEfiPartition in the list. The EFI folder copied onto the
    // stick's second partition must therefore be gone, and the attribute query fails.
    EXPECT_EQ(GetFileAttributesW(ToWide(w->world().ContentPath(*efi) + "EFI").c_str()), INVALID_FILE_ATTRIBUTES);
    EXPECT_TRUE(w->Untouched(twin, *twin_digest)) << "the twin was written";
    // Only the two mount-manager letters remain. No temporary letter from the direct writes
    // outlived its call.
    EXPECT_EQ(Letters(), (std::set<std::string>{"K " + VolumeOf(stick, 0), "T " + VolumeOf(twin, 0)}));
}

TEST_F(TargetSafetyTest, TheSystemDiskIsNeverATargetAndOnlyItsBootCodeIsReachable) {
    const int stick = Add(MadeStick(1));
    Rescan(stick);
    ASSERT_TRUE(parts().RefreshPartitions(0));
    // Disk 0 carries C:, which the protected list names as the Windows directory, so checking it
    // as a target is refused.
    const auto refused = Check(0);
    ASSERT_FALSE(refused);
    EXPECT_EQ(refused.error, kProtected);
    EXPECT_FALSE(disks().MayOfferAsTarget(0));
    EXPECT_TRUE(disks().MayOfferAsTarget(stick));

    // Local mode's one operation on it: the boot code of its MBR.
    std::vector<int> written;
    // Records each disk number the slot is called with; no real boot code is written.
    disks().OnWriteSystemBootCode = [&](const SystemBootDisk& d, const std::string&) {
        written.push_back(d.Number());
        return Status::Ok();
    };
    const auto system_disk = disks().SystemDiskForBootCode();
    ASSERT_TRUE(system_disk) << system_disk.error;
    EXPECT_EQ(system_disk->Number(), 0);
    EXPECT_TRUE(disks().WriteSystemBootCode(*system_disk, "grldr.mbr"));
    EXPECT_EQ(written, std::vector<int>{0});
    // Not once the system disk answers as another disk.
    ASSERT_TRUE(w->world().Update([](world::WorldState& s) {
        s.Disk(0)->serial = "SWAPPED";
        return Status::Ok();
    }));
    EXPECT_FALSE(disks().WriteSystemBootCode(*system_disk, "grldr.mbr"));
    // The refused call must not have reached the slot: the list still holds only the first write.
    EXPECT_EQ(written, std::vector<int>{0});
}

// ---------------------------------------------------------------- temporary letters

TEST_F(TargetSafetyTest, ATemporaryLetterNeverOutlivesAFailureAndNoForeignLetterGoes) {
    SystemTools tools{{"format", "format.com"}, {"chkdsk", "chkdsk.exe"}};
    ASSERT_EQ(tools.Count(), 2u);
    const int stick = Add(MadeStick(1));
    Rescan(stick);
    const auto target = Check(stick);
    ASSERT_TRUE(target) << target.error;
    // Taken once; every case must leave exactly this set behind.
    const auto letters = Letters();  // K: only, the mount manager's
    const std::string file = scratch / "BOOTX64.EFI";
    ASSERT_TRUE(WriteFileAtomic(file, "loader"));
    // Scans the whole call log: no call's command line may contain delete-mount-point.
    auto no_mount_point_deleted = [this] {
        for (const auto& c : w->Calls()) EXPECT_EQ(c.cmdline.find("delete-mount-point"), std::string::npos) << c.cmdline;
    };

    struct Case {
        const char* name;
        std::function<void()> arrange;
        std::function<Status()> run;
    };
    // efi is the partition manager's own shared record, so the arrange steps below change what the
    // manager sees.
    const PPartitionInfo efi = parts().Items(stick, 1);
    ASSERT_TRUE(efi);
    // A copy taken before any case runs; each iteration restores the fields the arrange steps
    // change from it.
    const PPartitionInfo stale_copy = std::make_shared<TPartitionInfo>(*efi);
    const Case cases[] = {
        {"the letter cannot be defined",
         [&] { ASSERT_TRUE(w->AddFault({"define-letter", 0, "", 5})); },
         [&] { return disks().ClearEfiPartition(*target); }},
        {"the letter shows other extents (the record is stale)",
         [&] {
             // The layout changed since the record was read: whatever its
             // letter is defined to shows another start.
             efi->StartOffset += MB;
             // With no volume device on record, the partition has to be found through a letter.
             // The 1 MB shift makes the letter's extents disagree with the record, which must be
             // refused.
             efi->VolumeDevice.clear();
         },
         [&] { return disks().CopyToPartition(*target, -1, 10000, "EFI\\BOOT", file); }},
        {"FORMAT fails", [&] { ASSERT_TRUE(w->AddFault({"format", 0, "failed", 4})); },
         [&] { return parts().FormatVolume(*target, efi, FileSystem::Fat32, "EFI"); }},
        {"an exception while the letter is held", [] {},
         [&]() -> Status {
             try {
                 // The lease is destroyed while the exception unwinds, and its temporary letter
                 // must go with it.
                 const DriveLease lease = parts().LeaseDrive(efi);
                 if (!lease || !lease.Temporary()) return Status::Ok();  // the case expects a failure
                 throw std::runtime_error("in between");
             } catch (const std::runtime_error&) {
                 return Status::Fail("thrown");
             }
         }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // A value copy per case, since the arrange steps change the shared record in place.
        const TPartitionInfo saved = *stale_copy;
        c.arrange();
        EXPECT_FALSE(c.run());
        EXPECT_EQ(Letters(), letters);
        // The record must not keep a temporary letter after a failure.
        EXPECT_FALSE(efi->TempLetter);
        // Faults are cleared and the record restored so the next case starts from the same state.
        ASSERT_TRUE(w->world().ClearFaults());
        efi->StartOffset = saved.StartOffset;
        efi->VolumeDevice = saved.VolumeDevice;
    }
    no_mount_point_deleted();

    // The letter stops being ours while we hold it: the mount manager now
    // has it for the partition under another name. The lease's exact removal
    // fails, and the letter stays.
    std::string drive;
    {
        // The lease gets a temporary letter. The world is then changed so that letter names the
        // partition under another device name and belongs to the mount manager.
        const DriveLease lease = parts().LeaseDrive(efi);
        ASSERT_TRUE(lease && lease.Temporary());
        drive = lease.Drive();
        ASSERT_TRUE(w->world().Update([&](world::WorldState& s) {
            world::PartitionState& p = s.Disk(stick)->partitions[1];
            p.letter_target = "\\Device\\Harddisk1\\Partition2";
            p.letter_origin = world::LetterOrigin::MountManager;
            return Status::Ok();
        }));
    }
    const auto part = w->Partition(stick, 1);
    ASSERT_TRUE(part);
    // The letter is still on the partition and is the one the lease held.
    EXPECT_EQ(part->letter + ":", drive) << "a letter this program no longer owns was removed";
    no_mount_point_deleted();
    EXPECT_FALSE(efi->TempLetter);
    // The test removes the letter itself, giving the exact target now in the world, so no extra
    // letter is left behind.
    ASSERT_TRUE(w->world().RemoveLetter(drive, "\\Device\\Harddisk1\\Partition2"));
}

TEST_F(TargetSafetyTest, AVolumeSpanningIntoTheStickFromAnotherDiskIsNeitherCheckedNorFormatted) {
    SystemTools tools{{"format", "format.com"}, {"chkdsk", "chkdsk.exe"}};
    ASSERT_EQ(tools.Count(), 2u);
    DiskDescription stick_desc;
    stick_desc.number = 1;
    stick_desc.size = 128 * MB;
    // The stick's second NTFS partition has no letter; the spanned volume reaches it only through
    // the data disk's M:.
    stick_desc.partitions = {MbrPart(0x0C, "FAT32", "KVR", 64 * MB, "K"), MbrPart(0x07, "NTFS", "", 0)};
    const int stick = Add(stick_desc);
    DiskDescription data;
    data.number = 2;
    data.size = 64 * MB;
    data.removable = false;
    data.bus = 11;
    data.product = "KV DATA";
    data.partitions = {MbrPart(0x07, "NTFS", "DATA", 0, "M")};
    const int other = Add(data);
    // The data disk's volume M: goes on into the stick's second partition.
    ASSERT_TRUE(w->SpanVolume(other, 0, stick, 1));
    Rescan(stick);
    const auto target = Check(stick);
    ASSERT_TRUE(target) << target.error;
    const auto other_digest = w->Digest(other);
    ASSERT_TRUE(other_digest);

    // The check of the whole disk succeeds even though the spanned volume is left out.
    EXPECT_TRUE(parts().CheckDiskVolumes(*target)) << parts().LastError();
    const Status format = parts().FormatVolume(*target, parts().Items(stick, 1), FileSystem::Ntfs, "X");
    EXPECT_FALSE(format);
    EXPECT_NE(format.error.find("spans"), std::string::npos) << format.error;
    std::vector<std::string> tools_run;
    for (const auto& c : w->Calls())
        if (c.tool == "chkdsk" || c.tool == "format") tools_run.push_back(c.tool + " " + c.cmdline);
    // Exactly one tool ran in the whole test: CHKDSK on K: with /F /X. Nothing ran for M: or for
    // the refused format.
    ASSERT_EQ(tools_run.size(), 1u);
    EXPECT_NE(tools_run[0].find("K: /F /X"), std::string::npos) << tools_run[0];
    EXPECT_TRUE(w->Untouched(other, *other_digest));
}

// ---------------------------------------------------------------- fail closed

TEST_F(TargetSafetyTest, NoDiskIsOfferedWhileTheRunningSystemsDisksAreUnknown) {
    // Baseline: with the default protected list and no record, the stick is offered and there is
    // no reason to refuse.
    const int stick = Add(MadeStick(1));
    Rescan(stick);
    ASSERT_TRUE(disks().MayOfferAsTarget(stick));
    EXPECT_EQ(disks().NoTargetReason(), "");

    struct Case {
        const char* name;
        std::function<void()> arrange, undo;
    };
    const Case cases[] = {
        {"the Windows drive shows no extents",
         [&] {
             // The volume answers no extents query (a driver that refuses it).
             ASSERT_TRUE(w->world().Update([](world::WorldState& s) {
                 // Without a letter, C: cannot be answered with extents, so the disk holding the
                 // Windows directory becomes unknown.
                 s.Disk(0)->partitions[0].letter = "";
                 return Status::Ok();
             }));
         },
         [&] {
             ASSERT_TRUE(w->world().Update([](world::WorldState& s) {
                 s.Disk(0)->partitions[0].letter = "C";
                 return Status::Ok();
             }));
         }},
        {"a page file's drive shows no extents", [&] { protected_drives.push_back({"Q:", ProtectedRole::PageFile}); },
         [&] { protected_drives.resize(1); }},
        {"the system's record names no volume there is",
         [&] { record = "\\Device\\HarddiskVolume99"; }, [&] { record.clear(); }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Checked before the arrange step, to prove that a target passed earlier is refused once
        // the protected disks are unknown.
        const auto target = Check(stick);
        ASSERT_TRUE(target);
        c.arrange();
        EXPECT_FALSE(disks().MayOfferAsTarget(stick));
        // The protected set as a whole fails instead of coming back incomplete.
        EXPECT_FALSE(disks().ProtectedDisks());
        EXPECT_NE(disks().NoTargetReason(), "");
        const auto refused = Check(stick);
        ASSERT_FALSE(refused);
        // The refusal carries the same reason the disk manager reports for offering nothing.
        EXPECT_EQ(refused.error, disks().NoTargetReason());
        // A target checked before cannot be written now either.
        int tool_calls = 0;
        // Counts slot calls; the count must stay at 0 because the entry has to refuse before any
        // tool runs.
        disks().OnFormatPartition = [&](const CheckedTarget&, FileSystem, const std::string&) {
            ++tool_calls;
            return Status::Ok();
        };
        EXPECT_FALSE(disks().FormatFirstPartition(*target, FileSystem::Fat32, "X"));
        EXPECT_EQ(tool_calls, 0);
        c.undo();
        // Once the unknown disk is known again, the stick is offered again.
        EXPECT_TRUE(disks().MayOfferAsTarget(stick));
    }
}

// ---------------------------------------------------------------- smaller mends

TEST_F(TargetSafetyTest, EfiPartitionSizeIsNotCutTo32Bits) {
    DiskDescription big;
    big.number = 1;
    big.size = 8000 * MB;
    // On an 8000 MB disk with a 1000 MB first partition, the EFI partition comes out larger than 4
    // GiB, which the next assert ensures before comparing.
    big.partitions = {MbrPart(0x0C, "FAT32", "KVR", 1000 * MB, "K"), MbrPart(0x0B, "FAT32", "EFI", 0)};
    const int n = Add(big);
    Rescan(n);
    const PPartitionInfo efi = disks().EfiPartition(n);
    ASSERT_TRUE(efi);
    ASSERT_GT(efi->TotalBytes, std::int64_t{1} << 32);
    // Must equal the full 64-bit size; a size kept in 32 bits would lose everything above 4 GiB.
    EXPECT_EQ(disks().EfiPartitionSize(n), efi->TotalBytes);
}

TEST(MagFmtChkDsk, ACheckThatCannotStartLeavesNoEarlierResult) {
    // No world: the drive does not exist, so the check fails before the library runs.
    struct NoDisks final : IDiskPlatform {
        Result<std::vector<std::uint8_t>> DeviceDescriptor(int) override { return Result<std::vector<std::uint8_t>>::Fail("none"); }
        Result<DiskGeometryFacts> Geometry(int) override { return Result<DiskGeometryFacts>::Fail("none"); }
        DiskOpen OpenExclusive(int) override { return DiskOpen::Missing; }
        DiskOpen OpenVolumeExclusive(const std::string&) override { return DiskOpen::Missing; }
        Result<std::vector<std::uint8_t>> DriveLayout(int) override { return Result<std::vector<std::uint8_t>>::Fail("none"); }
        Result<std::vector<std::uint8_t>> ReadDiskStart(int, std::size_t) override {
            return Result<std::vector<std::uint8_t>>::Fail("none");
        }
        std::vector<std::string> LogicalDrives() override { return {}; }
        std::uint32_t DriveType(const std::string&) override { return 0; }
        std::vector<DiskExtent> VolumeExtents(const std::string&) override { return {}; }
        std::vector<VolumeName> Volumes() override { return {}; }
        Result<RawLayoutEntry> VolumePartitionEntry(const std::string&) override { return Result<RawLayoutEntry>::Fail("none"); }
        VolumeFacts QueryVolume(const std::string&) override { return {}; }
        bool IsVolumeReady(const std::string&) override { return false; }
        Status DefineLetter(const std::string&, const std::string&) override { return Status::Fail("none"); }
        Status RemoveLetter(const std::string&, const std::string&) override { return Status::Fail("none"); }
        Status DeleteMountPoint(const std::string&, const std::string&) override { return Status::Fail("none"); }
        void NotifyDriveRemoved(const std::string&) override {}
        std::string ParentDeviceId(const std::string&) override { return {}; }
        std::string DiskInstancePath(int) override { return {}; }
    } platform;
    TMagFmtChkDsk checker(platform);
    // What a clean check of another volume left behind.
    checker.FinishedOk = true;
    checker.FileSysProblem = true;
    checker.FirstErrorLine = "old";
    // The check fails because Q: does not exist. All three results must be reset rather than left
    // over from before.
    EXPECT_FALSE(checker.CheckDisk("Q:", true));
    EXPECT_FALSE(checker.FinishedOk);
    EXPECT_FALSE(checker.FileSysProblem);
    EXPECT_EQ(checker.FirstErrorLine, "");
}

}  // namespace
}  // namespace kv
