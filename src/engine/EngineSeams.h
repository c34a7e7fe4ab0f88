#pragma once
// What the task engine needs from parts of the program that live elsewhere or
// land later (the update checker, statistics, the disk manager, the network),
// as small interfaces. The work thread owns the objects it is given; tests
// hand it stand-ins. Windows-free.
#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>

#include "base/Result.h"
#include "base/Thread.h"
#include "disks/DiskIdentity.h"
#include "disks/StickCodes.h"

namespace kv {

// Ticks and waits, so timing rules are tested on a clock the test moves.
class IClock {
public:
    virtual ~IClock() = default;
    // Milliseconds, wrapping like GetTickCount.
    virtual std::uint32_t Now() = 0;
    virtual void Sleep(std::uint32_t ms) = 0;
    // True when the event was set within ms.
    virtual bool WaitFor(Event& event, std::uint32_t ms) = 0;
};

// The steady clock and real waits.
std::unique_ptr<IClock> MakeRealClock();

// The disk manager as the engine sees it.
class IDiskProbe {
public:
    virtual ~IDiskProbe() = default;
    // Another process holds the disk open (sharing violation or access denied).
    virtual bool IsDiskBusy(int number) = 0;
    // The disk answers and is still the same disk.
    virtual bool IsDiskPresent(const DiskIdentity& disk) = 0;
    // The disk is still a valid target: present, the same disk, not one that
    // holds the running system or this program; else the message a task ends with.
    virtual Status CheckTarget(const DiskIdentity& disk) = 0;
    // Re-reads the disk list (disks_only: no partition details); the body of kind 0.
    virtual void Refresh(bool disks_only) = 0;
    // The last Refresh changed the list.
    virtual bool ListChanged() = 0;
};

// The update checker as the pre-check and the end handlers need it.
class IUpdateChecker {
public:
    virtual ~IUpdateChecker() = default;
    // Held for a whole component check, so guarded tasks check one at a time.
    // Recursive: the checker takes it again inside Check.
    virtual std::recursive_mutex& CheckLock() = 0;
    // Without check_only it also starts downloading what is missing and
    // resets its download-done event. level: 0 only damaged or missing
    // files, 1 only outdated ones, 2 both.
    virtual void Check(std::uint32_t mask, bool check_only, std::uint8_t download_mode, std::uint8_t level) = 0;
    virtual bool BasicComplete() = 0;
    virtual bool RequestedComplete() = 0;
    // The service answered and its catalogue does not switch it off.
    virtual bool ServiceEnabled() = 0;
    virtual bool NewVersionAnnounced() = 0;
    // Waits for the download-done event; false when cancel was set first.
    virtual bool WaitDownloadDone(Event& cancel) = 0;
    // The update document the last check read.
    virtual std::string DocumentText() = 0;
    virtual void AbortTransfers() = 0;
};

// The download engine as the work loop drives it: its periodic work runs on
// every pass of the loop (it keeps its own one-second pace). While it is
// busy the loop runs at its working pace; idle, the loop may sleep up to a
// second, so the engine calls the wake it was given whenever it is handed
// new work (a task, a stop, a retry) and the next Pump runs at once.
class IDownloadPump {
public:
    virtual ~IDownloadPump() = default;
    virtual void Pump() = 0;
    // A batch of files is being downloaded.
    virtual bool IsBusy() = 0;
    // The work loop hands its wake-up over once, before its first pass;
    // callable from any thread. An engine that never wakes the loop is
    // still pumped within a second.
    virtual void SetWake(std::function<void()> wake) { (void)wake; }
};

// Usage statistics.
class IStatistics {
public:
    virtual ~IStatistics() = default;
    virtual void StartThreadOnce() = 0;
    virtual void QueueReport(int type) = 0;
    virtual void SendMake(bool success, UsbMode usb_mode, const std::string& client_id,
                          const std::string& error_text, int make_type) = 0;
    virtual void SendLocalMode(bool success, int type, const std::string& error_text) = 0;
};

// What the engine reads and writes of the configuration (TAppConfig in the program).
class IEngineConfig {
public:
    virtual ~IEngineConfig() = default;
    virtual bool OnlineEdition() = 0;
    virtual bool BranchSet() = 0;
    virtual void SetBranchSet(bool value) = 0;
    virtual bool VersionChanged() = 0;
    virtual void SetVersionChanged(bool value) = 0;
    // The settings' DefaultMode as the layout a stick is made with.
    virtual BootLayout DefaultMode() = 0;
    virtual int PEVersion() = 0;
    virtual bool HideDownInfoMsgBox() = 0;
    virtual bool InstallDamaged() = 0;
    virtual bool Windows5() = 0;
    virtual std::string WebsiteAddress() = 0;
    virtual std::string ProbeAddress() = 0;
    virtual void SetBranch(const std::string& document) = 0;
    virtual bool VerifyInstallation() = 0;
};

// The system's view of the network.
struct NetworkFacts {
    bool system_connected = false;  // the system reports a connection
    bool has_list_manager = false;  // the Network List Manager exists (Windows 6.0+)
    bool list_manager_failed = false;
    bool list_manager_connected = false;
    bool list_manager_internet = false;
};

class INetworkInfo {
public:
    virtual ~INetworkInfo() = default;
    // Called on the work thread only (COM lives there).
    virtual NetworkFacts Query() = 0;
    // The work loop ends: release what Query set up on that thread.
    virtual void EndThread() {}
};

// The internet probe: asks a known address whether the internet answers.
class IInternetProbe {
public:
    virtual ~IInternetProbe() = default;
    virtual bool Idle() = 0;
    virtual bool HasAddress() = 0;
    virtual void SetAddress(const std::string& address) = 0;
    // The answer arrives later, on any thread.
    virtual void Start(std::function<void(bool online)> done) = 0;
};

}  // namespace kv
