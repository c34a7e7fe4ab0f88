/*
 * Reads and writes one INI file on Windows, loading the whole file through IniDocument on every
 * call. Each Read method loads the file, looks up one value with Get and turns it into a typed
 * value, or returns the fallback when the value is absent. Each write goes through Modify. Modify
 * reads and parses the current file, or prepares its folder, then runs an edit callback that
 * reports whether anything changed. It writes the result back atomically, in the encoding the
 * document chooses, using the system ANSI code page. Deletes pass create as false, so they never
 * make a file that did not exist.
 */
#include "base/IniFile.h"

#include "base/File.h"
#include "base/Win.h"

namespace kv {

// Built once, on first use. Its functions pass straight through to FromAnsi and ToAnsi.
const AnsiCodec& SystemAnsiCodec() {
    static const AnsiCodec codec{[](std::string_view s) { return FromAnsi(s); },
                                 [](std::string_view s) { return ToAnsi(s); }};
    return codec;
}

// The profile API resolved a path containing ".." in its own way, so the
// program used to copy such a file to a fresh temporary file and read the
// copy. We open the file with CreateFileW, which resolves ".." like any other
// path, and parse the bytes ourselves: no copy is needed.
IniDocument IniFile::Load() const {
    const Result<std::string> bytes = ReadFileBytes(path_);
    // Any read failure, a missing file included, gives an empty document, so every lookup returns
    // its default.
    if (!bytes) return IniDocument();
    return IniDocument::Parse(*bytes, SystemAnsiCodec());
}

template <class Edit>
Status IniFile::Modify(Edit&& edit, bool create) {
    const bool exists = FileExists(path_);
    // Without create, a missing file means there is nothing to remove, and that counts as success.
    if (!exists && !create) return Status::Ok();
    IniDocument doc;
    if (exists) {
        // A file we cannot read is never replaced by one holding only our key.
        const Result<std::string> bytes = ReadFileBytes(path_);
        if (!bytes) return Status::Fail(bytes.error);
        doc = IniDocument::Parse(*bytes, SystemAnsiCodec());
    } else {
        // The folder is only made for a new file. An empty parent folder, a bare file name, skips
        // this step.
        const std::string folder = ParentFolder(path_);
        if (!folder.empty() && !ForceDirectories(folder))
            return Status::Fail("Cannot create the folder " + folder + " for " + path_);
    }
    bool changed = false;
    if (Status s = edit(doc, changed); !s) return s;
    // An edit that changed nothing leaves the file on disk as it was.
    if (!changed) return Status::Ok();
    return WriteFileAtomic(path_, doc.Serialize(SystemAnsiCodec()));
}

std::string IniFile::ReadString(std::string_view section, std::string_view key, std::string_view fallback) const {
    const std::optional<std::string> v = Load().Get(section, key);
    return v ? *v : std::string(fallback);
}

std::int64_t IniFile::ReadInteger(std::string_view section, std::string_view key, std::int64_t fallback) const {
    const std::optional<std::string> v = Load().Get(section, key);
    // A present but unparsable value is handed to the parser along with the fallback, and the
    // parser decides the result.
    return v ? ParseInteger(*v, fallback) : fallback;
}

double IniFile::ReadReal(std::string_view section, std::string_view key, double fallback) const {
    const std::optional<std::string> v = Load().Get(section, key);
    return v ? ParseReal(*v, fallback) : fallback;
}

bool IniFile::ReadBool(std::string_view section, std::string_view key, bool fallback) const {
    const std::optional<std::string> v = Load().Get(section, key);
    return v ? ParseBool(*v, fallback) : fallback;
}

DateTime IniFile::ReadDateTime(std::string_view section, std::string_view key, const DateTime& fallback) const {
    const std::optional<std::string> v = Load().Get(section, key);
    return v ? ParseDateTime(*v, fallback) : fallback;
}

DateTime IniFile::ReadDate(std::string_view section, std::string_view key, const DateTime& fallback) const {
    const std::optional<std::string> v = Load().Get(section, key);
    return v ? ParseDate(*v, fallback) : fallback;
}

DateTime IniFile::ReadTime(std::string_view section, std::string_view key, const DateTime& fallback) const {
    const std::optional<std::string> v = Load().Get(section, key);
    return v ? ParseTime(*v, fallback) : fallback;
}

Status IniFile::WriteString(std::string_view section, std::string_view key, std::string_view value) {
    return Modify(
        [&](IniDocument& doc, bool& changed) {
            Status s = doc.Set(section, key, value);
            // A failed Set leaves the document unchanged, so changed being false stops Modify from
            // writing.
            changed = s.ok;
            if (!s) s.error += " (" + path_ + ")";
            return s;
        },
        true);
}

Status IniFile::WriteInteger(std::string_view section, std::string_view key, std::int64_t value) {
    return WriteString(section, key, FormatInteger(value));
}

Status IniFile::WriteReal(std::string_view section, std::string_view key, double value) {
    const std::string text = FormatReal(value);
    // FormatReal returning an empty string is the failure signal. It is checked before
    // WriteString, so the file is never touched.
    if (text.empty()) return Status::Fail("Not a finite number for " + std::string(key) + " in " + path_);
    return WriteString(section, key, text);
}

Status IniFile::WriteBool(std::string_view section, std::string_view key, bool value) {
    return WriteString(section, key, FormatBool(value));
}

Status IniFile::WriteDateTime(std::string_view section, std::string_view key, const DateTime& value) {
    const std::string text = FormatDateTime(value);
    // An empty result from the formatter means invalid fields, and the file is not read or
    // written.
    if (text.empty()) return Status::Fail("Invalid date and time for " + std::string(key) + " in " + path_);
    return WriteString(section, key, text);
}

Status IniFile::WriteDate(std::string_view section, std::string_view key, const DateTime& value) {
    const std::string text = FormatDate(value);
    if (text.empty()) return Status::Fail("Invalid date for " + std::string(key) + " in " + path_);
    return WriteString(section, key, text);
}

Status IniFile::WriteTime(std::string_view section, std::string_view key, const DateTime& value) {
    const std::string text = FormatTime(value);
    if (text.empty()) return Status::Fail("Invalid time for " + std::string(key) + " in " + path_);
    return WriteString(section, key, text);
}

bool IniFile::SectionExists(std::string_view section) const { return Load().SectionExists(section); }

bool IniFile::ValueExists(std::string_view section, std::string_view key) const {
    return Load().KeyExists(section, key);
}

Status IniFile::DeleteKey(std::string_view section, std::string_view key) {
    return Modify(
        [&](IniDocument& doc, bool& changed) {
            // A key that was not present changes nothing, so the file is not rewritten and the
            // call still returns Ok.
            changed = doc.DeleteKey(section, key);
            return Status::Ok();
        },
        false);
}

Status IniFile::EraseSection(std::string_view section) {
    return Modify(
        [&](IniDocument& doc, bool& changed) {
            // As with DeleteKey, a missing file or missing section returns Ok without writing.
            changed = doc.DeleteSection(section);
            return Status::Ok();
        },
        false);
}

std::vector<std::string> IniFile::ReadSections() const { return Load().Sections(); }

std::vector<std::string> IniFile::ReadSection(std::string_view section) const { return Load().Keys(section); }

std::vector<std::pair<std::string, std::string>> IniFile::ReadSectionValues(std::string_view section) const {
    return Load().Values(section);
}

}  // namespace kv
