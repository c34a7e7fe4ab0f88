/*
 * Holds one fixed row of facts per task kind and answers the lookups built on it. The row is found
 * by kind number, with a bounds check in FindTaskKind and a fallback row in TaskKind. Around the
 * table sit small rules that read it or override it: the component mask, with kind 5 chosen by PE
 * version; how the update checker's answers become "missing"; and which kinds keep the program
 * busy or get animated progress.
 */
#include "engine/TaskKinds.h"

#include <array>

namespace kv {
namespace {

// FindTaskKind indexes by position, not by the kind field, so each row must sit at its kind's
// number and stay in enum order. Kinds 12 and 17 have an empty launcher. Only kind 24 has a
// nonzero download mode.
constexpr std::array<TaskKindInfo, kTaskKindCount> kKinds{{
    // kind, name, launcher, guarded, mask, basic decides, download mode, progress relayed
    {tkRefreshDisks, "tkRefreshDisks", "StartRefreshDisks", false, 0, false, 0, false},
    {tkStartupProbe, "tkStartupProbe", "StartStartupProbe", false, 0, false, 0, false},
    {tkRestoreUSBSpace, "tkRestoreUSBSpace", "StartRestoreUSBSpace", true, 4, true, 0, true},
    {tkMakeUSB, "tkMakeUSB", "StartMakeUSB", true, 2, false, 0, true},
    {tkUpgradeUSB, "tkUpgradeUSB", "StartUpgradeUSB", true, 2, false, 0, true},
    {tkInstallLocalMode, "tkInstallLocalMode", "StartInstallLocalMode", true, 0, false, 0, true},
    {tkUninstallLocalMode, "tkUninstallLocalMode", "StartUninstallLocalMode", false, 0, false, 0, true},
    {tkSimulatedBoot, "tkSimulatedBoot", "StartSimulatedBootDisk", true, 4, true, 0, false},
    {tkCheckUpdate, "tkCheckUpdate", "StartCheckUpdate", false, 0, false, 0, false},
    {tkCustomBootMenu, "tkCustomBootMenu", "StartCustomBootMenu", true, 64, false, 0, false},
    {tkPrepareUpgradeUSB, "tkPrepareUpgradeUSB", "StartPrepareUpgradeUSB", true, 4, true, 0, false},
    {tkCheckComputer, "tkCheckComputer", "StartCheckComputer", true, 4, true, 0, true},
    {tkVerifyDownload, "tkVerifyDownload", "", false, 0, false, 0, false},
    {tkQuickSystemBackup, "tkQuickSystemBackup", "StartQuickSystemBackup", false, 0, false, 0, true},
    {tkBackupUserDataBeforeReinstall, "tkBackupUserDataBeforeReinstall", "StartBackupUserDataBeforeReinstall",
     false, 0, false, 0, true},
    {tkCancelReinstallDownload, "tkCancelReinstallDownload", "StartCancelReinstallDownload", false, 0, false, 0,
     false},
    {tkBackupUserData, "tkBackupUserData", "StartBackupUserData", false, 0, false, 0, false},
    {tkRestoreUserData, "tkRestoreUserData", "", false, 0, false, 0, false},
    {tkBackupSystem, "tkBackupSystem", "StartBackupSystem", true, 4, true, 0, true},
    {tkRestoreSystem, "tkRestoreSystem", "StartRestoreSystem", false, 0, false, 0, false},
    {tkDeleteRestorePoint, "tkDeleteRestorePoint", "StartDeleteRestorePoint", true, 4, true, 0, false},
    {tkEditRestorePoint, "tkEditRestorePoint", "StartEditRestorePoint", true, 4, true, 0, false},
    {tkSearchLocalImages, "tkSearchLocalImages", "StartSearchLocalImages", false, 0, false, 0, true},
    {tkAnalyseLocalImage, "tkAnalyseLocalImage", "StartAnalyseLocalImage", true, 4, true, 0, false},
    {tkDownloadAllComponents, "tkDownloadAllComponents", "StartDownloadAllComponents", true, 3, false, 2, false},
    {tkPrepareDism, "tkPrepareDism", "StartPrepareDism", true, 4, true, 0, false},
    {tkMakeISO, "tkMakeISO", "StartMakeISO", true, 2, false, 0, true},
    {tkTransferUserData, "tkTransferUserData", "StartTransferUserData", false, 0, false, 0, true},
    {tkLoadSoftwareList, "tkLoadSoftwareList", "StartLoadSoftwareList", false, 0, false, 0, false},
    {tkDownloadSoftwareIcon, "tkDownloadSoftwareIcon", "StartDownloadSoftwareIcon", false, 0, false, 0, false},
}};

}  // namespace

const TaskKindInfo* FindTaskKind(int kind) {
    // Rejects negatives too, since the parameter is a plain int rather than the byte enum.
    if (kind < 0 || kind >= kTaskKindCount) return nullptr;
    return &kKinds[static_cast<std::size_t>(kind)];
}

const TaskKindInfo& TaskKind(TTaskKind kind) {
    const TaskKindInfo* info = FindTaskKind(kind);
    // An out-of-range byte can only come from a cast gone wrong; the disk
    // refresh row is harmless (unguarded, no progress) where another row is not.
    return info ? *info : kKinds[0];
}

// Kind 5 ignores its table mask of 0. pe_version 1 gives 8 and 2 gives 16; every other value,
// including 3 and 0, gives 32.
std::uint32_t GuardMask(TTaskKind kind, int pe_version) {
    if (kind == tkInstallLocalMode) {
        switch (pe_version) {
            case 1: return 8;
            case 2: return 16;
            default: return 32;
        }
    }
    return TaskKind(kind).mask;
}

bool ComponentsMissingFor(TTaskKind kind, bool basic_complete, bool requested_complete) {
    // For kinds 2, 7, 10, 11, 18, 20, 21, 23 and 25, the requested groups do not count. With basic
    // complete and requested incomplete they report nothing missing, while every other kind
    // reports missing.
    if (TaskKind(kind).basic_decides) return !basic_complete;
    return !basic_complete || !requested_complete;
}

bool KindMakesBusy(TTaskKind kind) {
    // Only these five kinds are exempt. Every other kind counts as busy, including 12 and 17,
    // which nothing queues.
    switch (kind) {
        case tkRefreshDisks:
        case tkStartupProbe:
        case tkCheckUpdate:
        case tkCheckComputer:
        case tkDownloadAllComponents: return false;
        default: return true;
    }
}

bool KindAnimatesProgress(TTaskKind kind) {
    // Covers kinds 2 through 6 and 26. This is independent of the relays_progress column: kinds
    // 11, 13, 14, 18, 22 and 27 relay progress without being animated.
    return (kind >= tkRestoreUSBSpace && kind <= tkUninstallLocalMode) || kind == tkMakeISO;
}

}  // namespace kv
