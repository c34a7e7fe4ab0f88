#pragma once
// The body of the make-ISO task (kind 26): the program's stick content
// (UD.7z), the boot kit (Boot.7z), the PE images and the drivers laid out in
// the working folder as one tree, packed with the ISO builder into an image
// that boots by BIOS (GRUB4DOS, grldr_cd.bin) and by UEFI (efisys.bin).
//
// The image is written under a temporary name beside the target and takes
// the target's name only once the builder said "Done.", so a failed or
// cancelled run never leaves a half-written image under the chosen name
// (and an image that was there stays until the new one replaces it). A run
// that produced no image ends with an error text. The working folder is
// removed on every path. Windows only.
#include <functional>
#include <string>
#include <vector>

#include "base/Result.h"

namespace kv {

class TOscdimgClass;
class TTaskThread;

// What the task takes from the rest of the program; the wiring fills it
// from the configuration and the component archives.
struct MakeISOSetup {
    // Folders end with "\". The working folder (TempDir) is removed and made
    // again by the calls below; the image tree is built inside it.
    std::string temp_dir;
    std::string file_dir;    // the component folder (03PE.wim, 10PE64.wim)
    std::string custom_dir;  // the user's custom boot-menu results (Desk.jpg, MESSAGE, MENU.LST)
    std::string ex_tools_file;
    std::string driver_archive;

    std::function<void()> delete_temp_dir;
    std::function<bool()> verify_installation;
    std::function<bool(const std::string& file)> verify_file;
    // UD.7z into the working folder, without the named items.
    std::function<Status(const std::vector<std::string>& excluded)> extract_ud;
    // Boot.7z whole into the working folder.
    std::function<Status()> extract_boot;
    // The user's custom boot-menu files still match UD.7z (a failed check counts as no).
    std::function<Result<bool>()> custom_files_current;
    // A component archive into a folder, without the named items.
    std::function<Status(const std::string& archive, const std::string& folder,
                         const std::vector<std::string>& excluded)>
        extract_excluding;
    // Usage statistics: the feature used (1 = ISO image).
    std::function<void(int feature)> report_feature;

    // The custom boot menu: the image names of the items the user did not
    // select (left out of the image), and resetting the user's custom set
    // when it no longer matches UD.7z. Unset: nothing is left out, nothing reset.
    std::function<std::vector<std::string>()> excluded_images;
    std::function<void()> reset_custom_set;
};

// The texts the task ends with.
inline constexpr char kVerifyFailedText[] = "文件校验失败，请重新下载。";
// "<what> 创建失败。" two line breaks, then the reason.
std::string MakeISOFailedText(const std::string& what, const std::string& reason);
// The name the image is written under until it is complete.
std::string PartialISOName(const std::string& iso_file);

// The task body; ends with task.Finish() unless cancelled.
void RunMakeISO(TTaskThread& task, const MakeISOSetup& setup, TOscdimgClass& oscdimg);

}  // namespace kv
