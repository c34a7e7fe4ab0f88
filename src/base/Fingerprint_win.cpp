/*
 * Computes the file's MD5 fingerprint by seeking to each block of FingerprintPlan and hashing what
 * is read there, then returning the Hasher's hex digest; any failure to open, size, seek or read
 * gives "".
 */
#include <windows.h>

#include "base/Crypto.h"
#include "base/Fingerprint.h"
#include "base/Handle.h"
#include "base/Win.h"

namespace kv {

std::string FileFingerprint(const std::string& file) {
    UniqueHandle h(CreateFileW(ToWide(file).c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                               nullptr, OPEN_EXISTING, FILE_FLAG_SEQUENTIAL_SCAN, nullptr));
    if (!h) return {};
    LARGE_INTEGER size{};
    if (!GetFileSizeEx(h.Get(), &size)) return {};
    Hasher md5(HashAlgorithm::Md5);
    std::string block;
    for (const auto& [offset, length] : FingerprintPlan(static_cast<std::uint64_t>(size.QuadPart))) {
        LARGE_INTEGER pos;
        pos.QuadPart = static_cast<LONGLONG>(offset);
        if (!SetFilePointerEx(h.Get(), pos, nullptr, FILE_BEGIN)) return {};
        block.resize(length);
        DWORD read = 0;
        if (!ReadFile(h.Get(), block.data(), length, &read, nullptr)) return {};
        // Only the bytes actually read are hashed, so a block running past the end adds just its
        // tail, and an empty file hashes nothing.
        md5.Update(block.data(), read);
    }
    return md5.FinishHex();
}

}  // namespace kv
