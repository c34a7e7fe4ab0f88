/*
 * Runs the bundled partition tool for three commands against a checked target disk. Each command
 * builds the tool's argument line and goes through Run. Run checks the tool's hash and the target
 * again, starts the tool hidden in its folder with the configured time-out, and turns a failure
 * into LastError text. Activation also normalises the drive name. Through the seam built by
 * BooticeSeamsOf, it refuses a drive not wholly on the target disk.
 */
#include "usbmaker/BooticeClass.h"

#include "base/Log.h"
#include "base/Win.h"
#include "disks/PartitionManager.h"

namespace kv {
namespace {

// "E:" from "E:", "e:\" or " E: "; "" for anything else, which would name
// a disk, a device or nothing to the tool.
std::string DriveOf(const std::string& text) {
    std::string d = text;
    while (!d.empty() && (d.front() == ' ')) d.erase(d.begin());
    while (!d.empty() && (d.back() == ' ' || d.back() == '\\')) d.pop_back();
    if (d.size() != 2 || d[1] != ':') return {};
    const char c = d[0];
    if (c >= 'a' && c <= 'z') return std::string(1, static_cast<char>(c - 'a' + 'A')) + ":";
    if (c >= 'A' && c <= 'Z') return d;
    return {};
}

}  // namespace

BooticeSeams BooticeSeamsOf(TPartitionManager& partitions) {
    BooticeSeams seams;
    // The lambda holds a reference, so the partition manager must outlive the seams.
    seams.drive_on_disk = [&partitions](int disk, const std::string& drive) {
        const std::vector<DiskExtent> extents = partitions.GetVolumeExtents(drive);
        // A drive reported with no extents counts as not on the disk.
        if (extents.empty()) return false;
        for (const DiskExtent& e : extents)
            if (e.DiskNumber != disk) return false;
        return true;
    };
    return seams;
}

TBooticeClass::TBooticeClass(ToolSetup setup, BooticeSeams seams, DWORD timeout_ms)
    : TToolWrapper(std::move(setup)), seams_(std::move(seams)), timeout_ms_(timeout_ms) {}

std::string TBooticeClass::ToolPath() const { return Setup().bin_dir + "BOOTICEx86.exe"; }

bool TBooticeClass::Run(const CheckedTarget& target, const std::string& args, const char* what) {
    if (!VerifyTool(ToolPath()) || !Recheck(target)) return false;
    RunOptions o;
    o.working_folder = Setup().bin_dir;
    o.show = SW_HIDE;
    o.timeout_ms = timeout_ms_;
    const Status run = RunProcessOk(Command(ToolPath(), args), o);
    if (run) return true;
    // A tool that ran and said no leaves no system error; one that could not
    // start or was ended at its time-out does (258).
    return Fail(run.code != 0 ? std::string(what) + ": " + WinErrorText(run.code) : std::string(what));
}

bool TBooticeClass::BtActivate(const CheckedTarget& target, const std::string& drive) {
    constexpr char kWhat[] = "Activate partition error";
    const std::string d = DriveOf(drive);
    if (d.empty()) return Fail(std::string(kWhat) + ": not a drive: " + drive);
    // The drive is matched to the target here, before Run rechecks the target itself; a missing
    // seam refuses every drive.
    if (!seams_.drive_on_disk || !seams_.drive_on_disk(target.Number(), d)) {
        LogError("activation refused: " + d + " is not on disk " + std::to_string(target.Number()));
        return Fail(std::string(kWhat) + ": " + d + " is not on the target disk");
    }
    return Run(target, "/device=" + d + " /partitions /activate /quiet", kWhat);
}

bool TBooticeClass::BtSetFirstPartition(const CheckedTarget& target, int n) {
    return Run(target,
               "/device=" + std::to_string(target.Number()) + " /partitions /firstpart=" + std::to_string(n) +
                   " /quiet",
               "Set first partition error");
}

bool TBooticeClass::BtAssignLetter(const CheckedTarget& target, int index) {
    return Run(target,
               "/device=" + std::to_string(target.Number()) + ":" + std::to_string(index) +
                   " /partitions /assign_letter /quiet",
               "Partition assign letter error");
}

}  // namespace kv
