/*
 * Builds oscdimg and OSFMount command lines as plain strings: the tool is quoted as a program, and
 * every other argument is quoted except the OSFMount drive. It also judges a tool's output line by
 * line. The ISO test reads five bytes at each identifier offset through the caller's callback and
 * accepts the first match.
 */
#include "localboot/IsoCommands.h"

#include "base/Quote.h"
#include "base/Text.h"

namespace kv {
namespace {

std::string Q(std::string_view text) { return QuoteArgAlways(text); }

// The builder is given its source folder without the trailing backslash.
std::string SourceFolder(std::string_view folder) {
    while (folder.size() > 1 && (folder.back() == '\\' || folder.back() == '/')) folder.remove_suffix(1);
    return std::string(folder);
}

std::string Tail(const IsoSource& source) {
    // The quoted label directly follows -l without a space; the folder and image follow, each
    // quoted and separated by one blank.
    return " -l" + Q(source.label) + " " + Q(SourceFolder(source.folder)) + " " + Q(source.iso);
}

}  // namespace

std::string OscdimgBiosCommand(const std::string& tool, const std::string& grldr, const IsoSource& source) {
    return QuoteProgram(tool) + " -m -o -h -n -b" + Q(grldr) + Tail(source);
}

std::string OscdimgUdfCommand(const std::string& tool, const std::string& etfsboot, const IsoSource& source) {
    return QuoteProgram(tool) + " -m -o -h -u1 -udfver102 -b" + Q(etfsboot) + Tail(source);
}

std::string OscdimgDualCommand(const std::string& tool, const std::string& bios_boot, const std::string& efisys,
                               const IsoSource& source) {
    // Both boot entries sit inside one -bootdata argument, separated by '#', each boot file quoted
    // right after its b.
    return QuoteProgram(tool) + " -h -m -o -d -g -c -n -bootdata:2#p0,e,b" + Q(bios_boot) + "#pEF,e,b" + Q(efisys) +
           Tail(source);
}

std::string OsfMountMountCommand(const std::string& tool, const std::string& image, const std::string& drive) {
    return QuoteProgram(tool) + " -a -t file -f " + Q(image) + " -m " + drive;
}

std::string OsfMountUnmountCommand(const std::string& tool, const std::string& drive) {
    return QuoteProgram(tool) + " -D -m " + drive;
}

bool OutputSaysDone(std::string_view output) {
    std::size_t start = 0;
    // Using <= lets the loop also look at the empty piece after a trailing line break; start
    // passes the size only after the last piece, which ends the loop. CRLF gives an empty piece
    // between CR and LF, which never matches.
    while (start <= output.size()) {
        std::size_t end = output.find_first_of("\r\n", start);
        if (end == std::string_view::npos) end = output.size();
        if (SameText(Trim(std::string(output.substr(start, end - start))), "Done.")) return true;
        start = end + 1;
    }
    return false;
}

bool LooksLikeIsoImage(std::uint64_t size,
                       const std::function<std::optional<std::string>(std::uint64_t, std::size_t)>& read) {
    // Files too short to hold the last identifier are rejected without any read.
    if (size < kIsoMinimumSize) return false;
    for (std::uint64_t offset : kIsoIdentifierOffsets) {
        const std::optional<std::string> id = read(offset, 5);
        if (id && (*id == "CD001" || *id == "BEA01")) return true;
    }
    return false;
}

}  // namespace kv
