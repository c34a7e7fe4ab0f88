#include "localboot/OscdimgClass.h"

#include "base/File.h"
#include "base/Log.h"
#include "base/os/OsFacts.h"
#include "base/os/Process.h"

namespace kv {

// A 64-bit build runs only on 64-bit Windows; a 32-bit build is on 64-bit Windows when it runs
// under WOW64.
bool Is64BitWindows() { return sizeof(void*) == 8 || Os().IsWow64(); }

TOscdimgClass::TOscdimgClass(ToolSetup setup, bool x64) : TToolWrapper(std::move(setup)) {
    const std::string dir = Setup().bin_dir + "Oscdimg\\";
    tool_ = dir + (x64 ? "oscdimg_amd64.exe" : "oscdimg_x86.exe");
    etfsboot_ = dir + "etfsboot.com";
    // grldr is the only kit file left out of VerifyTools.
    grldr_ = dir + "grldr";
    efisys_ = dir + "efisys.bin";
}

bool TOscdimgClass::VerifyTools() {
    // Every form checks all three listed files, whichever it uses: a damaged
    // kit is found before the first image, not after the second.
    for (const std::string* file : {&tool_, &etfsboot_, &efisys_}) {
        if (!VerifyTool(*file)) return false;
    }
    return true;
}

bool TOscdimgClass::Run(const std::string& cmdline, const std::string& iso_file) {
    const std::string folder = ParentFolder(iso_file);
    // A folder that cannot be made is only logged; the run goes ahead and the builder's own output
    // decides the result.
    if (!folder.empty() && !DirectoryExists(folder) && !ForceDirectories(folder)) {
        LogWarning("ISO folder could not be made: " + folder);
    }
    const Result<Captured> run = RunAndCapture(cmdline);
    if (!run) return Fail(run.error);
    if (OutputSaysDone(run->output)) {
        // Clears the earlier error so LastError speaks only of the latest run.
        SetLastError({});
        return true;
    }
    const std::string last = LastOutputLine(run->output);
    // With no output the exit code is the only clue, e.g. "oscdimg ended without output (exit code
    // 5)".
    return Fail(last.empty() ? "oscdimg ended without output (exit code " + std::to_string(run->exit_code) + ")"
                             : last);
}

bool TOscdimgClass::MakeBiosISO(const std::string& source_dir, const std::string& iso_file, const std::string& label) {
    if (!VerifyTools()) return false;
    return Run(OscdimgBiosCommand(tool_, grldr_, {source_dir, iso_file, label}), iso_file);
}

bool TOscdimgClass::MakeUdfISO(const std::string& source_dir, const std::string& iso_file, const std::string& label) {
    if (!VerifyTools()) return false;
    return Run(OscdimgUdfCommand(tool_, etfsboot_, {source_dir, iso_file, label}), iso_file);
}

bool TOscdimgClass::MakeDualISO(const std::string& source_dir, const std::string& bios_boot_file,
                                const std::string& iso_file, const std::string& label) {
    if (!VerifyTools()) return false;
    return Run(OscdimgDualCommand(tool_, bios_boot_file, efisys_, {source_dir, iso_file, label}), iso_file);
}

}  // namespace kv
