#pragma once
// Version records: which component versions were written to a boot stick or
// to the local PE folder, kept in "Data.dat" beside them (KVR\Data.dat at the
// root of a stick's data partition, Data.dat in the PE folder), and the
// component versions this installation carries (Ver.ini of Ver.7z).
//
// Data.dat is the compressed container (PackCompressed) around one JSON
// object:
//   {"ver":1,"update":[{"type":5,"ver":"20240501"},...],
//    "soft":[{"name":"...","selected":true},...]}
// at most one "update" entry per update type. Older files hold a plain JSON
// array of {"type","ver"} objects instead (inside the container, or as the
// whole file); each of those is taken as a recorded version.
//
// Text inside Data.dat: written as UTF-8. Older files were written in the
// ANSI code page of the computer that made the stick (936 on the machines
// this program is made for), so a payload that is not valid UTF-8 is decoded
// from the ANSI code page; a UTF-8 or UTF-16LE byte-order mark is honoured.
//
// This header's document and parsers are Windows-free (VersionRecords.cpp);
// TVersionRecords, which reads and writes the files and the registry, is in
// VersionRecords_win.cpp.
#include <cstdint>
#include <functional>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "base/Result.h"

namespace kv {

// The component kinds whose versions are recorded. Values come from files
// (Data.dat, Ver.ini) as plain numbers; a number outside this list keeps its
// entry untouched, it is only never asked for by the program.
enum class TUpdateType : std::uint8_t {
    utMySelf = 0,
    utHdcDriver = 1,
    utSysSet = 2,
    utOneKey = 3,
    utUDiskData = 4,
    utUDPart = 5,
    utUDiskEFI = 6,
    utLocalPE = 7,
    utPEFiles = 8,
    utSupportFiles = 9,
    utPEBrowser = 10,
};

// One entry as the update service describes a component; only `type` and
// `version` are ever written into Data.dat, and an entry read back carries
// only those two.
struct TUpdateItem {
    std::uint8_t type = 0;
    bool force = false;
    std::string version;      // "ver"
    std::string url;
    std::string hash;
    std::int64_t size = 0;
    std::int64_t original = 0;
    std::string describe;
};

// Decodes bytes of the ANSI code page into UTF-8 (FromAnsi on Windows;
// tests pass their own).
using AnsiDecoder = std::function<std::string(std::string_view)>;

// Text of a file that may be UTF-8 (with or without a byte-order mark),
// UTF-16LE with a byte-order mark, or ANSI: returned as UTF-8.
std::string DecodeStoredText(std::string_view bytes, const AnsiDecoder& ansi);

class VersionRecordsDoc {
public:
    // The document held by the container's payload (or, for the oldest
    // files, by the file itself). Anything unreadable gives an empty
    // document: a stick with a damaged record is simply treated as new.
    static VersionRecordsDoc FromFileBytes(std::string_view file_bytes, const AnsiDecoder& ansi);
    static VersionRecordsDoc FromText(std::string_view json_text);

    // The container bytes to write (deterministic: the same document always
    // gives the same bytes).
    std::string ToFileBytes() const;
    std::string ToText() const;   // compact JSON, UTF-8

    // Sets "ver" 1 and records `version` for `type`: an equal entry is left
    // alone, another entry of that type is replaced (extra ones of the same
    // type, from a damaged file, are dropped), an empty version removes the
    // entry. True when the "update" list changed.
    bool RecordVersion(int type, std::string_view version);
    // The recorded version of `type`, nullopt when none.
    std::optional<std::string> Version(int type) const;
    std::vector<TUpdateItem> Updates() const;

    // Sets "selected" of the custom boot-menu item `name` (trimmed, compared
    // without regard to case) or appends an entry. True when anything changed.
    bool SetSoftSelected(std::string_view name, bool selected);
    std::optional<bool> SoftSelected(std::string_view name) const;

    bool Empty() const { return json_.empty(); }

private:
    nlohmann::ordered_json& UpdateArray();
    nlohmann::ordered_json& SoftArray();
    nlohmann::ordered_json json_ = nlohmann::ordered_json::object();
};

// Ver.ini: one "type=version" line per update type (an INI without section
// or with one; blank lines, comments and section lines are skipped; the first
// line of a type wins). Keys that are not whole numbers are ignored.
std::map<int, std::string> ParseVersionList(std::string_view file_bytes, const AnsiDecoder& ansi);

// The name of the version marker file: "Ver_" + the parts joined by "_".
// Fails when the name could not be a plain file name in a folder (a part
// holding a separator, "..", a reserved character or name).
Result<std::string> VersionMarkerName(std::string_view program_version, std::string_view install_tag,
                                      std::string_view component_version);

// "yyyymmdd": the fallback version of a component kind Ver.ini does not name.
std::string FormatBuildDate(int year, int month, int day);

// Where a keeper's records live.
enum class RecordPlace : std::uint8_t {
    Stick = 1,     // KVR\Data.dat at the root of the target stick's data partition
    PEFolder = 2,  // Data.dat in the local PE folder
};

// The version-record keeper. One per work thread; RecordVersion and
// SetSoftSelected may be called from task threads (serialised by its lock).
// Failures while reading or writing Data.dat are logged and otherwise
// swallowed: a version record must never fail the task that writes it.
class TVersionRecords {
public:
    // The folders of the two places. The stick's answer is the root of the
    // data partition of the disk with that identifier ("" when it cannot be
    // reached): records are read only from the task's own stick.
    struct Places {
        std::function<std::string(const std::string& disk_identifier)> stick_root;
        std::function<std::string()> pe_folder;
    };
    // Fills the list of component versions (Ver.ini of Ver.7z).
    using LoadVersions = std::function<void(std::map<int, std::string>& list)>;
    // Mirrors types 8 and 9 into the registry (value name, version; an empty
    // version removes the value). The default writes HKLM\SOFTWARE\ZORORIVI.
    using RegistryMirror = std::function<void(const std::string& value_name, const std::string& version)>;

    TVersionRecords();
    TVersionRecords(const TVersionRecords&) = delete;
    TVersionRecords& operator=(const TVersionRecords&) = delete;

    void SetPlaces(Places places);
    void SetLoadVersions(LoadVersions load) { on_load_versions_ = std::move(load); }
    void SetRegistryMirror(RegistryMirror mirror) { registry_mirror_ = std::move(mirror); }
    // For tests and callers that know better than the program file's header.
    void SetBuildDate(std::string yyyymmdd) { build_date_ = std::move(yyyymmdd); }

    void SetTargetDiskIdentifier(std::string identifier);
    std::string TargetDiskIdentifier() const;

    // Opens the records of a place (a set disk identifier means the stick
    // whatever the place says). With `remove` the file is deleted and the
    // document starts empty. False when the place has no folder (then no
    // record is written until another place is opened).
    bool OpenRecords(RecordPlace place, bool remove);
    // The same on an explicit Data.dat path (the stick and PE places end here).
    void OpenRecordsFile(const std::string& data_dat, bool remove);
    // Writes the document back (atomic; hidden/system attributes kept).
    Status SaveRecords();

    // The version of a component kind this installation carries: from the
    // version list (loaded when empty), else the program's build date.
    std::string GetUpdateTypeVersion(TUpdateType type);
    // Records a version; saves only when the records changed.
    Status RecordVersion(const TUpdateItem& item);
    Status RecordVersion(TUpdateType type, std::string_view version);
    // Saves only when something changed.
    Status SetSoftSelected(std::string_view name, bool selected);

    std::string RecordsPath() const;
    std::optional<std::string> RecordedVersion(TUpdateType type) const;
    std::string UDPartVersion() const;    // type 5 as last recorded or read
    std::string LocalPEVersion() const;   // type 7
    std::string PEFilesVersion() const;   // type 8
    VersionRecordsDoc Document() const;

    // Creates "Ver_<program>_<tag>_<component>" in `folder` from a fresh
    // temporary file that holds its own name; returns the marker's path.
    static Result<std::string> CreateVersionMarker(std::string_view program_version, std::string_view install_tag,
                                                   const std::string& folder, std::string_view component_version);
    // "yyyymmdd" of the running program's build (its link time stamp, or the
    // file's last-write date when the header carries none).
    static std::string ProgramBuildDate();

private:
    Status SaveLocked();
    void NoteFields(int type, const std::string& version);

    mutable std::mutex lock_;
    VersionRecordsDoc doc_;
    std::string path_;
    std::string disk_identifier_;
    std::string ud_part_version_;
    std::string local_pe_version_;
    std::string pe_files_version_;
    std::map<int, std::string> version_list_;
    std::string build_date_;
    Places places_;
    LoadVersions on_load_versions_;
    RegistryMirror registry_mirror_;
};

}  // namespace kv
