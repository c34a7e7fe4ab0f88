// The download engine against a scripted library, a file system of names
// and a clock the test moves. Each library task follows a script: what its
// queries report after the start, one step per turn of the engine.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <deque>
#include <functional>
#include <future>
#include <map>
#include <memory>
#include <mutex>
#include <set>
#include <sstream>
#include <stdexcept>
#include <string>
#include <vector>

#include "base/Path.h"
#include "base/Text.h"
#include "online/XunleiClass.h"
#include "support/LogCapture.h"

namespace kv {
namespace {

using xl::TaskInfo;

const char kProgram[] = "C:\\Prog\\";
const char kLibraryFile[] = "C:\\Prog\\Data\\Bin\\xldl.dll";
const char kDownloadFolder[] = "C:\\Temp\\kdl-1\\";

TaskInfo Info(std::int32_t state, std::int64_t done, std::int64_t total, std::int32_t fail = 0,
              std::int32_t speed = 0) {
    TaskInfo info{};
    info.State = state;
    info.DownloadedSize = done;
    info.TotalSize = total;
    info.FailCode = fail;
    info.Speed = speed;
    info.Percent = total > 0 ? static_cast<float>(done) / static_cast<float>(total) : 0.0f;
    return info;
}

struct Script {
    std::vector<TaskInfo> steps;  // after the start; the last one repeats
    bool fail_create = false;
    bool reacts_to_stop = true;
    bool reacts_to_force = true;
    bool throws_on_stop = false;    // the library fails inside XL_StopTask
    bool throws_on_delete = false;  // ... inside XL_DeleteTask
    bool never_ends = false;        // not even the library's shut-down ends it
};

// What the library and the file system share: the names of the files that
// exist, one journal of what both were asked, and the clock.
struct World {
    std::uint32_t now = 10000;
    std::set<std::string> files;
    std::set<std::string> folders;
    std::vector<std::string> journal;
    bool loadable = true;
    bool init_ok = true;
    std::function<void()> on_wait;  // what happens elsewhere while the engine waits (a second each)

    struct Task {
        xl::TaskParam param{};
        Script script;
        int pos = -1;
        bool started = false;
        bool deleted = false;
        TaskInfo info{};
        std::uint32_t stop_tick = 0, force_tick = 0;
        std::string Target() const { return Utf16ToUtf8(param.SavePath) + Utf16ToUtf8(param.FileName); }
        std::string Name() const { return Utf16ToUtf8(param.FileName); }
    };
    std::map<std::string, std::deque<Script>> scripts;  // by address; one per creation, the last repeats
    std::vector<Task> tasks;

    bool Has(const std::string& file) const { return files.count(file) != 0; }
    bool Logged(const std::string& line) const {
        return std::find(journal.begin(), journal.end(), line) != journal.end();
    }
    std::ptrdiff_t Position(const std::string& line) const {
        return std::find(journal.begin(), journal.end(), line) - journal.begin();
    }
    int Active() const {
        int n = 0;
        for (const Task& t : tasks) {
            if (!t.deleted && (t.info.State == 3 || t.info.State == 5 || t.info.State == 6)) ++n;
        }
        return n;
    }
    // One step of every running transfer; a finished one leaves its file in place.
    void Advance() {
        for (Task& t : tasks) {
            if (!t.started || t.deleted) continue;
            if (t.pos + 1 < static_cast<int>(t.script.steps.size())) ++t.pos;
            if (t.pos >= 0) t.info = t.script.steps[t.pos];
            if (t.info.State == xl::kStateComplete) {
                files.erase(t.Target() + ".td");
                files.erase(t.Target() + ".td.cfg");
                files.insert(t.Target());
                t.started = false;
            }
        }
    }
};

class FakeLibrary final : public IXlLibrary {
public:
    explicit FakeLibrary(std::shared_ptr<World> world) : w_(std::move(world)) {}
    bool Load(const std::string& path) override {
        w_->journal.push_back("load " + path);
        loaded_ = w_->loadable;
        return loaded_;
    }
    bool Loaded() const override { return loaded_; }
    void Unload() override {
        w_->journal.push_back("unload");
        loaded_ = false;
    }
    bool Init() override {
        w_->journal.push_back("init");
        return w_->init_ok;
    }
    bool UnInit() override {
        w_->journal.push_back("uninit");
        bool all_ended = true;
        for (World::Task& t : w_->tasks) {
            if (t.deleted) continue;
            if (t.script.never_ends) {
                all_ended = false;
            } else {
                t.deleted = true;
                t.started = false;
            }
        }
        return all_ended;
    }
    xl::TaskHandle CreateTask(xl::TaskParam& param) override {
        World::Task task;
        task.param = param;
        auto& queue = w_->scripts[Utf16ToUtf8(param.Url)];
        if (!queue.empty()) {
            task.script = queue.front();
            if (queue.size() > 1) queue.pop_front();
        }
        w_->journal.push_back("create " + task.Name());
        if (task.script.fail_create) return nullptr;
        task.info = Info(xl::kStatePaused, 0, 0);
        w_->tasks.push_back(task);
        return reinterpret_cast<xl::TaskHandle>(static_cast<std::intptr_t>(w_->tasks.size()));
    }
    bool QueryTaskInfoEx(xl::TaskHandle handle, TaskInfo& info) override {
        World::Task* t = Get(handle);
        if (!t || t->deleted) return false;
        info = t->info;
        return true;
    }
    bool StartTask(xl::TaskHandle handle) override {
        World::Task* t = Get(handle);
        w_->journal.push_back("start " + t->Name());
        t->started = true;
        t->pos = -1;
        t->info = Info(xl::kStateStartPending, 0, 0);
        // The transfer keeps its partial data beside the target.
        w_->files.insert(t->Target() + ".td");
        w_->files.insert(t->Target() + ".td.cfg");
        return true;
    }
    bool StopTask(xl::TaskHandle handle) override {
        World::Task* t = Get(handle);
        w_->journal.push_back("stop " + t->Name());
        if (t->script.throws_on_stop) throw std::runtime_error("stop failed");
        t->stop_tick = w_->now;
        if (t->script.reacts_to_stop) Halt(*t);
        return true;
    }
    bool ForceStopTask(xl::TaskHandle handle) override {
        World::Task* t = Get(handle);
        w_->journal.push_back("force " + t->Name());
        t->force_tick = w_->now;
        if (t->script.reacts_to_force) Halt(*t);
        return true;
    }
    bool DeleteTask(xl::TaskHandle handle) override {
        World::Task* t = Get(handle);
        w_->journal.push_back("delete " + t->Name());
        if (t->script.throws_on_delete) throw std::runtime_error("delete failed");
        t->deleted = true;
        t->started = false;
        return true;
    }
    bool DelTempFile(xl::TaskParam& param) override {
        const std::string target = Utf16ToUtf8(param.SavePath) + Utf16ToUtf8(param.FileName);
        w_->journal.push_back("deltemp " + Utf16ToUtf8(param.FileName));
        w_->files.erase(target + ".td");
        w_->files.erase(target + ".td.cfg");
        return true;
    }

private:
    World::Task* Get(xl::TaskHandle handle) {
        const auto index = reinterpret_cast<std::intptr_t>(handle);
        if (index < 1 || index > static_cast<std::intptr_t>(w_->tasks.size())) return nullptr;
        return &w_->tasks[static_cast<std::size_t>(index - 1)];
    }
    static void Halt(World::Task& t) {
        t.started = false;
        t.info.State = xl::kStatePaused;
        t.info.Speed = 0;
    }
    std::shared_ptr<World> w_;
    bool loaded_ = false;
};

class FakeFiles final : public IDownloadFiles {
public:
    explicit FakeFiles(std::shared_ptr<World> world) : w_(std::move(world)) {}
    bool Exists(const std::string& path) override { return w_->Has(path); }
    void Delete(const std::string& path) override {
        if (w_->files.erase(path)) w_->journal.push_back("rm " + ExtractFileName(path));
    }
    bool FolderExists(const std::string& folder) override { return w_->folders.count(folder) != 0; }
    bool MakeFolder(const std::string& folder) override {
        w_->folders.insert(folder);
        return true;
    }
    void RemoveFolder(const std::string& folder) override {
        w_->journal.push_back("rmdir " + folder);
        w_->folders.erase(folder);
        for (auto it = w_->files.begin(); it != w_->files.end();) {
            it = StartsWithText(*it, folder) ? w_->files.erase(it) : std::next(it);
        }
    }
    std::string NewFileName(const std::string& folder) override {
        const std::string name = folder + "kdl" + std::to_string(++counter_) + ".tmp";
        w_->files.insert(name);
        return name;
    }
    std::string NewTempFolderName() override { return kDownloadFolder; }

private:
    std::shared_ptr<World> w_;
    int counter_ = 0;
};

// Moves only when the engine waits.
class FakeClock final : public IClock {
public:
    explicit FakeClock(std::shared_ptr<World> world) : w_(std::move(world)) {}
    std::uint32_t Now() override { return w_->now; }
    void Sleep(std::uint32_t ms) override { w_->now += ms; }
    bool WaitFor(Event& event, std::uint32_t ms) override {
        if (!w_->on_wait) {
            if (!event.IsSet()) w_->now += ms;
            return event.IsSet();
        }
        for (std::uint32_t waited = 0; waited < ms && !event.IsSet(); waited += 1000) w_->on_wait();
        return event.IsSet();
    }

private:
    std::shared_ptr<World> w_;
};

struct Owner final : IDownloadOwner {
    std::string url, file;
    std::int64_t size = 0;
    DownloadHash hash;
    Owner(std::string u, std::string f) : url(std::move(u)), file(std::move(f)) {}
    std::string DownloadUrl() const override { return url; }
    std::string DownloadFile() const override { return file; }
    std::int64_t ExpectedSize() const override { return size; }
    DownloadHash ExpectedHash() const override { return hash; }
};

// The engine over the stand-ins, with every event written to `events`.
struct Rig {
    std::shared_ptr<World> world = std::make_shared<World>();
    std::vector<std::string> events;
    int batches_done = 0, give_ups = 0, stops = 0;
    // Last, so it goes first: its destructor still raises events into the above.
    std::unique_ptr<TXunleiClass> engine;

    explicit Rig(int connections = 4, bool library_present = true) {
        if (library_present) world->files.insert(kLibraryFile);
        XunleiOptions options;
        options.program_folder = kProgram;
        options.connections = connections;
        engine = std::make_unique<TXunleiClass>(std::make_unique<FakeLibrary>(world),
                                                std::make_unique<FakeFiles>(world),
                                                std::make_unique<FakeClock>(world), options);
        auto name = [](TMyDownTaskInfo& t) { return ExtractFileName(t.Target); };
        engine->OnTaskStart = [=, this](TXunleiClass&, TMyDownTaskInfo& t) { events.push_back("started " + name(t)); };
        engine->OnTaskComplete = [=, this](TXunleiClass&, TMyDownTaskInfo& t) {
            events.push_back("complete " + name(t) + " #" + std::to_string(t.Number));
        };
        engine->OnTaskFailed = [=, this](TXunleiClass&, TMyDownTaskInfo& t) {
            events.push_back("failed " + name(t) + " " + std::to_string(t.ErrorCode));
        };
        engine->OnTaskRemoved = [=, this](TXunleiClass&, TMyDownTaskInfo& t) { events.push_back("removed " + name(t)); };
        engine->OnTaskAbandoned = [=, this](TXunleiClass&, TMyDownTaskInfo& t) {
            events.push_back("abandoned " + name(t));
        };
        engine->OnBatchDone = [this](TXunleiClass&) { ++batches_done; };
        engine->OnGiveUp = [this](TXunleiClass&) { ++give_ups; };
        engine->OnStopped = [this](TXunleiClass&) { ++stops; };
    }
    // One turn of the work loop: the transfers move on, a second passes, the engine pumps.
    void Turn(int count = 1) {
        for (int i = 0; i < count; ++i) {
            world->Advance();
            world->now += 1000;
            engine->Pump();
        }
    }
    bool Saw(const std::string& event) const { return std::find(events.begin(), events.end(), event) != events.end(); }
    TMyDownTaskInfo* TaskOf(const Owner& owner) {
        TMyDownTaskInfo* found = nullptr;
        engine->ForEachTask([&](TMyDownTaskInfo& t) {
            if (t.Owner == &owner) found = &t;
        });
        return found;
    }
    void Script(const std::string& url, kv::Script script) { world->scripts[url].push_back(std::move(script)); }
};

const std::vector<TaskInfo> kQuickDownload = {Info(3, 50, 100, 0, 10), Info(4, 100, 100)};

TEST(DownloadErrorText, EveryCodeOfTheTableAndNothingElse) {
    const struct {
        int code;
        const char* text;
    } rows[] = {
        {0, "未知错误"},          {1, "创建文件失败"},       {2, "写文件失败"},
        {3, "读文件失败"},        {4, "重命名失败"},         {5, "文件片校验失败"},
        {6, "文件全文校验失败"},  {7, "删除文件失败失败"},   {16, "无效的DOWN地址"},
        {32, "代理类型未知"},     {33, "代理认证失败"},      {48, "http下载中无ip可用"},
        {34, "服务器证书无效"},   {64, "任务超时"},          {65, "任务取消"},          {66, "MINITP崩溃"},
        {67, "TaskId 非法"},      {8, ""},                   {15, ""},
        {17, ""},                 {68, ""},                  {-1, ""},
        {256 + 16, ""},
    };
    for (const auto& row : rows) EXPECT_EQ(DownloadErrorText(row.code), row.text) << "code " << row.code;
}

TEST(XunleiEngine, StartsOnlyWithALibraryThatLoadsAndInitialises) {
    const struct {
        bool present, loadable, init_ok, started;
    } rows[] = {
        {true, true, true, true},
        {false, true, true, false},
        {true, false, true, false},
        {true, true, false, false},
    };
    for (const auto& row : rows) {
        Rig rig(4, row.present);
        rig.world->loadable = row.loadable;
        rig.world->init_ok = row.init_ok;
        Owner owner("http://dl.example/a.iso", "D:\\img\\a.iso");
        rig.Script(owner.url, {kQuickDownload});
        ASSERT_TRUE(rig.engine->AddTask(owner, TDownKind::OSImage));
        rig.Turn(4);
        SCOPED_TRACE(testing::Message() << row.present << row.loadable << row.init_ok);
        EXPECT_EQ(rig.engine->Started(), row.started);
        EXPECT_EQ(rig.Saw("complete a.iso #1"), row.started);
        if (!row.started) {
            // The task waits in the queue; nothing was asked of the library.
            EXPECT_NE(rig.TaskOf(owner), nullptr);
            EXPECT_FALSE(rig.world->Logged("create a.iso"));
        }
        EXPECT_EQ(rig.world->Logged(std::string("load ") + kLibraryFile), row.present);
    }
}

TEST(XunleiEngine, RefusesTasksWithoutAddressOrFile) {
    const struct {
        const char* url;
        const char* file;
        TDownKind kind;
        bool accepted;
    } rows[] = {
        {"http://dl.example/a.7z", "", TDownKind::Component, true},  // components get a name of their own
        {"https://dl.example/a.iso", "D:\\a.iso", TDownKind::OSImage, true},
        {"", "D:\\a.iso", TDownKind::OSImage, false},
        {"http://dl.example/a.exe", "", TDownKind::Software, false},
        {"ftp://dl.example/a.exe", "D:\\a.exe", TDownKind::Software, false},
        {"file:///C:/a.sys", "D:\\a.sys", TDownKind::Driver, false},
        {"http://dl.example/a", "D:\\a", static_cast<TDownKind>(4), false},
    };
    for (const auto& row : rows) {
        Rig rig;
        Owner owner(row.url, row.file);
        EXPECT_EQ(rig.engine->AddTask(owner, row.kind), row.accepted) << row.url << " " << row.file;
        EXPECT_EQ(rig.TaskOf(owner) != nullptr, row.accepted);
    }
}

TEST(XunleiEngine, ResumesOnlyWithBothPartialFiles) {
    const struct {
        bool td, cfg;
        int resume;
    } rows[] = {{true, true, 1}, {true, false, 0}, {false, true, 0}, {false, false, 0}};
    for (const auto& row : rows) {
        Rig rig(6);
        const std::string target = "D:\\soft\\setup.exe";
        rig.world->files.insert(target);  // an older file under the target's name
        if (row.td) rig.world->files.insert(target + ".td");
        if (row.cfg) rig.world->files.insert(target + ".td.cfg");
        Owner owner("http://dl.example/setup.exe", target);
        ASSERT_TRUE(rig.engine->AddTask(owner, TDownKind::Software));
        rig.engine->Pump();
        SCOPED_TRACE(testing::Message() << "td " << row.td << " cfg " << row.cfg);
        ASSERT_EQ(rig.world->tasks.size(), 1u);
        const xl::TaskParam& param = rig.world->tasks[0].param;
        EXPECT_EQ(param.IsResume, row.resume);
        EXPECT_EQ(param.Connections, 6);
        EXPECT_EQ(Utf16ToUtf8(param.Url), owner.url);
        EXPECT_EQ(Utf16ToUtf8(param.FileName), "setup.exe");
        EXPECT_EQ(Utf16ToUtf8(param.SavePath), "D:\\soft\\");
        // The library replaces it only with a complete, checked file; until
        // then the older file is what the user has.
        EXPECT_TRUE(rig.world->Has(target));
        EXPECT_FALSE(rig.world->Logged("rm setup.exe"));
    }
}

TEST(XunleiEngine, TheOwnersSizeAndHashReachTheLibrary) {
    const struct {
        std::int64_t size;
        DownloadHash hash;
        bool accepted;
        std::int32_t kind;
    } rows[] = {
        {0, {}, true, xl::kHashNone},
        {4096, {xl::kHashFingerprint, "0123456789abcdef0123456789ABCDEF"}, true, xl::kHashFingerprint},
        {-5, {xl::kHashSha1, "A9993E364706816ABA3E25717850C26C9CD0D89D"}, true, xl::kHashSha1},
        {0, {xl::kHashSha1, ""}, true, xl::kHashNone},                              // no hash given after all
        {0, {xl::kHashSha1, std::string(xl::kHashChars, 'A')}, false, xl::kHashNone},  // would be cut: refused
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.hash.hex);
        Rig rig;
        Owner owner("http://dl.example/c.7z", "");
        owner.size = row.size;
        owner.hash = row.hash;
        ASSERT_TRUE(rig.engine->AddTask(owner, TDownKind::Component));
        rig.engine->Pump();
        if (!row.accepted) {
            EXPECT_TRUE(rig.world->tasks.empty());
            EXPECT_EQ(rig.TaskOf(owner), nullptr);
            continue;
        }
        ASSERT_EQ(rig.world->tasks.size(), 1u);
        const xl::TaskParam& param = rig.world->tasks[0].param;
        EXPECT_EQ(param.ExpectedSize, std::max<std::int64_t>(row.size, 0));
        EXPECT_EQ(param.ExpectedHashKind, row.kind);
        EXPECT_EQ(Utf16ToUtf8(param.ExpectedHash), row.kind == xl::kHashNone ? "" : row.hash.hex);
    }
}

TEST(XunleiEngine, HowATransferEnds) {
    const struct {
        const char* story;
        std::vector<TaskInfo> steps;
        int error;  // 0: complete
    } rows[] = {
        {"completes", kQuickDownload, 0},
        {"stops with every byte", {Info(3, 50, 100, 0, 10), Info(6, 100, 100)}, 0},
        {"stops short", {Info(3, 50, 100, 0, 10), Info(6, 60, 100)}, 16},
        {"stops with size unknown", {Info(3, 0, 0, 0, 10), Info(6, 0, 0)}, 16},
        {"pauses by itself", {Info(3, 50, 100, 0, 10), Info(2, 50, 100, 2)}, 2},
        {"fails without a code", {Info(3, 50, 100), Info(7, 50, 100, 0)}, 16},
        {"fails with a code", {Info(3, 50, 100), Info(7, 50, 100, 64)}, 64},
        {"fails before any byte", {Info(7, 0, 0, 48)}, 48},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.story);
        Rig rig;
        Owner owner("http://dl.example/drv.zip", "D:\\drv\\drv.zip");
        rig.Script(owner.url, {row.steps});
        ASSERT_TRUE(rig.engine->AddTask(owner, TDownKind::Driver));
        rig.engine->FinishedEvent().Reset();  // as the driver download does before it waits
        rig.Turn(5);
        EXPECT_TRUE(rig.engine->FinishedEvent().IsSet());
        TMyDownTaskInfo* task = rig.TaskOf(owner);
        ASSERT_NE(task, nullptr);
        if (row.error == 0) {
            EXPECT_TRUE(rig.Saw("complete drv.zip #1"));
            EXPECT_TRUE(task->Finished);
            EXPECT_EQ(rig.batches_done, 1);
            EXPECT_EQ(rig.engine->CompletedFiles(), 1);
            EXPECT_EQ(rig.give_ups, 0);
        } else {
            EXPECT_TRUE(rig.Saw("failed drv.zip " + std::to_string(row.error)));
            EXPECT_EQ(task->ErrorCode, row.error);
            EXPECT_FALSE(task->Finished);
            EXPECT_TRUE(task->FailureHandled);
            EXPECT_EQ(rig.give_ups, 1) << "given up once, not on every turn";
            EXPECT_EQ(rig.batches_done, 0);
            EXPECT_TRUE(rig.engine->IsBusy());
            EXPECT_FALSE(rig.world->Has("D:\\drv\\drv.zip"));
        }
    }
}

TEST(XunleiEngine, OneDownloadAtATimeInTheOrderAdded) {
    Rig rig;
    std::vector<std::unique_ptr<Owner>> owners;
    for (const char* name : {"a", "b", "c"}) {
        owners.push_back(std::make_unique<Owner>(std::string("http://dl.example/") + name + ".exe",
                                                 std::string("D:\\soft\\") + name + ".exe"));
        rig.Script(owners.back()->url, {{Info(3, 10, 100, 0, 5), Info(3, 60, 100, 0, 5), Info(4, 100, 100)}});
        ASSERT_TRUE(rig.engine->AddTask(*owners.back(), TDownKind::Software));
    }
    EXPECT_EQ(rig.engine->FilesInBatch(), 0);
    for (int turn = 0; turn < 20; ++turn) {
        rig.Turn();
        ASSERT_LE(rig.world->Active(), 1) << "turn " << turn;
    }
    const std::vector<std::string> started = {"started a.exe", "started b.exe", "started c.exe"};
    std::vector<std::string> seen;
    for (const auto& e : rig.events) {
        if (e.rfind("started", 0) == 0) seen.push_back(e);
    }
    EXPECT_EQ(seen, started);
    EXPECT_TRUE(rig.Saw("complete a.exe #1"));
    EXPECT_TRUE(rig.Saw("complete b.exe #2"));
    EXPECT_TRUE(rig.Saw("complete c.exe #3"));
    EXPECT_EQ(rig.batches_done, 1);
    EXPECT_EQ(rig.engine->CompletedFiles(), 3);
    EXPECT_EQ(rig.engine->FilesInBatch(), 0);
    EXPECT_FALSE(rig.engine->IsBusy());
}

TEST(XunleiEngine, SpeedGivesTimeLeftAndFractionGivesProgress) {
    Rig rig;
    Owner owner("http://dl.example/big.iso", "D:\\big.iso");
    rig.Script(owner.url, {{Info(3, 250, 1000, 0, 50), Info(3, 500, 1000, 0, 0)}});
    ASSERT_TRUE(rig.engine->AddTask(owner, TDownKind::OSImage));
    rig.Turn(2);
    EXPECT_EQ(rig.TaskOf(owner)->SecondsLeft, 15);  // 750 bytes at 50 per second
    EXPECT_EQ(rig.engine->Progress(), 2500);
    rig.Turn();
    EXPECT_EQ(rig.TaskOf(owner)->SecondsLeft, 15) << "no speed: the last estimate stays";
    EXPECT_EQ(rig.engine->Progress(), 5000);
}

TEST(XunleiEngine, PresentFilesNeedNoDownloadButCountInTheBatch) {
    Rig rig;
    rig.engine->OnCheckExisting = [](TXunleiClass&, const std::string& target) { return target == "D:\\have.exe"; };
    Owner have("http://dl.example/have.exe", "D:\\have.exe");
    Owner need("http://dl.example/need.exe", "D:\\need.exe");
    rig.Script(need.url, {kQuickDownload});
    ASSERT_TRUE(rig.engine->AddTask(have, TDownKind::Software));
    ASSERT_TRUE(rig.engine->AddTask(need, TDownKind::Software));
    rig.Turn(6);
    EXPECT_TRUE(rig.TaskOf(have)->AlreadyPresent);
    EXPECT_FALSE(rig.world->Logged("create have.exe"));
    EXPECT_TRUE(rig.Saw("complete have.exe #1"));
    EXPECT_TRUE(rig.Saw("complete need.exe #2"));
    EXPECT_EQ(rig.batches_done, 1);
    EXPECT_EQ(rig.engine->CompletedFiles(), 2);
}

TEST(XunleiEngine, RetryResumesAFailedDownload) {
    Rig rig;
    Owner owner("http://dl.example/win.iso", "D:\\img\\win.iso");
    rig.Script(owner.url, {{Info(3, 40, 100, 0, 10), Info(7, 40, 100, 2)}});
    rig.Script(owner.url, {kQuickDownload});
    ASSERT_TRUE(rig.engine->AddTask(owner, TDownKind::OSImage));
    rig.Turn(4);
    ASSERT_TRUE(rig.Saw("failed win.iso 2"));
    EXPECT_EQ(rig.give_ups, 1);
    EXPECT_EQ(rig.world->tasks.size(), 1u) << "no retry before the window asks for one";

    rig.engine->RetryFailed();
    rig.engine->Pump();  // at once, without waiting for the next second
    ASSERT_EQ(rig.world->tasks.size(), 2u);
    EXPECT_TRUE(rig.world->tasks[0].deleted);
    EXPECT_EQ(rig.world->tasks[1].param.IsResume, 1) << "the partial data of the first attempt is reused";
    rig.Turn(4);
    EXPECT_TRUE(rig.Saw("complete win.iso #1"));
    EXPECT_EQ(rig.TaskOf(owner)->ErrorCode, 0);
    EXPECT_EQ(rig.batches_done, 1);
    EXPECT_EQ(rig.engine->CompletedFiles(), 1);
}

TEST(XunleiEngine, FailedFilesAreNumberedBehindTheOthers) {
    Rig rig;
    Owner bad("http://dl.example/bad.exe", "D:\\bad.exe");
    Owner good("http://dl.example/good.exe", "D:\\good.exe");
    rig.Script(bad.url, {{Info(7, 0, 0, 16)}});
    rig.Script(good.url, {kQuickDownload});
    ASSERT_TRUE(rig.engine->AddTask(bad, TDownKind::Software));
    ASSERT_TRUE(rig.engine->AddTask(good, TDownKind::Software));
    rig.Turn(3);
    ASSERT_TRUE(rig.Saw("failed bad.exe 16"));
    ASSERT_TRUE(rig.Saw("started good.exe"));
    EXPECT_EQ(rig.give_ups, 0) << "no giving up while another file is on its way";
    rig.Turn(5);
    EXPECT_TRUE(rig.Saw("complete good.exe #2"));
    EXPECT_EQ(rig.give_ups, 1);
    EXPECT_EQ(rig.TaskOf(bad)->Number, 2);
    EXPECT_EQ(rig.TaskOf(good)->Number, 1);
}

TEST(XunleiEngine, AStopThatIsIgnoredIsForcedAfterTwoMoreSeconds) {
    const struct {
        const char* story;
        bool reacts_to_stop, reacts_to_force;
        bool forced;
    } rows[] = {
        {"stops when asked", true, false, false},
        {"stops only when forced", false, true, true},
        {"ignores even the force", false, false, true},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.story);
        Rig rig;
        Owner owner("http://dl.example/x.7z", "D:\\x.7z");
        kv::Script script{{Info(3, 10, 100, 0, 1)}};
        script.reacts_to_stop = row.reacts_to_stop;
        script.reacts_to_force = row.reacts_to_force;
        rig.Script(owner.url, script);
        ASSERT_TRUE(rig.engine->AddTask(owner, TDownKind::Software));
        rig.Turn(2);
        ASSERT_EQ(rig.world->Active(), 1);
        rig.engine->FinishedEvent().Reset();
        rig.engine->StopAll();
        const World::Task& t = rig.world->tasks[0];
        EXPECT_TRUE(rig.world->Logged("stop x.7z"));
        EXPECT_EQ(rig.world->Logged("force x.7z"), row.forced);
        if (row.forced) {
            EXPECT_GE(t.force_tick - t.stop_tick, 2000u);
        }
        // A task that ignores even the force leaves the queue at once, but its
        // library task is not deleted (which would wait for it under the
        // engine's lock): the library's shut-down at the end takes it.
        const bool parked = !row.reacts_to_stop && !row.reacts_to_force;
        EXPECT_EQ(t.deleted, !parked);
        EXPECT_EQ(rig.world->Logged("delete x.7z"), !parked);
        EXPECT_EQ(rig.engine->ParkedTasks(), parked ? 1 : 0);
        EXPECT_EQ(rig.TaskOf(owner), nullptr);
        EXPECT_TRUE(rig.Saw("removed x.7z"));
        EXPECT_EQ(rig.stops, 1);
        EXPECT_FALSE(rig.engine->IsBusy());
        EXPECT_TRUE(rig.engine->FinishedEvent().IsSet());
        auto world = rig.world;
        rig.engine.reset();
        EXPECT_TRUE(world->tasks[0].deleted);
        EXPECT_LT(world->Position("uninit"), world->Position("unload"));
    }
}

TEST(XunleiEngine, ATaskThatNeverEndsIsLeftBehindWithTheLibraryLoaded) {
    Rig rig;
    Owner owner("http://dl.example/stuck.iso", "D:\\stuck.iso");
    kv::Script script{{Info(3, 10, 100, 0, 1)}};
    script.reacts_to_stop = false;
    script.reacts_to_force = false;
    script.never_ends = true;
    rig.Script(owner.url, script);
    ASSERT_TRUE(rig.engine->AddTask(owner, TDownKind::OSImage));
    rig.Turn(2);
    rig.engine->StopAll();
    ASSERT_EQ(rig.engine->ParkedTasks(), 1);
    EXPECT_FALSE(rig.world->Logged("delete stuck.iso")) << "nothing waits for it under the engine's lock";

    auto world = rig.world;
    rig.engine.reset();
    EXPECT_TRUE(world->Logged("uninit"));
    EXPECT_FALSE(world->Logged("unload")) << "its threads still run the library's code";
    EXPECT_FALSE(world->tasks[0].deleted);
}

TEST(XunleiEngine, TheWindowReadsProgressWhileAPumpHoldsTheLock) {
    Rig rig;
    Owner owner("http://dl.example/p.iso", "D:\\p.iso");
    rig.Script(owner.url, {{Info(3, 30, 100, 0, 1), Info(3, 60, 100, 0, 1)}});
    ASSERT_TRUE(rig.engine->AddTask(owner, TDownKind::OSImage));
    std::vector<int> seen;
    rig.engine->OnProgress = [&](TXunleiClass& engine) {
        // Raised with the engine's lock held, as every event is; the window's
        // thread reads at the same time.
        auto read = std::async(std::launch::async, [&engine] {
            return std::vector<int>{engine.Progress(), engine.FilesInBatch(), engine.CompletedFiles()};
        });
        // Only a guard against a hung run: a read that waited for the lock
        // would wait until this handler returned.
        ASSERT_EQ(read.wait_for(std::chrono::seconds(30)), std::future_status::ready);
        seen = read.get();
    };
    rig.Turn(3);
    EXPECT_EQ(seen, (std::vector<int>{6000, 1, 0}));
}

TEST(XunleiEngine, LibraryFailuresWhileStoppingStillEndTheTask) {
    const struct {
        bool throws_on_stop, throws_on_delete;
    } rows[] = {{true, false}, {false, true}, {true, true}};
    for (const auto& row : rows) {
        SCOPED_TRACE(testing::Message() << "stop throws " << row.throws_on_stop << ", delete throws "
                                        << row.throws_on_delete);
        Rig rig;
        Owner owner("http://dl.example/n.sys", "D:\\n.sys");
        kv::Script script{{Info(3, 10, 100, 0, 1)}};
        script.throws_on_stop = row.throws_on_stop;
        script.throws_on_delete = row.throws_on_delete;
        rig.Script(owner.url, script);
        ASSERT_TRUE(rig.engine->AddTask(owner, TDownKind::Driver));
        rig.Turn(2);
        rig.engine->StopAll();
        EXPECT_EQ(rig.TaskOf(owner), nullptr);
        EXPECT_TRUE(rig.Saw("removed n.sys"));
        EXPECT_EQ(rig.stops, 1);
        // The engine goes on with the next download.
        Owner next("http://dl.example/m.sys", "D:\\m.sys");
        rig.Script(next.url, {kQuickDownload});
        ASSERT_TRUE(rig.engine->AddTask(next, TDownKind::Driver));
        rig.Turn(4);
        EXPECT_TRUE(rig.Saw("complete m.sys #1"));
    }
}

TEST(XunleiEngine, WaitingForOneFile) {
    const struct {
        const char* story;
        std::vector<TaskInfo> steps;
        bool library_present;
        bool other_download_first;
        OneFileResult expected;
        bool file_left;
    } rows[] = {
        {"arrives", kQuickDownload, true, false, {true, false, 0}, true},
        {"arrives after another download", kQuickDownload, true, true, {true, false, 0}, true},
        {"fails", {Info(3, 5, 100, 0, 1), Info(7, 5, 100, 0)}, true, false, {false, false, 16}, false},
        {"stalls", {Info(3, 5, 100, 0, 1)}, true, false, {false, true, 0}, false},
        {"no library", kQuickDownload, false, false, {false, true, 0}, false},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.story);
        Rig rig(4, row.library_present);
        rig.world->on_wait = [&rig] { rig.Turn(); };
        Owner other("http://dl.example/first.exe", "D:\\first.exe");
        if (row.other_download_first) {
            rig.Script(other.url, {kQuickDownload});
            ASSERT_TRUE(rig.engine->AddTask(other, TDownKind::Software));
        }
        Owner driver("http://dl.example/nic.cab", "D:\\drv\\nic.cab");
        rig.Script(driver.url, {row.steps});
        const OneFileResult result = rig.engine->DownloadOneFile(driver, 60000);
        EXPECT_EQ(result.complete, row.expected.complete);
        EXPECT_EQ(result.timed_out, row.expected.timed_out);
        EXPECT_EQ(result.error_code, row.expected.error_code);
        EXPECT_EQ(rig.TaskOf(driver), nullptr);
        EXPECT_EQ(rig.world->Has(driver.file), row.file_left);
        EXPECT_FALSE(rig.world->Has(driver.file + ".td")) << "a driver keeps no partial data";
    }
}

TEST(XunleiEngine, ClockWrapDoesNotStallThePump) {
    Rig rig;
    rig.world->now = 0xFFFFFFFFu - 2500;  // GetTickCount wraps after 49.7 days
    Owner owner("http://dl.example/w.iso", "D:\\w.iso");
    rig.Script(owner.url, {{Info(3, 10, 100, 0, 5), Info(3, 50, 100, 0, 5), Info(3, 90, 100, 0, 5),
                            Info(4, 100, 100)}});
    ASSERT_TRUE(rig.engine->AddTask(owner, TDownKind::OSImage));
    rig.Turn(6);
    EXPECT_TRUE(rig.Saw("complete w.iso #1"));
    EXPECT_EQ(rig.batches_done, 1);
}

TEST(XunleiEngine, PartialDataSurvivesAStopOnlyForImagesAndSoftware) {
    enum class How { StopAll, CancelKeep, CancelDiscard };
    const struct {
        TDownKind kind;
        How how;
        bool kept;
    } rows[] = {
        {TDownKind::Component, How::StopAll, false}, {TDownKind::OSImage, How::StopAll, true},
        {TDownKind::Software, How::StopAll, true},   {TDownKind::Driver, How::StopAll, false},
        {TDownKind::OSImage, How::CancelKeep, true}, {TDownKind::OSImage, How::CancelDiscard, false},
        {TDownKind::Software, How::CancelDiscard, false},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(testing::Message() << "kind " << static_cast<int>(row.kind) << " how " << static_cast<int>(row.how));
        Rig rig;
        Owner owner("http://dl.example/part.bin", "D:\\dl\\part.bin");
        rig.Script(owner.url, {{Info(3, 30, 100, 0, 1)}});
        ASSERT_TRUE(rig.engine->AddTask(owner, row.kind));
        rig.Turn(2);
        const std::string target = rig.TaskOf(owner)->Target;
        ASSERT_TRUE(rig.world->Has(target + ".td"));
        if (row.how == How::StopAll) {
            rig.engine->StopAll();
        } else {
            ASSERT_TRUE(rig.engine->CancelTask(owner, row.how == How::CancelDiscard));
            rig.Turn();
            EXPECT_TRUE(rig.Saw("abandoned " + ExtractFileName(target)));
        }
        EXPECT_EQ(rig.TaskOf(owner), nullptr);
        EXPECT_EQ(rig.world->Has(target + ".td"), row.kept);
        EXPECT_EQ(rig.world->Has(target + ".td.cfg"), row.kept);
        EXPECT_EQ(rig.world->Logged("deltemp " + ExtractFileName(target)), !row.kept);
    }
}

TEST(XunleiEngine, ANewImageReplacesTheQueuedOne) {
    Rig rig;
    Owner first("http://dl.example/old.iso", "D:\\img\\old.iso");
    Owner second("http://dl.example/new.iso", "D:\\img\\new.iso");
    Owner software("http://dl.example/tool.exe", "D:\\tool.exe");
    rig.Script(first.url, {{Info(3, 10, 100, 0, 1)}});
    rig.Script(second.url, {kQuickDownload});
    rig.Script(software.url, {kQuickDownload});
    ASSERT_TRUE(rig.engine->AddTask(first, TDownKind::OSImage));
    ASSERT_TRUE(rig.engine->AddTask(software, TDownKind::Software));
    rig.Turn(2);
    ASSERT_TRUE(rig.Saw("started old.iso"));

    ASSERT_TRUE(rig.engine->AddTask(second, TDownKind::OSImage));
    EXPECT_TRUE(rig.world->Logged("stop old.iso"));
    EXPECT_EQ(rig.TaskOf(first), nullptr);
    EXPECT_NE(rig.TaskOf(software), nullptr) << "only images make way";
    EXPECT_TRUE(rig.world->Has("D:\\img\\old.iso.td")) << "the old image can still resume later";
    rig.Turn(10);
    EXPECT_TRUE(rig.Saw("complete new.iso #3")) << "a replaced image keeps its place in the count";
    EXPECT_TRUE(rig.Saw("complete tool.exe #2"));
}

TEST(XunleiEngine, ComponentsLandInTheDownloadFolderWhichGoesWithTheEngine) {
    Rig rig;
    Owner applied("http://dl.example/core.7z", "");
    Owner unused("http://dl.example/extra.7z", "");
    rig.Script(applied.url, {kQuickDownload});
    rig.Script(unused.url, {kQuickDownload});
    ASSERT_TRUE(rig.engine->AddTask(applied, TDownKind::Component, DownloadWindowPurpose::ProgramUpdate, 7));
    ASSERT_TRUE(rig.engine->AddTask(unused, TDownKind::Component, DownloadWindowPurpose::ProgramUpdate, 7));
    EXPECT_EQ(rig.engine->LastShowFlag(), 7);
    EXPECT_EQ(rig.engine->DownloadFolder(), kDownloadFolder);
    EXPECT_EQ(rig.engine->LibraryPath(), kLibraryFile);
    rig.Turn(8);
    ASSERT_EQ(rig.batches_done, 1);
    std::string applied_file, unused_file;
    rig.engine->ForEachTask([&](TMyDownTaskInfo& t) {
        EXPECT_EQ(ExtractFilePath(t.Target), kDownloadFolder);
        EXPECT_EQ(t.WindowPurpose, DownloadWindowPurpose::ProgramUpdate);
        if (t.Owner == &applied) {
            t.Applied = true;
            applied_file = t.Target;
        } else {
            unused_file = t.Target;
        }
    });
    ASSERT_TRUE(rig.world->Has(applied_file));
    ASSERT_TRUE(rig.world->Has(unused_file));
    // A task that leaves the list takes its unapplied file along.
    rig.engine->CancelTask(unused, false);
    EXPECT_FALSE(rig.world->Has(unused_file));
    EXPECT_TRUE(rig.world->Has(applied_file));
    EXPECT_FALSE(rig.engine->CancelTask(unused, false)) << "no task is left for that owner";

    auto world = rig.world;
    rig.engine.reset();
    EXPECT_TRUE(world->Logged("uninit"));
    EXPECT_LT(world->Position("uninit"), world->Position("unload"));
    EXPECT_TRUE(world->Logged(std::string("rmdir ") + kDownloadFolder));
    EXPECT_TRUE(rig.Saw("removed " + ExtractFileName(applied_file)));
}

TEST(XunleiEngine, ATaskTheLibraryRefusesLeavesTheQueue) {
    Rig rig;
    Owner refused("http://dl.example/no.exe", "D:\\no.exe");
    Owner fine("http://dl.example/yes.exe", "D:\\yes.exe");
    kv::Script no;
    no.fail_create = true;
    rig.Script(refused.url, no);
    rig.Script(fine.url, {kQuickDownload});
    ASSERT_TRUE(rig.engine->AddTask(refused, TDownKind::Software));
    ASSERT_TRUE(rig.engine->AddTask(fine, TDownKind::Software));
    rig.Turn(5);
    EXPECT_EQ(rig.TaskOf(refused), nullptr);
    EXPECT_TRUE(rig.Saw("removed no.exe"));
    EXPECT_TRUE(rig.Saw("complete yes.exe #1"));
    EXPECT_EQ(rig.batches_done, 1);
}

// The work loop sleeps while nothing downloads; new work must wake it, or a
// queued download waits for the loop's idle pace.
TEST(XunleiEngine, NewWorkWakesTheWorkLoop) {
    Rig rig;
    int wakes = 0;
    rig.engine->SetWake([&wakes] { ++wakes; });
    Owner refused("", "D:\\none.exe");
    EXPECT_FALSE(rig.engine->AddTask(refused, TDownKind::Software));
    EXPECT_EQ(wakes, 0) << "a refused task is no work";

    Owner owner("http://dl.example/f.7z", "D:\\f.7z");
    rig.Script(owner.url, {{Info(3, 40, 100, 0, 10), Info(7, 40, 100, 2)}});
    ASSERT_TRUE(rig.engine->AddTask(owner, TDownKind::Software));
    EXPECT_EQ(wakes, 1) << "a queued task";
    rig.Turn(4);
    ASSERT_TRUE(rig.Saw("failed f.7z 2"));
    const int before_retry = wakes;
    rig.engine->RetryFailed();
    EXPECT_EQ(wakes, before_retry + 1) << "a retry";
    const int before_stop = wakes;
    rig.engine->StopAll();
    EXPECT_EQ(wakes, before_stop + 1) << "a stop";
}

TEST(XunleiEngine, NothingStartsWhileTheCallerSaysWait) {
    Rig rig;
    bool may_start = false;
    rig.engine->OnCanStart = [&](TXunleiClass&) { return may_start; };
    Owner owner("http://dl.example/w.exe", "D:\\w.exe");
    rig.Script(owner.url, {kQuickDownload});
    ASSERT_TRUE(rig.engine->AddTask(owner, TDownKind::Software));
    rig.Turn(3);
    EXPECT_FALSE(rig.world->Logged("start w.exe"));
    EXPECT_TRUE(rig.engine->IsBusy());
    may_start = true;
    rig.Turn(4);
    EXPECT_TRUE(rig.Saw("complete w.exe #1"));
}

TEST(XunleiEngine, ADriverThatTimesOutStopsOnlyItself) {
    Rig rig;
    rig.world->on_wait = [&rig] { rig.Turn(); };
    Owner image("http://dl.example/win.iso", "D:\\img\\win.iso");
    rig.Script(image.url, {{Info(3, 10, 4000, 0, 1), Info(3, 20, 4000, 0, 1)}});  // gigabytes to go
    ASSERT_TRUE(rig.engine->AddTask(image, TDownKind::OSImage));
    rig.Turn(2);
    ASSERT_TRUE(rig.Saw("started win.iso"));
    Owner driver("http://dl.example/nic.cab", "D:\\drv\\nic.cab");
    rig.Script(driver.url, {kQuickDownload});
    const OneFileResult result = rig.engine->DownloadOneFile(driver, 30000);
    EXPECT_TRUE(result.timed_out) << "it waited behind the image";
    EXPECT_FALSE(result.complete);
    EXPECT_EQ(rig.TaskOf(driver), nullptr);
    ASSERT_NE(rig.TaskOf(image), nullptr);
    EXPECT_FALSE(rig.world->Logged("stop win.iso"));
    EXPECT_EQ(rig.world->Active(), 1);
    EXPECT_EQ(rig.stops, 0) << "no stop of the whole engine";
    EXPECT_EQ(rig.engine->FilesInBatch(), 1);
    EXPECT_EQ(rig.TaskOf(image)->Number, 1);
    EXPECT_FALSE(rig.world->Has(driver.file + ".td"));
}

TEST(XunleiEngine, AFinishedDownloadStartsTheNextAtOnce) {
    Rig rig;
    Owner a("http://dl.example/a.7z", "D:\\a.7z");
    Owner b("http://dl.example/b.7z", "D:\\b.7z");
    rig.Script(a.url, {{Info(3, 50, 100, 0, 10), Info(4, 100, 100)}});
    rig.Script(b.url, {kQuickDownload});
    ASSERT_TRUE(rig.engine->AddTask(a, TDownKind::Software));
    ASSERT_TRUE(rig.engine->AddTask(b, TDownKind::Software));
    rig.Turn(2);
    ASSERT_TRUE(rig.Saw("started a.7z"));
    ASSERT_FALSE(rig.Saw("started b.7z"));
    // The library finishes a; the work loop comes round 10 ms later.
    rig.world->Advance();
    rig.world->now += 10;
    rig.engine->Pump();
    EXPECT_TRUE(rig.Saw("complete a.7z #1"));
    EXPECT_TRUE(rig.Saw("started b.7z"));
}

// How many lines of the captured log hold `part`.
int CountLines(test::LogCapture& log, const std::string& part) {
    int n = 0;
    std::istringstream lines(log.Text());
    for (std::string line; std::getline(lines, line);) n += line.find(part) != std::string::npos;
    return n;
}

TEST(XunleiEngine, ALibraryThatWillNotStartIsTriedAgainLessOftenAndLoggedOnce) {
    const struct {
        const char* story;
        bool present, loadable, init_ok;
        const char* logged;
    } rows[] = {
        {"missing", false, true, true, "Download library missing"},
        {"not loadable", true, false, true, "Download library not loadable"},
        {"refuses to initialise", true, true, false, "Download library refused to initialise"},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.story);
        test::LogCapture log;
        Rig rig(4, row.present);
        rig.world->loadable = row.loadable;
        rig.world->init_ok = row.init_ok;
        Owner owner("http://dl.example/a.iso", "D:\\img\\a.iso");
        rig.Script(owner.url, {kQuickDownload});
        ASSERT_TRUE(rig.engine->AddTask(owner, TDownKind::OSImage));
        // Ten minutes of a work loop that pumps ten times a second.
        for (int i = 0; i < 6000; ++i) {
            rig.world->now += 100;
            rig.engine->Pump();
        }
        EXPECT_FALSE(rig.engine->Started());
        EXPECT_EQ(CountLines(log, row.logged), 1);
        const auto attempts = std::count(rig.world->journal.begin(), rig.world->journal.end(),
                                         std::string("load ") + kLibraryFile);
        // After 5, 10, 20, 40, 80, 160 and 300 seconds: a handful, not 6000.
        if (row.present) {
            EXPECT_GE(attempts, 4);
            EXPECT_LE(attempts, 8);
        }
        // It comes right: the next attempt starts it, and the queued download runs.
        rig.world->files.insert(kLibraryFile);
        rig.world->loadable = true;
        rig.world->init_ok = true;
        rig.Turn(300);
        EXPECT_TRUE(rig.engine->Started());
        EXPECT_TRUE(rig.Saw("complete a.iso #1"));
        EXPECT_EQ(CountLines(log, "Download library started after"), 1);
    }
}

// What is under "<target>" and "<target>.<something>" after the task left the
// queue. Partial data is the library's (".td", ".td.cfg"); anything else
// beside the target is the user's, and so is a file that was there before.
TEST(XunleiEngine, CleanUpRemovesOnlyWhatTheEngineWrote) {
    enum class End { Fails, Completes, Stops };
    const struct {
        TDownKind kind;
        End end;
        bool present_before;  // a file was under the target's name before the task
        bool discard;         // how the task leaves: CancelTask(owner, discard)
        bool target_after, partial_after;
    } rows[] = {
        {TDownKind::OSImage, End::Fails, true, true, true, false},
        {TDownKind::OSImage, End::Completes, false, true, true, false},  // a finished image stays
        {TDownKind::OSImage, End::Stops, true, false, true, true},
        {TDownKind::Software, End::Completes, true, true, true, false},
        {TDownKind::Software, End::Fails, false, false, false, true},
        {TDownKind::Driver, End::Fails, true, false, true, false},
        {TDownKind::Driver, End::Completes, false, false, false, false},  // written by the task, not taken
        {TDownKind::Driver, End::Completes, true, false, false, false},   // replaced by the task, not taken
        {TDownKind::Component, End::Completes, false, false, false, false},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(testing::Message() << "kind " << static_cast<int>(row.kind) << " end "
                                        << static_cast<int>(row.end) << " before " << row.present_before);
        Rig rig;
        Owner owner("http://dl.example/win.iso", row.kind == TDownKind::Component ? "" : "D:\\img\\win.iso");
        const std::vector<TaskInfo> steps =
            row.end == End::Completes ? kQuickDownload
            : row.end == End::Fails   ? std::vector<TaskInfo>{Info(3, 40, 100, 0, 1), Info(7, 40, 100, 2)}
                                      : std::vector<TaskInfo>{Info(3, 40, 100, 0, 1)};
        rig.Script(owner.url, {steps});
        ASSERT_TRUE(rig.engine->AddTask(owner, row.kind));
        const std::string target = rig.TaskOf(owner)->Target;
        if (row.present_before) rig.world->files.insert(target);
        for (const char* mine : {".sha256", ".txt", ".td.bak"}) rig.world->files.insert(target + mine);
        rig.Turn(5);
        ASSERT_TRUE(rig.engine->CancelTask(owner, row.discard));
        rig.Turn(2);
        ASSERT_EQ(rig.TaskOf(owner), nullptr);
        EXPECT_EQ(rig.world->Has(target), row.target_after);
        EXPECT_EQ(rig.world->Has(target + ".td"), row.partial_after);
        EXPECT_EQ(rig.world->Has(target + ".td.cfg"), row.partial_after);
        for (const char* mine : {".sha256", ".txt", ".td.bak"}) EXPECT_TRUE(rig.world->Has(target + mine)) << mine;
    }
}

TEST(XunleiEngine, TheLogNamesAddressesWithoutCredentialsOrQuery) {
    test::LogCapture log;
    Rig rig;
    Owner failing("https://user:s3cret@dl.example/a.iso?token=T0KEN#frag", "D:\\a.iso");
    Owner refused("http://dl.example/b.exe?sig=S1G", "D:\\b.exe");
    Owner stuck("http://me:pa55@dl.example/c.7z?k=K3Y", "D:\\c.7z");
    rig.Script(failing.url, {{Info(3, 5, 100, 0, 1), Info(7, 5, 100, 64)}});
    kv::Script no;
    no.fail_create = true;
    rig.Script(refused.url, no);
    kv::Script ignores{{Info(3, 10, 100, 0, 1)}};
    ignores.reacts_to_stop = false;
    ignores.reacts_to_force = false;
    rig.Script(stuck.url, ignores);
    ASSERT_TRUE(rig.engine->AddTask(failing, TDownKind::OSImage));
    ASSERT_TRUE(rig.engine->AddTask(refused, TDownKind::Software));
    rig.Turn(6);
    ASSERT_TRUE(rig.Saw("failed a.iso 64"));
    ASSERT_TRUE(rig.Saw("removed b.exe"));
    ASSERT_TRUE(rig.engine->CancelTask(failing, true));
    ASSERT_TRUE(rig.engine->AddTask(stuck, TDownKind::Software));
    rig.Turn(3);
    rig.engine->StopAll();
    EXPECT_EQ(CountLines(log, "https://dl.example/a.iso"), 1);
    EXPECT_EQ(CountLines(log, "http://dl.example/b.exe"), 1);
    EXPECT_EQ(CountLines(log, "http://dl.example/c.7z"), 2);  // forced, then ignored
    for (const char* secret : {"s3cret", "T0KEN", "frag", "S1G", "pa55", "K3Y", "user", "me:", "?", "#"}) {
        EXPECT_EQ(CountLines(log, secret), 0) << secret;
    }
}

}  // namespace
}  // namespace kv
