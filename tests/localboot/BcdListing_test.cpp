// The editor's listings read into entries, and what the program concludes
// from them: local-mode status, the previous default, element values.
#include <gtest/gtest.h>

#include <cctype>
#include <string>
#include <utility>
#include <vector>

#include "localboot/BcdCommands.h"
#include "localboot/BcdListing.h"

namespace kv::bcd {
namespace {

// "bcdedit /enum all" and "/enum all /v" of one store, as the editor prints
// them: local mode installed and the default entry.
constexpr char kInstalledPlain[] =
    "\r\n"
    "Windows Boot Manager\r\n"
    "--------------------\r\n"
    "identifier              {bootmgr}\r\n"
    "device                  partition=\\Device\\HarddiskVolume1\r\n"
    "description             Windows Boot Manager\r\n"
    "locale                  zh-CN\r\n"
    "inherit                 {globalsettings}\r\n"
    "default                 {default}\r\n"
    "displayorder            {current}\r\n"
    "                        {default}\r\n"
    "toolsdisplayorder       {memdiag}\r\n"
    "timeout                 5\r\n"
    "\r\n"
    "Windows Boot Loader\r\n"
    "-------------------\r\n"
    "identifier              {current}\r\n"
    "device                  partition=C:\r\n"
    "path                    \\Windows\\system32\\winload.exe\r\n"
    "description             Windows 7\r\n"
    "\r\n"
    "Windows Boot Loader\r\n"
    "-------------------\r\n"
    "identifier              {default}\r\n"
    "device                  ramdisk=[D:]\\VODU\\10PE64.wim,{2ca8b68d-4e8b-41fb-841c-a4e3d2659e0d}\r\n"
    "path                    \\windows\\system32\\boot\\winload.exe\r\n"
    "description             Kelvarin_WinPE\r\n"
    "\r\n"
    "Device options\r\n"
    "--------------\r\n"
    "identifier              {2ca8b68d-4e8b-41fb-841c-a4e3d2659e0d}\r\n"
    "ramdisksdidevice        partition=D:\r\n"
    "ramdisksdipath          \\VODU\\Boot.sdi\r\n";

// The same store listed with /v: each {bootmgr}, {default}, {current} and similar alias is printed
// as its real braced identifier, and custom: elements appear, one of them with a continuation line
// that the parser has to drop together with it. In this pair, kLocal is the real form of {default}
// and kWin7 is the real form of {current}.
constexpr char kInstalledVerbose[] =
    "\r\n"
    "Windows Boot Manager\r\n"
    "--------------------\r\n"
    "identifier              {9dea862c-5cdd-4e70-acc1-f32b344d4795}\r\n"
    "device                  partition=\\Device\\HarddiskVolume1\r\n"
    "description             Windows Boot Manager\r\n"
    "locale                  zh-CN\r\n"
    "inherit                 {7ea2e1ac-2e61-4728-aaa3-896d9d0a9f0e}\r\n"
    "default                 {287b6fe4-e934-4199-a32e-dab43f1af9ed}\r\n"
    "displayorder            {4f2a9c10-1f6e-11e0-8d8c-c5ec4a3f7c01}\r\n"
    "                        {287b6fe4-e934-4199-a32e-dab43f1af9ed}\r\n"
    "toolsdisplayorder       {b2721d73-1db4-4c62-bf78-c548a880142d}\r\n"
    "timeout                 5\r\n"
    "custom:45000001         1\r\n"
    "\r\n"
    "Windows Boot Loader\r\n"
    "-------------------\r\n"
    "identifier              {4f2a9c10-1f6e-11e0-8d8c-c5ec4a3f7c01}\r\n"
    "device                  partition=C:\r\n"
    "path                    \\Windows\\system32\\winload.exe\r\n"
    "description             Windows 7\r\n"
    "custom:250000c2         0\r\n"
    "                        1\r\n"
    "\r\n"
    "Windows Boot Loader\r\n"
    "-------------------\r\n"
    "identifier              {287b6fe4-e934-4199-a32e-dab43f1af9ed}\r\n"
    "device                  ramdisk=[D:]\\VODU\\10PE64.wim,{2ca8b68d-4e8b-41fb-841c-a4e3d2659e0d}\r\n"
    "path                    \\windows\\system32\\boot\\winload.exe\r\n"
    "description             Kelvarin_WinPE\r\n"
    "\r\n"
    "Device options\r\n"
    "--------------\r\n"
    "identifier              {2ca8b68d-4e8b-41fb-841c-a4e3d2659e0d}\r\n"
    "ramdisksdidevice        partition=D:\r\n"
    "ramdisksdipath          \\VODU\\Boot.sdi\r\n";

constexpr char kWin7[] = "{4f2a9c10-1f6e-11e0-8d8c-c5ec4a3f7c01}";
// Appears in neither fixture listing, so lookups by it find nothing there; the Store cases below
// add it as another loader.
constexpr char kWin10[] = "{a1b2c3d4-0000-4000-8000-00000000a10a}";
// The ramdisk loader. Its device value points at the kOptions entry, and the plain listing calls
// it {default}.
constexpr char kLocal[] = "{287b6fe4-e934-4199-a32e-dab43f1af9ed}";
// The device-options entry named at the end of the ramdisk loader's device value.
constexpr char kOptions[] = "{2ca8b68d-4e8b-41fb-841c-a4e3d2659e0d}";

// A heading is the line above a row of dashes, and an element's continuation lines go into `more`.
// Default() reads the boot manager's default value exactly as printed, so the plain form gives the
// alias.
TEST(BcdListing, EntriesHeadingsAndTheMultiLineDisplayOrder) {
    const BcdListing l = ParseListing(kInstalledPlain);
    ASSERT_EQ(l.entries.size(), 4u);
    EXPECT_EQ(l.entries[0].heading, "Windows Boot Manager");
    EXPECT_EQ(l.entries[0].Identifier(), "{bootmgr}");
    EXPECT_EQ(l.Default(), "{default}");
    // Element names match regardless of case: "DisplayOrder" finds the lower-case "displayorder"
    // line.
    const BcdElement* order = l.entries[0].Find("DisplayOrder");
    ASSERT_NE(order, nullptr);
    EXPECT_EQ(order->value, "{current}");
    EXPECT_EQ(order->more, std::vector<std::string>{"{default}"});
    EXPECT_EQ(l.entries[0].Find("toolsdisplayorder")->value, "{memdiag}");
    EXPECT_EQ(l.entries[3].heading, "Device options");
    // Identifiers also match regardless of case: "{CURRENT}" finds entry 1, the Windows 7 loader.
    EXPECT_EQ(l.IndexOf("{CURRENT}"), 1u);
    EXPECT_TRUE(l.HasIdentifier());
}

// Every element whose name starts with "custom:" is removed, along with any indented lines that
// follow it.
TEST(BcdListing, CustomElementsAndTheirContinuationLinesAreDropped) {
    const BcdListing v = ParseListing(kInstalledVerbose);
    ASSERT_EQ(v.entries.size(), 4u);
    for (const BcdEntry& e : v.entries)
        for (const BcdElement& el : e.elements) EXPECT_NE(el.name.rfind("custom:", 0), 0u) << el.name;
    // The "1" under custom:250000c2 belongs to the dropped element, not to the description.
    const BcdElement* description = v.entries[1].Find("description");
    ASSERT_NE(description, nullptr);
    EXPECT_TRUE(description->more.empty());
    // The verbose boot manager entry differs from the plain one only by its custom line, so equal
    // counts show that exactly that element went away.
    EXPECT_EQ(v.entries[0].elements.size(), ParseListing(kInstalledPlain).entries[0].elements.size());
}

// LF, lone CR and CRLF each end a line. A blank line ends an entry, lines before any heading form
// an entry with an empty heading, and trailing blank lines add no entry. Here "\r\r" leaves a
// blank line after "description One", and "heading" over "---" starts entry 1.
TEST(BcdListing, LineEndingsOfEveryKindAndNoHeadings) {
    const BcdListing l = ParseListing("identifier {a}\ndescription One\r\rheading\r\n---\ridentifier {b}\n\n\n");
    ASSERT_EQ(l.entries.size(), 2u);
    EXPECT_EQ(l.entries[0].heading, "");
    EXPECT_EQ(l.entries[0].Identifier(), "{a}");
    EXPECT_EQ(l.entries[1].heading, "heading");
    EXPECT_EQ(l.entries[1].Identifier(), "{b}");

    // Output that went through a console in text mode: CR CR LF is one line end.
    const BcdListing doubled = ParseListing("\r\r\nidentifier {a}\r\r\ndisplayorder {x}\r\r\n  {y}\r\r\n"
                                            "\r\r\n\r\r\nidentifier {b}\r\r\n");
    ASSERT_EQ(doubled.entries.size(), 2u);
    EXPECT_EQ(doubled.entries[0].Find("displayorder")->more, std::vector<std::string>{"{y}"});
}

// Text with no braced identifier line, such as an error message or empty input, gives no
// identifier and an empty default, so callers can tell a failed listing from a store.
TEST(BcdListing, AnErrorAnswerHasNoIdentifier) {
    const BcdListing l = ParseListing(
        "The boot configuration data store could not be opened.\r\nThe system cannot find the file specified.\r\n");
    EXPECT_FALSE(l.HasIdentifier());
    EXPECT_EQ(l.Default(), "");
    EXPECT_FALSE(ParseListing("").HasIdentifier());
}

// Descriptions match regardless of case ("kelvarin_winpe"), and the identifier comes back as that
// listing prints it: {default} from the plain form. An unknown description gives "".
TEST(BcdListing, FindByDescriptionTakesTheFirstAndNeverCrossesABlankLine) {
    const BcdListing l = ParseListing(kInstalledPlain);
    EXPECT_EQ(FindByDescription(l, "kelvarin_winpe"), "{default}");
    EXPECT_EQ(FindByDescription(l, "Windows 7"), "{current}");
    EXPECT_EQ(FindByDescription(l, "Windows 10"), "");
    // The entry holding the description has no identifier line of its own;
    // the identifier above the blank line belongs to another entry.
    const BcdListing orphan = ParseListing("identifier {a}\r\ndevice boot\r\n\r\ndescription Target\r\n"
                                           "\r\nidentifier {b}\r\ndescription Target\r\n");
    // The first "Target" lies in a block with no identifier, so the result is "". The search does
    // not go on to the {b} entry's "Target", and it does not borrow {a} from across the blank
    // line.
    EXPECT_EQ(FindByDescription(orphan, "Target"), "");
}

// One GetElement lookup: the entry's identifier, the element's name and the simplified value
// expected, or "" when the entry or element is absent.
struct ElementCase {
    const char* id;
    const char* element;
    const char* expected;
};

// The entry is looked up by identifier regardless of case (the upper-case boot manager
// identifier), and the value comes back through SimplifyValue. A missing element (osdevice) and a
// missing entry (kWin10) both give "".
TEST(BcdListing, ElementValuesAreSimplified) {
    const BcdListing v = ParseListing(kInstalledVerbose);
    const ElementCase cases[] = {
        {kLocal, "device", R"(D:\VODU\10PE64.wim)"},
        {kLocal, "path", R"(\windows\system32\boot\winload.exe)"},
        {kWin7, "device", "C:"},
        {"{9DEA862C-5CDD-4E70-ACC1-F32B344D4795}", "device", R"(\Device\HarddiskVolume1)"},
        {kOptions, "ramdisksdidevice", "D:"},
        {kOptions, "ramdisksdipath", R"(\VODU\Boot.sdi)"},
        {kLocal, "osdevice", ""},
        {kWin10, "device", ""},
    };
    // The streamed identifier and element name tell which case failed.
    for (const ElementCase& c : cases)
        EXPECT_EQ(GetElement(v, c.id, c.element), c.expected) << c.id << " " << c.element;

    // The text up to and including the first '=' is removed: "partition=C:" becomes "C:".
    EXPECT_EQ(SimplifyValue("partition=C:"), "C:");
    // For a ramdisk value, the brackets around the drive are dropped and everything from the comma
    // on is cut, leaving "C:" joined to the path.
    EXPECT_EQ(SimplifyValue(R"(ramdisk=[C:]\VODU\10PE64.wim,{2ca8b68d-4e8b-41fb-841c-a4e3d2659e0d})"),
              R"(C:\VODU\10PE64.wim)");
    // The bracketed part need not be a drive letter: "[boot]" becomes "boot" in the same way.
    EXPECT_EQ(SimplifyValue(R"(ramdisk=[boot]\sources\boot.wim,{ramdiskoptions})"), R"(boot\sources\boot.wim)");
    EXPECT_EQ(SimplifyValue(R"(\Windows\system32\winload.efi)"), R"(\Windows\system32\winload.efi)");
    EXPECT_EQ(SimplifyValue("boot"), "boot");
    // Only the first '=' counts, so "a=b=c" keeps "b=c".
    EXPECT_EQ(SimplifyValue("a=b=c"), "b=c");
}

// --- Local mode from the two listings ---------------------------------------

using Element = std::pair<std::string, std::vector<std::string>>;
// One section in the editor's layout: a heading, then elements, each a name with a list of values.
// The first value shares the name's line and the rest become continuation lines.
struct Entry {
    std::string heading;
    std::vector<Element> elements;
};

// Writes the entries the way the editor prints them: a blank line, the heading, dashes of the same
// length, then one line per value with values starting at column 24.
std::string Render(const std::vector<Entry>& entries) {
    std::string out;
    for (const Entry& e : entries) {
        out += "\r\n" + e.heading + "\r\n" + std::string(e.heading.size(), '-') + "\r\n";
        for (const auto& [name, values] : e.elements)
            for (std::size_t i = 0; i < values.size(); ++i) {
                const std::string n = i == 0 ? name : "";
                // Worked example: "identifier" has 10 characters, so 14 spaces follow it. A
                // continuation line has an empty name and gets 24 spaces, and a name of 24 or more
                // characters gets a single space.
                out += n + std::string(n.size() < 24 ? 24 - n.size() : 1, ' ') + values[i] + "\r\n";
            }
    }
    return out;
}

// One store in both forms. `plain_names` maps an identifier to the name the
// plain listing shows it by ({current}, {default}, ...).
struct Store {
    // When empty, Listing writes no default line for the boot manager.
    std::string def;                            // real identifier or ""
    // Only entries headed "Windows Boot Loader" also go into the boot manager's displayorder, in
    // this order.
    std::vector<std::pair<std::string, std::string>> entries;  // identifier, heading
    // Pairs of a real identifier and its plain alias, the same pair layout as `entries`.
    std::vector<std::pair<std::string, std::string>> plain_names;

    // An identifier without an alias prints the same in both forms, as kLocal does when no case
    // gives it one.
    std::string Name(const std::string& id, bool verbose) const {
        if (verbose) return id;
        for (const auto& [real, name] : plain_names)
            if (real == id) return name;
        return id;
    }
    // The boot manager section comes first, built from kBootMgrGuid rather than from `entries`.
    // Its displayorder lists the loaders, and each stored entry follows with its identifier and a
    // placeholder description.
    std::string Listing(bool verbose) const {
        std::vector<Entry> out;
        Entry mgr{"Windows Boot Manager", {{"identifier", {Name(std::string(kBootMgrGuid), verbose)}},
                                           {"device", {"partition=C:"}}}};
        if (!def.empty()) mgr.elements.push_back({"default", {Name(def, verbose)}});
        std::vector<std::string> order;
        for (const auto& [id, heading] : entries)
            if (heading == "Windows Boot Loader") order.push_back(Name(id, verbose));
        // With no loaders the vector is empty, and Render writes no line for it because its value
        // loop never runs.
        mgr.elements.push_back({"displayorder", order});
        out.push_back(mgr);
        for (const auto& [id, heading] : entries)
            out.push_back({heading, {{"identifier", {Name(id, verbose)}}, {"description", {"x"}}}});
        return Render(out);
    }
};

// `status` is what ReadLocalMode must report: 0, 1 or 2 as the case texts describe, and `previous`
// is its previous_default.
struct StatusCase {
    const char* what;
    Store store;
    std::uint8_t status;
    std::string previous;
};

// The cases show that status 1 needs both the kLocal loader and the kOptions entry, and 2 needs
// the default to be kLocal as well. The previous default is the real identifier of a foreign
// default that names an existing entry. It is "" when there is no default line, when the default
// names nothing, or when ours is the default.
TEST(BcdLocalMode, StatusAndPreviousDefaultFromBothListings) {
    const std::pair<std::string, std::string> boot{std::string(kBootMgrGuid), "{bootmgr}"};
    const std::pair<std::string, std::string> win7{kWin7, "Windows Boot Loader"};
    const std::pair<std::string, std::string> win10{kWin10, "Windows Boot Loader"};
    const std::pair<std::string, std::string> local{kLocal, "Windows Boot Loader"};
    const std::pair<std::string, std::string> options{kOptions, "Device options"};
    const std::vector<StatusCase> cases = {
        {"nothing of ours; the running system is the default",
         {kWin7, {win7}, {boot, {kWin7, "{current}"}}}, 0, kWin7},
        {"installed, the running system stays the default",
         {kWin7, {win7, local, options}, {boot, {kWin7, "{current}"}}}, 1, kWin7},
        {"installed and the default",
         {kLocal, {win7, local, options}, {boot, {kWin7, "{current}"}, {kLocal, "{default}"}}}, 2, ""},
        {"another system is the default: its real identifier is recorded",
         {kWin10, {win7, win10, local, options}, {boot, {kWin7, "{current}"}, {kWin10, "{default}"}}}, 1, kWin10},
        {"the boot-sector variant (no ramdisk options) counts as not installed, and as the default it is never "
         "recorded",
         {kLocal, {win7, local}, {boot, {kWin7, "{current}"}, {kLocal, "{default}"}}}, 0, ""},
        {"the ramdisk options alone", {kWin7, {win7, options}, {boot, {kWin7, "{current}"}}}, 0, kWin7},
        {"no default line", {"", {win7, local, options}, {boot, {kWin7, "{current}"}}}, 1, ""},
        {"a default that names no entry", {kWin10, {win7, local, options}, {boot, {kWin7, "{current}"}}}, 1, ""},
    };
    for (const StatusCase& c : cases) {
        // The same store is rendered plain and verbose and read as a pair, so an alias such as
        // {default} is resolved through the matching verbose entry.
        const LocalModeReading r =
            ReadLocalMode(ParseListing(c.store.Listing(false)), ParseListing(c.store.Listing(true)));
        EXPECT_EQ(r.status, c.status) << c.what;
        EXPECT_EQ(r.previous_default, c.previous) << c.what;
    }
}

// In the fixture pair, {default} is kLocal and kOptions exists, so the store is installed and the
// default, and no previous default is kept.
TEST(BcdLocalMode, TheRealLayoutIsInstalledAndDefault) {
    const LocalModeReading r = ReadLocalMode(ParseListing(kInstalledPlain), ParseListing(kInstalledVerbose));
    EXPECT_EQ(r.status, 2);
    EXPECT_EQ(r.previous_default, "");
}

// A Chinese Windows names the identifier line (and the headings) in Chinese;
// the element names stay English.
std::string Chinese(std::string text) {
    // The boot manager heading is matched together with its dashes so that the "description
    // Windows Boot Manager" line stays English. Each search resumes after the inserted text, so a
    // replacement is never scanned again.
    for (const auto& [from, to] : {std::pair<std::string, std::string>{"Windows Boot Manager\r\n--------------------",
                                                                       "Windows 启动管理器\r\n--------------------"},
                                   {"Windows Boot Loader", "Windows 启动加载器"},
                                   {"Device options", "设备选项"},
                                   {"identifier             ", "标识符                "}})
        for (std::size_t at = text.find(from); at != std::string::npos; at = text.find(from, at + to.size()))
            text.replace(at, from.size(), to);
    return text;
}

// The parser does not rely on the English name "identifier". As the last check shows, an entry's
// identifier comes from its first line, and only when that line's value is braced.
TEST(BcdLocalMode, AChineseEditorNamesTheIdentifierLineInChinese) {
    const std::string plain = Chinese(kInstalledPlain), verbose = Chinese(kInstalledVerbose);
    // Proves that every identifier line was translated, so nothing below can pass by way of the
    // English name.
    ASSERT_EQ(plain.find("identifier"), std::string::npos);
    const BcdListing p = ParseListing(plain), v = ParseListing(verbose);
    EXPECT_EQ(p.entries[0].heading, "Windows 启动管理器");
    EXPECT_TRUE(p.HasIdentifier());
    EXPECT_EQ(ReadLocalMode(p, v).status, 2);
    EXPECT_EQ(FindByDescription(p, "Windows 7"), "{current}");
    EXPECT_EQ(GetElement(v, kLocal, "device"), R"(D:\VODU\10PE64.wim)");
    // A first line without a braced identifier names no entry.
    EXPECT_EQ(ParseListing("描述 Windows 7\r\n").entries[0].Identifier(), "");
}

// Both identifiers are raised to upper case everywhere in the verbose text, including inside the
// ramdisk device value. The result is still status 2, so matching ignores case.
TEST(BcdLocalMode, IdentifiersInAnyCaseAndListingsThatDoNotLineUp) {
    // The program writes its identifiers in upper case; the editor prints lower case.
    std::string upper = kInstalledVerbose;
    for (const std::string& id : {std::string(kLocal), std::string(kOptions)})
        for (std::size_t at = upper.find(id); at != std::string::npos; at = upper.find(id, at + 1))
            for (std::size_t i = at; i < at + id.size(); ++i) upper[i] = static_cast<char>(std::toupper(upper[i]));
    EXPECT_EQ(ReadLocalMode(ParseListing(kInstalledPlain), ParseListing(upper)).status, 2);

    // An entry made between the two reads: the positions say nothing.
    const std::string more = std::string(kInstalledVerbose) +
                             "\r\nWindows Boot Loader\r\n-------------------\r\nidentifier              " + kWin10 +
                             "\r\n";
    const LocalModeReading r = ReadLocalMode(ParseListing(kInstalledPlain), ParseListing(more));
    // When the listings cannot be paired, neither an installation nor a previous default is
    // reported.
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.previous_default, "");
}

}  // namespace
}  // namespace kv::bcd
