#pragma once
// TUSBDevice: the stick page of the USB boot page. The user picks a stick,
// a USB mode and a file system, and makes, upgrades or restores the stick or
// boots it in the emulator. The page asks everything that must be asked
// before a task is queued (the stick is usable, the capacity question, the
// confirmations), then disables itself and calls one launcher of the work
// thread with the stick's identity; the main window shows the task's
// progress and end here and enables the page again. Windows only; main
// thread only.
#include <windows.h>

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "base/Result.h"
#include "disks/DiskDecisions.h"
#include "disks/DiskIdentity.h"
#include "disks/StickCodes.h"
#include "engine/TaskArgs.h"
#include "shell/BaseForm.h"

namespace kv {

// What the page asks the disk side before it queues a task. The program
// wires these to the disk manager; unset ones answer as if all were well
// (the task checks its target again before it writes anything).
struct StickChecks {
    // The Windows drive has at least this many bytes free for the caller.
    std::function<bool(std::int64_t bytes)> system_drive_space;
    // Another process holds the disk.
    std::function<bool(int disk)> disk_busy;
    // The drive paths ("K:") of the disk's partitions.
    std::function<std::vector<std::string>(int disk)> disk_drives;
    std::function<MakeCapacity(int disk)> make_capacity;
    // Why no disk may be a target at all; "" while the system's disks are known.
    std::function<std::string()> no_target_reason;
};

class TUSBDevice : public TContainerForm {
public:
    // What the page reaches outside itself; the main window sets these
    // before Create. Unset launchers do nothing.
    struct Hooks {
        StickChecks checks;
        // The running program's file: its drive is never a target.
        std::function<std::string()> program_file;
        // The settings' DefaultMode at the click.
        std::function<BootLayout()> default_mode;
        // The work thread's launchers.
        std::function<void(const MakeUSBArgs&)> start_make;
        std::function<void(const DiskIdentity&, const std::string& caption)> start_prepare_upgrade;
        std::function<void(const DiskIdentity&)> start_restore;
        std::function<void(const DiskIdentity&, int mode)> start_boot;
    };
    Hooks Setup;

    static constexpr char kNoStickText[] = "请插入需要制作启动盘的U盘";
    static constexpr char kQuestionTitle[] = "将会删除U盘全部数据，且不可以恢复";
    static constexpr char kRestoreTitle[] = "即将开始还原空间";
    static constexpr char kNoSpaceText[] = "系统盘临时目录可用空间少于1GB，请清理磁盘后重试。";
    static constexpr char kBusyText[] = "该设备正在使用中，请关闭可能使用该设备的所有程序或窗口，然后重试。";
    static constexpr char kOwnStickText[] = "不能对本程序所在U盘进行操作，请把本程序目录移动到其他分区再重新操作。";
    static constexpr char kTooSmallText[] = "U盘空间不足，无法制作，请使用更大容量U盘制作";
    static constexpr std::int64_t kSystemDriveSpace = 1073741824;
    // The items of the lists, in order; the index is the value.
    static constexpr const char* kModes[2] = {"USB-HDD", "USB-ZIP"};
    static constexpr const char* kFileSystems[3] = {"FAT32", "ExFat", "NTFS"};
    // The labels drawn beside the lists, and where (design pixels: the
    // right edge they end at and the row's top; the rows are kRowHeight high).
    static constexpr char kStickLabel[] = "请选择：";
    static constexpr char kModeLabel[] = "模式：";
    static constexpr char kFileSystemLabel[] = "格式：";
    static constexpr int kRowHeight = 26;
    struct DrawnLabel {
        const char* text;
        int right, top;
    };
    static constexpr DrawnLabel kLabels[3] = {{kStickLabel, 72, 14}, {kModeLabel, 72, 50}, {kFileSystemLabel, 236, 50}};
    static constexpr int kLabelFont = 13;

    bool Create(HWND parent, const std::string& caption, int x, int y, int width, int height);

    controls::TImageComboBox cbbUSBDevice, cbbUSBMode, cbbFileSystem;
    controls::TImageButton btnMake, btnTest, btnUpdate, btnReset;
    TLabel lblStatus;
    controls::TCircleProgressBar imgScanning;
    int LastFileSystemIndex = 2;

    // The stick list after a disk scan: the entries, the identity of the
    // disk behind each, and the one to select (-1: none, the list shows the
    // placeholder).
    void SetSticks(const std::vector<std::string>& items, std::vector<DiskIdentity> disks, int selected);
    // The stick chosen now, or nullptr (nothing chosen, or the placeholder).
    const DiskIdentity* SelectedDisk() const;

    // The handlers, in the order the user meets them.
    void cbbUSBDeviceChange();
    void cbbFileSystemSelect();
    void btnMakeClick();
    void btnTestClick();
    // An item of the simulated-boot menu was chosen (0 BIOS, 1 UEFI 64-bit, 2 UEFI 32-bit).
    void TestModeChosen(int mode);
    void btnUpdateClick();
    void btnResetClick();

    // The status line and busy ring of a task of this page.
    void ShowStatus(const std::string& text);
    void HideStatus();
    // A line about the list (why no stick is offered), without the ring;
    // "" takes a shown notice away, never a task's status.
    void ShowNotice(const std::string& text);
    const std::string& StatusText() const { return lblStatus.Text(); }
    bool StatusVisible() const { return lblStatus.Visible(); }
    bool BusyRingVisible() const;

protected:
    void PaintPage(Gdiplus::Graphics& g, HDC dc, int width, int height) override;

private:
    int Say(const std::string& text, UINT flags = 0, const std::string& caption = {});
    // The no-stick message when no stick is chosen (true: refused).
    bool RefuseWithoutStick();
    // Space on the Windows drive, the stick not busy, the program not on it;
    // each failure says why (true: usable).
    bool CheckStickUsable(const DiskIdentity& disk);
    std::vector<DiskIdentity> disks_;
    std::string notice_;
    bool notice_shown_ = false;
};

// A new client id: 32 lower-case hexadecimal digits of a new GUID.
std::string NewClientId();

}  // namespace kv
