#pragma once
// The task file shared with the PE environment on the local disk
// ("Backup\System\Config.ini"): what its sections and keys are and how a
// pending task is written into it. Windows-free; TLocalPEManagerClass
// (LocalPEManager.h) reads and writes the file.
//
// The PE reads the file after a restart and carries out section "Task", so a
// task is always written whole: the old section goes and the new one is made
// in one edit of the document, which then replaces the file in one move.
#include <cstdint>
#include <string>
#include <string_view>

#include "base/Ini.h"
#include "base/Result.h"

namespace kv::localpe {

inline constexpr std::string_view kProgramSection = "Kelvarin";
inline constexpr std::string_view kDefaultKey = "Default";
inline constexpr std::string_view kBranchKey = "Branch";
inline constexpr std::string_view kInstallKey = "Install";

inline constexpr std::string_view kTaskSection = "Task";
inline constexpr std::string_view kTaskKey = "Task";
inline constexpr std::string_view kFileKey = "File";

// The task file below the backup folder.
inline constexpr std::string_view kTaskFileName = "System\\Config.ini";

struct BackupTask {
    std::uint8_t type = 0;           // image kind chosen by the caller
    std::string file;                // the image to write
    std::string description;
    std::uint8_t compression = 0;
    bool automatic = false;          // run without asking inside the PE
    std::uint32_t source_serial = 0; // the Windows drive's volume
    std::uint32_t target_serial = 0; // the volume of the image file's drive
};

struct RestoreTask {
    std::uint8_t type = 0;
    std::string file;                // the image to restore
    std::int64_t index = 0;          // image index inside the file
    bool automatic = false;
    bool down = false;               // passed on for the reinstall flow
    std::uint32_t source_serial = 0; // the volume of the image file's drive
    std::uint32_t target_serial = 0; // the Windows drive's volume
};

// Replace section "Task" of the document with the task, keys in the order
// the PE expects: Task, Type, Auto, File, Description, Compression, Src, Dest
// for a backup; Task, Type, Auto, File, Index, Src, Dest, Down for a restore.
// Booleans are 1/0, serials decimal. On failure the document is unchanged.
Status PutBackupTask(IniDocument& doc, const BackupTask& task);
Status PutRestoreTask(IniDocument& doc, const RestoreTask& task);

// Sets a key of section "Kelvarin" so that the file keeps the order the PE
// knows: section "Kelvarin" before "Task", its keys as Default, Branch,
// Install. An existing key is changed where it stands. On failure the
// document is unchanged.
Status PutProgramValue(IniDocument& doc, std::string_view key, std::string_view value);

}  // namespace kv::localpe
