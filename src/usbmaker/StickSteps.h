#pragma once
// The fixed facts and small decisions of the boot-stick tasks: the PE images
// and how each reaches the hidden area, the category folders of the data
// partition, the EFI size rule, the order in which a folder tree is moved,
// and the texts made from numbers. Windows-free.
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "disks/PartitionLayout.h"

namespace kv {

// One PE image of FileDir and the ISO made from it for the hidden area.
struct PeImageRow {
    const char* image;           // in FileDir
    const char* work_folder;     // below TempDir, with trailing "\"
    const char* copied_as;       // below the work folder
    const char* prepared_store;  // below TempDir; nullptr: none
    const char* iso;             // in TempDir
    bool udf;                    // the UDF builder; else the BIOS one
    const char* name_in_area;
};
inline constexpr PeImageRow kPeImages[] = {
    {"10PE64.wim", "BIOS\\NT6\\", "winpe_x64.wim", "BCD\\UD_10PEx64", "10PEx64.iso", true, "VODU/10PEx64.iso"},
    {"8PE32.wim", "BIOS\\NT6\\", "winpe_x86.wim", "BCD\\UD_8PEx86", "8PEx86.iso", true, "VODU/8PEx86.iso"},
    {"03PE.wim", "BIOS\\NT5\\", "boot\\03PE.wim", nullptr, "03PE.iso", false, "VODU/03PE.iso"},
};

// The folders below KVR\我的工具, in the order they are made.
inline constexpr const char* kCategoryFolders[] = {
    "U盘工具", "办公软件", "备份还原", "磁盘光盘", "辅助工具", "驱动工具", "杀毒软件",
    "输入法", "数据恢复", "图形图像", "网络工具", "文件校验", "硬件检测",
};

inline constexpr char kStickLabel[] = "KelvarinU盘";

// An EFI partition of `size_bytes` holds the branch's EFI content: at least
// 98 % of `efi_mb` MB (64-bit: a partition of 4 GiB or more must not wrap).
// A branch EFI size of 0 never counts as "big enough".
bool EfiBigEnough(std::int64_t size_bytes, std::int64_t efi_mb);

// The stick's EFI partition as the layout left it: an MBR partition of type
// 0x0B or 0x1B (FAT32, visible or hidden).
bool EfiLayoutUsable(const TPartitionInfo& partition);

// "U盘启动盘制作未完成(<percent>%)，出现未知错误。\r\n如果重试后问题依旧，请联系客服。"
std::string UnfinishedMakeMessage(std::int64_t percent);
// "正在进行第<attempt>次重试，请稍候..."
std::string RetryStepText(int attempt);
// "<iso> 创建失败。\r\n\r\n<error>"
std::string IsoFailedMessage(std::string_view iso, std::string_view error);

// One entry of a folder tree as listed (full path).
struct TreeEntry {
    std::string path;
    bool folder = false;
};
// What moving a tree does with one entry: a file moves to `to` (its folder
// made first, an existing file replaced); a folder is made at `to` and the
// emptied source folder removed.
struct TreeMove {
    std::string from;
    std::string to;
    bool folder = false;
};
// The moves for `entries` below `source` into `target`, deepest first: the
// list sorted by name and walked from the end, so every folder comes after
// everything inside it and is empty when it is removed. Entries outside
// `source` (compared without regard to case) are left out.
std::vector<TreeMove> PlanMoveTree(std::vector<TreeEntry> entries, std::string_view source,
                                   std::string_view target);

}  // namespace kv
