// The stick page of the main window, driven as the user drives it, over a
// disk-image world with a system disk and an 8 GiB stick: the program's disk
// system reads the world through the real backend, the disk rescan runs as
// task kind 0 and fills the page's list, the page asks the disk manager
// before it queues anything. The stick tasks themselves are small stand-in
// bodies installed in the work thread: each records what it was queued with,
// and the make body reports two steps and waits between them, so the test
// sees the status line move. Message boxes are the system's, read and
// answered by a watcher; the page is captured at each stage
// (screenshots/usbpage_*.png).
#include "shell/USBDevice.h"

#include <windows.h>

#include <gtest/gtest.h>

#include <atomic>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "base/File.h"
#include "base/Path.h"
#include "base/Win.h"
#include "base/os/OsFacts.h"
#include "disks/DiskSystem.h"
#include "engine/EngineFakes.h"
#include "shell/AppConfig.h"
#include "shell/Kelvarin.h"
#include "shell/Program.h"
#include "support/GuiHarness.h"
#include "support/Scratch.h"
#include "world/DiskWorld.h"
#include "shell/ScratchConfig.h"

namespace kv {
namespace {

constexpr std::int64_t GiB = 1LL << 30;
constexpr char kFormatStep[] = "正在格式化U盘，请稍候...";
constexpr char kWriteStep[] = "正在写入启动文件，请稍候...";
constexpr char kDone[] = "恭喜您，启动U盘制作成功！\r\n\r\n是否需要查看教程呢？";

// Serves the main thread until pred holds (a hang guard of three minutes,
// never a timing check).
bool PumpUntil(const std::function<bool()>& pred) { return test::ServeUntil(pred, 180000); }

// A message box as the watcher found it.
struct Box {
    std::string text, caption;
    std::vector<int> buttons;  // IDOK, IDCANCEL, IDYES, IDNO that it has
    int default_button = 0;
};

struct BoxLog {
    std::mutex mutex;
    std::vector<Box> boxes;
    std::vector<Box> All() {
        std::scoped_lock lock(mutex);
        return boxes;
    }
    std::vector<std::string> Texts() {
        std::vector<std::string> out;
        for (const Box& b : All()) out.push_back(b.text);
        return out;
    }
};

// Answers the next message box with `answer`, after recording it (and
// capturing it as `shot` when given).
std::unique_ptr<test::ModalWatcher> Answer(BoxLog& log, int answer, std::string shot = {}) {
    return std::make_unique<test::ModalWatcher>(
        L"#32770",
        [&log, answer, shot](HWND box) {
            test::WaitUntil([box] { return !test::WindowText(::GetDlgItem(box, 0xFFFF)).empty(); });
            Box b;
            b.text = test::WindowText(::GetDlgItem(box, 0xFFFF));
            b.caption = test::WindowText(box);
            for (int id : {IDOK, IDCANCEL, IDYES, IDNO})
                if (::GetDlgItem(box, id)) b.buttons.push_back(id);
            for (int id : b.buttons) {
                const LONG style = ::GetWindowLongW(::GetDlgItem(box, id), GWL_STYLE);
                if ((style & BS_TYPEMASK) == BS_DEFPUSHBUTTON) b.default_button = id;
            }
            if (!shot.empty()) {
                ::Sleep(800);  // let the box paint its text before it is captured (not a timing check)
                ::RedrawWindow(box, nullptr, nullptr, RDW_INVALIDATE | RDW_UPDATENOW | RDW_ALLCHILDREN);
                test::SaveScreenshot(box, shot);
            }
            {
                std::scoped_lock lock(log.mutex);
                log.boxes.push_back(std::move(b));
            }
            ::PostMessageW(box, WM_COMMAND, answer, 0);
        },
        std::chrono::milliseconds(180000));
}

// What a stand-in body was queued with.
struct Queued {
    TTaskKind kind;
    DiskIdentity disk;
    UsbMode usb_mode = UsbMode::Hdd;
    FileSystem file_system = FileSystem::Fat32;
    bool extend_efi = false;
    BootLayout layout = BootLayout::Fbinst;
    std::string client_id, caption;
    std::uint8_t emulator_mode = 0;
    std::string refusal;
};

struct Suite {
    test::ScratchFolder scratch{"usbpage"};
    std::unique_ptr<world::TestWorld> world;
    std::unique_ptr<DiskSystem> disks;
    std::unique_ptr<TAppConfig> config;
    Dispatcher dispatcher;
    DispatcherWindow pump;
    std::unique_ptr<TKelvarin> window;
    std::atomic<std::int64_t> ud_mb{1000}, efi_mb{300};
    std::vector<std::string> opened;

    std::mutex mutex;
    std::vector<Queued> queued;
    // The make body holds at its two steps while `hold` is set, until the test opens each gate.
    std::atomic<bool> hold{false};
    Event gate1{Event::Mode::ManualReset}, gate2{Event::Mode::ManualReset};
    // What the upgrade preparation answers for the user.
    std::atomic<bool> upgrade_confirmed{false};

    void Record(TTaskThread& t) {
        Queued q;
        q.kind = t.Kind;
        if (t.Disk) q.disk = *t.Disk;
        q.usb_mode = t.UsbMode;
        q.file_system = t.FileSystem;
        q.extend_efi = t.ExtendEFI;
        q.layout = t.BootLayout;
        q.client_id = t.ClientId;
        q.caption = t.DeviceCaption;
        q.emulator_mode = t.EmulatorMode;
        q.refusal = t.TargetRefusal;
        std::scoped_lock lock(mutex);
        queued.push_back(q);
    }
    std::vector<Queued> Queue() {
        std::scoped_lock lock(mutex);
        return queued;
    }

    Suite() {
        const std::string world_dir = scratch / "world";
        ForceDirectories(world_dir);
        world = std::make_unique<world::TestWorld>(world_dir);
        EXPECT_TRUE(world->ok());
        // Room on the Windows drive beyond the page's 1 GB.
        EXPECT_TRUE(world->AddSystemDisk(4 * GiB));
        world::DiskDescription stick;
        stick.number = 1;
        stick.size = 8 * GiB;
        stick.partitions.push_back(world::MbrPart(0x0C, "FAT32", "KELVARIN", 0, "U"));
        EXPECT_TRUE(world->AddDisk(stick));
        disks = MakeProgramDiskSystem();
        disks->Disks().BranchSizesMB = [this] { return std::pair<std::int64_t, std::int64_t>{ud_mb, efi_mb}; };

        config = std::make_unique<TAppConfig>(test::ScratchConfigHooks(scratch));
        config->OnlineEdition = true;
        config->DefaultMode = 1;
        EXPECT_TRUE(pump.Attach(dispatcher));

        EngineParts parts;
        parts.config = std::make_unique<test::FakeConfig>();
        parts.clock = MakeRealClock();
        parts.disks = MakeDiskProbe(*disks);  // the queued target is checked for real
        parts.updater = std::make_unique<test::FakeUpdater>();
        parts.statistics = std::make_unique<test::FakeStatistics>();
        parts.network = std::make_unique<test::FakeNetwork>();
        parts.probe = std::make_unique<test::FakeProbe>();
        KelvarinHooks k;
        k.ReadDisks = [this] { return ReadDiskRows(*disks); };
        WireStickChecks(k, *disks);
        k.WindowsDrive = [] { return std::string("C:"); };
        k.OpenUrl = [this](const std::string& url) { opened.push_back(url); };
        k.IsUEFI = [] { return false; };
        k.IsWinPE = [] { return false; };
        window = std::make_unique<TKelvarin>(*config, dispatcher, std::move(parts), std::move(k));
        TWorkThread& worker = window->Worker();
        InstallDiskRescan(*disks, worker);
        worker.SetTaskBody(tkMakeUSB, [this](TTaskThread& t) {
            Record(t);
            if (hold) {
                t.ReportStep(kFormatStep, 10, 0, 40);
                if (!gate1.Wait(std::chrono::milliseconds(180000)) || t.Terminated()) return;
                t.ReportStep(kWriteStep, 60, 0, 95);
                if (!gate2.Wait(std::chrono::milliseconds(180000)) || t.Terminated()) return;
            } else {
                t.ErrorText = "（测试）未制作";
            }
            t.Finish();
        });
        worker.SetTaskBody(tkRestoreUSBSpace, [this](TTaskThread& t) {
            Record(t);
            t.ReportStep("正在还原空间，请稍候...", 20, 0, 90);
            t.Finish();
        });
        worker.SetTaskBody(tkPrepareUpgradeUSB, [this](TTaskThread& t) {
            Record(t);
            // The flag the end reads: the frame's component check has set it
            // already, so a body whose user declined must clear it.
            t.ComponentsReady = upgrade_confirmed;
            if (upgrade_confirmed) {
                const DiskIdentity disk = *t.Disk;
                t.Synchronize([&t, disk] { t.Worker.StartUpgradeUSB(disk, false, NewClientId()); });
            }
            t.Finish();
        });
        worker.SetTaskBody(tkUpgradeUSB, [this](TTaskThread& t) {
            Record(t);
            t.ReportStep("正在清理旧的UD区，请稍候...", 10, 0, 15);
            t.Finish();
        });
        worker.SetTaskBody(tkSimulatedBoot, [this](TTaskThread& t) {
            Record(t);
            t.Finish();
        });
    }
    ~Suite() {
        window.reset();
        disks.reset();
        world.reset();
    }
};

class USBDevicePage : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        suite_ = new Suite;
        ASSERT_TRUE(suite_->window->Create());
        suite_->window->FirstShow();
        // The first rescan (kind 0) fills the stick list.
        ASSERT_TRUE(PumpUntil([] { return page().SelectedDisk() != nullptr && !w().Worker().IsBusy(); }))
            << "the first disk rescan never listed the stick";
    }
    static void TearDownTestSuite() {
        delete suite_;
        suite_ = nullptr;
    }
    void SetUp() override {
        ASSERT_NE(suite_, nullptr);
        w().Show();
        w().btnUSB.Click();
        w().USBBoot.ButtonAt(TUSBBoot::pgUSB).Click();
        // One test's failure must not leave the next a disabled page.
        ASSERT_TRUE(PumpUntil([] { return !w().Worker().IsBusy(); }));
        w().EnableControls(page().Handle(), true);
        suite_->hold = false;
        suite_->ud_mb = 1000;
        suite_->efi_mb = 300;
        std::scoped_lock lock(suite_->mutex);
        suite_->queued.clear();
    }
    static TKelvarin& w() { return *suite_->window; }
    static TUSBDevice& page() { return suite_->window->USBBoot.USBDevice; }
    static world::TestWorld& world() { return *suite_->world; }

    // A rescan as a plugged or pulled stick queues it, served until the
    // list was rebuilt.
    static void Rescan() {
        w().Worker().StartRefreshDisks(false, false);
        ASSERT_TRUE(PumpUntil([] { return w().Worker().TaskCount() == 0; }));
    }
    // Chooses the list entry whose text starts with `prefix` as the user
    // would: arrow keys on the focused list.
    static void ChooseStick(const std::string& prefix) {
        HWND list = page().cbbUSBDevice.Handle();
        for (int i = 0; i < 4 && page().cbbUSBDevice.ItemIndex() > 0; ++i) ::SendMessageW(list, WM_KEYDOWN, VK_UP, 0);
        for (int i = 0; i < 4 && page().cbbUSBDevice.Text().rfind(prefix, 0) != 0; ++i)
            ::SendMessageW(list, WM_KEYDOWN, VK_DOWN, 0);
        ASSERT_EQ(page().cbbUSBDevice.Text().rfind(prefix, 0), 0u) << page().cbbUSBDevice.Text();
    }
    // Clicks a button of the page; the boxes it shows are answered in order.
    static std::vector<Box> ClickAnswering(controls::TImageButton& button, std::vector<int> answers,
                                           const std::string& shot = {}) {
        BoxLog log;
        for (std::size_t i = 0; i < answers.size(); ++i) {
            auto watcher = Answer(log, answers[i], i == 0 ? shot : std::string());
            if (i == 0) button.Click();
            else PumpUntil([&] { return log.All().size() > i; });
        }
        return log.All();
    }
    // Serves the window until the tasks ended and their end box was answered.
    static std::vector<Box> AnswerEnd(int answer, const std::string& shot = {}) {
        BoxLog log;
        {
            auto watcher = Answer(log, answer, shot);
            EXPECT_TRUE(PumpUntil([&] { return !log.All().empty(); })) << "no end message";
        }
        EXPECT_TRUE(PumpUntil([] { return !w().Worker().IsBusy() && page().btnMake.Enabled(); }));
        return log.All();
    }
    static Suite* suite_;
};
Suite* USBDevicePage::suite_ = nullptr;

TEST_F(USBDevicePage, MakesTheStickWithNtfsThroughConfirmationProgressAndSuccess) {
    // The stick of the world is listed and chosen; the lists hold their items.
    ASSERT_EQ(page().cbbUSBDevice.Count(), 1);
    const std::string entry = page().cbbUSBDevice.Text();
    EXPECT_EQ(entry.rfind("(hd1) U: Kingston DataTraveler 3.0 (", 0), 0u) << entry;
    EXPECT_EQ(page().cbbUSBMode.Items(), (std::vector<std::string>{"USB-HDD", "USB-ZIP"}));
    EXPECT_EQ(page().cbbUSBMode.Text(), "USB-HDD");
    EXPECT_EQ(page().cbbFileSystem.Items(), (std::vector<std::string>{"FAT32", "ExFat", "NTFS"}));
    EXPECT_EQ(page().cbbFileSystem.Text(), "NTFS");
    EXPECT_NE(test::SaveScreenshot(w().Handle(), "usbpage_list"), "");

    // The file system from the list's own menu: FAT32 first, then NTFS again.
    struct Pick {
        int downs;
        const char* expected;
    } picks[] = {{1, "FAT32"}, {3, "NTFS"}};
    for (const Pick& p : picks) {
        std::atomic<bool> shot{false};
        {
            test::ModalWatcher menu(L"#32768", [&](HWND m) {
                EXPECT_TRUE(test::WaitUntil([&] { return ::IsWindowVisible(m) != FALSE; }));
                ::Sleep(200);  // let the menu paint before it is captured (not a timing check)
                if (!shot.exchange(true)) test::SaveScreenshot(m, std::string("usbpage_fs_menu_") + p.expected);
                test::ChooseInMenu(m, page().Handle(), p.downs);
            });
            ::SendMessageW(page().cbbFileSystem.Handle(), BM_CLICK, 0, 0);
        }
        EXPECT_EQ(page().cbbFileSystem.Text(), p.expected);
    }
    ASSERT_EQ(page().cbbFileSystem.Text(), "NTFS");

    // Make: the 8 GiB stick is big enough for everything, one question.
    suite_->hold = true;
    suite_->gate1.Reset();
    suite_->gate2.Reset();
    const std::vector<Box> asked = ClickAnswering(page().btnMake, {IDOK}, "usbpage_question");
    ASSERT_EQ(asked.size(), 1u);
    EXPECT_EQ(asked[0].text, entry + "\r\n请自行备份该U盘的重要数据，以免丢失。\r\n您确定要继续制作吗？");
    EXPECT_EQ(asked[0].caption, "将会删除U盘全部数据，且不可以恢复");
    EXPECT_EQ(asked[0].buttons, (std::vector<int>{IDOK, IDCANCEL}));
    EXPECT_EQ(asked[0].default_button, IDCANCEL);
    EXPECT_FALSE(page().btnMake.Enabled()) << "the page stays usable while its task runs";

    // The status line follows the task's steps.
    ASSERT_TRUE(PumpUntil([] { return page().StatusText() == std::string("10% ") + kFormatStep; }))
        << page().StatusText();
    EXPECT_TRUE(page().StatusVisible());
    EXPECT_TRUE(page().BusyRingVisible());
    EXPECT_NE(test::SaveScreenshot(w().Handle(), "usbpage_progress_format"), "");
    suite_->gate1.Set();
    ASSERT_TRUE(PumpUntil([] { return page().StatusText() == std::string("60% ") + kWriteStep; }))
        << page().StatusText();
    EXPECT_NE(test::SaveScreenshot(w().Handle(), "usbpage_progress_write"), "");

    // The end: the success question (No keeps the browser closed), the page usable again.
    std::vector<Box> end;
    {
        BoxLog log;
        auto watcher = Answer(log, IDNO, "usbpage_success");
        suite_->gate2.Set();
        ASSERT_TRUE(PumpUntil([&] { return !log.All().empty(); }));
        end = log.All();
    }
    ASSERT_TRUE(PumpUntil([] { return !w().Worker().IsBusy() && page().btnMake.Enabled(); }));
    ASSERT_EQ(end.size(), 1u);
    EXPECT_EQ(end[0].text, kDone);
    EXPECT_EQ(end[0].caption, "Kelvarin超级U盘装机工具");
    EXPECT_EQ(end[0].buttons, (std::vector<int>{IDYES, IDNO}));
    EXPECT_EQ(end[0].default_button, IDNO);
    EXPECT_TRUE(suite_->opened.empty());
    EXPECT_FALSE(page().StatusVisible());
    EXPECT_TRUE(page().cbbFileSystem.Enabled());
    EXPECT_NE(test::SaveScreenshot(w().Handle(), "usbpage_after"), "");

    // What the task was queued with: the stick's identity (not a list
    // position), the page's choices and the settings' layout.
    const std::vector<Queued> q = suite_->Queue();
    ASSERT_EQ(q.size(), 1u);
    EXPECT_EQ(q[0].kind, tkMakeUSB);
    EXPECT_EQ(q[0].disk.number, 1);
    EXPECT_EQ(q[0].disk.vendor, "Kingston");
    EXPECT_EQ(q[0].disk.size, static_cast<std::uint64_t>(8 * GiB));
    EXPECT_EQ(q[0].refusal, "");
    EXPECT_EQ(q[0].usb_mode, UsbMode::Hdd);
    EXPECT_EQ(q[0].file_system, FileSystem::Ntfs);
    EXPECT_TRUE(q[0].extend_efi);
    EXPECT_EQ(q[0].layout, BootLayout::GDisk);
    EXPECT_EQ(q[0].client_id.size(), 32u);
    EXPECT_EQ(q[0].client_id.find_first_not_of("0123456789abcdef"), std::string::npos) << q[0].client_id;
}

TEST_F(USBDevicePage, TheCapacityClassAsksItsQuestionAndDecidesTheEfiPartition) {
    // A 2 GiB stick plugged in beside the 8 GiB one: after the rescan it is
    // the one chosen.
    world::DiskDescription small;
    small.number = 2;
    small.size = 2 * GiB;
    small.serial = "AA00000000001";
    small.product = "Mini";
    small.partitions.push_back(world::MbrPart(0x0C, "FAT32", "SMALL", 0, "V"));
    ASSERT_TRUE(world().AddDisk(small));
    Rescan();
    ASSERT_EQ(page().cbbUSBDevice.Count(), 2);
    EXPECT_EQ(page().cbbUSBDevice.Text().rfind("(hd2) V: Kingston Mini (", 0), 0u) << page().cbbUSBDevice.Text();
    EXPECT_NE(test::SaveScreenshot(w().Handle(), "usbpage_two_sticks"), "");

    constexpr char kBackup[] = "\r\n请自行备份该U盘的重要数据，以免丢失。\r\n";
    struct Case {
        const char* stick;
        std::int64_t ud_mb, efi_mb;
        int answer;
        const char* question;  // after the entry and the backup line; "" for the refusal
        std::vector<int> buttons;
        int default_button;
        std::optional<bool> efi;  // the EFI choice of the queued task; none: nothing queued
    } cases[] = {
        {"(hd1)", 1000, 300, IDCANCEL, "您确定要继续制作吗？", {IDOK, IDCANCEL}, IDCANCEL, std::nullopt},
        {"(hd1)", 5000, 5000, IDOK, "您确定要继续制作吗？", {IDOK, IDCANCEL}, IDCANCEL, true},  // 4 GiB and more: always room
        {"(hd2)", 1000, 300, IDYES, "新版本支持EFI启动，是否扩展EFI启动支持？", {IDCANCEL, IDYES, IDNO}, IDCANCEL, true},
        {"(hd2)", 1000, 300, IDNO, "新版本支持EFI启动，是否扩展EFI启动支持？", {IDCANCEL, IDYES, IDNO}, IDCANCEL, false},
        {"(hd2)", 1000, 300, IDCANCEL, "新版本支持EFI启动，是否扩展EFI启动支持？", {IDCANCEL, IDYES, IDNO}, IDCANCEL, std::nullopt},
        {"(hd2)", 1000, 1500, IDOK,
         "但由于U盘空间不足，无法扩展EFI启动。若需要支持EFI启动，请使用更大容量U盘制作。\r\n您确定要继续制作吗？",
         {IDOK, IDCANCEL}, IDCANCEL, false},
        {"(hd2)", 3000, 300, IDOK, "", {IDOK}, IDOK, std::nullopt},
    };
    int n = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.stick) + " UD " + std::to_string(c.ud_mb) + " EFI " + std::to_string(c.efi_mb) +
                     " answer " + std::to_string(c.answer));
        {
            std::scoped_lock lock(suite_->mutex);
            suite_->queued.clear();
        }
        suite_->ud_mb = c.ud_mb;
        suite_->efi_mb = c.efi_mb;
        ChooseStick(c.stick);
        const std::string entry = page().cbbUSBDevice.Text();
        const std::vector<Box> asked =
            ClickAnswering(page().btnMake, {c.answer}, "usbpage_capacity_" + std::to_string(n++));
        ASSERT_EQ(asked.size(), 1u);
        if (*c.question) {
            EXPECT_EQ(asked[0].text, entry + kBackup + c.question);
            EXPECT_EQ(asked[0].caption, "将会删除U盘全部数据，且不可以恢复");
        } else {
            EXPECT_EQ(asked[0].text, "U盘空间不足，无法制作，请使用更大容量U盘制作");
            EXPECT_EQ(asked[0].caption, "U盘模式");
        }
        EXPECT_EQ(asked[0].buttons, c.buttons);
        EXPECT_EQ(asked[0].default_button, c.default_button);
        if (c.efi) {
            // The stand-in body ends with an error: its message, and the page usable again.
            EXPECT_EQ(AnswerEnd(IDOK).front().text, "（测试）未制作");
            const std::vector<Queued> q = suite_->Queue();
            ASSERT_EQ(q.size(), 1u);
            EXPECT_EQ(q[0].disk.number, c.stick == std::string("(hd1)") ? 1 : 2);
            EXPECT_EQ(q[0].extend_efi, *c.efi);
        } else {
            test::PumpMessages();
            EXPECT_FALSE(w().Worker().IsBusy());
            EXPECT_TRUE(suite_->Queue().empty());
            EXPECT_TRUE(page().btnMake.Enabled());
        }
    }
    // The small stick goes again; the list goes back to the one stick.
    ASSERT_TRUE(world().SetPresent(2, false));
    Rescan();
    EXPECT_EQ(page().cbbUSBDevice.Count(), 1);
}

// Each refusal before a task: the page says why, queues nothing and stays usable.
TEST_F(USBDevicePage, EachRefusalShowsItsMessageAndQueuesNothing) {
    const std::string system_part = world().world().ContentPath(*world().Partition(0, 0));
    const std::string filler = system_part + "filler.bin";
    std::unique_ptr<OsFacts> saved_facts;
    struct Case {
        const char* name;
        std::function<void()> arrange, restore;
        const char* message;
    } cases[] = {
        {"busy", [] { ASSERT_TRUE(world().SetBusy(1, true)); }, [] { ASSERT_TRUE(world().SetBusy(1, false)); },
         TUSBDevice::kBusyText},
        {"own stick",
         [] { page().Setup.program_file = [] { return std::string("U:\\工具\\Kelvarin.exe"); }; },
         [] { page().Setup.program_file = [] { return suite_->config->ProgramFile(); }; }, TUSBDevice::kOwnStickText},
        {"no room on the Windows drive",
         [&] {
             // A sparse file that leaves the Windows drive less than 1 GB.
             HANDLE f = ::CreateFileW(ToWide(filler).c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, 0, nullptr);
             ASSERT_NE(f, INVALID_HANDLE_VALUE);
             LARGE_INTEGER size;
             size.QuadPart = 3 * GiB + GiB / 2;
             ::SetFilePointerEx(f, size, nullptr, FILE_BEGIN);
             ::SetEndOfFile(f);
             ::CloseHandle(f);
             suite_->disks->Partitions().RefreshPartitions(0);
         },
         [&] {
             ::DeleteFileW(ToWide(filler).c_str());
             suite_->disks->Partitions().RefreshPartitions(0);
         },
         TUSBDevice::kNoSpaceText},
        {"no stick",
         [] {
             ASSERT_TRUE(world().SetPresent(1, false));
             Rescan();
             EXPECT_EQ(page().cbbUSBDevice.Items(), std::vector<std::string>{TUSBDevice::kNoStickText});
         },
         [] {
             ASSERT_TRUE(world().SetPresent(1, true));
             Rescan();
         },
         TUSBDevice::kNoStickText},
        {"the system's disks unknown",
         [&] {
             // The Windows folder on a drive no disk answers for: nothing may be a target.
             auto facts = std::make_unique<FixedOsFacts>();
             facts->version = Os().Version();
             facts->drives = Os().Drives();
             facts->windows_dir = "Q:\\Windows";
             saved_facts = ExchangeOsFacts(std::move(facts));
             Rescan();
             EXPECT_EQ(page().cbbUSBDevice.Items(), std::vector<std::string>{TUSBDevice::kNoStickText});
             EXPECT_EQ(page().StatusText(), suite_->disks->Disks().NoTargetReason());
             EXPECT_FALSE(page().BusyRingVisible()) << "a notice is no task";
             EXPECT_NE(test::SaveScreenshot(w().Handle(), "usbpage_no_target"), "");
         },
         [&] {
             ExchangeOsFacts(std::move(saved_facts));
             Rescan();
             EXPECT_FALSE(page().StatusVisible()) << "the notice stayed after the sticks came back";
         },
         "无法确定当前系统所在的磁盘，为安全起见不提供目标磁盘。"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        c.arrange();
        // Every task button refuses alike; the emulator button before its menu opens.
        for (controls::TImageButton* b : {&page().btnMake, &page().btnUpdate, &page().btnReset, &page().btnTest}) {
            SCOPED_TRACE(b->Caption());
            const bool first = b == &page().btnMake;
            std::string shot;
            if (first) {
                shot = "usbpage_refused_";
                for (const char* p = c.name; *p; ++p)
                    if (*p != '\'') shot += *p == ' ' ? '_' : *p;
            }
            if (b == &page().btnTest && std::string(c.message) != TUSBDevice::kNoStickText &&
                std::string(c.name) != "the system's disks unknown") {
                // With a stick chosen the button opens its menu; the refusal follows the choice.
                BoxLog log;
                {
                    auto box = Answer(log, IDOK);
                    test::ModalWatcher menu(L"#32768", [&](HWND m) { test::ChooseInMenu(m, page().Handle(), 1); });
                    b->Click();
                    PumpUntil([&] { return !log.All().empty(); });
                }
                EXPECT_EQ(log.Texts(), std::vector<std::string>{c.message});
                continue;
            }
            const std::vector<Box> boxes = ClickAnswering(*b, {IDOK}, shot);
            EXPECT_EQ(boxes.size(), 1u);
            if (boxes.empty()) continue;
            EXPECT_EQ(boxes[0].text, c.message);
            EXPECT_EQ(boxes[0].caption, "U盘模式");
            EXPECT_EQ(boxes[0].buttons, std::vector<int>{IDOK});
        }
        test::PumpMessages();
        EXPECT_TRUE(suite_->Queue().empty());
        EXPECT_FALSE(w().Worker().IsBusy());
        EXPECT_TRUE(page().btnMake.Enabled());
        c.restore();
    }
    ASSERT_NE(page().SelectedDisk(), nullptr);
    EXPECT_EQ(page().SelectedDisk()->number, 1);
}

TEST_F(USBDevicePage, RestoreUpgradeAndEmulatorStartTheirTasksWithTheStick) {
    const std::string entry = page().cbbUSBDevice.Text();
    ASSERT_EQ(entry.rfind("(hd1)", 0), 0u);
    ASSERT_NE(page().SelectedDisk(), nullptr);
    const DiskIdentity chosen = *page().SelectedDisk();
    EXPECT_EQ(chosen.vendor, "Kingston");

    // Restore: its own question; Cancel queues nothing, OK the restore task.
    std::vector<Box> asked = ClickAnswering(page().btnReset, {IDCANCEL});
    ASSERT_EQ(asked.size(), 1u);
    EXPECT_EQ(asked[0].text, entry + "\r\n请自行备份该U盘的重要数据，以免丢失。\r\n您确定要继续吗？");
    EXPECT_EQ(asked[0].caption, "即将开始还原空间");
    EXPECT_EQ(asked[0].default_button, IDCANCEL);
    test::PumpMessages();
    EXPECT_TRUE(suite_->Queue().empty());
    asked = ClickAnswering(page().btnReset, {IDOK});
    EXPECT_EQ(AnswerEnd(IDOK, "usbpage_restored").front().text, "还原U盘空间成功！");

    // Upgrade: the preparation the user declines leaves the page usable; a
    // confirmed one queues the upgrade, which ends with its own message.
    suite_->upgrade_confirmed = false;
    page().btnUpdate.Click();
    ASSERT_TRUE(PumpUntil([] { return !w().Worker().IsBusy() && page().btnMake.Enabled(); }));
    suite_->upgrade_confirmed = true;
    page().btnUpdate.Click();
    EXPECT_EQ(AnswerEnd(IDNO).front().text, "恭喜您，启动U盘升级成功！\r\n\r\n是否需要查看教程呢？");

    // The emulator: each item of the button's menu boots the stick in its mode.
    for (int mode = 0; mode < 3; ++mode) {
        SCOPED_TRACE(mode);
        std::atomic<bool> shot{false};
        {
            test::ModalWatcher menu(L"#32768", [&](HWND m) {
                EXPECT_TRUE(test::WaitUntil([&] { return ::IsWindowVisible(m) != FALSE; }));
                ::Sleep(200);  // let the menu paint before it is captured (not a timing check)
                if (mode == 1 && !shot.exchange(true)) test::SaveScreenshot(m, "usbpage_test_menu");
                test::ChooseInMenu(m, page().Handle(), mode + 1);
            });
            page().btnTest.Click();
        }
        ASSERT_TRUE(PumpUntil([] { return !w().Worker().IsBusy() && page().btnMake.Enabled(); }));
    }

    const std::vector<Queued> q = suite_->Queue();
    ASSERT_EQ(q.size(), 7u);
    const TTaskKind kinds[] = {tkRestoreUSBSpace, tkPrepareUpgradeUSB, tkPrepareUpgradeUSB, tkUpgradeUSB,
                               tkSimulatedBoot, tkSimulatedBoot, tkSimulatedBoot};
    for (std::size_t i = 0; i < q.size(); ++i) {
        SCOPED_TRACE(i);
        EXPECT_EQ(q[i].kind, kinds[i]);
        EXPECT_TRUE(q[i].disk == chosen) << q[i].disk.number << " " << q[i].disk.serial;
    }
    EXPECT_EQ(q[1].caption, entry);
    for (int mode = 0; mode < 3; ++mode) EXPECT_EQ(q[4 + static_cast<std::size_t>(mode)].emulator_mode, mode);
}

TEST_F(USBDevicePage, ExFatWhereTheSystemCannotFormatItFallsBackToTheFormerChoice) {
    ASSERT_EQ(page().cbbFileSystem.Text(), "NTFS");
    struct Case {
        WindowsVersion version;
        const char* refusal;  // part of the message; nullptr: accepted
        const char* after;
    } cases[] = {
        {{5, 1, 2600, 3, false, false, "Windows XP"}, "KB955704", "NTFS"},
        {{10, 0, 19045, 0, false, false, "Windows 10"}, nullptr, "ExFat"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.version.major);
        auto facts = std::make_unique<FixedOsFacts>();
        facts->version = c.version;
        facts->drives = Os().Drives();
        facts->windows_dir = Os().WindowsDir();
        std::unique_ptr<OsFacts> saved = ExchangeOsFacts(std::move(facts));
        BoxLog log;
        {
            std::unique_ptr<test::ModalWatcher> watcher;
            if (c.refusal) watcher = Answer(log, IDOK, "usbpage_exfat_refused");
            // From NTFS one step up is ExFat.
            ::SendMessageW(page().cbbFileSystem.Handle(), WM_KEYDOWN, VK_UP, 0);
        }
        ExchangeOsFacts(std::move(saved));
        EXPECT_EQ(page().cbbFileSystem.Text(), c.after);
        if (c.refusal) {
            ASSERT_EQ(log.All().size(), 1u);
            EXPECT_NE(log.All()[0].text.find(c.refusal), std::string::npos) << log.All()[0].text;
            EXPECT_EQ(log.All()[0].caption, "Kelvarin超级U盘装机工具");
        }
    }
    ::SendMessageW(page().cbbFileSystem.Handle(), WM_KEYDOWN, VK_DOWN, 0);
    EXPECT_EQ(page().cbbFileSystem.Text(), "NTFS");
    EXPECT_EQ(page().LastFileSystemIndex, 2);
}

}  // namespace
}  // namespace kv
