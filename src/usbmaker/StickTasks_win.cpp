/*
 * Runs the boot-stick tasks on the work thread. Each entry point builds a StickJob over the task,
 * the disk side and the tools, runs its Run method inside a catch-all, then its End method, and
 * finishes the task unless it was terminated. A make turns the queued identity into a
 * CheckedTarget and reads the branch sizes. It then lays the stick out by the upgrade, Fbinst or
 * GDisk path and writes the hidden area, the EFI partition and the data partition in that order.
 * Failures are reported through the task's ErrorText, RetryRequested and AltLayoutRetry, which the
 * End methods settle. The job keeps the target, the disk number, the sizes, the last failing code,
 * the skipped images and the stick identity.
 */
#include "usbmaker/StickTasks.h"

#include <windows.h>
#include <objbase.h>

#include <algorithm>
#include <cstdio>
#include <optional>
#include <tuple>

#include "base/File.h"
#include "base/Log.h"
#include "base/Path.h"
#include "base/Thread.h"
#include "base/Text.h"
#include "base/Win.h"
#include "base/os/Process.h"
#include "base/os/SystemUtil.h"
#include "disks/DiskDecisions.h"
#include "disks/DiskSystem.h"
#include "engine/TaskThread.h"
#include "engine/WorkThread.h"
#include "usbmaker/StickSteps.h"

namespace kv {
namespace {

// Bytes per MB, used to turn the branch's EFI size into bytes for the destructive EFI check.
constexpr std::int64_t kMB = 1048576;
constexpr char kCRLF[] = "\r\n";

// Messages the tasks end with.
constexpr char kVerifyFailed[] = "文件校验失败，请重新下载。";
constexpr char kNoSizes[] = "无法取得UD区和EFI区的大小，请联网检查更新后重试。";
constexpr char kBusyQuestion[] = "U盘被其他程序占用，U盘文件关闭或安全软件扫描完成后，是否重试？";
constexpr char kBusyFailed[] = "U盘被其他程序占用，请使用检查U盘可用性或更换USB接口后重试。";
constexpr char kUDFailed[] = "创建UD区失败。";
constexpr char kUDNoSpace[] = "创建UD区失败。请使用检查U盘可用性后更换USB接口或重启系统后重试。";
constexpr char kEfiFailed[] = "创建EFI区失败。";
constexpr char kEfiMissing[] = "创建EFI区失败。建议执行初始化U盘后重试。";
constexpr char kFormatFailed[] = "格式化分区失败。如果重试后问题依旧，请使用FAT32格式。";
constexpr char kFormatFailedShort[] = "格式化分区失败。";
constexpr char kWipeFailed[] = "初始化U盘失败。";
constexpr char kPart1Failed[] = "创建数据分区1。";
constexpr char kPart2Failed[] = "创建数据分区2。";
constexpr char kPart4Failed[] = "创建数据分区4。";
constexpr char kUnusable[] = "U盘当前不可使用，请使用检查U盘可用性或更换USB接口后重试。";
constexpr char kUDWriteFailed[] = "写入UD区失败。";
constexpr char kClearUDFailed[] = "清理旧的UD区失败。";
constexpr char kClearEfiFailed[] = "清理旧的EFI区失败。";
constexpr char kInitDiskError[] = "Initialize disk error";
constexpr char kBusyDevice[] = "该设备正在使用中，请关闭可能使用该设备的所有程序或窗口，然后重试。";
constexpr char kNotInstalled[] = "未安装或空间不足，请使用全新制作。";
constexpr char kUpgradeTitle[] = "升级U盘中的启动文件";
constexpr char kUpgradeLead[] = "即将升级U盘中的启动文件，不影响U盘中的用户数据。";

// Step texts.
constexpr char kStepInit[] = "正在初始化，请稍候...";
constexpr char kStepCheck[] = "正在检查U盘，请稍候...";
constexpr char kStepPrepare[] = "正在准备U盘，请稍候...";
constexpr char kStepWipe[] = "正在初始化U盘，请稍候...";
constexpr char kStepUD[] = "正在创建UD区，请稍候...";
constexpr char kStepEfi[] = "正在创建EFI区，请稍候...";
constexpr char kStepData[] = "正在创建数据分区，请稍候...";
constexpr char kStepFormat[] = "正在格式化分区，请稍候...";
constexpr char kStepUDContent[] = "正在写入UD区，请稍候...";
constexpr char kStepEfiContent[] = "正在写入EFI区，请稍候...";
constexpr char kStepClearUD[] = "正在清理旧的UD区，请稍候...";
constexpr char kStepClearEfi[] = "正在清理旧的EFI区，请稍候...";
constexpr char kStepRestore[] = "正在还原空间，请稍候...";
constexpr char kStepLastCheck[] = "正在最后检查，请稍候...";
constexpr char kStepDone[] = "完成";

// The tool's own text, else what the disk side answered (an empty slot, a
// refused target).
std::string ToolText(const std::string& tool_error, const Status& status) {
    return tool_error.empty() ? status.error : tool_error;
}

// Answers false for an empty path, a drive root or a relative path without deleting anything. A
// folder that is already gone counts as deleted; any other folder goes to the shell delete.
bool DeleteFolderTree(const std::string& folder) {
    const std::string f = ExcludeTrailingBackslash(folder);
    if (f.empty() || IsDriveRoot(f) || !IsAbsolutePath(f)) return false;
    if (!DirectoryExists(f)) return true;
    return ShellDeleteFiles(f);
}

bool SetAttributes(const std::string& path, DWORD attributes) {
    return ::SetFileAttributesW(ToWide(path).c_str(), attributes) != FALSE;
}

// Makes the destination's folder first. CopyFileW with FALSE overwrites an existing destination,
// and the answer is whether Windows copied it.
bool CopyOneFile(const std::string& from, const std::string& to) {
    ForceDirectories(ExtractFilePath(to));
    return ::CopyFileW(ToWide(from).c_str(), ToWide(to).c_str(), FALSE) != FALSE;
}

// Puts the PE image where the ISO builder's source tree wants it. The
// builder only reads it, so a second name for the component itself serves
// as well as a copy of its bytes and spares a pass over the largest file of
// the make; where no link can be made (another volume, FAT) it is copied.
bool LinkOrCopyFile(const std::string& from, const std::string& to) {
    ForceDirectories(ExtractFilePath(to));
    // A file already there (from an archive) is replaced, as a copy would.
    if (FileExists(to)) {
        // The attributes are cleared first, since Windows does not delete a read-only file.
        SetAttributes(to, FILE_ATTRIBUTE_NORMAL);
        DeleteFileIfExists(to);
    }
    if (::CreateHardLinkW(ToWide(to).c_str(), ToWide(from).c_str(), nullptr)) return true;
    LogInfo("make USB: " + from + " is copied for its ISO (no link: " + WinErrorText(::GetLastError()) + ")");
    return ::CopyFileW(ToWide(from).c_str(), ToWide(to).c_str(), FALSE) != FALSE;
}

// Copies a file that Explorer shows for a folder (its icon, its settings):
// the old copy made writable first, the new one system, hidden and read-only.
void CopyShellFile(const std::string& from, const std::string& to) {
    if (FileExists(to)) SetAttributes(to, FILE_ATTRIBUTE_NORMAL);
    if (CopyOneFile(from, to)) SetAttributes(to, FILE_ATTRIBUTE_SYSTEM | FILE_ATTRIBUTE_HIDDEN | FILE_ATTRIBUTE_READONLY);
}

// Attributes are cleared before the delete so a read-only or system file goes as well. A missing
// file is left alone.
void DeleteAnyFile(const std::string& file) {
    if (!FileExists(file)) return;
    SetAttributes(file, FILE_ATTRIBUTE_NORMAL);
    DeleteFileIfExists(file);
}

// A new GUID as 32 lower-case hex digits without braces or dashes, or an empty string when COM
// cannot make one. The 40-byte buffer holds the 32 digits and the terminator.
std::string NewClientId() {
    GUID g{};
    if (FAILED(CoCreateGuid(&g))) return {};
    char text[40];
    std::snprintf(text, sizeof text, "%08lx%04x%04x%02x%02x%02x%02x%02x%02x%02x%02x",
                  static_cast<unsigned long>(g.Data1), g.Data2, g.Data3, g.Data4[0], g.Data4[1], g.Data4[2],
                  g.Data4[3], g.Data4[4], g.Data4[5], g.Data4[6], g.Data4[7]);
    return text;
}

// ---------------------------------------------------------------- one task

class StickJob {
public:
    // folders_ is stored by value, taken once, so every path built during the task uses the same
    // folder set.
    StickJob(TTaskThread& task, IStickDisks& disks, IStickTools& tools)
        : task_(task), disks_(disks), tools_(tools), folders_(tools.Folders()) {}

    // Set only when a make reaches its last step or a restore succeeds. EndMake then leaves the
    // message and flags alone, and EndRestore adds nothing.
    bool completed = false;

    // The queued identity becomes the task's target; kinds 3 and 4 also
    // need the branch's sizes.
    bool Begin(bool need_sizes) {
        // A task with no queued disk cannot be checked and ends as unusable.
        if (!task_.Disk) {
            task_.ErrorText = kUnusable;
            return false;
        }
        disk_ = task_.Disk->number;
        Result<CheckedTarget> checked = disks_.CheckTarget(*task_.Disk);
        if (!checked) {
            task_.ErrorText = checked.error;
            return false;
        }
        // target_ is filled only here, and Ready and Target dereference it. Nothing that uses them
        // may run once Begin has failed.
        target_.emplace(*checked);
        if (!need_sizes) return true;
        std::tie(ud_mb_, efi_mb_) = disks_.BranchSizesMB();
        // A branch that was never filled: laying out a hidden area or an EFI
        // partition of 0 MB would make a stick that cannot boot.
        if (ud_mb_ <= 0 || efi_mb_ <= 0) {
            LogWarning("make USB: branch sizes UD " + std::to_string(ud_mb_) + " MB, EFI " + std::to_string(efi_mb_) +
                       " MB: refused");
            task_.ErrorText = kNoSizes;
            return false;
        }
        return true;
    }

    // --- Kinds 3 and 4 ---
    void RunMake() {
        if (!Begin(true)) return;
        // The temporary folder is emptied before this attempt extracts anything.
        tools_.DeleteTempDir();
        // A repeat (Attempt above 0) shows the retry text and waits five seconds on the task's
        // clock, which the cancel event can cut short. It does not verify the installation again.
        if (task_.Attempt > 0) {
            Step(RetryStepText(task_.Attempt), 0, 5000, 5);
            task_.Worker.Clock().WaitFor(task_.CancelEvent, 5000);
            if (task_.Terminated()) return;
        } else {
            Step(kStepInit, 0, 1000, 5);
            // No retry: the repeat would skip this check and make a stick
            // from files that failed it.
            if (!tools_.VerifyInstallation()) {
                Fail(kVerifyFailed, false);
                return;
            }
        }
        // laid_out stays true for a layout that is neither Fbinst nor GDisk, so such a make goes
        // straight to the content.
        bool laid_out = true;
        if (task_.Kind == tkUpgradeUSB) {
            laid_out = UpgradePreparation();
        } else if (task_.BootLayout == BootLayout::Fbinst) {
            laid_out = FbinstLayout();
        } else if (task_.BootLayout == BootLayout::GDisk) {
            laid_out = GDiskLayout();
        }
        // A layout that failed has already set its message or retry flag. Content is written only
        // for a laid-out task that is still running.
        if (!laid_out || task_.Terminated()) return;
        WriteStickContent();
    }

    // The end of kinds 3 and 4, whichever way the steps ended.
    void EndMake() {
        // There is nothing to settle after a finished make or for a task without a disk. A present
        // disk with no message means an unexplained stop: a retry is asked for, and the message
        // shows the progress reached, e.g. UnfinishedMakeMessage(45) when the content had reached
        // 45 %.
        if (completed || !task_.Disk) return;
        if (task_.Worker.Disks().IsDiskPresent(*task_.Disk)) {
            if (task_.ErrorText.empty()) {
                task_.RetryRequested = true;
                task_.ErrorText = UnfinishedMakeMessage(task_.Progress.position);
            }
        } else {
            // The disk is gone, so neither layout can be retried. Both retry flags are cleared,
            // and the unusable message goes in front of any earlier one.
            task_.RetryRequested = false;
            task_.AltLayoutRetry = false;
            task_.ErrorText = Trim(std::string(kUnusable) + task_.ErrorText);
        }
    }

    // An error escaped the content steps: the working files go, and the
    // flags follow the message.
    void AfterException(const std::string& what) {
        LogError("make USB: " + what);
        tools_.DeleteTempDir();
        // efi_marker_ is non-empty only while the marker file exists, so a value here means the
        // exception left the file behind.
        if (!efi_marker_.empty()) DeleteAnyFile(efi_marker_);
        // A retry is asked for only when some message was set. A last failure carrying the
        // time-out code also asks for the other layout.
        if (!task_.ErrorText.empty()) {
            task_.RetryRequested = true;
            if (TimedOut()) task_.AltLayoutRetry = true;
        }
    }

    // --- Kind 2 ---
    void RunRestore() {
        if (!Begin(false)) return;
        // as_task true makes the restore end on the done step.
        completed = RestoreUSBSpace(true);
    }
    void EndRestore() {
        // A restore that stopped without saying why reports the stick as unusable.
        if (!completed && task_.ErrorText.empty()) task_.ErrorText = kUnusable;
    }

    // --- Kind 10 ---
    void RunPrepareUpgrade();

private:
    // --- Frame ---
    void Step(const std::string& text, std::int64_t start, std::uint32_t duration, std::int64_t end) {
        task_.ReportStep(text, start, duration, end);
    }
    // failure_flag true asks for a retry. false ends the task for good with the message, as for a
    // failed file check or a busy stick.
    void Fail(const std::string& message, bool failure_flag) {
        task_.ErrorText = message;
        if (failure_flag) task_.RetryRequested = true;
    }
    // The target is still the stick the task was queued for; asked before
    // each step that changes it. A refusal ends the task with its message.
    bool Ready() {
        // A terminated task stops without a message, unlike a refused target.
        if (task_.Terminated()) return false;
        if (Status s = target_->Recheck(); !s) {
            LogWarning("stick task on disk " + std::to_string(disk_) + " stopped: " + s.error);
            task_.ErrorText = s.error;
            return false;
        }
        return true;
    }
    bool Wait() { return task_.WaitForDisk(); }
    void Refresh() { disks_.RefreshPartitions(disk_); }
    // Keeps the code of the last failed status so TimedOut can recognise a copy that ran past its
    // time-out. Successes leave the code alone.
    Status Note(Status s) {
        if (!s) last_code_ = s.code;
        return s;
    }
    bool TimedOut() const { return last_code_ == kWaitTimeoutCode; }
    const CheckedTarget& Target() const { return *target_; }
    // Shown by the main thread with the main window as owner; a cancelled
    // task gets no answer.
    AskAnswer Ask(const StickQuestion& q) {
        AskAnswer answer = AskAnswer::None;
        task_.Synchronize([&] { answer = tools_.Ask(q); });
        return answer;
    }
    // If the partition assistant lists partition 0 as one the system shows
    // without a letter, it gets one.
    void AssignLetterIfMarked() {
        if (!tools_.PaIsMarked(disk_, 0)) return;
        if (!Ready()) return;
        // The table is read again only when the letter was assigned.
        if (tools_.BtAssignLetter(Target(), 0)) Refresh();
    }

    bool PrepareStick();
    bool FbinstLayout();
    bool GDiskLayout();
    bool UpgradePreparation();
    bool RestoreUSBSpace(bool as_task);
    void WriteStickContent();
    bool WriteUDArea();
    bool WritePeImages();
    bool AddToUD(const std::string& file, bool extended, const std::string& name);
    bool WriteEfiArea();
    bool CopyToEfi(const std::string& source, const std::string& destination, std::uint32_t timeout_ms,
                   const char* message);
    bool FailContent(const char* message);
    bool FinishDataPartition();
    void DataFolders(const std::string& root);
    // The disk side is asked for the current size at each call, so the answer follows EFI
    // partitions made or removed earlier in the task.
    bool EfiReady() { return EfiBigEnough(disks_.EfiPartitionSize(disk_), efi_mb_); }

    TTaskThread& task_;
    IStickDisks& disks_;
    IStickTools& tools_;
    const StickFolders folders_;
    // Empty until Begin succeeds.
    std::optional<CheckedTarget> target_;
    int disk_ = -1;
    std::int64_t ud_mb_ = 0, efi_mb_ = 0;
    // Zero until Note sees a failure; TimedOut compares it with the time-out code.
    std::uint32_t last_code_ = 0;
    // The image names of menu items the user left unselected. WriteUDArea gathers them, and they
    // are handed to both the hidden-area extraction and the driver extraction.
    std::vector<std::string> skip_;
    // The identity of a stick this program made on the disk. While it is empty, no records are
    // opened and no versions are recorded.
    std::string identity_;
    std::string efi_marker_;
};

// ---------------------------------------------------------------- layout

bool StickJob::PrepareStick() {
    // A missing first partition, or one with neither used nor free bytes, first gets a FAT32
    // partition from the GDisk tool. The table is read again only when the tool succeeded.
    const std::optional<TPartitionInfo> first = disks_.Partition(disk_, 0);
    if (!first || (first->UsedBytes == 0 && first->FreeBytes == 0)) {
        if (!Ready()) return false;
        if (tools_.GdCreatePartition(Target(), 0, FileSystem::Fat32)) Refresh();
    }
    if (!Wait()) return false;
    // Same test as AssignLetterIfMarked, but here a refused target ends the step with false.
    if (tools_.PaIsMarked(disk_, 0)) {
        if (!Ready()) return false;
        if (tools_.BtAssignLetter(Target(), 0)) Refresh();
    }
    return Wait();
}

bool StickJob::FbinstLayout() {
    // There are at most two passes. The second comes only when the first made an EFI partition
    // that EfiLayoutUsable rejects and the stick was restored. A second rejection ends with
    // kEfiMissing.
    for (int pass = 0;; ++pass) {
        Step(kStepCheck, 5, 5000, 10);
        if (!Ready()) return false;
        // The volume check's answer is not used; only the wait after it can stop the layout.
        disks_.CheckDiskVolumes(Target());
        if (!Wait()) return false;

        Step(kStepPrepare, 10, 5000, 15);
        if (!PrepareStick()) return false;

        Step(kStepUD, 15, 5000, 20);
        if (!Ready()) return false;
        UDFormatOptions options;
        // zip follows the task's USB mode, and extended_mb is the branch's hidden-area size
        // narrowed to int.
        options.zip = task_.UsbMode == UsbMode::Zip;
        options.force = true;
        options.extended_mb = static_cast<int>(ud_mb_);
        if (const Status formatted = disks_.FormatUD(Target(), options); !formatted) {
            // A lock failure asks the user once. BusyRetry marks the repeat, so a second lock
            // failure ends with kBusyFailed without asking.
            if (tools_.FbLockFailed()) {
                if (!task_.BusyRetry) {
                    StickQuestion q;
                    q.text = kBusyQuestion;
                    q.buttons = AskButtons::YesNo;
                    if (Ask(q) == AskAnswer::Yes) {
                        // The repeat runs with the same settings and asks no more.
                        Wait();
                        if (!Ready()) return false;
                        // The first partition is formatted FAT32 with no label, and its answer is
                        // ignored. Returning false with no message lets EndMake ask for the retry.
                        disks_.FormatFirstPartition(Target(), FileSystem::Fat32, "");
                        Wait();
                        task_.BusyRetry = true;
                        return false;
                    }
                }
                // Reached when the user declined or when this is already the repeat.
                task_.BusyRetry = false;
                Fail(kBusyFailed, false);
                return false;
            }
            Fail(kUDFailed + ToolText(tools_.FbLastError(), formatted), true);
            return false;
        }
        if (!Wait()) return false;
        // The tool rewrote the table in front of the data partition: read
        // the stick as it is now.
        Refresh();
        const std::optional<TPartitionInfo> first = disks_.Partition(disk_, 0);
        // The first partition is gone or shows no free bytes after the hidden area was made. The
        // first time, the task ends without a message and EndMake asks for the retry; the second
        // time it ends with kUDNoSpace.
        if (!first || first->FreeBytes == 0) {
            if (task_.UDRetry) {
                task_.UDRetry = false;
                Fail(kUDNoSpace, false);
            } else {
                // Ends without a message: the repeat uses the other USB mode.
                task_.UDRetry = true;
            }
            return false;
        }

        // Without EFI the loop ends after one pass, once the partition has its letter.
        if (!task_.ExtendEFI) {
            AssignLetterIfMarked();
            if (task_.Terminated()) return false;
            break;
        }
        Step(kStepEfi, 20, 15000, 25);
        if (!Ready()) return false;
        // The negative size shrinks partition 0 from its right end by the branch's EFI size to
        // leave room for the EFI partition; e.g. an EFI size of 128 MB passes -128.
        if (const Status shrunk = disks_.ResizePartition(Target(), 0, -static_cast<int>(efi_mb_), ResizeSide::Right);
            !shrunk) {
            Fail(kEfiFailed + ToolText(tools_.PaLastError(), shrunk), true);
            return false;
        }
        if (!Wait()) return false;
        AssignLetterIfMarked();
        if (!Wait()) return false;
        if (!Ready()) return false;
        if (const Status made = disks_.CreateEfiPartition(Target()); !made) {
            Fail(kEfiFailed + ToolText(tools_.PaLastError(), made), true);
            return false;
        }
        if (!Wait()) return false;
        const std::optional<TPartitionInfo> efi = disks_.EfiPartition(disk_);
        if (efi && EfiLayoutUsable(*efi)) break;
        if (pass > 0) {
            Fail(kEfiMissing, true);
            return false;
        }
        LogWarning("make USB: no EFI partition after its creation; the stick is restored and laid out again");
        // The restore inside a make (as_task false) shows no done step. If it fails, the layout
        // ends.
        if (!RestoreUSBSpace(false)) return false;
        if (!Wait()) return false;
    }
    // Only a file system other than FAT32 gets this format, and it runs after the EFI partition
    // exists.
    if (task_.FileSystem != FileSystem::Fat32) {
        Step(kStepFormat, 25, 5000, 30);
        if (!Ready()) return false;
        if (!disks_.FormatFirstPartition(Target(), task_.FileSystem, "")) {
            Fail(kFormatFailed, true);
            return false;
        }
        if (!Wait()) return false;
    }
    return true;
}

bool StickJob::GDiskLayout() {
    Step(kStepCheck, 5, 5000, 10);
    if (!Ready()) return false;
    disks_.CheckDiskVolumes(Target());
    if (!Wait()) return false;

    Step(kStepWipe, 10, 5000, 15);
    if (!Ready()) return false;
    if (!tools_.GdWipe(Target())) {
        Fail(kWipeFailed + tools_.GdLastError(), true);
        return false;
    }
    if (!Wait()) return false;

    // When asked for, the EFI partition is made first, at the branch's EFI size.
    if (task_.ExtendEFI) {
        Step(kStepEfi, 15, 5000, 20);
        if (!Ready()) return false;
        if (!tools_.GdCreateEfi(Target(), efi_mb_)) {
            Fail(kEfiFailed + tools_.GdLastError(), true);
            return false;
        }
        if (!Wait()) return false;
    }

    // A placeholder of the hidden area's size first, so the data partition
    // starts behind it; the placeholder goes again below and the hidden area
    // takes its place.
    Step(kStepData, 20, 15000, 25);
    if (!Ready()) return false;
    if (!tools_.GdCreatePartition(Target(), ud_mb_, FileSystem::Fat32)) {
        Fail(kPart1Failed + tools_.GdLastError(), true);
        return false;
    }
    if (!Wait()) return false;
    if (!Ready()) return false;
    // Only NTFS is created as chosen. exFAT and FAT32 both start as FAT32, and exFAT is applied by
    // the format below once the placeholder is gone.
    const FileSystem data_fs = task_.FileSystem == FileSystem::Ntfs ? FileSystem::Ntfs : FileSystem::Fat32;
    if (!tools_.GdCreatePartition(Target(), 0, data_fs)) {
        Fail(kPart2Failed + tools_.GdLastError(), true);
        return false;
    }
    if (!Wait()) return false;

    // The data partition (the second entry) becomes the table's first, and
    // it, not the placeholder in front of it, is made active.
    if (!Ready()) return false;
    bool ok = tools_.BtSetFirstPartition(Target(), 2);
    if (ok) {
        Refresh();
        const std::optional<TPartitionInfo> data = disks_.Partition(disk_, 1);
        // A data partition without a drive path is not activated, and ok keeps the reorder's
        // answer.
        if (data && !data->DrivePath.empty()) {
            if (!Ready()) return false;
            ok = tools_.BtActivate(Target(), data->DrivePath);
        }
    }
    // A failed reorder and a failed activation both end here with kPart4Failed.
    if (!ok) {
        Fail(kPart4Failed + tools_.BtLastError(), true);
        return false;
    }

    if (!Wait()) return false;
    if (!Ready()) return false;
    tools_.GdDeletePartition(Target(), 0);  // done whatever the tool answers
    if (!Wait()) return false;
    Refresh();

    // Formatted once the placeholder is gone, so the format reaches the data
    // partition (now partition 0).
    if (task_.FileSystem == FileSystem::ExFat) {
        if (!Ready()) return false;
        if (!disks_.FormatFirstPartition(Target(), FileSystem::ExFat, "")) {
            Fail(kFormatFailedShort, true);
            return false;
        }
        if (!Wait()) return false;
    }

    Step(kStepUD, 25, 5000, 30);
    if (!Ready()) return false;
    UDFormatOptions options;
    options.zip = task_.UsbMode == UsbMode::Zip;
    // Only zip is set here. force and extended_mb keep their defaults, unlike in the Fbinst
    // layout.
    if (const Status formatted = disks_.FormatUD(Target(), options); !formatted) {
        Fail(kUDFailed + ToolText(tools_.FbLastError(), formatted), true);
        return false;
    }
    if (!Wait()) return false;

    AssignLetterIfMarked();
    if (task_.Terminated() || !Wait()) return false;
    Refresh();
    return true;
}

bool StickJob::UpgradePreparation() {
    Step(kStepClearUD, 10, 5000, 15);
    if (!Ready()) return false;
    if (const Status cleared = disks_.ClearUD(Target()); !cleared) {
        // Failures in the upgrade preparation pass false, so they ask for no retry.
        Fail(kClearUDFailed + ToolText(tools_.FbLastError(), cleared), false);
        return false;
    }
    if (!Wait()) return false;

    const std::int64_t size = disks_.EfiPartitionSize(disk_);
    // An EFI partition that is already big enough is only emptied; nothing is resized.
    if (EfiBigEnough(size, efi_mb_)) {
        Step(kStepClearEfi, 15, 10000, 30);
        if (!Ready()) return false;
        if (!disks_.ClearEfiPartition(Target())) {
            Fail(kClearEfiFailed, false);
            return false;
        }
        return Wait();
    }
    if (!task_.ExtendEFI) return true;  // the content steps leave the EFI partition out

    Step(kStepEfi, 15, 15000, 30);
    // size above 0 here means an EFI partition is there but too small. Begin has made sure efi_mb_
    // is positive.
    if (size > 0) {
        // A partition of the wrong size is there: it and everything behind
        // the data partition goes, but only when it is a confirmed EFI
        // partition (the index-1 fallback may be the user's own data).
        std::vector<TPartitionInfo> parts;
        const int count = disks_.PartitionCount(disk_);
        for (int i = 0; i < count; ++i)
            if (auto p = disks_.Partition(disk_, i)) parts.push_back(*p);
        // The list is built from the cached table. A refusal stops before any partition is
        // deleted.
        if (const Result<int> efi = EfiPartitionForDestructiveUse(parts, efi_mb_ * kMB); !efi) {
            Fail(kEfiFailed + efi.error, false);
            return false;
        }
        // Deletion runs from the last index down to 1, so a lower index still names the same
        // partition when its turn comes. Partition 0 stays, and the answers of the deletes are not
        // checked.
        for (int i = count - 1; i >= 1; --i) {
            if (!Ready()) return false;
            disks_.DeletePartition(Target(), i);
        }
        if (!Wait()) return false;
        Refresh();
    }
    if (!Ready()) return false;
    // A resize by 0 MB from the right is tried first. Its failure is ignored and only skips the
    // wait.
    if (disks_.ResizePartition(Target(), 0, 0, ResizeSide::Right)) {
        if (!Wait()) return false;
    }
    if (!Ready()) return false;
    if (const Status shrunk = disks_.ResizePartition(Target(), 0, -static_cast<int>(efi_mb_), ResizeSide::Right);
        !shrunk) {
        Fail(kEfiFailed + ToolText(tools_.PaLastError(), shrunk), false);
        return false;
    }
    if (!Wait()) return false;
    if (!Ready()) return false;
    if (const Status made = disks_.CreateEfiPartition(Target()); !made) {
        Fail(kEfiFailed + ToolText(tools_.PaLastError(), made), false);
        return false;
    }
    return Wait();
}

bool StickJob::RestoreUSBSpace(bool as_task) {
    Step(kStepCheck, 0, 5000, 10);
    if (!Ready()) return false;
    disks_.CheckDiskVolumes(Target());
    if (!Wait()) return false;

    Step(kStepPrepare, 10, 5000, 20);
    if (!PrepareStick()) return false;

    Step(kStepRestore, 20, 15000, 90);
    if (!Ready()) return false;
    if (!disks_.RemoveUDArea(Target())) task_.ErrorText = kInitDiskError;  // the steps go on
    if (!Wait()) return false;

    Step(kStepLastCheck, 90, 10000, 100);
    // PrepareStick runs again as the last check, so a stick left without a usable first partition
    // gets one.
    if (!PrepareStick()) return false;
    // Inside a make the steps go on: "完成" would stand for the whole task.
    if (as_task) Step(kStepDone, 100, 0, 100);
    return true;
}

// ---------------------------------------------------------------- content

void StickJob::WriteStickContent() {
    // A. The hidden area.
    Step(kStepUDContent, 30, 180000, 70);
    if (!WriteUDArea()) return;

    // B. The stick's own records and the EFI partition.
    if (const auto found = disks_.FindStickIdentity(disk_); found && !found->identity.empty()) {
        identity_ = found->identity;
        tools_.OpenStickRecords(Target(), identity_);
    }
    // The size is read before the wait. A stick whose EFI partition is too small, or missing,
    // skips the EFI content entirely.
    const bool efi_ready = EfiReady();
    if (!Wait()) return;
    if (efi_ready) {
        if (!WriteEfiArea()) return;
        if (!identity_.empty()) tools_.RecordVersion(StickRecord::Efi, tools_.ComponentVersion(StickRecord::Efi));
    }

    // C. The data partition and the end.
    if (!FinishDataPartition()) return;
    if (!Wait()) return;
    if (!identity_.empty()) {
        tools_.RecordVersion(StickRecord::Data, tools_.ComponentVersion(StickRecord::Data));
        if (tools_.MenuOpenResources()) {
            const int count = tools_.MenuItemCount();
            // Each menu item's current selection is passed to SetSoftSelected under its name.
            for (int i = 0; i < count; ++i) {
                const std::string name = tools_.MenuName(i);
                tools_.SetSoftSelected(name, tools_.MenuSelected(name));
            }
            tools_.MenuCloseResources();
        }
    }
    // A message from a step that carried on, such as the failed EFI copy in FinishDataPartition,
    // still asks for a retry here. This happens even though the make goes on to set completed.
    if (!task_.ErrorText.empty()) {
        task_.RetryRequested = true;
        if (TimedOut()) task_.AltLayoutRetry = true;
    }
    if (!Ready()) return;
    // The release's answer is ignored. A terminated task or a failed wait after the letter leaves
    // completed false for EndMake to settle.
    disks_.ReleaseEfiPartition(Target());
    AssignLetterIfMarked();
    if (task_.Terminated() || !Wait()) return;
    completed = true;
    Step(kStepDone, 100, 0, 100);
}

bool StickJob::AddToUD(const std::string& file, bool extended, const std::string& name) {
    if (!Ready()) return false;
    // A hidden area that lacks a file cannot boot it: never "完成" after this.
    if (const Status added = disks_.AddFileToUD(Target(), file, extended, name); !added) {
        Fail(kUDWriteFailed + ToolText(tools_.FbLastError(), added), true);
        return false;
    }
    return true;
}

bool StickJob::WriteUDArea() {
    const std::string& temp = folders_.temp_dir;
    // Every image name of each unselected menu item goes into skip_ after trimming, and blank
    // names are dropped.
    if (tools_.MenuOpenResources()) {
        const int count = tools_.MenuItemCount();
        for (int i = 0; i < count; ++i) {
            const std::string name = tools_.MenuName(i);
            if (tools_.MenuSelected(name)) continue;
            for (const std::string& img : tools_.MenuImgs(name)) {
                const std::string trimmed = Trim(img);
                if (!trimmed.empty()) skip_.push_back(trimmed);
            }
        }
        tools_.MenuCloseResources();
    }
    // When ExtractUD answers false, the menu and the extracted files are skipped, but the PE
    // images and the rest are still written.
    if (tools_.ExtractUD(skip_)) {
        if (!Ready()) return false;
        if (const Status menu = disks_.SetUDMenu(Target(), temp + "Fbinst.menu"); !menu) {
            Fail(kUDWriteFailed + ToolText(tools_.FbLastError(), menu), true);
            return false;
        }
        if (!Wait()) return false;
        // The custom set is reset when CustomFilesCurrent answers false. Then each custom file
        // that exists replaces its extracted counterpart below VODU\VODU.
        if (!tools_.CustomFilesCurrent()) tools_.ResetCustomSet();
        const std::string s = temp + "VODU\\VODU\\";
        const std::string& custom = folders_.custom_dir;
        if (FileExists(custom + "Desk.jpg")) CopyOneFile(custom + "Desk.jpg", s + "Desk.jpg");
        if (FileExists(custom + "MESSAGE")) CopyOneFile(custom + "MESSAGE", s + "GRUB\\MESSAGE");
        if (FileExists(custom + "MENU.LST")) CopyOneFile(custom + "MENU.LST", s + "GRUB\\MENU.LST");
        std::vector<std::string> files;
        FindFilesEx(temp + "VODU", {}, files);
        // An empty listing skips the call.
        if (!files.empty()) {
            if (!Ready()) return false;
            if (const Status added = disks_.AddFilesToUD(Target(), files, temp + "VODU"); !added) {
                Fail(kUDWriteFailed + ToolText(tools_.FbLastError(), added), true);
                return false;
            }
            if (!Wait()) return false;
        }
    }
    if (!WritePeImages()) return false;

    // The extra tools file is added only when it verifies, and under its own file name.
    if (tools_.VerifyFile(folders_.ex_tools_file)) {
        if (!AddToUD(folders_.ex_tools_file, true, "VODU/" + ExtractFileName(folders_.ex_tools_file))) return false;
        if (!Wait()) return false;
    }

    const Result<std::string> marker = tools_.CreateVersionMarker();
    // A missing version marker is only logged; the hidden area still counts as written.
    if (!marker) {
        LogWarning("make USB: no version marker: " + marker.error);
        return true;
    }
    const bool added = AddToUD(*marker, false, "VODU/" + ExtractFileName(*marker));
    // The marker file is deleted whether or not it was added.
    DeleteAnyFile(*marker);
    return added && Wait();
}

bool StickJob::WritePeImages() {
    const std::string& temp = folders_.temp_dir;
    for (const PeImageRow& row : kPeImages) {
        const std::string image = folders_.file_dir + row.image;
        // ExtractBoot is asked again for each row whose image exists, and a false answer skips
        // that row.
        if (!FileExists(image) || !tools_.ExtractBoot()) continue;
        const std::string work = temp + row.work_folder;
        // The answer is not checked; a failed link or copy shows up later only if the ISO cannot
        // be built.
        LinkOrCopyFile(image, work + row.copied_as);
        if (row.prepared_store) {
            const std::string store = work + "boot\\BCD";
            // The prepared store is copied over boot\BCD. Only when that copy fails but a store is
            // already there is the existing store edited.
            if (!CopyOneFile(temp + row.prepared_store, store) && FileExists(store)) {
                // The store that came with the boot files, made fit for this image.
                if (std::string_view(row.image) == "8PE32.wim") {
                    const std::string pe = "{1C047ABA-C8FA-4A4D-9D84-E6933E246AE4}";
                    tools_.BcdDeleteValue(store, pe, "locale");
                    tools_.BcdSetDefault(store, pe);
                }
                tools_.BcdSetTimeout(store, 0);
                tools_.BcdSetValue(store, "{bootmgr}", "nointegritychecks", "Yes");
            }
        }
        const std::string source = ExcludeTrailingBackslash(work);
        const std::string iso = temp + row.iso;
        const bool built = row.udf ? tools_.MakeUdfISO(source, iso, "") : tools_.MakeBiosISO(source, iso, "");
        if (!built) {
            task_.ErrorText = IsoFailedMessage(row.iso, tools_.IsoLastError());
            // The temporary folder is emptied after each image, whether it was built or not.
            tools_.DeleteTempDir();
            return false;
        }
        if (!AddToUD(iso, true, row.name_in_area)) {
            tools_.DeleteTempDir();
            return false;
        }
        if (!Wait()) return false;
        tools_.DeleteTempDir();
    }
    return true;
}

// A null message keeps whatever message was set. If none was set, as after a failed wait, no retry
// is asked for.
bool StickJob::FailContent(const char* message) {
    if (message) task_.ErrorText = message;
    tools_.DeleteTempDir();
    if (!task_.ErrorText.empty()) {
        task_.RetryRequested = true;
        if (TimedOut()) task_.AltLayoutRetry = true;
    }
    return false;
}

bool StickJob::CopyToEfi(const std::string& source, const std::string& destination, std::uint32_t timeout_ms,
                         const char* message) {
    // A refused target keeps Ready's message and sets no retry flag here.
    if (!Ready()) {
        tools_.DeleteTempDir();
        return false;
    }
    // Index -1 sends the copy to the confirmed EFI partition. Note keeps a time-out code so
    // FailContent can also ask for the other layout.
    if (!Note(disks_.CopyToPartition(Target(), -1, timeout_ms, destination, source))) return FailContent(message);
    if (!Wait()) return FailContent(nullptr);
    return true;
}

bool StickJob::WriteEfiArea() {
    Step(kStepEfiContent, 70, 90000, 100);
    const std::string& temp = folders_.temp_dir;
    const std::string x64 = folders_.file_dir + "10PE64.wim";
    const std::string x86 = folders_.file_dir + "8PE32.wim";
    if (tools_.ExtractBoot()) {
        const std::string boot = temp + "UEFI\\efi\\microsoft\\boot\\";
        if (FileExists(x64)) {
            // When the prepared store cannot be copied, the entries are built into the store
            // already in the boot tree. The build's answer is not checked.
            if (!CopyOneFile(temp + "BCD\\EFI_10PEx64", boot + "BCD")) BuildEfiStoreEntries(tools_, boot + "BCD", true);
            if (!Wait()) return FailContent(nullptr);
        }
        if (FileExists(x86)) {
            if (!CopyOneFile(temp + "BCD\\EFI_8PEx86", boot + "B32")) BuildEfiStoreEntries(tools_, boot + "B32", false);
            if (!Wait()) return FailContent(nullptr);
        }
        if (DirectoryExists(temp + "UEFI")) {
            // The time-outs follow the size of the content: 60 s for the boot tree, 480 s for each
            // PE image and 30 s for the marker.
            if (!CopyToEfi(temp + "UEFI\\*", "", 60000, "UEFI启动文件写入EFI区失败。")) return false;
        }
        if (FileExists(x64)) {
            if (!CopyToEfi(x64, "boot\\10PE64.wim", 480000, "10PE64启动文件写入EFI区失败。")) return false;
        }
        if (FileExists(x86)) {
            if (!CopyToEfi(x86, "boot\\8PE32.wim", 480000, "8PE32启动文件写入EFI区失败。")) return false;
        }
        // The marker the boot menu looks for: an empty file named IEFI.EFI.
        if (const Result<std::string> made = MakeTempFile("", "kv"); made) {
            // efi_marker_ is set before the rename so AfterException can delete the file if
            // something throws. If the rename fails, the unrenamed file is still copied under the
            // name IEFI.EFI on the partition.
            efi_marker_ = *made;
            const std::string named = ExtractFilePath(*made) + "IEFI.EFI";
            if (::MoveFileW(ToWide(*made).c_str(), ToWide(named).c_str())) efi_marker_ = named;
            const bool copied = CopyToEfi(efi_marker_, "EFI\\IEFI.EFI", 30000, "EFI标识文件写入EFI区失败。");
            DeleteAnyFile(efi_marker_);
            efi_marker_.clear();
            if (!copied) return false;
        } else {
            return FailContent("EFI标识文件写入EFI区失败。");
        }
        tools_.DeleteTempDir();
    }
    return true;
}

bool StickJob::FinishDataPartition() {
    // Nothing is to be done when ExtractOther answers false, and that counts as success.
    if (!tools_.ExtractOther()) return true;
    const std::string& other = folders_.other_dir;
    // refused records a target refusal. The method then answers false, and the make ends without
    // completing.
    bool refused = false;
    // Only a stick that has the EFI partition gets its files: without one
    // (made without EFI) there is nothing to write and nothing failed.
    if (EfiReady() && DirectoryExists(other + "EFI")) {
        if (!Ready()) {
            refused = true;
        } else if (!Note(disks_.CopyToPartition(Target(), -1, 30000, "", other + "EFI\\*"))) {
            task_.ErrorText = "文件写入EFI区失败。";
            DeleteFolderTree(other);
            return true;
        }
    }
    if (!refused) {
        Refresh();
        if (Ready()) {
            // A data partition that cannot be reached is only logged.
            const Status s = disks_.WithPartitionRoot(Target(), 0, [this](const std::string& root) { DataFolders(root); });
            if (!s) LogWarning("make USB: the data partition was not reached: " + s.error);
        } else {
            refused = true;
        }
    }
    // The Other folder is deleted on every path that reaches here.
    DeleteFolderTree(other);
    return !refused;
}

void StickJob::DataFolders(const std::string& root) {
    const std::string r = IncludeTrailingBackslash(root);
    const std::string k = r + "KVR";
    const std::string t = k + "\\我的工具";
    const std::string& other = folders_.other_dir;
    ForceDirectories(k);
    // Each older folder is merged into its new place, then removed, which Windows does only once
    // it is empty. A move failure is logged and the rest continue.
    auto move_in = [](const std::string& from, const std::string& to) {
        if (!DirectoryExists(from)) return;
        if (Status s = MoveTree(from, to); !s) LogWarning("make USB: " + s.error);
        ::RemoveDirectoryW(ToWide(from).c_str());
    };
    move_in(r + "我的工具", t);
    move_in(r + "GHO", k);
    // Each category folder is made below the tools folder, and a same-named folder lying directly
    // under KVR is merged into it.
    for (const char* name : kCategoryFolders) {
        ForceDirectories(t + "\\" + name);
        move_in(k + "\\" + name, t + "\\" + name);
    }
    // The folder icons and notes that come with Other.7z.
    auto dress = [&](const std::string& folder, const std::string& icon, const std::string& note) {
        if (FileExists(other + icon)) {
            // The folder itself is made system and read-only, which Explorer requires before it
            // reads the folder's Desktop.ini.
            SetAttributes(folder, FILE_ATTRIBUTE_SYSTEM | FILE_ATTRIBUTE_READONLY);
            CopyShellFile(other + icon, folder + "\\Icon.ico");
            CopyShellFile(other + "Icon.ini", folder + "\\Desktop.ini");
        }
        if (FileExists(other + note)) {
            DeleteAnyFile(folder + "\\Readme.txt");
            // An existing note is made writable so the copy can replace it.
            if (FileExists(folder + "\\说明.txt")) SetAttributes(folder + "\\说明.txt", FILE_ATTRIBUTE_NORMAL);
            CopyOneFile(other + note, folder + "\\说明.txt");
        }
    };
    dress(k, "KVR.ico", "KVR.txt");
    dress(t, "我的工具.ico", "我的工具.txt");
    if (tools_.VerifyFile(folders_.driver_archive)) {
        const std::string drivers = k + "\\BCDRV\\";
        // The driver folder is emptied before extraction, and skip_ is passed here as well.
        if (DirectoryExists(drivers)) ShellDeleteFiles(drivers + "*");
        if (Status s = tools_.ExtractDriver(drivers, skip_); !s) LogWarning("make USB: drivers: " + s.error);
    }
    // What older sticks and other makers left at the root.
    DeleteFolderTree(r + "EFI");
    DeleteFolderTree(r + "VODU");
    for (const char* file : {".disk_label", ".disk_label_2x", ".VolumeIcon.icns", "bootmgr.efi"}) DeleteAnyFile(r + file);
    // The label's answer is ignored; the call asks the target again itself.
    disks_.WriteVolumeLabel(Target(), r, kStickLabel);
    ForceDirectories(k + "\\Soft\\");
    ShellCopyFiles(folders_.soft_dir + "*.exe", k + "\\Soft\\");
}

// ---------------------------------------------------------------- kind 10

void StickJob::RunPrepareUpgrade() {
    // The component check left its own answer in the flag that records the
    // user's confirmation here.
    task_.ComponentsReady = false;
    // Without a disk the task ends with ComponentsReady false and no question.
    if (!task_.Disk) return;
    disk_ = task_.Disk->number;
    // A busy disk only gets an information box, and no upgrade is started.
    if (disks_.IsDiskBusy(disk_)) {
        StickQuestion q;
        q.text = kBusyDevice;
        q.information = true;
        Ask(q);
        return;
    }
    const std::string d = task_.DeviceCaption;
    const std::string lead = d + kCRLF + kUpgradeLead + kCRLF;
    StickQuestion q;
    q.title = kUpgradeTitle;
    bool extend = false;
    // Each capacity answer has its own question, and Cancel or closing the box ends the task. On
    // the grow question, Yes asks for the EFI partition to be extended and No upgrades without it.
    switch (disks_.CheckUpgradeCapacity(disk_)) {
        case UpgradeCapacity::EfiBigEnough:
            q.text = lead + "您确定要免格升级吗？";
            q.buttons = AskButtons::OkCancel;
            q.default_button = 2;
            if (Ask(q) != AskAnswer::Ok) return;
            break;
        case UpgradeCapacity::EfiCanGrow: {
            q.text = lead + "新版本支持EFI启动，是否扩展EFI启动支持？";
            q.buttons = AskButtons::YesNoCancel;
            q.default_button = 3;
            const AskAnswer a = Ask(q);
            if (a == AskAnswer::Yes) {
                extend = true;
            } else if (a != AskAnswer::No) {
                return;
            }
            break;
        }
        case UpgradeCapacity::EfiCannotGrow:
            q.text = lead + "但由于U盘剩余空间不足，无法扩展EFI启动。若需要支持EFI启动，请使用更大容量U盘制作。" + kCRLF +
                     "您确定要免格升级吗？";
            q.buttons = AskButtons::OkCancel;
            q.default_button = 2;
            if (Ask(q) != AskAnswer::Ok) return;
            break;
        case UpgradeCapacity::UDAreaTooSmall: {
            StickQuestion info;
            info.text = kNotInstalled;
            info.information = true;
            Ask(info);
            return;
        }
        // Any other capacity answer asks nothing and goes straight to the upgrade.
        default: break;
    }
    task_.ComponentsReady = true;
    const std::string client_id = NewClientId();
    // The identity is copied before the main thread queues the upgrade with it.
    const DiskIdentity disk = *task_.Disk;
    task_.Synchronize([&] { task_.Worker.StartUpgradeUSB(disk, extend, client_id); });
}

}  // namespace

// ---------------------------------------------------------------- entries

void MakeUSBTask(TTaskThread& task, IStickDisks& disks, IStickTools& tools) {
    StickJob job(task, disks, tools);
    // The catch-all keeps an exception from leaving the work thread, and EndMake runs either way.
    try {
        job.RunMake();
    } catch (...) {
        job.AfterException(detail::CurrentExceptionText());
    }
    job.EndMake();
    // A terminated task is not finished here.
    if (!task.Terminated()) task.Finish();
}

void RestoreUSBSpaceTask(TTaskThread& task, IStickDisks& disks, IStickTools& tools) {
    StickJob job(task, disks, tools);
    try {
        job.RunRestore();
    } catch (...) {
        LogError("restore USB: " + detail::CurrentExceptionText());
    }
    job.EndRestore();
    if (!task.Terminated()) task.Finish();
}

void PrepareUpgradeTask(TTaskThread& task, IStickDisks& disks, IStickTools& tools) {
    StickJob job(task, disks, tools);
    try {
        job.RunPrepareUpgrade();
    } catch (...) {
        LogError("prepare upgrade: " + detail::CurrentExceptionText());
    }
    if (!task.Terminated()) task.Finish();
}

void InstallStickTasks(TWorkThread& worker, std::shared_ptr<IStickDisks> disks, IStickTools& tools) {
    // The tools are captured by pointer, so they must outlive every body. The one disk side is
    // shared by all four bodies.
    IStickTools* t = &tools;
    worker.SetTaskBody(tkMakeUSB, [disks, t](TTaskThread& task) { MakeUSBTask(task, *disks, *t); });
    worker.SetTaskBody(tkUpgradeUSB, [disks, t](TTaskThread& task) { MakeUSBTask(task, *disks, *t); });
    worker.SetTaskBody(tkRestoreUSBSpace, [disks, t](TTaskThread& task) { RestoreUSBSpaceTask(task, *disks, *t); });
    worker.SetTaskBody(tkPrepareUpgradeUSB, [disks, t](TTaskThread& task) { PrepareUpgradeTask(task, *disks, *t); });
}

void InstallStickTasks(TWorkThread& worker, DiskSystem& disks, IStickTools& tools) {
    // The unique_ptr becomes a shared_ptr so all four bodies can hold the same disk side.
    InstallStickTasks(worker, std::shared_ptr<IStickDisks>(MakeStickDisks(disks)), tools);
}

Status MoveTree(const std::string& source, const std::string& target) {
    std::vector<std::string> listed;
    FindFilesExOptions options;
    options.add_folders = true;
    // Folders are listed too, so the emptied folders can be removed.
    FindFilesEx(source, options, listed);
    std::vector<TreeEntry> entries;
    entries.reserve(listed.size());
    for (std::string& path : listed) {
        // Whether an entry is a folder is read from the disk at listing time.
        const bool folder = DirectoryExists(path);
        entries.push_back({std::move(path), folder});
    }
    Status result = Status::Ok();
    // Trailing backslashes are dropped so PlanMoveTree's prefix test works. For example,
    // K:\a\x\f.txt moved from K:\a into K:\b goes to K:\b\x\f.txt.
    for (const TreeMove& move : PlanMoveTree(std::move(entries), ExcludeTrailingBackslash(source),
                                             ExcludeTrailingBackslash(target))) {
        if (move.folder) {
            // A folder move only makes the target folder and removes the source, which Windows
            // does only once it is empty. A failure here is not reported.
            ForceDirectories(move.to);
            ::RemoveDirectoryW(ToWide(move.from).c_str());
            continue;
        }
        ForceDirectories(ExtractFilePath(move.to));
        // A read-only target would block the replace, so its attributes are cleared first.
        if (FileExists(move.to)) SetAttributes(move.to, FILE_ATTRIBUTE_NORMAL);
        // MOVEFILE_COPY_ALLOWED lets a file cross volumes as a copy followed by a delete.
        if (!::MoveFileExW(ToWide(move.from).c_str(), ToWide(move.to).c_str(),
                           MOVEFILE_REPLACE_EXISTING | MOVEFILE_COPY_ALLOWED)) {
            // Only the last failure is kept, and the loop goes on with the other files.
            result = Status::Fail("cannot move " + move.from + " to " + move.to, ::GetLastError());
        }
    }
    return result;
}

bool BuildEfiStoreEntries(IStickTools& tools, const std::string& store, bool x64) {
    // An empty or missing store would send the editor to this computer's own.
    if (store.empty() || !FileExists(store)) return false;
    const std::string image = x64 ? "10PE64.wim" : "8PE32.wim";
    const std::string title = x64 ? "Windows 10 PE x64" : "Windows 8 PE x86";
    // The fixed entry id for this image that is copied below and deleted afterwards.
    const std::string source = x64 ? "{E2F00EF7-AF5F-48D4-99A2-7B1C6F57E63D}" : "{b1ba189b-4283-4807-b257-e1a3ade3d243}";
    const std::string ramdisk = "ramdisk=[boot]\\boot\\" + image + ",{AE5534E0-A924-466C-36B8-758539A3EE3A}";
    // Sets the same loader values on one entry. highest picks the highest graphics mode, else a
    // fixed 1024x768, and locale is set for x64 but removed otherwise.
    auto values = [&](const std::string& id, bool highest) {
        tools.BcdSetValue(store, id, "device", ramdisk);
        tools.BcdSetValue(store, id, "osdevice", ramdisk);
        tools.BcdSetValue(store, id, "path", "\\windows\\system32\\boot\\winload.efi");
        tools.BcdSetValue(store, id, "systemroot", "\\windows");
        if (x64) {
            tools.BcdSetValue(store, id, "locale", "zh-CN");
        } else {
            tools.BcdDeleteValue(store, id, "locale");
        }
        if (highest) {
            tools.BcdSetValue(store, id, "GraphicsForceHighestMode", "Yes");
        } else {
            tools.BcdSetValue(store, id, "GraphicsResolution", "1024x768");
        }
        tools.BcdSetValue(store, id, "nx", "OptIn");
        tools.BcdSetValue(store, id, "pae", "ForceEnable");
        tools.BcdSetValue(store, id, "detecthal", "Yes");
        tools.BcdSetValue(store, id, "winpe", "Yes");
    };
    std::string first;
    // The copy's new id comes back in first, and failing here fails the whole build.
    if (!tools.BcdCopyEntry(store, source, " [1] Kelvarin " + title, first)) return false;
    values(first, true);
    tools.BcdAddToDisplayOrder(store, first);
    // Only the x64 store gets a default.
    if (x64) tools.BcdSetDefault(store, first);
    std::string second;
    // When the second entry cannot be made the build still answers true. The source entry stays,
    // and only the first copy is set up.
    if (!tools.BcdCreateEntry(store, second, " [2] Kelvarin " + title + " (1024x768)", "OSLOADER")) return true;
    values(second, false);
    tools.BcdAddToDisplayOrder(store, second);
    tools.BcdDeleteEntry(store, source);
    // The x64 store also loses that fixed entry; the 32-bit store keeps it.
    if (x64) tools.BcdDeleteEntry(store, "{1C047ABA-C8FA-4A4D-9D84-E6933E246AE4}");
    tools.BcdSetValue(store, "{bootmgr}", "nointegritychecks", "Yes");
    return true;
}

}  // namespace kv
