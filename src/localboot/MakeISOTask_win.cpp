/*
 * Runs the make-ISO task as one straight sequence on the task thread. It clears the working folder
 * and checks the installation, then unpacks UD.7z and Boot.7z. It adds the PE images, tools and
 * drivers to the DUAL tree, moves GRLDR to its root, and has TOscdimgClass pack DUAL into the
 * partial image, which is then renamed to the target. Each failure stores its text in
 * task.ErrorText and calls task.Finish(); a cancellation seen through task.Terminated() returns
 * without Finish. WorkFolder's destructor deletes the working folder on every return, so early
 * exits need no cleanup of their own.
 */
#include "localboot/MakeISOTask.h"

#include <windows.h>

#include "base/File.h"
#include "base/Log.h"
#include "base/Path.h"
#include "base/Win.h"
#include "base/os/SystemUtil.h"
#include "engine/TaskThread.h"
#include "localboot/OscdimgClass.h"

namespace kv {
namespace {

constexpr char kISOLabel[] = "KelvarinU盘";

// Makes the target's parent folder first and overwrites an existing target (CopyFileW with FALSE);
// a failure is only logged and gives false, and every caller below goes on regardless, so a copy
// that fails never stops the task.
bool CopyOver(const std::string& from, const std::string& to) {
    ForceDirectories(ParentFolder(to));
    if (::CopyFileW(ToWide(from).c_str(), ToWide(to).c_str(), FALSE)) return true;
    LogWarning(LastErrorText("copy " + from + " to " + to));
    return false;
}

// 0, or the system's error code of the failed move.
DWORD MoveOver(const std::string& from, const std::string& to) {
    // Replaces an existing target and falls back to copy-and-delete when the paths are on
    // different volumes (MOVEFILE_COPY_ALLOWED). It returns only after the data is flushed
    // (MOVEFILE_WRITE_THROUGH).
    if (::MoveFileExW(ToWide(from).c_str(), ToWide(to).c_str(),
                      MOVEFILE_REPLACE_EXISTING | MOVEFILE_COPY_ALLOWED | MOVEFILE_WRITE_THROUGH))
        return 0;
    // The code is read straight after the call, before the logging can overwrite the thread's last
    // error.
    const DWORD code = ::GetLastError();
    LogWarning("move " + from + " to " + to + ": " + WinErrorText(code));
    return code;
}

// The working folder goes whatever way the task leaves.
class WorkFolder {
public:
    // Holds a reference, so the setup must outlive the object; here both live in RunMakeISO.
    explicit WorkFolder(const MakeISOSetup& setup) : setup_(setup) {}
    // Runs on every return from RunMakeISO, cancellations included, so the working folder never
    // outlives the task.
    ~WorkFolder() { Clean(); }
    void Clean() {
        // Without a delete_temp_dir callback nothing is removed.
        if (setup_.delete_temp_dir) setup_.delete_temp_dir();
    }

private:
    const MakeISOSetup& setup_;
};

}  // namespace

// Example: what "D:\a.iso" and reason "UD.7z" give "D:\a.iso 创建失败。", two CRLF pairs, then "UD.7z".
std::string MakeISOFailedText(const std::string& what, const std::string& reason) {
    return what + " 创建失败。\r\n\r\n" + reason;
}

// Example: "D:\a.iso" becomes "D:\a.iso.part", beside the target, so the final MoveOver stays on
// one volume.
std::string PartialISOName(const std::string& iso_file) { return iso_file + ".part"; }

void RunMakeISO(TTaskThread& task, const MakeISOSetup& setup, TOscdimgClass& oscdimg) {
    const std::string target = task.Path;
    const std::string partial = PartialISOName(target);
    const std::string work = setup.temp_dir;
    // dual is the tree that becomes the image's root; content is where the stick content from
    // UD.7z lies.
    const std::string dual = work + "DUAL\\";
    const std::string content = work + "VODU\\VODU\\";
    auto fail = [&](std::string text) {
        LogError("make ISO: " + text);
        task.ErrorText = std::move(text);
    };

    task.ReportStep("正在初始化，请稍候...", 0, 1000, 5);
    WorkFolder folder(setup);
    // Cleared before use so leftovers of an earlier run cannot end up in the image.
    folder.Clean();
    // A piece left by a run that was cut short; the finished image (if any)
    // stays until the new one replaces it.
    DeleteFileIfExists(partial);
    // An unset verify_installation counts as passed.
    if (setup.verify_installation && !setup.verify_installation()) {
        fail(kVerifyFailedText);
        task.Finish();
        return;
    }
    // Cancelled: returns without Finish, while the destructor still removes the working folder.
    if (task.Terminated()) return;

    if (setup.report_feature) setup.report_feature(1);
    task.ReportStep("正在准备ISO文件，请稍候...", 30, 60000, 70);
    // The same list is applied to UD.7z and to the driver archive.
    const std::vector<std::string> excluded = setup.excluded_images ? setup.excluded_images() : std::vector<std::string>{};

    // The stick content: without it there is nothing to boot.
    if (const Status ud = setup.extract_ud(excluded); !ud) {
        // An extractor that gives no text is reported by the archive's name.
        fail(MakeISOFailedText(target, ud.error.empty() ? "UD.7z" : ud.error));
        task.Finish();
        return;
    }
    if (task.Terminated()) return;
    // Runs only when both callbacks are set; a failed check counts as out of date and resets the
    // custom set.
    if (setup.custom_files_current && setup.reset_custom_set) {
        const Result<bool> current = setup.custom_files_current();
        if (!current || !*current) setup.reset_custom_set();
    }
    // Each custom file present in custom_dir overwrites the one UD.7z just unpacked; a missing one
    // leaves UD.7z's in place.
    const std::pair<const char*, std::string> custom_files[] = {{"Desk.jpg", content + "Desk.jpg"},
                                                                {"MESSAGE", content + "GRUB\\MESSAGE"},
                                                                {"MENU.LST", content + "GRUB\\MENU.LST"}};
    for (const auto& [name, to] : custom_files) {
        const std::string from = setup.custom_dir + name;
        if (FileExists(from)) CopyOver(from, to);
    }

    // The boot kit: its DUAL tree is the image's tree.
    if (const Status boot = setup.extract_boot(); !boot) {
        fail(MakeISOFailedText(target, boot.error.empty() ? "Boot.7z" : boot.error));
        task.Finish();
        return;
    }
    if (task.Terminated()) return;
    // 03PE.wim is optional. When present it is packed into its own BIOS-booting 03PE.iso inside
    // the DUAL tree, and a failed build ends the task.
    const std::string pe03 = setup.file_dir + "03PE.wim";
    if (FileExists(pe03)) {
        CopyOver(pe03, work + "BIOS\\NT5\\boot\\03PE.wim");
        if (task.Terminated()) return;
        if (!oscdimg.MakeBiosISO(work + "BIOS\\NT5", dual + "VODU\\03PE.iso", "")) {
            fail(MakeISOFailedText("03PE.iso", oscdimg.LastError()));
            task.Finish();
            return;
        }
    }
    if (task.Terminated()) return;
    const std::string pe10 = setup.file_dir + "10PE64.wim";
    if (FileExists(pe10)) CopyOver(pe10, dual + "VODU\\10PE64.wim");
    // The extra tools go in only when they pass verify_file; with no verify_file they are left
    // out.
    if (setup.verify_file && setup.verify_file(setup.ex_tools_file))
        CopyOver(setup.ex_tools_file, dual + "VODU\\" + ExtractFileName(setup.ex_tools_file));
    if (task.Terminated()) return;
    // The stick content goes over the kit's tree, all but the boot menu: the
    // kit's MENU.LST is the one that boots from a disc by BIOS and by UEFI.
    const std::string menu = dual + "VODU\\GRUB\\MENU.LST";
    // The kit's menu is saved to a temporary file and restored over the copied stick content.
    // Without a temporary name or a successful save, the stick content is not copied at all.
    const std::string saved = MakeTempFileName("kvm", true);
    if (!saved.empty() && ::CopyFileW(ToWide(menu).c_str(), ToWide(saved).c_str(), FALSE)) {
        ShellCopyFiles(content + "*", dual + "VODU");
        CopyOver(saved, menu);
    }
    // The saved copy is removed whether or not the restore ran.
    if (!saved.empty()) DeleteFileIfExists(saved);
    if (task.Terminated()) return;

    // A driver failure only logs a warning; the image is still built without them.
    if (setup.verify_file && setup.verify_file(setup.driver_archive) && setup.extract_excluding) {
        if (const Status drivers = setup.extract_excluding(setup.driver_archive, dual + "VODU\\BCDRV\\", excluded);
            !drivers)
            LogWarning("make ISO: drivers left out: " + drivers.error);
    }
    if (task.Terminated()) return;
    // GRLDR from the stick content is moved to the root of DUAL; a failed move ends the task with
    // the system's error text.
    if (const DWORD moved = MoveOver(work + "VODU\\GRLDR", dual + "GRLDR"); moved != 0) {
        fail(MakeISOFailedText(target, "GRLDR: " + WinErrorText(moved)));
        task.Finish();
        return;
    }

    task.ReportStep("正在打包ISO文件，请稍候...", 70, 60000, 100);
    // Packs DUAL with grldr_cd.bin from the working folder as the BIOS boot file into the .part
    // name; a failed run deletes the piece.
    if (!oscdimg.MakeDualISO(work + "DUAL", work + "grldr_cd.bin", partial, kISOLabel)) {
        DeleteFileIfExists(partial);
        fail(MakeISOFailedText(target, oscdimg.LastError()));
        task.Finish();
        return;
    }
    // A cancel during packing discards the finished piece, and any earlier image under the target
    // name stays.
    if (task.Terminated()) {
        DeleteFileIfExists(partial);
        return;
    }
    // Only here does the target name change; MoveOver replaces an image already there.
    if (const DWORD moved = MoveOver(partial, target); moved != 0) {
        DeleteFileIfExists(partial);
        fail(MakeISOFailedText(target, WinErrorText(moved)));
        task.Finish();
        return;
    }
    LogInfo("make ISO: written " + target);
    // Removed before reporting done; the destructor then calls delete_temp_dir once more.
    folder.Clean();
    task.ReportStep("完成", 100, 0, 0);
    task.Finish();
}

}  // namespace kv
