// The update flow in the program's own main window, with the real wiring
// (work thread, network check, update checker, download engine, our xldl.dll,
// 7-Zip) against the local update service that serves the fixture kit
// (tests/servers/with-server --kit): the status line goes from the network
// check to the new-version offer, "下载所有组件" fetches the kit's components
// while the update window shows the download, and afterwards every component
// the document names lies in the program folder and passes its fingerprint.
// Screenshots of each stage go to screenshots/updflow_*.png. Skipped without
// the server's kit.
#include <windows.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "base/File.h"
#include "base/Fingerprint.h"
#include "base/HttpClient.h"
#include "base/IniFile.h"
#include "base/Path.h"
#include "base/Text.h"
#include "base/Win.h"
#include "engine/WorkThread.h"
#include "online/UpdateClass.h"
#include "online/UpdateDocument.h"
#include "shell/AppConfig.h"
#include "shell/Kelvarin.h"
#include "shell/MainWindow.h"
#include "shell/MessageBoxEx.h"
#include "standins/StandIns.h"
#include "support/GuiHarness.h"
#include "support/LogCapture.h"
#include "support/Scratch.h"
#include "shell/ScratchConfig.h"

namespace kv {
namespace {

// Hang guards of the waits below: far beyond what any stage needs, so a
// slow machine never fails them; only a flow that stopped does.
constexpr ULONGLONG kStageGuardMs = 180000;
constexpr std::chrono::milliseconds kBoxGuard{300000};

// Serves the test thread's messages (the window's, the dispatcher's) until
// pred() holds or the guard ran out; returns pred()'s last value.
bool ServeUntil(const std::function<bool()>& pred, ULONGLONG guard_ms = kStageGuardMs) {
    return test::ServeUntil(pred, guard_ms);
}

std::string KitDocumentUrl() {
    const char* url = std::getenv("KELVARIN_TEST_KIT_URL");
    return url && *url ? std::string(url) : std::string();
}

// "http://127.0.0.1:PORT" of the kit's address.
std::string ServerOf(const std::string& url) {
    const std::size_t host = url.find("://");
    return url.substr(0, url.find('/', host == std::string::npos ? 0 : host + 3));
}

std::string Get(const std::string& url) {
    HttpClient http;
    std::string body;
    int status = 0;
    EXPECT_TRUE(http.GetText(url, body, status).ok) << url;
    EXPECT_EQ(status, 200) << url;
    return body;
}

// What a system message box said; answered with `answer`.
struct BoxSeen {
    std::mutex mutex;
    std::string text, caption;
    std::string Text() {
        std::scoped_lock lock(mutex);
        return text;
    }
    std::string Caption() {
        std::scoped_lock lock(mutex);
        return caption;
    }
};

std::unique_ptr<test::ModalWatcher> AnswerBox(BoxSeen& seen, int answer, const std::string& screenshot = {},
                                              std::chrono::milliseconds guard = test::ModalWatcher::kGuard) {
    return std::make_unique<test::ModalWatcher>(
        L"#32770",
        [&seen, answer, screenshot](HWND box) {
            // The box appears before its text is in: read and capture it then.
            test::WaitUntil([box] { return !test::WindowText(::GetDlgItem(box, 0xFFFF)).empty(); });
            {
                std::scoped_lock lock(seen.mutex);
                seen.text = test::WindowText(::GetDlgItem(box, 0xFFFF));
                seen.caption = test::WindowText(box);
            }
            if (!screenshot.empty()) {
                ::RedrawWindow(box, nullptr, nullptr, RDW_INVALIDATE | RDW_UPDATENOW | RDW_ALLCHILDREN);
                test::SaveScreenshot(box, screenshot);
            }
            ::PostMessageW(box, WM_COMMAND, answer, 0);
        },
        guard);
}

// One file the document names, where it belongs in the program folder.
struct NamedFile {
    std::string path, hash;
};

std::vector<NamedFile> FilesOf(const std::vector<UpdateFileItem>& items, const std::string& program_dir) {
    std::vector<NamedFile> out;
    for (const UpdateFileItem& item : items) {
        const std::string folder = item.type == UpdateItemType::FileSet ? program_dir + item.dir : program_dir;
        for (const UpdateFileEntry& f : item.files) {
            if (!f.remove) out.push_back({IncludeTrailingBackslash(folder) + f.name, f.hash});
        }
    }
    return out;
}

TEST(UpdateFlow, NewVersionOfferThenAllComponentsDownloadedIntoTheProgramFolder) {
    const std::string kit_url = KitDocumentUrl();
    if (kit_url.empty()) GTEST_SKIP() << "KELVARIN_TEST_KIT_URL is not set: run under tests/servers/with-server --kit";
    const std::string server = ServerOf(kit_url);
    const std::string kit_base = kit_url.substr(0, kit_url.rfind("/v1/") + 1);  // ".../kit/"
    Get(server + "/_control?reset=1");

    // The program folder as the installed program has it before anything
    // was downloaded: the program, its settings and the support files.
    test::ScratchFolder scratch("updflow");
    ASSERT_TRUE(scratch.ok());
    const std::string exe_folder = test::TestExeFolder();
    ASSERT_TRUE(ForceDirectories(scratch / "Data\\Bin"));
    for (const auto& [from, to] : std::vector<std::pair<std::string, std::string>>{
             {exe_folder + "\\Kelvarin.exe", scratch / "Kelvarin.exe"},
             {exe_folder + "\\7za.dll", scratch / "Data\\Bin\\7za.dll"},
             {exe_folder + "\\xldl.dll", scratch / "Data\\Bin\\xldl.dll"}}) {
        ASSERT_TRUE(::CopyFileW(ToWide(from).c_str(), ToWide(to).c_str(), FALSE)) << from;
    }
    {
        IniFile ini(scratch / "Data\\Config");
        ini.WriteBool("Config", "General", true);
        // The primary server answers over TLS with a certificate the prefix
        // does not trust, so the document comes from the plain fallback:
        // enough for components, which are checked by their fingerprints.
        const char* tls = std::getenv("KELVARIN_TEST_HTTPS");
        ini.WriteString("Services", "UpdateServer",
                        tls && *tls ? "https://" + std::string(tls) + "/kit/" : kit_base);
        ini.WriteString("Services", "UpdateFallback", kit_base);
        ini.WriteString("Services", "ProbeAddress", kit_url);
    }

    TAppConfig config(test::ScratchConfigHooks(scratch, test::ConfigMessages::Fail));
    ASSERT_TRUE(config.OnlineEdition) << "[Config] General was not read from " << config.ConfigFile;
    // The version the settings recorded is this program's: a plain start,
    // which checks for updates (a changed version would offer all components).
    config.SetVersionChanged(false);
    config.SingleFixedVolume = false;

    // Every status the line is given, in order (it outlives the window).
    std::vector<NetStatus> statuses;
    // One component is installed already, vouched for by the hash list, but
    // older than the one the service publishes: the start-up check (which
    // renews what is there and out of date, and leaves what is missing to
    // the download of all components) finds it and offers the update. A
    // program update would be offered too, but the document comes over
    // plain HTTP, and a program update is only taken from the TLS server.
    const std::string old_component = config.ProgramDir() + "Data\\File\\Ver.7z";
    ASSERT_TRUE(ForceDirectories(config.FileDir));
    ASSERT_TRUE(WriteFileAtomic(old_component, std::string("component versions of an older release")).ok);
    config.RecordFileHash(old_component);
    ASSERT_TRUE(config.VerifyFile(old_component));

    // The program log goes with a failure.
    test::LogCapture log;
    struct LogOnFailure {
        test::LogCapture& log;
        ~LogOnFailure() {
            if (::testing::Test::HasFailure()) std::fprintf(stderr, "--- program log ---\n%s", log.Text().c_str());
        }
    } log_on_failure{log};

    ProgramMainWindow program(config);
    ASSERT_TRUE(program.Ready());
    // A program update is never taken from a plain document; should one ever
    // be installed, the test process must not be replaced by it.
    std::atomic<int> restarts{0};
    program.Checker().OnRestartInto = [&restarts](const std::string&, const std::string&) { ++restarts; };
    TKelvarin& w = program.Window();
    ASSERT_TRUE(w.Create());

    auto shown = std::move(w.Worker().Events.OnNetStatus);
    w.Worker().Events.OnNetStatus = [&statuses, shown](NetStatus code) {
        statuses.push_back(code);
        if (shown) shown(code);
    };

    // 1. The start: the network check, the update check, the offer.
    BoxSeen offer;
    {
        auto watcher = AnswerBox(offer, IDNO, "updflow_2_offer_question", std::chrono::milliseconds(kStageGuardMs));
        w.FirstShow();
        ServeUntil([&statuses] { return !statuses.empty(); });
        EXPECT_NE(test::SaveScreenshot(w.Handle(), "updflow_1_checking"), "");
        ASSERT_TRUE(ServeUntil([&] { return watcher->Found() && w.lblNewVersion.Text() == "检测到新版本"; }))
            << "the new-version offer never came; status line: " << w.lblNewVersion.Text();
    }
    EXPECT_EQ(offer.Caption(), "亲，有新版或修正版本了！");
    EXPECT_NE(offer.Text().find("检测到新版本："), std::string::npos) << offer.Text();
    EXPECT_NE(offer.Text().find("是否立即更新最新版本？"), std::string::npos) << offer.Text();
    EXPECT_NE(offer.Text().find("Data\\File\\Ver.7z"), std::string::npos) << "the changed component is not named";
    ASSERT_FALSE(statuses.empty());
    EXPECT_TRUE(statuses.front() == NetStatus::Checking || statuses.front() == NetStatus::FetchingUpdates)
        << "first status: " << NetStatusText(statuses.front());
    EXPECT_NE(std::find(statuses.begin(), statuses.end(), NetStatus::FetchingUpdates), statuses.end())
        << "the line never said that the update information is being fetched";
    EXPECT_EQ(w.lblNewVersion.Text(), "检测到新版本");
    EXPECT_TRUE(w.lblDownNew.Visible());
    EXPECT_EQ(w.lblDownNew.Text(), "立即更新");
    EXPECT_NE(test::SaveScreenshot(w.Handle(), "updflow_3_offer"), "");

    // The check task ends before the menu's command is taken.
    ASSERT_TRUE(ServeUntil([&w] { return w.Worker().TaskCount() == 0; })) << "the update check never ended";

    // 2. "下载所有组件": the menu offers it now that the service answered.
    w.PrepareMenu();
    EXPECT_NE(::GetMenuState(w.pmMenu, TKelvarin::cmDownloadAll, MF_BYCOMMAND), static_cast<UINT>(-1))
        << "the menu does not offer to download all components";

    // The document as the service publishes it: what should arrive.
    const Result<UpdateDocument> doc = ParseUpdateDocument(Get(kit_url));
    ASSERT_TRUE(doc) << doc.error;
    std::vector<NamedFile> expected = FilesOf(doc->basic, config.ProgramDir());
    for (const UpdateBranchEntry& branch : doc->branches) {
        if (branch.type != "Basic") continue;
        const std::vector<NamedFile> more = FilesOf(branch.files, config.ProgramDir());
        expected.insert(expected.end(), more.begin(), more.end());
    }
    ASSERT_FALSE(expected.empty());
    for (const NamedFile& f : expected) {
        if (SameText(f.path, old_component)) {
            ASSERT_NE(FileFingerprint(f.path), f.hash) << "the older component is the published one";
        } else {
            ASSERT_FALSE(FileExists(f.path)) << f.path << " is there before the download";
        }
    }

    // One of the archives comes slowly, so the update window can be seen
    // while it runs (the server's pace, not a timing the test relies on).
    Get(server + "/_control?path=" + kit_base.substr(server.size()) + "v1/Data/File/10PE64.wim&rate=40000");

    // The task's own check finds components missing and says so first (the
    // notice of the component download), then downloads them.
    BoxSeen notice;
    auto notice_box = std::make_unique<test::ModalWatcher>(
        kMessageBoxExClass,
        [&notice](HWND box) {
            {
                std::scoped_lock lock(notice.mutex);
                notice.text = test::WindowText(::GetDlgItem(box, kLabelId));
            }
            test::SaveScreenshot(box, "updflow_4_component_notice");
            ::PostMessageW(::GetDlgItem(box, mrOk), BM_CLICK, 0, 0);
        },
        std::chrono::milliseconds(kStageGuardMs));
    BoxSeen question;
    {
        auto watcher = AnswerBox(question, IDYES);
        w.RunMenuCommand(TKelvarin::cmDownloadAll);
    }
    EXPECT_EQ(question.Text(), "下载所有组件后，当系统没有网络时，可以正常使用所有功能。\r\n\r\n是否开始下载所有组件？");

    // The update window shows the download: its caption, the counter line,
    // the file and its progress.
    BoxSeen done;
    auto end_box = AnswerBox(done, IDOK, "updflow_7_done_message", kBoxGuard);
    ASSERT_TRUE(ServeUntil([&w] { return w.UpdateWindow() != nullptr; })) << "the update window never showed";
    EXPECT_TRUE(notice_box->Found());
    notice_box.reset();
    EXPECT_EQ(notice.Text(), "此功能需要下载所需组件才能正常工作，点击“确定”即可开始下载。");
    TUpdateForm* form = w.UpdateWindow();
    EXPECT_EQ(form->lblCaption.Text(), "下载组件");
    bool saw_running = false;
    ASSERT_TRUE(ServeUntil([&] {
        TUpdateForm* f = w.UpdateWindow();
        if (!f) return true;  // the batch ended
        const std::int64_t pos = f->ProgressBar1.Position();
        if (!saw_running && pos > 0 && pos < 100 && f->lblProgress.Text().rfind("正在下载 - ", 0) == 0) {
            saw_running = true;
            EXPECT_NE(test::SaveScreenshot(f->Handle(), "updflow_5_update_window"), "");
            EXPECT_NE(test::SaveScreenshot(w.Handle(), "updflow_6_main_while_downloading"), "");
        }
        return false;
    })) << "the download never ended";
    EXPECT_TRUE(saw_running) << "the update window never showed a running download";

    // 3. The end of the task: the message, and the components in place.
    ASSERT_TRUE(ServeUntil([&] { return end_box->Found() && !done.Text().empty(); }, kBoxGuard.count()))
        << "no message at the end of the download";
    end_box.reset();
    EXPECT_EQ(done.Text(), "程序所有组件下载完成。");
    // The accepted batch took the offer back: the link is gone and the line
    // says again what it said before the offer.
    EXPECT_FALSE(w.lblDownNew.Visible());
    EXPECT_EQ(w.lblNewVersion.Text(), NetStatusText(NetStatus::AllFeatures));
    EXPECT_NE(test::SaveScreenshot(w.Handle(), "updflow_8_after"), "");
    for (const NamedFile& f : expected) {
        SCOPED_TRACE(f.path);
        ASSERT_TRUE(FileExists(f.path));
        if (!f.hash.empty()) {
            EXPECT_EQ(FileFingerprint(f.path), f.hash);
        }
        EXPECT_TRUE(config.VerifyFile(f.path)) << "the hash list does not vouch for it";
    }
    EXPECT_EQ(restarts.load(), 0);

    Get(server + "/_control?reset=1");
    HWND hwnd = w.Handle();
    w.Close();
    EXPECT_TRUE(ServeUntil([hwnd] { return !::IsWindow(hwnd); })) << "the main window did not close";
}

}  // namespace
}  // namespace kv
