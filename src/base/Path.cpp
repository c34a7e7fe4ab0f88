/*
 * String-only helpers that split, compare and classify Windows paths without touching the file
 * system. The comparisons first turn '/' into '\' and strip trailing separators, then compare
 * case-insensitively through SameText. The drive and root checks share UncRootLength to recognise
 * "\\server\share" prefixes.
 */
#include "base/Path.h"

#include "base/Text.h"

namespace kv {
namespace {

bool IsDriveLetter(char c) { return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z'); }

std::string Normalised(std::string_view p) {
    std::string out(p);
    for (char& c : out)
        if (c == '/') c = '\\';
    return out;
}

// Length of the UNC root "\\server\share" (without trailing separator), or 0.
std::size_t UncRootLength(std::string_view p) {
    // For "\\srv\sh\x" the server ends at index 5 and the share runs from 6 to 8, so 8 is
    // returned; a missing server or share gives 0.
    if (p.size() < 2 || !IsPathSeparator(p[0]) || !IsPathSeparator(p[1])) return 0;
    std::size_t i = 2;
    while (i < p.size() && !IsPathSeparator(p[i])) ++i;  // server
    // A server with no separator after it ("\\srv") has no share, so it is not a root.
    if (i == 2 || i >= p.size()) return 0;
    ++i;
    const std::size_t share = i;
    while (i < p.size() && !IsPathSeparator(p[i])) ++i;  // share
    return i == share ? 0 : i;
}

}  // namespace

bool IsPathSeparator(char c) { return c == '\\' || c == '/'; }

std::string IncludeTrailingBackslash(std::string_view path) {
    std::string out(path);
    if (out.empty() || !IsPathSeparator(out.back())) out += '\\';
    return out;
}

std::string ExcludeTrailingBackslash(std::string_view path) {
    std::string out(path);
    while (!out.empty() && IsPathSeparator(out.back())) out.pop_back();
    return out;
}

std::string ExtractFileDrive(std::string_view path) {
    if (path.size() >= 2 && IsDriveLetter(path[0]) && path[1] == ':') return std::string(path.substr(0, 2));
    // UNC roots come back with '/' turned into '\', while drive roots are returned as written.
    if (const std::size_t n = UncRootLength(path)) return Normalised(path.substr(0, n));
    return {};
}

std::string ExtractFilePath(std::string_view path) {
    // The colon counts as a separator, so "C:x" splits into "C:" and "x".
    const std::size_t pos = path.find_last_of("\\/:");
    return pos == std::string_view::npos ? std::string() : std::string(path.substr(0, pos + 1));
}

std::string ExtractFileName(std::string_view path) {
    const std::size_t pos = path.find_last_of("\\/:");
    return std::string(pos == std::string_view::npos ? path : path.substr(pos + 1));
}

std::string ExtractFileExt(std::string_view path) {
    const std::string name = ExtractFileName(path);
    // The search for the dot runs on the file name only, so "a.tar.gz" gives ".gz" and "d.x\f"
    // gives "".
    const std::size_t dot = name.rfind('.');
    return dot == std::string::npos ? std::string() : name.substr(dot);
}

std::string ChangeFileExt(std::string_view path, std::string_view ext) {
    const std::string oldExt = ExtractFileExt(path);
    // "x\a.txt" with ".log" gives "x\a.log"; when there is no extension, the new one is simply
    // appended.
    return std::string(path.substr(0, path.size() - oldExt.size())) + std::string(ext);
}

bool SamePath(std::string_view a, std::string_view b) {
    return SameText(ExcludeTrailingBackslash(Normalised(a)), ExcludeTrailingBackslash(Normalised(b)));
}

bool PathIsWithin(std::string_view path, std::string_view folder) {
    const std::string p = ExcludeTrailingBackslash(Normalised(path));
    const std::string f = ExcludeTrailingBackslash(Normalised(folder));
    // An empty folder, or one made only of separators, contains nothing.
    if (f.empty()) return false;
    if (SameText(p, f)) return true;
    // The separator check after the prefix stops "C:\ab" from counting as inside "C:\a"; the
    // folder "C:\" becomes "C:", so "C:\x" is within it.
    return p.size() > f.size() && p[f.size()] == '\\' && SameText(std::string_view(p).substr(0, f.size()), f);
}

std::size_t CountSeparators(std::string_view path) {
    std::size_t n = 0;
    for (char c : path)
        if (IsPathSeparator(c)) ++n;
    return n;
}

bool IsDriveRoot(std::string_view path) {
    if (path.size() >= 2 && IsDriveLetter(path[0]) && path[1] == ':')
        return path.size() == 2 || (path.size() == 3 && IsPathSeparator(path[2]));
    const std::size_t n = UncRootLength(path);
    return n != 0 && (path.size() == n || (path.size() == n + 1 && IsPathSeparator(path[n])));
}

bool IsAbsolutePath(std::string_view path) {
    if (path.size() >= 3 && IsDriveLetter(path[0]) && path[1] == ':' && IsPathSeparator(path[2])) return true;
    return UncRootLength(path) != 0;
}

}  // namespace kv
