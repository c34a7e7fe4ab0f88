// The update window under the X display: its caption and counter line while
// a download runs, the retry offered after a verification failure with its
// count-down, the quiet close at the end of a batch and the question before
// a running download is cancelled. Screenshots go to screenshots/.
#include <gtest/gtest.h>

#include "shell/UpdateForm.h"
#include "support/GuiHarness.h"

namespace kv {
namespace {

// A fake source for the window: Read hands back whatever `state` holds at the time of the call,
// Retry and StopAll only count their calls, and ServersReachable reports `reachable`. The lambdas
// capture `this`, so a Story must outlive any window built from it.
struct Story {
    UpdateWindowState state;
    int retries = 0, stops = 0;
    bool reachable = true;
    UpdateWindowSource Source() {
        UpdateWindowSource s;
        s.Read = [this] { return state; };
        s.Retry = [this] { ++retries; };
        s.StopAll = [this] { ++stops; };
        s.ServersReachable = [this] { return reachable; };
        return s;
    }
};

// Speeds are scaled by 1024, so 1536 becomes 1.5 KB/s. Once `failed` is set, the speed gives way
// to the text for the error code.
TEST(UpdateFormTexts, CounterLineAndButton) {
    UpdateWindowState s;
    s.file_number = 2;
    s.file_count = 5;
    s.running = true;
    s.speed = 1536;
    EXPECT_EQ(UpdateProgressLine(s, true), "正在下载 - 2/5  1.5 KB/s");
    s.running = false;
    s.failed = true;
    s.error_code = 6;
    EXPECT_EQ(UpdateProgressLine(s, true), "正在下载 - 2/5  文件全文校验失败");
    s.error_code = 16;
    EXPECT_EQ(UpdateProgressLine(s, true), "正在下载 - 2/5  无效的下载地址");
    s.error_code = 2;
    EXPECT_EQ(UpdateProgressLine(s, false), "正在下载 - 2/5  网络异常无法下载成功");
    // The second argument plays the part of ServersReachable: the last test makes it false and
    // gets no retry mode.
    EXPECT_TRUE(UpdateRetryAllowed(1, true));
    EXPECT_FALSE(UpdateRetryAllowed(2, true));
    EXPECT_FALSE(UpdateRetryAllowed(0, false));
    // The number in the caption is six minus the second argument, so 1 gives 5 and 5 gives 1.
    EXPECT_EQ(UpdateButtonText(true, 1), "重试(5)");
    EXPECT_EQ(UpdateButtonText(false, 5), "关闭(1)");
    EXPECT_EQ(UpdateWindowCaption(0), "下载组件");
    EXPECT_EQ(UpdateWindowCaption(1), "更新程序");
}

// The window reads from the Story while it lives, so `story` is declared before `form` and is
// therefore destroyed after it.
TEST(UpdateForm, ShowsProgressThenOffersARetryAfterAFailure) {
    test::HostWindow owner(300, 200);
    Story story;
    story.state.purpose = 0;
    story.state.file_number = 1;
    story.state.file_count = 2;
    story.state.file_name = "Boot.7z";
    story.state.percent = 40;
    story.state.running = true;
    // 2 * 1024 * 1024 bytes per second is shown as 2.0 MB/s.
    story.state.speed = 2 * 1024 * 1024;
    TUpdateForm form;
    int asked = 0;
    // Each question is counted and answered No, so a close while the download runs leaves the
    // window open.
    form.Ask = [&asked](const std::string&, UINT) {
        ++asked;
        return IDNO;
    };
    ASSERT_TRUE(form.Create(owner.Handle(), story.Source()));
    form.Show();
    test::PumpMessages();
    EXPECT_EQ(form.lblCaption.Text(), "下载组件");
    EXPECT_EQ(form.lblFileName.Text(), "Boot.7z");
    EXPECT_EQ(form.lblProgress.Text(), "正在下载 - 1/2  2.0 MB/s");
    EXPECT_EQ(form.ProgressBar1.Position(), 40);
    test::SaveScreenshot(form.Handle(), "update-window-progress");

    // Closing while it runs asks first; No keeps the download.
    form.Close();
    test::PumpMessages();
    EXPECT_EQ(asked, 1);
    // A live handle with no StopAll call means the No answer kept both the window and the
    // download.
    EXPECT_NE(form.Handle(), nullptr);
    EXPECT_EQ(story.stops, 0);

    story.state.running = false;
    story.state.failed = true;
    story.state.error_code = 6;
    // Refresh reads the changed state through Read again.
    form.Refresh();
    test::PumpMessages();
    EXPECT_EQ(form.lblProgress.Text(), "正在下载 - 1/2  文件全文校验失败");
    EXPECT_TRUE(form.RetryMode());
    // Right after the failure the count-down starts at six.
    EXPECT_EQ(form.btnRetry.Caption(), "重试(6)");
    test::SaveScreenshot(form.Handle(), "update-window-failed");
    // The click reaches Retry at once, without pumping messages.
    form.btnRetry.Click();
    EXPECT_EQ(story.retries, 1);

    // The end of the batch closes it without a question.
    form.CloseQuietly();
    test::PumpMessages();
    // CloseQuietly destroys the window without calling Ask, so the count stays at one.
    EXPECT_EQ(asked, 1);
    EXPECT_EQ(form.Handle(), nullptr);
}

TEST(UpdateForm, WithoutARetryTheButtonClosesAndStopsTheGivenUpBatch) {
    test::HostWindow owner(300, 200);
    Story story;
    story.reachable = false;
    story.state.purpose = 1;
    story.state.file_number = 1;
    story.state.file_count = 1;
    story.state.failed = true;
    story.state.error_code = 64;
    TUpdateForm form;
    // Every question is answered Yes, so a confirmation never holds the close back.
    form.Ask = [](const std::string&, UINT) { return IDYES; };
    ASSERT_TRUE(form.Create(owner.Handle(), story.Source()));
    form.Show();
    test::PumpMessages();
    EXPECT_EQ(form.lblCaption.Text(), "更新程序");
    EXPECT_EQ(form.lblProgress.Text(), "正在下载 - 1/1  网络异常无法下载成功");
    EXPECT_FALSE(form.RetryMode());
    EXPECT_EQ(form.btnRetry.Caption(), "关闭(6)");
    // In close mode the click stops the batch once through StopAll and destroys the window.
    form.btnRetry.Click();
    test::PumpMessages();
    EXPECT_EQ(story.stops, 1);
    EXPECT_EQ(form.Handle(), nullptr);
}

}  // namespace
}  // namespace kv
