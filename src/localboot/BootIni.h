#pragma once
// boot.ini, the boot menu of Windows before Vista, read and edited by the
// program's INI rules (Ini.h) - with one difference that matters: the boot
// loader reads the file in the ANSI code page and nothing else. So the file
// is always read in that code page and written back in it, byte for byte
// where nothing changed; a value the code page cannot hold is refused (the
// INI layer would rescue such a file by turning it into UTF-16, which the
// boot loader cannot read, leaving the computer without a boot menu).
// Windows-free; BootIniFile_win.cpp puts it on disk.
#include <optional>
#include <string>
#include <string_view>

#include "base/Ini.h"
#include "base/Result.h"

namespace kv {

class BootIniDocument {
public:
    // Never fails: a file with a byte-order mark, or with bytes the code page
    // does not map back to themselves, is read as well as it can be but
    // refuses every edit (Editable() is false).
    static BootIniDocument Parse(std::string_view bytes, const AnsiCodec& ansi);

    bool Editable() const { return editable_; }
    const std::string& Refusal() const { return refusal_; }  // why not, when not Editable()

    std::optional<std::string> Get(std::string_view section, std::string_view key) const;
    bool KeyExists(std::string_view section, std::string_view key) const;

    // Fails (document unchanged) when the document is not editable, when the
    // INI rules refuse the name or value, or when the code page cannot hold it.
    Status Set(std::string_view section, std::string_view key, std::string_view value, const AnsiCodec& ansi);
    // ok when the key is gone afterwards; `changed` tells whether it was there.
    Status DeleteKey(std::string_view section, std::string_view key, bool& changed);

    // The file's bytes in the ANSI code page.
    std::string Serialize(const AnsiCodec& ansi) const;

private:
    IniDocument doc_;
    bool editable_ = true;
    std::string refusal_;
};

// The key of the program's line in section "operating systems": the loader
// file at the root of the system partition, which the boot loader of these
// Windows versions always calls C: (for example C:\grkvr).
std::string BootIniMenuKey(std::string_view loader_name);

inline constexpr std::string_view kBootLoaderSection = "boot loader";
inline constexpr std::string_view kOperatingSystemsSection = "operating systems";

}  // namespace kv
