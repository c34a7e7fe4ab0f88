/*
 * Turns Windows version numbers, product names and drive facts into display names, a data drive, a
 * free drive letter and an exFAT verdict, without calling Windows itself. Callers gather the
 * facts. The write probe and the driver check come in as callbacks and are called only when the
 * answer depends on them.
 */
#include "base/os/SystemDecisions.h"

#include "base/Text.h"

namespace kv {
namespace {

// Case-insensitive removal of every occurrence (ASCII folding is enough:
// product names are Latin).
std::string RemoveAllText(std::string s, std::string_view what) {
    if (what.empty()) return s;
    const std::string lower_what = LowerAscii(what);
    std::size_t pos = 0;
    while ((pos = LowerAscii(s).find(lower_what, pos)) != std::string::npos) s.erase(pos, what.size());
    return s;
}

bool LetterInList(char letter, std::string_view list) {
    for (const std::string& item : Split(list, ',')) {
        const std::string t = Trim(item);
        // Only the first character of each trimmed item counts, so "D", "d:" and "D:\" all name
        // drive D.
        if (!t.empty() && AsciiUpper(t[0]) == AsciiUpper(letter)) return true;
    }
    return false;
}

}  // namespace

std::string OSNameFor(const WindowsVersion& v) {
    const bool server = v.server;
    if (v.major == 5) {
        if (v.minor == 0) return "Windows 2000";
        if (v.minor == 1) return "Windows XP";
        if (v.minor == 2) return v.server_r2 ? "Windows Server 2003 R2" : "Windows Server 2003";
    } else if (v.major == 6) {
        switch (v.minor) {
            case 0: return server ? "Windows Server 2008" : "Windows Vista";
            case 1: return server ? "Windows Server 2008 R2" : "Windows 7";
            case 2: return server ? "Windows Server 2012" : "Windows 8";
            case 3: return server ? "Windows Server 2012 R2" : "Windows 8.1";
            default: break;
        }
    } else if (v.major == 10 && v.minor == 0) {
        return server ? "Windows Server 2016 Technical Preview" : "Windows 10";
    }
    return "Unknown";
}

std::string OSShortNameFor(std::string_view product_name) {
    // "Windows Server" first, or "Windows Server 2008" would leave "Server".
    const std::string rest = Trim(RemoveAllText(RemoveAllText(std::string(product_name), "Windows Server"), "Windows"));
    // Example: "Windows Server 2008 R2 Enterprise" becomes "2008 R2 Enterprise" and then "2008";
    // "Windows 7 Professional" gives "7".
    const std::size_t blank = rest.find(' ');
    return blank == std::string::npos ? rest : rest.substr(0, blank);
}

std::string ChooseDataDrive(const std::vector<DriveFacts>& drives, char windows_drive, std::string_view inst_letters,
                            const std::function<bool(const std::string& root)>& writable) {
    const bool by_list = !Trim(inst_letters).empty();
    // The second pass runs only when the first found nothing, so the Windows drive wins only when
    // no other drive qualifies.
    for (const bool allow_windows_drive : {false, true}) {
        const DriveFacts* best = nullptr;
        for (const DriveFacts& d : drives) {
            if (!allow_windows_drive && AsciiUpper(d.letter) == AsciiUpper(windows_drive)) continue;
            if (!d.ready) continue;
            if (by_list ? !LetterInList(d.letter, inst_letters) : d.type != DriveType::Fixed) continue;
            // Strictly more: the earlier of two equal drives stays. The
            // write probe creates a file, so it runs only for a would-be winner.
            if (best && d.free_for_caller <= best->free_for_caller) continue;
            if (writable && !writable(d.Root())) continue;
            best = &d;
        }
        if (best) return best->Root();
    }
    return {};
}

std::string FreeDriveLetter(const std::vector<DriveFacts>& drives) {
    // A and B are never offered. A later entry for the same letter overrides an earlier one.
    for (char letter = 'C'; letter <= 'Z'; ++letter) {
        const DriveFacts* found = nullptr;
        for (const DriveFacts& d : drives)
            if (AsciiUpper(d.letter) == letter) found = &d;
        // An empty card-reader slot holds its letter without a medium; the
        // program may take that letter over.
        if (!found || !found->ready) return std::string(1, letter) + ":";
    }
    return {};
}

Status ExFatSupportedFor(const WindowsVersion& v, const std::function<bool()>& driver_present) {
    if (v.major >= 6) return Status::Ok();
    // Example: XP SP1 (5.1, service pack 1) fails without asking for the driver; XP SP2 and 5.2
    // depend on the callback, and a null callback counts as no driver.
    const bool before_xp_sp2 = v.major < 5 || (v.major == 5 && v.minor == 0) ||
                               (v.major == 5 && v.minor == 1 && v.service_pack < 2);
    if (before_xp_sp2) return Status::Fail("当前操作系统不支持ExFat文件系统。");
    if (driver_present && driver_present()) return Status::Ok();
    return Status::Fail("当前操作系统需要补丁KB955704的支持才能使用ExFat文件系统。");
}

}  // namespace kv
