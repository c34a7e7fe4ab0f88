// The make-ISO task end to end under Wine: the ISO page of the main window
// starts it, the program's wiring runs it over a program folder filled from
// the fixture component kit (<exe folder>\kit\v1), the oscdimg stand-in
// (packed in the kit's Oscdimg set) records its source trees and writes real
// images with xorriso, and the images are read back with xorriso. Failures of
// the builder end with its error text; no run leaves its working folder or a
// half-written image behind. The page is captured before, during and after a run.
// A made image is then booted from the page's simulated-boot menu by the
// emulator stand-in (the kit's Qemu.7z; qemu with OVMF behind it) until the
// kit's boot menu shows on the machine's console.
#include <gtest/gtest.h>

#include <windows.h>

#include <algorithm>
#include <atomic>
#include <memory>
#include <mutex>
#include <vector>

#include "base/File.h"
#include "base/Handle.h"
#include "base/Path.h"
#include "base/Win.h"
#include "base/os/SystemUtil.h"
#include "engine/EngineFakes.h"
#include "localboot/ISOClass.h"
#include "localboot/MakeISOTask.h"
#include "localboot/OscdimgClass.h"
#include "shell/AppConfig.h"
#include "shell/Kelvarin.h"
#include "shell/Program.h"
#include "shell/ServiceSettings.h"
#include "shell/SevenZipClass.h"
#include "usbmaker/QemuClass.h"
#include "standins/EmulatorRun.h"
#include "standins/StandIns.h"
#include "standins/XorrisoBridge.h"
#include "support/GuiHarness.h"
#include "support/Scratch.h"

namespace kv {
namespace {

// Serves the main thread until pred holds (a hang guard of five minutes, never a timing check).
bool PumpUntil(const std::function<bool()>& pred) {
    for (int i = 0; i < 30000; ++i) {
        test::PumpMessages();
        if (pred()) return true;
        ::Sleep(10);
    }
    return pred();
}

std::string KitFolder() { return test::TestExeFolder() + "\\kit\\v1\\"; }

EngineParts FakeParts() {
    EngineParts parts;
    parts.config = std::make_unique<test::FakeConfig>();
    parts.clock = MakeRealClock();
    parts.disks = std::make_unique<test::FakeDisks>();
    parts.updater = std::make_unique<test::FakeUpdater>();  // every component present
    parts.statistics = std::make_unique<test::FakeStatistics>();
    parts.network = std::make_unique<test::FakeNetwork>();
    parts.probe = std::make_unique<test::FakeProbe>();
    return parts;
}

void CopyInto(const std::string& from, const std::string& to) {
    ForceDirectories(ParentFolder(to));
    ASSERT_TRUE(::CopyFileW(ToWide(from).c_str(), ToWide(to).c_str(), FALSE)) << from << " -> " << to;
}

std::vector<std::string> FilesUnder(const std::string& folder) {
    std::vector<std::string> files;
    FindFiles(folder, files);
    return files;
}

// What a message box of the page said; answered with `answer`.
struct BoxSeen {
    std::mutex mutex;
    std::vector<std::string> texts;
    std::vector<std::string> Texts() {
        std::scoped_lock lock(mutex);
        return texts;
    }
};
// A whole run under a loaded machine can outlast the watcher's usual guard.
test::ModalWatcher Answer(BoxSeen& seen, int answer) {
    return test::ModalWatcher(
        L"#32770",
        [&seen, answer](HWND box) {
            {
                std::scoped_lock lock(seen.mutex);
                seen.texts.push_back(test::WindowText(::GetDlgItem(box, 0xFFFF)));
            }
            ::PostMessageW(box, WM_COMMAND, answer, 0);
        },
        std::chrono::milliseconds(300000));
}

// The program: a home folder with the kit's components, hashed, the main
// window on fake engine parts, and the real make-ISO body installed.
struct Suite {
    test::ScratchFolder scratch{"makeiso"};
    std::string home;
    std::unique_ptr<TAppConfig> config;
    Dispatcher dispatcher;
    DispatcherWindow pump;
    std::unique_ptr<TOscdimgClass> oscdimg;
    std::unique_ptr<TQemuClass> qemu;
    std::unique_ptr<TKelvarin> window;
    std::atomic<int> resets{0};
    std::string logs;
    std::string first_file;  // the page's file name when it was made

    void MakeHome() {
        home = scratch / "Kelvarin 程序\\";
        ForceDirectories(home + "Data\\File");
        WriteFileAtomic(home + "Kelvarin.exe", "program");
        AppConfigHooks hooks;
        hooks.program_file = home + "Kelvarin.exe";
        hooks.params = std::vector<std::string>{};
        hooks.temp_root = scratch.path();
        hooks.show_message = [](const std::string&, const std::string&, MessageIcon) {};
        config = std::make_unique<TAppConfig>(std::move(hooks));
        config->OnlineEdition = true;
        CopyInto(test::TestExeFolder() + "\\7za.dll", config->BinDir + "7za.dll");
        std::vector<std::string> components;
        FindFiles(KitFolder() + "Data\\File", components);
        for (const std::string& file : components) CopyInto(file, config->FileDir + ExtractFileName(file));
        CopyInto(KitFolder() + "Data\\Bin\\Qemu.7z", config->BinDir + "Qemu.7z");
        const Status set = TSevenZipClass::Extract(*config, KitFolder() + "sets\\Oscdimg.7z",
                                                   config->BinDir + "Oscdimg\\", SelectMode::Include, {},
                                                   ComponentArchivePassword(*config));
        ASSERT_TRUE(set.ok) << set.error;
        for (const std::string& file : FilesUnder(home + "Data")) config->RecordFileHash(file);
        config->RecordFileHash(home + "Kelvarin.exe");
    }

    Suite() {
        MakeHome();
        logs = scratch / "logs";
        ForceDirectories(logs);
        ::SetEnvironmentVariableW(L"KELVARIN_XORRISO_BRIDGE",
                                  ToWide(test::TestExeFolder() + "\\standins\\xorriso-bridge.sh").c_str());
        ::SetEnvironmentVariableW(L"KELVARIN_OSCDIMG_LOG", ToWide(logs).c_str());
        EXPECT_TRUE(pump.Attach(dispatcher));
        KelvarinHooks k;
        k.ReadDisks = [] { return std::vector<DiskRow>{}; };
        k.WindowsDrive = [] { return std::string("C:"); };
        k.OpenUrl = [](const std::string&) {};
        k.IsUEFI = [] { return false; };
        k.IsWinPE = [] { return false; };
        window = std::make_unique<TKelvarin>(*config, dispatcher, FakeParts(), std::move(k));
        oscdimg = std::make_unique<TOscdimgClass>(MakeToolSetup(*config));
        MakeISOSetup iso = MakeISOTaskSetup(*config, window->Worker());
        // The custom boot menu: the user left the DOS tools out of the menu.
        iso.excluded_images = [] { return std::vector<std::string>{"DOS.IMG"}; };
        iso.reset_custom_set = [this] { ++resets; };
        InstallMakeISO(window->Worker(), std::move(iso), *oscdimg);
        qemu = std::make_unique<TQemuClass>(MakeToolSetup(*config));
        InstallSimulatedBoot(window->Worker(), *qemu);
    }
    ~Suite() {
        window.reset();
        ::SetEnvironmentVariableW(L"KELVARIN_OSCDIMG_LOG", nullptr);
    }
};

class MakeISOTest : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        suite_ = new Suite;
        ASSERT_TRUE(suite_->window->Create());
        suite_->window->FirstShow();
        suite_->first_file = suite_->window->USBBoot.MakeISO.FileName();
        ASSERT_TRUE(PumpUntil([] { return !suite_->window->Worker().IsBusy(); }));
    }
    static void TearDownTestSuite() {
        delete suite_;
        suite_ = nullptr;
    }
    void SetUp() override {
        ASSERT_NE(suite_, nullptr);
        ASSERT_TRUE(FileExists(KitFolder() + "update.json")) << "the fixture kit is missing: " << KitFolder();
        w().Show();
        w().btnUSB.Click();
        w().USBBoot.ButtonAt(TUSBBoot::pgISO).Click();
        ::DeleteFileW(ToWide(Logs() + "\\oscdimg-calls.txt").c_str());
        ::DeleteFileW(ToWide(Logs() + "\\oscdimg-fault.txt").c_str());
        for (int n = 1; n <= 4; ++n) ::DeleteFileW(ToWide(Logs() + "\\oscdimg-tree-" + std::to_string(n) + ".txt").c_str());
    }
    static TKelvarin& w() { return *suite_->window; }
    static TMakeISOFile& page() { return suite_->window->USBBoot.MakeISO; }
    static TAppConfig& config() { return *suite_->config; }
    static std::string Logs() { return suite_->logs; }
    static std::string Log(const std::string& name) { return standin::ReadWhole(Logs() + "\\" + name); }

    // Clicks "一键生成ISO文件" for `file` and serves the window until the task
    // ended and its message was answered; the texts of the boxes shown. With
    // `overwrite` the page first asks whether to replace the image (answered Yes).
    static std::vector<std::string> MakeFrom(const std::string& file, const char* shot_during = nullptr,
                                             bool overwrite = false) {
        page().SetFileName(file);
        BoxSeen seen;
        if (overwrite) {
            auto question = Answer(seen, IDYES);
            page().btnMakeClick();
        }
        {
            auto result = Answer(seen, IDOK);
            if (!overwrite) page().btnMakeClick();
            if (shot_during) {
                EXPECT_TRUE(PumpUntil([] { return page().StatusVisible() || !w().Worker().IsBusy(); }));
                EXPECT_NE(test::SaveScreenshot(w().Handle(), shot_during), "");
            }
            EXPECT_TRUE(PumpUntil([&] { return seen.Texts().size() == (overwrite ? 2u : 1u) && !w().Worker().IsBusy(); }))
                << "the task never ended";
        }
        PumpUntil([] { return !page().StatusVisible(); });
        return seen.Texts();
    }
    static Suite* suite_;
};
Suite* MakeISOTest::suite_ = nullptr;

// The tree the image is built from: the boot kit's DUAL folder with the
// stick content over it (its MENU.LST replaced by the kit's again), the PE
// images and the drivers; DOS.IMG was left out with its menu item.
constexpr char kExpectedTree[] =
    "GRLDR\n"
    "VODU\\03PE.iso\n"
    "VODU\\10PE64.wim\n"
    "VODU\\BCDRV\\NetCard\\Intel\\e1000.inf\n"
    "VODU\\BCDRV\\NetCard\\Intel\\e1000.sys\n"
    "VODU\\BCDRV\\NetCard\\Realtek\\rtl8168.inf\n"
    "VODU\\Desk.jpg\n"
    "VODU\\ExTools.wim\n"
    "VODU\\GRUB\\MENU.LST\n"
    "VODU\\GRUB\\MESSAGE\n"
    "VODU\\IMGS\\SUPPORT.IMG\n";

TEST_F(MakeISOTest, ThePageBuildsABiosAndUefiImageFromTheKit) {
    // The page opens with the stored ISO folder and the proposed name.
    EXPECT_EQ(suite_->first_file, config().GetISOFilePath() + "\\Kelvarin.iso");
    EXPECT_NE(test::SaveScreenshot(w().Handle(), "iso_page_before"), "");
    // The user's own boot menu, made with the menu editor.
    ForceDirectories(config().CustomDir);
    ASSERT_TRUE(WriteFileAtomic(config().CustomDir + "MENU.LST", "title 我的菜单\n").ok);
    test::ScratchFolder out("isoout");
    const std::string target = out / "我的 ISO\\Kelvarin.iso";
    const int resets_before = suite_->resets;

    const std::vector<std::string> boxes = MakeFrom(target, "iso_page_during");
    EXPECT_EQ(boxes, std::vector<std::string>{"ISO文件打包成功！"});
    EXPECT_NE(test::SaveScreenshot(w().Handle(), "iso_page_after"), "");
    ::DeleteFileW(ToWide(config().CustomDir + "MENU.LST").c_str());

    ASSERT_TRUE(TISOClass::IsISOFile(target));
    EXPECT_FALSE(FileExists(PartialISOName(target)));
    EXPECT_FALSE(DirectoryExists(config().TempDir)) << "the working folder stayed";
    EXPECT_EQ(suite_->resets.load(), resets_before + 1) << "the custom files never matched this UD.7z";
    // First the PE ISO of the 2003 PE, then the image itself.
    const std::vector<std::string> calls = standin::Lines(Log("oscdimg-calls.txt"));
    ASSERT_EQ(calls.size(), 2u);
    EXPECT_EQ(Log("oscdimg-tree-1.txt"), "SRS\\F6IMG.IMG\nboot\\03PE.wim\nboot\\NTD.COM\nboot\\SETUPL03.BIN\nboot\\W2K3\n");
    EXPECT_EQ(Log("oscdimg-tree-2.txt"), kExpectedTree);
    EXPECT_NE(calls[1].find("-bootdata:2#p0,e,b\"" + config().TempDir + "grldr_cd.bin\"#pEF,e,b\"" + config().BinDir +
                            "Oscdimg\\efisys.bin\" -l\"KelvarinU盘\""),
              std::string::npos)
        << calls[1];

    // The image boots by BIOS and by UEFI, and keeps the kit's menu.
    const standin::XorrisoRun report =
        standin::RunXorriso({"-indev", standin::UnixPath(target), "-report_el_torito", "plain"});
    ASSERT_TRUE(report.finished) << report.error;
    EXPECT_NE(report.output.find("El Torito boot img :   1  BIOS"), std::string::npos) << report.output;
    EXPECT_NE(report.output.find("El Torito boot img :   2  UEFI"), std::string::npos) << report.output;
    const std::string menu = out / "MENU.LST";
    const standin::XorrisoRun extract = standin::RunXorriso(
        {"-osirrox", "on", "-indev", standin::UnixPath(target), "-extract", "/VODU/GRUB/MENU.LST", standin::UnixPath(menu)});
    ASSERT_TRUE(extract.finished && extract.code == 0) << extract.output;
    EXPECT_NE(standin::ReadWhole(menu).find("Boot/DUAL/VODU/GRUB/MENU.LST"), std::string::npos)
        << "the image's menu is not the boot kit's: " << standin::ReadWhole(menu);
    EXPECT_EQ(standin::ReadWhole(menu).find("我的菜单"), std::string::npos);
    // The statistics heard of the feature.
    auto& stats = dynamic_cast<test::FakeStatistics&>(w().Worker().Statistics());
    std::scoped_lock lock(stats.mutex);
    EXPECT_NE(std::find(stats.reports.begin(), stats.reports.end(), 2), stats.reports.end());
}

TEST_F(MakeISOTest, TheImageBootsByUefiInTheEmulatorUntilTheTaskIsCancelled) {
    test::ScratchFolder out("isoboot");
    const std::string target = out / "启动 测试.iso";
    ASSERT_EQ(MakeFrom(target), std::vector<std::string>{"ISO文件打包成功！"});
    ASSERT_TRUE(ForceDirectories(out / "emulator"));
    standin::EmulatorLog log(out / "emulator");

    page().SetFileName(target);
    page().TestModeChosen(1);  // "UEFI 64位"
    const bool menu = log.WaitForConsole(standin::kKitMenuTitle, test::PumpMessages);
    HWND window = standin::FindEmulatorWindow();
    const std::string title = window ? test::WindowText(window) : std::string("no window");
    DWORD pid = 0;
    if (window) ::GetWindowThreadProcessId(window, &pid);
    UniqueHandle emulator(pid ? ::OpenProcess(SYNCHRONIZE, FALSE, pid) : nullptr);
    // Cancelling the task ends the emulator, and with it the machine.
    w().Worker().CancelTasks(KindBit(tkSimulatedBoot));
    const bool emulator_ended = emulator && ::WaitForSingleObject(emulator.Get(), 30000) == WAIT_OBJECT_0;
    const bool machine_ended = log.WaitForMachineEnd(test::PumpMessages);
    w().EnableControls(page().Handle(), true);  // a cancelled task never reaches the window

    EXPECT_TRUE(menu) << "console:\n" << log.Console() << "\nbridge:\n" << log.BridgeOutput();
    EXPECT_EQ(title, EmulatorWindowTitle());
    EXPECT_TRUE(emulator_ended) << "the emulator outlived its task";
    EXPECT_TRUE(machine_ended) << "the machine outlived its emulator";
    EXPECT_FALSE(w().Worker().IsBusy());
    EXPECT_NE(log.BridgeOutput().find("stopped: the emulator stand-in is gone"), std::string::npos) << log.BridgeOutput();
}

TEST_F(MakeISOTest, AFailedBuildEndsWithTheBuildersTextAndLeavesNothingBehind) {
    struct Case {
        const char* fault;
        const char* what;  // the part the message names
    } cases[] = {
        {"dual", nullptr},       // the image itself: the target's path
        {"bios", "03PE.iso"},    // the PE ISO inside it
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.fault);
        ASSERT_TRUE(WriteFileAtomic(Logs() + "\\oscdimg-fault.txt", std::string(c.fault) + "\n").ok);
        test::ScratchFolder out("isofail");
        const std::string target = out / "坏 镜像.iso";
        const std::vector<std::string> boxes = MakeFrom(target);
        const std::string reason = "ERROR: Could not write the image (injected fault for " + std::string(c.fault) + ")";
        EXPECT_EQ(boxes, std::vector<std::string>{MakeISOFailedText(c.what ? c.what : target, reason)});
        EXPECT_FALSE(FileExists(target));
        EXPECT_FALSE(FileExists(PartialISOName(target)));
        EXPECT_FALSE(DirectoryExists(config().TempDir)) << "the working folder stayed";
        EXPECT_TRUE(page().btnMake.Enabled()) << "the page stayed disabled";
    }
}

TEST_F(MakeISOTest, AnImageThatIsThereStaysUntilANewOneReplacesIt) {
    test::ScratchFolder out("isokeep");
    const std::string target = out / "Kelvarin.iso";
    ASSERT_EQ(MakeFrom(target), std::vector<std::string>{"ISO文件打包成功！"});
    const std::uint64_t size = GetFileSize64(target);
    ASSERT_TRUE(WriteFileAtomic(Logs() + "\\oscdimg-fault.txt", "dual\n").ok);
    // The page asks before it overwrites; the failed run keeps the old image.
    const std::vector<std::string> boxes = MakeFrom(target, nullptr, true);
    ASSERT_EQ(boxes.size(), 2u);
    EXPECT_EQ(boxes[0], "ISO文件已经存在，是否覆盖？");
    EXPECT_EQ(boxes[1].rfind(target + " 创建失败。", 0), 0u) << boxes[1];
    EXPECT_TRUE(TISOClass::IsISOFile(target));
    EXPECT_EQ(GetFileSize64(target), size);
}

TEST_F(MakeISOTest, NoStickContentMeansNoImageAndAnError) {
    // UD.7z gone (the hash list forgets it, so the installation still checks out).
    const std::string ud = config().FileDir + "UD.7z";
    const std::string away = suite_->scratch / "UD.7z.away";
    ASSERT_TRUE(::MoveFileW(ToWide(ud).c_str(), ToWide(away).c_str()));
    test::ScratchFolder out("isonoud");
    const std::string target = out / "Kelvarin.iso";
    const std::vector<std::string> boxes = MakeFrom(target);
    ASSERT_TRUE(::MoveFileW(ToWide(away).c_str(), ToWide(ud).c_str()));
    config().RecordFileHash(ud);
    EXPECT_EQ(boxes, std::vector<std::string>{MakeISOFailedText(target, kFileVerifyError)});
    EXPECT_FALSE(FileExists(target));
    EXPECT_FALSE(DirectoryExists(config().TempDir));
    EXPECT_EQ(Log("oscdimg-calls.txt"), "") << "the builder ran without the stick content";
}

TEST_F(MakeISOTest, ThePageRefusesWhatCannotBeWritten) {
    struct Case {
        std::string file;
        const char* message;
    } cases[] = {
        {"   ", "ISO文件名不能为空。"},
        {"Kelvarin.iso", "ISO文件所在目录不可写入，请重新选择。"},  // no folder at all
        {"Q:\\镜像\\Kelvarin.iso", "ISO文件所在目录不可写入，请重新选择。"},  // no such drive
    };
    for (const Case& c : cases) {
        page().SetFileName(c.file);
        BoxSeen seen;
        {
            auto watcher = Answer(seen, IDOK);
            page().btnMakeClick();
        }
        EXPECT_EQ(seen.Texts(), std::vector<std::string>{c.message}) << c.file;
        EXPECT_FALSE(w().Worker().IsBusy());
    }
    // Booting a file that is no image is refused the same way.
    page().SetFileName(suite_->home + "Kelvarin.exe");
    BoxSeen seen;
    {
        auto watcher = Answer(seen, IDOK);
        page().TestModeChosen(1);
    }
    EXPECT_EQ(seen.Texts(), std::vector<std::string>{"ISO文件不存在或无效，请重新选择。"});
}

}  // namespace
}  // namespace kv
