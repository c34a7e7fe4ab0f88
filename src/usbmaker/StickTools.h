#pragma once
// What the make, upgrade and restore tasks need besides the disk side: the
// boot-stick tools (their answers and last errors), the ISO builder, the boot
// store editor, the component archives, the custom boot menu, the version
// keeper, the configuration's folders and the questions to the user. The
// program's wiring joins these to the real wrappers and objects, which live
// in layers this one cannot include; the tests give fakes that log every call.
//
// Every member that changes the stick takes the task's CheckedTarget; the
// wrapper behind it asks the target again right before its tool starts.
// Called from task threads, except Ask, which runs on the main thread (the
// tasks reach it through their Synchronize). Windows-free.
#include <cstdint>
#include <string>
#include <vector>

#include "base/Result.h"
#include "disks/DiskIdentity.h"
#include "disks/StickCodes.h"

namespace kv {

// The configuration's folders the tasks read (each ends with "\"; the two
// files are full paths).
struct StickFolders {
    std::string temp_dir;        // TempDir: the working folder, emptied between steps
    std::string file_dir;        // FileDir: component archives and PE images
    std::string other_dir;       // OtherDir: where Other.7z goes
    std::string custom_dir;      // CustomDir: the user's own menu and pictures
    std::string app_data_dir;    // AppDataDir: the per-user custom set
    std::string soft_dir;        // SoftDir: the tools copied onto the stick
    std::string ex_tools_file;   // ExToolsFile
    std::string driver_archive;  // DriverArchive (Driver.7z)
};

// The component kinds whose versions a stick records in KVR\Data.dat (the
// numbers are stored in the file and never change).
enum class StickRecord : std::uint8_t {
    Data = 4,    // the data partition's folders
    UDPart = 5,  // the hidden area
    Efi = 6,     // the EFI partition
};

enum class AskButtons : std::uint8_t { Ok, OkCancel, YesNo, YesNoCancel };
enum class AskAnswer : std::uint8_t { None, Ok, Cancel, Yes, No };

// One message box, owned by the main window.
struct StickQuestion {
    std::string text;
    std::string title;            // empty: the main window's caption
    AskButtons buttons = AskButtons::Ok;
    bool information = false;     // information icon; else the question icon
    int default_button = 1;       // 1-based
};

class IStickTools {
public:
    virtual ~IStickTools() = default;

    // --- Configuration ---
    virtual StickFolders Folders() = 0;
    // Removes TempDir (never a root or an empty path).
    virtual void DeleteTempDir() = 0;
    // Every installed component passes the hash list.
    virtual bool VerifyInstallation() = 0;
    // One file is listed in the hash list and undamaged.
    virtual bool VerifyFile(const std::string& file) = 0;

    // --- The hidden-area tool (its operations run through the disk side) ---
    // The last format failed because the stick could not be locked.
    virtual bool FbLockFailed() = 0;
    virtual std::string FbLastError() = 0;

    // --- The partition-table tool ---
    virtual bool GdWipe(const CheckedTarget& target) = 0;
    virtual bool GdCreateEfi(const CheckedTarget& target, std::int64_t mb) = 0;
    // mb 0: the rest of the disk.
    virtual bool GdCreatePartition(const CheckedTarget& target, std::int64_t mb, FileSystem file_system) = 0;
    // `index` is the PartitionIndex (0-based).
    virtual bool GdDeletePartition(const CheckedTarget& target, int index) = 0;
    virtual std::string GdLastError() = 0;

    // --- The boot-record tool ---
    // Makes the n-th entry (1-based) of the MBR the first one.
    virtual bool BtSetFirstPartition(const CheckedTarget& target, int n) = 0;
    // Activates the partition behind `drive` ("E:") of the target.
    virtual bool BtActivate(const CheckedTarget& target, const std::string& drive) = 0;
    virtual bool BtAssignLetter(const CheckedTarget& target, int index) = 0;
    virtual std::string BtLastError() = 0;

    // --- The partition assistant (its other operations run through the disk side) ---
    // The partition is listed as one the system shows without a letter.
    virtual bool PaIsMarked(int disk, int index) = 0;
    virtual std::string PaLastError() = 0;

    // --- The ISO builder ---
    virtual bool MakeUdfISO(const std::string& source_folder, const std::string& iso_file,
                            const std::string& label) = 0;
    virtual bool MakeBiosISO(const std::string& source_folder, const std::string& iso_file,
                             const std::string& label) = 0;
    virtual std::string IsoLastError() = 0;

    // --- The boot store editor, on a store file in the working folder ---
    virtual bool BcdCopyEntry(const std::string& store, const std::string& source_id,
                              const std::string& description, std::string& new_id) = 0;
    virtual bool BcdCreateEntry(const std::string& store, std::string& id, const std::string& description,
                                const std::string& application) = 0;
    virtual bool BcdSetValue(const std::string& store, const std::string& id, const std::string& element,
                             const std::string& value) = 0;
    virtual bool BcdDeleteValue(const std::string& store, const std::string& id, const std::string& element) = 0;
    virtual bool BcdAddToDisplayOrder(const std::string& store, const std::string& id) = 0;
    virtual bool BcdSetDefault(const std::string& store, const std::string& id) = 0;
    virtual bool BcdDeleteEntry(const std::string& store, const std::string& id) = 0;
    virtual bool BcdSetTimeout(const std::string& store, std::uint8_t seconds) = 0;

    // --- Component archives (each checked against the hash list first) ---
    virtual Status ExtractUD(const std::vector<std::string>& skip) = 0;  // UD.7z into TempDir
    virtual Status ExtractBoot() = 0;                                   // Boot.7z into TempDir
    virtual Status ExtractOther() = 0;                                  // Other.7z into OtherDir
    virtual Status ExtractDriver(const std::string& folder, const std::vector<std::string>& skip) = 0;

    // --- The custom boot menu ---
    virtual bool MenuOpenResources() = 0;
    virtual int MenuItemCount() = 0;
    virtual std::string MenuName(int index) = 0;
    virtual std::vector<std::string> MenuImgs(const std::string& name) = 0;
    virtual bool MenuSelected(const std::string& name) = 0;
    virtual void MenuCloseResources() = 0;
    // The files in AppDataDir still match the current UD.7z.
    virtual bool CustomFilesCurrent() = 0;
    virtual void ResetCustomSet() = 0;

    // --- The version keeper ---
    // Opens KVR\Data.dat on the target's own data partition afresh (the old
    // file is deleted) with `identity` as the keeper's disk identifier.
    virtual bool OpenStickRecords(const CheckedTarget& target, const std::string& identity) = 0;
    // The version of a component kind this installation carries.
    virtual std::string ComponentVersion(StickRecord kind) = 0;
    virtual void RecordVersion(StickRecord kind, const std::string& version) = 0;
    virtual void SetSoftSelected(const std::string& name, bool selected) = 0;
    // The version marker ("Ver_<program>_<tag>_<hidden-area version>") as a
    // fresh file in the system's temporary folder; its path.
    virtual Result<std::string> CreateVersionMarker() = 0;

    // --- The user (main thread only) ---
    virtual AskAnswer Ask(const StickQuestion& question) = 0;
};

}  // namespace kv
