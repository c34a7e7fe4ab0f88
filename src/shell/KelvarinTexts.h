#pragma once
// The decisions and texts of the main window that need no window: the
// progress label, the stick and volume lists, the pop-up menu's visibility
// and PE entries, the new-version question and the steps of closing.
// Windows-free, so they are tested as tables natively too.
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "disks/DiskDecisions.h"
#include "disks/DiskIdentity.h"

namespace kv {

inline constexpr char kBusyText[] = "程序正在工作，请稍候...";
// The simulated-boot menu of the stick and ISO pages, in order; the index is
// the emulator mode.
inline constexpr const char* kEmulatorModes[3] = {"BIOS", "UEFI 64位", "UEFI 32位"};

// "%d%% %s" with position * 100 / total rounded to the nearest whole number
// when the total is positive and the position below it; the text alone otherwise.
std::string ProgressLabelText(std::int64_t total, std::int64_t position, const std::string& text);

// One volume of a disk as the lists need it.
struct VolumeRow {
    std::string drive;  // "C:"; empty when the volume has no letter
    std::string label;
    std::string file_system;
    std::int64_t free_bytes = 0;
};

// One disk of the disk manager, reduced to what the lists show.
struct DiskRow {
    int number = 0;
    std::int64_t size = 0;
    bool removable = false;  // the disk manager's kind 2
    bool is_new = false;     // the last refresh saw it arrive
    std::string name;
    std::vector<VolumeRow> volumes;
    // Why a stick is not offered as a target (it holds the running system or
    // this program, or those disks are unknown); empty when it is offered.
    std::string withheld;
    // What a task on this disk is queued with (sticks only).
    DiskIdentity identity;
};

struct DiskListTexts {
    std::vector<std::string> sticks;
    std::vector<int> stick_disks;        // disk number of each stick entry
    std::vector<DiskIdentity> stick_ids; // the identity of each stick entry
    int stick_selected = -1;             // -1: no stick, the USB page clears itself
    std::string stick_notice;            // with no stick offered: why a withheld one is not
    std::vector<std::string> volumes;
    std::vector<std::string> volume_drives;
    int volume_selected = -1;            // the Windows drive's entry, or none
    bool volume_list_enabled = true;     // off while the PE version is 1
};

// Fixed disks give one entry per lettered volume, removable disks one entry
// each unless withheld; disks without a size are skipped. Sizes use FormatByteSize with the
// given separators.
DiskListTexts BuildDiskLists(const std::vector<DiskRow>& disks, std::string_view windows_drive, int pe_version,
                             std::string_view thousands_sep = ",", std::string_view decimal_sep = ".");

// The question the stick page asks before it makes a stick, by the stick's
// capacity class; `device` is the stick's entry in the list.
struct MakeQuestion {
    enum class Buttons { OkCancel, YesNoCancel, Refuse } buttons = Buttons::OkCancel;
    std::string text;
    // What OK (or Yes) means for the EFI partition; No means without it.
    bool extend_efi = false;
};
MakeQuestion MakeStickQuestion(MakeCapacity capacity, const std::string& device);
// The restore question, for the same entry.
std::string RestoreStickQuestion(const std::string& device);

// "Windows 2003 PE", "Windows 8 PE x86", "Windows 10 PE x64"; "" otherwise.
std::string PEVersionName(int version);

struct PEMenuEntry {
    int version = 0;
    std::string caption;
    bool checked = false;
};

// The recommended version (with "(推荐)") first, then the others in the
// order 3, 1; version 2 is never offered.
std::vector<PEMenuEntry> PEMenuEntries(int max_pe_version, int pe_version);

struct MenuFacts {
    bool can_go_online = false;
    bool service_enabled = false;
    bool pending_local_task = false;
    bool busy = false;
    bool shortcuts_current = true;
};

struct MenuVisibility {
    bool download_all = false;
    bool cancel_task = false;
    bool first_separator = false;
    bool make_shortcuts = false;
};

MenuVisibility DecideMenuVisibility(const MenuFacts& facts);

// The question asked for a new version; empty parts are left out.
std::string NewVersionQuestion(const std::string& version, const std::string& release_time,
                               const std::string& release_notes, const std::string& changed_components);

// What a close request does.
enum class CloseStep {
    RefuseBusy,      // tell the user to wait; the window stays
    HideAndStop,     // first accepted request: hide, ask the download engine to stop
    Destroy,         // the engine stopped (or the wait ran out): close for good
};
CloseStep DecideClose(bool busy, bool reboot_on_exit, bool stop_requested);

}  // namespace kv
