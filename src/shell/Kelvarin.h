#pragma once
// TKelvarin: the main window. A column of page buttons, the container of the
// pages, the menu, the status line; it owns the work thread, binds every
// window event of it to its handlers and routes each to the page it
// concerns. Pages whose features have not landed are placeholder pages.
// Windows only; main thread only.
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "engine/WorkThread.h"
#include "shell/BaseForm.h"
#include "shell/KelvarinTexts.h"
#include "shell/USBBoot.h"
#include "shell/UpdateForm.h"

namespace kv {

class TAppConfig;

// What the window needs from parts that live elsewhere or land later. Unset
// hooks have harmless defaults, noted on each.
struct KelvarinHooks {
    // The disks for the stick and volume lists (default: none).
    std::function<std::vector<DiskRow>()> ReadDisks;
    // What the stick page asks the disk side before it queues a task
    // (default: nothing refused; the task checks its target itself).
    StickChecks Sticks;
    // The Windows drive, "C:" (default: the system's).
    std::function<std::string()> WindowsDrive;
    // The download engine is transferring (default: false).
    std::function<bool()> IsDownloading;
    // Asks the download engine to stop and calls stopped (on any thread)
    // when it has; default: stopped at once.
    std::function<void(std::function<void()> stopped)> StopDownloadEngine;
    // Opens an address in the browser (default: the shell).
    std::function<void(const std::string& url)> OpenUrl;
    // The local PE task list: a pending task, local mode installed (default: false).
    std::function<bool()> PendingLocalTask;
    std::function<bool()> LocalModeInstalled;
    // The update checker's facts for the menu and the end handlers (defaults: off).
    std::function<bool()> UpdateServiceEnabled;
    std::function<bool()> HasCompleteBranch;
    std::function<bool()> ProgramUpdateDownloaded;
    struct NewVersionFacts {
        bool mandatory = false;
        std::string version, release_time, release_notes, changed_components;
    };
    std::function<NewVersionFacts()> NewVersion;
    // What the update window shows and does (default: no update window).
    std::function<UpdateWindowSource()> UpdateWindow;
    // Restarts Windows (default: the system's reboot request); tests replace it.
    std::function<void()> RestartWindows;
    // The firmware is UEFI (default: the system facts).
    std::function<bool()> IsUEFI;
    // Running in Windows PE (default: the system facts).
    std::function<bool()> IsWinPE;
    // Called once as the work starts, right after the window's first paint,
    // before the first disk refresh: what the program sets up only once its
    // window is up (default: nothing).
    std::function<void()> WorkStarting;
};

class TKelvarin : public TBaseSkin {
public:
    static constexpr int kClientWidth = 501;
    static constexpr int kClientHeight = 640;
    // Wait for the download engine to stop before closing anyway.
    static constexpr unsigned kEngineStopTimeoutMs = 10000;
    // The private message that shows the update window.
    static constexpr UINT kShowUpdateWindow = 0x1400;

    TKelvarin(TAppConfig& config, Dispatcher& main_thread, EngineParts parts, KelvarinHooks hooks = {});
    ~TKelvarin() override;

    // Creates the window (hidden) and the page shown first; binds the work
    // thread.
    bool Create();
    // The first showing: shows the window, clicks btnUSB and, right after
    // the window's first paint, makes the other pages and starts the work
    // thread with its first two tasks. Runs once.
    void FirstShow();

    TWorkThread& Worker() { return *worker_; }
    // The update window while it exists, else nullptr.
    TUpdateForm* UpdateWindow() { return update_form_ && update_form_->Handle() ? update_form_.get() : nullptr; }

    // --- Controls ---
    controls::TImageButton btnUSB, btnReinstall, btnCustom, btnSoft, btnWebsite;
    TLabel lblVersion, lblNewVersion, lblDownNew;
    // The pages' parent: a plain window of our own class at the main
    // window's scale (made before the pages, gone after them).
    class Container : public Window {
    public:
        Status Create(HWND parent, const Dpi& dpi, const Dpi::Rect& r);

    protected:
        LRESULT Message(UINT msg, WPARAM wp, LPARAM lp) override;
    };
    Container container_;
    HWND pnlContainer = nullptr;
    TUSBBoot USBBoot;
    TPlaceholderPage BackupRestore, SoftwarePage;
    HMENU pmMenu = nullptr;

    enum MenuCommand : UINT {
        cmDownloadAll = 101,
        cmCancelTask = 102,
        cmShortcuts = 103,
        cmAbout = 104,
        cmExit = 105,
        cmPEBase = 110,  // + version
    };

    // --- State ---
    bool RebootOnExit = false;
    // The program's window ends the message loop when it is destroyed.
    bool QuitOnDestroy = false;
    bool DismPrepared = false;
    enum class Page { None, USB, Reinstall, Soft };
    Page CurrentPage() const { return current_; }
    bool SoftwarePageExists() const { return soft_exists_; }

    // --- Operations ---
    bool BusyMessage();
    void SetNavigationEnabled(bool value);
    int ShowMessage(const std::string& text, UINT flags = MB_ICONINFORMATION);
    // Rebuilds pmMenu's visibility and its PE submenu (the pop-up does this first).
    void PrepareMenu();
    HMENU PESubmenu() const { return pe_menu_; }
    void PopupMenu();
    void RunMenuCommand(UINT command);
    void AskForComponents(bool ask);

    // --- Events of the work thread ---
    void OnNetStatus(NetStatus code);
    void OnNewVersion();
    void OnProgressChanged(const ProgressRecord& record);
    void OnDisksRefreshed();
    void OnStartupProbeDone();
    void OnUSBSpaceRestored();
    void OnUSBMade(bool upgraded);
    void OnUpgradePrepared(bool confirmed);
    void OnLocalModeInstalled(ProgressTarget target);
    void OnLocalModeRemoved(ProgressTarget target);
    void OnISOMade();
    void OnSimulatedBootEnded();
    void OnCustomMenuEnded();
    void OnComponentsDownloaded(bool complete);
    // --- Events of the download engine and the reinstall side (they land later) ---
    void OnImageToolText(ProgressTarget target, const std::string& text);
    void OnUserDataText(ProgressTarget target, const std::string& text);
    void OnImageToolPercent(ProgressTarget target, int percent);
    void OnUserDataProgress(ProgressTarget target, int percent);
    void OnDownloadCompleted(int category, bool accepted);
    void OnDownloadStateChanged(int category);
    void OnDownloadFinished(int category);
    void OnDownloadVerified(int category);
    void OnDownloadFailed(int category);
    void OnDownloadEngineStopped();

protected:
    LRESULT Message(UINT msg, WPARAM wp, LPARAM lp) override;
    void PaintSkin(Gdiplus::Graphics& g, HDC dc, int width, int height) override;
    void DpiChanged(const Dpi& dpi) override;
    bool CloseQuery() override;
    void Destroyed() override;

private:
    void StartWork();
    // The pages not shown at first, made once: right after the first paint
    // (before the work thread starts, whose events reach them) or when one
    // is to be shown, whichever comes first.
    void CreateHiddenPages();
    void PageButtonClick(controls::TImageButton& button, Page page);
    void ShowPage(Page page);
    void ReinstallClick();
    void CustomClick();
    void WebsiteClick();
    void PEVersionCommand(int version, const std::string& caption);
    void EndOfTask() { SetNavigationEnabled(true); }
    std::string Error() const;
    void BindEvents();
    void PlaceDownNew();
    void OpenUrl(const std::string& url);

    TAppConfig& config_;
    Dispatcher& main_;
    KelvarinHooks hooks_;
    std::unique_ptr<TWorkThread> worker_;
    Page current_ = Page::None;
    bool soft_exists_ = false;
    bool hidden_pages_made_ = false;
    bool shown_ = false;
    bool stop_requested_ = false;
    bool closing_ = false;
    std::optional<std::string> saved_status_;
    HMENU pe_menu_ = nullptr;
    std::unique_ptr<TUpdateForm> update_form_;
};

// The rows of the stick and volume lists from the program's disk system.
class DiskSystem;
std::vector<DiskRow> ReadDiskRows(DiskSystem& disks);

}  // namespace kv
