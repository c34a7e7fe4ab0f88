/*
 * Implements the stick page. Create lays out three lists and four buttons, and every button
 * handler passes the same gate before queueing work. RefuseWithoutStick and CheckStickUsable
 * answer through message boxes and end the handler early. Only when both pass, and any
 * confirmation gets OK or Yes, is the page disabled and the matching Setup launcher called with
 * the chosen DiskIdentity. disks_ runs parallel to the stick list, index for index, and a
 * placeholder line with a default-constructed identity fills an empty list. The status line shows
 * either a task's status with its busy ring or a notice without it, and notice_shown_ tells the
 * two apart.
 */
#include "shell/USBDevice.h"

#include <objbase.h>

#include <cstdio>

#include "base/Log.h"
#include "base/Text.h"
#include "base/Win.h"
#include "base/os/SystemUtil.h"
#include "controls/Artwork.h"
#include "shell/KelvarinTexts.h"
#include "shell/PageStatus.h"

namespace kv {
namespace {


// The rows of the page (design pixels): the stick list, the two small lists,
// the two main buttons, the two stick buttons; the status line at the
// bottom sits where the other pages of the notebook have theirs.
constexpr int kListLeft = 76;
constexpr int kStickRow = 14;
constexpr int kOptionRow = 50;
constexpr int kMainRow = 86;
constexpr int kStickButtonRow = 134;

}  // namespace

// Returns "" when CoCreateGuid fails. The format gives 8+4+4+8×2 = 32 hex digits, so text[33]
// holds them plus the terminator.
std::string NewClientId() {
    GUID g{};
    if (FAILED(::CoCreateGuid(&g))) return {};
    char text[33];
    std::snprintf(text, sizeof text, "%08lx%04x%04x%02x%02x%02x%02x%02x%02x%02x%02x",
                  static_cast<unsigned long>(g.Data1), g.Data2, g.Data3, g.Data4[0], g.Data4[1], g.Data4[2],
                  g.Data4[3], g.Data4[4], g.Data4[5], g.Data4[6], g.Data4[7]);
    return text;
}

bool TUSBDevice::Create(HWND parent, const std::string& caption, int x, int y, int width, int height) {
    if (!CreatePage(L"KvUSBDevice", parent, caption, x, y, width, height)) return false;
    // The stick list and the test button end 24 design pixels short of the right edge.
    const int right = width - 24;
    cbbUSBDevice.Create(Handle(), 3101, kListLeft, kStickRow, right - kListLeft, kRowHeight);
    cbbUSBDevice.SetFont({12, false});
    cbbUSBDevice.OnChange = [this] { cbbUSBDeviceChange(); };
    cbbUSBMode.Create(Handle(), 3102, kListLeft, kOptionRow, 100, kRowHeight);
    cbbUSBMode.SetFont({12, false});
    for (const char* mode : kModes) cbbUSBMode.Add(mode);
    cbbUSBMode.SetItemIndex(0);
    // The file-system list starts 4 pixels right of its drawn label, which ends at 236.
    cbbFileSystem.Create(Handle(), 3103, kLabels[2].right + 4, kOptionRow, 100, kRowHeight);
    cbbFileSystem.SetFont({12, false});
    for (const char* fs : kFileSystems) cbbFileSystem.Add(fs);
    // LastFileSystemIndex starts at 2, NTFS in kFileSystems.
    cbbFileSystem.SetItemIndex(LastFileSystemIndex);
    cbbFileSystem.OnChange = [this] { cbbFileSystemSelect(); };

    btnMake.Create(Handle(), 3104, 24, kMainRow, 206, 40);
    btnMake.UseDefaultFaces();
    btnMake.SetCaption("一键制作成USB启动盘");
    btnMake.SetFont({14, true});
    btnMake.SetFontColor(RGB(255, 255, 255));
    btnMake.OnClick = [this] { btnMakeClick(); };
    btnTest.Create(Handle(), 3105, 242, kMainRow, right - 242, 40);
    btnTest.UseDefaultFaces();
    btnTest.SetCaption("模拟启动");
    btnTest.SetFont({14, true});
    btnTest.OnClick = [this] { btnTestClick(); };
    btnUpdate.Create(Handle(), 3106, 24, kStickButtonRow, 99, 26);
    btnUpdate.UseDefaultFaces();
    btnUpdate.SetCaption("升级启动U盘");
    btnUpdate.SetFont({12, false});
    btnUpdate.OnClick = [this] { btnUpdateClick(); };
    btnReset.Create(Handle(), 3107, 131, kStickButtonRow, 99, 26);
    btnReset.UseDefaultFaces();
    btnReset.SetCaption("初始化U盘");
    btnReset.SetFont({12, false});
    btnReset.OnClick = [this] { btnResetClick(); };

    CreatePageStatus(Handle(), width, height, 3108, lblStatus, imgScanning);

    // Run once at creation so that the empty list gets its placeholder line and disks_ gets its
    // matching identity.
    cbbUSBDeviceChange();
    return true;
}

int TUSBDevice::Say(const std::string& text, UINT flags, const std::string& caption) {
    // Flags of 0 mean an information box, and an empty caption falls back to caption_.
    return ShowMessageBox(Handle(), text, flags ? flags : MB_ICONINFORMATION, caption.empty() ? caption_ : caption);
}

// ---------------------------------------------------------------- the lists

void TUSBDevice::SetSticks(const std::vector<std::string>& items, std::vector<DiskIdentity> disks, int selected) {
    cbbUSBDevice.Clear();
    for (const std::string& item : items) cbbUSBDevice.Add(item);
    disks_ = std::move(disks);
    // resize keeps disks_ exactly as long as the items: extra identities are dropped and missing
    // ones are default-constructed, so SelectedDisk can index it by list position.
    disks_.resize(items.size());
    // A selection outside the item range chooses the first item. An empty list sets no index, so
    // cbbUSBDeviceChange is called directly to add the placeholder.
    if (!items.empty()) cbbUSBDevice.SetItemIndex(selected >= 0 && selected < static_cast<int>(items.size()) ? selected : 0);
    else cbbUSBDeviceChange();
}

const DiskIdentity* TUSBDevice::SelectedDisk() const {
    const int index = cbbUSBDevice.ItemIndex();
    if (index < 0 || index >= static_cast<int>(disks_.size())) return nullptr;
    // An entry whose identity has a negative number has no disk behind it and counts as not
    // chosen.
    if (disks_[static_cast<std::size_t>(index)].number < 0) return nullptr;
    return &disks_[static_cast<std::size_t>(index)];
}

void TUSBDevice::cbbUSBDeviceChange() {
    // Detached while it runs: the list changes under its own handler.
    auto handler = std::move(cbbUSBDevice.OnChange);
    cbbUSBDevice.OnChange = nullptr;
    if (cbbUSBDevice.Count() == 0) {
        cbbUSBDevice.Add(kNoStickText);
        disks_.assign(1, DiskIdentity{});
        cbbUSBDevice.SetItemIndex(0);
    } else if (cbbUSBDevice.Count() > 1 && SameText(cbbUSBDevice.Items().front(), kNoStickText)) {
        const bool was_chosen = cbbUSBDevice.ItemIndex() == 0;
        cbbUSBDevice.Delete(0);
        if (!disks_.empty()) disks_.erase(disks_.begin());
        if (was_chosen) cbbUSBDevice.SetItemIndex(0);
    }
    cbbUSBDevice.OnChange = std::move(handler);
}

void TUSBDevice::cbbFileSystemSelect() {
    if (SameText(Trim(cbbFileSystem.Text()), "ExFat")) {
        if (const Status supported = IsExFatSupported(); !supported) {
            HWND root = ::GetAncestor(Handle(), GA_ROOT);
            wchar_t title[256] = {};
            // The message box takes the root window's title. Without a root the title stays empty
            // and Say falls back to caption_.
            if (root) ::GetWindowTextW(root, title, 256);
            Say(supported.error, MB_ICONERROR, FromWide(title));
            // On refusal the list returns to the last accepted choice, so this function updates
            // LastFileSystemIndex only for an accepted file system.
            cbbFileSystem.SetItemIndex(LastFileSystemIndex);
            return;
        }
    }
    LastFileSystemIndex = cbbFileSystem.ItemIndex();
}

// ---------------------------------------------------------------- checks

bool TUSBDevice::RefuseWithoutStick() {
    if (SelectedDisk()) return false;
    // No stick may be offered at all: say why rather than ask for one.
    std::string text = Setup.checks.no_target_reason ? Setup.checks.no_target_reason() : std::string();
    if (text.empty()) text = notice_;
    if (text.empty()) text = cbbUSBDevice.Text();
    Say(text);
    return true;
}

bool TUSBDevice::CheckStickUsable(const DiskIdentity& disk) {
    const StickChecks& c = Setup.checks;
    // Each check is skipped when its hook is unset. The first one that fails shows its message and
    // stops the rest.
    if (c.system_drive_space && !c.system_drive_space(kSystemDriveSpace)) {
        Say(kNoSpaceText);
        return false;
    }
    if (c.disk_busy && c.disk_busy(disk.number)) {
        Say(kBusyText);
        return false;
    }
    const std::string program = Setup.program_file ? Setup.program_file() : std::string();
    // Only a program path that starts with a drive ("K:") is compared. Its first two characters
    // are matched, ignoring case, against each drive of the target disk, so running from the stick
    // itself is refused.
    if (program.size() >= 2 && program[1] == ':' && c.disk_drives) {
        const std::string drive = program.substr(0, 2);
        for (const std::string& d : c.disk_drives(disk.number)) {
            if (SameText(d, drive)) {
                Say(kOwnStickText);
                return false;
            }
        }
    }
    return true;
}

// ---------------------------------------------------------------- the buttons

void TUSBDevice::btnMakeClick() {
    if (RefuseWithoutStick()) return;
    // RefuseWithoutStick returned false, so SelectedDisk is not null here.
    const DiskIdentity disk = *SelectedDisk();
    if (!CheckStickUsable(disk)) return;
    const MakeCapacity capacity =
        Setup.checks.make_capacity ? Setup.checks.make_capacity(disk.number) : MakeCapacity::Ample;
    const MakeQuestion q = MakeStickQuestion(capacity, cbbUSBDevice.Text());
    bool extend_efi = q.extend_efi;
    switch (q.buttons) {
    case MakeQuestion::Buttons::Refuse:
        Say(q.text);
        return;
    case MakeQuestion::Buttons::OkCancel:
        // MB_DEFBUTTON2 makes Cancel the default, so pressing Enter does not erase the stick.
        if (Say(q.text, MB_ICONQUESTION | MB_OKCANCEL | MB_DEFBUTTON2, kQuestionTitle) != IDOK) return;
        break;
    case MakeQuestion::Buttons::YesNoCancel: {
        const int answer = Say(q.text, MB_ICONQUESTION | MB_YESNOCANCEL | MB_DEFBUTTON3, kQuestionTitle);
        // Yes keeps the suggested extend_efi and No makes the stick without EFI; Cancel or closing
        // the box stops.
        if (answer == IDNO) extend_efi = false;
        else if (answer != IDYES) return;
        break;
    }
    }
    MakeUSBArgs args;
    args.disk = disk;
    // List indexes map to enums: mode 1 is Zip and any other is Hdd; file system 0 is Fat32, 1 is
    // ExFat and any other is Ntfs, following kModes and kFileSystems.
    args.usb_mode = cbbUSBMode.ItemIndex() == 1 ? UsbMode::Zip : UsbMode::Hdd;
    args.attempt = 0;
    args.client_id = NewClientId();
    // Without a default_mode hook the layout is Fbinst.
    args.boot_layout = Setup.default_mode ? Setup.default_mode() : BootLayout::Fbinst;
    args.extend_efi = extend_efi;
    const int fs = cbbFileSystem.ItemIndex();
    args.file_system = fs == 0 ? FileSystem::Fat32 : fs == 1 ? FileSystem::ExFat : FileSystem::Ntfs;
    LogInfo("USB page: make disk " + std::to_string(disk.number) + ", mode " + cbbUSBMode.Text() + ", " +
            cbbFileSystem.Text() + (extend_efi ? ", with EFI" : ", without EFI"));
    // Disabled before the launcher runs. The main window enables the page again at the task's end.
    EnableControls(Handle(), false);
    if (Setup.start_make) Setup.start_make(args);
}

void TUSBDevice::btnTestClick() {
    if (RefuseWithoutStick()) return;
    // The menu returns no value when it is dismissed, and then no task starts.
    if (const std::optional<int> mode = ChooseEmulatorMode(Handle(), btnTest.Handle())) TestModeChosen(*mode);
}

void TUSBDevice::TestModeChosen(int mode) {
    // The gate runs again because TestModeChosen is public and can be called without the menu.
    if (RefuseWithoutStick()) return;
    const DiskIdentity disk = *SelectedDisk();
    if (!CheckStickUsable(disk)) return;
    EnableControls(Handle(), false);
    if (Setup.start_boot) Setup.start_boot(disk, mode);
}

void TUSBDevice::btnUpdateClick() {
    if (RefuseWithoutStick()) return;
    const DiskIdentity disk = *SelectedDisk();
    if (!CheckStickUsable(disk)) return;
    EnableControls(Handle(), false);
    // The stick's list text goes along as the caption.
    if (Setup.start_prepare_upgrade) Setup.start_prepare_upgrade(disk, cbbUSBDevice.Text());
}

void TUSBDevice::btnResetClick() {
    if (RefuseWithoutStick()) return;
    const DiskIdentity disk = *SelectedDisk();
    if (!CheckStickUsable(disk)) return;
    // Restore asks for its own confirmation only after the checks pass, with Cancel as the
    // default.
    if (Say(RestoreStickQuestion(cbbUSBDevice.Text()), MB_ICONQUESTION | MB_OKCANCEL | MB_DEFBUTTON2, kRestoreTitle) !=
        IDOK)
        return;
    EnableControls(Handle(), false);
    if (Setup.start_restore) Setup.start_restore(disk);
}

// ---------------------------------------------------------------- status

void TUSBDevice::ShowStatus(const std::string& text) {
    // A task's status clears the notice flag, so ShowNotice cannot replace it until HideStatus.
    notice_shown_ = false;
    ShowPageStatus(lblStatus, imgScanning, text);
}

void TUSBDevice::HideStatus() {
    notice_shown_ = false;
    HidePageStatus(lblStatus, imgScanning);
}

void TUSBDevice::ShowNotice(const std::string& text) {
    // notice_ is kept even when a task's status hides it, so RefuseWithoutStick can still repeat
    // it.
    notice_ = text;
    if (text.empty()) {
        // An empty notice hides the line only when the line is showing a notice.
        if (notice_shown_) HideStatus();
        return;
    }
    // A task's status stays until its end.
    if (lblStatus.Visible() && !notice_shown_) return;
    lblStatus.SetText(text);
    lblStatus.SetVisible(true);
    // The ring is stopped and hidden because a notice is not a running task.
    imgScanning.SetMarquee(false);
    imgScanning.SetVisible(false);
    notice_shown_ = true;
}

bool TUSBDevice::BusyRingVisible() const {
    // False until the ring's window exists.
    return imgScanning.Handle() && ::IsWindowVisible(imgScanning.Handle());
}

void TUSBDevice::PaintPage(Gdiplus::Graphics&, HDC dc, int, int) {
    const Dpi& dpi = WindowDpi();
    ::SetBkMode(dc, TRANSPARENT);
    // Drawn, not labels: the texts sit on the page's gradient.
    HGDIOBJ old = ::SelectObject(dc, controls::UiFont(dpi, {kLabelFont, false}));
    ::SetTextColor(dc, RGB(51, 51, 51));
    for (const DrawnLabel& l : kLabels) {
        // Each label is right-aligned in a 70-pixel box that ends at its right edge. The mode
        // label spans 2..72 at top 50, just left of its list at 76.
        RECT rc = ScaleRECT(dpi, {l.right - 70, l.top, l.right, l.top + kRowHeight});
        const std::wstring text = ToWide(l.text);
        ::DrawTextW(dc, text.c_str(), -1, &rc, DT_RIGHT | DT_VCENTER | DT_SINGLELINE | DT_NOPREFIX);
    }
    ::SelectObject(dc, old);
}

}  // namespace kv
