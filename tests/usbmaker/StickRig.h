/*
 * Fakes the stick disk and tool interfaces over one shared StickModel, CallLog and Faults, so a
 * test can read back each call in order and steer any call to fail. FakeStickDisks and
 * FakeStickTools follow the same path for calls that change the stick: recheck the target, append
 * the call text to the log, look up a fault under the call's key, then apply the change to the
 * model under its mutex and re-sort the partitions. A fault's effect runs before the model is
 * locked, so an effect may itself change the model or the disk-image world. Both fakes hold
 * references only, so the model, log, faults and disk system must outlive them.
 */
#pragma once
// The boot-stick tasks over a stick modelled in memory and fake tools: every
// call that runs a tool or changes the stick goes into one log (the golden
// lists of the tests), the model changes the way the tools would as far as
// the steps look (partitions, sizes, types, letters, the hidden area's
// files), and faults are set per call name. The target checks are the disk
// manager's own, over the disk-image world, so unplugging a stick or putting
// another one under its number is seen exactly as the program sees it.
// Windows only.
#include <windows.h>

#include <algorithm>
#include <atomic>
#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "base/File.h"
#include "base/Path.h"
#include "base/Text.h"
#include "base/Win.h"
#include "base/os/SystemUtil.h"
#include "disks/DiskDecisions.h"
#include "disks/DiskSystem.h"
#include "engine/WorkThread.h"
#include "usbmaker/StickDisks.h"
#include "usbmaker/StickTools.h"

namespace kv::test {

// Bytes in a mebibyte (2^20); the model keeps every offset and length in bytes, and MB arguments
// are multiplied by this.
constexpr std::int64_t kMiB = 1048576;

// One shared, ordered log of tool calls; safe from the task threads.
class CallLog {
public:
    // Entries land in the order the lock is taken, so calls from several task threads interleave
    // as they arrive.
    void Add(std::string call) {
        std::scoped_lock lock(mutex_);
        calls_.push_back(std::move(call));
    }
    // Hands back everything logged so far and leaves the log empty, so the next check sees only
    // later calls.
    std::vector<std::string> Take() {
        std::scoped_lock lock(mutex_);
        return std::exchange(calls_, {});
    }
    // Unlike Take, leaves the log as it is.
    std::vector<std::string> Copy() {
        std::scoped_lock lock(mutex_);
        return calls_;
    }

private:
    std::mutex mutex_;
    std::vector<std::string> calls_;
};

// Faults by call name: the n-th call (1-based, 0 = every call) fails; an
// effect may run instead of the call's own (unplugging, another stick).
struct StickFault {
    int nth = 0;
    std::uint32_t code = 0;          // the failure's code (258: the tool ran past its time-out)
    std::function<void()> effect;    // runs when the fault hits
    bool succeed = false;            // the call still succeeds (the effect happens too)
    bool hollow = false;             // it succeeds and changes nothing
};

// No effect and succeed is false, so the call returns a failure carrying `code` and the model is
// left unchanged.
inline StickFault FailAt(int nth, std::uint32_t code = 0) {
    StickFault f;
    f.nth = nth;
    f.code = code;
    return f;
}
// The effect runs first; with succeed true the call's own change is then applied as well, with
// false the call fails.
inline StickFault EffectAt(int nth, std::function<void()> effect, bool succeed) {
    StickFault f;
    f.nth = nth;
    f.effect = std::move(effect);
    f.succeed = succeed;
    return f;
}
// Only FakeStickDisks::Op consults hollow: the call is logged and returns Ok before its change is
// applied.
inline StickFault HollowAt(int nth) {
    StickFault f;
    f.nth = nth;
    f.hollow = true;
    return f;
}

class Faults {
public:
    // Replaces any earlier fault for `op` and restarts its count at 0, so nth counts from this Set
    // on. Example: Set("X", FailAt(2)); the first X call gets n=1 and no fault, the second gets
    // n=2 and fails.
    void Set(const std::string& op, StickFault fault) {
        std::scoped_lock lock(mutex_);
        faults_[op] = std::move(fault);
        counts_[op] = 0;
    }
    void Clear() {
        std::scoped_lock lock(mutex_);
        faults_.clear();
        counts_.clear();
    }
    // The fault hitting this call of `op`, if any.
    const StickFault* Hit(const std::string& op) {
        std::scoped_lock lock(mutex_);
        // The count grows on every call, even when no fault is set for `op`; only Set or Clear
        // reset it.
        const int n = ++counts_[op];
        const auto it = faults_.find(op);
        if (it == faults_.end()) return nullptr;
        // nth 0 matches every call; any other value matches only that one call.
        if (it->second.nth != 0 && it->second.nth != n) return nullptr;
        return &it->second;
    }

private:
    std::mutex mutex_;
    std::map<std::string, StickFault> faults_;
    std::map<std::string, int> counts_;
};

// The stick as the partition manager would read it.
class StickModel {
public:
    // Guards parts and the other fields while Op or Tool apply a change and while the disk queries
    // copy them out.
    std::mutex mutex;
    // Partition answers only for this disk number; other queries ignore their disk argument.
    int disk = 1;
    std::int64_t size = 1024 * kMiB;
    std::vector<TPartitionInfo> parts;
    std::vector<std::string> ud_files;          // the hidden area's file names
    bool ud_area = false;
    std::string data_root;                      // the files of the data partition
    std::string efi_root;                       // the files of the EFI partition
    // Each Make that asks for a letter takes this one and advances it, so on a fresh model the
    // first lettered partition is K:, the next L:.
    char next_letter = 'K';
    UpgradeCapacity upgrade_class = UpgradeCapacity::EfiBigEnough;
    // When false, FormatUD sets the first partition's FreeBytes to 0.
    bool free_after_ud = true;                  // the data partition shows free space after the UD format

    // Partitions in start order, numbered as the partition manager numbers them.
    void Reindex() {
        // Indices follow start order, so a partition appended at the end of the list still gets
        // its place by offset.
        std::sort(parts.begin(), parts.end(),
                  [](const TPartitionInfo& a, const TPartitionInfo& b) { return a.StartOffset < b.StartOffset; });
        for (std::size_t i = 0; i < parts.size(); ++i) parts[i].PartitionIndex = static_cast<int>(i);
    }
    TPartitionInfo Make(std::int64_t start, std::int64_t length, std::uint8_t type, const std::string& fs,
                        const std::string& label, bool letter) {
        TPartitionInfo p;
        p.DiskNumber = disk;
        p.StartOffset = start;
        p.Length = length;
        p.TotalBytes = length;
        // A formatted partition shows 1 MiB used and the rest free; an unformatted one (empty fs)
        // shows 0 for both.
        p.UsedBytes = fs.empty() ? 0 : kMiB;
        p.FreeBytes = fs.empty() ? 0 : length - kMiB;
        p.MbrType = type;
        p.FileSystem = fs;
        p.VolumeLabel = label;
        p.PartitionStyle = kStyleMbr;
        if (letter) p.DrivePath = std::string(1, next_letter++) + ":";
        return p;
    }
    // The first gap of at least `mb` MB (0: the first gap, whole) from 1 MiB.
    std::pair<std::int64_t, std::int64_t> Gap(std::int64_t mb) const {
        // Scanning starts at 1 MiB, and a gap before a partition is taken only if it holds the
        // full size; the tail gap is clipped to the request and may be smaller. Example: 1024 MiB
        // stick with one partition over [1, 65) MiB and mb=64: the gap before it is 0, `at` moves
        // to 65 MiB, and the tail yields {65 MiB, 64 MiB}; with mb=0 it yields {65 MiB, 959 MiB}.
        std::int64_t at = kMiB;
        std::vector<TPartitionInfo> sorted = parts;
        std::sort(sorted.begin(), sorted.end(),
                  [](const TPartitionInfo& a, const TPartitionInfo& b) { return a.StartOffset < b.StartOffset; });
        for (const TPartitionInfo& p : sorted) {
            const std::int64_t gap = p.StartOffset - at;
            if (gap > 0 && (mb == 0 || gap >= mb * kMiB)) return {at, mb == 0 ? gap : mb * kMiB};
            // max keeps `at` from moving back when a partition lies inside or behind one already
            // passed.
            at = std::max(at, p.StartOffset + p.Length);
        }
        const std::int64_t gap = size - at;
        return {at, mb == 0 ? gap : std::min(gap, mb * kMiB)};
    }
    // The free space at the end of the disk.
    std::pair<std::int64_t, std::int64_t> LastGap() const {
        // Uses the furthest partition end, so the list need not be sorted; with no partitions the
        // gap runs from 1 MiB to the disk end.
        std::int64_t end = kMiB;
        for (const TPartitionInfo& p : parts) end = std::max(end, p.StartOffset + p.Length);
        return {end, size - end};
    }
    // A stick this program made: hidden area, data partition K:, EFI partition.
    void Made(std::int64_t ud_mb, std::int64_t efi_mb) {
        parts.clear();
        // Example Made(64, 32) on 1024 MiB: data starts at 72 MiB and is 920 MiB long, and EFI
        // sits at 992 MiB with 32 MiB.
        const std::int64_t start = (8 + ud_mb) * kMiB;
        parts.push_back(Make(start, size - start - efi_mb * kMiB, 0x0C, "FAT32", "KelvarinU盘", true));
        parts.push_back(Make(size - efi_mb * kMiB, efi_mb * kMiB, 0x1B, "FAT32", "EFI", false));
        ud_area = true;
        // The VODU/Ver_ entry is what FindStickIdentity looks for, so a made stick has an identity
        // and a Plain one has none.
        ud_files = {"fb.cfg", "VODU/Ver_1.0_T_20230101"};
        Reindex();
    }
    // A stick as it comes from the shop: one FAT32 partition.
    void Plain() {
        // One partition from 1 MiB to the disk end; it takes the next drive letter.
        parts = {Make(kMiB, size - kMiB, 0x0C, "FAT32", "USB", true)};
        ud_area = false;
        ud_files.clear();
        Reindex();
    }
};

// Copies a file or, for "folder\*", a folder's contents.
inline bool CopyInto(const std::string& source, const std::string& destination) {
    // A destination that is an existing folder or ends in a backslash is created itself; otherwise
    // its parent folder is created.
    ForceDirectories(DirectoryExists(destination) || EndsWithText(destination, "\\") ? destination
                                                                                    : ExtractFilePath(destination));
    return ShellCopyFiles(source, destination);
}

class FakeStickDisks final : public IStickDisks {
public:
    // Keeps references only; the scratch path is kept as given and used by Shown to shorten logged
    // paths.
    FakeStickDisks(DiskSystem& system, StickModel& model, CallLog& log, Faults& faults, std::string scratch)
        : system_(system), m_(model), log_(log), faults_(faults), scratch_(std::move(scratch)) {}

    // Counts FindStickIdentity calls for a disk other than the model's; atomic because task
    // threads call it.
    std::atomic<int> identity_asks_other_disk{0};

    // The disk manager's real check over the disk-image world, so an unplugged or replaced stick
    // fails here as in the program.
    Result<CheckedTarget> CheckTarget(const DiskIdentity& queued) override {
        return system_.Disks().CheckTarget(queued);
    }
    bool IsDiskBusy(int) override { return busy; }
    bool busy = false;

    // The model is always current, so there is nothing to refresh.
    bool RefreshPartitions(int) override { return true; }
    std::optional<TPartitionInfo> Partition(int disk, int index) override {
        std::scoped_lock lock(m_.mutex);
        // Returns a copy taken under the lock; an unknown disk or an index out of range gives
        // nothing.
        if (disk != m_.disk || index < 0 || index >= static_cast<int>(m_.parts.size())) return std::nullopt;
        return m_.parts[static_cast<std::size_t>(index)];
    }
    int PartitionCount(int) override {
        std::scoped_lock lock(m_.mutex);
        return static_cast<int>(m_.parts.size());
    }
    std::optional<TPartitionInfo> EfiPartition(int) override {
        std::scoped_lock lock(m_.mutex);
        // The shared EFI choice picks the position; a negative position means no partition
        // qualifies.
        const EfiChoice c = ChooseEfiPartition(m_.parts);
        if (c.Position < 0) return std::nullopt;
        return m_.parts[static_cast<std::size_t>(c.Position)];
    }
    std::int64_t EfiPartitionSize(int disk) override {
        const auto p = EfiPartition(disk);
        // 0 when no EFI partition is chosen.
        return p ? p->TotalBytes : 0;
    }
    UpgradeCapacity CheckUpgradeCapacity(int) override { return m_.upgrade_class; }
    std::pair<std::int64_t, std::int64_t> BranchSizesMB() override { return sizes; }
    // Defaults to 64 and 32; a test sets them to steer the sizes the tasks use.
    std::pair<std::int64_t, std::int64_t> sizes{64, 32};
    std::optional<StickIdentity> FindStickIdentity(int disk) override {
        std::scoped_lock lock(m_.mutex);
        if (disk != m_.disk) ++identity_asks_other_disk;
        // The identity values are fixed; once the Ver_ entry is cleared (ClearUD, RemoveUDArea,
        // FormatUD) no identity is found.
        for (const std::string& f : m_.ud_files)
            if (StartsWithText(f, "VODU/Ver_")) return StickIdentity{"1.0", "T", "x", "STICKID"};
        return std::nullopt;
    }

    // Only rechecks the target, logs, and applies any fault.
    Status CheckDiskVolumes(const CheckedTarget& t) override { return Op(t, "CheckDiskVolumes", [] {}); }
    Status FormatUD(const CheckedTarget& t, const UDFormatOptions& o) override {
        // The options appear in the log as numbers, and the fault key is plain "FormatUD", so one
        // fault matches whatever the options are.
        const std::string call = "FormatUD zip=" + std::to_string(o.zip) + " force=" + std::to_string(o.force) +
                                 " ext=" + std::to_string(o.extended_mb);
        return Op(t, call, [&] {
            m_.ud_area = true;
            m_.ud_files.clear();
            // Example with extended_mb 0: the partition starts at 8 MiB and spans the rest of the
            // stick; it replaces every partition and takes the next letter.
            if (o.force) {
                // The whole stick: the area, then one FAT32 partition behind it.
                const std::int64_t start = (8 + o.extended_mb) * kMiB;
                m_.parts = {m_.Make(start, m_.size - start, 0x0C, "FAT32", "", true)};
                ClearFolder(m_.data_root);
            }
            if (!m_.free_after_ud && !m_.parts.empty()) m_.parts[0].FreeBytes = 0;
        }, "FormatUD");
    }
    Status FormatFirstPartition(const CheckedTarget& t, FileSystem fs, const std::string&) override {
        // Indexed by the FileSystem value, so the enum's order must match FAT32, exFAT, NTFS.
        const char* names[] = {"FAT32", "exFAT", "NTFS"};
        return Op(t, std::string("FormatFirstPartition ") + names[static_cast<int>(fs)], [&] {
            // With no partitions the call is still logged and succeeds, but nothing changes.
            if (m_.parts.empty()) return;
            m_.parts[0].FileSystem = names[static_cast<int>(fs)];
            m_.parts[0].FreeBytes = m_.parts[0].Length - kMiB;
            ClearFolder(m_.data_root);
        });
    }
    Status ResizePartition(const CheckedTarget& t, int index, int mb, ResizeSide) override {
        char text[64];
        // %+d logs the sign, e.g. "ResizePartition 0 -32 right"; the side argument is not used and
        // the log always says right.
        std::snprintf(text, sizeof text, "ResizePartition %d %+d right", index, mb);
        return Op(t, text, [&] {
            if (index >= static_cast<int>(m_.parts.size())) return;
            TPartitionInfo& p = m_.parts[static_cast<std::size_t>(index)];
            if (mb < 0) {
                // A negative size shrinks the partition from its end; the start stays.
                p.Length += mb * kMiB;
            } else {
                // The next partition by index is also the next on disk, because every change ends
                // in Reindex.
                const std::int64_t end = static_cast<std::size_t>(index) + 1 < m_.parts.size()
                                             ? m_.parts[static_cast<std::size_t>(index) + 1].StartOffset
                                             : m_.size;
                // 0 grows the partition up to the next one's start or the disk end. Example: a
                // made 1024 MiB stick with the EFI partition deleted grows its data partition from
                // 920 MiB to 952 MiB.
                p.Length = mb == 0 ? end - p.StartOffset : p.Length + mb * kMiB;
            }
            p.TotalBytes = p.Length;
            // Free space is reset as if freshly formatted.
            p.FreeBytes = p.Length - kMiB;
        });
    }
    Status CreateEfiPartition(const CheckedTarget& t) override {
        return Op(t, "CreateEfiPartition", [&] {
            // The new partition fills the whole space behind the last partition, whatever its
            // size, and gets no letter.
            const auto [start, length] = m_.LastGap();
            m_.parts.push_back(m_.Make(start, length, 0x1B, "FAT32", "EFI", false));
            m_.Reindex();
        });
    }
    Status DeletePartition(const CheckedTarget& t, int index) override {
        return Op(t, "DeletePartition " + std::to_string(index), [&] {
            // An index past the end is still logged and succeeds with no change.
            if (index < static_cast<int>(m_.parts.size())) m_.parts.erase(m_.parts.begin() + index);
            m_.Reindex();
        });
    }
    Status RemoveUDArea(const CheckedTarget& t) override {
        // Clears the partitions as well as the hidden area, and empties the data folder.
        return Op(t, "RemoveUDArea", [&] {
            m_.ud_area = false;
            m_.ud_files.clear();
            m_.parts.clear();
            ClearFolder(m_.data_root);
        });
    }
    // Clears only the hidden area's file list; the partitions stay.
    Status ClearUD(const CheckedTarget& t) override { return Op(t, "ClearUD", [&] { m_.ud_files.clear(); }); }
    Status ClearEfiPartition(const CheckedTarget& t) override {
        return Op(t, "ClearEfiPartition", [&] { ClearFolder(m_.efi_root); });
    }
    Status ReleaseEfiPartition(const CheckedTarget& t) override { return Op(t, "ReleaseEfiPartition", [] {}); }
    Status SetUDMenu(const CheckedTarget& t, const std::string& file) override {
        // Only the menu file's name is logged, so the log does not depend on the scratch path.
        return Op(t, "SetUDMenu " + ExtractFileName(file), [&] { m_.ud_files.push_back("fb.cfg"); });
    }
    Status AddFileToUD(const CheckedTarget& t, const std::string& file, bool extended,
                       const std::string& name) override {
        // A missing source fails before the target check and before logging, so such a call leaves
        // no log entry.
        if (!FileExists(file)) return Status::Fail("file not found: " + file);
        return Op(t, "AddFileToUD " + name + " ext=" + std::to_string(extended), [&] { m_.ud_files.push_back(name); },
                  "AddFileToUD");
    }
    Status AddFilesToUD(const CheckedTarget& t, const std::vector<std::string>& files,
                        const std::string& base) override {
        return Op(t, "AddFilesToUD", [&] {
            for (const std::string& f : files) {
                // The name is the path below `base` with forward slashes. Example: base
                // "C:\s\temp" and file "C:\s\temp\VODU\grldr" give "VODU/grldr".
                std::string name = f.substr(IncludeTrailingBackslash(base).size());
                std::replace(name.begin(), name.end(), '\\', '/');
                m_.ud_files.push_back(name);
            }
        });
    }
    Status CopyToPartition(const CheckedTarget& t, int index, std::uint32_t, const std::string& destination,
                           const std::string& source) override {
        return Op(t, "CopyToPartition " + std::to_string(index) + " " + Shown(source) + " -> " + destination, [&] {
            // Every copy goes below the EFI folder, whatever the partition index.
            CopyInto(source, IncludeTrailingBackslash(m_.efi_root) + destination);
        }, "CopyToPartition");
    }
    Status WithPartitionRoot(const CheckedTarget& t, int index,
                             const std::function<void(const std::string&)>& use) override {
        // Rechecks the target but neither logs nor consults faults; the callback gets the data
        // folder with a trailing backslash.
        if (Status s = t.Recheck(); !s) return s;
        if (index != 0) return Status::Fail("only the data partition has files here");
        use(IncludeTrailingBackslash(m_.data_root));
        return Status::Ok();
    }
    Status WriteVolumeLabel(const CheckedTarget& t, const std::string&, const std::string& label) override {
        // Logged as SetVolumeLabel; only the first partition's label changes.
        return Op(t, "SetVolumeLabel " + label, [&] {
            if (!m_.parts.empty()) m_.parts[0].VolumeLabel = label;
        });
    }

    // A path as the log shows it: below the scratch folder, else its name.
    std::string Shown(const std::string& path) const {
        // Example: scratch "C:\s\" and path "C:\s\temp\x" show as "temp\x"; a path outside scratch
        // shows as its file name.
        if (StartsWithText(path, scratch_)) return path.substr(scratch_.size());
        return ExtractFileName(path);
    }

private:
    // Every operation asks the target first, as the disk manager does, then
    // logs the call and applies the fault or the change.
    Status Op(const CheckedTarget& t, const std::string& call, const std::function<void()>& change,
              const std::string& op = "") {
        // A failed recheck returns its status before logging, so a stick that went away leaves no
        // entry for the refused call.
        if (Status s = t.Recheck(); !s) return s;
        log_.Add(call);
        // Calls with arguments pass a fixed key, so a fault set under that key matches whatever
        // the numbers are.
        const StickFault* fault = faults_.Hit(op.empty() ? call : op);
        if (fault) {
            // The effect runs before the model lock is taken, so it may change the model or swap
            // the stick itself.
            if (fault->effect) fault->effect();
            if (fault->hollow) return Status::Ok();
            if (!fault->succeed) return Status::Fail(call + " failed", fault->code);
        }
        // The change and Reindex run together under the model's lock, so readers never see an
        // unsorted list.
        std::scoped_lock lock(m_.mutex);
        change();
        m_.Reindex();
        return Status::Ok();
    }
    static void ClearFolder(const std::string& folder) {
        // Paths of three characters or fewer, such as an empty path or a drive root like "C:\",
        // are never emptied.
        if (folder.size() > 3 && DirectoryExists(folder)) ShellDeleteFiles(IncludeTrailingBackslash(folder) + "*");
    }

    DiskSystem& system_;
    StickModel& m_;
    CallLog& log_;
    Faults& faults_;
    std::string scratch_;
};

// The custom menu's items: name, images, chosen.
struct MenuItem {
    std::string name;
    std::vector<std::string> imgs;
    // Has no default value, so each item must give it.
    bool selected;
};

class FakeStickTools final : public IStickTools {
public:
    FakeStickTools(StickModel& model, CallLog& log, Faults& faults, std::string scratch)
        : m_(model), log_(log), faults_(faults), scratch_(IncludeTrailingBackslash(scratch)) {
        folders_.temp_dir = scratch_ + "temp\\";
        folders_.file_dir = scratch_ + "file\\";
        folders_.other_dir = scratch_ + "other\\";
        folders_.custom_dir = scratch_ + "custom\\";
        folders_.app_data_dir = scratch_ + "appdata\\";
        folders_.soft_dir = scratch_ + "soft\\";
        folders_.ex_tools_file = folders_.file_dir + "ExTools.wim";
        folders_.driver_archive = folders_.file_dir + "Driver.7z";
        // Temp and other are not created here; the Extract calls create them through Put.
        for (const std::string* f : {&folders_.file_dir, &folders_.custom_dir, &folders_.app_data_dir,
                                     &folders_.soft_dir})
            ForceDirectories(*f);
    }

    // --- What a test sets ---
    bool verify_installation = true;
    // When false, ExtractBoot skips the four BCD stores under temp\BCD.
    bool prepared_stores = true;    // Boot.7z carries the prepared boot stores
    bool pa_marked = false;
    // Image names are given as they stand, spaces and an empty entry included, for the code that
    // reads them.
    std::vector<MenuItem> menu{{"NetPE", {" netpe.img ", ""}, false}, {"DiskGenius", {"dg.img"}, true}};
    // Answers are used front to back; once empty, Ask returns None.
    std::deque<AskAnswer> answers;  // the user's answers, in order
    std::vector<StickQuestion> asked;
    bool custom_current = true;
    // Counts ResetCustomSet calls.
    int custom_resets = 0;

    // Gives tests the folder layout without going through the interface.
    const StickFolders& folders() const { return folders_; }

    StickFolders Folders() override { return folders_; }
    void DeleteTempDir() override {
        // Removes the temp folder itself, not just its contents; a missing folder is left alone.
        if (DirectoryExists(folders_.temp_dir)) ShellDeleteFiles(ExcludeTrailingBackslash(folders_.temp_dir));
    }
    bool VerifyInstallation() override { return verify_installation; }
    bool VerifyFile(const std::string& file) override { return FileExists(file); }

    bool FbLockFailed() override { return lock_failed; }
    // Atomic because task threads read it while a test sets it.
    std::atomic<bool> lock_failed{false};
    std::string FbLastError() override { return "fb error"; }

    bool GdWipe(const CheckedTarget& t) override {
        return Tool(t, "GdWipe", [&] {
            // Resetting the letter makes partitions created after a wipe start at K: again.
            m_.parts.clear();
            m_.next_letter = 'K';
        }, gd_error_);
    }
    bool GdCreateEfi(const CheckedTarget& t, std::int64_t mb) override {
        return Tool(t, "GdCreateEfi " + std::to_string(mb), [&] {
            // Placed at the disk end with MBR type 0x0B and no letter; Tool re-sorts the list
            // afterwards.
            m_.parts.push_back(m_.Make(m_.size - mb * kMiB, mb * kMiB, 0x0B, "FAT32", "EFI", false));
        }, gd_error_);
    }
    bool GdCreatePartition(const CheckedTarget& t, std::int64_t mb, FileSystem fs) override {
        const std::string name = fs == FileSystem::Ntfs ? "NTFS" : "FAT32";
        return Tool(t, "GdCreatePartition " + std::to_string(mb) + " " + name, [&] {
            // The partition goes into the first gap that fits, or into all of the first gap for 0
            // MB.
            const auto [start, length] = m_.Gap(mb);
            m_.parts.push_back(m_.Make(start, length, fs == FileSystem::Ntfs ? 0x07 : 0x0C, name, "", true));
        }, gd_error_, "GdCreatePartition");
    }
    bool GdDeletePartition(const CheckedTarget& t, int index) override {
        return Tool(t, "GdDeletePartition " + std::to_string(index), [&] {
            if (index < static_cast<int>(m_.parts.size())) m_.parts.erase(m_.parts.begin() + index);
        }, gd_error_);
    }
    std::string GdLastError() override { return gd_error_; }

    bool BtSetFirstPartition(const CheckedTarget& t, int n) override {
        // The Bt calls change nothing in the model; they only log, recheck and may fail.
        return Tool(t, "BtSetFirstPartition " + std::to_string(n), [] {}, bt_error_);
    }
    bool BtActivate(const CheckedTarget& t, const std::string& drive) override {
        return Tool(t, "BtActivate " + drive, [] {}, bt_error_);
    }
    bool BtAssignLetter(const CheckedTarget& t, int index) override {
        return Tool(t, "BtAssignLetter " + std::to_string(index), [] {}, bt_error_);
    }
    std::string BtLastError() override { return bt_error_; }

    bool PaIsMarked(int, int index) override {
        // Logged with no target check and no fault lookup.
        log_.Add("PaIsMarked " + std::to_string(index));
        return pa_marked;
    }
    std::string PaLastError() override { return "pa error"; }

    bool MakeUdfISO(const std::string& source, const std::string& iso, const std::string&) override {
        return Iso("MakeUdfISO", source, iso);
    }
    bool MakeBiosISO(const std::string& source, const std::string& iso, const std::string&) override {
        return Iso("MakeBiosISO", source, iso);
    }
    std::string IsoLastError() override { return "iso error"; }

    bool BcdCopyEntry(const std::string& store, const std::string& id, const std::string& d, std::string& out) override {
        // Ids are fixed, so the log and later calls can name them; every Bcd call succeeds.
        out = "{new1}";
        return Bcd("copy " + Shown(store) + " " + id + " '" + d + "'");
    }
    bool BcdCreateEntry(const std::string& store, std::string& id, const std::string& d,
                        const std::string& app) override {
        id = "{new2}";
        return Bcd("create " + Shown(store) + " '" + d + "' " + app);
    }
    bool BcdSetValue(const std::string& store, const std::string& id, const std::string& e,
                     const std::string& v) override {
        return Bcd("set " + Shown(store) + " " + id + " " + e + "=" + v);
    }
    bool BcdDeleteValue(const std::string& store, const std::string& id, const std::string& e) override {
        return Bcd("deletevalue " + Shown(store) + " " + id + " " + e);
    }
    bool BcdAddToDisplayOrder(const std::string& store, const std::string& id) override {
        return Bcd("displayorder " + Shown(store) + " " + id);
    }
    bool BcdSetDefault(const std::string& store, const std::string& id) override {
        return Bcd("default " + Shown(store) + " " + id);
    }
    bool BcdDeleteEntry(const std::string& store, const std::string& id) override {
        return Bcd("delete " + Shown(store) + " " + id);
    }
    bool BcdSetTimeout(const std::string& store, std::uint8_t seconds) override {
        return Bcd("timeout " + Shown(store) + " " + std::to_string(seconds));
    }

    Status ExtractUD(const std::vector<std::string>& skip) override {
        log_.Add("ExtractUD");
        const std::string t = folders_.temp_dir;
        // Kept so a test can check which images were left out.
        skipped_ud = skip;
        Put(t + "Fbinst.menu");
        Put(t + "VODU\\VODU\\GRUB\\MENU.LST");
        Put(t + "VODU\\VODU\\Desk.jpg");
        Put(t + "VODU\\grldr");
        for (const char* img : {"netpe.img", "dg.img"})
            if (std::find(skip.begin(), skip.end(), img) == skip.end()) Put(t + "VODU\\VODU\\IMG\\" + img);
        return Status::Ok();
    }
    std::vector<std::string> skipped_ud;
    Status ExtractBoot() override {
        log_.Add("ExtractBoot");
        const std::string t = folders_.temp_dir;
        if (prepared_stores)
            for (const char* s : {"UD_10PEx64", "UD_8PEx86", "EFI_10PEx64", "EFI_8PEx86"}) Put(t + "BCD\\" + s);
        // The store files get their own content instead of the default "x".
        Put(t + "BIOS\\NT6\\boot\\BCD", "regf");
        Put(t + "BIOS\\NT5\\NTLDR");
        Put(t + "UEFI\\efi\\boot\\bootx64.efi");
        Put(t + "UEFI\\efi\\microsoft\\boot\\BCD", "regf");
        Put(t + "UEFI\\efi\\microsoft\\boot\\B32", "regf");
        return Status::Ok();
    }
    Status ExtractOther() override {
        log_.Add("ExtractOther");
        const std::string o = folders_.other_dir;
        Put(o + "EFI\\grub\\grub.cfg");
        Put(o + "KVR.ico");
        Put(o + "Icon.ini");
        Put(o + "KVR.txt", "kvr note");
        Put(o + "我的工具.txt", "tools note");
        return Status::Ok();
    }
    Status ExtractDriver(const std::string& folder, const std::vector<std::string>& skip) override {
        log_.Add("ExtractDriver " + Shown(folder));
        for (const char* f : {"net.inf", "netpe.img"})
            if (std::find(skip.begin(), skip.end(), f) == skip.end()) Put(folder + f);
        return Status::Ok();
    }

    // An empty menu makes opening fail.
    bool MenuOpenResources() override { return !menu.empty(); }
    int MenuItemCount() override { return static_cast<int>(menu.size()); }
    std::string MenuName(int i) override { return menu[static_cast<std::size_t>(i)].name; }
    // An unknown name yields an empty, unselected item.
    std::vector<std::string> MenuImgs(const std::string& name) override { return Item(name).imgs; }
    bool MenuSelected(const std::string& name) override { return Item(name).selected; }
    void MenuCloseResources() override {}
    bool CustomFilesCurrent() override { return custom_current; }
    void ResetCustomSet() override { ++custom_resets; }

    bool OpenStickRecords(const CheckedTarget& t, const std::string& identity) override {
        // A failed recheck returns false before logging.
        if (!t.Recheck()) return false;
        log_.Add("OpenStickRecords " + identity);
        return true;
    }
    // The version is "v" plus the kind's number, e.g. kind 2 gives "v2".
    std::string ComponentVersion(StickRecord kind) override { return "v" + std::to_string(static_cast<int>(kind)); }
    void RecordVersion(StickRecord kind, const std::string& version) override {
        log_.Add("RecordVersion " + std::to_string(static_cast<int>(kind)) + " " + version);
    }
    void SetSoftSelected(const std::string& name, bool selected) override {
        log_.Add("SetSoftSelected " + name + " " + std::to_string(selected));
    }
    Result<std::string> CreateVersionMarker() override {
        // The marker is written below scratch\systemp and always succeeds.
        const std::string file = scratch_ + "systemp\\Ver_1.0_T_v5";
        Put(file);
        return Result<std::string>::Ok(file);
    }

    AskAnswer Ask(const StickQuestion& q) override {
        // Every question is logged and kept in `asked`, even when no answer is queued.
        log_.Add("Ask " + q.text);
        asked.push_back(q);
        if (answers.empty()) return AskAnswer::None;
        const AskAnswer a = answers.front();
        answers.pop_front();
        return a;
    }

    std::string Shown(const std::string& path) const {
        if (StartsWithText(path, scratch_)) return path.substr(scratch_.size());
        return ExtractFileName(path);
    }

private:
    static void Put(const std::string& file, const std::string& bytes = "x") {
        // Creates the parent folders first; every file gets "x" unless content is given.
        ForceDirectories(ExtractFilePath(file));
        WriteFileAtomic(file, bytes);
    }
    const MenuItem& Item(const std::string& name) {
        for (const MenuItem& i : menu)
            if (i.name == name) return i;
        // A static empty item, so the returned reference stays valid after the call.
        static const MenuItem none{"", {}, false};
        return none;
    }
    bool Tool(const CheckedTarget& t, const std::string& call, const std::function<void()>& change,
              std::string& error, const std::string& op = "") {
        // Same order as FakeStickDisks::Op, but it returns false instead of a status and does not
        // consult hollow.
        if (!t.Recheck()) return false;
        log_.Add(call);
        if (const StickFault* fault = faults_.Hit(op.empty() ? call : op)) {
            if (fault->effect) fault->effect();
            if (!fault->succeed) {
                // The error is the call's first word plus " error", e.g. "GdCreatePartition 64
                // FAT32" gives "GdCreatePartition error"; it stays set after later successful
                // calls.
                error = call.substr(0, call.find(' ')) + " error";
                return false;
            }
        }
        std::scoped_lock lock(m_.mutex);
        change();
        m_.Reindex();
        return true;
    }
    bool Iso(const char* builder, const std::string& source, const std::string& iso) {
        // ISO builders do no target check; the fault key is the builder's name.
        log_.Add(std::string(builder) + " " + Shown(source) + " " + ExtractFileName(iso));
        if (const StickFault* fault = faults_.Hit(builder)) {
            if (fault->effect) fault->effect();
            if (!fault->succeed) return false;
        }
        // A missing source folder fails after logging, and no ISO is written.
        if (!DirectoryExists(source)) return false;
        Put(iso);
        return true;
    }
    bool Bcd(const std::string& call) {
        // Logged with a "Bcd " prefix; no fault is ever applied.
        log_.Add("Bcd " + call);
        return true;
    }

    StickModel& m_;
    CallLog& log_;
    Faults& faults_;
    std::string scratch_;
    StickFolders folders_;
    // One error string is shared by all Gd calls and one by all Bt calls, and each *LastError
    // returns the latest failure.
    std::string gd_error_, bt_error_;
};

}  // namespace kv::test
