/*
 * Plain helpers behind the stick tasks' decisions: the EFI size test, the layout test of the EFI
 * partition, the message texts and the order in which a folder tree is moved.
 */
#include "usbmaker/StickSteps.h"

#include <algorithm>

#include "base/Text.h"

namespace kv {

bool EfiBigEnough(std::int64_t size_bytes, std::int64_t efi_mb) {
    if (efi_mb <= 0) return false;
    // size >= 0.98 * efi_mb MB, in whole numbers: both sides times 100.
    constexpr std::int64_t kMB = 1048576;
    // For example, efi_mb 100 needs 9800. A partition of exactly 98 MB gives 98*100 + 0 = 9800 and
    // is enough. Only whole MB are multiplied by 100, so the product stays small.
    return size_bytes / kMB * 100 + (size_bytes % kMB) * 100 / kMB >= efi_mb * 98;
}

bool EfiLayoutUsable(const TPartitionInfo& partition) {
    return partition.PartitionStyle == kStyleMbr && (partition.MbrType == 0x0B || partition.MbrType == 0x1B);
}

std::string UnfinishedMakeMessage(std::int64_t percent) {
    return "U盘启动盘制作未完成(" + std::to_string(percent) + "%)，出现未知错误。\r\n如果重试后问题依旧，请联系客服。";
}

std::string RetryStepText(int attempt) { return "正在进行第" + std::to_string(attempt) + "次重试，请稍候..."; }

std::string IsoFailedMessage(std::string_view iso, std::string_view error) {
    return std::string(iso) + " 创建失败。\r\n\r\n" + std::string(error);
}

std::vector<TreeMove> PlanMoveTree(std::vector<TreeEntry> entries, std::string_view source, std::string_view target) {
    std::sort(entries.begin(), entries.end(),
              [](const TreeEntry& a, const TreeEntry& b) { return LowerAscii(a.path) < LowerAscii(b.path); });
    std::vector<TreeMove> moves;
    for (auto it = entries.rbegin(); it != entries.rend(); ++it) {
        if (!StartsWithText(it->path, source)) continue;
        const std::string rest = it->path.substr(source.size());
        // "K:\a b" is not inside "K:\a".
        if (!rest.empty() && rest.front() != '\\' && !source.empty() && source.back() != '\\') continue;
        moves.push_back({it->path, std::string(target) + rest, it->folder});
    }
    return moves;
}

}  // namespace kv
