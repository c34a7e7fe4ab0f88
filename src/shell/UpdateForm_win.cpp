/*
 * Builds the skinned update window and keeps it in step with the download source. Create lays out
 * the controls and calls Refresh, which reads the state, sets the texts and decides whether the
 * button with its count-down shows. A one-second timer advances the count-down, and at its end the
 * button's click runs: either a retry, or all downloads stopped and a quiet close. Any other close
 * goes through CloseQuery, which asks before stopping every download.
 */
#include "shell/UpdateForm.h"

#include "base/Log.h"

namespace kv {
namespace {

constexpr wchar_t kUpdateFormClass[] = L"TUpdateForm";
constexpr COLORREF kStrip = RGB(43, 125, 233);
constexpr UINT_PTR kCloseTimer = 1;

}  // namespace

bool TUpdateForm::Create(HWND owner, UpdateWindowSource source) {
    source_ = std::move(source);
    // The caption is needed before the window exists, so the source is read once here and again by
    // Refresh.
    const UpdateWindowState state = source_.Read ? source_.Read() : UpdateWindowState{};
    if (!CreateTopLevel(kUpdateFormClass, owner, UpdateWindowCaption(state.purpose), kWidth, kHeight)) return false;
    SetDropShadow(true);
    CreateSkin(32, kStrip);
    btnMenu.SetVisible(false);
    btnMin.SetVisible(false);
    lblCaption.SetAlignment(DT_CENTER);
    lblCaption.SetBounds(60, 6, kWidth - 120, 20);
    lblFileName.Create(Handle(), 20, 44, kWidth - 40, 20);
    lblProgress.Create(Handle(), 20, 96, kWidth - 150, 20);
    ProgressBar1.Create(Handle(), 4101, 20, 70, kWidth - 40, 16);
    ProgressBar1.UseDefaultPictures();
    ProgressBar1.SetRange(0, 100);
    btnRetry.Create(Handle(), 4102, kWidth - 110, 110, 90, 28);
    btnRetry.UseDefaultFaces();
    btnRetry.SetVisible(false);
    btnRetry.OnClick = [this] { btnRetryClick(); };
    Refresh();
    return true;
}

void TUpdateForm::Refresh() {
    // Refresh may be called before Create or after the window is gone; without a handle nothing is
    // read.
    if (!Handle()) return;
    last_ = source_.Read ? source_.Read() : UpdateWindowState{};
    lblCaption.SetText(UpdateWindowCaption(last_.purpose));
    const bool allowed =
        UpdateRetryAllowed(retries_, source_.ServersReachable ? source_.ServersReachable() : false);
    lblProgress.SetText(UpdateProgressLine(last_, allowed));
    lblFileName.SetText(last_.file_name);
    ProgressBar1.SetPosition(last_.percent);
    // While counting, this branch is skipped, so the mode chosen when the failure first showed
    // holds for the whole count-down even if reachability changes.
    if (last_.failed && !counting_) {
        retry_mode_ = allowed;
        btnRetry.SetVisible(true);
        StartCountDown();
    } else if (!last_.failed && counting_ && last_.running) {
        StopCountDown();
        btnRetry.SetVisible(false);
    }
}

void TUpdateForm::StartCountDown() {
    counting_ = true;
    ticks_ = 0;
    btnRetry.SetCaption(UpdateButtonText(retry_mode_, ticks_));
    ::SetTimer(Handle(), kCloseTimer, 1000, nullptr);
}

void TUpdateForm::StopCountDown() {
    counting_ = false;
    if (Handle()) ::KillTimer(Handle(), kCloseTimer);
}

void TUpdateForm::btnRetryClick() {
    StopCountDown();
    if (retry_mode_) {
        // Each retry counts towards the limit of two, so after the second one a new failure offers
        // only closing.
        ++retries_;
        btnRetry.SetVisible(false);
        LogInfo("update window: retry " + std::to_string(retries_));
        if (source_.Retry) source_.Retry();
        return;
    }
    // Every download of the batch has given up: nothing runs any more, so
    // ending them needs no question, and it lets the waiting task go on.
    if (source_.StopAll) source_.StopAll();
    CloseQuietly();
}

void TUpdateForm::CloseQuietly() {
    // Set before Close so that the CloseQuery it triggers skips the question.
    quiet_ = true;
    StopCountDown();
    if (Handle()) Close();
}

bool TUpdateForm::CloseQuery() {
    if (quiet_) return true;
    const int answer = Ask ? Ask(kUpdateCancelQuestion, MB_ICONQUESTION | MB_YESNO | MB_DEFBUTTON2)
                           : ShowMessageBox(Handle(), kUpdateCancelQuestion, MB_ICONQUESTION | MB_YESNO | MB_DEFBUTTON2,
                                            Caption());
    if (answer != IDYES) return false;
    StopCountDown();
    if (source_.StopAll) source_.StopAll();
    return true;
}

LRESULT TUpdateForm::Message(UINT msg, WPARAM wp, LPARAM lp) {
    if (msg == WM_TIMER && wp == kCloseTimer) {
        ++ticks_;
        if (ticks_ >= kUpdateCloseTicks) {
            btnRetryClick();
        } else {
            btnRetry.SetCaption(UpdateButtonText(retry_mode_, ticks_));
        }
        return 0;
    }
    return TBaseSkin::Message(msg, wp, lp);
}

void TUpdateForm::PaintSkin(Gdiplus::Graphics& g, HDC dc, int width, int height) {
    TBaseSkin::PaintSkin(g, dc, width, height);
}

}  // namespace kv
