// The boot-stick tools joined to the program: the wrappers made once, the
// disk manager's slots, and the view the stick tasks have of the wrappers,
// the boot store editor, the ISO builder, the component archives, the custom
// boot menu, the version keeper and the main window.
#include <windows.h>

#include <climits>
#include <map>
#include <mutex>

#include "base/File.h"
#include "base/Log.h"
#include "base/Path.h"
#include "base/Text.h"
#include "base/Win.h"
#include "base/os/OsFacts.h"
#include "base/os/SystemUtil.h"
#include "disks/DiskManager.h"
#include "disks/DiskSystem.h"
#include "engine/WorkThread.h"
#include "localboot/BCDEdit.h"
#include "localboot/OscdimgClass.h"
#include "online/VersionRecords.h"
#include "shell/AppConfig.h"
#include "shell/BaseForm.h"
#include "shell/Kelvarin.h"
#include "shell/Program.h"
#include "shell/ServiceSettings.h"
#include "shell/SevenZipClass.h"
#include "usbmaker/BooticeClass.h"
#include "usbmaker/CustomDiyClass.h"
#include "usbmaker/CustomMenuTask.h"
#include "usbmaker/FbinstClass.h"
#include "usbmaker/GDiskClass.h"
#include "usbmaker/GrubInstClass.h"
#include "usbmaker/PartAssistClass.h"
#include "usbmaker/StickTasks.h"
#include "usbmaker/StickTools.h"

namespace kv {
namespace {

// The default that OnFormatPartition uses when WireStickSlots gets no windows5 function.
bool Windows5() { return Os().Version().major == 5; }

// The tool counts in whole MB as an int; a larger request is no stick.
int ClampMB(std::int64_t mb) {
    // For example, 3,000,000,000 MB becomes INT_MAX and is never wrapped into a negative size.
    return mb > INT_MAX ? INT_MAX : (mb < INT_MIN ? INT_MIN : static_cast<int>(mb));
}

// Default buttons 2 and 3 are mapped; any other number adds nothing, so the first button stays the
// default.
UINT AskFlags(const StickQuestion& q) {
    UINT flags = q.information ? MB_ICONINFORMATION : MB_ICONQUESTION;
    switch (q.buttons) {
        case AskButtons::Ok: flags |= MB_OK; break;
        case AskButtons::OkCancel: flags |= MB_OKCANCEL; break;
        case AskButtons::YesNo: flags |= MB_YESNO; break;
        case AskButtons::YesNoCancel: flags |= MB_YESNOCANCEL; break;
    }
    switch (q.default_button) {
        case 2: flags |= MB_DEFBUTTON2; break;
        case 3: flags |= MB_DEFBUTTON3; break;
        default: break;
    }
    return flags;
}

// Any result outside the four known buttons, such as a box that could not be shown, becomes None.
AskAnswer AnswerOf(int result) {
    switch (result) {
        case IDOK: return AskAnswer::Ok;
        case IDCANCEL: return AskAnswer::Cancel;
        case IDYES: return AskAnswer::Yes;
        case IDNO: return AskAnswer::No;
        default: return AskAnswer::None;
    }
}

// The component versions of this installation: Ver.ini of Ver.7z, unpacked
// into a folder of its own (never TempDir, whose content the stick tasks
// copy onto the stick) and removed again.
void LoadComponentVersions(TAppConfig& config, std::map<int, std::string>& list) {
    const std::string archive = config.FileDir + "Ver.7z";
    // The archive is checked before anything is unpacked. On each failure the list is left as the
    // caller passed it.
    if (!config.VerifyFile(archive)) {
        LogWarning("component versions: " + archive + ": " + kFileVerifyError);
        return;
    }
    // Once this folder is created, every branch below reaches the deletion at the end, so no
    // unpacked file stays behind.
    const std::string folder = MakeTempFileName("kvv", false);
    if (folder.empty() || !ForceDirectories(folder)) {
        LogWarning("component versions: no folder to unpack Ver.7z into");
        return;
    }
    const std::string dir = IncludeTrailingBackslash(folder);
    // Only Ver.ini is unpacked, with the component archive password; its ANSI text is converted
    // while the version list is parsed.
    if (const Status s = TSevenZipClass::Extract(config, archive, dir, SelectMode::Include, {"Ver.ini"},
                                                 ComponentArchivePassword(config));
        !s) {
        LogWarning("component versions: " + s.error);
    } else if (const Result<std::string> bytes = ReadFileBytes(dir + "Ver.ini"); bytes) {
        list = ParseVersionList(*bytes, [](std::string_view ansi) { return FromAnsi(ansi); });
    } else {
        LogWarning("component versions: " + bytes.error);
    }
    ShellDeleteFiles(folder);
}

// What the stick tasks reach through IStickTools, over the real objects.
class StickToolsAdapter final : public IStickTools {
public:
    // The wrappers are held by their objects, not by the StickParts that
    // owns them (which is moved to its place after this is made).
    StickToolsAdapter(TAppConfig& config, DiskSystem& disks, const StickParts& parts, TBCDEditClass& bcd,
                      TOscdimgClass& oscdimg, std::function<TKelvarin*()> owner)
        : config_(config), disks_(disks), fbinst_(*parts.fbinst), part_assist_(*parts.part_assist),
          gdisk_(*parts.gdisk), bootice_(*parts.bootice), custom_diy_(*parts.custom_diy), records_(*parts.records),
          bcd_(bcd), oscdimg_(oscdimg), owner_(std::move(owner)) {}

    // --- Configuration ---
    StickFolders Folders() override {
        // The folders are copied from the configuration on each call, so a path changed in the
        // configuration shows up at the next call.
        StickFolders f;
        f.temp_dir = config_.TempDir;
        f.file_dir = config_.FileDir;
        f.other_dir = config_.OtherDir;
        f.custom_dir = config_.CustomDir;
        f.app_data_dir = config_.AppDataDir;
        f.soft_dir = config_.SoftDir;
        f.ex_tools_file = config_.ExToolsFile;
        f.driver_archive = config_.DriverArchive;
        return f;
    }
    void DeleteTempDir() override { config_.DeleteTempDir(); }
    bool VerifyInstallation() override { return config_.VerifyInstallation(); }
    bool VerifyFile(const std::string& file) override { return config_.VerifyFile(file); }

    // --- The hidden-area tool ---
    bool FbLockFailed() override { return fbinst_.LockFailed(); }
    std::string FbLastError() override { return fbinst_.LastError(); }

    // --- The partition-table tool ---
    bool GdWipe(const CheckedTarget& target) override { return gdisk_.GdWipe(target); }
    bool GdCreateEfi(const CheckedTarget& target, std::int64_t mb) override {
        // The size is clamped to the int range the tool takes before it is passed on.
        return gdisk_.GdCreateEfi(target, ClampMB(mb));
    }
    bool GdCreatePartition(const CheckedTarget& target, std::int64_t mb, FileSystem file_system) override {
        return gdisk_.GdCreatePartition(target, ClampMB(mb), file_system);
    }
    bool GdDeletePartition(const CheckedTarget& target, int index) override {
        return gdisk_.GdDeletePartition(target, index);
    }
    std::string GdLastError() override { return gdisk_.LastError(); }

    // --- The boot-record tool ---
    bool BtSetFirstPartition(const CheckedTarget& target, int n) override {
        return bootice_.BtSetFirstPartition(target, n);
    }
    bool BtActivate(const CheckedTarget& target, const std::string& drive) override {
        return bootice_.BtActivate(target, drive);
    }
    bool BtAssignLetter(const CheckedTarget& target, int index) override {
        return bootice_.BtAssignLetter(target, index);
    }
    std::string BtLastError() override { return bootice_.LastError(); }

    // --- The partition assistant ---
    bool PaIsMarked(int disk, int index) override { return part_assist_.PaIsMarked(disk, index); }
    std::string PaLastError() override { return part_assist_.LastError(); }

    // --- The ISO builder ---
    bool MakeUdfISO(const std::string& source_folder, const std::string& iso_file,
                    const std::string& label) override {
        return oscdimg_.MakeUdfISO(source_folder, iso_file, label);
    }
    bool MakeBiosISO(const std::string& source_folder, const std::string& iso_file,
                     const std::string& label) override {
        return oscdimg_.MakeBiosISO(source_folder, iso_file, label);
    }
    std::string IsoLastError() override { return oscdimg_.LastError(); }

    // --- The boot store editor ---
    bool BcdCopyEntry(const std::string& store, const std::string& source_id, const std::string& description,
                      std::string& new_id) override {
        return bcd_.CopyEntry(store, source_id, description, new_id);
    }
    bool BcdCreateEntry(const std::string& store, std::string& id, const std::string& description,
                        const std::string& application) override {
        return bcd_.CreateEntry(store, id, description, application);
    }
    bool BcdSetValue(const std::string& store, const std::string& id, const std::string& element,
                     const std::string& value) override {
        return bcd_.SetValue(store, id, element, value);
    }
    bool BcdDeleteValue(const std::string& store, const std::string& id, const std::string& element) override {
        return bcd_.DeleteValue(store, id, element);
    }
    bool BcdAddToDisplayOrder(const std::string& store, const std::string& id) override {
        return bcd_.AddToDisplayOrder(store, id);
    }
    bool BcdSetDefault(const std::string& store, const std::string& id) override {
        return bcd_.SetDefault(store, id);
    }
    bool BcdDeleteEntry(const std::string& store, const std::string& id) override {
        return bcd_.DeleteEntry(store, id);
    }
    bool BcdSetTimeout(const std::string& store, std::uint8_t seconds) override {
        return bcd_.SetTimeout(store, seconds);
    }

    // --- Component archives: each call its own archive object ---
    Status ExtractUD(const std::vector<std::string>& skip) override { return Archives().ExtractUD(skip); }
    Status ExtractBoot() override { return Archives().ExtractBoot(); }
    Status ExtractOther() override { return Archives().ExtractOther(); }
    Status ExtractDriver(const std::string& folder, const std::vector<std::string>& skip) override {
        // The driver archive is verified first; on failure nothing is unpacked and the verify
        // error text is the status. The skip list names items to leave out.
        if (!config_.VerifyFile(config_.DriverArchive)) return Status::Fail(kFileVerifyError);
        return TSevenZipClass::Extract(config_, config_.DriverArchive, folder, SelectMode::Exclude, skip,
                                       ComponentArchivePassword(config_));
    }

    // --- The custom boot menu ---
    bool MenuOpenResources() override { return custom_diy_.OpenResources(); }
    int MenuItemCount() override { return custom_diy_.ItemCount(); }
    std::string MenuName(int index) override { return custom_diy_.Names(index); }
    std::vector<std::string> MenuImgs(const std::string& name) override { return custom_diy_.Imgs(name); }
    bool MenuSelected(const std::string& name) override { return custom_diy_.Selected(name); }
    void MenuCloseResources() override { custom_diy_.CloseResources(); }
    bool CustomFilesCurrent() override {
        // A check that fails counts as not current, the same as a set that is out of date.
        const Result<bool> current = Archives().CustomFilesCurrent();
        return current && *current;
    }
    void ResetCustomSet() override { custom_diy_.ResetCustomSet(); }

    // --- The version keeper ---
    bool OpenStickRecords(const CheckedTarget& target, const std::string& identity) override {
        // lock_ keeps two stick tasks from swapping records_drive_ and the open records file under
        // each other.
        std::scoped_lock guard(lock_);
        // A letter lent for the previous stick's records goes back first.
        records_drive_ = DriveLease();
        if (Status s = target.Recheck(); !s) {
            LogWarning("stick records: " + s.error);
            return false;
        }
        // The root of the target's own data partition, found by its disk
        // number; another stick plugged in beside it is never asked.
        TPartitionManager& partitions = disks_.Disks().Partitions();
        const PPartitionInfo data = partitions.Items(target.Number(), 0);
        if (!data) {
            LogWarning("stick records: disk " + std::to_string(target.Number()) + " has no partition 0");
            return false;
        }
        // The lease is moved into records_drive_ once the file is opened, so the letter stays lent
        // until the next call or until the adapter is destroyed.
        DriveLease lease = partitions.LeaseDrive(data);
        if (!lease) {
            LogWarning("stick records: no drive for partition 0 of disk " + std::to_string(target.Number()));
            return false;
        }
        records_.SetTargetDiskIdentifier(identity);
        records_.OpenRecordsFile(lease.Drive() + "\\KVR\\Data.dat", true);
        // The records are written through this drive until the next stick.
        records_drive_ = std::move(lease);
        return true;
    }
    std::string ComponentVersion(StickRecord kind) override {
        // The cast passes the numeric value across, so each StickRecord must have the same value
        // as its TUpdateType.
        return records_.GetUpdateTypeVersion(static_cast<TUpdateType>(kind));
    }
    void RecordVersion(StickRecord kind, const std::string& version) override {
        records_.RecordVersion(static_cast<TUpdateType>(kind), version);
    }
    void SetSoftSelected(const std::string& name, bool selected) override {
        records_.SetSoftSelected(name, selected);
    }
    Result<std::string> CreateVersionMarker() override {
        // The installation tag is the channel the statistics report.
        return TVersionRecords::CreateVersionMarker(config_.ProgramVersion(), config_.Channel, GetTempDir(),
                                                    records_.GetUpdateTypeVersion(TUpdateType::utUDPart));
    }

    // --- The user ---
    AskAnswer Ask(const StickQuestion& question) override {
        // Without an owner function, or when it returns no window, the question is logged and
        // answered None, and no box appears.
        TKelvarin* window = owner_ ? owner_() : nullptr;
        if (!window) {
            LogWarning("stick question without a window: " + question.text);
            return AskAnswer::None;
        }
        // An empty title falls back to the main window's caption.
        const std::string& title = question.title.empty() ? window->Caption() : question.title;
        return AnswerOf(ShowMessageBox(window->Handle(), question.text, AskFlags(question), title));
    }

private:
    // A new archive object is built for each call, so no state from one extraction carries into
    // the next.
    TSevenZipClass Archives() { return TSevenZipClass(config_, ComponentArchivePassword(config_)); }

    TAppConfig& config_;
    DiskSystem& disks_;
    TFbinstClass& fbinst_;
    TPartAssistClass& part_assist_;
    TGDiskClass& gdisk_;
    TBooticeClass& bootice_;
    TCustomDiyClass& custom_diy_;
    TVersionRecords& records_;
    TBCDEditClass& bcd_;
    TOscdimgClass& oscdimg_;
    std::function<TKelvarin*()> owner_;
    std::mutex lock_;
    // Holds the drive letter lent for the current stick's records file; it is replaced on each
    // OpenStickRecords call.
    DriveLease records_drive_;
};

}  // namespace

StickParts::StickParts() = default;
StickParts::StickParts(StickParts&&) noexcept = default;
StickParts& StickParts::operator=(StickParts&&) noexcept = default;
// tools is reset first because the adapter holds references to the wrappers; the explicit order
// keeps it from outliving them, whatever the member declaration order.
StickParts::~StickParts() {
    tools.reset();
    records.reset();
    custom_diy.reset();
    grubinst.reset();
    bootice.reset();
    gdisk.reset();
    part_assist.reset();
    fbinst.reset();
}

StickParts MakeStickParts(TAppConfig& config, DiskSystem& disks, TBCDEditClass& bcd, TOscdimgClass& oscdimg,
                          std::function<TKelvarin*()> owner) {
    // The seams below capture manager, partitions and config by reference, so those objects must
    // outlive the returned parts.
    TDiskManager& manager = disks.Disks();
    TPartitionManager& partitions = manager.Partitions();
    StickParts parts;

    FbinstSeams fb;
    // A corrupted area record is repaired inside a read only for a disk that
    // passes the target check right then.
    fb.repair_target = [&manager](int disk) -> Result<CheckedTarget> {
        const PDiskInfo info = manager.Items(disk);
        if (!info) return Result<CheckedTarget>::Fail("disk " + std::to_string(disk) + " is not listed");
        return manager.CheckTarget(manager.IdentityOf(*info));
    };
    parts.fbinst = std::make_unique<TFbinstClass>(MakeToolSetup(config), std::move(fb));

    PartAssistSeams pa;
    // Returns the disk number of each extent of the drive's volume; a volume spread over two disks
    // yields two numbers.
    pa.drive_disks = [&partitions](const std::string& drive) {
        std::vector<int> on;
        for (const DiskExtent& e : partitions.GetVolumeExtents(drive)) on.push_back(e.DiskNumber);
        return on;
    };
    parts.part_assist = std::make_unique<TPartAssistClass>(MakeToolSetup(config), std::move(pa));
    parts.gdisk = std::make_unique<TGDiskClass>(MakeToolSetup(config));
    parts.bootice = std::make_unique<TBooticeClass>(MakeToolSetup(config), BooticeSeamsOf(partitions));

    GrubInstSeams grub;
    grub.loader_name = config.GrldrName;
    // Both system-disk seams go straight to the disk manager, so the loader tool reads and
    // rechecks the system disk through the same object the rest of the program uses.
    grub.read_system_disk_start = [&manager](std::size_t bytes) { return manager.ReadSystemDiskStart(bytes); };
    grub.recheck_system_disk = [&manager](const SystemBootDisk& disk) { return manager.RecheckSystemBootDisk(disk); };
    parts.grubinst = std::make_unique<TGrubInstClass>(MakeToolSetup(config), std::move(grub));

    CustomDiySeams diy;
    diy.app_data_dir = config.AppDataDir;
    diy.custom_dir = config.CustomDir;
    // Builds a fresh archive object on each call, as the adapter does, so the check always looks
    // at the current files.
    diy.set_is_current = [&config] {
        TSevenZipClass zip(config, ComponentArchivePassword(config));
        return zip.CustomFilesCurrent();
    };
    // Items come only from UD.7z, and only after it passes verification; Include mode extracts
    // just the named items.
    diy.extract_set_items = [&config](const std::vector<std::string>& items, const std::string& folder) {
        const std::string archive = config.FileDir + "UD.7z";
        if (!config.VerifyFile(archive)) return Status::Fail(kFileVerifyError);
        return TSevenZipClass::Extract(config, archive, folder, SelectMode::Include, items,
                                       ComponentArchivePassword(config));
    };
    // The resource archive is not verified here. Exclude with an empty list leaves no item out,
    // and the resource password is used instead of the component one.
    diy.extract_resources = [&config](const std::string& archive, const std::string& folder) {
        return TSevenZipClass::Extract(config, archive, folder, SelectMode::Exclude, {},
                                       ResourceArchivePassword(config));
    };
    parts.custom_diy = std::make_unique<TCustomDiyClass>(MakeToolSetup(config), std::move(diy));

    parts.records = std::make_unique<TVersionRecords>();
    // The version list is loaded only when the records ask for it, through LoadComponentVersions
    // with the configuration captured by reference.
    parts.records->SetLoadVersions([&config](std::map<int, std::string>& list) { LoadComponentVersions(config, list); });

    // The adapter comes last because its constructor dereferences every wrapper pointer. Moving
    // parts out moves only the unique pointers, so the adapter's references stay valid.
    parts.tools = std::make_unique<StickToolsAdapter>(config, disks, parts, bcd, oscdimg, std::move(owner));
    return parts;
}

void WireStickSlots(TDiskManager& disks, TFbinstClass& fbinst, TPartAssistClass& part_assist,
                    std::function<bool()> windows5) {
    // Each slot is bound to the fbinst pointer, so that object must outlive the disk manager's
    // callbacks.
    disks.OnRemoveUD = std::bind_front(&TFbinstClass::RemoveUDSlot, &fbinst);
    disks.OnFbinstFormat = std::bind_front(&TFbinstClass::FormatSlot, &fbinst);
    disks.OnFbinstAdd = std::bind_front(&TFbinstClass::AddSlot, &fbinst);
    disks.OnFbinstAddMenu = std::bind_front(&TFbinstClass::AddMenuSlot, &fbinst);
    disks.OnFbinstClear = std::bind_front(&TFbinstClass::ClearSlot, &fbinst);
    disks.OnFbinstDataSize = std::bind_front(&TFbinstClass::DataSizeSlot, &fbinst);
    disks.OnFbinstList = std::bind_front(&TFbinstClass::ListSlot, &fbinst);

    // The disk manager only checks the target and calls this: the one place
    // partition 0 is formatted.
    disks.OnFormatPartition = [&disks, &part_assist, windows5 = std::move(windows5)](
                                  const CheckedTarget& target, FileSystem file_system,
                                  const std::string& label) -> Status {
        TPartitionManager& partitions = disks.Partitions();
        // Partition 0 is looked up by the target's disk number, so only the checked stick is
        // formatted.
        const PPartitionInfo first = partitions.Items(target.Number(), 0);
        if (!first) return Status::Fail("disk " + std::to_string(target.Number()) + " has no partition 0");
        // On the old system, NTFS skips the volume format and goes straight to the partition
        // assistant; any other system or file system tries the volume format first.
        const bool old_system = windows5 ? windows5() : Windows5();
        // This stays a failure only when the first branch is skipped, and it is never returned
        // then.
        Status formatted = Status::Fail("");
        if (!old_system || file_system != FileSystem::Ntfs) {
            formatted = partitions.FormatVolume(target, first, file_system, label);
            if (formatted) {
                // FORMAT answered; the volume must answer too.
                if (Status s = target.Recheck(); !s) return s;
                const DriveLease lease = partitions.LeaseDrive(first);
                if (!lease || !disks.Platform().IsVolumeReady(lease.Drive() + "\\"))
                    formatted = Status::Fail("the formatted volume is not ready");
            }
            // A successful format is returned, and so is an exFAT failure. Only a failed non-exFAT
            // format falls back: a failed FAT32 format goes to the assistant, while a failed exFAT
            // format ends here.
            if (formatted || file_system == FileSystem::ExFat) return formatted;
            LogWarning("format partition 0 of disk " + std::to_string(target.Number()) + ": " + formatted.error +
                       "; the partition assistant formats it");
        }
        // The partition assistant names the drive by its letter: one lent
        // for the call when the partition has none. No letter for a target
        // that fails its check.
        if (Status s = target.Recheck(); !s) return s;
        // The lease is a local that lives until the function returns, so the letter stays lent for
        // the whole assistant call at the next lines.
        const DriveLease lease = partitions.LeaseDrive(first);
        // The drive resolver fails when no letter could be lent, and the assistant gets that
        // failure instead of a path.
        const auto format = part_assist.FormatPartitionSlot([&lease](const CheckedTarget&) -> Result<std::string> {
            if (!lease) return Result<std::string>::Fail("no drive letter for partition 0");
            return Result<std::string>::Ok(lease.Drive());
        });
        return format(target, file_system, label);
    };

    // The remaining partition operations go straight to the partition assistant's own slots, with
    // no format-style fallback.
    disks.OnCreateEfiPartition = part_assist.CreateEfiPartitionSlot();
    disks.OnInitDisk = part_assist.InitDiskSlot();
    disks.OnResizePartition = part_assist.ResizePartitionSlot();
    disks.OnDeletePartition = part_assist.DeletePartitionSlot();
    disks.OnDeletePartitionFiles = part_assist.DeletePartitionFilesSlot();
    disks.OnCopyToPartition = part_assist.CopyToPartitionSlot();
    // No wrapper writes boot records: OnWriteBootRecord and
    // OnWriteSystemBootCode stay empty, and their operations fail.
}

void InstallStickParts(TWorkThread& worker, DiskSystem& disks, StickParts& parts) {
    // Both installers dereference the parts, so they need parts made by MakeStickParts, with tools
    // and custom_diy set.
    InstallStickTasks(worker, disks, *parts.tools);
    InstallCustomMenuTask(worker, *parts.custom_diy);
}

std::vector<std::string> UnselectedMenuImages(TCustomDiyClass& diy) {
    std::vector<std::string> images;
    // When the resources do not open, the list is empty and CloseResources is not called.
    if (!diy.OpenResources()) return images;
    const int count = diy.ItemCount();
    for (int i = 0; i < count; ++i) {
        const std::string name = diy.Names(i);
        if (diy.Selected(name)) continue;
        for (const std::string& img : diy.Imgs(name)) {
            // Image names are trimmed and blank ones dropped. Duplicates across items are kept,
            // and only items that are not selected add names.
            const std::string trimmed = Trim(img);
            if (!trimmed.empty()) images.push_back(trimmed);
        }
    }
    diy.CloseResources();
    return images;
}

}  // namespace kv
