// Any builder output is judged without a crash, and "Done." counts exactly
// when a line of it is that word (case and surrounding blanks ignored). Any
// bytes treated as an image file are judged by the three identifier places
// only. After NUL bytes the input also gives a source folder, an image path
// and a label: each reaches the builder as one argument, exactly (the source
// without its trailing backslashes).
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/Quote.h"
#include "base/Text.h"
#include "localboot/IsoCommands.h"

namespace {

void Check(bool condition) {
    if (!condition) std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string_view input(reinterpret_cast<const char*>(data), size);
    std::vector<std::string> parts;
    for (std::size_t start = 0;;) {
        const std::size_t nul = input.find('\0', start);
        parts.emplace_back(input.substr(start, nul == std::string_view::npos ? std::string_view::npos : nul - start));
        if (nul == std::string_view::npos) break;
        start = nul + 1;
    }
    const std::string& text = parts[0];

    bool done = false;
    for (const std::string& line : kv::Split(text, '\n')) {
        std::string l = line;
        for (char& c : l)
            if (c == '\r') c = '\n';
        for (const std::string& piece : kv::Split(l, '\n'))
            if (kv::SameText(kv::Trim(piece), "Done.")) done = true;
    }
    Check(kv::OutputSaysDone(text) == done);

    auto read = [&text](std::uint64_t offset, std::size_t count) -> std::optional<std::string> {
        if (offset >= text.size()) return std::nullopt;
        return text.substr(static_cast<std::size_t>(offset), count);
    };
    bool iso = false;
    if (text.size() >= kv::kIsoMinimumSize) {
        for (std::uint64_t at : kv::kIsoIdentifierOffsets) {
            const std::string id = text.substr(static_cast<std::size_t>(at), 5);
            if (id == "CD001" || id == "BEA01") iso = true;
        }
    }
    Check(kv::LooksLikeIsoImage(text.size(), read) == iso);

    if (parts.size() >= 4) {
        const std::string& source = parts[1];
        const std::string& image = parts[2];
        const std::string& label = parts[3];
        std::string trimmed = source;
        while (trimmed.size() > 1 && (trimmed.back() == '\\' || trimmed.back() == '/')) trimmed.pop_back();
        const std::vector<std::string> args = kv::SplitCommandLine(
            kv::OscdimgDualCommand(R"(C:\Kelvarin\Data\Bin\Oscdimg\oscdimg_amd64.exe)", R"(C:\T\grldr_cd.bin)",
                                   R"(C:\Kelvarin\Data\Bin\Oscdimg\efisys.bin)", {source, image, label}));
        Check(args.size() == 12);
        Check(args[9] == "-l" + label);
        Check(args[10] == trimmed);
        Check(args[11] == image);
    }
    return 0;
}
