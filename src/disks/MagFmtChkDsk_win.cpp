#include "disks/MagFmtChkDsk.h"

#include <windows.h>

#include <mutex>

#include "base/Log.h"
#include "base/Text.h"
#include "base/Win.h"
#include "disks/DiskDecisions.h"
#include "base/os/SystemUtil.h"

namespace kv {
namespace {

// The library's check entry and its callback, declared from their documented
// behaviour: root path, file-system name, correct, verbose, only-if-dirty,
// scan for bad sectors, two unused pointers, callback.
using FmifsCallback = BOOLEAN(WINAPI*)(int command, DWORD sub_action, PVOID action_info);
using ChkdskFn = void(WINAPI*)(PWCHAR drive_root, PWCHAR format, BOOLEAN correct, BOOLEAN verbose,
                               BOOLEAN only_if_dirty, BOOLEAN scan, PVOID, PVOID, FmifsCallback callback);

struct TextOutput {
    DWORD Lines;
    PCHAR Output;
};

enum Packet {
    kProgress = 0,
    kInsufficientRights = 6,
    kFsNotSupported = 7,
    kVolumeInUse = 8,
    kFinished = 11,
    kOutput = 14,
    kStructureProgress = 25,
};

std::mutex g_check_lock;              // one library check at a time in the process
TMagFmtChkDsk* g_running = nullptr;   // the check the callback reports to

BOOLEAN WINAPI Callback(int command, DWORD, PVOID info) {
    if (!g_running) return TRUE;
    return g_running->HandlePacket(command, info) ? TRUE : FALSE;
}

// The library writes its report in the OEM code page.
std::string FromOem(const char* text) {
    if (!text) return {};
    const int n = MultiByteToWideChar(CP_OEMCP, 0, text, -1, nullptr, 0);
    if (n <= 1) return {};
    std::wstring w(static_cast<std::size_t>(n), L'\0');
    MultiByteToWideChar(CP_OEMCP, 0, text, -1, w.data(), n);
    w.resize(static_cast<std::size_t>(n - 1));
    return FromWide(w);
}

}  // namespace

bool TMagFmtChkDsk::Available() {
    if (!tried_) {
        tried_ = true;
        // By full path: a fmifs.dll planted beside the program must never load.
        const std::string path = GetSystemDir() + "\\fmifs.dll";
        library_.Reset(LoadLibraryExW(ToWide(path).c_str(), nullptr, 0));
        if (library_) chkdsk_ = reinterpret_cast<void*>(GetProcAddress(library_.Get(), "Chkdsk"));
        if (!chkdsk_) {
            library_.Reset();
            LogInfo("fmifs.dll not usable: " + path);
        }
    }
    return chkdsk_ != nullptr;
}

bool TMagFmtChkDsk::Info(const std::string& text) {
    bool cancel = false;
    if (onInfoEvent) onInfoEvent(text, cancel);
    return !cancel;
}

bool TMagFmtChkDsk::HandlePacket(int type, void* info) {
    bool cancel = false;
    switch (type) {
        case kProgress:
            if (onProgressEvent && info) onProgressEvent(static_cast<int>(*static_cast<DWORD*>(info)), cancel);
            return !cancel;
        case kInsufficientRights: return Info("Check Disk: Insufficient Rights");
        case kFsNotSupported: return Info("Check Disk: FS Not Supported");
        case kVolumeInUse: return Info("Check Disk: Volume In-Use");
        case kFinished:
            FinishedOk = info && *static_cast<BOOLEAN*>(info);
            return Info(FinishedOk ? "Check Disk: Finished OK" : "Check Disk: Unable to Finish");
        case kOutput: {
            const auto* out = static_cast<const TextOutput*>(info);
            const std::string line = out ? Trim(FromOem(out->Output)) : std::string();
            const CheckLine c = ClassifyCheckLine(line);
            if (c.problem) FileSysProblem = true;
            if (c.free_space_alloc) FreeSpaceAlloc = true;
            if ((c.problem || c.free_space_alloc) && FirstErrorLine.empty()) FirstErrorLine = line;
            return Info(line);
        }
        case kStructureProgress: return true;
        default: return Info("Check Disk Callback: " + std::to_string(type));
    }
}

Status TMagFmtChkDsk::CheckDisk(const std::string& drive, bool correct) {
    // Cleared before anything can fail: a check that never ran must not
    // read as the previous volume's result.
    FileSysProblem = false;
    FreeSpaceAlloc = false;
    FirstErrorLine.clear();
    FinishedOk = false;
    if (drive.size() < 2 || drive[1] != ':') {
        return Status::Fail("Invalid Drive Specification: " + drive);
    }
    const std::string root = UpperAscii(drive.substr(0, 2)) + "\\";
    const VolumeFacts facts = platform_.QueryVolume(root);
    if (!facts.info) {
        return Status::Fail("Drive Not Found: " + drive);
    }
    Info(drive + " Volume Label: " + facts.info->Label + ", File System: " + facts.info->FileSystem);
    if (correct) {
        // Correction needs the volume to itself; finding out now keeps the
        // library from failing half-way.
        if (platform_.OpenVolumeExclusive(drive) != DiskOpen::Free) {
            return Status::Fail("Drive In Use: " + drive);
        }
    }
    if (!Available()) {
        return Status::Fail("fmifs.dll not available");
    }
    std::scoped_lock lock(g_check_lock);
    std::wstring wroot = ToWide(root);
    std::wstring wfs = ToWide(facts.info->FileSystem);
    g_running = this;
    reinterpret_cast<ChkdskFn>(chkdsk_)(wroot.data(), wfs.data(), correct ? TRUE : FALSE, FALSE, FALSE, FALSE,
                                        nullptr, nullptr, &Callback);
    g_running = nullptr;
    if (FileSysProblem || FinishedOk) return Status::Ok();
    return Status::Fail("the check did not finish: " + drive);
}

}  // namespace kv
