// Any editor output parses without a crash into entries whose element names
// are single words (never "custom:" ones) and whose values are trimmed;
// writing the entries out again in the editor's layout and parsing that gives
// the same entries. The conclusions drawn from a listing stay in their
// range: a status of 0..2, a previous default that is never one of the
// program's own entries, a simplified value no longer than the raw one, a
// one-line verdict exactly for one non-blank line. After a NUL byte the
// input also serves as a description: it reaches the editor as one argument.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>
#include <vector>

#include "base/Quote.h"
#include "base/Text.h"
#include "localboot/BcdCommands.h"
#include "localboot/BcdListing.h"

namespace {

void Check(bool condition) {
    if (!condition) std::abort();
}

bool IsBlank(char c) { return c == ' ' || c == '\t'; }

std::string Render(const kv::bcd::BcdListing& listing) {
    std::string out;
    for (const kv::bcd::BcdEntry& e : listing.entries) {
        out += "\r\n";
        if (!e.heading.empty()) out += e.heading + "\r\n" + std::string(e.heading.size(), '-') + "\r\n";
        for (const kv::bcd::BcdElement& el : e.elements) {
            out += el.name + "  " + el.value + "\r\n";
            for (const std::string& m : el.more) out += "    " + m + "\r\n";
        }
    }
    return out;
}

bool Same(const kv::bcd::BcdListing& a, const kv::bcd::BcdListing& b) {
    std::vector<const kv::bcd::BcdEntry*> x, y;
    // An entry with neither heading nor element (a block of stray
    // continuation lines) has nothing to write out.
    for (const auto& e : a.entries)
        if (!e.heading.empty() || !e.elements.empty()) x.push_back(&e);
    for (const auto& e : b.entries)
        if (!e.heading.empty() || !e.elements.empty()) y.push_back(&e);
    if (x.size() != y.size()) return false;
    for (std::size_t i = 0; i < x.size(); ++i) {
        if (x[i]->heading != y[i]->heading || x[i]->elements.size() != y[i]->elements.size()) return false;
        for (std::size_t j = 0; j < x[i]->elements.size(); ++j) {
            const auto& p = x[i]->elements[j];
            const auto& q = y[i]->elements[j];
            if (p.name != q.name || p.value != q.value || p.more != q.more) return false;
        }
    }
    return true;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string_view input(reinterpret_cast<const char*>(data), size);
    const std::size_t nul = input.find('\0');
    const std::string_view text = input.substr(0, nul);

    const kv::bcd::BcdListing listing = kv::bcd::ParseListing(text);
    for (const kv::bcd::BcdEntry& e : listing.entries) {
        Check(kv::Trim(e.heading) == e.heading);
        for (const kv::bcd::BcdElement& el : e.elements) {
            Check(!el.name.empty() && !IsBlank(el.name.front()));
            Check(el.name.find_first_of(" \t\r\n") == std::string::npos);
            Check(!kv::StartsWithText(el.name, "custom:"));
            Check(kv::Trim(el.value) == el.value);
            for (const std::string& m : el.more) Check(!m.empty() && kv::Trim(m) == m);
            const std::string simple = kv::bcd::SimplifyValue(el.value);
            Check(simple.size() <= el.value.size());
        }
    }
    Check(Same(listing, kv::bcd::ParseListing(Render(listing))));

    const kv::bcd::LocalModeReading r = kv::bcd::ReadLocalMode(listing, listing);
    Check(r.status <= 2);
    Check(!kv::SameText(r.previous_default, kv::bcd::kLocalModeEntry));
    Check(!kv::SameText(r.previous_default, kv::bcd::kRamdiskOptions));
    if (r.status == 2) Check(r.previous_default.empty());
    const std::string found = kv::bcd::FindByDescription(listing, text.substr(0, 16));
    Check(found.empty() || listing.IndexOf(found).has_value());

    const kv::bcd::Verdict v = kv::bcd::CheckOutput(text);
    std::size_t lines = 0;
    for (std::string_view rest = text; !rest.empty();) {
        const std::size_t brk = rest.find_first_of("\r\n");
        if (!kv::Trim(rest.substr(0, brk)).empty()) ++lines;
        if (brk == std::string_view::npos) break;
        rest.remove_prefix(brk + 1);
    }
    Check(v.ok == (lines == 1));
    Check(v.ok ? v.last_line.empty() : (lines > 1) == !v.last_line.empty());
    const std::string id = kv::bcd::CutIdentifier(text);
    Check(id.empty() || (id.front() == '{' && id.back() == '}' && id.find('}') == id.size() - 1));

    if (nul != std::string_view::npos) {
        const std::string description(input.substr(nul + 1));
        if (description.find('\0') == std::string::npos) {
            const kv::bcd::CommandBuilder b(R"(C:\Windows\system32\bcdedit.exe)", R"(S:\boot dir\)");
            const std::vector<std::string> copy = kv::SplitCommandLine(b.Copy("{current}", description));
            Check(copy.size() == 7 && copy[2] == R"(S:\boot dir\)" && copy[6] == description);
            const std::vector<std::string> set = kv::SplitCommandLine(b.SetValue("{current}", "path", description));
            Check(set.size() == 7 && set[6] == description);
            if (!description.empty()) {
                const kv::bcd::CommandBuilder s(R"(C:\Windows\system32\bcdedit.exe)", description);
                const std::vector<std::string> timeout = kv::SplitCommandLine(s.Timeout(5));
                Check(timeout.size() == 5 && timeout[2] == description);
            }
        }
    }
    return 0;
}
