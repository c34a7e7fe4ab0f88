#pragma once
// The update checker and the download engine joined to the work thread: the
// task bodies of the update check (kind 8) and of downloading everything
// (kind 24), the engine's events turned into the window's download events,
// and the checker's notice turned into the new-version offer. Windows-free.
//
// Download events and the window's categories: every download of the checker
// carries category 1 (the update window). A task that starts raises
// OnDownloadFinished (the window shows the update window), progress raises
// OnDownloadStateChanged (it refreshes it), a verified and installed file
// OnDownloadVerified, a failure OnDownloadFailed, the end of a batch
// OnDownloadCompleted (accepted: every file of it was installed).
#include <functional>
#include <string>

namespace kv {

class TUpdateClass;
class TWorkThread;
class TXunleiClass;

struct UpdateWiringOptions {
    // The fingerprint of a file (base/Fingerprint.h on Windows).
    std::function<std::string(const std::string& file)> fingerprint;
};

void WireUpdateChecker(TWorkThread& worker, TXunleiClass& engine, TUpdateClass& checker, UpdateWiringOptions options);

// The engine's events alone: finished component downloads are checked and
// installed by the checker, the end of a batch and a stop release the
// checker's waiters, and each window event goes through `raise` (the work
// thread's RaiseOnMain in the program).
struct WorkThreadEvents;
using RaiseWindowEvent = std::function<void(std::function<void(WorkThreadEvents&)>)>;
void WireDownloadEvents(TXunleiClass& engine, TUpdateClass& checker, UpdateWiringOptions options,
                        RaiseWindowEvent raise);

// Stops the engine and calls `stopped` once it has (at once when it is idle).
void StopDownloadEngine(TXunleiClass& engine, std::function<void()> stopped);

}  // namespace kv
