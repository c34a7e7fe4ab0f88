/*
 * The main window of a boot-stick and system-reinstall tool. It paints a header and a left column
 * of page buttons, hosts the pages in a white child container, and routes the work thread's events
 * to those pages. Create builds the window, the USB page and the event bindings; FirstShow shows
 * the USB page and sets a zero-delay timer whose message runs StartWork, which makes the other
 * pages and starts the first disk refresh and startup probe. Each end-of-task handler updates its
 * page and calls EndOfTask. Closing goes through CloseQuery, which can hide the window and wait
 * for the download engine's stop message or a timeout before allowing destruction. Any non-empty
 * entry in hooks_ is used in place of the system call or default beside it.
 */
#include "shell/Kelvarin.h"

#include <commctrl.h>
#include <shellapi.h>

#include <algorithm>
#include <cstdio>

#include "base/Log.h"
#include "base/Text.h"
#include "base/Win.h"
#include "controls/Artwork.h"
#include "disks/DiskSystem.h"
#include "base/os/OsFacts.h"
#include "base/os/SystemUtil.h"
#include "shell/AppConfig.h"
#include "shell/MessageBoxEx.h"
#include "shell/ServiceSettings.h"
#include "shell/Startup.h"
#include "shell/SupportForm.h"

namespace kv {
namespace {

// The header band's colour, also used for the logo's initial in PaintSkin.
constexpr COLORREF kHeader = RGB(0x2B, 0x7D, 0xE9);
constexpr COLORREF kColumn = RGB(0x1E, 0x2B, 0x3C);
// The column's colour again as an opaque GDI+ ARGB with the same red, green and blue as kColumn,
// so the buttons' normal face matches the GDI-filled column.
constexpr Gdiplus::ARGB kColumnArgb = 0xFF1E2B3C;
// Faces for hover, latched down and pressed states.
constexpr Gdiplus::ARGB kColumnOver = 0xFF2A3B52;
constexpr Gdiplus::ARGB kColumnDown = 0xFF2B7DE9;
constexpr Gdiplus::ARGB kColumnClick = 0xFF1F63C0;
// The column's width in design pixels. The page buttons, the status labels and the container's
// left edge (one pixel to its right) are laid out from it.
constexpr int kColumnWidth = 100;
// Height of the header band, which is also the top of the first page button and of the container.
constexpr int kContainerTop = 126;
// The pages' container (a system STATIC): placed by the window, in design pixels.
constexpr Dpi::Rect kContainerBounds{kColumnWidth + 1, kContainerTop, 399, 513};
// Private messages: the engine has stopped; the stop took too long.
constexpr UINT kEngineStopped = WM_APP + 0x21;
// Timer ids; they differ so that Message can tell the engine-stop timeout from the start-work
// timer.
constexpr UINT_PTR kEngineStopTimer = 7;
constexpr UINT_PTR kStartWorkTimer = 8;

enum class Icon { Stick, Screen, Menu, Apps, Help };

// One face of a page button: the column's colour and a white glyph above
// the caption; width and height in device pixels, the glyph drawn in design
// pixels at the scale.
controls::Picture PageFace(int width, int height, Gdiplus::ARGB back, Icon icon, const Dpi& dpi) {
    using namespace Gdiplus;
    // GDI+ must be started before any bitmap is made.
    controls::EnsureGdiplus();
    controls::Picture picture = controls::art::Filled(width, height, back);
    // An empty picture from Filled is passed on as null, with no glyph drawn.
    if (!picture) return nullptr;
    Graphics g(picture.get());
    g.SetSmoothingMode(SmoothingModeAntiAlias);
    // After scaling, the glyph coordinates below are in design pixels.
    ScaleGraphics(g, dpi);
    // Width goes back to design pixels so cx centres the glyph under the scale; for example, 200
    // device pixels at 200 % gives 100, so cx is 50.
    width = dpi.UnscaleCeil(width);
    Pen pen(Color(255, 255, 255, 255), 2.5f);
    SolidBrush white(Color(255, 255, 255, 255));
    // Each glyph starts 14 design pixels down; the caption is pushed below it by CaptionYOffset.
    const float cx = width / 2.0f, top = 14.0f;
    switch (icon) {
    case Icon::Stick:
        g.DrawRectangle(&pen, cx - 9, top + 10, 18.0f, 22.0f);
        g.DrawRectangle(&pen, cx - 6, top, 12.0f, 10.0f);
        g.FillEllipse(&white, cx - 3, top + 20, 6.0f, 6.0f);
        break;
    case Icon::Screen:
        g.DrawRectangle(&pen, cx - 16, top + 2, 32.0f, 22.0f);
        g.DrawLine(&pen, cx, top + 24, cx, top + 30);
        g.DrawLine(&pen, cx - 9, top + 31, cx + 9, top + 31);
        break;
    case Icon::Menu:
        // Three bars 9 pixels apart, at top+6, top+15 and top+24.
        for (int i = 0; i < 3; ++i) g.DrawLine(&pen, cx - 13, top + 6 + i * 9.0f, cx + 13, top + 6 + i * 9.0f);
        break;
    case Icon::Apps:
        // A 2×2 grid: i%2 picks the column and i/2 the row, with a 16-pixel pitch. For i=3, the
        // square is at cx+2, top+18.
        for (int i = 0; i < 4; ++i)
            g.DrawRectangle(&pen, cx - 14 + (i % 2) * 16.0f, top + 2 + (i / 2) * 16.0f, 12.0f, 12.0f);
        break;
    case Icon::Help:
        g.DrawEllipse(&pen, cx - 15, top + 1, 30.0f, 30.0f);
        // The question mark's hook: an arc starting at 180° and sweeping 230°, with the dot filled
        // below it.
        g.DrawArc(&pen, cx - 6, top + 7, 12.0f, 11.0f, 180.0f, 230.0f);
        g.FillEllipse(&white, cx - 2, top + 23, 4.0f, 4.0f);
        break;
    }
    return picture;
}

// The faces are made by a callback on demand, for each size, state and scale, so a change of DPI
// redraws them rather than stretching a bitmap.
void DressPageButton(controls::TImageButton& b, Icon icon, bool latching) {
    // The icon is captured by value because the callback outlives this call.
    b.SetFaces([icon](int w, int h, controls::Face face, const Dpi& dpi) {
        switch (face) {
        case controls::Face::Over: return PageFace(w, h, kColumnOver, icon, dpi);
        case controls::Face::Click: return PageFace(w, h, kColumnClick, icon, dpi);
        case controls::Face::Down: return PageFace(w, h, kColumnDown, icon, dpi);
        // The normal face, and any other state not named above.
        default: return PageFace(w, h, kColumnArgb, icon, dpi);
        }
    });
    // Moves the caption down under the glyph.
    b.CaptionYOffset = 22;
    // Keeps the caption white when the button is disabled, so it still reads on the dark column.
    b.DisabledFontColor = RGB(255, 255, 255);
    b.SetFontColor(RGB(255, 255, 255));
    // Latching buttons stay down after a click. The custom-menu and website buttons act as plain
    // push buttons.
    if (latching) b.SetButtonType(controls::ButtonType::Down);
}

// Replaces each "%s" in pattern with a and copies every other character. For example, "use %s."
// with "X" gives "use X.". A final lone '%' is copied, because p[1] is then the terminator.
// pattern must not be null.
std::string Format1(const char* pattern, const std::string& a) {
    std::string out;
    for (const char* p = pattern; *p; ++p) {
        if (p[0] == '%' && p[1] == 's') {
            out += a;
            // Skips the 's' of the pair just replaced.
            ++p;
        } else {
            out += *p;
        }
    }
    return out;
}

// SeShutdownPrivilege for the restart after a prepared task; false when the
// token does not hold it.
bool EnableShutdownPrivilege() {
    HANDLE token = nullptr;
    if (!::OpenProcessToken(::GetCurrentProcess(), TOKEN_ADJUST_PRIVILEGES | TOKEN_QUERY, &token)) return false;
    TOKEN_PRIVILEGES tp{};
    tp.PrivilegeCount = 1;
    tp.Privileges[0].Attributes = SE_PRIVILEGE_ENABLED;
    // AdjustTokenPrivileges can succeed without granting the privilege; GetLastError then reports
    // ERROR_NOT_ALL_ASSIGNED, so success also requires ERROR_SUCCESS.
    bool ok = ::LookupPrivilegeValueW(nullptr, L"SeShutdownPrivilege", &tp.Privileges[0].Luid) &&
              ::AdjustTokenPrivileges(token, FALSE, &tp, 0, nullptr, nullptr) &&
              ::GetLastError() == ERROR_SUCCESS;
    ::CloseHandle(token);
    return ok;
}

}  // namespace

// Builds one row per listed disk, with its partitions as volumes. Removable disks also get their
// identity and, when they cannot be a target, the reason they are withheld.
std::vector<DiskRow> ReadDiskRows(DiskSystem& disks) {
    std::vector<DiskRow> rows;
    // Asked once per list: it reads the extents of the system's drives.
    const auto protected_disks = disks.Disks().ProtectedDisks();
    for (const PDiskInfo& d : disks.Disks().List()) {
        // Null entries in the disk list are skipped.
        if (!d) continue;
        DiskRow row;
        row.number = d->DiskNumber;
        row.size = d->Size;
        row.removable = d->DiskKind == DiskKind::Removable;
        row.is_new = d->IsNew;
        row.name = d->Name;
        // Only removable disks can be stick targets, so only they are identified and checked
        // against the protected set.
        if (row.removable) {
            const DiskIdentity id = disks.Disks().IdentityOf(*d);
            row.identity = id;
            // When the protected set could not be read, each removable row in this call is
            // withheld with that read error. Otherwise, a failed CheckTarget supplies the reason.
            if (!protected_disks) row.withheld = protected_disks.error;
            else if (const Status s = CheckTarget(id, id, *protected_disks); !s) row.withheld = s.error;
        }
        // Partitions are looked up by disk number; null entries are skipped.
        for (const PPartitionInfo& p : disks.Partitions().Partitions(d->DiskNumber)) {
            if (!p) continue;
            row.volumes.push_back({p->DrivePath, p->VolumeLabel, p->FileSystem, p->FreeBytes});
        }
        rows.push_back(std::move(row));
    }
    return rows;
}

TKelvarin::TKelvarin(TAppConfig& config, Dispatcher& main_thread, EngineParts parts, KelvarinHooks hooks)
    : config_(config), main_(main_thread), hooks_(std::move(hooks)) {
    // The work thread gets the main dispatcher and takes ownership of the engine parts.
    worker_ = std::make_unique<TWorkThread>(main_, std::move(parts));
}

TKelvarin::~TKelvarin() {
    // The work thread goes first: its events reach this window's handlers.
    worker_->Events = {};
    worker_.reset();
    // DestroyMenu also destroys any submenu attached to the pop-up, such as pe_menu_ once
    // PrepareMenu has appended it.
    if (pmMenu) ::DestroyMenu(pmMenu);
    // The restart hook is used when set. Otherwise the shutdown privilege must be enabled first,
    // and without it no restart is attempted.
    if (RebootOnExit) {
        if (hooks_.RestartWindows) hooks_.RestartWindows();
        else if (EnableShutdownPrivilege()) ::ExitWindowsEx(EWX_REBOOT, 0xFFFF);
    }
}

bool TKelvarin::Create() {
    // A false return means the window does not exist and nothing else was built.
    if (!CreateTopLevel(kMainWindowClass, nullptr, "Kelvarin超级U盘装机工具", kClientWidth, kClientHeight))
        return false;
    SetDropShadow(true);
    // The skin's header band is 126 design pixels tall, the same as kContainerTop.
    CreateSkin(126, kHeader);
    // The title sits in the header, beside the logo.
    lblCaption.SetFont({20, true});
    // Design pixels, to the right of the 56-pixel logo tile at x 24.
    lblCaption.SetBounds(92, 34, 300, 30);

    struct PageButton {
        controls::TImageButton* button;
        int top;
        const char* caption;
        Icon icon;
        bool latching;
    } buttons[] = {
        {&btnUSB, 126, "U盘启动", Icon::Stick, true},
        {&btnReinstall, 205, "系统重装", Icon::Screen, true},
        {&btnCustom, 284, "启动菜单", Icon::Menu, false},
        {&btnSoft, 363, "装机软件", Icon::Apps, true},
        {&btnWebsite, 442, "使用教程", Icon::Help, false},
    };
    // Control ids run from 1001 in the order of the array.
    int id = 1001;
    for (auto& b : buttons) {
        DressPageButton(*b.button, b.icon, b.latching);
        // The buttons sit at x 1 and are 79 pixels tall with tops 79 apart (126, 205, 284, 363,
        // 442), so they touch with no gap.
        b.button->Create(Handle(), id++, 1, b.top, kColumnWidth, 79);
        b.button->SetCaption(b.caption);
        b.button->SetFont({13, false});
    }
    // Only USB and Soft switch pages directly. Reinstall goes through a partition check, and the
    // custom-menu and website buttons start an action without changing page.
    btnUSB.OnClick = [this] { PageButtonClick(btnUSB, Page::USB); };
    btnReinstall.OnClick = [this] { ReinstallClick(); };
    btnSoft.OnClick = [this] { PageButtonClick(btnSoft, Page::Soft); };
    btnCustom.OnClick = [this] { CustomClick(); };
    btnWebsite.OnClick = [this] { WebsiteClick(); };
    btnMenu.OnClick = [this] { PopupMenu(); };

    // The container's bounds are scaled at the window's DPI; DpiChanged repeats this when the DPI
    // changes.
    const Dpi::Rect container = WindowDpi().Scale(kContainerBounds);
    // A class of our own, not the system's STATIC: under the manifest's common
    // controls 6 a system class loads that library, which the first paint
    // does not need (CreateHiddenPages loads it right after).
    if (!container_.Create(Handle(), WindowDpi(), container).ok) return false;
    // The raw handle is the parent of every page.
    pnlContainer = container_.Handle();
    // "Busy" means the work thread is busy or the download hook reports a download.
    // PageButtonClick and CustomClick use the same test.
    USBBoot.IsBusy = [this] { return worker_->IsBusy() || (hooks_.IsDownloading && hooks_.IsDownloading()); };
    // The sub-page buttons use the system's box directly.
    USBBoot.ShowBusy = [this] { ShowMessage(kBusyText); };
    // ISO page: the folder is kept in the config, and both of its tasks run on the work thread.
    TMakeISOFile::Hooks& iso = USBBoot.MakeISO.Setup;
    iso.iso_folder = [this] { return config_.GetISOFilePath(); };
    iso.set_iso_folder = [this](const std::string& folder) { config_.SetISOFilePath(folder); };
    iso.program_dir = [this] { return config_.ProgramDir(); };
    iso.start_make = [this](const std::string& file) { worker_->StartMakeISO(file); };
    iso.start_boot = [this](const std::string& file, int mode) {
        worker_->StartSimulatedBootISO(file, static_cast<std::uint8_t>(mode));
    };
    // Stick page: the mode ints are narrowed to bytes for the work thread, and the default layout
    // comes from the config's byte.
    TUSBDevice::Hooks& stick = USBBoot.USBDevice.Setup;
    stick.checks = hooks_.Sticks;
    stick.program_file = [this] { return config_.ProgramFile(); };
    stick.default_mode = [this] { return BootLayoutFromByte(config_.DefaultMode); };
    stick.start_make = [this](const MakeUSBArgs& args) { worker_->StartMakeUSB(args); };
    stick.start_prepare_upgrade = [this](const DiskIdentity& disk, const std::string& caption) {
        worker_->StartPrepareUpgradeUSB(disk, caption);
    };
    stick.start_restore = [this](const DiskIdentity& disk) { worker_->StartRestoreUSBSpace(disk); };
    stick.start_boot = [this](const DiskIdentity& disk, int mode) {
        worker_->StartSimulatedBootDisk(disk, static_cast<std::uint8_t>(mode));
    };
    // The USB page is the one shown first; the others are made after the
    // first paint (CreateHiddenPages).
    USBBoot.Create(pnlContainer, caption_, 0, 0, 399, 513);
    // The hook, when set, decides PE instead of the OS check.
    const bool in_pe = hooks_.IsWinPE ? hooks_.IsWinPE() : Os().IsWinPE();
    // In PE, or in an offline edition, the software page is never made. Its button is hidden and
    // the website button moves up into its slot. soft_exists_ guards every later use of that page.
    if (in_pe || !config_.OnlineEdition) {
        btnSoft.SetVisible(false);
        btnWebsite.SetBounds(1, 363, kColumnWidth, 79);
    } else {
        soft_exists_ = true;
    }

    // The status line in the free part of the column, under the buttons.
    const int small = 11;
    // Heights that hold the CJK font's line (taller than its size) at any
    // scale; the status text takes two lines when it is long.
    lblVersion.Create(Handle(), 1, 560, kColumnWidth, 18);
    std::string version = config_.ProgramVersion();
    // Shows "V" plus the program version, or a fixed fallback when the version is empty.
    lblVersion.SetText(version.empty() ? "V1.0" : "V" + version);
    // Indented 4 pixels and two lines tall, for the network or update status text.
    lblNewVersion.Create(Handle(), 4, 580, kColumnWidth - 6, 34);
    lblNewVersion.SetText("目前为最新版");
    // The update link stays hidden until OnNewVersion places and shows it.
    lblDownNew.Create(Handle(), 4, 612, 48, 16);
    lblDownNew.SetText("立即更新");
    lblDownNew.SetUnderline(true);
    lblDownNew.SetVisible(false);
    lblDownNew.OnClick = [this] { OnNewVersion(); };
    // All three labels share the small font, the column background and white text; the link is
    // recoloured afterwards.
    for (TLabel* l : {&lblVersion, &lblNewVersion, &lblDownNew}) {
        l->SetFont({small, false});
        l->SetBackground(kColumn);
        l->SetColor(RGB(255, 255, 255));
    }
    lblVersion.SetAlignment(DT_CENTER);
    lblNewVersion.SetAlignment(DT_LEFT, true);
    // The link: navy on the column would vanish, so a light navy tint.
    lblDownNew.SetColor(RGB(0x9C, 0xB8, 0xFF));

    // Both menus start empty; PrepareMenu refills them each time the menu opens.
    pmMenu = ::CreatePopupMenu();
    pe_menu_ = ::CreatePopupMenu();
    // Events are bound last because their handlers touch the pages and labels made above.
    BindEvents();
    return true;
}

LRESULT TKelvarin::Container::Message(UINT msg, WPARAM wp, LPARAM lp) {
    // Paints the whole client area white, so the pages sit on white and nothing shows through from
    // the parent.
    auto fill = [this](HDC dc) {
        RECT rc;
        ::GetClientRect(Handle(), &rc);
        ::FillRect(dc, &rc, static_cast<HBRUSH>(::GetStockObject(WHITE_BRUSH)));
    };
    switch (msg) {
    // Erasing is skipped because WM_PAINT fills everything.
    case WM_ERASEBKGND: return 1;
    // Fills the device context passed in wParam.
    case WM_PRINTCLIENT: fill(reinterpret_cast<HDC>(wp)); return 0;
    case WM_PAINT: {
        PAINTSTRUCT ps;
        fill(::BeginPaint(Handle(), &ps));
        ::EndPaint(Handle(), &ps);
        return 0;
    }
    default: return Window::Message(msg, wp, lp);
    }
}

Status TKelvarin::Container::Create(HWND parent, const Dpi& dpi, const Dpi::Rect& r) {
    // The static class is registered once for every container, with the arrow cursor.
    static const WindowClass kClass{L"TKelvarinContainer", 0, ::LoadCursorW(nullptr, IDC_ARROW)};
    SetDpi(dpi);
    // WS_EX_CONTROLPARENT lets keyboard navigation enter the pages. WS_CLIPCHILDREN keeps the
    // white fill from painting over them.
    return CreateHandle(kClass, WS_EX_CONTROLPARENT, L"", WS_CHILD | WS_VISIBLE | WS_CLIPCHILDREN, r.left, r.top,
                        r.width, r.height, parent);
}

void TKelvarin::BindEvents() {
    // Each handler captures this; the destructor empties Events before the thread ends so none of
    // them can run afterwards.
    WorkThreadEvents& e = worker_->Events;
    e.OnDisksRefreshed = [this](TTaskThread&) { OnDisksRefreshed(); };
    e.OnStartupProbeDone = [this] { OnStartupProbeDone(); };
    e.OnUSBSpaceRestored = [this](TTaskThread&) { OnUSBSpaceRestored(); };
    e.OnUSBMade = [this](TTaskThread&) { OnUSBMade(false); };
    e.OnUSBUpgraded = [this](TTaskThread&) { OnUSBMade(true); };
    e.OnUpgradePrepared = [this](bool confirmed) { OnUpgradePrepared(confirmed); };
    e.OnLocalModeInstalled = [this](ProgressTarget t) { OnLocalModeInstalled(t); };
    e.OnLocalModeRemoved = [this](ProgressTarget t) { OnLocalModeRemoved(t); };
    e.OnISOMade = [this] { OnISOMade(); };
    e.OnSimulatedBootEnded = [this] { OnSimulatedBootEnded(); };
    e.OnCustomMenuEnded = [this] { OnCustomMenuEnded(); };
    e.OnComponentsDownloaded = [this](bool complete) { OnComponentsDownloaded(complete); };
    // The reinstall, backup, personal-data and software pages land later:
    // their events reach the placeholders.
    e.OnComputerChecked = [this] { BackupRestore.Forward("OnComputerChecked"); EndOfTask(); };
    e.OnImagesFound = [this](ProgressTarget) { BackupRestore.Forward("OnImagesFound"); EndOfTask(); };
    e.OnImageAnalysed = [this](const std::vector<std::string>&) { BackupRestore.Forward("OnImageAnalysed"); EndOfTask(); };
    e.OnReinstallBackupDone = [this](TTaskKind) { BackupRestore.Forward("OnReinstallBackupDone"); EndOfTask(); };
    e.OnReinstallDownloadCancelled = [this] { BackupRestore.Forward("OnReinstallDownloadCancelled"); EndOfTask(); };
    e.OnRestorePointDone = [this](TTaskKind) { BackupRestore.Forward("OnRestorePointDone"); EndOfTask(); };
    e.OnUserDataDone = [this](TTaskKind) { BackupRestore.Forward("OnUserDataDone"); EndOfTask(); };
    e.OnDataTransferred = [this] { BackupRestore.Forward("OnDataTransferred"); EndOfTask(); };
    e.OnDismPrepared = [this] { BackupRestore.Forward("OnDismPrepared"); EndOfTask(); };
    // Software events reach the page only when it exists, but EndOfTask always runs.
    e.OnSoftwareListLoaded = [this] { if (soft_exists_) SoftwarePage.Forward("OnSoftwareListLoaded"); EndOfTask(); };
    e.OnSoftwareIconLoaded = [this](TTaskThread&) { if (soft_exists_) SoftwarePage.Forward("OnSoftwareIconLoaded"); EndOfTask(); };
    e.OnProgressChanged = [this](const ProgressRecord& r) { OnProgressChanged(r); };
    e.OnNetStatus = [this](NetStatus code) { OnNetStatus(code); };
    e.OnNewVersion = [this] { OnNewVersion(); };
    e.AskForComponents = [this](bool ask) { AskForComponents(ask); };
    e.OnDownloadVerified = [this](int c) { OnDownloadVerified(c); };
    e.OnDownloadFailed = [this](int c) { OnDownloadFailed(c); };
    e.OnDownloadFinished = [this](int c) { OnDownloadFinished(c); };
    e.OnDownloadStateChanged = [this](int c) { OnDownloadStateChanged(c); };
    e.OnDownloadCompleted = [this](int c, bool accepted) { OnDownloadCompleted(c, accepted); };
    e.OnDownloadEngineStopped = [this] { OnDownloadEngineStopped(); };
    e.HideMainWindow = [this] { Hide(); };
}

void TKelvarin::FirstShow() {
    // Runs once; later calls do nothing.
    if (shown_) return;
    shown_ = true;
    // The page is chosen while the window is hidden; then the window is
    // shown and painted with everything in it in one pass (every window in
    // it is ours and answers WM_PRINTCLIENT).
    btnUSB.Click();
    ShowPaintingWhole(Handle());
    // The window is brought to the front only when config_.Params() holds exactly one entry.
    if (config_.Params().size() == 1) ::SetForegroundWindow(Handle());
    // The work starts once the window has painted: a timer's message comes
    // after the paint, so the hidden pages, COM, the network facts and the
    // first disk refresh (system libraries loaded, the server kept busy) do
    // not hold up the window's first appearance.
    ::SetTimer(Handle(), kStartWorkTimer, 0, nullptr);
}

void TKelvarin::CreateHiddenPages() {
    // Called from StartWork and from ShowPage, whichever comes first; a window must already exist.
    if (hidden_pages_made_ || !Handle()) return;
    hidden_pages_made_ = true;
    // The system's controls (the ISO page's edit, the message box's tooltip,
    // the save dialog) come from common controls 6, loaded here rather than
    // before the first paint.
    INITCOMMONCONTROLSEX icc{sizeof(icc), ICC_STANDARD_CLASSES | ICC_WIN95_CLASSES};
    ::InitCommonControlsEx(&icc);
    USBBoot.CreateHiddenPages();
    // Both pages fill the same container and stay hidden until ShowPage shows them.
    BackupRestore.Create(pnlContainer, "系统重装与备份", 0, 0, 399, 513);
    if (soft_exists_) SoftwarePage.Create(pnlContainer, "装机软件", 0, 0, 399, 513);
}

void TKelvarin::StartWork() {
    if (!Handle()) return;
    ::KillTimer(Handle(), kStartWorkTimer);
    CreateHiddenPages();
    // The hidden pages are still made if the thread is already running; the work itself starts
    // only once.
    if (worker_->Running()) return;
    // The hook runs before the thread is marked running and given its first tasks.
    if (hooks_.WorkStarting) hooks_.WorkStarting();
    worker_->SetRunning(true);
    worker_->StartRefreshDisks(true, false);
    worker_->StartStartupProbe();
}

// ---------------------------------------------------------------- common

int TKelvarin::ShowMessage(const std::string& text, UINT flags) {
    // Every message box is owned by this window and uses caption_ as its title.
    return ShowMessageBox(Handle(), text, flags, caption_);
}

// Returns true when the caller must stop. It checks only the work thread, not downloads, unlike
// PageButtonClick.
bool TKelvarin::BusyMessage() {
    if (!worker_->IsBusy()) return false;
    ShowMessage(kBusyText);
    return true;
}

// The work thread's last error text. The end-of-task handlers treat an empty string as success.
std::string TKelvarin::Error() const { return worker_->ErrorText; }

void TKelvarin::SetNavigationEnabled(bool value) {
    // The website button is never locked. The software button is touched only when that page
    // exists.
    btnUSB.AllowClick = value;
    btnReinstall.AllowClick = value;
    btnCustom.AllowClick = value;
    if (soft_exists_) btnSoft.AllowClick = value;
    USBBoot.SetNavigationEnabled(value);
}

void TKelvarin::OpenUrl(const std::string& url) {
    // The hook, when set, replaces the shell's "open" verb.
    if (hooks_.OpenUrl) {
        hooks_.OpenUrl(url);
        return;
    }
    const std::wstring w = ToWide(url);
    ::ShellExecuteW(Handle(), L"open", w.c_str(), nullptr, nullptr, SW_SHOWNORMAL);
}

// ---------------------------------------------------------------- page buttons

void TKelvarin::ShowPage(Page page) {
    // Every page other than USB needs the pages that are made late; the USB page exists from
    // Create.
    if (page != Page::USB) CreateHiddenPages();
    // The old page is hidden only when the page really changes.
    if (current_ != page) {
        switch (current_) {
            case Page::USB: USBBoot.Hide(); break;
            case Page::Reinstall: BackupRestore.Hide(); break;
            case Page::Soft: SoftwarePage.Hide(); break;
            case Page::None: break;
        }
    }
    switch (page) {
        case Page::USB:
            // The USB page is shown only on a change. The other two are shown again even when
            // already current.
            if (current_ != page) USBBoot.ShowPage();
            break;
        case Page::Reinstall: BackupRestore.Show(); break;
        case Page::Soft: SoftwarePage.Show(); break;
        case Page::None: break;
    }
    current_ = page;
}

void TKelvarin::PageButtonClick(controls::TImageButton& button, Page page) {
    // While busy, a click on the current page's button keeps it down and re-shows the page. A
    // click on any other button is undone and the busy text is shown. For example, busy on USB
    // with Soft clicked: Soft is set up, the message is shown, and nothing else happens.
    if (worker_->IsBusy() || (hooks_.IsDownloading && hooks_.IsDownloading())) {
        button.SetDown(current_ == page);
        if (!button.Down()) {
            ShowMessage(kBusyText);
            return;
        }
    }
    // The three latching buttons act as a radio group: only the clicked one stays down.
    for (auto* b : {&btnUSB, &btnReinstall, &btnSoft}) b->SetDown(b == &button);
    ShowPage(page);
}

void TKelvarin::ReinstallClick() {
    // With a single fixed volume, the user is warned, the latch is undone and the page does not
    // change.
    if (config_.SingleFixedVolume) {
        ShowMessage("当前计算机只有一个分区，这样的分区结构无法存放系统备份数据，且本工具的部分功能不能正常使用。\r\n"
                    "为了您的数据安全，建议您在PE模式下调整当前计算机的分区结构，以消除此隐患。\r\n\r\n"
                    "注意：硬盘分区操作有一定风险，请查阅此方面的技术知识！");
        btnReinstall.SetDown(false);
        return;
    }
    PageButtonClick(btnReinstall, Page::Reinstall);
}

void TKelvarin::CustomClick() {
    if (worker_->IsBusy() || (hooks_.IsDownloading && hooks_.IsDownloading())) {
        ShowMessage(kBusyText);
        return;
    }
    ::SetCursor(::LoadCursorW(nullptr, IDC_APPSTARTING));
    worker_->StartCustomBootMenu();
}

void TKelvarin::WebsiteClick() {
    // A plain push button, but it is released explicitly before the browser opens.
    btnWebsite.SetDown(false);
    OpenUrl(WebsiteAddress(config_));
}

// ---------------------------------------------------------------- menu

void TKelvarin::PrepareMenu() {
    while (::GetMenuItemCount(pmMenu) > 0) ::RemoveMenu(pmMenu, 0, MF_BYPOSITION);
    while (::GetMenuItemCount(pe_menu_) > 0) ::DeleteMenu(pe_menu_, 0, MF_BYPOSITION);
    // The loops above empty both menus. RemoveMenu detaches the PE submenu from pmMenu without
    // destroying it, so the submenu can be refilled and attached again; the submenu's own plain
    // entries are deleted.
    MenuFacts facts;
    facts.can_go_online = worker_->CanGoOnline();
    facts.service_enabled = hooks_.UpdateServiceEnabled && hooks_.UpdateServiceEnabled();
    facts.pending_local_task = hooks_.PendingLocalTask && hooks_.PendingLocalTask();
    facts.busy = worker_->IsBusy();
    // Shortcuts are re-checked before ShortcutsCurrent is read.
    config_.CheckShortcuts();
    facts.shortcuts_current = config_.ShortcutsCurrent;
    const MenuVisibility v = DecideMenuVisibility(facts);
    auto add = [this](UINT id, const char* text) {
        const std::wstring w = ToWide(text);
        ::AppendMenuW(pmMenu, MF_STRING, id, w.c_str());
    };
    // Hidden items are left out: a pop-up menu has no hidden entries.
    if (v.download_all) add(cmDownloadAll, "下载所有组件(&D)");
    if (v.cancel_task) add(cmCancelTask, "取消任务(&C)");
    if (v.make_shortcuts) add(cmShortcuts, "创建快捷方式(&L)");
    // Each PE entry's command id is cmPEBase plus its version, with a check mark on the current
    // version; RunMenuCommand maps the id back.
    for (const PEMenuEntry& entry : PEMenuEntries(config_.MaxPEVersion, config_.PEVersion)) {
        const std::wstring w = ToWide(entry.caption);
        ::AppendMenuW(pe_menu_, MF_STRING | (entry.checked ? MF_CHECKED : 0u), cmPEBase + entry.version, w.c_str());
    }
    const std::wstring pe = ToWide("本地模式PE版本(&P)");
    ::AppendMenuW(pmMenu, MF_POPUP, reinterpret_cast<UINT_PTR>(pe_menu_), pe.c_str());
    // An optional extra separator, then always one separator before Exit.
    if (v.first_separator) ::AppendMenuW(pmMenu, MF_SEPARATOR, 0, nullptr);
    ::AppendMenuW(pmMenu, MF_SEPARATOR, 0, nullptr);
    add(cmExit, "退出(&X)");
}

void TKelvarin::PopupMenu() {
    PrepareMenu();
    RECT rc;
    ::GetWindowRect(btnMenu.Handle(), &rc);
    // TPM_RETURNCMD returns the chosen id instead of posting WM_COMMAND. It returns 0 when the
    // menu is dismissed, which runs nothing. The menu opens under the left edge of btnMenu.
    const UINT command = static_cast<UINT>(::TrackPopupMenu(pmMenu, TPM_RETURNCMD | TPM_LEFTALIGN | TPM_TOPALIGN,
                                                            rc.left, rc.bottom, 0, Handle(), nullptr));
    if (command) RunMenuCommand(command);
}

void TKelvarin::RunMenuCommand(UINT command) {
    switch (command) {
    case cmDownloadAll:
        if (BusyMessage()) return;
        if (ShowMessage("下载所有组件后，当系统没有网络时，可以正常使用所有功能。\r\n\r\n是否开始下载所有组件？",
                        MB_ICONQUESTION | MB_YESNO) == IDNO)
            return;
        worker_->StartDownloadAllComponents(false);
        return;
    case cmCancelTask:
        if (BusyMessage()) return;
        // The second argument is 0 when the hook reports local mode installed, and 1 otherwise,
        // including when no hook is set.
        worker_->StartUninstallLocalMode(ProgressTarget::SystemBackup,
                                         (hooks_.LocalModeInstalled && hooks_.LocalModeInstalled()) ? 0 : 1);
        return;
    case cmShortcuts:
        config_.MakeProgramsShortcut(config_.ProgramFile());
        config_.MakeDesktopShortcut(config_.ProgramFile());
        return;
    case cmAbout: {
        TSupportForm about;
        if (about.Create(Handle())) about.ShowModal();
        return;
    }
    case cmExit:
        Close();
        return;
    default:
        break;
    }
    // Covers versions 1 to 3: for example, cmPEBase+2 gives version 2.
    if (command > cmPEBase && command <= cmPEBase + 3) {
        const int version = static_cast<int>(command - cmPEBase);
        wchar_t text[128] = {};
        ::GetMenuStringW(pe_menu_, command, text, 128, MF_BYCOMMAND);
        std::string caption = FromWide(text);
        if (caption.empty()) caption = PEVersionName(version);
        PEVersionCommand(version, caption);
    }
}

void TKelvarin::PEVersionCommand(int version, const std::string& caption) {
    // Version 1 is refused under UEFI firmware. A version above MaxPEVersion needs the user's yes
    // before it is saved.
    if (BusyMessage()) return;
    const bool uefi = hooks_.IsUEFI ? hooks_.IsUEFI() : Os().IsUEFIFirmware();
    if (version == 1 && uefi) {
        ShowMessage(Format1("当前是 UEFI 模式，只有在传统 BIOS 兼容性模式才可以使用 %s。", caption));
        return;
    }
    if (version > config_.MaxPEVersion) {
        const std::string question = "当前计算机硬件配置可能不满足使用 " + caption + "。\r\n\r\n是否设置 PE 版本为 " +
                                     caption + "？";
        if (ShowMessage(question, MB_ICONQUESTION | MB_YESNO) == IDNO) return;
    }
    auto& local = USBBoot.LocalForm;
    // Version 1 selects the PE volume and locks the volume list; every other version unlocks it.
    if (version == 1) local.Forward("SelectPEVolume");
    local.SetListEnabled(version != 1);
    config_.SetPEVersion(version);
    // If local mode is installed, the user is told to reinstall it and is taken to the USB page's
    // local-mode sub-page.
    if (hooks_.LocalModeInstalled && hooks_.LocalModeInstalled()) {
        ShowMessage("设置成功，请重新安装本地模式使其生效。");
        btnUSB.Click();
        USBBoot.btnLocal.Click();
    }
}

void TKelvarin::AskForComponents(bool ask) {
    // Without ask, an information box with a check box is shown. The flag is preset before the box
    // opens and read back afterwards, and whatever it holds then is saved to the config.
    if (!ask) {
        auto& box = MessageBoxEx();
        box.DontShowAgain = true;
        box.ShowWithCheckDefault(Handle(), caption_, "此功能需要下载所需组件才能正常工作，点击“确定”即可开始下载。", 0,
                                 "不再显示(&S)", {"确定(&O)"}, mbOK, DialogType::Information);
        config_.SetHideDownInfoMsgBox(box.DontShowAgain);
        return;
    }
    // With ask, nothing happens when the complete branch is present. Otherwise, OK sets
    // UpdateWatch on the work thread.
    if (hooks_.HasCompleteBranch && hooks_.HasCompleteBranch()) return;
    if (ShowMessage("本程序目前为在线版，为了您以后使用的方便，建议您下载核心组件以实现全部功能。\r\n\r\n"
                    "您也可以稍后在右上角菜单中的“下载所有组件”执行本操作。\r\n\r\n点击确定立即下载。",
                    MB_ICONQUESTION | MB_OKCANCEL) == IDOK)
        worker_->UpdateWatch = true;
}

// ---------------------------------------------------------------- status line

void TKelvarin::OnNetStatus(NetStatus code) {
    // The text is red for offline-backup-only and white otherwise. The link is hidden and the
    // saved status dropped, so a later OnNewVersion saves this new text.
    lblNewVersion.SetText(NetStatusText(code));
    lblNewVersion.SetColor(code == NetStatus::OfflineBackupOnly ? RGB(255, 80, 80) : RGB(255, 255, 255));
    lblDownNew.SetVisible(false);
    saved_status_.reset();
}

void TKelvarin::PlaceDownNew() {
    // Right of the status text when the column has room, else under it (in
    // design pixels; the measured widths rounded up into them).
    const Dpi::Rect rc = lblNewVersion.DesignBounds();
    const int text = WindowDpi().UnscaleCeil(lblNewVersion.TextWidth());
    const int link = WindowDpi().UnscaleCeil(lblDownNew.TextWidth()) + 2;
    // For example, with left 4, text 50 and link 50: 4+50+6+50 = 110 is over 100, so the link goes
    // 18 pixels lower at the same left.
    if (rc.left + text + 6 + link <= kColumnWidth) lblDownNew.SetBounds(rc.left + text + 6, rc.top, link, 16);
    else lblDownNew.SetBounds(rc.left, rc.top + 18, link, 16);
    lblDownNew.SetVisible(true);
}

void TKelvarin::DpiChanged(const Dpi& dpi) {
    // The base rescales the skin and its controls; the container is a raw handle, so it is moved
    // here, and only once Create has made it.
    TBaseSkin::DpiChanged(dpi);
    if (!pnlContainer) return;
    const Dpi::Rect r = dpi.Scale(kContainerBounds);
    ::SetWindowPos(pnlContainer, nullptr, r.left, r.top, r.width, r.height, SWP_NOZORDER | SWP_NOACTIVATE);
}

void TKelvarin::OnNewVersion() {
    // Only the first announcement saves the status text, so repeats keep the original for
    // OnDownloadCompleted to put back.
    if (!saved_status_) {
        saved_status_ = lblNewVersion.Text();
        lblNewVersion.SetText("检测到新版本");
    }
    PlaceDownNew();
    // Without a hook, the default facts are used.
    const KelvarinHooks::NewVersionFacts facts = hooks_.NewVersion ? hooks_.NewVersion() : KelvarinHooks::NewVersionFacts{};
    // A mandatory update starts without asking.
    if (facts.mandatory) {
        worker_->StartCheckUpdate(false);
        return;
    }
    const std::string question =
        NewVersionQuestion(facts.version, facts.release_time, facts.release_notes, facts.changed_components);
    if (ShowMessageBox(Handle(), question, MB_ICONQUESTION | MB_YESNO, "亲，有新版或修正版本了！") == IDYES)
        worker_->StartCheckUpdate(false);
}

void TKelvarin::OnProgressChanged(const ProgressRecord& record) {
    // Download verification (kind 12) carries the download's category here
    // and is routed by the same numbers.
    const ProgressTarget target{record.target};
    // Reinstall progress also locks navigation; system-backup progress does not. Targets other
    // than these and TaskPage are ignored.
    if (target == ProgressTarget::Reinstall) {
        SetNavigationEnabled(false);
        BackupRestore.Forward("OnProgressChanged");
        return;
    }
    if (target == ProgressTarget::SystemBackup) {
        BackupRestore.Forward("OnProgressChanged");
        return;
    }
    if (target != ProgressTarget::TaskPage) return;
    SetNavigationEnabled(false);
    const std::string line = ProgressLabelText(record.total, record.position, record.text);
    // The task kind picks the sub-page that shows the line. Kinds outside these ranges show
    // nothing.
    if (record.kind == tkMakeISO) USBBoot.MakeISO.ShowStatus(line);
    else if (record.kind >= tkRestoreUSBSpace && record.kind <= tkUpgradeUSB) USBBoot.USBDevice.ShowStatus(line);
    else if (record.kind == tkInstallLocalMode || record.kind == tkUninstallLocalMode) USBBoot.LocalForm.ShowStatus(line);
}

// ---------------------------------------------------------------- end of tasks

void TKelvarin::OnDisksRefreshed() {
    // Without a hook there are no rows, so every list comes out empty.
    std::vector<DiskRow> rows = hooks_.ReadDisks ? hooks_.ReadDisks() : std::vector<DiskRow>{};
    // The first two characters of the Windows directory: for example, "C:\Windows" gives "C:".
    std::string windows_drive = hooks_.WindowsDrive ? hooks_.WindowsDrive() : GetWindowsDir().substr(0, 2);
    const DiskListTexts lists = BuildDiskLists(rows, windows_drive, config_.PEVersion);
    // The stick list and its notice go to the stick page; the volume list and whether it is
    // enabled go to the local-mode page.
    USBBoot.USBDevice.SetSticks(lists.sticks, lists.stick_ids, lists.stick_selected);
    USBBoot.USBDevice.ShowNotice(lists.stick_notice);
    USBBoot.LocalForm.SetItems(lists.volumes, lists.volume_selected);
    USBBoot.LocalForm.SetListEnabled(lists.volume_list_enabled);
    // Every end-of-task handler ends with EndOfTask.
    EndOfTask();
}

void TKelvarin::OnStartupProbeDone() {
    USBBoot.HotkeyForm.Forward("OnStartupProbeDone");
    EndOfTask();
}

void TKelvarin::OnUSBSpaceRestored() {
    USBBoot.USBDevice.HideStatus();
    const std::string error = Error();
    // An empty error means success, which gets its own message; the stick page is unlocked either
    // way.
    ShowMessage(error.empty() ? "还原U盘空间成功！" : error);
    EnableControls(USBBoot.USBDevice.Handle(), true);
    EndOfTask();
}

void TKelvarin::OnUSBMade(bool upgraded) {
    USBBoot.USBDevice.HideStatus();
    const std::string error = Error();
    if (!error.empty()) {
        ShowMessage(error);
    } else {
        const std::string question = std::string(upgraded ? "恭喜您，启动U盘升级成功！" : "恭喜您，启动U盘制作成功！") +
                                     "\r\n\r\n是否需要查看教程呢？";
        // Success offers the tutorial, with No as the default button.
        if (ShowMessage(question, MB_ICONQUESTION | MB_YESNO | MB_DEFBUTTON2) == IDYES)
            OpenUrl(WebsiteAddress(config_));
    }
    EnableControls(USBBoot.USBDevice.Handle(), true);
    EndOfTask();
}

void TKelvarin::OnUpgradePrepared(bool confirmed) {
    // The stick page is unlocked here only when the upgrade was not confirmed.
    if (!confirmed) EnableControls(USBBoot.USBDevice.Handle(), true);
    EndOfTask();
}

void TKelvarin::OnLocalModeInstalled(ProgressTarget target) {
    // The local-mode page handles its own installs; installs started from the reinstall or backup
    // side are forwarded to that page.
    if (target == ProgressTarget::TaskPage) {
        USBBoot.LocalForm.HideStatus();
        USBBoot.LocalForm.Forward("EnableUninstall");
        const std::string error = Error();
        if (!error.empty()) {
            ShowMessage(error);
        } else {
            USBBoot.LocalForm.Forward("RecordInstalled");
            ShowMessage("恭喜您，已经成功安装到本地硬盘！");
        }
        USBBoot.LocalForm.Forward("Refresh");
    } else if (target == ProgressTarget::Reinstall || target == ProgressTarget::SystemBackup) {
        BackupRestore.Forward("OnLocalModeInstalled");
    }
    EndOfTask();
}

void TKelvarin::OnLocalModeRemoved(ProgressTarget target) {
    // Uninstalls go to the local-mode page, or to the backup page for system-backup targets; any
    // other target only ends the task.
    if (target == ProgressTarget::TaskPage) {
        USBBoot.LocalForm.HideStatus();
        USBBoot.LocalForm.Forward("DisableUninstall");
        const std::string error = Error();
        ShowMessage(error.empty() ? "从本地硬盘卸载成功！" : error);
        USBBoot.LocalForm.Forward("Refresh");
    } else if (target == ProgressTarget::SystemBackup) {
        BackupRestore.Forward("OnLocalModeRemoved");
    }
    EndOfTask();
}

void TKelvarin::OnISOMade() {
    USBBoot.MakeISO.HideStatus();
    const std::string error = Error();
    // The ISO page shows the error, or the success message when there is none, and is then
    // unlocked.
    ShowMessage(error.empty() ? "ISO文件打包成功！" : error);
    EnableControls(USBBoot.MakeISO.Handle(), true);
    EndOfTask();
}

void TKelvarin::OnSimulatedBootEnded() {
    // A simulated boot may come from the ISO page or the stick page; whichever sub-page is active
    // gets unlocked.
    if (USBBoot.ActivePage() == TUSBBoot::pgISO) EnableControls(USBBoot.MakeISO.Handle(), true);
    else EnableControls(USBBoot.USBDevice.Handle(), true);
    EndOfTask();
}

void TKelvarin::OnCustomMenuEnded() {
    ::SetCursor(::LoadCursorW(nullptr, IDC_ARROW));
    // Shows the window again, in case HideMainWindow hid it during the task, and restores the
    // arrow cursor.
    Show();
    ::SetForegroundWindow(Handle());
    const std::string error = Error();
    if (!error.empty()) ShowMessage(error);
    EndOfTask();
}

void TKelvarin::OnComponentsDownloaded(bool complete) {
    const std::string error = Error();
    // "Already complete" is reported before any error is checked. A downloaded program update
    // closes the window so it can be applied.
    if (complete) {
        ShowMessage("程序所有组件已经存在，无需下载。");
    } else if (!error.empty()) {
        ShowMessage(error);
    } else if (hooks_.ProgramUpdateDownloaded && hooks_.ProgramUpdateDownloaded()) {
        ShowMessage("程序所有组件下载完成，将关闭程序以进行组件更新。");
        Close();
    } else {
        ShowMessage("程序所有组件下载完成。");
    }
    EndOfTask();
}

void TKelvarin::OnImageToolText(ProgressTarget target, const std::string&) {
    // The text and the numbers are not used here; only the target decides whether the page hears
    // of it.
    if (target == ProgressTarget::Reinstall) BackupRestore.Forward("OnImageToolText");
}
void TKelvarin::OnUserDataText(ProgressTarget target, const std::string&) {
    if (target == ProgressTarget::Reinstall) BackupRestore.Forward("OnUserDataText");
}
void TKelvarin::OnImageToolPercent(ProgressTarget target, int) {
    if (target == ProgressTarget::Reinstall || target == ProgressTarget::SystemBackup)
        BackupRestore.Forward("OnImageToolPercent");
}
void TKelvarin::OnUserDataProgress(ProgressTarget target, int) {
    // User-data progress locks navigation; reinstall progress only forwards.
    if (target == ProgressTarget::UserData) SetNavigationEnabled(false);
    if (target == ProgressTarget::Reinstall || target == ProgressTarget::UserData)
        BackupRestore.Forward("OnUserDataProgress");
}
void TKelvarin::OnDownloadCompleted(int category, bool accepted) {
    // Category 1 drives the update window and the status line, and category 2 goes to the backup
    // page; any other category is ignored.
    if (category == 1) {
        if (TUpdateForm* form = UpdateWindow()) form->CloseQuietly();
        if (accepted) {
            lblDownNew.SetVisible(false);
            // Puts back the status text that OnNewVersion saved.
            if (saved_status_) lblNewVersion.SetText(*saved_status_);
            saved_status_.reset();
            if (hooks_.ProgramUpdateDownloaded && hooks_.ProgramUpdateDownloaded()) Close();
        }
    } else if (category == 2) {
        BackupRestore.Forward("OnDownloadCompleted");
    }
}
void TKelvarin::OnDownloadStateChanged(int category) {
    if (category == 1) {
        if (TUpdateForm* form = UpdateWindow()) form->Refresh();
    } else if (category == 2) {
        BackupRestore.Forward("OnDownloadStateChanged");
    }
}
void TKelvarin::OnDownloadFinished(int category) {
    if (category == 1) {
        TUpdateForm* form = UpdateWindow();
        if (!form) {
            ::PostMessageW(Handle(), kShowUpdateWindow, 0, 0);
        } else if (form->Visible()) {
            form->Refresh();
        }
    }
    else if (category == 2) BackupRestore.Forward("OnDownloadFinished");
    else if (category == 5 && soft_exists_) SoftwarePage.Forward("OnDownloadFinished");
}
void TKelvarin::OnDownloadVerified(int category) {
    if (category == 5 && soft_exists_) SoftwarePage.Forward("OnDownloadVerified");
}
// Download failures need no action from this window.
void TKelvarin::OnDownloadFailed(int) {}

void TKelvarin::OnDownloadEngineStopped() {
    if (!Handle()) return;
    ::KillTimer(Handle(), kEngineStopTimer);
    stop_requested_ = true;
    Close();
}

// ---------------------------------------------------------------- closing

bool TKelvarin::CloseQuery() {
    // Hidden and waiting for the engine: later requests wait for it too.
    if (closing_ && !stop_requested_) return false;
    // DecideClose picks the step from busy, RebootOnExit and whether the engine has stopped.
    switch (DecideClose(worker_->IsBusy(), RebootOnExit, stop_requested_)) {
    case CloseStep::RefuseBusy:
        ShowMessage(kBusyText);
        return false;
    case CloseStep::HideAndStop: {
        // The download engine must let go of its files before the process
        // ends; the window is out of the way meanwhile.
        closing_ = true;
        // The window is hidden while waiting, and the timer bounds the wait. The callback posts to
        // the captured handle rather than closing directly, so the close resumes in this window's
        // message loop. Without a hook, it posts at once.
        Hide();
        HWND self = Handle();
        ::SetTimer(self, kEngineStopTimer, kEngineStopTimeoutMs, nullptr);
        auto stopped = [self] { ::PostMessageW(self, kEngineStopped, 0, 0); };
        if (hooks_.StopDownloadEngine) hooks_.StopDownloadEngine(stopped);
        else stopped();
        // Returning false keeps the window alive until the stop message or the timeout arrives.
        return false;
    }
    case CloseStep::Destroy:
        return true;
    }
    return false;
}

void TKelvarin::Destroyed() {
    // The work thread is marked not running, and the quit message is posted only when
    // QuitOnDestroy is set.
    worker_->SetRunning(false);
    if (QuitOnDestroy) ::PostQuitMessage(0);
}

LRESULT TKelvarin::Message(UINT msg, WPARAM wp, LPARAM lp) {
    switch (msg) {
    case kEngineStopped:
        OnDownloadEngineStopped();
        return 0;
    case WM_TIMER:
        if (wp == kStartWorkTimer) {
            StartWork();
            return 0;
        }
        if (wp == kEngineStopTimer) {
            LogInfo("main window: the download engine did not stop in time; closing anyway");
            OnDownloadEngineStopped();
            return 0;
        }
        break;
    case kShowUpdateWindow:
        // An update window is made only when none exists, the hook is set, and no close is under
        // way.
        if (!UpdateWindow() && hooks_.UpdateWindow && !closing_) {
            // A window that closed earlier is replaced here, outside its own messages.
            update_form_ = std::make_unique<TUpdateForm>();
            if (update_form_->Create(Handle(), hooks_.UpdateWindow())) update_form_->Show();
        }
        return 0;
    default:
        break;
    }
    return TBaseSkin::Message(msg, wp, lp);
}

void TKelvarin::PaintSkin(Gdiplus::Graphics& g, HDC dc, int width, int height) {
    using namespace Gdiplus;
    // imgTop: the header, the column and the page area. The plain areas by
    // GDI, on the device pixels the child windows are placed on (and far
    // cheaper than an anti-aliased fill of the whole window at 200 %).
    const Dpi& dpi = WindowDpi();
    // Fills a rectangle given in design pixels after scaling it to device pixels.
    auto fill = [dc, &dpi](const RECT& design, COLORREF color) {
        const RECT r = ScaleRECT(dpi, design);
        ::SetDCBrushColor(dc, color);
        ::FillRect(dc, &r, static_cast<HBRUSH>(::GetStockObject(DC_BRUSH)));
    };
    // The header spans the full width down to kContainerTop; the column runs from there to the
    // bottom, one pixel wider than the buttons.
    fill({0, 0, width, kContainerTop}, kHeader);
    fill({0, kContainerTop, kColumnWidth + 1, height}, kColumn);
    // Translucent white circles (alpha 40) drawn on the header's right side.
    SolidBrush ring(Color(40, 255, 255, 255));
    g.FillEllipse(&ring, width - 150, 30, 180, 180);
    g.FillEllipse(&ring, width - 80, -60, 120, 120);
    // imgLogo at 24,25: a white rounded tile with the initial.
    GraphicsPath tile;
    // A 56-pixel rounded square: four corner arcs of diameter 12, joined by the path's straight
    // edges when the figure is closed.
    const int x = 24, y = 25, s = 56, r = 12;
    tile.AddArc(x, y, r, r, 180, 90);
    tile.AddArc(x + s - r, y, r, r, 270, 90);
    tile.AddArc(x + s - r, y + s - r, r, r, 0, 90);
    tile.AddArc(x, y + s - r, r, r, 90, 90);
    tile.CloseFigure();
    SolidBrush white(Color(255, 255, 255, 255));
    g.FillPath(&white, &tile);
    // Flushes GDI+ so its drawing reaches the device context before GDI text is drawn on it.
    g.Flush();
    ::SetBkMode(dc, TRANSPARENT);
    // The old font is kept and selected back once the text is drawn.
    HGDIOBJ old = ::SelectObject(dc, controls::UiFont(dpi, {34, true}));
    ::SetTextColor(dc, kHeader);
    RECT logo = ScaleRECT(dpi, {x, y, x + s, y + s});
    ::DrawTextW(dc, L"K", 1, &logo, DT_CENTER | DT_VCENTER | DT_SINGLELINE);
    ::SelectObject(dc, controls::UiFont(dpi, {12, false}));
    ::SetTextColor(dc, RGB(220, 234, 252));
    const std::wstring motto = ToWide("一键制作启动U盘 · 一键重装系统");
    // The motto runs under the title label (which spans 34 to 64) and stops 20 pixels from the
    // right edge.
    RECT line = ScaleRECT(dpi, {92, 70, width - 20, 90});
    ::DrawTextW(dc, motto.c_str(), -1, &line, DT_LEFT | DT_SINGLELINE | DT_NOPREFIX);
    ::SelectObject(dc, old);
}

}  // namespace kv
