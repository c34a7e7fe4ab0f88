#pragma once
// TPartAssistClass: the partition assistant (PartAssist.exe), which the
// boot-stick tasks use to shrink the data partition, make the hidden EFI
// partition at the end of a stick, delete, format, initialise and clear
// partitions and copy files into a partition that has no letter. The tool
// ships inside the component archive Data\Bin\PACmd.7z and is unpacked into
// the temporary folder; the archive is checked against the hash list before
// every use and the unpacked copy is trusted only while it is the file this
// wrapper unpacked (a copy left from an earlier run is unpacked afresh).
//
// The tool runs through the command interpreter, so every path and label is
// checked first: one holding a character cmd would change (% ! ^ & | < > ")
// is refused with LastError and nothing runs. Blanks and Chinese characters
// pass inside quotes. Its exit code does not tell everything: creating,
// deleting, formatting and resizing are judged by the log file it writes
// after each command (usbmaker/PartAssistLog.h); commands of one wrapper
// never overlap, because each reads and deletes the previous one's logs.
// Destroying the wrapper deletes the folders it unpacked. Windows only.
#include <cstdint>
#include <functional>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "base/Result.h"
#include "base/os/Process.h"
#include "disks/DiskIdentity.h"
#include "disks/StickCodes.h"
#include "usbmaker/PartAssistLog.h"
#include "usbmaker/ToolWrapper.h"

namespace kv {

inline constexpr char kPaArchiveName[] = "PACmd.7z";
inline constexpr char kPaToolFolder[] = "PACMDforUSB";
inline constexpr char kPaToolFolderNT5[] = "PACMDforUSB_NT5";
inline constexpr char kPaToolName[] = "PartAssist.exe";

struct PartAssistSeams {
    // Runs a whole command line (the command interpreter around the tool's
    // line) and gives the tool's exit code; a time-out fails with code 258
    // after the tool and everything it started were ended. Empty: RunProcess.
    std::function<Result<std::uint32_t>(const std::string& cmdline, const RunOptions& options)> run;
    // The disks the volume behind a drive ("X:") lies on (the disk side's
    // volume extents). A drive is formatted only when it lies on the target
    // disk alone; without this nothing is formatted.
    std::function<std::vector<int>(const std::string& drive)> drive_disks;
};

class TPartAssistClass final : public TToolWrapper {
public:
    explicit TPartAssistClass(ToolSetup setup, PartAssistSeams seams = {});
    ~TPartAssistClass();

    // BinDir + "PACmd.7z".
    std::string ArchivePath() const;
    // TempDir + "PACMDforUSB\PartAssist.exe"; on Windows older than 6.0 the
    // copy in "PACMDforUSB_NT5" when it exists. Asked anew on every use.
    std::string ToolPath() const;
    // The tool's folder + "log\".
    std::string LogFolder() const;

    // The operations; false with LastError on failure.
    bool PaClearFiles(const CheckedTarget& target, int index);
    // The source (a file, or a folder whose content is copied; "X\*" means
    // the folder X) into `destination` (a folder of the partition, "" = its
    // root). A time-out ends the tool and what it started and leaves the
    // thread's last error at 258.
    bool PaCopyToPartition(const CheckedTarget& target, int index, std::uint32_t timeout_ms,
                           const std::string& destination, const std::string& source);
    bool PaCreateEfiPartition(const CheckedTarget& target);
    bool PaDeleteAll(const CheckedTarget& target);
    bool PaDeletePartition(const CheckedTarget& target, int index);
    // Formats the lettered partition `drive` ("X:"; only its letter is
    // passed) of the target disk as FAT32 or NTFS; exFAT fails at once.
    bool PaFormat(const CheckedTarget& target, const std::string& drive, FileSystem file_system,
                  const std::string& label);
    // The tool's listing marks partition `index` of `disk` (read-only).
    bool PaIsMarked(int disk, int index);
    bool PaInitDisk(const CheckedTarget& target);
    // mb < 0 shrinks by -mb on `side`, mb > 0 grows by mb, 0 grows into all
    // free space on `side`.
    bool PaResize(const CheckedTarget& target, int index, int mb, ResizeSide side);

    // The disk manager's event slots, answered by this wrapper (LastError as
    // the failure's text; a copy's time-out keeps code 258).
    std::function<Status(const CheckedTarget&, FileSystem, const std::string&)> FormatPartitionSlot(
        std::function<Result<std::string>(const CheckedTarget&)> first_partition_drive);
    std::function<Status(const CheckedTarget&)> CreateEfiPartitionSlot();
    std::function<Status(const CheckedTarget&)> InitDiskSlot();
    std::function<Status(const CheckedTarget&, int, int, ResizeSide)> ResizePartitionSlot();
    std::function<Status(const CheckedTarget&, int)> DeletePartitionSlot();
    std::function<Status(const CheckedTarget&, int)> DeletePartitionFilesSlot();
    std::function<Status(const CheckedTarget&, int, const std::string&, const std::string&, std::uint32_t)>
        CopyToPartitionSlot();

private:
    // The archive passed its hash test and the tool is the copy unpacked from
    // it; the tool's path, or nothing with LastError.
    std::optional<std::string> EnsureTool();
    bool Copy(const CheckedTarget& target, int index, std::uint32_t timeout_ms, const std::string& destination,
              const std::string& source, bool* timed_out);
    // `values` pass cmd unchanged; else false with LastError `error` + why.
    bool CmdSafe(const char* error, std::initializer_list<std::pair<const char*, std::string>> values);
    // Re-checks the target (when given), runs `args` after the tool through
    // the command interpreter; the exit code, or a failure (258 = time-out;
    // nothing started: the text to leave, beginning with `error` where the
    // tool's path is refused).
    Result<std::uint32_t> Run(const std::string& tool, const std::string& args, const CheckedTarget* target,
                              const char* error, DWORD timeout_ms = INFINITE);
    // Runs and wants exit code 0 and the log's `name` saying `expected`;
    // false with LastError `error` (+ ": " + the log's detail when it has one).
    bool RunChecked(const CheckedTarget* target, const std::string& args, const char* error, const char* name,
                    const std::string& expected);
    // The newest log judged, then every log deleted.
    PaLogVerdict CheckLog(const std::string& name, const std::string& expected);
    // The newest log's text (every log deleted afterwards), or nothing.
    std::optional<std::string> TakeLog();
    void DeleteLogs();

    PartAssistSeams seams_;
    std::mutex run_lock_;                           // one command at a time
    std::map<std::string, std::string> unpacked_;   // tool path -> fingerprint of the copy we unpacked
};

}  // namespace kv
