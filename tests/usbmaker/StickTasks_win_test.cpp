// The make, upgrade and restore tasks step by step: the work thread runs the
// real bodies (and its own retry table) over a stick modelled in memory and
// fake tools that log every call; the target checks are the disk manager's
// own over the disk-image world, which is where a stick is unplugged or
// swapped. Each scenario checks the order of the tool calls against a golden
// list, the message the user is shown and the settings and flags of every
// attempt. The test thread is the main thread; no step sleeps (the clock
// jumps), and the time limits here only guard against a hang.
#include <windows.h>

#include <gtest/gtest.h>

#include <chrono>
#include <set>
#include <thread>

#include "StickRig.h"
#include "engine/TaskThread.h"
#include "support/Scratch.h"
#include "usbmaker/StickTasks.h"
#include "world/DiskWorld.h"

namespace kv {
namespace {

using namespace std::chrono_literals;
using Calls = std::vector<std::string>;

// --- Engine parts -----------------------------------------------------------

class JumpClock final : public IClock {
public:
    std::atomic<std::uint32_t> now{1000};
    std::uint32_t Now() override { return now; }
    void Sleep(std::uint32_t ms) override { now += ms; }
    bool WaitFor(Event& event, std::uint32_t ms) override {
        if (event.IsSet()) return true;
        now += ms;
        return event.IsSet();
    }
};

// The engine's disk probe over the same disk system the tasks check with.
class WorldProbe final : public IDiskProbe {
public:
    explicit WorldProbe(DiskSystem& system) : system_(system) {}
    bool IsDiskBusy(int) override { return false; }
    bool IsDiskPresent(const DiskIdentity& disk) override { return system_.IsDiskPresent(disk); }
    Status CheckTarget(const DiskIdentity& disk) override { return system_.Disks().Recheck(disk); }
    void Refresh(bool) override {}
    bool ListChanged() override { return true; }

private:
    DiskSystem& system_;
};

class CompleteUpdater final : public IUpdateChecker {
public:
    std::recursive_mutex& CheckLock() override { return lock_; }
    void Check(std::uint32_t, bool, std::uint8_t, std::uint8_t) override {}
    bool BasicComplete() override { return true; }
    bool RequestedComplete() override { return true; }
    bool ServiceEnabled() override { return true; }
    bool NewVersionAnnounced() override { return false; }
    bool WaitDownloadDone(Event&) override { return true; }
    std::string DocumentText() override { return "{}"; }
    void AbortTransfers() override {}

private:
    std::recursive_mutex lock_;
};

// --- The rig ----------------------------------------------------------------

const char* LayoutName(BootLayout l) {
    return l == BootLayout::Fbinst ? "fbinst" : l == BootLayout::GDisk ? "gdisk" : "none";
}

// One attempt as the work thread ran it and as its body left it.
std::string Describe(const TTaskThread& t) {
    std::string flags;
    auto add = [&](bool on, const char* name) {
        if (on) flags += flags.empty() ? name : std::string(",") + name;
    };
    add(t.RetryRequested, "failure");
    add(t.AltLayoutRetry, "timeout");
    add(t.UDRetry, "ud");
    add(t.BusyRetry, "busy");
    // "done": the attempt reported "完成" as its last step.
    return std::string(LayoutName(t.BootLayout)) + (t.UsbMode == UsbMode::Zip ? " zip" : " hdd") +
           (t.ExtendEFI ? " efi" : " noefi") + " -> " + (flags.empty() ? "-" : flags) +
           (t.Progress.text == "完成" ? " done" : "") + (t.ErrorText.empty() ? "" : ": " + t.ErrorText);
}

class StickTasksTest : public ::testing::Test {
public:
    test::ScratchFolder scratch{"stick-tasks"};
    std::string root;
    std::unique_ptr<world::TestWorld> w;
    std::unique_ptr<DiskSystem> system;
    world::DiskDigest system_digest;
    test::StickModel model;
    test::CallLog log;
    test::Faults faults;
    std::unique_ptr<test::FakeStickTools> tools;
    std::shared_ptr<test::FakeStickDisks> disks;
    Dispatcher main;
    std::unique_ptr<TWorkThread> worker;
    DiskIdentity stick;

    // What the window saw.
    std::mutex seen_lock;
    std::vector<std::string> attempts;
    std::vector<std::string> steps;  // "text start duration end", each step once
    int ends = 0;
    std::string message;
    bool confirmed = false;

    void SetUp() override {
        ASSERT_TRUE(scratch.ok());
        root = IncludeTrailingBackslash(scratch.path());
        ForceDirectories(root + "world");
        w = std::make_unique<world::TestWorld>(root + "world");
        ASSERT_TRUE(w->ok());
        ASSERT_TRUE(w->AddSystemDisk());
        world::DiskDescription d;
        d.number = 1;
        d.size = 64 * test::kMiB;
        d.partitions = {world::MbrPart(0x0C, "FAT32", "USB", 0)};
        ASSERT_TRUE(w->AddDisk(d));
        const auto digest = w->Digest(0);
        ASSERT_TRUE(digest) << digest.error;
        system_digest = *digest;
        system = MakeProgramDiskSystem();
        system->Disks().ProtectedDrives = [] {
            return std::vector<std::pair<std::string, ProtectedRole>>{{"C:", ProtectedRole::WindowsDirectory}};
        };
        system->Disks().SystemPartitionRecord = [] { return std::string(); };
        ASSERT_TRUE(system->Disks().Refresh());
        const PDiskInfo info = system->Disks().Items(1);
        ASSERT_TRUE(info);
        stick = system->Disks().IdentityOf(*info);

        model.disk = 1;
        model.data_root = root + "stick";
        model.efi_root = root + "efi";
        ForceDirectories(model.data_root);
        ForceDirectories(model.efi_root);
        model.Plain();
        tools = std::make_unique<test::FakeStickTools>(model, log, faults, root);
        disks = std::make_shared<test::FakeStickDisks>(*system, model, log, faults, root);
        ASSERT_TRUE(WriteFileAtomic(tools->folders().file_dir + "10PE64.wim", "pe64"));
        ASSERT_TRUE(WriteFileAtomic(tools->folders().ex_tools_file, "tools"));
        ASSERT_TRUE(WriteFileAtomic(tools->folders().driver_archive, "7z"));
        ASSERT_TRUE(WriteFileAtomic(tools->folders().soft_dir + "tool.exe", "MZ"));

        EngineParts parts;
        parts.clock = std::make_unique<JumpClock>();
        parts.disks = std::make_unique<WorldProbe>(*system);
        parts.updater = std::make_unique<CompleteUpdater>();
        worker = std::make_unique<TWorkThread>(main, std::move(parts));
        InstallStickTasks(*worker, disks, *tools);
        // Every attempt of a make or an upgrade, as its body left it.
        for (TTaskKind kind : {tkMakeUSB, tkUpgradeUSB}) {
            TaskBody body = worker->BodyOf(kind);
            worker->SetTaskBody(kind, [this, body](TTaskThread& t) {
                body(t);
                std::scoped_lock lock(seen_lock);
                attempts.push_back(Describe(t));
            });
        }
        auto end = [this](TTaskThread&) {
            ++ends;
            message = worker->ErrorText;
        };
        worker->Events.OnUSBMade = end;
        worker->Events.OnUSBUpgraded = end;
        worker->Events.OnUSBSpaceRestored = end;
        worker->Events.OnUpgradePrepared = [this](bool yes) {
            ++ends;
            confirmed = yes;
        };
        worker->Events.OnProgressChanged = [this](const ProgressRecord& r) {
            // The loop creeps a step's position; each step is kept once.
            const std::string step = r.text + " " + std::to_string(r.position) + " " +
                                     std::to_string(r.step_duration) + " " + std::to_string(r.step_end);
            if (last_text_ == r.text && last_end_ == r.step_end) return;
            last_text_ = r.text;
            last_end_ = r.step_end;
            steps.push_back(step);
        };
    }
    void TearDown() override {
        worker.reset();
        system.reset();
        if (w) {
            EXPECT_TRUE(w->Untouched(0, system_digest)) << "the system disk changed";
        }
        w.reset();
    }

    // Runs passes of the loop and the main thread's queue until `count` ends
    // reached the window and no task is left.
    bool RunUntilEnds(int count) {
        const auto deadline = std::chrono::steady_clock::now() + 60s;
        while (ends < count || worker->TaskCount() != 0) {
            if (std::chrono::steady_clock::now() > deadline) return false;
            worker->RunPass();
            main.RunPending();
            std::this_thread::sleep_for(1ms);
        }
        return true;
    }

    MakeUSBArgs Make(BootLayout layout, FileSystem fs, bool efi) {
        MakeUSBArgs a;
        a.disk = stick;
        a.boot_layout = layout;
        a.file_system = fs;
        a.extend_efi = efi;
        a.client_id = "0123456789abcdef0123456789abcdef";
        return a;
    }

    // The stick is pulled out.
    std::function<void()> Unplug() {
        return [this] { ASSERT_TRUE(w->SetPresent(1, false)); };
    }
    // Another stick of the same make and size answers under the same number.
    std::function<void()> Swap() {
        return [this] {
            ASSERT_TRUE(w->world().Update([](world::WorldState& s) {
                world::DiskState* d = s.Disk(1);
                if (!d) return Status::Fail("no disk 1");
                d->serial = "ANOTHER0001";
                d->instance_id = "USBSTOR\\DISK&VEN_KINGSTON&PROD_DT\\ANOTHER0001&0";
                return Status::Ok();
            }));
        };
    }

    std::vector<std::string> UDFiles() {
        std::scoped_lock lock(model.mutex);
        std::vector<std::string> files = model.ud_files;
        std::sort(files.begin(), files.end());
        return files;
    }
    // Every file and folder below `folder`, relative, sorted.
    static std::vector<std::string> Tree(const std::string& folder) {
        std::vector<std::string> list;
        FindFilesExOptions o;
        o.add_folders = true;
        FindFilesEx(folder, o, list);
        for (std::string& f : list) f = f.substr(IncludeTrailingBackslash(folder).size());
        std::sort(list.begin(), list.end());
        return list;
    }

private:
    std::string last_text_;
    std::int64_t last_end_ = -1;
};

Calls Cat(std::initializer_list<Calls> parts) {
    Calls out;
    for (const Calls& p : parts) out.insert(out.end(), p.begin(), p.end());
    return out;
}

// The hidden area's content (FileDir holds 10PE64.wim, ExTools.wim and
// Driver.7z; the menu has one item not chosen).
const Calls kUDContent = {
    "ExtractUD",
    "SetUDMenu Fbinst.menu",
    "AddFilesToUD",
    "ExtractBoot",
    "MakeUdfISO temp\\BIOS\\NT6 10PEx64.iso",
    "AddFileToUD VODU/10PEx64.iso ext=1",
    "AddFileToUD VODU/ExTools.wim ext=1",
    "AddFileToUD VODU/Ver_1.0_T_v5 ext=0",
    "OpenStickRecords STICKID",
};
const Calls kEfiContent = {
    "ExtractBoot",
    "CopyToPartition -1 temp\\UEFI\\* -> ",
    "CopyToPartition -1 file\\10PE64.wim -> boot\\10PE64.wim",
    "CopyToPartition -1 IEFI.EFI -> EFI\\IEFI.EFI",
    "RecordVersion 6 v6",
};
Calls DataContent(bool efi) {
    return Cat({{"ExtractOther"},
                efi ? Calls{"CopyToPartition -1 other\\EFI\\* -> "} : Calls{},
                {"ExtractDriver stick\\KVR\\BCDRV\\", "SetVolumeLabel KelvarinU盘", "RecordVersion 4 v4",
                 "SetSoftSelected NetPE 0", "SetSoftSelected DiskGenius 1", "ReleaseEfiPartition", "PaIsMarked 0"}});
}
Calls Content(bool efi) { return Cat({kUDContent, efi ? kEfiContent : Calls{}, DataContent(efi)}); }

// The hidden-area layout up to the content.
Calls FbinstLayout(bool zip, bool efi, const char* format = nullptr) {
    return Cat({{"CheckDiskVolumes", "PaIsMarked 0", std::string("FormatUD zip=") + (zip ? "1" : "0") + " force=1 ext=64"},
                efi ? Calls{"ResizePartition 0 -32 right", "PaIsMarked 0", "CreateEfiPartition"} : Calls{"PaIsMarked 0"},
                format ? Calls{std::string("FormatFirstPartition ") + format} : Calls{}});
}
// The partition-table layout: the data partition is L: behind the placeholder K:.
Calls GDiskLayout(bool efi, const char* data_fs = "FAT32", bool exfat = false) {
    return Cat({{"CheckDiskVolumes", "GdWipe"},
                efi ? Calls{"GdCreateEfi 32"} : Calls{},
                {"GdCreatePartition 64 FAT32", std::string("GdCreatePartition 0 ") + data_fs, "BtSetFirstPartition 2",
                 "BtActivate L:", "GdDeletePartition 0"},
                exfat ? Calls{"FormatFirstPartition exFAT"} : Calls{},
                {"FormatUD zip=0 force=0 ext=0", "PaIsMarked 0"}});
}

constexpr char kUnusable[] = "U盘当前不可使用，请使用检查U盘可用性或更换USB接口后重试。";

// ---------------------------------------------------------------- one make, whole

TEST_F(StickTasksTest, HiddenAreaLayoutWithEfiLeavesAreaPartitionsAndFoldersAsABootStick) {
    ASSERT_TRUE(WriteFileAtomic(tools->folders().custom_dir + "MENU.LST", "my menu"));
    worker->StartMakeUSB(Make(BootLayout::Fbinst, FileSystem::Fat32, true));
    ASSERT_TRUE(RunUntilEnds(1));
    EXPECT_EQ(message, "");
    EXPECT_EQ(attempts, std::vector<std::string>{"fbinst hdd efi -> - done"});
    EXPECT_EQ(log.Copy(), Cat({FbinstLayout(false, true), Content(true)}));
    EXPECT_EQ(steps, (std::vector<std::string>{
                         "正在初始化，请稍候... 0 1000 5",
                         "正在检查U盘，请稍候... 5 5000 10",
                         "正在准备U盘，请稍候... 10 5000 15",
                         "正在创建UD区，请稍候... 15 5000 20",
                         "正在创建EFI区，请稍候... 20 15000 25",
                         "正在写入UD区，请稍候... 30 180000 70",
                         "正在写入EFI区，请稍候... 70 90000 100",
                         "完成 100 0 100",
                     }));
    // The hidden area: the menu, the archive's files below VODU (without the
    // image of the item not chosen), the ISO, the tools and the marker.
    EXPECT_EQ(UDFiles(), (std::vector<std::string>{"VODU/10PEx64.iso", "VODU/Desk.jpg", "VODU/ExTools.wim",
                                                   "VODU/GRUB/MENU.LST", "VODU/IMG/dg.img", "VODU/Ver_1.0_T_v5",
                                                   "fb.cfg", "grldr"}));
    EXPECT_EQ(tools->skipped_ud, std::vector<std::string>{"netpe.img"});
    {
        std::scoped_lock lock(model.mutex);
        ASSERT_EQ(model.parts.size(), 2u);
        EXPECT_EQ(model.parts[1].MbrType, 0x1B);
        EXPECT_EQ(model.parts[1].VolumeLabel, "EFI");
        EXPECT_EQ(model.parts[0].VolumeLabel, "KelvarinU盘");
    }
    // "EFI\\IEFI.EFI" lands in the folder "efi" that the UEFI files made.
    EXPECT_EQ(Tree(model.efi_root),
              (std::vector<std::string>{"boot", "boot\\10PE64.wim", "efi", "efi\\IEFI.EFI", "efi\\boot",
                                        "efi\\boot\\bootx64.efi", "efi\\microsoft", "efi\\microsoft\\boot",
                                        "efi\\microsoft\\boot\\B32", "efi\\microsoft\\boot\\BCD", "grub",
                                        "grub\\grub.cfg"}));
    std::vector<std::string> data = {"KVR", "KVR\\BCDRV", "KVR\\BCDRV\\net.inf", "KVR\\Desktop.ini", "KVR\\Icon.ico",
                                     "KVR\\Soft", "KVR\\Soft\\tool.exe", "KVR\\我的工具", "KVR\\说明.txt"};
    for (const char* c : {"U盘工具", "办公软件", "备份还原", "磁盘光盘", "辅助工具", "驱动工具", "杀毒软件", "输入法",
                          "数据恢复", "图形图像", "网络工具", "文件校验", "硬件检测"})
        data.push_back(std::string("KVR\\我的工具\\") + c);
    data.push_back("KVR\\我的工具\\说明.txt");
    std::sort(data.begin(), data.end());
    EXPECT_EQ(Tree(model.data_root), data);
    EXPECT_EQ(ReadFileBytes(model.data_root + "\\KVR\\说明.txt").value, "kvr note");
    EXPECT_FALSE(DirectoryExists(tools->folders().temp_dir)) << "the working folder is gone";
    EXPECT_FALSE(DirectoryExists(tools->folders().other_dir));
    EXPECT_EQ(disks->identity_asks_other_disk.load(), 0);
}

// ---------------------------------------------------------------- the table

struct Scenario {
    const char* name;
    MakeUSBArgs (*args)(StickTasksTest&) = nullptr;  // null: the hidden-area layout, FAT32, with EFI
    std::function<void(StickTasksTest&)> setup;      // before the task is queued
    Calls calls;
    std::string message;                             // what the window shows at the end
    std::vector<std::string> attempts;               // each attempt as Describe gives it
    std::vector<std::string> questions = {};
    std::function<void(StickTasksTest&)> queued = {};  // after it was queued, before it runs
};

class StickScenarios : public StickTasksTest {
public:
    void Run(const Scenario& s) {
        SCOPED_TRACE(s.name);
        if (s.setup) s.setup(*this);
        worker->StartMakeUSB(s.args ? s.args(*this) : Make(BootLayout::Fbinst, FileSystem::Fat32, true));
        if (s.queued) s.queued(*this);
        ASSERT_TRUE(RunUntilEnds(1));
        EXPECT_EQ(log.Copy(), s.calls);
        EXPECT_EQ(message, s.message);
        EXPECT_EQ(attempts, s.attempts);
        std::vector<std::string> asked;
        for (const StickQuestion& q : tools->asked) asked.push_back(q.text);
        EXPECT_EQ(asked, s.questions);
        if (attempts.size() > 1) {
            // An automatic retry starts with its pause.
            EXPECT_NE(std::find(steps.begin(), steps.end(), "正在进行第1次重试，请稍候... 0 5000 5"), steps.end());
        }
    }
};

#define SCENARIO_TEST(Name, ...)              \
    TEST_F(StickScenarios, Name) {            \
        const Scenario s{#Name, __VA_ARGS__}; \
        Run(s);                               \
    }

const char kUnfinished15[] = "U盘启动盘制作未完成(15%)，出现未知错误。\r\n如果重试后问题依旧，请联系客服。";

// --- The layouts ---

SCENARIO_TEST(HiddenAreaNtfsWithoutEfi,
              [](StickTasksTest& t) { return t.Make(BootLayout::Fbinst, FileSystem::Ntfs, false); }, nullptr,
              Cat({FbinstLayout(false, false, "NTFS"), Content(false)}), "", {"fbinst hdd noefi -> - done"})

SCENARIO_TEST(HiddenAreaNtfsWithEfi,
              [](StickTasksTest& t) { return t.Make(BootLayout::Fbinst, FileSystem::Ntfs, true); }, nullptr,
              Cat({FbinstLayout(false, true, "NTFS"), Content(true)}), "", {"fbinst hdd efi -> - done"})

SCENARIO_TEST(HiddenAreaFat32WithoutEfiRunsNoFormat,
              [](StickTasksTest& t) { return t.Make(BootLayout::Fbinst, FileSystem::Fat32, false); }, nullptr,
              Cat({FbinstLayout(false, false), Content(false)}), "", {"fbinst hdd noefi -> - done"})

// The data partition (L:), not the placeholder in front of it (K:), is
// activated, and exFAT is formatted once the placeholder is gone.
SCENARIO_TEST(PartitionTableLayoutWithEfi,
              [](StickTasksTest& t) { return t.Make(BootLayout::GDisk, FileSystem::Fat32, true); }, nullptr,
              Cat({GDiskLayout(true), Content(true)}), "", {"gdisk hdd efi -> - done"})

SCENARIO_TEST(PartitionTableLayoutNtfs,
              [](StickTasksTest& t) { return t.Make(BootLayout::GDisk, FileSystem::Ntfs, false); }, nullptr,
              Cat({GDiskLayout(false, "NTFS"), Content(false)}), "", {"gdisk hdd noefi -> - done"})

SCENARIO_TEST(PartitionTableLayoutExFatFormatsTheDataPartition,
              [](StickTasksTest& t) { return t.Make(BootLayout::GDisk, FileSystem::ExFat, false); }, nullptr,
              Cat({GDiskLayout(false, "FAT32", true), Content(false)}), "", {"gdisk hdd noefi -> - done"})

SCENARIO_TEST(NoLayoutWritesTheStickAsItIs,
              [](StickTasksTest& t) { return t.Make(BootLayout::None, FileSystem::Fat32, false); }, nullptr,
              Content(false), "", {"none hdd noefi -> - done"})

// The values an EFI loader entry gets (x64 sets the locale, x86 deletes it).
Calls EntryValues(const std::string& store, const std::string& id, const std::string& image, bool x64,
                  bool highest) {
    const std::string ramdisk = "ramdisk=[boot]\\boot\\" + image + ",{AE5534E0-A924-466C-36B8-758539A3EE3A}";
    const std::string set = "Bcd set " + store + " " + id + " ";
    return {set + "device=" + ramdisk,
            set + "osdevice=" + ramdisk,
            set + "path=\\windows\\system32\\boot\\winload.efi",
            set + "systemroot=\\windows",
            x64 ? set + "locale=zh-CN" : "Bcd deletevalue " + store + " " + id + " locale",
            highest ? set + "GraphicsForceHighestMode=Yes" : set + "GraphicsResolution=1024x768",
            set + "nx=OptIn",
            set + "pae=ForceEnable",
            set + "detecthal=Yes",
            set + "winpe=Yes"};
}

// Without the prepared stores in Boot.7z, the stores are edited: the BIOS
// store of each PE image, and both EFI stores built entry by entry. All
// three images reach the hidden area, the last one through the BIOS builder.
SCENARIO_TEST(StoresAreEditedWhenThePreparedOnesAreMissing, nullptr,
              [](StickTasksTest& t) {
                  t.tools->prepared_stores = false;
                  for (const char* image : {"8PE32.wim", "03PE.wim"})
                      ASSERT_TRUE(WriteFileAtomic(t.tools->folders().file_dir + image, "pe"));
              },
              [] {
                  const std::string bios = "temp\\BIOS\\NT6\\boot\\BCD";
                  const std::string pe = "{1C047ABA-C8FA-4A4D-9D84-E6933E246AE4}";
                  const std::string x64 = "temp\\UEFI\\efi\\microsoft\\boot\\BCD";
                  const std::string x86 = "temp\\UEFI\\efi\\microsoft\\boot\\B32";
                  const std::string src64 = "{E2F00EF7-AF5F-48D4-99A2-7B1C6F57E63D}";
                  const std::string src86 = "{b1ba189b-4283-4807-b257-e1a3ade3d243}";
                  return Cat({FbinstLayout(false, true),
                              {"ExtractUD", "SetUDMenu Fbinst.menu", "AddFilesToUD",
                               "ExtractBoot", "Bcd timeout " + bios + " 0",
                               "Bcd set " + bios + " {bootmgr} nointegritychecks=Yes",
                               "MakeUdfISO temp\\BIOS\\NT6 10PEx64.iso", "AddFileToUD VODU/10PEx64.iso ext=1",
                               "ExtractBoot", "Bcd deletevalue " + bios + " " + pe + " locale",
                               "Bcd default " + bios + " " + pe, "Bcd timeout " + bios + " 0",
                               "Bcd set " + bios + " {bootmgr} nointegritychecks=Yes",
                               "MakeUdfISO temp\\BIOS\\NT6 8PEx86.iso", "AddFileToUD VODU/8PEx86.iso ext=1",
                               "ExtractBoot", "MakeBiosISO temp\\BIOS\\NT5 03PE.iso", "AddFileToUD VODU/03PE.iso ext=1",
                               "AddFileToUD VODU/ExTools.wim ext=1", "AddFileToUD VODU/Ver_1.0_T_v5 ext=0",
                               "OpenStickRecords STICKID", "ExtractBoot",
                               "Bcd copy " + x64 + " " + src64 + " ' [1] Kelvarin Windows 10 PE x64'"},
                              EntryValues(x64, "{new1}", "10PE64.wim", true, true),
                              {"Bcd displayorder " + x64 + " {new1}", "Bcd default " + x64 + " {new1}",
                               "Bcd create " + x64 + " ' [2] Kelvarin Windows 10 PE x64 (1024x768)' OSLOADER"},
                              EntryValues(x64, "{new2}", "10PE64.wim", true, false),
                              {"Bcd displayorder " + x64 + " {new2}", "Bcd delete " + x64 + " " + src64,
                               "Bcd delete " + x64 + " " + pe, "Bcd set " + x64 + " {bootmgr} nointegritychecks=Yes",
                               "Bcd copy " + x86 + " " + src86 + " ' [1] Kelvarin Windows 8 PE x86'"},
                              EntryValues(x86, "{new1}", "8PE32.wim", false, true),
                              {"Bcd displayorder " + x86 + " {new1}",
                               "Bcd create " + x86 + " ' [2] Kelvarin Windows 8 PE x86 (1024x768)' OSLOADER"},
                              EntryValues(x86, "{new2}", "8PE32.wim", false, false),
                              {"Bcd displayorder " + x86 + " {new2}", "Bcd delete " + x86 + " " + src86,
                               "Bcd set " + x86 + " {bootmgr} nointegritychecks=Yes",
                               "CopyToPartition -1 temp\\UEFI\\* -> ",
                               "CopyToPartition -1 file\\10PE64.wim -> boot\\10PE64.wim",
                               "CopyToPartition -1 file\\8PE32.wim -> boot\\8PE32.wim",
                               "CopyToPartition -1 IEFI.EFI -> EFI\\IEFI.EFI", "RecordVersion 6 v6"},
                              DataContent(true)});
              }(),
              "", {"fbinst hdd efi -> - done"})

// --- Failures and the retries they ask for ---

// The wipe fails on the other layout: a plain retry goes back to the
// preferred layout without EFI, after the retry pause.
SCENARIO_TEST(PlainFailureRetriesWithTheOtherLayout,
              [](StickTasksTest& t) { return t.Make(BootLayout::GDisk, FileSystem::Fat32, true); },
              [](StickTasksTest& t) { t.faults.Set("GdWipe", test::FailAt(1)); },
              Cat({{"CheckDiskVolumes", "GdWipe"}, FbinstLayout(false, false), Content(false)}), "",
              {"gdisk hdd efi -> failure: 初始化U盘失败。GdWipe error", "fbinst hdd noefi -> - done"})

// A copy into the EFI partition ran past its time-out: the failure and the
// time-out flag ask for the other layout with EFI.
SCENARIO_TEST(TimeOutRetriesWithTheAlternativeLayout, nullptr,
              [](StickTasksTest& t) { t.faults.Set("CopyToPartition", test::FailAt(1, 258)); },
              Cat({FbinstLayout(false, true), kUDContent, {"ExtractBoot", "CopyToPartition -1 temp\\UEFI\\* -> "},
                   GDiskLayout(true), Content(true)}),
              "", {"fbinst hdd efi -> failure,timeout: UEFI启动文件写入EFI区失败。", "gdisk hdd efi -> - done"})

// The same copy failing without a time-out asks for a plain retry.
SCENARIO_TEST(FailedEfiCopyRetriesPlainly, nullptr,
              [](StickTasksTest& t) { t.faults.Set("CopyToPartition", test::FailAt(2)); },
              Cat({FbinstLayout(false, true), kUDContent,
                   {"ExtractBoot", "CopyToPartition -1 temp\\UEFI\\* -> ",
                    "CopyToPartition -1 file\\10PE64.wim -> boot\\10PE64.wim"},
                   GDiskLayout(true), Content(true)}),
              "", {"fbinst hdd efi -> failure: 10PE64启动文件写入EFI区失败。", "gdisk hdd efi -> - done"})

SCENARIO_TEST(LockedStickAnsweredYesIsFormattedAndMadeAgainWithoutAsking, nullptr,
              [](StickTasksTest& t) {
                  t.tools->answers = {AskAnswer::Yes};
                  t.faults.Set("FormatUD", test::EffectAt(1, [&t] { t.tools->lock_failed = true; }, false));
              },
              Cat({{"CheckDiskVolumes", "PaIsMarked 0", "FormatUD zip=0 force=1 ext=64",
                    "Ask U盘被其他程序占用，U盘文件关闭或安全软件扫描完成后，是否重试？", "FormatFirstPartition FAT32"},
                   FbinstLayout(false, true), Content(true)}),
              "", {std::string("fbinst hdd efi -> failure,busy: ") + kUnfinished15, "fbinst hdd efi -> busy done"},
              {"U盘被其他程序占用，U盘文件关闭或安全软件扫描完成后，是否重试？"})

SCENARIO_TEST(LockedStickAnsweredNoEndsWithoutRetry, nullptr,
              [](StickTasksTest& t) {
                  t.tools->answers = {AskAnswer::No};
                  t.faults.Set("FormatUD", test::EffectAt(1, [&t] { t.tools->lock_failed = true; }, false));
              },
              {"CheckDiskVolumes", "PaIsMarked 0", "FormatUD zip=0 force=1 ext=64",
               "Ask U盘被其他程序占用，U盘文件关闭或安全软件扫描完成后，是否重试？"},
              "U盘被其他程序占用，请使用检查U盘可用性或更换USB接口后重试。",
              {"fbinst hdd efi -> -: U盘被其他程序占用，请使用检查U盘可用性或更换USB接口后重试。"},
              {"U盘被其他程序占用，U盘文件关闭或安全软件扫描完成后，是否重试？"})

// Any other failure of the area format names the tool's error.
SCENARIO_TEST(AreaFormatFailureRetriesWithTheOtherLayout, nullptr,
              [](StickTasksTest& t) { t.faults.Set("FormatUD", test::FailAt(1)); },
              Cat({{"CheckDiskVolumes", "PaIsMarked 0", "FormatUD zip=0 force=1 ext=64"}, GDiskLayout(true),
                   Content(true)}),
              "", {"fbinst hdd efi -> failure: 创建UD区失败。fb error", "gdisk hdd efi -> - done"})

// No free space after the UD format: silently again with the other USB
// mode; the second time with its message and no further retry.
SCENARIO_TEST(NoFreeSpaceAfterTheAreaFormatTriesTheOtherModeOnce, nullptr,
              [](StickTasksTest& t) { t.model.free_after_ud = false; },
              {"CheckDiskVolumes", "PaIsMarked 0", "FormatUD zip=0 force=1 ext=64", "CheckDiskVolumes", "PaIsMarked 0",
               "FormatUD zip=1 force=1 ext=64"},
              "创建UD区失败。请使用检查U盘可用性后更换USB接口或重启系统后重试。",
              {std::string("fbinst hdd efi -> failure,ud: ") + kUnfinished15,
               "fbinst zip efi -> -: 创建UD区失败。请使用检查U盘可用性后更换USB接口或重启系统后重试。"})

// The EFI partition is not there after its creation: the stick is restored
// to one partition and laid out once more within the same attempt.
SCENARIO_TEST(MissingEfiPartitionIsRepairedOnce, nullptr,
              [](StickTasksTest& t) { t.faults.Set("CreateEfiPartition", test::HollowAt(1)); },
              Cat({{"CheckDiskVolumes", "PaIsMarked 0", "FormatUD zip=0 force=1 ext=64", "ResizePartition 0 -32 right",
                    "PaIsMarked 0", "CreateEfiPartition"},
                   {"CheckDiskVolumes", "PaIsMarked 0", "RemoveUDArea", "GdCreatePartition 0 FAT32", "PaIsMarked 0"},
                   FbinstLayout(false, true), Content(true)}),
              "", {"fbinst hdd efi -> - done"})

// Missing twice: the attempt fails and the next one tries the other layout.
SCENARIO_TEST(EfiPartitionMissingAfterTheRepairFails, nullptr,
              [](StickTasksTest& t) { t.faults.Set("CreateEfiPartition", test::HollowAt(0)); },
              Cat({FbinstLayout(false, true),
                   {"CheckDiskVolumes", "PaIsMarked 0", "RemoveUDArea", "GdCreatePartition 0 FAT32", "PaIsMarked 0"},
                   FbinstLayout(false, true), GDiskLayout(true), Content(true)}),
              "", {"fbinst hdd efi -> failure: 创建EFI区失败。建议执行初始化U盘后重试。", "gdisk hdd efi -> - done"})

// Pulled out after the data partition was shrunk: the attempt ends there
// with the "not usable" message, no further tool runs and nothing retries.
SCENARIO_TEST(UnpluggedDuringTheLayoutEndsWithoutAnotherToolCall, nullptr,
              [](StickTasksTest& t) { t.faults.Set("ResizePartition 0 -32 right", test::EffectAt(1, t.Unplug(), true)); },
              {"CheckDiskVolumes", "PaIsMarked 0", "FormatUD zip=0 force=1 ext=64", "ResizePartition 0 -32 right"},
              kUnusable, {std::string("fbinst hdd efi -> -: ") + kUnusable})

// Pulled out while an ISO is built: the next write into the hidden area is
// refused by the target check, and the message says why.
SCENARIO_TEST(UnpluggedWhileWritingTheAreaEndsWithoutAnotherToolCall, nullptr,
              [](StickTasksTest& t) { t.faults.Set("MakeUdfISO", test::EffectAt(1, t.Unplug(), true)); },
              Cat({FbinstLayout(false, true),
                   {"ExtractUD", "SetUDMenu Fbinst.menu", "AddFilesToUD", "ExtractBoot",
                    "MakeUdfISO temp\\BIOS\\NT6 10PEx64.iso"}}),
              std::string(kUnusable) + "目标磁盘已不存在，任务已停止。",
              {std::string("fbinst hdd efi -> -: ") + kUnusable + "目标磁盘已不存在，任务已停止。"})

// Another stick under the same number when the task starts: refused before
// any tool runs.
SCENARIO_TEST(AnotherStickUnderTheSameNumberIsRefusedBeforeAnyTool, nullptr, nullptr, {},
              std::string(kUnusable) + "目标磁盘已更换，任务已停止。",
              {std::string("fbinst hdd efi -> -: ") + kUnusable + "目标磁盘已更换，任务已停止。"}, {},
              [](StickTasksTest& t) { t.Swap()(); })

// ... and between an attempt and its retry: the retry never comes.
SCENARIO_TEST(AnotherStickBeforeTheRetryGetsNoRetry,
              [](StickTasksTest& t) { return t.Make(BootLayout::GDisk, FileSystem::Fat32, true); },
              [](StickTasksTest& t) { t.faults.Set("GdWipe", test::EffectAt(1, t.Swap(), false)); }, {"CheckDiskVolumes", "GdWipe"},
              std::string(kUnusable) + "初始化U盘失败。GdWipe error",
              {std::string("gdisk hdd efi -> -: ") + kUnusable + "初始化U盘失败。GdWipe error"})

// A branch that was never filled: no stick is laid out with a size of 0.
SCENARIO_TEST(BranchSizeOfZeroLaysOutNothing, nullptr, [](StickTasksTest& t) { t.disks->sizes = {64, 0}; }, {},
              "无法取得UD区和EFI区的大小，请联网检查更新后重试。",
              {"fbinst hdd efi -> -: 无法取得UD区和EFI区的大小，请联网检查更新后重试。"})

// A failed write into the hidden area ends with an error, never with "完成",
// and is retried like any failure.
SCENARIO_TEST(FailedWriteIntoTheHiddenAreaIsAnError,
              [](StickTasksTest& t) { return t.Make(BootLayout::Fbinst, FileSystem::Fat32, false); },
              [](StickTasksTest& t) { t.faults.Set("AddFileToUD", test::FailAt(2)); },
              Cat({FbinstLayout(false, false),
                   {"ExtractUD", "SetUDMenu Fbinst.menu", "AddFilesToUD", "ExtractBoot",
                    "MakeUdfISO temp\\BIOS\\NT6 10PEx64.iso", "AddFileToUD VODU/10PEx64.iso ext=1",
                    "AddFileToUD VODU/ExTools.wim ext=1"},
                   GDiskLayout(false), Content(false)}),
              "", {"fbinst hdd noefi -> failure: 写入UD区失败。fb error", "gdisk hdd noefi -> - done"})

// An ISO that could not be built ends the attempt with the builder's error
// and asks for no retry.
SCENARIO_TEST(IsoThatCannotBeBuiltEndsTheTask, nullptr, [](StickTasksTest& t) { t.faults.Set("MakeUdfISO", test::FailAt(1)); },
              Cat({FbinstLayout(false, true),
                   {"ExtractUD", "SetUDMenu Fbinst.menu", "AddFilesToUD", "ExtractBoot",
                    "MakeUdfISO temp\\BIOS\\NT6 10PEx64.iso"}}),
              "10PEx64.iso 创建失败。\r\n\r\niso error", {"fbinst hdd efi -> -: 10PEx64.iso 创建失败。\r\n\r\niso error"})

// A damaged installation makes no stick, not even on a retry.
SCENARIO_TEST(DamagedInstallationEndsBeforeAnyTool, nullptr,
              [](StickTasksTest& t) { t.tools->verify_installation = false; }, {}, "文件校验失败，请重新下载。",
              {"fbinst hdd efi -> -: 文件校验失败，请重新下载。"})

// ---------------------------------------------------------------- upgrade

TEST_F(StickTasksTest, UpgradeKeepsTheUsersFilesAndMovesOldFoldersBelowKvr) {
    model.Made(64, 32);
    for (const char* f : {"\\我的工具\\a\\tool.exe", "\\GHO\\win.gho", "\\KVR\\U盘工具\\x.txt", "\\photo.jpg"})
    {
        ForceDirectories(ExtractFilePath(model.data_root + f));
        ASSERT_TRUE(WriteFileAtomic(model.data_root + f, "mine"));
    }
    ASSERT_TRUE(CreateDirectoryW(ToWide(model.data_root + "\\VODU").c_str(), nullptr));
    worker->StartUpgradeUSB(stick, false, "0123456789abcdef0123456789abcdef");
    ASSERT_TRUE(RunUntilEnds(1));
    EXPECT_EQ(message, "");
    EXPECT_EQ(log.Copy(), Cat({{"ClearUD", "ClearEfiPartition"}, Content(true)}));
    EXPECT_EQ(std::vector<std::string>(steps.begin(), steps.begin() + 3),
              (std::vector<std::string>{"正在初始化，请稍候... 0 1000 5", "正在清理旧的UD区，请稍候... 10 5000 15",
                                        "正在清理旧的EFI区，请稍候... 15 10000 30"}));
    const std::vector<std::string> tree = Tree(model.data_root);
    auto has = [&](const char* f) { return std::find(tree.begin(), tree.end(), f) != tree.end(); };
    EXPECT_TRUE(has("photo.jpg"));
    EXPECT_TRUE(has("KVR\\我的工具\\a\\tool.exe"));
    EXPECT_TRUE(has("KVR\\win.gho"));
    EXPECT_TRUE(has("KVR\\我的工具\\U盘工具\\x.txt"));
    for (const char* gone : {"我的工具", "GHO", "KVR\\U盘工具", "VODU"}) EXPECT_FALSE(has(gone)) << gone;
}

TEST_F(StickTasksTest, UpgradeOfBothCapacityClasses) {
    struct Row {
        const char* name;
        std::int64_t efi_mb;        // the stick's EFI partition
        bool extend;
        bool user_partition;        // the second partition is the user's NTFS data, not an EFI partition
        Calls calls;
        std::string message_start;
    };
    const Row rows[] = {
        {"EFI big enough", 32, false, false, Cat({{"ClearUD", "ClearEfiPartition"}, Content(true)}), ""},
        // Too small, extended: everything behind the data partition goes, it
        // grows and shrinks by the EFI size, and a new EFI partition follows.
        {"EFI too small, extended", 16, true, false,
         Cat({{"ClearUD", "DeletePartition 1", "ResizePartition 0 +0 right", "ResizePartition 0 -32 right",
               "CreateEfiPartition"},
              Content(true)}),
         ""},
        // Too small, not extended: no partition is touched, no EFI content.
        {"EFI too small, kept", 16, false, false, Cat({{"ClearUD"}, Content(false)}), ""},
        // The second partition is only the index-1 fallback: never deleted.
        {"user's second partition", 16, true, true, {"ClearUD"}, "创建EFI区失败。"},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        model.Made(64, row.efi_mb);
        if (row.user_partition) {
            std::scoped_lock lock(model.mutex);
            model.parts[1].MbrType = 0x07;
            model.parts[1].FileSystem = "NTFS";
            model.parts[1].VolumeLabel = "DATA";
        }
        log.Take();
        ends = 0;
        attempts.clear();
        worker->StartUpgradeUSB(stick, row.extend, "0123456789abcdef0123456789abcdef");
        ASSERT_TRUE(RunUntilEnds(1));
        EXPECT_EQ(log.Copy(), row.calls);
        EXPECT_EQ(message.substr(0, row.message_start.size()), row.message_start);
        EXPECT_EQ(message.empty(), row.message_start.empty()) << message;
        if (row.extend && !row.user_partition) {
            std::scoped_lock lock(model.mutex);
            ASSERT_EQ(model.parts.size(), 2u);
            EXPECT_EQ(model.parts[1].TotalBytes, 32 * test::kMiB);
            EXPECT_EQ(model.parts[0].StartOffset + model.parts[0].Length, model.parts[1].StartOffset);
        }
    }
}

// ---------------------------------------------------------------- restore

TEST_F(StickTasksTest, RestoreReturnsTheStickToOnePartition) {
    struct Row {
        const char* name;
        std::function<void()> setup;
        Calls calls;
        std::string message;
        bool done;
    };
    const Row rows[] = {
        {"plain", nullptr,
         {"CheckDiskVolumes", "PaIsMarked 0", "RemoveUDArea", "GdCreatePartition 0 FAT32", "PaIsMarked 0"}, "", true},
        // A failed re-initialisation still runs the last check, and says so.
        {"initialisation fails", [this] { faults.Set("RemoveUDArea", test::FailAt(1)); },
         {"CheckDiskVolumes", "PaIsMarked 0", "RemoveUDArea", "PaIsMarked 0"}, "Initialize disk error", true},
        {"a marked partition gets a letter", [this] { tools->pa_marked = true; },
         {"CheckDiskVolumes", "PaIsMarked 0", "BtAssignLetter 0", "RemoveUDArea", "GdCreatePartition 0 FAT32",
          "PaIsMarked 0", "BtAssignLetter 0"},
         "", true},
        {"unplugged", [this] { faults.Set("RemoveUDArea", test::EffectAt(1, Unplug(), true)); },
         {"CheckDiskVolumes", "PaIsMarked 0", "RemoveUDArea"}, kUnusable, false},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        model.Made(64, 32);
        log.Take();
        faults.Clear();
        tools->pa_marked = false;
        steps.clear();
        ends = 0;
        if (row.setup) row.setup();
        worker->StartRestoreUSBSpace(stick);
        ASSERT_TRUE(RunUntilEnds(1));
        EXPECT_EQ(log.Copy(), row.calls);
        EXPECT_EQ(message, row.message);
        const std::vector<std::string> expected_steps = {
            "正在检查U盘，请稍候... 0 5000 10", "正在准备U盘，请稍候... 10 5000 20", "正在还原空间，请稍候... 20 15000 90",
            "正在最后检查，请稍候... 90 10000 100", "完成 100 0 100"};
        if (row.done) {
            EXPECT_EQ(steps, expected_steps);
        } else {
            EXPECT_EQ(std::find(steps.begin(), steps.end(), "完成 100 0 100"), steps.end());
        }
    }
    std::scoped_lock lock(model.mutex);
    EXPECT_FALSE(model.ud_area);
}

// ---------------------------------------------------------------- kind 10

TEST_F(StickTasksTest, PrepareUpgradeAsksByCapacityClassAndQueuesTheUpgrade) {
    const std::string lead = "E: Kingston\r\n即将升级U盘中的启动文件，不影响U盘中的用户数据。\r\n";
    struct Row {
        const char* name;
        UpgradeCapacity cls;
        bool busy;
        std::vector<AskAnswer> answers;
        std::string text;
        AskButtons buttons;
        int default_button;
        bool information;
        const char* upgrade;  // the upgrade queued: "efi", "noefi" or nullptr for none
    };
    const Row rows[] = {
        {"big enough, OK", UpgradeCapacity::EfiBigEnough, false, {AskAnswer::Ok}, lead + "您确定要免格升级吗？",
         AskButtons::OkCancel, 2, false, "noefi"},
        {"big enough, cancelled", UpgradeCapacity::EfiBigEnough, false, {AskAnswer::Cancel},
         lead + "您确定要免格升级吗？", AskButtons::OkCancel, 2, false, nullptr},
        {"can grow, yes", UpgradeCapacity::EfiCanGrow, false, {AskAnswer::Yes},
         lead + "新版本支持EFI启动，是否扩展EFI启动支持？", AskButtons::YesNoCancel, 3, false, "efi"},
        {"can grow, no", UpgradeCapacity::EfiCanGrow, false, {AskAnswer::No},
         lead + "新版本支持EFI启动，是否扩展EFI启动支持？", AskButtons::YesNoCancel, 3, false, "noefi"},
        {"can grow, cancelled", UpgradeCapacity::EfiCanGrow, false, {AskAnswer::Cancel},
         lead + "新版本支持EFI启动，是否扩展EFI启动支持？", AskButtons::YesNoCancel, 3, false, nullptr},
        {"cannot grow, OK", UpgradeCapacity::EfiCannotGrow, false, {AskAnswer::Ok},
         lead + "但由于U盘剩余空间不足，无法扩展EFI启动。若需要支持EFI启动，请使用更大容量U盘制作。\r\n您确定要免格升级吗？",
         AskButtons::OkCancel, 2, false, "noefi"},
        {"no hidden area", UpgradeCapacity::UDAreaTooSmall, false, {}, "未安装或空间不足，请使用全新制作。",
         AskButtons::Ok, 1, true, nullptr},
        {"busy", UpgradeCapacity::EfiBigEnough, true, {},
         "该设备正在使用中，请关闭可能使用该设备的所有程序或窗口，然后重试。", AskButtons::Ok, 1, true, nullptr},
        {"not listed: no question", UpgradeCapacity::NotListed, false, {}, "", AskButtons::Ok, 1, false, "noefi"},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        model.Made(64, 32);
        model.upgrade_class = row.cls;
        disks->busy = row.busy;
        tools->answers.assign(row.answers.begin(), row.answers.end());
        tools->asked.clear();
        attempts.clear();
        ends = 0;
        confirmed = false;
        worker->StartPrepareUpgradeUSB(stick, "E: Kingston");
        ASSERT_TRUE(RunUntilEnds(row.upgrade ? 2 : 1));
        EXPECT_EQ(confirmed, row.upgrade != nullptr);
        if (row.text.empty()) {
            EXPECT_TRUE(tools->asked.empty());
        } else {
            ASSERT_EQ(tools->asked.size(), 1u);
            const StickQuestion& q = tools->asked[0];
            EXPECT_EQ(q.text, row.text);
            EXPECT_EQ(q.buttons, row.buttons);
            EXPECT_EQ(q.default_button, row.default_button);
            EXPECT_EQ(q.information, row.information);
            // Questions carry the upgrade's title; notices the main window's caption.
            EXPECT_EQ(q.title, row.information ? "" : "升级U盘中的启动文件");
        }
        if (row.upgrade) {
            ASSERT_EQ(attempts.size(), 1u);
            EXPECT_EQ(attempts[0].substr(0, attempts[0].find(" ->")), std::string("fbinst hdd ") + row.upgrade);
        } else {
            EXPECT_TRUE(attempts.empty());
        }
    }
}

}  // namespace
}  // namespace kv
