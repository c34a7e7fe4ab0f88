#pragma once
// TMakeISOFile: the ISO page of the USB boot page. The image's file name
// (its folder remembered in the settings), a browse button, the button that
// starts the make-ISO task and the simulated boot of the image (BIOS, UEFI
// 64-bit, UEFI 32-bit), and the status line with its busy ring while a task
// of the page runs. Windows only; main thread only.
#include <windows.h>

#include <functional>
#include <optional>
#include <string>

#include "shell/BaseForm.h"

namespace kv {

class TMakeISOFile : public TContainerForm {
public:
    // What the page reaches outside itself; the main window sets these
    // before Create. Unset ones do nothing.
    struct Hooks {
        // The stored ISO folder (GetISOFilePath) and storing a new one.
        std::function<std::string()> iso_folder;
        std::function<void(const std::string& folder)> set_iso_folder;
        // The program's folder, where browsing starts when the file's folder is gone.
        std::function<std::string()> program_dir;
        // The work thread's launchers.
        std::function<void(const std::string& iso)> start_make;
        std::function<void(const std::string& iso, int mode)> start_boot;
        // The save dialog (default: the system's); nullopt when cancelled.
        std::function<std::optional<std::string>(const std::string& folder, const std::string& name)> choose_file;
    };
    Hooks Setup;

    static constexpr char kDefaultName[] = "Kelvarin.iso";

    // The texts drawn on the page, and where (design pixels).
    static constexpr char kTitleText[] = "ISO文件保存位置：";
    static constexpr char kHintText[] = "生成的ISO文件可从BIOS和UEFI启动，也可刻录光盘";
    static constexpr int kTitleTop = 16;
    static constexpr int kHintTop = 140;

    bool Create(HWND parent, const std::string& caption, int x, int y, int width, int height);

    controls::TImageEdit edtFileName;
    controls::TImageButton btnSaveFile, btnMake, btnTest;
    TLabel lblStatus;
    controls::TCircleProgressBar imgScanning;

    std::string FileName() const { return edtFileName.Text(); }
    void SetFileName(const std::string& file) { edtFileName.SetText(file); }
    // kDefaultName in the stored ISO folder: the file name the page starts
    // with (set before Create, it stays; else Create sets it).
    std::string DefaultFileName() const;

    // The handlers, in the order the user meets them.
    void btnSaveFileClick();
    void btnMakeClick();
    void btnTestClick();
    // An item of the simulated-boot menu was chosen (0 BIOS, 1 UEFI 64-bit, 2 UEFI 32-bit).
    void TestModeChosen(int mode);

    // The status line and busy ring of a task of this page.
    void ShowStatus(const std::string& text);
    void HideStatus();
    const std::string& StatusText() const { return lblStatus.Text(); }
    bool StatusVisible() const { return lblStatus.Visible(); }

protected:
    LRESULT Message(UINT msg, WPARAM wp, LPARAM lp) override;
    void PaintPage(Gdiplus::Graphics& g, HDC dc, int width, int height) override;

private:
    int Say(const std::string& text, UINT flags = 0);
    std::optional<std::string> SaveDialog(const std::string& folder, const std::string& name);
};

}  // namespace kv
