#pragma once
// Facts about the running system that decisions depend on, behind one seam
// so tests can set them: the Windows version, Windows PE, the firmware, the
// memory size, WOW64 and the drive list. The real facts come from
// OsFacts_win.cpp; tests install their own with SetOsFacts.
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

namespace kv {

struct WindowsVersion {
    int major = 6;
    int minor = 1;
    int build = 7601;
    int service_pack = 1;
    bool server = false;        // product type is not a workstation
    bool server_r2 = false;     // the R2 system metric (Windows Server 2003 R2)
    std::string product_name;   // "Windows 7 Ultimate", from the registry
};

// Numbering of GetDriveType.
enum class DriveType { Unknown = 0, NoRootDir = 1, Removable = 2, Fixed = 3, Remote = 4, CdRom = 5, RamDisk = 6 };

struct DriveFacts {
    char letter = 'C';               // upper case
    DriveType type = DriveType::Fixed;
    bool ready = true;               // the size query works (a medium is present)
    std::uint64_t free_for_caller = 0;
    std::uint64_t total = 0;
    std::uint64_t free = 0;
    std::string Root() const { return std::string(1, letter) + ":\\"; }
};

class OsFacts {
public:
    virtual ~OsFacts() = default;
    virtual WindowsVersion Version() const = 0;
    virtual bool IsWinPE() const = 0;
    virtual bool IsUEFIFirmware() const = 0;
    virtual std::uint64_t TotalPhysicalMemory() const = 0;
    virtual bool IsWow64() const = 0;
    // Every logical drive, in letter order.
    virtual std::vector<DriveFacts> Drives() const = 0;
    virtual std::string WindowsDir() const = 0;   // without trailing "\"
};

// The facts in force. Thread-safe to read; the object lives until replaced.
const OsFacts& Os();
// Tests: install fixed facts (nullptr goes back to the real system). Not
// for use while other threads read the facts.
void SetOsFacts(std::unique_ptr<OsFacts> facts);
// Tests: install facts and take back the ones that were in force (null when
// none were made yet), so facts can be laid over others and restored.
std::unique_ptr<OsFacts> ExchangeOsFacts(std::unique_ptr<OsFacts> facts);
// The real system's facts (Windows builds only).
std::unique_ptr<OsFacts> MakeSystemOsFacts();

// Fixed facts for tests and for decisions computed from a snapshot.
class FixedOsFacts : public OsFacts {
public:
    WindowsVersion version;
    bool winpe = false;
    bool uefi = false;
    std::uint64_t memory = 8ULL << 30;
    bool wow64 = false;
    std::vector<DriveFacts> drives;
    std::string windows_dir = "C:\\Windows";

    WindowsVersion Version() const override { return version; }
    bool IsWinPE() const override { return winpe; }
    bool IsUEFIFirmware() const override { return uefi; }
    std::uint64_t TotalPhysicalMemory() const override { return memory; }
    bool IsWow64() const override { return wow64; }
    std::vector<DriveFacts> Drives() const override { return drives; }
    std::string WindowsDir() const override { return windows_dir; }
};

}  // namespace kv
