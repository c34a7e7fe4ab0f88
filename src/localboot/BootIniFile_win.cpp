/*
 * Reads boot.ini with the general file reader and parses it in the system ANSI code page. An edit
 * reads, parses, edits, serializes and compares, and writes atomically only when the bytes differ.
 * After a write it restores the file's earlier attributes. The attributes are read first, so a
 * missing path or a directory fails before any read.
 */
#include "localboot/BootIniFile.h"

#include <windows.h>

#include "base/File.h"
#include "base/IniFile.h"
#include "base/Log.h"
#include "base/Win.h"

namespace kv {

Result<BootIniDocument> ReadBootIni(const std::string& path) {
    const Result<std::string> bytes = ReadFileBytes(path);
    if (!bytes) return Result<BootIniDocument>::Fail(bytes.error);
    return Result<BootIniDocument>::Ok(BootIniDocument::Parse(*bytes, SystemAnsiCodec()));
}

Status EditBootIni(const std::string& path, const std::function<Status(BootIniDocument&)>& edit) {
    const std::wstring wide = ToWide(path);
    const DWORD attributes = GetFileAttributesW(wide.c_str());
    if (attributes == INVALID_FILE_ATTRIBUTES || (attributes & FILE_ATTRIBUTE_DIRECTORY))
        return Status::Fail(LastErrorText("Cannot find " + path));
    const Result<std::string> bytes = ReadFileBytes(path);
    if (!bytes) return Status::Fail(bytes.error);
    BootIniDocument doc = BootIniDocument::Parse(*bytes, SystemAnsiCodec());
    // A refused edit comes back with the path added, before anything is serialized, so the file is
    // not touched.
    if (Status s = edit(doc); !s) return Status::Fail(s.error + " (" + path + ")");
    const std::string out = doc.Serialize(SystemAnsiCodec());
    // Identical bytes mean nothing to do: no write, no attribute reset and no log line.
    if (out == *bytes) return Status::Ok();
    if (Status s = WriteFileAtomic(path, out); !s) return s;
    // The replacement is a new file: it gets read-only (which the move had
    // to clear) and whatever else the old one carried back.
    const DWORD keep = attributes & (FILE_ATTRIBUTE_READONLY | FILE_ATTRIBUTE_HIDDEN | FILE_ATTRIBUTE_SYSTEM |
                                     FILE_ATTRIBUTE_ARCHIVE);
    // Only the four kept attributes come back; when the old file carried none of them,
    // FILE_ATTRIBUTE_NORMAL is set instead of an empty mask.
    if (!SetFileAttributesW(wide.c_str(), keep ? keep : FILE_ATTRIBUTE_NORMAL))
        return Status::Fail(LastErrorText("Cannot give " + path + " its attributes back"));
    LogInfo("boot.ini changed: " + path);
    return Status::Ok();
}

Status SetBootIniValue(const std::string& path, std::string_view section, std::string_view key,
                       std::string_view value) {
    return EditBootIni(path, [&](BootIniDocument& doc) { return doc.Set(section, key, value, SystemAnsiCodec()); });
}

Status DeleteBootIniKey(const std::string& path, std::string_view section, std::string_view key) {
    return EditBootIni(path, [&](BootIniDocument& doc) {
        bool changed = false;
        // Whether a key was removed is not passed on: EditBootIni decides on writing by comparing
        // the serialized bytes.
        return doc.DeleteKey(section, key, changed);
    });
}

}  // namespace kv
