/*
 * Keeps the Windows side of the version records: one lock guards the open Data.dat document, its
 * path, the target disk identifier and the cached part, local PE and PE-file versions. OpenRecords
 * picks a folder through the Places callbacks and hands the path to OpenRecordsFile, which loads
 * the document and refreshes the cached versions. RecordVersion and SetSoftSelected change the
 * document and, only when it changed, write it back through SaveLocked. Setting a PE-file or
 * support-file version also mirrors it into the registry.
 */
#include <windows.h>

#include "online/VersionRecords.h"

#include "base/File.h"
#include "base/Log.h"
#include "base/Registry.h"
#include "base/Text.h"
#include "base/Win.h"
#include "base/os/SystemUtil.h"

namespace kv {

namespace {

// The PE environment reads these to tell which PE files and support files
// the local installation holds.
constexpr const char* kMirrorKey = "SOFTWARE\\ZORORIVI";

// An empty version deletes the value instead of writing an empty string; a failure is only logged,
// so a record never fails on the registry.
void MirrorToRegistry(const std::string& value_name, const std::string& version) {
    const Status s = version.empty() ? registry::DeleteValue(HKEY_LOCAL_MACHINE, kMirrorKey, value_name)
                                     : registry::WriteString(HKEY_LOCAL_MACHINE, kMirrorKey, value_name, version);
    if (!s) LogWarning("Version records: HKLM\\" + std::string(kMirrorKey) + " " + value_name + ": " + s.error);
}

// "E:" becomes "E:\", a path ending in either slash is left alone, and "" stays "" so callers can
// still test the folder for emptiness.
std::string WithSlash(std::string folder) {
    if (!folder.empty() && folder.back() != '\\' && folder.back() != '/') folder += '\\';
    return folder;
}

// Adapts FromAnsi to the AnsiDecoder shape the document parsers take.
std::string DecodeAnsi(std::string_view bytes) { return FromAnsi(bytes); }

}  // namespace

// The registry mirror is on by default; tests and callers replace it with SetRegistryMirror.
TVersionRecords::TVersionRecords() : registry_mirror_(MirrorToRegistry) {}

void TVersionRecords::SetPlaces(Places places) {
    std::scoped_lock guard(lock_);
    places_ = std::move(places);
}

void TVersionRecords::SetTargetDiskIdentifier(std::string identifier) {
    std::scoped_lock guard(lock_);
    disk_identifier_ = std::move(identifier);
}

std::string TVersionRecords::TargetDiskIdentifier() const {
    std::scoped_lock guard(lock_);
    return disk_identifier_;
}

// The identifier and callbacks are copied under the lock and the callbacks run outside it; the
// lock must also be free before OpenRecordsFile, which takes it again.
bool TVersionRecords::OpenRecords(RecordPlace place, bool remove) {
    std::string folder;
    std::string identifier;
    Places places;
    {
        std::scoped_lock guard(lock_);
        identifier = disk_identifier_;
        places = places_;
    }
    // A set identifier overrides the place, so OpenRecords(PEFolder, ...) with identifier "X"
    // still opens the stick of disk "X".
    if (!identifier.empty() || place == RecordPlace::Stick) {
        // Only the task's own stick: without an identifier there is no stick
        // to write to, and another stick that happens to be plugged in is
        // never a stand-in for it.
        if (!identifier.empty() && places.stick_root) {
            const std::string root = places.stick_root(identifier);
            // A root of "F:" gives the folder "F:\KVR\", and the file becomes "F:\KVR\Data.dat".
            if (!root.empty()) folder = WithSlash(root) + "KVR\\";
        }
    } else if (place == RecordPlace::PEFolder && places.pe_folder) {
        const std::string pe = places.pe_folder();
        if (!pe.empty()) folder = WithSlash(pe);
    }
    // Clearing the path makes every later SaveLocked fail with "no place is open", so nothing is
    // written to the previous place's file.
    if (folder.empty()) {
        std::scoped_lock guard(lock_);
        doc_ = VersionRecordsDoc();
        path_.clear();
        LogWarning("Version records: no folder for place " + std::to_string(static_cast<int>(place)));
        return false;
    }
    OpenRecordsFile(folder + "Data.dat", remove);
    return true;
}

void TVersionRecords::OpenRecordsFile(const std::string& data_dat, bool remove) {
    std::scoped_lock guard(lock_);
    path_ = data_dat;
    // The document is reset first, so a missing, unreadable or deleted file leaves an empty
    // document rather than the previous place's records.
    doc_ = VersionRecordsDoc();
    if (remove) {
        ClearReadOnly(data_dat);
        if (!DeleteFileIfExists(data_dat)) LogWarning("Version records: cannot delete " + data_dat);
    } else if (FileExists(data_dat)) {
        const Result<std::string> bytes = ReadFileBytes(data_dat);
        if (bytes) doc_ = VersionRecordsDoc::FromFileBytes(*bytes, DecodeAnsi);
        else LogWarning("Version records: " + bytes.error);
    }
    // The cached versions always follow the newly opened document, and become "" for any type it
    // does not record.
    ud_part_version_ = doc_.Version(static_cast<int>(TUpdateType::utUDPart)).value_or("");
    local_pe_version_ = doc_.Version(static_cast<int>(TUpdateType::utLocalPE)).value_or("");
    pe_files_version_ = doc_.Version(static_cast<int>(TUpdateType::utPEFiles)).value_or("");
}

Status TVersionRecords::SaveRecords() {
    std::scoped_lock guard(lock_);
    return SaveLocked();
}

// Must be called with the lock held; it is reached through SaveRecords, RecordVersion and
// SetSoftSelected.
Status TVersionRecords::SaveLocked() {
    if (path_.empty()) return Status::Fail("Version records: no place is open");
    const std::string folder = ParentFolder(path_);
    // A missing folder, such as KVR on a fresh stick, is created before the write; failing to
    // create it fails the save.
    if (!folder.empty() && !DirectoryExists(folder) && !ForceDirectories(folder)) {
        LogWarning("Version records: cannot create " + folder);
        return Status::Fail("Cannot create " + folder);
    }
    // The local PE folder's files are hidden, system and read-only on
    // purpose (so the user leaves them alone); the new file keeps them all.
    const DWORD old_attributes = GetFileAttributesW(ToWide(path_).c_str());
    // The attributes are read before the atomic write because the replacing file does not carry
    // them over on its own.
    const Status s = WriteFileAtomic(path_, doc_.ToFileBytes());
    if (!s) {
        LogWarning("Version records: " + s.error);
        return s;
    }
    // Only read-only, hidden, system and archive are put back; a path that did not exist before
    // gives INVALID_FILE_ATTRIBUTES and leaves the new file's attributes alone.
    if (old_attributes != INVALID_FILE_ATTRIBUTES && !(old_attributes & FILE_ATTRIBUTE_DIRECTORY))
        SetFileAttributesW(ToWide(path_).c_str(), old_attributes & (FILE_ATTRIBUTE_READONLY | FILE_ATTRIBUTE_HIDDEN |
                                                                    FILE_ATTRIBUTE_SYSTEM | FILE_ATTRIBUTE_ARCHIVE));
    return s;
}

// Runs under the lock for every recorded version, so the registry mirror is also called while the
// lock is held.
void TVersionRecords::NoteFields(int type, const std::string& version) {
    switch (static_cast<TUpdateType>(type)) {
        case TUpdateType::utUDPart: ud_part_version_ = version; break;
        case TUpdateType::utLocalPE: local_pe_version_ = version; break;
        case TUpdateType::utPEFiles:
            pe_files_version_ = version;
            if (registry_mirror_) registry_mirror_("PEVersion", version);
            break;
        case TUpdateType::utSupportFiles:
            if (registry_mirror_) registry_mirror_("SFiles", version);
            break;
        default: break;
    }
}

std::string TVersionRecords::GetUpdateTypeVersion(TUpdateType type) {
    std::scoped_lock guard(lock_);
    // The list is loaded once; if the loader leaves it empty, it is asked again on every call.
    if (version_list_.empty() && on_load_versions_) on_load_versions_(version_list_);
    const auto it = version_list_.find(static_cast<int>(type));
    if (it != version_list_.end() && !it->second.empty()) return it->second;
    // The build date is cached after the first lookup, but an empty result from ProgramBuildDate
    // is looked up again next time.
    if (build_date_.empty()) build_date_ = ProgramBuildDate();
    return build_date_;
}

Status TVersionRecords::RecordVersion(const TUpdateItem& item) {
    std::scoped_lock guard(lock_);
    const int type = item.type;
    // The cached fields and the registry are updated before the document, so they change even when
    // the record is unchanged or no place is open.
    NoteFields(type, item.version);
    // An unchanged record returns Ok without touching the file; a change with no open place
    // returns the "no place is open" failure.
    if (!doc_.RecordVersion(type, item.version)) return Status::Ok();
    return SaveLocked();
}

Status TVersionRecords::RecordVersion(TUpdateType type, std::string_view version) {
    TUpdateItem item;
    item.type = static_cast<std::uint8_t>(type);
    item.version = std::string(version);
    // The item carries only type and version, the two fields the document keeps.
    return RecordVersion(item);
}

Status TVersionRecords::SetSoftSelected(std::string_view name, bool selected) {
    std::scoped_lock guard(lock_);
    // Saving only on a change keeps a repeated selection from rewriting the file.
    if (!doc_.SetSoftSelected(name, selected)) return Status::Ok();
    return SaveLocked();
}

std::string TVersionRecords::RecordsPath() const {
    std::scoped_lock guard(lock_);
    return path_;
}

std::optional<std::string> TVersionRecords::RecordedVersion(TUpdateType type) const {
    std::scoped_lock guard(lock_);
    return doc_.Version(static_cast<int>(type));
}

std::string TVersionRecords::UDPartVersion() const {
    std::scoped_lock guard(lock_);
    return ud_part_version_;
}

std::string TVersionRecords::LocalPEVersion() const {
    std::scoped_lock guard(lock_);
    return local_pe_version_;
}

std::string TVersionRecords::PEFilesVersion() const {
    std::scoped_lock guard(lock_);
    return pe_files_version_;
}

VersionRecordsDoc TVersionRecords::Document() const {
    std::scoped_lock guard(lock_);
    return doc_;
}

// The marker name is validated before any file is made, so a bad part fails without creating a
// temporary file.
Result<std::string> TVersionRecords::CreateVersionMarker(std::string_view program_version, std::string_view install_tag,
                                                         const std::string& folder,
                                                         std::string_view component_version) {
    const Result<std::string> name = VersionMarkerName(program_version, install_tag, component_version);
    if (!name) return name;
    if (folder.empty() || !DirectoryExists(folder)) return Result<std::string>::Fail("No folder for the version marker: " + folder);
    const Result<std::string> temp = MakeTempFile("", "kvv");
    if (!temp) return Result<std::string>::Fail("Cannot make the version marker: " + temp.error);
    // The marker's only line is the name of the file it was made from (the
    // name, not the path: a user's temporary folder has no business on a stick).
    std::string own = *temp;
    // The temporary file's name without its folder; with no slash the whole string is used.
    const std::size_t slash = own.find_last_of("\\/");
    if (slash != std::string::npos) own = own.substr(slash + 1);
    Status s = WriteFileAtomic(*temp, own + "\r\n");
    const std::string target = WithSlash(folder) + *name;
    if (s) {
        ClearReadOnly(target);
        // FALSE lets the copy overwrite an existing marker, and its read-only flag is cleared
        // first so the overwrite can succeed.
        if (!CopyFileW(ToWide(*temp).c_str(), ToWide(target).c_str(), FALSE))
            s = Status::Fail("Cannot copy the version marker to " + target);
    }
    // The temporary file is removed whether or not the copy worked, unless it is itself the
    // target.
    if (!SameText(*temp, target)) DeleteFileIfExists(*temp);
    if (!s) return Result<std::string>::Fail(s.error);
    return Result<std::string>::Ok(target);
}

// Returns "" when neither the header stamp nor the file's date can be read.
std::string TVersionRecords::ProgramBuildDate() {
    // The link time stamp in the program's own header is the build; a build
    // that leaves it 0 (reproducible linking) falls back to the file's date.
    const auto* base = reinterpret_cast<const unsigned char*>(GetModuleHandleW(nullptr));
    DWORD stamp = 0;
    if (base) {
        const auto* dos = reinterpret_cast<const IMAGE_DOS_HEADER*>(base);
        // The stamp is taken only when both the DOS and NT signatures match; otherwise it stays 0
        // and the file's date is used.
        if (dos->e_magic == IMAGE_DOS_SIGNATURE) {
            const auto* nt = reinterpret_cast<const IMAGE_NT_HEADERS*>(base + dos->e_lfanew);
            if (nt->Signature == IMAGE_NT_SIGNATURE) stamp = nt->FileHeader.TimeDateStamp;
        }
    }
    FILETIME utc{};
    // 2001-01-01 and later: anything older is not a time stamp of this program.
    if (stamp >= 978307200u) {
        // Seconds since 1970 become 100-nanosecond ticks since 1601: 978307200 gives (978307200 +
        // 11644473600) × 10000000 = 126227808000000000.
        const ULONGLONG ticks = (static_cast<ULONGLONG>(stamp) + 11644473600ULL) * 10000000ULL;
        utc.dwLowDateTime = static_cast<DWORD>(ticks);
        utc.dwHighDateTime = static_cast<DWORD>(ticks >> 32);
    } else {
        wchar_t path[MAX_PATH * 4];
        const DWORD n = GetModuleFileNameW(nullptr, path, static_cast<DWORD>(std::size(path)));
        WIN32_FILE_ATTRIBUTE_DATA data{};
        // A truncated module path (n equal to the buffer size) is treated as a failure, not as a
        // usable path.
        if (n == 0 || n >= std::size(path) || !GetFileAttributesExW(path, GetFileExInfoStandard, &data)) return {};
        utc = data.ftLastWriteTime;
    }
    FILETIME local{};
    SYSTEMTIME st{};
    // The date is the local calendar day, so a build stamped just before midnight UTC can show the
    // next day's date.
    if (!FileTimeToLocalFileTime(&utc, &local) || !FileTimeToSystemTime(&local, &st)) return {};
    return FormatBuildDate(st.wYear, st.wMonth, st.wDay);
}

}  // namespace kv
