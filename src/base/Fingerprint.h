#pragma once
// The program's file fingerprint: MD5 over a few 64 KiB samples of the file,
// so a component of hundreds of megabytes is checked in a few reads. The
// plan is shared by the program (TAppConfig::FileFingerprint) and by our
// download library, which checks a component against the fingerprint its
// update document names before the file is put in place. Windows-free and
// header-only: the library links nothing of the program.
#include <cstdint>
#include <string>
#include <utility>
#include <vector>

namespace kv {

// The sampling plan for a file of `size` bytes: (offset, length) of each
// block to feed into MD5. Files up to 64 KiB are read whole; larger ones in
// 64 KiB blocks spread from start to end (up to 7 below 512 KiB, 8 from
// there on). A block past the end reads what is there.
inline std::vector<std::pair<std::uint64_t, std::uint32_t>> FingerprintPlan(std::uint64_t size) {
    constexpr std::uint64_t kBlock = 65536;
    std::uint64_t n = 1;
    if (size >= 524288) n = 8;
    else if (size > kBlock) n = size / kBlock;
    const std::uint64_t gap = n >= 2 ? (size - n * kBlock) / (n - 1) : 0;
    std::vector<std::pair<std::uint64_t, std::uint32_t>> plan;
    for (std::uint64_t i = 0; i < n; ++i) plan.emplace_back(i * (kBlock + gap), static_cast<std::uint32_t>(kBlock));
    return plan;
}

// FileFingerprint: the fingerprint of a file as 32 upper-case hex digits, ""
// when it cannot be read (Windows builds only).
std::string FileFingerprint(const std::string& file);

}  // namespace kv
