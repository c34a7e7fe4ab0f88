#pragma once
// The command lines of the boot configuration editor (bcdedit.exe) and the
// rules that read its answers. Windows-free, so every command line is checked
// against a golden text and the output rules are fuzzed.
//
// The editor reads its command line by the standard Windows rules, so every
// text the program puts into it (store paths, descriptions, values,
// identifiers) goes through those rules: a description with blanks or quotes,
// or a path that ends in a backslash, arrives as one argument and unchanged.
#include <cstdint>
#include <string>
#include <string_view>

namespace kv::bcd {

// Identifiers the program owns, as the editor prints them.
inline constexpr std::string_view kLocalModeEntry = "{287B6FE4-E934-4199-A32E-DAB43F1AF9ED}";
inline constexpr std::string_view kRamdiskOptions = "{2CA8B68D-4E8B-41FB-841C-A4E3D2659E0D}";
// The loader entry of the store that ships with the PE boot kit.
inline constexpr std::string_view kPEStoreEntry = "{1C047ABA-C8FA-4A4D-9D84-E6933E246AE4}";
// Well-known names of the editor.
inline constexpr std::string_view kBootMgr = "{bootmgr}";
inline constexpr std::string_view kCurrent = "{current}";
inline constexpr std::string_view kDefault = "{default}";
// What {bootmgr} is in a verbose listing.
inline constexpr std::string_view kBootMgrGuid = "{9dea862c-5cdd-4e70-acc1-f32b344d4795}";

// Quoted even when nothing in it needs quotes (the command formats put
// descriptions, store paths and values in quotes), with the backslashes in
// front of a quote - the closing one included - doubled.
std::string QuoteAlways(std::string_view text);

// "{xxxxxxxx-xxxx-xxxx-xxxx-xxxxxxxxxxxx}" in either case.
bool IsGuidIdentifier(std::string_view id);
// The entries no loop of the program may ever delete: the boot manager, the
// running system's loader and the default entry, by name or (the boot
// manager) by its fixed identifier.
bool IsProtectedIdentifier(std::string_view id);

// The command lines. `editor` is the full path of bcdedit.exe; `store` is a
// store file, or empty for the computer's own store.
class CommandBuilder {
public:
    CommandBuilder(std::string editor, std::string store);

    std::string Copy(std::string_view source_id, std::string_view description) const;
    // Each part only when given; " /device" when the id holds a "-" and no
    // application type is given (a device-options entry with a fixed id).
    std::string Create(std::string_view id, std::string_view description, std::string_view application) const;
    std::string SetDefault(std::string_view id) const;
    std::string Delete(std::string_view id) const;
    std::string DeleteValue(std::string_view id, std::string_view element) const;
    std::string SetValue(std::string_view id, std::string_view element, std::string_view value) const;
    std::string AddLast(std::string_view id) const;
    std::string Timeout(std::uint8_t seconds) const;
    std::string Enumerate(bool all, bool verbose) const;
    // Always the computer's own store: the export has no store option.
    std::string Export(std::string_view file) const;

private:
    std::string Head() const;  // "editor" plus the store option

    std::string editor_;
    std::string store_option_;
};

// How one editor command went, read from its whole output: a command that
// worked prints exactly one line; anything longer is a failure whose last line
// says why; no output at all is a failure too.
struct Verdict {
    bool ok = false;
    std::string last_line;  // the reason of a failure with output
};
Verdict CheckOutput(std::string_view output);

// The identifier inside an editor answer ("The entry {…} was successfully
// created."): from the first "{" up to and including the next "}"; empty when
// there is none.
std::string CutIdentifier(std::string_view output);

}  // namespace kv::bcd
