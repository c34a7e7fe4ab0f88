/*
 * Builds the ISO page's controls on Create and fills in the file name from the stored folder when
 * none is set yet. The browse, make and simulated-boot handlers check the name, the folder or the
 * image, then reach the rest of the program only through the Setup hooks; unset hooks are skipped.
 * The make and boot handlers disable the page's controls before calling their launcher, and
 * ShowStatus and HideStatus drive the status line shared with the other pages. The title and hint
 * are painted onto the page at DPI-scaled design positions.
 */
#include "shell/MakeISOFile.h"

#include <commdlg.h>

#include "base/File.h"
#include "base/Path.h"
#include "base/Text.h"
#include "base/Win.h"
#include "base/os/SystemUtil.h"
#include "controls/Artwork.h"
#include "localboot/ISOClass.h"
#include "shell/KelvarinTexts.h"
#include "shell/PageStatus.h"

namespace kv {

bool TMakeISOFile::Create(HWND parent, const std::string& caption, int x, int y, int width, int height) {
    // If the page window cannot be made, no child control is created and the caller gets false.
    if (!CreatePage(L"KvMakeISOFile", parent, caption, x, y, width, height)) return false;
    // The field's inner edit is made when the page is first shown: the page
    // is made hidden (right after the main window's first paint), and a
    // process's first edit control is a costly window (its theme, its input
    // context) that would hold up what comes next, the start of the work.
    edtFileName.Create(Handle(), 3001, 24, 42, width - 48 - 78, 30);
    btnSaveFile.Create(Handle(), 3002, width - 24 - 70, 42, 70, 30);
    btnSaveFile.UseDefaultFaces();
    btnSaveFile.SetCaption("浏览");
    btnSaveFile.SetFont({12, false});
    btnSaveFile.OnClick = [this] { btnSaveFileClick(); };
    btnMake.Create(Handle(), 3003, 24, 90, 206, 40);
    btnMake.UseDefaultFaces();
    btnMake.SetCaption("一键生成ISO文件");
    btnMake.SetFont({14, true});
    btnMake.OnClick = [this] { btnMakeClick(); };
    btnTest.Create(Handle(), 3004, 242, 90, width - 24 - 242, 40);
    btnTest.UseDefaultFaces();
    btnTest.SetCaption("模拟启动");
    btnTest.SetFont({14, true});
    btnTest.OnClick = [this] { btnTestClick(); };
    // The same place as the other pages' status line, so a task's progress
    // sits where the user expects it on every page.
    CreatePageStatus(Handle(), width, height, 3005, lblStatus, imgScanning);

    if (FileName().empty()) SetFileName(DefaultFileName());
    return true;
}

std::string TMakeISOFile::DefaultFileName() const {
    const std::string folder = Setup.iso_folder ? Setup.iso_folder() : std::string();
    // The folder gets a trailing backslash before kDefaultName is appended, so a stored folder
    // with or without one gives the same path.
    return IncludeTrailingBackslash(folder) + kDefaultName;
}

LRESULT TMakeISOFile::Message(UINT msg, WPARAM wp, LPARAM lp) {
    // A nonzero wp means the page is being shown; the Edit() check makes the inner edit only once,
    // and the message still goes on to the base form.
    if (msg == WM_SHOWWINDOW && wp && !edtFileName.Edit()) edtFileName.CreateEdit();
    return TContainerForm::Message(msg, wp, lp);
}

// Returns the message box result so callers that pass MB_YESNO can compare it with IDYES.
int TMakeISOFile::Say(const std::string& text, UINT flags) {
    return ShowMessageBox(Handle(), text, MB_ICONINFORMATION | flags, caption_);
}

std::optional<std::string> TMakeISOFile::SaveDialog(const std::string& folder, const std::string& name) {
    std::wstring file = ToWide(name);
    // A zero-filled buffer of 32768 wide characters holds the proposed name and receives the
    // chosen path; nMaxFile gets this same size.
    file.resize(32768, L'\0');
    const std::wstring dir = ToWide(folder);
    // "ISO映像文件(*.ISO)|*.ISO" as the dialog wants it: pairs ending in NULs.
    const std::wstring filter = ToWide("ISO映像文件(*.ISO)") + L'\0' + L"*.ISO" + L'\0' + L'\0';
    OPENFILENAMEW ofn{};
    ofn.lStructSize = sizeof ofn;
    // Owned by the top-level window, so the dialog is modal to the whole main window and not just
    // to this child page.
    ofn.hwndOwner = ::GetAncestor(Handle(), GA_ROOT);
    ofn.lpstrFilter = filter.c_str();
    ofn.lpstrFile = file.data();
    ofn.nMaxFile = static_cast<DWORD>(file.size());
    ofn.lpstrInitialDir = dir.c_str();
    ofn.lpstrDefExt = L"iso";
    ofn.Flags = OFN_PATHMUSTEXIST | OFN_HIDEREADONLY | OFN_NOCHANGEDIR;
    if (!::GetSaveFileNameW(&ofn)) return std::nullopt;
    // c_str() stops at the first NUL, which drops the buffer's zero padding.
    return FromWide(file.c_str());
}

void TMakeISOFile::btnSaveFileClick() {
    std::string folder = ExtractFilePath(Trim(FileName()));
    // Browsing starts in the current file's folder, or in the program's folder when that folder is
    // missing or the name has none.
    if (folder.empty() || !DirectoryExists(folder)) folder = Setup.program_dir ? Setup.program_dir() : std::string();
    const std::optional<std::string> chosen =
        Setup.choose_file ? Setup.choose_file(folder, kDefaultName) : SaveDialog(folder, kDefaultName);
    if (!chosen) return;
    SetFileName(*chosen);
    // The stored folder changes only after a file is chosen, and it is stored without a trailing
    // backslash.
    if (Setup.set_iso_folder) Setup.set_iso_folder(ExcludeTrailingBackslash(ExtractFilePath(*chosen)));
}

void TMakeISOFile::btnMakeClick() {
    const std::string file = Trim(FileName());
    if (file.empty()) {
        Say("ISO文件名不能为空。");
        return;
    }
    const std::string folder = ExcludeTrailingBackslash(ExtractFilePath(file));
    // A bare name with no folder is rejected. ForceDirectories is tried only when the folder is
    // missing, and the write test runs on the existing or newly made folder.
    if (folder.empty() || (!DirectoryExists(folder) && !ForceDirectories(folder)) ||
        !IsDirWritable(IncludeTrailingBackslash(folder))) {
        Say("ISO文件所在目录不可写入，请重新选择。");
        return;
    }
    // The overwrite prompt appears only for a file that IsISOFile accepts; any answer but Yes
    // leaves without starting the task.
    if (TISOClass::IsISOFile(file) && Say("ISO文件已经存在，是否覆盖？", MB_YESNO) != IDYES) return;
    EnableControls(Handle(), false);
    if (Setup.start_make) Setup.start_make(file);
}

void TMakeISOFile::btnTestClick() {
    // When the menu is dismissed without a choice, nothing happens.
    if (const std::optional<int> mode = ChooseEmulatorMode(Handle(), btnTest.Handle())) TestModeChosen(*mode);
}

void TMakeISOFile::TestModeChosen(int mode) {
    const std::string file = Trim(FileName());
    // Unlike making an image, the simulated boot needs an image that already exists and is valid.
    if (!TISOClass::IsISOFile(file)) {
        Say("ISO文件不存在或无效，请重新选择。");
        return;
    }
    EnableControls(Handle(), false);
    if (Setup.start_boot) Setup.start_boot(file, mode);
}

void TMakeISOFile::ShowStatus(const std::string& text) {
    ShowPageStatus(lblStatus, imgScanning, text);
}

void TMakeISOFile::HideStatus() {
    HidePageStatus(lblStatus, imgScanning);
}

void TMakeISOFile::PaintPage(Gdiplus::Graphics&, HDC dc, int width, int) {
    const Dpi& dpi = WindowDpi();
    ::SetBkMode(dc, TRANSPARENT);
    // Drawn, not a label: the text sits on the page's gradient.
    HGDIOBJ old = ::SelectObject(dc, controls::UiFont(dpi, {13, false}));
    ::SetTextColor(dc, RGB(51, 51, 51));
    // Positions are in design pixels, and ScaleRECT converts them to the window's DPI; the title
    // row spans kTitleTop to kTitleTop + 20, that is 16 to 36.
    RECT title = ScaleRECT(dpi, {24, kTitleTop, width - 24, kTitleTop + 20});
    const std::wstring caption = ToWide(kTitleText);
    ::DrawTextW(dc, caption.c_str(), -1, &title, DT_LEFT | DT_SINGLELINE | DT_NOPREFIX);
    ::SelectObject(dc, controls::UiFont(dpi, {12, false}));
    ::SetTextColor(dc, RGB(102, 102, 102));
    RECT rc = ScaleRECT(dpi, {24, kHintTop, width - 24, kHintTop + 20});
    const std::wstring hint = ToWide(kHintText);
    ::DrawTextW(dc, hint.c_str(), -1, &rc, DT_LEFT | DT_SINGLELINE | DT_NOPREFIX);
    ::SelectObject(dc, old);
}

}  // namespace kv
