/*
 * Text and data helpers that make no Windows calls: version comparison, byte-size text, path-name
 * cleaning, path depth, substring search, NUL-list splitting and the compressed container.
 * CompareVersions builds on VersionParts, and FormatByteSize builds on OneDecimal and
 * GroupThousands. PackCompressed and UnpackCompressed share one layout: a 4-byte little-endian
 * length, then the payload, all inside one zlib stream.
 */
#include "base/os/CommonFunction.h"

#include <zlib.h>

#include "base/Path.h"
#include "base/Text.h"

namespace kv {
namespace {

// Spaces are dropped before splitting, so "1. 2" gives {1, 2}. A part that ParseInt64 rejects
// becomes 0, so "1.x" gives {1, 0}. Only a string that is blank after dropping spaces yields no
// parts.
std::vector<std::int64_t> VersionParts(std::string_view v) {
    std::string compact;
    for (char c : v)
        if (c != ' ') compact += c;
    std::vector<std::int64_t> parts;
    if (compact.empty()) return parts;
    for (const std::string& p : Split(compact, '.')) {
        std::int64_t n = 0;
        parts.push_back(ParseInt64(p, n) ? n : 0);
    }
    return parts;
}

std::string GroupThousands(std::uint64_t whole, std::string_view sep) {
    std::string digits = std::to_string(whole);
    std::string out;
    // The first group takes the leftover digits. For 1234567 (7 digits) lead is 1, giving "1",
    // ",234", ",567". With 6 digits lead is 3, so no separator starts the result.
    const std::size_t lead = digits.size() % 3 == 0 ? 3 : digits.size() % 3;
    out.append(digits, 0, lead);
    for (std::size_t i = lead; i < digits.size(); i += 3) {
        out.append(sep);
        out.append(digits, i, 3);
    }
    return out;
}

// One decimal, rounded half away from zero as the number formatting does.
std::string OneDecimal(double value, std::string_view thousands, std::string_view decimal) {
    // Adding 0.5 before truncating rounds a non-negative value to the nearest tenth: 1.46 gives
    // 15.1, truncated to 15, printed as "1.5".
    const auto tenths = static_cast<std::uint64_t>(value * 10.0 + 0.5);
    return GroupThousands(tenths / 10, thousands) + std::string(decimal) + std::to_string(tenths % 10);
}

}  // namespace

int CompareVersions(std::string_view a, std::string_view b) {
    const auto pa = VersionParts(a);
    const auto pb = VersionParts(b);
    if (pa.empty() || pb.empty()) return 255;
    const std::size_t n = pa.size() < pb.size() ? pa.size() : pb.size();
    for (std::size_t i = 0; i < n; ++i) {
        if (pa[i] > pb[i]) return 1;
        if (pa[i] < pb[i]) return 2;
    }
    return 0;
}

std::string FormatByteSize(std::int64_t size, std::string_view thousands_sep, std::string_view decimal_sep) {
    if (size < 0) return {};
    constexpr std::int64_t kKiB = 1024, kMiB = 1024 * 1024, kGiB = 1024LL * 1024 * 1024;
    const auto v = static_cast<double>(size);
    // GiB is tested before MiB, so MB is the case left over. 1023 gives "1,023 bytes", and 1536
    // gives 1.5, so "1.5 KB".
    if (size < kKiB) return GroupThousands(static_cast<std::uint64_t>(size), thousands_sep) + " bytes";
    if (size < kMiB) return OneDecimal(v / kKiB, thousands_sep, decimal_sep) + " KB";
    if (size >= kGiB) return OneDecimal(v / kGiB, thousands_sep, decimal_sep) + " GB";
    return OneDecimal(v / kMiB, thousands_sep, decimal_sep) + " MB";
}

std::string SanitizePathNames(std::string_view path) {
    std::string root;
    std::string_view rest = path;
    // Only a leading "X:" followed by a separator is kept as the root, untouched, so its colon
    // survives. The rest is split on backslash alone, so a forward slash inside a name becomes
    // "_": "C:\a/b?\c" gives "C:\a_b_\c".
    if (path.size() >= 3 && path[1] == ':' && IsPathSeparator(path[2])) {
        root = std::string(path.substr(0, 3));
        rest = path.substr(3);
    }
    std::string out = root;
    bool first = true;
    for (const std::string& name : Split(rest, '\\')) {
        if (!first) out += '\\';
        first = false;
        for (char ch : name) {
            const auto c = static_cast<unsigned char>(ch);
            const bool bad = c < 32 || c > 126 || ch == '/' || ch == ':' || ch == '*' || ch == '?' || ch == '"' ||
                             ch == '<' || ch == '>' || ch == '|';
            out += bad ? '_' : ch;
        }
    }
    return out;
}

int PathDepth(std::string_view path) {
    std::string p = ExcludeTrailingBackslash(path);
    int depth = 0;
    while (!p.empty() && !IsDriveRoot(p)) {
        const std::size_t pos = p.find_last_of("\\/");
        if (pos == std::string::npos) break;
        p = ExcludeTrailingBackslash(p.substr(0, pos));
        ++depth;
    }
    return depth;
}

std::size_t LastPos(std::string_view sub, std::string_view text) {
    // rfind's 0-based index is shifted by one so that 0 can mean "not found": LastPos("b", "abab")
    // is 4.
    if (sub.empty() || sub.size() > text.size()) return 0;
    const std::size_t pos = text.rfind(sub);
    return pos == std::string_view::npos ? 0 : pos + 1;
}

std::vector<std::string> MultiSzToList(std::string_view buffer) {
    std::vector<std::string> out;
    std::size_t start = 0;
    while (start < buffer.size()) {
        const std::size_t end = buffer.find('\0', start);
        const std::string_view item = buffer.substr(start, end == std::string_view::npos ? std::string_view::npos : end - start);
        // An empty item ends the scan, so everything after a double NUL is ignored. A final item
        // with no closing NUL is still kept.
        if (item.empty()) break;
        out.emplace_back(item);
        if (end == std::string_view::npos) break;
        start = end + 1;
    }
    return out;
}

std::string PackCompressed(std::string_view payload) {
    std::string plain;
    const auto n = static_cast<std::uint32_t>(payload.size());
    // The length is written low byte first, to match the decoder's shift by 8*i. A 3-byte payload
    // gets the prefix 03 00 00 00.
    for (int i = 0; i < 4; ++i) plain += static_cast<char>((n >> (8 * i)) & 0xFF);
    plain.append(payload);
    // compressBound gives the worst-case size, so one compress2 call fits. The string is then cut
    // to the length written back into bound.
    uLongf bound = compressBound(static_cast<uLong>(plain.size()));
    std::string out(bound, '\0');
    compress2(reinterpret_cast<Bytef*>(out.data()), &bound, reinterpret_cast<const Bytef*>(plain.data()),
              static_cast<uLong>(plain.size()), Z_BEST_COMPRESSION);
    out.resize(bound);
    return out;
}

Result<std::string> UnpackCompressed(std::string_view file_bytes) {
    using R = Result<std::string>;
    z_stream zs{};
    if (inflateInit(&zs) != Z_OK) return R::Fail("zlib init failed");
    zs.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(file_bytes.data()));
    zs.avail_in = static_cast<uInt>(file_bytes.size());
    std::string plain;
    char buffer[64 * 1024];
    int rc = Z_OK;
    // The length field says how much to expect; stop once that much is in
    // hand, so a hostile stream cannot make us inflate without end.
    std::int64_t expected = -1;
    while (rc == Z_OK) {
        zs.next_out = reinterpret_cast<Bytef*>(buffer);
        zs.avail_out = sizeof buffer;
        rc = inflate(&zs, Z_NO_FLUSH);
        if (rc != Z_OK && rc != Z_STREAM_END) break;
        plain.append(buffer, sizeof buffer - zs.avail_out);
        if (expected < 0 && plain.size() >= 4) {
            std::uint32_t n = 0;
            for (int i = 0; i < 4; ++i) n |= static_cast<std::uint32_t>(static_cast<unsigned char>(plain[i])) << (8 * i);
            // The length is read as signed 32-bit. A value with the top bit set turns negative
            // and, like 0, ends the loop and fails as holding no data.
            expected = static_cast<std::int32_t>(n);
            if (expected <= 0) break;
        }
        if (expected > 0 && plain.size() >= static_cast<std::size_t>(expected) + 4) break;
        // No input is left and output space went unused, so more inflate calls cannot produce more
        // bytes. The checks below then report the shortfall.
        if (zs.avail_in == 0 && rc == Z_OK && zs.avail_out != 0) break;  // input ended before the stream did
    }
    inflateEnd(&zs);
    if (plain.size() < 4) return R::Fail("compressed file too short");
    if (expected <= 0) return R::Fail("compressed file holds no data");
    if (plain.size() < static_cast<std::size_t>(expected) + 4) return R::Fail("compressed file is truncated");
    // Bytes inflated past 4 + expected are dropped. For a 3-byte payload, plain holds 7 bytes and
    // the result is plain[4..6].
    return R::Ok(plain.substr(4, static_cast<std::size_t>(expected)));
}

}  // namespace kv
