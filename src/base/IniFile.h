#pragma once
// Typed access to one INI file on disk (Windows). The text rules and the
// encoding choices are those of IniDocument (Ini.h); the text forms of the
// typed values are those of Typed.h.
//
// Every read loads the file again (settings files are small and other
// programs edit them), and a missing file, section or key gives the default.
// Every write reads the current file, changes one thing and replaces the file
// through WriteFileAtomic: the folder is created when missing and a
// read-only file is made writable first.
#include <cstdint>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "base/Ini.h"
#include "base/Result.h"
#include "base/Typed.h"

namespace kv {

// The ANSI code page of this system (FromAnsi / ToAnsi).
const AnsiCodec& SystemAnsiCodec();

class IniFile {
public:
    explicit IniFile(std::string path) : path_(std::move(path)) {}
    const std::string& path() const { return path_; }

    std::string ReadString(std::string_view section, std::string_view key, std::string_view fallback) const;
    std::int64_t ReadInteger(std::string_view section, std::string_view key, std::int64_t fallback) const;
    double ReadReal(std::string_view section, std::string_view key, double fallback) const;
    bool ReadBool(std::string_view section, std::string_view key, bool fallback) const;
    DateTime ReadDateTime(std::string_view section, std::string_view key, const DateTime& fallback) const;
    DateTime ReadDate(std::string_view section, std::string_view key, const DateTime& fallback) const;
    DateTime ReadTime(std::string_view section, std::string_view key, const DateTime& fallback) const;

    Status WriteString(std::string_view section, std::string_view key, std::string_view value);
    Status WriteInteger(std::string_view section, std::string_view key, std::int64_t value);
    Status WriteReal(std::string_view section, std::string_view key, double value);  // fails for inf/nan
    Status WriteBool(std::string_view section, std::string_view key, bool value);
    // These fail for invalid fields (see IsValidDate / IsValidTime).
    Status WriteDateTime(std::string_view section, std::string_view key, const DateTime& value);
    Status WriteDate(std::string_view section, std::string_view key, const DateTime& value);
    Status WriteTime(std::string_view section, std::string_view key, const DateTime& value);

    bool SectionExists(std::string_view section) const;
    bool ValueExists(std::string_view section, std::string_view key) const;
    // ok when the key (every duplicate of it) is gone afterwards, also when it
    // never existed; a missing file is not created.
    Status DeleteKey(std::string_view section, std::string_view key);
    Status EraseSection(std::string_view section);

    std::vector<std::string> ReadSections() const;
    std::vector<std::string> ReadSection(std::string_view section) const;  // key names
    std::vector<std::pair<std::string, std::string>> ReadSectionValues(std::string_view section) const;

    // The whole document, for several reads in a row (an empty document when
    // the file is missing or cannot be read).
    IniDocument Load() const;

private:
    template <class Edit> Status Modify(Edit&& edit, bool create);

    std::string path_;
};

}  // namespace kv
