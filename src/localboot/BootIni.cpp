/*
 * Keeps boot.ini as an IniDocument held in UTF-8, while the file itself stays in the ANSI code
 * page. Parse converts the bytes through the AnsiCodec, or through a Latin-1 fallback when the
 * codec has no functions. It decides once whether the document may be edited and records the
 * reason when it may not. Set and DeleteKey consult that flag, and Serialize converts the INI text
 * back through the same codec.
 */
#include "localboot/BootIni.h"

#include "base/Text.h"

namespace kv {
namespace {

constexpr std::string_view kUtf8Bom = "\xEF\xBB\xBF";

std::string ToUtf8(const AnsiCodec& ansi, std::string_view bytes) {
    if (ansi.to_utf8) return ansi.to_utf8(bytes);
    // No code page (the fuzzer): Latin-1, which maps every byte both ways.
    std::u16string units;
    // The fallback turns each byte into the UTF-16 unit of the same value, so 0xE9 becomes U+00E9.
    for (char c : bytes) units.push_back(static_cast<unsigned char>(c));
    return Utf16ToUtf8(units);
}

std::string FromUtf8(const AnsiCodec& ansi, std::string_view text) {
    if (ansi.from_utf8) return ansi.from_utf8(text);
    std::string out;
    // A unit above 0xFF has no byte in the fallback and becomes "?".
    for (const char16_t u : Utf8ToUtf16(text)) out.push_back(u < 0x100 ? static_cast<char>(u) : '?');
    return out;
}

bool SurvivesCodePage(const AnsiCodec& ansi, std::string_view text) {
    // True only when the round trip gives the same text back. With the fallback, "é" passes, while
    // "€" returns as "?" and fails.
    return ToUtf8(ansi, FromUtf8(ansi, text)) == text;
}

}  // namespace

BootIniDocument BootIniDocument::Parse(std::string_view bytes, const AnsiCodec& ansi) {
    BootIniDocument d;
    // FF FE opens UTF-16 text and EF BB BF opens UTF-8. Either is handed to the INI layer as raw
    // bytes and locked, because such a file is not in the code page.
    if (bytes.substr(0, 2) == "\xFF\xFE" || bytes.substr(0, 3) == kUtf8Bom) {
        d.doc_ = IniDocument::Parse(bytes, ansi);
        d.editable_ = false;
        d.refusal_ = "boot.ini is not in the code page the boot loader reads";
        return d;
    }
    const std::string text = ToUtf8(ansi, bytes);
    // Never let the INI layer guess: double-byte text can look like UTF-8.
    // Behind a UTF-8 mark the text is taken as it is; we write the bytes ourselves.
    d.doc_ = IniDocument::Parse(std::string(kUtf8Bom) + text, ansi);
    // Converting back must reproduce the original bytes exactly; otherwise serializing would alter
    // them, so the document can be read but is locked.
    if (FromUtf8(ansi, text) != bytes) {
        // Rewriting would change lines nobody asked us to touch.
        d.editable_ = false;
        d.refusal_ = "boot.ini holds bytes the system code page cannot keep";
    }
    return d;
}

std::optional<std::string> BootIniDocument::Get(std::string_view section, std::string_view key) const {
    return doc_.Get(section, key);
}

bool BootIniDocument::KeyExists(std::string_view section, std::string_view key) const {
    return doc_.KeyExists(section, key);
}

Status BootIniDocument::Set(std::string_view section, std::string_view key, std::string_view value,
                            const AnsiCodec& ansi) {
    if (!editable_) return Status::Fail(refusal_);
    // All three parts are checked before anything changes, so a refusal leaves the document as it
    // was.
    for (const std::string_view text : {section, key, value}) {
        if (!SurvivesCodePage(ansi, text))
            return Status::Fail("boot.ini cannot hold \"" + std::string(text) +
                                "\": the system code page has no characters for it");
    }
    return doc_.Set(section, key, value);
}

Status BootIniDocument::DeleteKey(std::string_view section, std::string_view key, bool& changed) {
    changed = false;
    // A missing key counts as success before the editable check, so removing an absent key
    // succeeds even on a locked document.
    if (!doc_.KeyExists(section, key)) return Status::Ok();
    if (!editable_) return Status::Fail(refusal_);
    changed = doc_.DeleteKey(section, key);
    return Status::Ok();
}

std::string BootIniDocument::Serialize(const AnsiCodec& ansi) const { return FromUtf8(ansi, doc_.Text()); }

std::string BootIniMenuKey(std::string_view loader_name) { return "C:\\" + std::string(loader_name); }

}  // namespace kv
