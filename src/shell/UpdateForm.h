#pragma once
// TUpdateForm: the update window. It shows the download the engine is on
// (file number and count, name, percentage, speed), offers a retry after a
// failure and closes itself after a six-second count-down; closing it while
// a download runs asks first and then stops every download. Windows only;
// main thread only. The data come from the program's wiring.
#include <functional>

#include "shell/BaseForm.h"
#include "shell/UpdateFormTexts.h"

namespace kv {

struct UpdateWindowSource {
    std::function<UpdateWindowState()> Read;
    std::function<void()> Retry;             // failed downloads start over
    std::function<void()> StopAll;           // every download ends
    std::function<bool()> ServersReachable;  // the network check says the servers answer
};

class TUpdateForm : public TBaseSkin {
public:
    static constexpr int kWidth = 420;
    static constexpr int kHeight = 150;
    // The asking box; tests replace it (default: the program's message box).
    std::function<int(const std::string& text, UINT flags)> Ask;

    bool Create(HWND owner, UpdateWindowSource source);
    // Reads the download again and shows it.
    void Refresh();
    // Closes without asking (the batch ended).
    void CloseQuietly();

    TLabel lblProgress, lblFileName;
    controls::TImageProgressbar ProgressBar1;
    controls::TImageButton btnRetry;
    int Retries() const { return retries_; }
    int Ticks() const { return ticks_; }
    bool RetryMode() const { return retry_mode_; }

protected:
    LRESULT Message(UINT msg, WPARAM wp, LPARAM lp) override;
    void PaintSkin(Gdiplus::Graphics& g, HDC dc, int width, int height) override;
    bool CloseQuery() override;

private:
    void btnRetryClick();
    void StartCountDown();
    void StopCountDown();

    UpdateWindowSource source_;
    UpdateWindowState last_;
    int retries_ = 0;
    int ticks_ = 0;
    bool retry_mode_ = false;
    bool counting_ = false;
    bool quiet_ = false;
};

}  // namespace kv
