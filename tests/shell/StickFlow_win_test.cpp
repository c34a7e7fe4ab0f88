// The boot-stick tasks end to end: making a stick (hidden-area layout with
// FAT32 and NTFS, with and without EFI; partition-table layout), upgrading one
// (an EFI partition that is large enough, and one that is missing) and
// restoring one, each run by the program as it is wired (the main window's
// work thread, the real wrappers) against the stand-ins on the disk-image
// world, over a program folder filled from the fixture component kit. Each
// run is then checked against what the world holds: the stick's table read
// from its image, the hidden area's directory read from its sectors, the EFI
// partition's files, the folders on the data partition, KVR\Data.dat, the
// tools called in order, and the system disk untouched. Injected failures end
// the way the work thread's retry rules say.
#include <windows.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cctype>
#include <chrono>
#include <cstdio>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "base/File.h"
#include "base/IniFile.h"
#include "base/Path.h"
#include "base/Text.h"
#include "base/Win.h"
#include "base/os/SystemUtil.h"
#include "disks/DiskManager.h"
#include "disks/DiskSystem.h"
#include "engine/WorkThread.h"
#include "online/VersionRecords.h"
#include "shell/AppConfig.h"
#include "shell/Kelvarin.h"
#include "shell/MainWindow.h"
#include "shell/MessageBoxEx.h"
#include "shell/ServiceSettings.h"
#include "shell/SevenZipClass.h"
#include "shell/USBDevice.h"
#include "usbmaker/QemuCommands.h"
#include "standins/EmulatorRun.h"
#include "standins/StandIns.h"
#include "support/GuiHarness.h"
#include "support/LogCapture.h"
#include "support/Scratch.h"
#include "world/DiskWorld.h"
#include "world/WorldEdit.h"

namespace kv {
namespace {

constexpr std::int64_t MiB = 1048576;
constexpr std::int64_t kStickSize = 8ll << 30;
constexpr int kStick = 1;
// The kit's branch: hidden area and EFI partition in MB.
constexpr std::int64_t kUD = 512, kEfi = 300;
// The hidden area's 8 MB primary part in front of the extended one.
constexpr std::int64_t kPrimary = 8 * MiB;

// The fixture kit beside the test executable; the make benchmark names a
// larger one (a folder beside it) in KELVARIN_BENCH_KIT.
std::string KitFolder() {
    wchar_t name[260] = {};
    const DWORD n = ::GetEnvironmentVariableW(L"KELVARIN_BENCH_KIT", name, 260);
    const std::string kit = n > 0 && n < 260 ? FromWide(name) : std::string("kit");
    return test::TestExeFolder() + "\\" + kit + "\\v1\\";
}

// Hang guard of a whole run (a time-out scenario waits a minute for the
// tool's own limit, and every retry pauses five seconds): never a timing check.
constexpr ULONGLONG kRunGuardMs = 900000;

bool ServeUntil(const std::function<bool()>& pred, ULONGLONG guard_ms = kRunGuardMs) {
    return test::ServeUntil(pred, guard_ms);
}

// ---------------------------------------------------------------- boxes

// Answers every message box of this process as `rule` says (IDYES, IDNO,
// IDOK, IDCANCEL) and keeps their texts in order; both the system's boxes
// and the program's own.
class BoxAnswerer {
public:
    using Rule = std::function<int(const std::string& text)>;
    // `seen` looks at each box (on the answering thread) before it is answered.
    using Seen = std::function<void(HWND box, const std::string& text)>;
    explicit BoxAnswerer(Rule rule, Seen seen = {}) : rule_(std::move(rule)), seen_(std::move(seen)) {
        thread_ = std::thread([this] { Loop(); });
    }
    ~BoxAnswerer() {
        stop_ = true;
        thread_.join();
    }
    BoxAnswerer(const BoxAnswerer&) = delete;
    BoxAnswerer& operator=(const BoxAnswerer&) = delete;

    std::vector<std::string> Texts() {
        std::scoped_lock lock(mutex_);
        return texts_;
    }

private:
    struct Found {
        HWND box = nullptr;
        bool own = false;  // the program's own box class
    };
    static BOOL CALLBACK Each(HWND hwnd, LPARAM lp) {
        DWORD pid = 0;
        ::GetWindowThreadProcessId(hwnd, &pid);
        if (pid != ::GetCurrentProcessId() || !::IsWindowVisible(hwnd)) return TRUE;
        wchar_t cls[64] = {};
        ::GetClassNameW(hwnd, cls, 64);
        auto* found = reinterpret_cast<Found*>(lp);
        if (wcscmp(cls, L"#32770") == 0 || wcscmp(cls, kMessageBoxExClass) == 0) {
            found->box = hwnd;
            found->own = wcscmp(cls, kMessageBoxExClass) == 0;
            return FALSE;
        }
        return TRUE;
    }
    void Loop() {
        while (!stop_) {
            Found found;
            ::EnumWindows(&Each, reinterpret_cast<LPARAM>(&found));
            if (!found.box) {
                ::Sleep(30);
                continue;
            }
            const int text_id = found.own ? kLabelId : 0xFFFF;
            std::string text;
            for (int i = 0; i < 200 && text.empty() && !stop_; ++i) {
                text = test::WindowText(::GetDlgItem(found.box, text_id));
                if (text.empty()) ::Sleep(20);
            }
            {
                std::scoped_lock lock(mutex_);
                texts_.push_back(text);
            }
            if (seen_) seen_(found.box, text);
            const int answer = rule_(text);
            if (HWND button = ::GetDlgItem(found.box, answer); found.own && button) {
                ::PostMessageW(button, BM_CLICK, 0, 0);
            } else {
                ::PostMessageW(found.box, WM_COMMAND, answer, 0);
            }
            for (int i = 0; i < 500 && ::IsWindow(found.box) && ::IsWindowVisible(found.box); ++i) ::Sleep(20);
        }
    }

    Rule rule_;
    Seen seen_;
    std::mutex mutex_;
    std::vector<std::string> texts_;
    std::atomic<bool> stop_{false};
    std::thread thread_;
};

// The end's success question is answered "no" (no tutorial page); every
// other box is answered by `answers` (first matching part of its text), else OK.
BoxAnswerer::Rule Answers(std::vector<std::pair<std::string, int>> answers = {}) {
    return [answers](const std::string& text) {
        for (const auto& [part, answer] : answers)
            if (text.find(part) != std::string::npos) return answer;
        if (text.find("是否需要查看教程") != std::string::npos) return IDNO;
        return IDOK;
    };
}

// ---------------------------------------------------------------- calls

// A call of calls.log as "<tool> <operation>", the way the golden lists name them.
std::string Operation(const world::CallRecord& c) {
    const std::string& line = c.cmdline;
    auto has = [&line](const char* part) { return line.find(part) != std::string::npos; };
    std::string op;
    if (c.tool == "fbinst") {
        std::vector<std::string> words;
        std::string word;
        for (char ch : line) {
            if (ch == ' ') {
                if (!word.empty()) words.push_back(word);
                word.clear();
            } else {
                word += ch;
            }
        }
        if (!word.empty()) words.push_back(word);
        for (std::size_t i = 0; i + 1 < words.size(); ++i)
            if (words[i].rfind("(hd", 0) == 0) {
                op = words[i + 1];
                break;
            }
        if (op == "format") {
            if (has("--raw")) op += " raw";
            if (has("--zip")) op += " zip";
        }
    } else if (c.tool == "partassist") {
        op = has("/cre") ? "create" : has("/resize") ? "resize" : has("/delfiles") ? "delfiles" : has("/del") ? "delete"
           : has("/fmt") ? "format" : has("/init") ? "init" : has("/src") ? "copy" : has("/list") ? "list" : "?";
    } else if (c.tool == "gdisk") {
        op = has("/wipe") ? "wipe" : has("/cre") ? (has("/ntfs") ? "create ntfs" : "create") : has("/del") ? "delete" : "?";
    } else if (c.tool == "bootice") {
        op = has("/activate") ? "activate" : has("/firstpart") ? "firstpart" : has("/assign_letter") ? "letter" : "?";
    } else if (c.tool == "bcdedit") {
        for (const char* cmd : {"/copy", "/create", "/set", "/deletevalue", "/delete", "/default", "/timeout", "/displayorder"})
            if (has(cmd)) {
                op = cmd + 1;
                break;
            }
    }
    std::string out = c.tool;
    if (!op.empty()) out += " " + op;
    if (c.exit_code != 0) out += " !" + std::to_string(c.exit_code);
    return out;
}

// The tools' calls in order (the world's own records of letters and
// broadcasts left out), a run of the same call counted ("fbinst add x7").
std::vector<std::string> Golden(const std::vector<world::CallRecord>& calls) {
    std::vector<std::string> out;
    std::string last;
    int count = 0;
    auto flush = [&] {
        if (count == 0) return;
        out.push_back(count == 1 ? last : last + " x" + std::to_string(count));
    };
    for (const world::CallRecord& c : calls) {
        if (c.tool == "mountmgr" || c.tool == "shell") continue;
        const std::string op = Operation(c);
        if (op == last) {
            ++count;
            continue;
        }
        flush();
        last = op;
        count = 1;
    }
    flush();
    return out;
}

std::string Joined(const std::vector<std::string>& lines) {
    std::string out;
    for (const std::string& l : lines) out += "  \"" + l + "\",\n";
    return out;
}

// ---------------------------------------------------------------- what the stick holds

struct Entry {
    std::uint8_t type;
    std::int64_t start_mb;   // from the disk's start; -1: not checked
    std::int64_t length_mb;  // -1: to the end of the disk
    bool active;
    bool operator==(const Entry&) const = default;
};

std::string Describe(const std::vector<Entry>& entries) {
    std::string out;
    char line[96];
    for (const Entry& e : entries) {
        std::snprintf(line, sizeof line, "{0x%02X, %lld, %lld, %s} ", e.type, static_cast<long long>(e.start_mb),
                      static_cast<long long>(e.length_mb), e.active ? "true" : "false");
        out += line;
    }
    return out;
}

// The stick's MBR entries as the world reads them from its image; a partition
// reaching the disk's end is given as length -1.
std::vector<Entry> TableOf(const world::World& world) {
    std::vector<Entry> out;
    const Result<world::TableState> table = world::ReadEntries(world, kStick);
    EXPECT_TRUE(table) << table.error;
    if (!table) return out;
    EXPECT_EQ(table->style, world::TableStyle::Mbr);
    for (const world::TableEntry& e : table->entries) {
        const std::int64_t end = e.start + e.length;
        // The last MiB may stay unused (alignment).
        const bool to_end = end > kStickSize - MiB;
        out.push_back({e.mbr_type, e.start / MiB, to_end ? -1 : e.length / MiB, e.active});
    }
    return out;
}

// The hidden area's directory as the stand-in keeps it (sectors 2..63 of the
// image: "KVFBDIR1" and one "<p|e>\t<sector>\t<size>\t<time>\t<name>" line a
// file); each name with "p" or "e" in front. Empty without an area.
std::vector<std::string> AreaFiles(const world::World& world) {
    std::vector<std::string> out;
    const auto bytes = world.ReadImage(kStick, 0x100, 8);
    if (!bytes || std::string(bytes->begin(), bytes->end()) != "KVFBAREA") return out;
    const auto dir = world.ReadImage(kStick, 2 * 512, 62 * 512);
    if (!dir) return out;
    std::string text(dir->begin(), dir->end());
    text = text.substr(0, text.find('\0'));
    if (text.rfind("KVFBDIR1\n", 0) != 0) return {"(bad directory)"};
    std::size_t at = 9;
    while (at < text.size()) {
        const std::size_t nl = text.find('\n', at);
        const std::string line = text.substr(at, nl == std::string::npos ? std::string::npos : nl - at);
        at = nl == std::string::npos ? text.size() : nl + 1;
        std::vector<std::string> fields;
        std::size_t f = 0;
        for (std::size_t tab; (tab = line.find('\t', f)) != std::string::npos; f = tab + 1) fields.push_back(line.substr(f, tab - f));
        fields.push_back(line.substr(f));
        if (fields.size() == 5) out.push_back(fields[0] + " " + fields[4]);
    }
    std::sort(out.begin(), out.end());
    return out;
}

// Files below a folder, relative, with "\" and sorted; folders end with "\".
std::vector<std::string> TreeOf(const std::string& folder) {
    std::vector<std::string> found;
    FindFilesExOptions options;
    options.add_folders = true;
    FindFilesEx(ExcludeTrailingBackslash(folder), options, found);
    std::vector<std::string> out;
    const std::string base = IncludeTrailingBackslash(folder);
    for (const std::string& f : found) {
        std::string rel = f.substr(std::min(base.size(), f.size()));
        if (DirectoryExists(f)) rel += "\\";
        out.push_back(rel);
    }
    std::sort(out.begin(), out.end());
    return out;
}

std::optional<world::PartitionState> PartitionOf(const world::World& world, int index) {
    const auto state = world.Load();
    if (!state) return std::nullopt;
    const world::DiskState* d = state->Disk(kStick);
    if (!d) return std::nullopt;
    for (const world::PartitionState& p : d->partitions)
        if (p.index == index) return p;
    return std::nullopt;
}

std::string ContentOf(const world::World& world, int index) {
    const auto p = PartitionOf(world, index);
    return p ? world.ContentPath(*p) : std::string();
}

const char* const kCategories[] = {"U盘工具", "办公软件", "备份还原", "磁盘光盘", "辅助工具", "驱动工具", "杀毒软件",
                                   "输入法", "数据恢复", "图形图像", "网络工具", "文件校验", "硬件检测"};

// ---------------------------------------------------------------- the program

// The program folder with the kit's components, their fingerprints in the
// hash list and the kit's update document as the cached one (the branch's
// sizes come from it); statistics off and no reachable service. Shared by
// every run; the tools the system brings are stand-ins in System32.
struct Home {
    test::ScratchFolder scratch{"stickflow"};
    std::string home;
    std::unique_ptr<TAppConfig> config;
    std::vector<std::string> placed;
    std::string oscdimg_log;
    bool ok = false;

    static void Copy(const std::string& from, const std::string& to) {
        ForceDirectories(ExtractFilePath(to));
        EXPECT_TRUE(::CopyFileW(ToWide(from).c_str(), ToWide(to).c_str(), FALSE)) << from << " -> " << to;
    }

    Home() {
        if (!FileExists(KitFolder() + "update.json")) return;
        home = scratch / "Kelvarin 程序\\";
        ForceDirectories(home + "Data");
        WriteFileAtomic(home + "Kelvarin.exe", "program");
        {
            IniFile ini(home + "Data\\Config");
            ini.WriteBool("Config", "General", true);
            ini.WriteString("Services", "Statistics", "0");
            ini.WriteString("Services", "UpdateServer", "http://127.0.0.1:9/");
            ini.WriteString("Services", "UpdateFallback", "http://127.0.0.1:9/");
            ini.WriteString("Services", "ProbeAddress", "http://127.0.0.1:9/");
        }
        AppConfigHooks hooks;
        hooks.program_file = home + "Kelvarin.exe";
        hooks.params = std::vector<std::string>{};
        hooks.temp_root = scratch.path();
        hooks.show_message = [](const std::string& text, const std::string&, MessageIcon) {
            ADD_FAILURE() << "configuration message: " << text;
        };
        config = std::make_unique<TAppConfig>(std::move(hooks));
        config->SetVersionChanged(false);
        Copy(test::TestExeFolder() + "\\7za.dll", config->BinDir + "7za.dll");
        std::vector<std::string> kit;
        FindFiles(KitFolder() + "Data", kit);
        const std::string kit_data = KitFolder() + "Data\\";
        for (const std::string& file : kit) Copy(file, home + "Data\\" + file.substr(kit_data.size()));
        for (const auto& [set, folder] : std::vector<std::pair<std::string, std::string>>{
                 {"Tools", config->BinDir}, {"Oscdimg", config->BinDir + "Oscdimg\\"}}) {
            const Status s = TSevenZipClass::Extract(*config, KitFolder() + "sets\\" + set + ".7z", folder,
                                                     SelectMode::Include, {}, ComponentArchivePassword(*config));
            EXPECT_TRUE(s.ok) << set << ": " << s.error;
        }
        std::vector<std::string> files;
        FindFiles(home + "Data", files);
        for (const std::string& file : files)
            if (!SameText(ExtractFileName(file), "Config")) config->RecordFileHash(file);
        config->RecordFileHash(home + "Kelvarin.exe");
        const Result<std::string> document = ReadFileBytes(KitFolder() + "update.json");
        EXPECT_TRUE(document) << document.error;
        if (document) config->SetBranch(*document);

        // The system's own tools.
        const std::string sys = GetSystemDir() + "\\";
        for (const auto& [standin, name] : std::vector<std::pair<std::string, std::string>>{
                 {"format", "format.com"}, {"chkdsk", "chkdsk.exe"}, {"bcdedit", "bcdedit.exe"}}) {
            Copy(test::StandInPath(standin), sys + name);
            placed.push_back(sys + name);
        }
        Copy(test::TestExeFolder() + "\\standins\\fmifs.dll", sys + "fmifs.dll");
        placed.push_back(sys + "fmifs.dll");
        // The ISO builder's stand-in writes its images through the host's xorriso.
        oscdimg_log = scratch / "oscdimg";
        ForceDirectories(oscdimg_log);
        ::SetEnvironmentVariableW(L"KELVARIN_XORRISO_BRIDGE",
                                  ToWide(test::TestExeFolder() + "\\standins\\xorriso-bridge.sh").c_str());
        ::SetEnvironmentVariableW(L"KELVARIN_OSCDIMG_LOG", ToWide(oscdimg_log).c_str());
        ok = !::testing::Test::HasFailure();
    }
    ~Home() {
        for (const std::string& file : placed) ::DeleteFileW(ToWide(file).c_str());
        ::SetEnvironmentVariableW(L"KELVARIN_OSCDIMG_LOG", nullptr);
    }
};

// What one run of a task left: the message the work thread ended with, the
// boxes shown, the step texts reported, the flags of the last attempt.
struct Outcome {
    bool ended = false;
    std::string error;
    std::vector<std::string> boxes;
    std::vector<std::string> steps;
    std::vector<long long> step_ms;  // when each step came (test::LogCapture::NowMs)
    bool retry_requested = false, alt_layout = false, ud_retry = false, busy_retry = false;
    int attempts = 0;
    std::vector<world::CallRecord> calls;  // this run's
    ULONGLONG started_ms = 0, ended_ms = 0; // the task queued, its end reported (for the benchmark)
    long long started_at = 0, ended_at = 0;  // the same in test::LogCapture::NowMs
};

enum class Run { Make, Upgrade, Restore };

struct Settings {
    Run run = Run::Make;
    BootLayout layout = BootLayout::Fbinst;
    FileSystem file_system = FileSystem::Fat32;
    bool efi = false;
    UsbMode mode = UsbMode::Hdd;
};

// Public: the scenario table's steps use it.
class StickFlow : public ::testing::Test {
public:
    static void SetUpTestSuite() { home_ = new Home; }
    static void TearDownTestSuite() {
        delete home_;
        home_ = nullptr;
    }

    test::ScratchFolder scratch{"stickworld"};
    std::unique_ptr<world::TestWorld> w;
    world::DiskDigest system_digest;
    test::LogCapture log;
    std::vector<Entry> table_before;  // the stick's table before the run
    std::size_t calls_at_swap = 0;

    void SetUp() override {
        ASSERT_NE(home_, nullptr);
        ASSERT_TRUE(home_->ok) << "the fixture kit is missing or could not be set up: " << KitFolder();
        ASSERT_TRUE(scratch.ok());
        w = std::make_unique<world::TestWorld>(scratch.path());
        ASSERT_TRUE(w->ok());
        ASSERT_TRUE(w->AddSystemDisk(SystemDiskSize()));
        const auto digest = w->Digest(0);
        ASSERT_TRUE(digest) << digest.error;
        system_digest = *digest;
        world::DiskDescription stick;
        stick.number = kStick;
        stick.size = kStickSize;
        stick.partitions = {world::MbrPart(0x0C, "FAT32", "USB", 0, "K")};
        ASSERT_TRUE(w->AddDisk(stick));
    }
    void TearDown() override {
        if (w) {
            EXPECT_TRUE(w->Untouched(0, system_digest)) << "the system disk changed";
        }
        if (HasFailure()) std::fprintf(stderr, "--- program log ---\n%s", log.Text().c_str());
        w.reset();
    }
    const world::World& world() { return w->world(); }
    // Small: every run digests it whole to prove it untouched.
    virtual std::int64_t SystemDiskSize() const { return 64 * MiB; }

    // Runs one task in the program's main window as the page starts it, and
    // serves the window until it ended and its last box was answered.
    // `on_step` sees each step text on the main thread while the task waits.
    Outcome RunTask(const Settings& s, BoxAnswerer::Rule rule = Answers(),
                    std::function<void(const std::string& step)> on_step = {}) {
        Outcome out;
        const std::size_t calls_before = w->Calls().size();
        ProgramMainWindow program(*home_->config);
        EXPECT_TRUE(program.Ready());
        TKelvarin& win = program.Window();
        EXPECT_TRUE(win.Create());
        TWorkThread& worker = win.Worker();
        auto boxes = std::make_unique<BoxAnswerer>(std::move(rule));
        win.FirstShow();
        // The start's own tasks (the disk list, the network probe) first.
        EXPECT_TRUE(ServeUntil([&] { return worker.Running() && worker.TaskCount() == 0; }, 120000));

        auto shown = std::move(worker.Events.OnProgressChanged);
        worker.Events.OnProgressChanged = [&out, shown, on_step](const ProgressRecord& r) {
            if (r.kind >= tkRestoreUSBSpace && r.kind <= tkUpgradeUSB && !r.text.empty() &&
                (out.steps.empty() || out.steps.back() != r.text)) {
                out.steps.push_back(r.text);
                out.step_ms.push_back(test::LogCapture::NowMs());
                if (r.text.find("重试") != std::string::npos) ++out.attempts;
                if (on_step) on_step(r.text);
            }
            if (shown) shown(r);
        };
        auto ended = [&out, &worker](auto original) {
            return [&out, &worker, original](TTaskThread& task) {
                out.ended = true;
                out.ended_ms = ::GetTickCount64();
                out.ended_at = test::LogCapture::NowMs();
                out.error = worker.ErrorText;
                out.retry_requested = task.RetryRequested;
                out.alt_layout = task.AltLayoutRetry;
                out.ud_retry = task.UDRetry;
                out.busy_retry = task.BusyRetry;
                if (original) original(task);
            };
        };
        worker.Events.OnUSBMade = ended(std::move(worker.Events.OnUSBMade));
        worker.Events.OnUSBUpgraded = ended(std::move(worker.Events.OnUSBUpgraded));
        worker.Events.OnUSBSpaceRestored = ended(std::move(worker.Events.OnUSBSpaceRestored));
        // An upgrade the user declined ends with its question.
        auto prepared_shown = std::move(worker.Events.OnUpgradePrepared);
        worker.Events.OnUpgradePrepared = [&out, prepared_shown](bool confirmed) {
            if (!confirmed) out.ended = true;
            if (prepared_shown) prepared_shown(confirmed);
        };

        // The stick as the program's disk manager lists it (the start's rescan).
        TDiskManager& disks = program.Disks().Disks();
        const PDiskInfo info = disks.Items(kStick);
        EXPECT_TRUE(info) << "the stick is not listed";
        if (!info) return out;
        const DiskIdentity identity = disks.IdentityOf(*info);

        out.started_ms = ::GetTickCount64();
        out.started_at = test::LogCapture::NowMs();
        switch (s.run) {
            case Run::Make: {
                MakeUSBArgs args;
                args.disk = identity;
                args.usb_mode = s.mode;
                args.boot_layout = s.layout;
                args.extend_efi = s.efi;
                args.file_system = s.file_system;
                args.client_id = "0123456789abcdef0123456789abcdef";
                worker.StartMakeUSB(args);
                break;
            }
            case Run::Upgrade: worker.StartPrepareUpgradeUSB(identity, "Kingston DataTraveler 3.0 (8.0 GB)"); break;
            case Run::Restore: worker.StartRestoreUSBSpace(identity); break;
        }
        // Every end shows a box; it is answered before the run counts as over.
        EXPECT_TRUE(ServeUntil([&] {
            return out.ended && worker.TaskCount() == 0 && !boxes->Texts().empty() &&
                   !::FindWindowW(L"#32770", nullptr);
        })) << "the task did not end; steps: " << Joined(out.steps);
        // The end's box was answered; let the window settle.
        ServeUntil([&] { return worker.TaskCount() == 0; }, 10000);
        out.boxes = boxes->Texts();
        boxes.reset();
        HWND hwnd = win.Handle();
        win.Close();
        ServeUntil([hwnd] { return !::IsWindow(hwnd); }, 60000);
        const std::vector<world::CallRecord> all = w->Calls();
        out.calls.assign(all.begin() + static_cast<std::ptrdiff_t>(std::min(calls_before, all.size())), all.end());
        return out;
    }

    // --- What a made stick holds ---
    void ExpectTable(const std::vector<Entry>& expected) {
        const std::vector<Entry> table = TableOf(world());
        EXPECT_EQ(table, expected) << "table: " << Describe(table);
    }
    void ExpectAreaFiles() {
        const std::vector<std::string> files = AreaFiles(world());
        std::set<std::string> names;
        for (const std::string& f : files) names.insert(f);
        // The menu, the files of the boot menu's folder (named by their path
        // below it), the PE images as ISOs, the tools image, all extended; the
        // version marker in the primary part.
        for (const char* name : {"p fb.cfg", "e GRLDR", "e VODU/Desk.jpg", "e VODU/GRUB/MENU.LST", "e VODU/GRUB/MESSAGE",
                                 "e VODU/IMGS/DOS.IMG", "e VODU/IMGS/SUPPORT.IMG", "e VODU/10PEx64.iso",
                                 "e VODU/8PEx86.iso", "e VODU/03PE.iso", "e VODU/ExTools.wim"})
            EXPECT_TRUE(names.count(name)) << name << " is not in the hidden area:\n" << Joined(files);
        // "Ver_<program>_<tag>_<hidden-area version>"; the test's program file has no version.
        const auto marker = std::find_if(files.begin(), files.end(), [](const std::string& f) {
            return f.rfind("p VODU/Ver_", 0) == 0 && f.size() > 9 && f.substr(f.size() - 9) == "_20240502";
        });
        EXPECT_NE(marker, files.end()) << "no version marker in the primary area:\n" << Joined(files);
        EXPECT_EQ(files.size(), 12u) << Joined(files);
    }
    void ExpectNoArea() { EXPECT_EQ(AreaFiles(world()), std::vector<std::string>{}); }
    void ExpectEfiFiles() {
        const std::string root = ContentOf(world(), 1);
        ASSERT_FALSE(root.empty()) << "no EFI partition";
        const std::vector<std::string> tree = TreeOf(root);
        for (const char* f : {"efi\\boot\\bootx64.efi", "efi\\microsoft\\boot\\BCD", "efi\\microsoft\\boot\\B32",
                              "boot\\Boot.sdi", "boot\\10PE64.wim", "boot\\8PE32.wim", "EFI\\IEFI.EFI",
                              "EFI\\tools\\shellx64.efi"}) {
            const bool there = std::any_of(tree.begin(), tree.end(), [f](const std::string& t) { return SameText(t, f); });
            EXPECT_TRUE(there) << f << " is not on the EFI partition:\n" << Joined(tree);
        }
        const auto p = PartitionOf(world(), 1);
        ASSERT_TRUE(p);
        EXPECT_EQ(p->label, "EFI");
        EXPECT_TRUE(p->letter.empty()) << "the EFI partition keeps letter " << p->letter;
    }
    void ExpectDataPartition(const std::string& fs) {
        const auto p = PartitionOf(world(), 0);
        ASSERT_TRUE(p) << "no data partition";
        EXPECT_EQ(p->fs, fs);
        const std::string root = IncludeTrailingBackslash(world().ContentPath(*p));
        // The label is set through the system, which keeps it in the drive's
        // root (the world's record stays the format's).
        const Result<std::string> label = ReadFileBytes(root + ".windows-label");
        EXPECT_EQ(label ? Trim(*label) : p->label, "KelvarinU盘");
        const std::string k = root + "KVR\\";
        for (const char* f : {"Icon.ico", "Desktop.ini", "说明.txt", "Data.dat", "我的工具\\Icon.ico",
                              "我的工具\\Desktop.ini", "我的工具\\说明.txt"})
            EXPECT_TRUE(FileExists(k + f)) << "KVR\\" << f << " is missing";
        for (const char* c : kCategories) EXPECT_TRUE(DirectoryExists(k + "我的工具\\" + c)) << c;
        EXPECT_EQ(TreeOf(k + "我的工具").size(), std::size(kCategories) + 3);
        EXPECT_TRUE(DirectoryExists(k + "Soft"));
        EXPECT_TRUE(FileExists(k + "BCDRV\\NetCard\\Intel\\e1000.sys")) << Joined(TreeOf(k + "BCDRV"));
        for (const char* gone : {"EFI", "VODU", "我的工具"}) EXPECT_FALSE(DirectoryExists(root + gone)) << gone;
    }
    // The version records on the stick: the data partition's, the hidden
    // area's and, with an EFI partition, the EFI partition's.
    void ExpectRecords(bool efi) {
        const auto p = PartitionOf(world(), 0);
        ASSERT_TRUE(p);
        const Result<std::string> bytes = ReadFileBytes(world().ContentPath(*p) + "\\KVR\\Data.dat");
        ASSERT_TRUE(bytes) << "no KVR\\Data.dat: " << bytes.error;
        const VersionRecordsDoc doc =
            VersionRecordsDoc::FromFileBytes(*bytes, [](std::string_view s) { return FromAnsi(std::string(s)); });
        EXPECT_EQ(doc.Version(4).value_or("-"), "20240501") << doc.ToText();
        if (efi) {
            EXPECT_EQ(doc.Version(6).value_or("-"), "20240503") << doc.ToText();
        } else {
            EXPECT_FALSE(doc.Version(6)) << doc.ToText();
        }
    }

    static Home* home_;
};
Home* StickFlow::home_ = nullptr;

// A clean end: the success question, no message, no retry.
void ExpectMade(const Outcome& out, const char* success = "恭喜您，启动U盘制作成功！") {
    EXPECT_TRUE(out.ended);
    EXPECT_EQ(out.error, "");
    ASSERT_FALSE(out.boxes.empty());
    EXPECT_EQ(out.boxes.back().rfind(success, 0), 0u) << out.boxes.back();
    EXPECT_FALSE(out.retry_requested);
}

void ExpectCalls(const Outcome& out, const std::vector<std::string>& golden) {
    const std::vector<std::string> got = Golden(out.calls);
    EXPECT_EQ(got, golden) << "calls:\n" << Joined(got);
}

// ---------------------------------------------------------------- the scenarios

// One run: the settings, what comes before it (faults, a stick made
// earlier), how the boxes are answered, what happens at a step (on the main
// thread, while the task waits for it), and what the end and the world show.
struct Scenario {
    const char* name;
    Settings settings;
    std::function<void(StickFlow&)> before;
    std::vector<std::pair<std::string, int>> answers;
    std::function<void(StickFlow&, const std::string& step)> on_step;
    std::function<void(StickFlow&, const Outcome&)> check;
};

void PrintTo(const Scenario& s, std::ostream* os) { *os << s.name; }

class StickFlowScenario : public StickFlow, public ::testing::WithParamInterface<Scenario> {};

TEST_P(StickFlowScenario, EndsAsItShould) {
    const Scenario& s = GetParam();
    if (s.before) s.before(*this);
    if (HasFatalFailure()) return;
    std::function<void(const std::string&)> on_step;
    if (s.on_step) on_step = [this, &s](const std::string& step) { s.on_step(*this, step); };
    const Outcome out = RunTask(s.settings, Answers(s.answers), on_step);
    ASSERT_TRUE(out.ended);
    s.check(*this, out);
}

const std::int64_t kDisk = kStickSize / MiB;
// The data partition behind the area of the hidden-area layout.
const std::int64_t kAreaEnd = (kPrimary / MiB) + kUD;

Settings Make(BootLayout layout, FileSystem fs, bool efi) {
    Settings s;
    s.layout = layout;
    s.file_system = fs;
    s.efi = efi;
    return s;
}
Settings Upgrade() {
    Settings s;
    s.run = Run::Upgrade;
    return s;
}
Settings Restore() {
    Settings s;
    s.run = Run::Restore;
    return s;
}

world::Fault ToolFault(const char* op, std::uint32_t code, const char* output = "", int nth = 1) {
    world::Fault f;
    f.op = op;
    f.nth = nth;
    f.exit_code = code;
    f.output = output;
    return f;
}

// A stick made earlier by the program, as the upgrade and the restore find it.
std::function<void(StickFlow&)> MadeBefore(bool efi) {
    return [efi](StickFlow& t) {
        const Outcome made = t.RunTask(Make(BootLayout::Fbinst, FileSystem::Fat32, efi));
        ASSERT_EQ(made.error, "") << "the stick could not be made first";
        t.table_before = TableOf(t.world());
    };
}

// A made stick: the end, the table, the area, the EFI partition, the data
// partition and its records, the calls.
std::function<void(StickFlow&, const Outcome&)> MadeStick(std::vector<Entry> table, const char* fs, bool efi,
                                                          std::vector<std::string> calls,
                                                          const char* success = "恭喜您，启动U盘制作成功！") {
    return [=](StickFlow& t, const Outcome& out) {
        ExpectMade(out, success);
        t.ExpectTable(table);
        t.ExpectAreaFiles();
        if (efi) t.ExpectEfiFiles();
        t.ExpectDataPartition(fs);
        t.ExpectRecords(efi);
        ExpectCalls(out, calls);
    };
}

bool Reported(const Outcome& out, const std::string& step) {
    return std::find(out.steps.begin(), out.steps.end(), step) != out.steps.end();
}

const Entry kDataFat32{0x0C, kAreaEnd, -1, false};
// FORMAT (the stand-in) leaves the type byte as the hidden-area tool wrote it.
const Entry kDataNtfs{0x0C, kAreaEnd, -1, false};
const Entry kEfiAtEnd{0x1B, kDisk - kEfi, -1, false};

const std::vector<Scenario> kScenarios = {
    // --- Making, each layout ---
    {"hidden area, FAT32, no EFI", Make(BootLayout::Fbinst, FileSystem::Fat32, false), {}, {}, {},
     MadeStick({kDataFat32}, "FAT32", false,
               {"fmifs.chkdsk", "partassist list", "fbinst format", "partassist list", "fbinst add-menu",
                "fbinst add x11", "fbinst info", "partassist list"})},
    {"hidden area, FAT32, EFI", Make(BootLayout::Fbinst, FileSystem::Fat32, true), {}, {}, {},
     MadeStick({{0x0C, kAreaEnd, kDisk - kAreaEnd - kEfi, false}, kEfiAtEnd}, "FAT32", true,
               {"fmifs.chkdsk", "partassist list", "fbinst format", "partassist resize", "partassist list",
                "partassist create", "fbinst add-menu", "fbinst add x11", "fbinst info", "partassist list"})},
    {"hidden area, NTFS, no EFI", Make(BootLayout::Fbinst, FileSystem::Ntfs, false), {}, {}, {},
     MadeStick({kDataNtfs}, "NTFS", false,
               {"fmifs.chkdsk", "partassist list", "fbinst format", "partassist list", "format", "fbinst add-menu",
                "fbinst add x11", "fbinst info", "partassist list"})},
    {"hidden area, NTFS, EFI", Make(BootLayout::Fbinst, FileSystem::Ntfs, true), {}, {}, {},
     MadeStick({{0x0C, kAreaEnd, kDisk - kAreaEnd - kEfi, false}, kEfiAtEnd}, "NTFS", true,
               {"fmifs.chkdsk", "partassist list", "fbinst format", "partassist resize", "partassist list",
                "partassist create", "format", "fbinst add-menu", "fbinst add x11", "fbinst info", "partassist list"})},
    {"partition table, FAT32, EFI", Make(BootLayout::GDisk, FileSystem::Fat32, true), {}, {}, {},
     MadeStick({{0x0C, 1 + kUD, kDisk - 1 - kUD - kEfi, true}, {0x0C, kDisk - kEfi, -1, false}}, "FAT32", true,
               {"fmifs.chkdsk", "gdisk wipe", "gdisk create x3", "bootice firstpart", "bootice activate", "gdisk delete",
                "fbinst format", "partassist list", "fbinst add-menu", "fbinst add x11", "fbinst info",
                "partassist list"})},

    {"partition table, NTFS, no EFI", Make(BootLayout::GDisk, FileSystem::Ntfs, false), {}, {}, {},
     MadeStick({{0x07, 1 + kUD, -1, true}}, "NTFS", false,
               {"fmifs.chkdsk", "gdisk wipe", "gdisk create", "gdisk create ntfs", "bootice firstpart",
                "bootice activate", "gdisk delete", "fbinst format", "partassist list", "fbinst add-menu",
                "fbinst add x11", "fbinst info", "partassist list"})},

    // --- Upgrading and restoring a stick made earlier ---
    {"upgrade, EFI partition large enough", Upgrade(), MadeBefore(true), {{"您确定要免格升级吗", IDOK}}, {},
     [](StickFlow& t, const Outcome& out) {
         ExpectMade(out, "恭喜您，启动U盘升级成功！");
         ASSERT_FALSE(out.boxes.empty());
         EXPECT_NE(out.boxes.front().find("即将升级U盘中的启动文件"), std::string::npos) << out.boxes.front();
         t.ExpectTable(t.table_before);  // no partition touched
         t.ExpectAreaFiles();
         t.ExpectEfiFiles();
         t.ExpectDataPartition("FAT32");
         t.ExpectRecords(true);
         ExpectCalls(out, {"fbinst info", "fbinst clear", "fbinst add-menu", "fbinst add x11", "fbinst info",
                           "partassist list"});
     }},
    {"upgrade, no EFI partition, extended", Upgrade(), MadeBefore(false), {{"是否扩展EFI启动支持", IDYES}}, {},
     [](StickFlow& t, const Outcome& out) {
         ExpectMade(out, "恭喜您，启动U盘升级成功！");
         t.ExpectTable({{0x0C, kAreaEnd, kDisk - kAreaEnd - kEfi, false}, kEfiAtEnd});
         t.ExpectAreaFiles();
         t.ExpectEfiFiles();
         t.ExpectDataPartition("FAT32");
         t.ExpectRecords(true);
         ExpectCalls(out, {"fbinst info", "fbinst clear", "partassist resize x2", "partassist create", "fbinst add-menu",
                           "fbinst add x11", "fbinst info", "partassist list"});
     }},
    {"restore", Restore(), MadeBefore(true), {}, {},
     [](StickFlow& t, const Outcome& out) {
         EXPECT_EQ(out.error, "");
         ASSERT_FALSE(out.boxes.empty());
         EXPECT_EQ(out.boxes.back(), "还原U盘空间成功！");
         t.ExpectTable({{0x0C, 1, -1, false}});
         t.ExpectNoArea();
         ExpectCalls(out, {"fmifs.chkdsk", "partassist list", "fbinst info", "fbinst format raw", "partassist init",
                           "gdisk create", "partassist list"});
     }},

    // --- Injected failures ---
    {"plain failure: the other layout", Make(BootLayout::Fbinst, FileSystem::Fat32, true),
     [](StickFlow& t) { ASSERT_TRUE(t.w->AddFault(ToolFault("fbinst.format", 1, "Fbinst: error: write error\r\n"))); },
     {}, {},
     [](StickFlow& t, const Outcome& out) {
         ExpectMade(out);
         EXPECT_TRUE(Reported(out, "正在进行第1次重试，请稍候...")) << Joined(out.steps);
         t.ExpectTable({{0x0C, 1 + kUD, kDisk - 1 - kUD - kEfi, true}, {0x0C, kDisk - kEfi, -1, false}});
         t.ExpectAreaFiles();
         t.ExpectEfiFiles();
         ExpectCalls(out, {"fmifs.chkdsk", "partassist list", "fbinst format !1", "fmifs.chkdsk", "gdisk wipe",
                           "gdisk create x3", "bootice firstpart", "bootice activate", "gdisk delete", "fbinst format",
                           "partassist list", "fbinst add-menu", "fbinst add x11", "fbinst info", "partassist list"});
     }},
    {"time-out: another attempt", Make(BootLayout::Fbinst, FileSystem::Fat32, true),
     {}, {},
     // Once the EFI content is due, no letter can be had, so the copy falls
     // back to the partition assistant, which hangs until its time-out; the
     // retry finds the stick as it should be.
     [](StickFlow& t, const std::string& step) {
         if (step == "正在写入EFI区，请稍候...") {
             world::Fault no_letter = ToolFault("define-letter", 5, "", 0);
             ASSERT_TRUE(t.w->AddFault(no_letter));
             world::Fault hang = ToolFault("partassist.copy", 0);
             hang.hang = true;
             ASSERT_TRUE(t.w->AddFault(hang));
         } else if (step == "正在进行第1次重试，请稍候...") {
             ASSERT_TRUE(t.world().ClearFaults());
         }
     },
     [](StickFlow& t, const Outcome& out) {
         ExpectMade(out);
         EXPECT_TRUE(Reported(out, "正在进行第1次重试，请稍候...")) << Joined(out.steps);
         EXPECT_NE(t.log.Text().find("exit code 258"), std::string::npos) << "the copy did not run into its time-out";
         // The hung copy was ended before it could log itself; the retry took
         // the other layout, with EFI.
         t.ExpectTable({{0x0C, 1 + kUD, kDisk - 1 - kUD - kEfi, true}, {0x0C, kDisk - kEfi, -1, false}});
         t.ExpectAreaFiles();
         t.ExpectEfiFiles();
         ExpectCalls(out, {"fmifs.chkdsk", "partassist list", "fbinst format", "partassist resize", "partassist list",
                           "partassist create", "fbinst add-menu", "fbinst add x11", "fbinst info", "fmifs.chkdsk",
                           "gdisk wipe", "gdisk create x3", "bootice firstpart", "bootice activate", "gdisk delete",
                           "fbinst format", "partassist list", "fbinst add-menu", "fbinst add x11", "fbinst info",
                           "partassist list"});
     }},
    {"locked stick, Yes: the same settings again", Make(BootLayout::Fbinst, FileSystem::Fat32, false),
     [](StickFlow& t) { ASSERT_TRUE(t.w->AddFault(ToolFault("fbinst.format", 1, "Fbinst: error: can't lock disk\r\n"))); },
     {{"是否重试", IDYES}}, {},
     [](StickFlow& t, const Outcome& out) {
         ExpectMade(out);
         ASSERT_GE(out.boxes.size(), 2u);
         EXPECT_EQ(out.boxes.front(), "U盘被其他程序占用，U盘文件关闭或安全软件扫描完成后，是否重试？");
         EXPECT_TRUE(Reported(out, "正在进行第1次重试，请稍候...")) << Joined(out.steps);
         t.ExpectTable({kDataFat32});
         t.ExpectAreaFiles();
         ExpectCalls(out, {"fmifs.chkdsk", "partassist list", "fbinst format !1", "format", "fmifs.chkdsk",
                           "partassist list", "fbinst format", "partassist list", "fbinst add-menu", "fbinst add x11",
                           "fbinst info", "partassist list"});
     }},
    {"locked stick, No: the message and no retry", Make(BootLayout::Fbinst, FileSystem::Fat32, false),
     [](StickFlow& t) { ASSERT_TRUE(t.w->AddFault(ToolFault("fbinst.format", 1, "Fbinst: error: can't lock disk\r\n"))); },
     {{"是否重试", IDNO}}, {},
     [](StickFlow& t, const Outcome& out) {
         EXPECT_EQ(out.error, "U盘被其他程序占用，请使用检查U盘可用性或更换USB接口后重试。");
         EXPECT_FALSE(out.busy_retry);
         EXPECT_FALSE(Reported(out, "正在进行第1次重试，请稍候...")) << Joined(out.steps);
         t.ExpectTable({{0x0C, 1, -1, false}});  // the stick as it came: the tool failed before it changed anything
         ExpectCalls(out, {"fmifs.chkdsk", "partassist list", "fbinst format !1"});
     }},
    {"no room after the hidden area: the other USB mode", Make(BootLayout::Fbinst, FileSystem::Fat32, false),
     [](StickFlow& t) { ASSERT_TRUE(t.w->AddFault(ToolFault("fbinst.format-nospace", 0))); },
     {}, {},
     [](StickFlow& t, const Outcome& out) {
         ExpectMade(out);
         t.ExpectTable({kDataFat32});
         t.ExpectAreaFiles();
         // The first format left no data partition; the second attempt, with
         // the other USB mode, prepares the stick again.
         ExpectCalls(out, {"fmifs.chkdsk", "partassist list", "fbinst format", "gdisk create", "partassist list",
                           "fbinst format zip", "partassist list", "fbinst add-menu", "fbinst add x11", "fbinst info",
                           "partassist list"});
     }},
    {"EFI partition missing: one repair pass", Make(BootLayout::Fbinst, FileSystem::Fat32, true),
     // The assistant reports success, but the partition it made is no hidden FAT32 one.
     [](StickFlow& t) { ASSERT_TRUE(t.w->AddFault(ToolFault("partassist.create-unhidden", 0))); },
     {}, {},
     [](StickFlow& t, const Outcome& out) {
         ExpectMade(out);
         EXPECT_FALSE(Reported(out, "正在进行第1次重试，请稍候...")) << "the repair is part of the same attempt";
         t.ExpectTable({{0x0C, kAreaEnd, kDisk - kAreaEnd - kEfi, false}, kEfiAtEnd});
         t.ExpectEfiFiles();
         // The repair: the stick back to one partition, then the layout once more.
         ExpectCalls(out, {"fmifs.chkdsk", "partassist list", "fbinst format", "partassist resize", "partassist list",
                           "partassist create", "fmifs.chkdsk x2", "partassist list", "fbinst info",
                           "fbinst format raw", "partassist init", "gdisk create", "partassist list", "fmifs.chkdsk",
                           "partassist list", "fbinst format", "partassist resize", "partassist list",
                           "partassist create", "fbinst add-menu", "fbinst add x11", "fbinst info",
                           "partassist list"});
     }},
    {"unplugged while the EFI partition is made", Make(BootLayout::Fbinst, FileSystem::Fat32, true),
     [](StickFlow& t) {
         world::Fault f = ToolFault("partassist.resize", 1, "");
         f.unplug = true;
         ASSERT_TRUE(t.w->AddFault(f));
     },
     {}, {},
     [](StickFlow&, const Outcome& out) {
         EXPECT_EQ(out.error.rfind("U盘当前不可使用，请使用检查U盘可用性或更换USB接口后重试。", 0), 0u) << out.error;
         EXPECT_FALSE(out.retry_requested);
         ASSERT_FALSE(out.calls.empty());
         EXPECT_EQ(Operation(out.calls.back()), "partassist resize !1") << "a tool ran after the stick was gone";
         ExpectCalls(out, {"fmifs.chkdsk", "partassist list", "fbinst format", "partassist resize !1"});
     }},
    {"another stick under the same number before the retry", Make(BootLayout::Fbinst, FileSystem::Fat32, true),
     [](StickFlow& t) { ASSERT_TRUE(t.w->AddFault(ToolFault("fbinst.format", 1, "Fbinst: error: write error\r\n"))); },
     {},
     [](StickFlow& t, const std::string& step) {
         if (step != "正在进行第1次重试，请稍候...") return;
         t.calls_at_swap = t.w->Calls().size();
         ASSERT_TRUE(t.world().Update([](world::WorldState& s) {
             s.Disk(kStick)->serial = "OTHER0001";
             return Status::Ok();
         }));
     },
     [](StickFlow& t, const Outcome& out) {
         EXPECT_NE(out.error, "");
         EXPECT_NE(t.calls_at_swap, 0u) << "the retry never started";
         EXPECT_EQ(t.w->Calls().size(), t.calls_at_swap) << "a tool ran on the other stick";
         EXPECT_EQ(out.error, "U盘当前不可使用，请使用检查U盘可用性或更换USB接口后重试。目标磁盘已更换，任务已停止。");
         ExpectCalls(out, {"fmifs.chkdsk", "partassist list", "fbinst format !1"});
     }},
};

INSTANTIATE_TEST_SUITE_P(Stick, StickFlowScenario, ::testing::ValuesIn(kScenarios),
                         [](const ::testing::TestParamInfo<Scenario>& param) {
                             std::string name;
                             for (char c : std::string(param.param.name))
                                 name += std::isalnum(static_cast<unsigned char>(c)) ? c : '_';
                             return name;
                         });


// The newcomer's way: the main window as the program makes it, the stick
// page chosen from the navigation, NTFS chosen from the file-system list's
// menu, make clicked and its question answered; the page's status line
// follows the real task over the stand-ins until the success question.
// Captured at each stage (screenshots/stickflow_page_*.png). The made stick
// is then booted for real through the page's emulator menu.
// The page refuses to start without 1 GB free on the Windows drive.
class StickFlowPage : public StickFlow {
protected:
    std::int64_t SystemDiskSize() const override { return 4096 * MiB; }
};

TEST_F(StickFlowPage, MadeThroughTheStickPage) {
    const std::size_t calls_before = w->Calls().size();
    ProgramMainWindow program(*home_->config);
    ASSERT_TRUE(program.Ready());
    TKelvarin& win = program.Window();
    ASSERT_TRUE(win.Create());
    TWorkThread& worker = win.Worker();
    win.FirstShow();
    ASSERT_TRUE(ServeUntil([&] { return worker.Running() && worker.TaskCount() == 0; }, 120000));

    win.btnUSB.Click();
    win.USBBoot.ButtonAt(TUSBBoot::pgUSB).Click();
    TUSBDevice& page = win.USBBoot.USBDevice;
    ASSERT_TRUE(ServeUntil([&] { return page.SelectedDisk() != nullptr; }, 60000)) << "the stick is not listed";
    EXPECT_EQ(page.cbbUSBDevice.Text().rfind("(hd1) K: ", 0), 0u) << page.cbbUSBDevice.Text();
    {
        test::ModalWatcher menu(L"#32768", [&](HWND m) { test::ChooseInMenu(m, page.Handle(), 3); });
        ::SendMessageW(page.cbbFileSystem.Handle(), BM_CLICK, 0, 0);
    }
    ASSERT_EQ(page.cbbFileSystem.Text(), "NTFS");
    EXPECT_NE(test::SaveScreenshot(win.Handle(), "stickflow_page_chosen"), "");

    std::atomic<int> shots{0};
    BoxAnswerer boxes(Answers(), [&shots](HWND box, const std::string& text) {
        ::Sleep(500);  // let the box paint before it is captured (not a timing check)
        ::RedrawWindow(box, nullptr, nullptr, RDW_INVALIDATE | RDW_UPDATENOW | RDW_ALLCHILDREN);
        test::SaveScreenshot(box, text.find("恭喜您") == 0 ? "stickflow_page_success"
                                                          : "stickflow_page_box" + std::to_string(shots++));
    });
    page.btnMake.Click();

    // The status line as the user sees it, each new text once; two of them captured.
    std::vector<std::string> status;
    ASSERT_TRUE(ServeUntil([&] {
        const std::string now = page.StatusVisible() ? page.StatusText() : std::string();
        if (!now.empty() && (status.empty() || status.back() != now)) {
            status.push_back(now);
            if (status.size() == 2 || now.find("正在写入EFI区") != std::string::npos)
                test::SaveScreenshot(win.Handle(), "stickflow_page_progress" + std::to_string(status.size()));
        }
        const std::vector<std::string> seen = boxes.Texts();
        // Any box but the question and the success ends the wait (the test fails below).
        const bool other = std::any_of(seen.begin(), seen.end(), [](const std::string& t) {
            return t.find("您确定要继续制作吗？") == std::string::npos && t.find("恭喜您") != 0;
        });
        return other || (!seen.empty() && seen.back().find("恭喜您") == 0 && !worker.IsBusy() && page.btnMake.Enabled());
    })) << "the make did not end; boxes:\n" << Joined(boxes.Texts()) << "status:\n" << Joined(status);
    EXPECT_NE(test::SaveScreenshot(win.Handle(), "stickflow_page_after"), "");

    const std::vector<std::string> asked = boxes.Texts();
    ASSERT_EQ(asked.size(), 2u) << Joined(asked);
    EXPECT_NE(asked[0].find("您确定要继续制作吗？"), std::string::npos) << asked[0];
    EXPECT_EQ(asked[1], "恭喜您，启动U盘制作成功！\r\n\r\n是否需要查看教程呢？");
    // The line moved through the task's steps, percentages rising.
    ASSERT_GE(status.size(), 4u) << Joined(status);
    for (const char* step : {"正在格式化分区，请稍候...", "正在写入UD区，请稍候...", "正在写入EFI区，请稍候..."})
        EXPECT_TRUE(std::any_of(status.begin(), status.end(),
                                [step](const std::string& s) { return s.find(step) != std::string::npos; }))
            << step << " never showed:\n" << Joined(status);
    int last = -1;
    for (const std::string& s : status) {
        if (s.empty() || !std::isdigit(static_cast<unsigned char>(s[0]))) continue;  // the closing "完成"
        const int percent = std::atoi(s.c_str());
        EXPECT_GE(percent, last) << Joined(status);
        last = percent;
    }
    EXPECT_FALSE(page.StatusVisible());

    // The stick the page asked for: hidden area, NTFS, EFI partition (8 GiB is room enough).
    ExpectTable({{0x0C, kAreaEnd, kDisk - kAreaEnd - kEfi, false}, kEfiAtEnd});
    ExpectAreaFiles();
    ExpectEfiFiles();
    ExpectDataPartition("NTFS");
    ExpectRecords(true);
    const std::vector<world::CallRecord> all = w->Calls();
    Outcome out;
    out.calls.assign(all.begin() + static_cast<std::ptrdiff_t>(std::min(calls_before, all.size())), all.end());
    ExpectCalls(out, {"fmifs.chkdsk", "partassist list", "fbinst format", "partassist resize", "partassist list",
                      "partassist create", "format", "fbinst add-menu", "fbinst add x11", "fbinst info",
                      "partassist list"});

    // The stick just made, booted by UEFI from the page's emulator menu: the
    // kit's boot menu on the machine's serial console, the stick unchanged.
    const auto before = w->Digest(kStick);
    ASSERT_TRUE(before) << before.error;
    ASSERT_TRUE(ForceDirectories(scratch / "emulator"));
    standin::EmulatorLog emulator(scratch / "emulator");
    {
        test::ModalWatcher menu(L"#32768", [&](HWND m) {
            test::ChooseInMenu(m, page.Handle(), static_cast<int>(EmulatorFirmware::Uefi64) + 1);
        });
        page.btnTest.Click();
    }
    const bool booted = emulator.WaitForConsole(standin::kKitMenuTitle, test::PumpMessages);
    if (HWND machine = standin::FindEmulatorWindow()) ::PostMessageW(machine, WM_CLOSE, 0, 0);
    EXPECT_TRUE(booted) << "console:\n" << emulator.Console() << "\nbridge:\n" << emulator.BridgeOutput();
    EXPECT_TRUE(emulator.WaitForMachineEnd(test::PumpMessages)) << "closing the window left the machine running";
    EXPECT_TRUE(ServeUntil([&] { return !worker.IsBusy() && page.btnMake.Enabled(); }, 120000));
    EXPECT_TRUE(w->Untouched(kStick, *before)) << "the booted stick changed";

    HWND hwnd = win.Handle();
    win.Close();
    ServeUntil([hwnd] { return !::IsWindow(hwnd); }, 60000);
}

// The make benchmark (bench/make/run.sh runs it with a kit of about 1 GB):
// the whole make task on a fresh stick, against copying the same component
// bytes onto the same kind of target (a fresh stick's data partition), one
// after the other in this process. Prints both times and the ratio, and the
// floor of the make: the raw copy plus two more copies of the PE image (the
// make passes the image three times whatever it does: into its ISO, the ISO
// into the hidden area, the image onto the EFI partition).
// With KELVARIN_BENCH_TRACE naming a file beside the test executable, it
// also writes there where the make's time went (bench/make/trace.py reads
// it): the steps and the program log, each line after its time in ms, and
// the tools called.
TEST_F(StickFlow, DISABLED_MakeAgainstRawCopy) {
    std::int64_t bytes = 0;
    std::vector<std::string> components;
    FindFiles(home_->config->FileDir, components);
    std::string image;
    for (const std::string& f : components) {
        bytes += static_cast<std::int64_t>(GetFileSize64(f));
        if (image.empty() || GetFileSize64(f) > GetFileSize64(image)) image = f;
    }

    const Outcome made = RunTask(Make(BootLayout::Fbinst, FileSystem::Fat32, true));
    ASSERT_EQ(made.error, "");
    const double make_s = static_cast<double>(made.ended_ms - made.started_ms) / 1000.0;

    // The baseline: the same bytes onto a second stick of the same kind.
    world::DiskDescription other;
    other.number = 2;
    other.size = kStickSize;
    other.serial = "BENCH0002";
    other.partitions = {world::MbrPart(0x0C, "FAT32", "USB", 0, "L")};
    ASSERT_TRUE(w->AddDisk(other));
    const auto state = world().Load();
    ASSERT_TRUE(state);
    const std::string target = IncludeTrailingBackslash(world().ContentPath(state->Disk(2)->partitions.at(0))) + "raw\\";
    ASSERT_TRUE(ForceDirectories(target));
    const ULONGLONG start = ::GetTickCount64();
    for (const std::string& f : components)
        ASSERT_TRUE(::CopyFileW(ToWide(f).c_str(), ToWide(target + ExtractFileName(f)).c_str(), FALSE)) << f;
    const double copy_s = static_cast<double>(::GetTickCount64() - start) / 1000.0;
    const ULONGLONG extra_start = ::GetTickCount64();
    for (const char* name : {"pass2", "pass3"})
        ASSERT_TRUE(::CopyFileW(ToWide(image).c_str(), ToWide(target + name).c_str(), FALSE)) << image;
    const double floor_s = copy_s + static_cast<double>(::GetTickCount64() - extra_start) / 1000.0;
    std::printf("components %.0f MB: make %.2f s, raw copy %.2f s, ratio %.2f; floor (raw copy + 2 copies of %s) "
                "%.2f s, make/floor %.2f\n",
                static_cast<double>(bytes) / MiB, make_s, copy_s, copy_s > 0 ? make_s / copy_s : 0.0,
                ExtractFileName(image).c_str(), floor_s, floor_s > 0 ? make_s / floor_s : 0.0);

    wchar_t trace_name[260] = {};
    const DWORD n = ::GetEnvironmentVariableW(L"KELVARIN_BENCH_TRACE", trace_name, 260);
    if (n == 0 || n >= 260) return;
    std::string trace = "T " + std::to_string(made.started_at) + " start\n";
    for (std::size_t i = 0; i < made.steps.size() && i < made.step_ms.size(); ++i)
        trace += "S " + std::to_string(made.step_ms[i]) + " " + made.steps[i] + "\n";
    trace += "T " + std::to_string(made.ended_at) + " end\n";
    std::string lines = log.Stamped();
    for (std::size_t at = 0; at < lines.size();) {
        const std::size_t nl = lines.find('\n', at);
        trace += "L " + lines.substr(at, nl - at) + "\n";
        at = nl == std::string::npos ? lines.size() : nl + 1;
    }
    for (const world::CallRecord& c : made.calls) trace += "C " + c.tool + " " + c.cmdline + "\n";
    trace += "R make " + std::to_string(make_s) + " raw " + std::to_string(copy_s) + " floor " +
             std::to_string(floor_s) + "\n";
    EXPECT_TRUE(WriteFileAtomic(test::TestExeFolder() + "\\" + FromWide(trace_name), trace));
}

}  // namespace
}  // namespace kv
