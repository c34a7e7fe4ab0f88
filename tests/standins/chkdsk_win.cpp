// CHKDSK stand-in working on the disk-image world (KELVARIN_DISK_WORLD):
//   chkdsk X: /F /X
// A clean partition passes (exit 0); one flagged dirty in the world reports
// its problems the way the real tool words them (exit 3), and stays flagged:
// the world's problems are the kind a check cannot repair. Every call is
// logged in calls.log; faults of operation "chkdsk" apply.
#include <string>

#include "world/ToolCall.h"

namespace {

using kv::world::ToolCall;

void Print(const std::string& text) { ToolCall::Print(text); }

}  // namespace

int wmain() {
    const ToolCall call("chkdsk");
    if (!call.Ready()) return ToolCall::kNoWorld;
    const std::string drive = call.DriveArgument();

    auto state = call.world().Load();
    if (!state) {
        Print(state.error + "\r\n");
        return call.Finish(5);
    }
    auto [disk, part] = state->ByLetter(drive);
    if (const auto code = call.Fault("chkdsk", disk ? disk->number : -1)) return call.Finish(*code);
    if (!part || !disk->present) {
        Print("Cannot open volume for direct access.\r\n");
        return call.Finish(3);
    }
    if (part->fs.empty()) {
        Print("The type of the file system is RAW.\r\nCHKDSK is not available for RAW drives.\r\n");
        return call.Finish(3);
    }
    Print("The type of the file system is " + part->fs + ".\r\n");
    if (!part->label.empty()) Print("Volume label is " + part->label + ".\r\n");
    if (part->dirty) {
        Print("Windows found problems with the file system.\r\n");
        Print("Errors found. CHKDSK cannot continue in read-only mode.\r\n");
        Print("Errors found in the directory index of the root folder.\r\n");
        return call.Finish(3);
    }
    Print("Windows has scanned the file system and found no problems.\r\n");
    Print("No further action is required.\r\n");
    return call.Finish(0);
}
