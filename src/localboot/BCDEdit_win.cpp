/*
 * Implements TBCDEditClass on Windows by running the boot configuration editor and reading its
 * output. Every changing command goes through Command, which checks the editor (VerifyTool) and
 * the store (CheckStore), builds the command line with bcd::CommandBuilder, runs it hidden through
 * Run and sets LastError from bcd::CheckOutput's verdict. Queries run a full listing and hand it
 * to the parsers in BcdListing. DetectBootStore decides once whether the computer uses a boot
 * store and caches the answer under lock_, while detect_lock_ lets only one detection mount the
 * system partition at a time.
 */
#include "localboot/BCDEdit.h"

#include <windows.h>

#include <set>

#include "base/File.h"
#include "base/Handle.h"
#include "base/Log.h"
#include "base/Path.h"
#include "base/Text.h"
#include "base/Win.h"
#include "base/os/FolderSecurity.h"
#include "base/os/OsFacts.h"
#include "base/os/Process.h"
#include "base/os/SystemUtil.h"
#include "localboot/BcdCommands.h"
#include "localboot/BootIniFile.h"

namespace kv {
namespace {

// The only text LastError gets when VerifyTool refuses the shipped editor; the log carries the
// reason.
constexpr char kFileVerifyError[] = "File verify error";

// A running Vista or later loads its boot store as a hive directly under
// HKEY_LOCAL_MACHINE, under a name of its own ("BCD00000000"), and records
// that name as KeyName under the hive's Description key.
bool RealBcdHiveLoaded() {
    // Walks HKEY_LOCAL_MACHINE's subkeys by index until the list ends; any other error, such as a
    // name longer than the buffer, skips that index and goes on.
    for (DWORD i = 0;; ++i) {
        wchar_t name[256];
        DWORD length = 256;
        const LONG e = RegEnumKeyExW(HKEY_LOCAL_MACHINE, i, name, &length, nullptr, nullptr, nullptr, nullptr);
        if (e == ERROR_NO_MORE_ITEMS) return false;
        if (e != ERROR_SUCCESS) continue;
        // On success `length` holds the name's character count without its terminator.
        const std::string key = FromWide(std::wstring_view(name, length));
        HKEY h = nullptr;
        if (RegOpenKeyExW(HKEY_LOCAL_MACHINE, ToWide(key + "\\Description").c_str(), 0,
                          KEY_QUERY_VALUE | KEY_WOW64_64KEY, &h) != ERROR_SUCCESS)
            continue;
        RegKey description(h);
        wchar_t value[256] = {};
        // The buffer is zero-filled and the size leaves out its last character, so the value stays
        // terminated even when the stored string has no terminator of its own.
        DWORD type = 0, bytes = sizeof value - sizeof(wchar_t);
        // A match needs a REG_SZ KeyName equal to the subkey's own name, ignoring case; the first
        // such hive ends the search with true.
        if (RegQueryValueExW(description.Get(), L"KeyName", nullptr, &type, reinterpret_cast<BYTE*>(value), &bytes) ==
                ERROR_SUCCESS &&
            type == REG_SZ && SameText(FromWide(value), key))
            return true;
    }
}

// Learns the volume's sector size from GetDiskFreeSpaceW, then reads that many bytes from the
// start of the raw volume.
VolumeBootSector RealReadBootSector(const std::string& drive) {
    VolumeBootSector out;
    const std::string root = IncludeTrailingBackslash(drive);
    DWORD per_cluster = 0, sector = 0, free_clusters = 0, clusters = 0;
    {
        CriticalErrorBoxesOff quiet;
        if (!GetDiskFreeSpaceW(ToWide(root).c_str(), &per_cluster, &sector, &free_clusters, &clusters)) return out;
    }
    // The size is kept even when the read is not tried, so the caller can tell "size unknown" (0)
    // from "size known, sector unread".
    out.sector_size = sector;
    if (sector == 0 || sector > 65536) return out;
    // "E:\" becomes the volume device "\\.\E:"; writes are shared because the mounted volume stays
    // in use.
    UniqueHandle volume(CreateFileW(ToWide("\\\\.\\" + ExcludeTrailingBackslash(drive)).c_str(), GENERIC_READ,
                                    FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr, OPEN_EXISTING, 0, nullptr));
    if (!volume) return out;
    std::string bytes(sector, '\0');
    DWORD got = 0;
    // Only a full sector is kept; a short or failed read leaves `bytes` empty.
    if (ReadFile(volume.Get(), bytes.data(), sector, &got, nullptr) && got == sector) out.bytes = std::move(bytes);
    return out;
}

std::string SystemEditorPath() { return GetSystemDir() + "\\bcdedit.exe"; }

}  // namespace

TBCDEditClass::TBCDEditClass(TDiskManager& disks, BcdEditSetup setup) : disks_(disks), setup_(std::move(setup)) {
    // Tests give their own machine facts; unset ones fall back to the real registry and disk reads
    // above.
    if (!setup_.bcd_hive_loaded) setup_.bcd_hive_loaded = RealBcdHiveLoaded;
    if (!setup_.read_boot_sector) setup_.read_boot_sector = RealReadBootSector;
    // The system's own editor, seen with redirection off: a 32-bit process on
    // 64-bit Windows would otherwise look into SysWOW64, which has none.
    const std::string system_editor = SystemEditorPath();
    {
        Wow64RedirectionOff redirection;
        system_editor_ = FileExists(system_editor);
    }
    // When System32 has no editor, the shipped one is used, and its folder is first closed to
    // writes by anyone but administrators. A failure is logged but not fatal:
    // shipped_folder_secured_ stays false, so VerifyTool refuses every later command. A path
    // without a folder part skips the securing and ends the same way.
    if (system_editor_) {
        bcd_edit_path_ = system_editor;
    } else {
        bcd_edit_path_ = setup_.shipped_editor;
        const std::string folder = ExcludeTrailingBackslash(ExtractFilePath(bcd_edit_path_));
        if (!folder.empty()) {
            const Status s = RestrictWritesToAdministrators(folder);
            shipped_folder_secured_ = s.ok;
            if (!s) LogError(s.error);
        }
    }
    LogInfo("boot configuration editor: " + bcd_edit_path_);
}

std::string TBCDEditClass::LastError() const {
    std::scoped_lock lock(lock_);
    return last_error_;
}

void TBCDEditClass::SetLastError(std::string text) {
    std::scoped_lock lock(lock_);
    last_error_ = std::move(text);
}

bool TBCDEditClass::IsHiveFile(const std::string& path) {
    if (path.empty()) return false;
    UniqueHandle file(CreateFileW(ToWide(path).c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr,
                                  OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr));
    if (!file) return false;
    char head[4] = {};
    DWORD got = 0;
    // False for an empty path, a file that cannot be opened, one shorter than four bytes or one
    // with another header.
    return ReadFile(file.Get(), head, 4, &got, nullptr) && got == 4 && std::string_view(head, 4) == "regf";
}

bool TBCDEditClass::VerifyTool() {
    // The system's editor is never hash-tested.
    if (system_editor_) return true;
    // The shipped copy runs with the program's rights: only from a folder
    // that no user can write into, and only while it is the file we shipped.
    if (shipped_folder_secured_ && setup_.verify_shipped && setup_.verify_shipped(bcd_edit_path_)) return true;
    // The hash test runs again on every command, so a copy changed after startup is refused from
    // then on.
    SetLastError(kFileVerifyError);
    LogError("bcdedit.exe refused: " + bcd_edit_path_ +
             (shipped_folder_secured_ ? " failed its hash test" : " lies in a folder users can write"));
    return false;
}

bool TBCDEditClass::CheckStore(const std::string& store) {
    // An empty store means the computer's own store; a named store must pass the hive test before
    // every command.
    if (store.empty() || IsHiveFile(store)) return true;
    SetLastError("Not a boot configuration store: " + store);
    LogError("bcdedit not run: " + store + " is missing or not a registry hive");
    return false;
}

bool TBCDEditClass::Run(const std::string& cmdline, std::string& output) {
    output.clear();
    RunOptions options;
    options.show = SW_HIDE;
    // No time limit: the call waits as long as the editor runs.
    options.timeout_ms = INFINITE;
    // The system's editor lies in System32, which a 32-bit process sees only
    // with redirection off - for starting it as much as for finding it.
    std::optional<Wow64RedirectionOff> redirection;
    // The guard lives until Run returns, so redirection stays off while the process is started.
    if (system_editor_) redirection.emplace();
    Result<Captured> run = RunAndCapture(cmdline, options);
    // A failed start leaves LastError as it was.
    if (!run) return false;  // the runner logged why; LastError stays the editor's
    output = std::move(run->output);
    return true;
}

bool TBCDEditClass::Command(const std::string& store,
                            const std::function<std::string(const bcd::CommandBuilder&)>& build,
                            std::string* output) {
    // Both checks set LastError themselves, and nothing runs unless both pass.
    if (!VerifyTool() || !CheckStore(store)) return false;
    std::string text;
    if (!Run(build(bcd::CommandBuilder(bcd_edit_path_, store)), text)) return false;
    const bcd::Verdict verdict = bcd::CheckOutput(text);
    // LastError is cleared on success. On failure it gets the editor's last line, or a fixed text
    // when the editor printed nothing.
    SetLastError(verdict.ok ? std::string() : verdict.last_line.empty() ? "bcdedit printed nothing" : verdict.last_line);
    // The output is handed over even when the verdict is a failure.
    if (output) *output = std::move(text);
    return verdict.ok;
}

bool TBCDEditClass::CopyEntry(const std::string& store, const std::string& source_id,
                              const std::string& description, std::string& new_id) {
    std::string output;
    new_id.clear();
    if (!Command(store, [&](const bcd::CommandBuilder& b) { return b.Copy(source_id, description); }, &output))
        return false;
    // `new_id` stays empty after a failure, because it was cleared before the command ran.
    new_id = bcd::CutIdentifier(output);
    return true;
}

bool TBCDEditClass::CreateEntry(const std::string& store, std::string& id, const std::string& description,
                                const std::string& application) {
    std::string output;
    if (!Command(store, [&](const bcd::CommandBuilder& b) { return b.Create(id, description, application); },
                 &output))
        return false;
    // The lambda reads `id` before this line replaces it with the reported identifier. On failure
    // `id` keeps the caller's value.
    id = bcd::CutIdentifier(output);
    return true;
}

bool TBCDEditClass::SetDefault(const std::string& store, const std::string& id) {
    return Command(store, [&](const bcd::CommandBuilder& b) { return b.SetDefault(id); });
}

bool TBCDEditClass::DeleteEntry(const std::string& store, const std::string& id) {
    // Refused before the editor is even checked, so no command runs for these names.
    if (bcd::IsProtectedIdentifier(id)) {
        SetLastError("Refusing to delete " + id);
        LogError("bcdedit: refusing to delete " + id);
        return false;
    }
    return Command(store, [&](const bcd::CommandBuilder& b) { return b.Delete(id); });
}

bool TBCDEditClass::DeleteValue(const std::string& store, const std::string& id, const std::string& element) {
    return Command(store, [&](const bcd::CommandBuilder& b) { return b.DeleteValue(id, element); });
}

bool TBCDEditClass::SetValue(const std::string& store, const std::string& id, const std::string& element,
                             const std::string& value) {
    return Command(store, [&](const bcd::CommandBuilder& b) { return b.SetValue(id, element, value); });
}

bool TBCDEditClass::AddToDisplayOrder(const std::string& store, const std::string& id) {
    return Command(store, [&](const bcd::CommandBuilder& b) { return b.AddLast(id); });
}

bool TBCDEditClass::SetTimeout(const std::string& store, std::uint8_t seconds) {
    return Command(store, [&](const bcd::CommandBuilder& b) { return b.Timeout(seconds); });
}

bool TBCDEditClass::Enumerate(const std::string& store, bool all, bool verbose, std::string& text) {
    text.clear();
    if (!VerifyTool() || !CheckStore(store)) return false;
    // Returns whether the editor ran; its output is not judged and LastError is not cleared.
    return Run(bcd::CommandBuilder(bcd_edit_path_, store).Enumerate(all, verbose), text);
}

bool TBCDEditClass::ExportStore(const std::string& file) {
    // The empty store makes the export always read the computer's own store.
    return Command({}, [&](const bcd::CommandBuilder& b) { return b.Export(file); });
}

bcd::BcdListing TBCDEditClass::List(const std::string& store, bool all, bool verbose, bool* ran) {
    std::string text;
    const bool ok = Enumerate(store, all, verbose, text);
    if (ran) *ran = ok;
    // A failed run gives an empty listing; `ran` lets callers tell that apart from a store with no
    // entries.
    return ok ? bcd::ParseListing(text) : bcd::BcdListing{};
}

bool TBCDEditClass::DeleteByDescription(const std::string& store, const std::string& description) {
    // The plain listing names the boot manager, the running system and the
    // default entry by their well-known names; only entries it shows by a
    // real identifier may go.
    std::set<std::string> deleted;
    // `budget` is the match count of the first listing. It caps how many distinct entries may be
    // deleted, so a store that keeps showing new matches cannot loop for ever.
    std::size_t budget = 0;
    bool first = true;
    // Lists again after every delete and deletes the first deletable match. Example: matches A and
    // B give a budget of 2; A is deleted, then B, and the third listing finds none and returns
    // true. If A were still listed after its delete, the second pass would pick A again and stop
    // with false.
    for (;;) {
        bool ran = false;
        const bcd::BcdListing listing = List(store, true, false, &ran);
        if (!ran) return false;
        std::string victim;
        std::size_t matches = 0;
        bool protected_left = false;
        for (const bcd::BcdEntry& e : listing.entries) {
            const bcd::BcdElement* d = e.Find("description");
            // Compares the entry's description with the trimmed argument, ignoring case.
            if (!d || !SameText(d->value, Trim(description))) continue;
            ++matches;
            const std::string id = e.Identifier();
            // Entries shown by a well-known name or a protected identifier are never deleted and
            // keep the result false.
            if (!bcd::IsGuidIdentifier(id) || bcd::IsProtectedIdentifier(id)) {
                protected_left = true;
                continue;
            }
            if (victim.empty()) victim = id;
        }
        if (first) {
            budget = matches;
            first = false;
        }
        if (victim.empty()) {
            if (protected_left) {
                SetLastError("An entry described \"" + description + "\" is protected and stays");
                LogWarning("bcdedit: " + LastError());
            }
            // True only when no match is left; a protected match that stays gives false with its
            // reason in LastError.
            return !protected_left;
        }
        // An entry that is still there after its delete reported success
        // would be deleted for ever: stop instead.
        if (!deleted.insert(LowerAscii(victim)).second || deleted.size() > budget) {
            SetLastError("Entry " + victim + " stays after its delete");
            LogError("bcdedit: " + LastError());
            return false;
        }
        // A failed delete keeps the editor's message in LastError.
        if (!DeleteEntry(store, victim)) return false;
    }
}

bool TBCDEditClass::EntryExists(const std::string& store, const std::string& id) {
    // A listing that failed is empty, so it reads as "not there".
    return List(store, true, true).IndexOf(id).has_value();
}

std::string TBCDEditClass::FindByDescription(const std::string& store, const std::string& description) {
    return bcd::FindByDescription(List(store, true, false), description);
}

std::string TBCDEditClass::GetElement(const std::string& store, const std::string& id, const std::string& element,
                                      bool verbose) {
    return bcd::GetElement(List(store, true, verbose), id, element);
}

std::string TBCDEditClass::GetDevice(const std::string& store, const std::string& id, bool verbose) {
    return GetElement(store, id, "device", verbose);
}

std::string TBCDEditClass::GetPath(const std::string& store, const std::string& id, bool verbose) {
    return GetElement(store, id, "path", verbose);
}

// ---------------------------------------------------------------- the computer

bool TBCDEditClass::IsBCDSystem() {
    {
        // Until a detection has finished, each caller runs DetectBootStore itself; detect_lock_
        // makes those callers take turns.
        std::scoped_lock lock(lock_);
        if (bcd_checked_) return bcd_system_;
    }
    return DetectBootStore();
}

bool TBCDEditClass::SystemStoreLoaded() {
    // Makes sure a detection has run before the cached flag is read.
    IsBCDSystem();
    std::scoped_lock lock(lock_);
    return system_store_loaded_;
}

bool TBCDEditClass::DetectBootStore() {
    std::scoped_lock detect(detect_lock_);
    bool answer = false;
    bool loaded = false;
    std::string store;
    const WindowsVersion version = Os().Version();
    // Vista or later (major 6 and up), outside Windows PE, with a boot store hive loaded: the
    // running system's own store answers. That is the only way `loaded` becomes true, and the
    // store name stays empty.
    if (version.major >= 6 && !Os().IsWinPE() && setup_.bcd_hive_loaded()) {
        answer = loaded = true;
    }
    PPartitionInfo partition;
    std::string mounted;
    if (!answer) {
        // Otherwise the system partition is mounted, perhaps under a temporary letter, and the
        // store is looked for on it.
        partition = disks_.SystemPartition();
        if (partition && disks_.Partitions().AcquirePath(partition, true, mounted)) {
            const std::string root = IncludeTrailingBackslash(mounted);
            if (partition->PartitionStyle == kStyleMbr) {
                // A boot sector that does not name the boot manager belongs
                // to a computer that boots through boot.ini.
                const VolumeBootSector sector = setup_.read_boot_sector(mounted);
                // An unread sector counts as naming the boot manager, so the listing decides. A
                // size of 0 means the volume could not be queried, and the answer stays false.
                const bool names_bootmgr = !sector.bytes || ContainsText(*sector.bytes, "bootmgr");
                if (sector.sector_size != 0 && names_bootmgr) {
                    store = root + "Boot\\BCD";
                    // True only when the editor ran on the store file and the listing holds an
                    // identifier.
                    answer = List(store, true, false).HasIdentifier();
                }
            } else if (partition->PartitionStyle == kStyleGpt) {
                // On GPT the store on the EFI path is taken as present without listing it.
                store = root + "EFI\\Microsoft\\Boot\\BCD";
                answer = true;
            }
        }
    }
    // Runs while the partition is still mounted, so the device found names the letter it has now.
    if (answer) LocateBootDisk(store);
    // The partition is released only when a path was obtained.
    if (!mounted.empty()) {
        std::string released;
        disks_.Partitions().AcquirePath(partition, false, released);
    }
    LogInfo(std::string("boot store: ") + (answer ? (loaded ? "the running system's" : store) : "none (boot.ini)"));
    // The three answers are published together, so readers never see a mix of two detections.
    std::scoped_lock lock(lock_);
    bcd_checked_ = true;
    bcd_system_ = answer;
    system_store_loaded_ = loaded;
    return answer;
}

void TBCDEditClass::LocateBootDisk(const std::string& store) {
    // Read again on every detection: the system partition may carry another
    // temporary letter than last time, and the device names it by its letter.
    const std::string device = GetDevice(store, std::string(bcd::kBootMgr), false);
    {
        std::scoped_lock lock(lock_);
        // Stored even when empty, so an old device never outlives a new detection.
        boot_device_ = device;
    }
    if (device.empty()) return;
    const std::vector<PDiskInfo> list = disks_.List();
    for (const PDiskInfo& disk : list) {
        for (const PPartitionInfo& p : disks_.Partitions().Partitions(disk->DiskNumber)) {
            // A partition matches by drive path or by volume device name, ignoring case.
            const bool match = (!p->DrivePath.empty() && SameText(p->DrivePath, device)) ||
                               (!p->VolumeDevice.empty() && SameText(p->VolumeDevice, device));
            if (!match) continue;
            // An inactive match logs a warning and changes no marks, so earlier marks stay.
            if (!p->IsActive) {
                LogWarning("the boot manager's partition " + device + " is not active");
                return;
            }
            // 1 means UEFI, 0 means BIOS, taken from the partition style unless the PE's loader
            // says otherwise.
            std::uint8_t style = p->PartitionStyle == kStyleGpt ? 1 : 0;
            if (Os().IsWinPE()) {
                // Inside the PE the running loader's file tells how this
                // computer started it; {current} lives in the PE's own store.
                const std::string loader = GetPath({}, std::string(bcd::kCurrent), false);
                // A loader ending in ".exe" means BIOS and one ending in ".efi" means UEFI; any
                // other path keeps the style from the partition.
                if (EndsWithText(loader, ".exe")) style = 0;
                else if (EndsWithText(loader, ".efi")) style = 1;
            }
            // At most one disk is marked: the others are cleared before this one is set. When no
            // partition matches, all marks stay as they were.
            for (const PDiskInfo& other : list) {
                if (other == disk) continue;
                other->HoldsBootManager = false;
            }
            disk->HoldsBootManager = true;
            disk->BootStyle = style;
            LogInfo("the boot manager lies on disk " + std::to_string(disk->DiskNumber) +
                    (style == 1 ? " (UEFI)" : " (BIOS)"));
            return;
        }
    }
}

std::uint8_t TBCDEditClass::GetLocalModeStatus(const std::string& store) {
    if (!IsBCDSystem()) return BootIniLocalModeStatus();
    // A refused editor reads as "not installed".
    if (!VerifyTool()) return 0;
    bool ran_plain = false, ran_verbose = false;
    const bcd::BcdListing plain = List(store, true, false, &ran_plain);
    const bcd::BcdListing verbose = List(store, true, true, &ran_verbose);
    // If either listing fails, the answer is 0, because the reading needs both.
    if (!ran_plain || !ran_verbose) return 0;
    const bcd::LocalModeReading reading = bcd::ReadLocalMode(plain, verbose);
    // The previous default is reported only outside the PE, while local mode is not the default
    // and one is known.
    if (!Os().IsWinPE() && reading.status != 2 && !reading.previous_default.empty() && OnPreviousDefault)
        OnPreviousDefault(reading.previous_default);
    return reading.status;
}

std::uint8_t TBCDEditClass::BootIniLocalModeStatus() {
    std::string mounted;
    // A system partition that cannot be mounted gives 0.
    if (!disks_.MountSystemPartition(true, mounted)) return 0;
    const std::string root = IncludeTrailingBackslash(mounted);
    const std::string key = BootIniMenuKey(setup_.loader_name);
    std::uint8_t status = 0;
    std::string current_default;
    // A missing or unreadable boot.ini leaves the status 0 and the default unknown.
    if (const Result<BootIniDocument> ini = ReadBootIni(root + "boot.ini")) {
        current_default = Trim(ini->Get(kBootLoaderSection, "default").value_or(""));
        // Installed needs a loader name, the loader file at the partition's root and its menu key
        // in the operating systems section. It counts as the default (2) when the trimmed default
        // equals that key, ignoring case.
        if (!setup_.loader_name.empty() && FileExists(root + setup_.loader_name) &&
            ini->KeyExists(kOperatingSystemsSection, key))
            status = SameText(current_default, key) ? 2 : 1;
    }
    std::string released;
    // Released before the callback runs, so the handler never runs with the partition still
    // mounted.
    disks_.MountSystemPartition(false, released);
    // A default that is the program's own key is never handed on.
    if (!Os().IsWinPE() && status != 2 && !current_default.empty() && !SameText(current_default, key) &&
        OnPreviousDefault)
        OnPreviousDefault(current_default);
    return status;
}

}  // namespace kv
