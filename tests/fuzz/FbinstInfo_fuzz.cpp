// Any output of the hidden-area tool reads without a crash: an error text is
// one trimmed line, names and values are trimmed, sizes stay non-negative
// sector counts whose byte total does not overflow, a file's time is either
// a valid date-time or all zero. A file line cut into fields joins back into
// the same line, and the files found, written out again as the tool lists
// them, read back as the same files. The success rules nest: printing
// nothing is also "only progress dots", and the lock refusal is an error
// whose text is the lock message.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>
#include <vector>

#include "base/Text.h"
#include "base/Typed.h"
#include "usbmaker/FbinstInfo.h"

namespace {

namespace fb = kv::fbinst;

void Check(bool condition) {
    if (!condition) std::abort();
}

bool OneTrimmedLine(const std::string& s) {
    return s.find_first_of("\r\n") == std::string::npos && kv::Trim(s) == s;
}

std::string Quote(const std::string& name) {
    std::string out = "\"";
    for (const char c : name) {
        out += c;
        if (c == '"') out += '"';
    }
    return out + "\"";
}

std::string Render(const std::vector<fb::AreaFile>& files) {
    std::string out = "primary data size: 16384\r\nextended data size: 0\r\nfiles:\r\n";
    int i = 0;
    for (const fb::AreaFile& f : files) {
        const bool valid = kv::IsValidDateTime(f.time);
        out += std::to_string(i++) + " p 0 0 " + Quote(f.name) + " - " + std::to_string(f.size) + " [" +
               (valid ? kv::FormatDate(f.time) : std::string("0000-00-00")) + " " +
               (valid ? kv::FormatTime(f.time) : std::string("00:00:00")) + "]\r\n";
    }
    return out;
}

bool SameFiles(const std::vector<fb::AreaFile>& a, const std::vector<fb::AreaFile>& b) {
    if (a.size() != b.size()) return false;
    for (std::size_t i = 0; i < a.size(); ++i)
        if (a[i].name != b[i].name || a[i].size != b[i].size || !(a[i].time == b[i].time)) return false;
    return true;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string_view text(reinterpret_cast<const char*>(data), size);

    if (const auto error = fb::ErrorText(text)) Check(OneTrimmedLine(*error));

    const fb::NameValues lines = fb::ReadNameValues(text);
    for (const auto& [name, value] : lines) {
        Check(OneTrimmedLine(name) && name.find(':') == std::string::npos);
        Check(OneTrimmedLine(value));
    }
    const fb::AreaSize area = fb::ReadAreaSize(lines);
    Check(area.primary_sectors >= 0 && area.extended_sectors >= 0);
    Check(area.Bytes() >= 0 && area.Bytes() / fb::kSectorSize == area.primary_sectors + area.extended_sectors);
    if (!fb::HasArea(lines)) Check(!fb::ValueOf(lines, "primary data size") || !fb::ValueOf(lines, "extended data size"));

    const std::vector<fb::AreaFile> files = fb::ReadFiles(text);
    for (const fb::AreaFile& f : files) {
        Check(f.size >= 0);
        Check(f.name.find_first_of("\r\n") == std::string::npos);
        Check(kv::IsValidDateTime(f.time) || f.time == kv::DateTime{});
    }
    Check(SameFiles(files, fb::ReadFiles(Render(files))));

    const std::string_view first = text.substr(0, text.find_first_of("\r\n"));
    const std::vector<std::string> fields = fb::SplitFileLine(first);
    std::string joined;
    for (std::size_t i = 0; i < fields.size(); ++i) joined += (i ? " " : "") + fields[i];
    Check(joined == first);
    for (const std::string& field : fields) Check(fb::Unquote(field).size() <= field.size());

    const std::string name = fb::AreaName(text);
    Check(name.size() == text.size() && name.find('\\') == std::string::npos);

    if (fb::Silent(text)) Check(fb::OnlyProgress(text));
    if (fb::IsLockError(text)) {
        const auto error = fb::ErrorText(text);
        Check(error && kv::SameText(*error, "can't lock disk"));
    }
    return 0;
}
