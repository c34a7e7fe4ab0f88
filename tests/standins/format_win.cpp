// FORMAT stand-in working on the disk-image world (KELVARIN_DISK_WORLD):
//   format X: /FS:NTFS /V:label /Q /X /Y
// gives the lettered partition the file system, the label exactly as passed,
// a new serial and an empty content folder, and writes the new file system's
// boot sector at the partition's start in the disk image, as FORMAT does. Every call is logged in the
// world's calls.log; faults of operation "format" apply.
#include <windows.h>

#include <cstdio>
#include <optional>
#include <string>
#include <vector>

#include "base/Text.h"
#include "world/DiskWorld.h"
#include "world/ToolCall.h"
#include "world/WorldEdit.h"

namespace {

using kv::world::ToolCall;

void Print(const std::string& text) { ToolCall::Print(text); }

}  // namespace

int wmain() {
    const ToolCall call("format");
    if (!call.Ready()) return ToolCall::kNoWorld;
    std::string drive, fs, label;
    bool has_label = false;
    for (const std::string& a : call.Args()) {
        if (kv::StartsWithText(a, "/FS:")) fs = a.substr(4);
        else if (kv::StartsWithText(a, "/V:")) label = a.substr(3), has_label = true;
        else if (a.size() == 2 && a[1] == ':' && drive.empty()) drive = a;
    }

    auto state = call.world().Load();
    if (!state) {
        Print(state.error + "\r\n");
        return call.Finish(5);
    }
    auto [disk, part] = state->ByLetter(drive);
    if (const auto code = call.Fault("format", disk ? disk->number : -1)) return call.Finish(*code);
    if (!part || part->system || !disk->present) {
        Print("The drive " + drive + " was not found.\r\n");
        return call.Finish(4);
    }
    const std::string file_system = kv::world::FileSystemName(fs.empty() ? part->fs : fs);
    if (file_system.empty()) {
        Print("The specified file system is not supported.\r\n");
        return call.Finish(4);
    }
    if (disk->busy) {
        Print("Format cannot run because the volume is in use by another process.\r\n");
        return call.Finish(4);
    }

    const int disk_number = disk->number;
    const int index = part->index;
    Print("The type of the file system is " + (part->fs.empty() ? std::string("RAW") : part->fs) + ".\r\n");
    Print("The new file system is " + file_system + ".\r\n");
    Print("QuickFormatting " + std::to_string(part->length >> 20) + "M\r\n");
    if (!kv::world::FormatPartition(call.world(), disk_number, index, file_system,
                                    has_label ? std::optional<std::string>(label) : std::nullopt)) {
        Print("Format failed.\r\n");
        return call.Finish(1);
    }
    Print("Creating file system structures.\r\nFormat complete.\r\n");
    return call.Finish(0);
}
