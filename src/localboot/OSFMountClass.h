#pragma once
// TOSFMountClass: mounts an image file as a drive letter with OSFMount.com
// (BinDir), for systems whose virtual disk service cannot. Both the tool and
// its driver pass the hash test before each use. On 64-bit Windows the tool
// and its 64-bit driver are copied into the working folder (the driver
// under the name the tool loads, OSFMount.sys) and that copy runs; on
// 32-bit Windows the tool in BinDir runs. Success is the "Done." line.
// Windows only.
#include <functional>
#include <string>

#include "engine/ToolWrapper.h"

namespace kv {

class TOSFMountClass : public TToolWrapper {
public:
    // setup.bin_dir, temp_dir and verify are used. `free_letter` gives the
    // drive to mount as ("X:"; default: the first letter from C to Z that is
    // not a usable drive).
    TOSFMountClass(ToolSetup setup, bool x64, std::function<std::string()> free_letter = {});
    // Unmounts the drive and, on 64-bit Windows, deletes the two copies.
    ~TOSFMountClass();

    const std::string& ToolFile() const { return tool_; }
    const std::string& DriverFile() const { return driver_; }
    // The OSFMount.com that runs (the copy on 64-bit Windows).
    const std::string& RunTool() const { return run_tool_; }
    const std::string& Drive() const { return drive_; }

    bool Prepare();
    bool Mount(const std::string& image);
    bool Unmount();

private:
    bool Run(const std::string& cmdline);

    bool x64_;
    std::function<std::string()> free_letter_;
    std::string tool_, driver_, run_tool_, drive_;
};

}  // namespace kv
