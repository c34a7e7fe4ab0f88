#pragma once
// TOscdimgClass: the ISO builder (oscdimg) in BinDir\Oscdimg\. Three forms:
// a BIOS image booted by GRUB4DOS, a UDF image booted by the Windows boot
// sector, and the BIOS + UEFI image the make-ISO task writes. Before each
// run the builder, etfsboot.com and efisys.bin pass the hash test (the
// GRUB4DOS loader is not listed); the image's folder is made when missing;
// success is the builder's "Done." line, anything else leaves its last line
// in LastError. Windows only.
#include <string>

#include "engine/ToolWrapper.h"
#include "localboot/IsoCommands.h"

namespace kv {

// The program runs on 64-bit Windows (a 64-bit build always does; a 32-bit
// one asks WOW64 through the OS facts).
bool Is64BitWindows();

class TOscdimgClass : public TToolWrapper {
public:
    // setup.bin_dir and setup.verify are used; `x64` picks oscdimg_amd64.exe
    // over oscdimg_x86.exe.
    explicit TOscdimgClass(ToolSetup setup, bool x64 = Is64BitWindows());

    const std::string& ToolPath() const { return tool_; }
    const std::string& EtfsBootPath() const { return etfsboot_; }
    const std::string& GrldrPath() const { return grldr_; }
    const std::string& EfiSysPath() const { return efisys_; }

    bool MakeBiosISO(const std::string& source_dir, const std::string& iso_file, const std::string& label);
    bool MakeUdfISO(const std::string& source_dir, const std::string& iso_file, const std::string& label);
    bool MakeDualISO(const std::string& source_dir, const std::string& bios_boot_file, const std::string& iso_file,
                     const std::string& label);

private:
    bool VerifyTools();
    bool Run(const std::string& cmdline, const std::string& iso_file);

    std::string tool_, etfsboot_, grldr_, efisys_;
};

}  // namespace kv
