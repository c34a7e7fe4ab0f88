/*
 * Turns facts from the disk manager, the update checker and the window's state into the strings,
 * selections and choices the main window shows, without touching any window. Each function takes
 * plain values and returns a fresh result with no shared state, so they can be called in any order
 * and tested as tables.
 */
#include "shell/KelvarinTexts.h"

#include <cstdio>

#include "base/Text.h"
#include "base/os/CommonFunction.h"

namespace kv {

std::string ProgressLabelText(std::int64_t total, std::int64_t position, const std::string& text) {
    // A zero total would divide by zero, and a finished or negative position gets no percent, so
    // the text is shown alone.
    if (total <= 0 || position >= total || position < 0) return text;
    // Rounded half up in integers: no floating point for a label.
    const std::int64_t percent = (position * 200 / total + 1) / 2;
    return std::to_string(percent) + "% " + text;
}

DiskListTexts BuildDiskLists(const std::vector<DiskRow>& disks, std::string_view windows_drive, int pe_version,
                             std::string_view thousands_sep, std::string_view decimal_sep) {
    DiskListTexts out;
    int newest_stick = -1;
    for (const DiskRow& disk : disks) {
        // Disks without a positive size appear in neither list.
        if (disk.size <= 0) continue;
        if (!disk.removable) {
            for (const VolumeRow& v : disk.volumes) {
                if (v.drive.empty()) continue;
                out.volumes.push_back(v.drive + " | " + (v.label.empty() ? std::string("本地磁盘") : v.label) +
                                      " | " + v.file_system + " | 可用空间：" +
                                      FormatByteSize(v.free_bytes, thousands_sep, decimal_sep));
                out.volume_drives.push_back(v.drive);
                // The last volume whose letter matches the Windows drive, ignoring case, is
                // selected; -1 stays when none matches.
                if (!windows_drive.empty() && SameText(v.drive, windows_drive))
                    out.volume_selected = static_cast<int>(out.volumes.size()) - 1;
            }
            continue;
        }
        // A withheld stick adds no entry; only the first withheld reason is kept as the notice.
        if (!disk.withheld.empty()) {
            if (out.stick_notice.empty()) out.stick_notice = disk.withheld;
            continue;
        }
        std::string letters;
        for (const VolumeRow& v : disk.volumes) {
            if (v.drive.empty()) continue;
            // Letters follow after one blank and are joined by commas, giving for example "(hd1)
            // E:,F: name (size)".
            letters += letters.empty() ? " " : ",";
            letters += v.drive;
        }
        out.sticks.push_back("(hd" + std::to_string(disk.number) + ")" + letters + " " + disk.name + " (" +
                             FormatByteSize(disk.size, thousands_sep, decimal_sep) + ")");
        // sticks, stick_disks and stick_ids grow together, so one index names the same stick in
        // all three.
        out.stick_disks.push_back(disk.number);
        out.stick_ids.push_back(disk.identity);
        // The last stick marked new wins the selection; otherwise the first stick, and with no
        // sticks it stays -1.
        if (disk.is_new) newest_stick = static_cast<int>(out.sticks.size()) - 1;
    }
    if (newest_stick >= 0) out.stick_selected = newest_stick;
    else if (!out.sticks.empty()) out.stick_selected = 0;
    // The notice only explains an empty stick list, so any offered stick clears it.
    if (!out.sticks.empty()) out.stick_notice.clear();
    // PE version 1 disables the volume list.
    out.volume_list_enabled = pe_version != 1;
    return out;
}

MakeQuestion MakeStickQuestion(MakeCapacity capacity, const std::string& device) {
    constexpr char kBackup[] = "请自行备份该U盘的重要数据，以免丢失。";
    const std::string head = device + "\r\n" + kBackup + "\r\n";
    switch (capacity) {
    case MakeCapacity::Ample:
        // Ample and UDAndEfiFit both mean extending EFI on OK or Yes; with YesNoCancel, No means
        // making the stick without the EFI partition.
        return {MakeQuestion::Buttons::OkCancel, head + "您确定要继续制作吗？", true};
    case MakeCapacity::UDAndEfiFit:
        return {MakeQuestion::Buttons::YesNoCancel, head + "新版本支持EFI启动，是否扩展EFI启动支持？", true};
    case MakeCapacity::OnlyUDFits:
        return {MakeQuestion::Buttons::OkCancel,
                head + "但由于U盘空间不足，无法扩展EFI启动。若需要支持EFI启动，请使用更大容量U盘制作。\r\n您确定要继续制作吗？",
                false};
    // TooSmall and any other capacity refuse, with no device line and no backup warning.
    case MakeCapacity::TooSmall:
    default:
        return {MakeQuestion::Buttons::Refuse, "U盘空间不足，无法制作，请使用更大容量U盘制作", false};
    }
}

std::string RestoreStickQuestion(const std::string& device) {
    return device + "\r\n请自行备份该U盘的重要数据，以免丢失。\r\n您确定要继续吗？";
}

std::string PEVersionName(int version) {
    switch (version) {
        case 1: return "Windows 2003 PE";
        case 2: return "Windows 8 PE x86";
        case 3: return "Windows 10 PE x64";
        default: return "";
    }
}

std::vector<PEMenuEntry> PEMenuEntries(int max_pe_version, int pe_version) {
    std::vector<PEMenuEntry> out;
    // Version 2 is built no more: even a computer that could take it is offered the others.
    if (max_pe_version == 1 || max_pe_version == 3)
        out.push_back({max_pe_version, PEVersionName(max_pe_version) + "(推荐)", max_pe_version == pe_version});
    for (int v : {3, 1}) {
        // This skips the version that was already added as the recommended one.
        if (v == max_pe_version && !out.empty()) continue;
        out.push_back({v, PEVersionName(v), v == pe_version});
    }
    return out;
}

MenuVisibility DecideMenuVisibility(const MenuFacts& facts) {
    MenuVisibility v;
    v.download_all = facts.can_go_online && facts.service_enabled;
    // Cancelling a pending local task is offered only while nothing is busy.
    v.cancel_task = facts.pending_local_task && !facts.busy;
    // The separator is shown only when at least one item above it is.
    v.first_separator = v.download_all || v.cancel_task;
    v.make_shortcuts = !facts.shortcuts_current;
    return v;
}

std::string NewVersionQuestion(const std::string& version, const std::string& release_time,
                               const std::string& release_notes, const std::string& changed_components) {
    std::string text = "检测到新版本：" + version;
    if (!release_time.empty()) text += "\r\n\r\n更新时间：" + release_time;
    if (!release_notes.empty()) text += "\r\n\r\n主程序\r\n" + release_notes;
    // The changed components are always included, even when empty, unlike the time and notes
    // above.
    text += "\r\n\r\n" + changed_components + "\r\n\r\n是否立即更新最新版本？";
    return text;
}

CloseStep DecideClose(bool busy, bool reboot_on_exit, bool stop_requested) {
    // Once a stop has been requested, any further close destroys the window whatever busy is;
    // before that, a busy close is refused unless a reboot on exit is set.
    if (stop_requested) return CloseStep::Destroy;
    if (busy && !reboot_on_exit) return CloseStep::RefuseBusy;
    return CloseStep::HideAndStop;
}

}  // namespace kv
