/*
 * Reads the fixed file-info block from an executable's version resource and prints its four 16-bit
 * fields. It returns an empty string if any of the three version API calls fails.
 */
#include "base/os/FileVersion.h"

#include <windows.h>

#include <vector>

#include "base/Win.h"

namespace kv {

std::string GetFileVersionText(const std::string& file) {
    const std::wstring path = ToWide(file);
    DWORD ignored = 0;
    const DWORD size = GetFileVersionInfoSizeW(path.c_str(), &ignored);
    if (size == 0) return {};
    std::vector<unsigned char> block(size);
    if (!GetFileVersionInfoW(path.c_str(), 0, size, block.data())) return {};
    VS_FIXEDFILEINFO* info = nullptr;
    UINT len = 0;
    if (!VerQueryValueW(block.data(), L"\\", reinterpret_cast<void**>(&info), &len) || !info ||
        len < sizeof(VS_FIXEDFILEINFO))
        return {};
    // Each DWORD packs two fields: the high word of MS is major and the low word is minor, while
    // LS holds release and build in the same order.
    return std::to_string(HIWORD(info->dwFileVersionMS)) + "." + std::to_string(LOWORD(info->dwFileVersionMS)) + "." +
           std::to_string(HIWORD(info->dwFileVersionLS)) + "." + std::to_string(LOWORD(info->dwFileVersionLS));
}

}  // namespace kv
