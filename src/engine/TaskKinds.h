#pragma once
// The task kinds and the facts the frame and the work thread look up for each
// kind: which launcher queues it, whether the component check guards it, which
// component groups it needs, whether its progress is relayed to the window.
// Windows-free.
#include <cstdint>
#include <string_view>

namespace kv {

// A byte on purpose: it keys every end-of-task event and travels in progress
// records, and the window compares it with plain numbers.
enum TTaskKind : std::uint8_t {
    tkRefreshDisks = 0,
    tkStartupProbe = 1,
    tkRestoreUSBSpace = 2,
    tkMakeUSB = 3,
    tkUpgradeUSB = 4,
    tkInstallLocalMode = 5,
    tkUninstallLocalMode = 6,
    tkSimulatedBoot = 7,
    tkCheckUpdate = 8,
    tkCustomBootMenu = 9,
    tkPrepareUpgradeUSB = 10,
    tkCheckComputer = 11,
    tkVerifyDownload = 12,
    tkQuickSystemBackup = 13,
    tkBackupUserDataBeforeReinstall = 14,
    tkCancelReinstallDownload = 15,
    tkBackupUserData = 16,
    tkRestoreUserData = 17,
    tkBackupSystem = 18,
    tkRestoreSystem = 19,
    tkDeleteRestorePoint = 20,
    tkEditRestorePoint = 21,
    tkSearchLocalImages = 22,
    tkAnalyseLocalImage = 23,
    tkDownloadAllComponents = 24,
    tkPrepareDism = 25,
    tkMakeISO = 26,
    tkTransferUserData = 27,
    tkLoadSoftwareList = 28,
    tkDownloadSoftwareIcon = 29,
};

inline constexpr int kTaskKindCount = 30;

struct TaskKindInfo {
    TTaskKind kind;
    std::string_view name;       // "tkMakeUSB"
    std::string_view launcher;   // "" when nothing queues the kind
    bool guarded;                // runs the component check before its body
    std::uint32_t mask;          // component groups it needs (kind 5: see GuardMask)
    bool basic_decides;          // the basic group alone decides what is missing
    std::uint8_t download_mode;  // handed to the update checker with the mask
    bool relays_progress;        // its launcher binds OnProgress to RelayProgress
};

// Every kind, indexed by its number. Kind numbers outside 0..29 have no row.
const TaskKindInfo* FindTaskKind(int kind);
const TaskKindInfo& TaskKind(TTaskKind kind);

// The component groups a guarded kind asks for. Kind 5 needs the groups of
// the PE version it installs (1, 2, 3 -> 8, 16, 32).
std::uint32_t GuardMask(TTaskKind kind, int pe_version);

// The update checker's two answers turned into "something is missing".
bool ComponentsMissingFor(TTaskKind kind, bool basic_complete, bool requested_complete);

// Kinds that keep the program busy (the disk refresh, start-up probe, update
// check, computer check and component download run beside everything).
bool KindMakesBusy(TTaskKind kind);

// Kinds whose progress the work thread animates between reports.
bool KindAnimatesProgress(TTaskKind kind);

// The mask bit of CancelTasks for a kind.
inline std::uint32_t KindBit(TTaskKind kind) { return 1u << static_cast<unsigned>(kind); }

}  // namespace kv
