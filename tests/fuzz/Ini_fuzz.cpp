// Any bytes parse into a document whose text is valid UTF-8; an untouched
// UTF-8 or UTF-16 document serialises to text that parses back the same; a
// value that Set accepts reads back exactly, also after a save and reload,
// and deleting it makes it absent.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include "base/Ini.h"
#include "base/Text.h"

namespace {

void Check(bool condition) {
    if (!condition) std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string_view input(reinterpret_cast<const char*>(data), size);
    // The first line of the input (up to '|') names section, key and value
    // to set; the rest is the file.
    const std::size_t bar = input.find('|');
    const std::string_view request = bar == std::string_view::npos ? std::string_view() : input.substr(0, bar);
    const std::string_view bytes = bar == std::string_view::npos ? input : input.substr(bar + 1);

    const kv::AnsiCodec latin1{};  // the document's own fallback: Latin-1
    kv::IniDocument doc = kv::IniDocument::Parse(bytes, latin1);
    const std::string text = doc.Text();
    Check(kv::IsValidUtf8(text));

    const std::string saved = doc.Serialize(latin1);
    const kv::IniDocument reloaded = kv::IniDocument::Parse(saved, latin1);
    Check(reloaded.Text() == text || saved.empty());
    for (const std::string& section : doc.Sections()) {
        Check(reloaded.SectionExists(section));
        for (const auto& [key, value] : doc.Values(section)) {
            Check(doc.Get(section, key) == value);
            Check(reloaded.Get(section, key) == value);
        }
    }

    const std::vector<std::string> parts = kv::Split(request, ',');
    if (parts.size() < 3) return 0;
    const std::string& section = parts[0];
    const std::string& key = parts[1];
    const std::string& value = parts[2];
    if (!doc.Set(section, key, value).ok) {
        Check(doc.Text() == text);
        return 0;
    }
    Check(doc.Get(section, key) == value);
    Check(doc.KeyExists(section, key));
    const kv::IniDocument after_save = kv::IniDocument::Parse(doc.Serialize(latin1), latin1);
    Check(after_save.Get(section, key) == value);

    Check(doc.DeleteKey(section, key));
    Check(!doc.KeyExists(section, key));
    Check(doc.SectionExists(section));
    Check(doc.DeleteSection(section));
    Check(!doc.SectionExists(section));
    return 0;
}
