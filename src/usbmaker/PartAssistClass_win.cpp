/*
 * Wraps the partition tool for the stick tasks. Each operation takes the run lock, then EnsureTool
 * makes sure the tool is the copy unpacked from the hash-checked archive. Run sends one command
 * through cmd /C, after deleting old logs and rechecking the target right before the start.
 * Creating, deleting, formatting and resizing go through RunChecked, which wants exit code 0 and
 * then judges the newest log by one field; clearing, initialising and copying look only at the
 * exit code and then delete the logs. The slot factories capture this, so the wrapper must outlive
 * every slot it hands out.
 */
#include "usbmaker/PartAssistClass.h"

#include <algorithm>

#include "base/File.h"
#include "base/Handle.h"
#include "base/Log.h"
#include "base/Path.h"
#include "base/Quote.h"
#include "base/Text.h"
#include "base/Win.h"
#include "base/os/SystemUtil.h"

namespace kv {
namespace {

// These are the step texts; a caller gets one of them as LastError, at times followed by ": " and
// a detail.
constexpr char kClearError[] = "Partition clear error";
constexpr char kCopyError[] = "File copy error";
constexpr char kCreateError[] = "Partition create error";
constexpr char kDeleteError[] = "Partition delete error";
constexpr char kFormatError[] = "Partition format error";
constexpr char kInitError[] = "Partition initialize error";
constexpr char kResizeError[] = "Partition resize error";
constexpr char kListError[] = "Partition list error";
// Run's failure when nothing was started (the target no longer answers, or
// the tool's path cannot pass cmd): its text is the one to leave.
constexpr std::uint32_t kNotRun = 0xFFFFFFFFu;

const char* SideWord(ResizeSide side) {
    switch (side) {
    case ResizeSide::Left: return "left";
    case ResizeSide::Right: return "right";
    case ResizeSide::Auto: return "auto";
    }
    // Reached only with a value outside the three named sides, which then falls back to "auto".
    return "auto";
}

// "/reduce-right:300", "/extend:500", "/extend:right".
std::string SizeOption(int mb, ResizeSide side) {
    // The int64 cast keeps -mb from overflowing for the smallest int; for example, mb -50 on Left
    // gives "/reduce-left:50".
    if (mb < 0) return std::string("/reduce-") + SideWord(side) + ":" + std::to_string(-static_cast<std::int64_t>(mb));
    if (mb > 0) return "/extend:" + std::to_string(mb);
    // For example, mb 0 on Auto gives "/extend:auto".
    return std::string("/extend:") + SideWord(side);
}

// This is the system's own 0-based number, which the tool takes as it is.
std::string Disk(const CheckedTarget& target) { return std::to_string(target.Number()); }

// The log's bytes as text: the tool writes the ANSI code page; a byte-order
// mark says otherwise.
std::string LogText(const std::string& bytes) {
    if (bytes.size() >= 2 && static_cast<unsigned char>(bytes[0]) == 0xFF &&
        static_cast<unsigned char>(bytes[1]) == 0xFE) {
        // Little-endian UTF-16 after its byte-order mark, low byte first; an odd last byte is
        // dropped, so 7 bytes give 2 characters.
        std::wstring wide((bytes.size() - 2) / 2, L'\0');
        for (std::size_t i = 0; i < wide.size(); ++i)
            wide[i] = static_cast<wchar_t>(static_cast<unsigned char>(bytes[2 + 2 * i]) |
                                           (static_cast<unsigned char>(bytes[3 + 2 * i]) << 8));
        return FromWide(wide);
    }
    // UTF-8 with its byte-order mark is passed on without the mark.
    if (bytes.size() >= 3 && bytes.compare(0, 3, "\xEF\xBB\xBF") == 0) return bytes.substr(3);
    return FromAnsi(bytes);
}

Status SlotStatus(bool ok, const TPartAssistClass& pa, std::uint32_t code = 0) {
    // The code is passed through, so a copy's time-out reaches the caller as 258.
    return ok ? Status::Ok() : Status::Fail(pa.LastError(), code);
}

}  // namespace

TPartAssistClass::TPartAssistClass(ToolSetup setup, PartAssistSeams seams)
    : TToolWrapper(std::move(setup)), seams_(std::move(seams)) {}

TPartAssistClass::~TPartAssistClass() {
    // Only the folders this wrapper unpacked, and only below an absolute
    // temporary folder: never a root, never a relative path.
    const std::string temp = Setup().temp_dir;
    // A wrapper that never unpacked anything removes nothing. One that did removes both tool
    // folders, whichever of them it filled.
    if (unpacked_.empty() || !IsAbsolutePath(temp) || IsDriveRoot(temp)) return;
    for (const char* folder : {kPaToolFolder, kPaToolFolderNT5}) {
        const std::string path = IncludeTrailingBackslash(temp) + folder;
        if (DirectoryExists(path) && !ShellDeleteFiles(path)) LogWarning("could not delete " + path);
    }
}

std::string TPartAssistClass::ArchivePath() const {
    return IncludeTrailingBackslash(Setup().bin_dir) + kPaArchiveName;
}

std::string TPartAssistClass::ToolPath() const {
    const std::string temp = IncludeTrailingBackslash(Setup().temp_dir);
    // An empty windows5 function counts as a newer Windows.
    if (Setup().windows5 && Setup().windows5()) {
        const std::string nt5 = temp + kPaToolFolderNT5 + "\\" + kPaToolName;
        // The NT5 copy is chosen only when it exists on disk.
        if (FileExists(nt5)) return nt5;
    }
    return temp + kPaToolFolder + "\\" + kPaToolName;
}

// Follows ToolPath, so logs are looked for beside whichever copy is in use.
std::string TPartAssistClass::LogFolder() const { return ExtractFilePath(ToolPath()) + "log\\"; }

std::optional<std::string> TPartAssistClass::EnsureTool() {
    const std::string archive = ArchivePath();
    // The archive's hash is tested on every call, even when the unpacked copy is reused.
    if (!VerifyTool(archive)) return std::nullopt;
    std::string tool = ToolPath();
    const auto known = unpacked_.find(tool);
    // The copy is reused only while the file at the current path still has the SHA-1 recorded when
    // this wrapper unpacked it.
    if (known != unpacked_.end() && FileExists(tool) && HashFileSHA1(tool) == known->second) return tool;
    // Not the copy we unpacked from the checked archive (missing, left from
    // an earlier run, or changed since): unpack it again.
    const Status extracted = Setup().extract ? Setup().extract(archive, IncludeTrailingBackslash(Setup().temp_dir))
                                             : Status::Fail("nothing can unpack a component archive");
    // Asked again after unpacking, since the NT5 copy may only exist now.
    tool = ToolPath();
    if (!extracted || !FileExists(tool)) {
        LogError("the partition tool was not unpacked from " + archive + (extracted ? "" : ": " + extracted.error));
        Fail(kFileExtractError);
        return std::nullopt;
    }
    const std::string fingerprint = HashFileSHA1(tool);
    // An empty hash leaves the copy unrecorded, so it is never reused.
    if (fingerprint.empty()) {
        Fail(kFileExtractError);
        return std::nullopt;
    }
    // Keyed by path, so the normal and NT5 copies are tracked apart.
    unpacked_[tool] = fingerprint;
    return tool;
}

bool TPartAssistClass::CmdSafe(const char* error,
                               std::initializer_list<std::pair<const char*, std::string>> values) {
    for (const auto& [what, value] : values) {
        // The first value that fails ends the check; later values are not looked at.
        if (IsCmdSafe(value)) continue;
        LogError(std::string("partition tool not run: the ") + what + " cannot pass the command interpreter: " + value);
        return Fail(std::string(error) + ": the " + what + " holds a character the command interpreter would change (" +
                    "% ! ^ & | < > \"): " + value);
    }
    return true;
}

Result<std::uint32_t> TPartAssistClass::Run(const std::string& tool, const std::string& args,
                                            const CheckedTarget* target, const char* error, DWORD timeout_ms) {
    using R = Result<std::uint32_t>;
    // The tool's path is checked here rather than by CmdSafe, so its failure can carry kNotRun
    // together with the step's text.
    if (!IsCmdSafe(tool)) {
        LogError("partition tool not run: its path cannot pass the command interpreter: " + tool);
        return R::Fail(std::string(error) + ": the tool's path holds a character the command interpreter would change: " +
                           tool,
                       kNotRun);
    }
    // cmd strips the outer pair of quotes: ""tool" args".
    const std::string line = QuoteProgram(CommandInterpreterPath()) + " /C \"" + Command(tool, args) + "\"";
    RunOptions options;
    // The tool runs in its own folder, the parent of LogFolder.
    options.working_folder = ExcludeTrailingBackslash(ExtractFilePath(tool));
    options.show = SW_HIDE;
    options.timeout_ms = timeout_ms;
    // The logs are cleared before the recheck, so the newest log after the run can only be this
    // command's.
    DeleteLogs();  // a log left by an earlier command must never answer for this one
    // The recheck is the last step before the start; on failure, Recheck's own LastError becomes
    // the text.
    if (target && !Recheck(*target)) return R::Fail(LastError(), kNotRun);
    return seams_.run ? seams_.run(line, options) : RunProcess(line, options);
}

bool TPartAssistClass::RunChecked(const CheckedTarget* target, const std::string& args, const char* error,
                                  const char* name, const std::string& expected) {
    const auto tool = EnsureTool();
    if (!tool) return false;
    const auto code = Run(*tool, args, target, error);
    // A command that never started keeps its own text; any other run failure, a time-out included,
    // gives only the step's text.
    if (!code) return Fail(code.code == kNotRun ? code.error : std::string(error));
    if (*code != 0) {
        // On a non-zero exit the logs are not read, only removed.
        DeleteLogs();
        return Fail(error);
    }
    // The log is judged only after exit code 0, and CheckLog deletes every log.
    const PaLogVerdict v = CheckLog(name, expected);
    if (v.ok) return true;
    LogError(std::string("partition tool: ") + error + ", its log does not say " + name + " " + expected +
             (v.detail.empty() ? "" : " (" + v.detail + ")"));
    return Fail(v.detail.empty() ? std::string(error) : std::string(error) + ": " + v.detail);
}

std::optional<std::string> TPartAssistClass::TakeLog() {
    const std::string folder = LogFolder();
    std::vector<PaLogFile> files;
    WIN32_FIND_DATAW fd{};
    {
        UniqueFindHandle find(FindFirstFileW(ToWide(folder + "*.log").c_str(), &fd));
        if (find) {
            do {
                if (fd.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) continue;
                // FILETIME's two halves are joined into one 64-bit value, so a later write
                // compares larger.
                const std::uint64_t time =
                    (static_cast<std::uint64_t>(fd.ftLastWriteTime.dwHighDateTime) << 32) | fd.ftLastWriteTime.dwLowDateTime;
                files.push_back({folder + FromWide(fd.cFileName), time});
            } while (FindNextFileW(find.Get(), &fd));
        }
    }
    std::optional<std::string> text;
    if (const auto newest = NewestPaLog(files)) {
        const auto bytes = ReadFileBytes(files[*newest].path);
        if (bytes) text = LogText(*bytes);
    }
    // Every log found is deleted, the newest too, even when it could not be read; an unreadable
    // log gives nothing.
    for (const PaLogFile& f : files) DeleteFileIfExists(f.path);
    return text;
}

void TPartAssistClass::DeleteLogs() { (void)TakeLog(); }

PaLogVerdict TPartAssistClass::CheckLog(const std::string& name, const std::string& expected) {
    const auto text = TakeLog();
    // No log, or one that could not be read, gives a value-initialised verdict.
    if (!text) return {};
    return CheckPaLog(*text, name, expected);
}

// ------------------------------------------------------------------ operations

bool TPartAssistClass::PaClearFiles(const CheckedTarget& target, int index) {
    std::scoped_lock lock(run_lock_);
    const auto tool = EnsureTool();
    if (!tool) return false;
    const auto code = Run(*tool, "/hd:" + Disk(target) + " /whide:" + std::to_string(index) + " /delfiles", &target, kClearError);
    // No log is judged here; only the exit code counts.
    DeleteLogs();
    if (!code) return Fail(code.code == kNotRun ? code.error : kClearError);
    if (*code != 0) return Fail(kClearError);
    return true;
}

bool TPartAssistClass::PaCopyToPartition(const CheckedTarget& target, int index, std::uint32_t timeout_ms,
                                         const std::string& destination, const std::string& source) {
    bool timed_out = false;
    const bool ok = Copy(target, index, timeout_ms, destination, source, &timed_out);
    // The task tells a time-out by the thread's last error, so it is set last.
    if (timed_out) ::SetLastError(kWaitTimeoutCode);
    return ok;
}

bool TPartAssistClass::Copy(const CheckedTarget& target, int index, std::uint32_t timeout_ms,
                            const std::string& destination, const std::string& source, bool* timed_out) {
    std::scoped_lock lock(run_lock_);
    // The probe tells, for each path the plan asks about, whether it is a file, a folder or
    // nothing.
    const PaCopyPlan plan = PlanPaCopy(source, destination, [](const std::string& p) {
        return FileExists(p) ? PathKind::File : DirectoryExists(p) ? PathKind::Folder : PathKind::None;
    });
    if (!plan.found) {
        LogError("partition tool not run: nothing to copy at " + source);
        return Fail(kCopyError);
    }
    // Both paths are checked before the tool is unpacked or anything runs.
    if (!CmdSafe(kCopyError, {{"source", plan.source}, {"destination", plan.destination}})) return false;
    const auto tool = EnsureTool();
    if (!tool) return false;
    std::string args = "/hd:" + Disk(target) + " /whide:" + std::to_string(index) + " /src:" + Arg(plan.source);
    if (!plan.destination.empty()) args += " /dest:" + Arg(plan.destination);
    // A timeout_ms of 0 means no limit.
    const auto code = Run(*tool, args, &target, kCopyError, timeout_ms == 0 ? INFINITE : timeout_ms);
    DeleteLogs();
    if (code && *code == 0) return true;
    // The runner fails with kWaitTimeoutCode after the limit ran out and the tool and its children
    // were ended; for example, 60000 gives "File copy error: no end within 60000 ms".
    if (!code && code.code == kWaitTimeoutCode) {
        *timed_out = true;
        return Fail(std::string(kCopyError) + ": no end within " + std::to_string(timeout_ms) + " ms");
    }
    return Fail(!code && code.code == kNotRun ? code.error : kCopyError);
}

bool TPartAssistClass::PaCreateEfiPartition(const CheckedTarget& target) {
    std::scoped_lock lock(run_lock_);
    // Success needs the log's "Partition Label" field to say EFI.
    return RunChecked(&target,
                      "/hd:" + Disk(target) + " /cre /pri /size:auto /end /fs:fat32 /hide /align /label:" + Arg("EFI"),
                      kCreateError, "Partition Label", "EFI");
}

bool TPartAssistClass::PaDeleteAll(const CheckedTarget& target) {
    // Disk 2 is passed as /hd:2, but the log must name hard disk 3.
    std::scoped_lock lock(run_lock_);
    // The log counts disks from 1.
    return RunChecked(&target, "/hd:" + Disk(target) + " /del:all", kDeleteError, "Hard Disk",
                      std::to_string(target.Number() + 1));
}

bool TPartAssistClass::PaDeletePartition(const CheckedTarget& target, int index) {
    std::scoped_lock lock(run_lock_);
    // The index goes to the tool as it is, unlike GDisk's index + 1.
    return RunChecked(&target, "/hd:" + Disk(target) + " /del:" + std::to_string(index), kDeleteError, "Hard Disk",
                      std::to_string(target.Number() + 1));
}

bool TPartAssistClass::PaFormat(const CheckedTarget& target, const std::string& drive, FileSystem file_system,
                                const std::string& label) {
    std::scoped_lock lock(run_lock_);
    // exFAT is refused before the tool is touched.
    if (file_system != FileSystem::Fat32 && file_system != FileSystem::Ntfs) {
        LogError("partition tool not run: it cannot format exFAT");
        return Fail(kFormatError);
    }
    const std::string trimmed = Trim(drive);
    // Blanks are trimmed and the letter is upper-cased, so " e:" and "e:\" both give E; an empty
    // drive gives '\0', which fails the next test.
    const char letter = trimmed.empty() ? '\0' : AsciiUpper(trimmed[0]);
    if (letter < 'A' || letter > 'Z') return Fail(std::string(kFormatError) + ": no drive letter in \"" + drive + "\"");
    const std::string name = Trim(label);
    if (!CmdSafe(kFormatError, {{"label", name}})) return false;
    // The tool formats by letter: the letter must lead to the target disk
    // and nothing else, or another disk's volume would be formatted.
    const std::string x = std::string(1, letter) + ":";
    const std::vector<int> disks = seams_.drive_disks ? seams_.drive_disks(x) : std::vector<int>{};
    // For example, with target 1, E: on disks {1} passes, while {1, 2} or {} is refused; {} is
    // what a missing drive_disks gives.
    if (disks.empty() || std::any_of(disks.begin(), disks.end(), [&](int d) { return d != target.Number(); })) {
        LogError("partition tool not run: " + x + " does not lie on disk " + Disk(target) + " alone");
        return Fail(std::string(kFormatError) + ": " + x + " is not on disk " + Disk(target));
    }
    const bool ntfs = file_system == FileSystem::Ntfs;
    // For example, letter E, NTFS and label "DATA" give "/fmt:E /fs:ntfs /label:" followed by
    // Arg("DATA"); the log's "File System" must show "=> NTFS".
    return RunChecked(&target, std::string("/fmt:") + letter + " /fs:" + (ntfs ? "ntfs" : "fat32") + " /label:" + Arg(name),
                      kFormatError, "File System", ntfs ? "=> NTFS" : "=> FAT32");
}

bool TPartAssistClass::PaIsMarked(int disk, int index) {
    std::scoped_lock lock(run_lock_);
    const auto tool = EnsureTool();
    if (!tool) return false;
    // No target is passed, so nothing is rechecked; the listing only reads.
    const auto code = Run(*tool, "/list:" + std::to_string(disk), nullptr, kListError);
    if (!code || *code != 0) {
        DeleteLogs();
        return Fail(!code && code.code == kNotRun ? code.error : kListError);
    }
    // The listing is read from the log the tool wrote, which TakeLog then deletes.
    const auto listing = TakeLog();
    if (!listing) return Fail(kListError);
    return PaIsMarkedIn(*listing, disk, index);
}

bool TPartAssistClass::PaInitDisk(const CheckedTarget& target) {
    std::scoped_lock lock(run_lock_);
    const auto tool = EnsureTool();
    if (!tool) return false;
    const auto code = Run(*tool, "/init:" + Disk(target), &target, kInitError);
    // As with clearing, only the exit code counts.
    DeleteLogs();
    if (!code) return Fail(code.code == kNotRun ? code.error : kInitError);
    if (*code != 0) return Fail(kInitError);
    return true;
}

bool TPartAssistClass::PaResize(const CheckedTarget& target, int index, int mb, ResizeSide side) {
    std::scoped_lock lock(run_lock_);
    // Success needs the log's "Size" field to show "=>".
    return RunChecked(&target,
                      "/hd:" + Disk(target) + " /resize:" + std::to_string(index) + " " + SizeOption(mb, side) + " /align",
                      kResizeError, "Size", "=>");
}

// ------------------------------------------------------------------ slots

std::function<Status(const CheckedTarget&, FileSystem, const std::string&)> TPartAssistClass::FormatPartitionSlot(
    std::function<Result<std::string>(const CheckedTarget&)> first_partition_drive) {
    return [this, first_partition_drive = std::move(first_partition_drive)](
               const CheckedTarget& target, FileSystem fs, const std::string& label) {
        // A missing lookup counts as a failure with the text "no drive".
        const Result<std::string> drive =
            first_partition_drive ? first_partition_drive(target) : Result<std::string>::Fail("no drive");
        // For example, this gives "Partition format error: partition 0 has no drive: no drive"
        // when no lookup was given.
        if (!drive) return Status::Fail(std::string(kFormatError) + ": partition 0 has no drive: " + drive.error);
        return SlotStatus(PaFormat(target, *drive, fs, label), *this);
    };
}

std::function<Status(const CheckedTarget&)> TPartAssistClass::CreateEfiPartitionSlot() {
    return [this](const CheckedTarget& t) { return SlotStatus(PaCreateEfiPartition(t), *this); };
}

std::function<Status(const CheckedTarget&)> TPartAssistClass::InitDiskSlot() {
    return [this](const CheckedTarget& t) { return SlotStatus(PaInitDisk(t), *this); };
}

std::function<Status(const CheckedTarget&, int, int, ResizeSide)> TPartAssistClass::ResizePartitionSlot() {
    return [this](const CheckedTarget& t, int index, int mb, ResizeSide side) {
        return SlotStatus(PaResize(t, index, mb, side), *this);
    };
}

std::function<Status(const CheckedTarget&, int)> TPartAssistClass::DeletePartitionSlot() {
    return [this](const CheckedTarget& t, int index) { return SlotStatus(PaDeletePartition(t, index), *this); };
}

std::function<Status(const CheckedTarget&, int)> TPartAssistClass::DeletePartitionFilesSlot() {
    return [this](const CheckedTarget& t, int index) { return SlotStatus(PaClearFiles(t, index), *this); };
}

std::function<Status(const CheckedTarget&, int, const std::string&, const std::string&, std::uint32_t)>
TPartAssistClass::CopyToPartitionSlot() {
    return [this](const CheckedTarget& t, int index, const std::string& source, const std::string& folder,
                  std::uint32_t timeout_ms) {
        bool timed_out = false;
        // The slot's source and folder are passed on in Copy's order, destination first.
        const bool ok = Copy(t, index, timeout_ms, folder, source, &timed_out);
        Status s = SlotStatus(ok, *this, timed_out ? kWaitTimeoutCode : 0);
        // Set after SlotStatus, so nothing later overwrites the thread's last error.
        if (timed_out) ::SetLastError(kWaitTimeoutCode);
        return s;
    };
}

}  // namespace kv
