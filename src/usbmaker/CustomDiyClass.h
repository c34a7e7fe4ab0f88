#pragma once
// TCustomDiyClass: the user's custom boot menu. It keeps the per-user set in
// AppDataDir in step with the current "UD.7z" (a stale set is discarded,
// with the user's pictures and menus, and made again from the archive), runs
// the menu editor "Diy.exe" (BinDir), which reads that set and writes the
// user's results into CustomDir, and answers the make task's questions: the
// optional menu items of "Res.7z" with their image files, and whether the
// user chose each.
//
// The archives are opened by the wiring (the component archive layer is above
// this one) through the seams below; their passwords never pass through here.
// One instance is owned by the work thread; the make task and the editor
// task are never queued together. Windows only.
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "base/Ini.h"
#include "base/Result.h"
#include "usbmaker/ToolWrapper.h"

namespace kv {

struct CustomDiySeams {
    std::string app_data_dir;  // AppDataDir, ends with "\"
    std::string custom_dir;    // CustomDir ("Custom\" below AppDataDir), ends with "\"
    // The files in AppDataDir still match the current "UD.7z" (the
    // configuration's custom-files check); a failure counts as stale.
    std::function<Result<bool>()> set_is_current;
    // Extracts the named items of "UD.7z" into `folder` (component archive
    // password).
    std::function<Status(const std::vector<std::string>& items, const std::string& folder)> extract_set_items;
    // Extracts the archive whole into `folder` with the resource archive
    // password (a setting).
    std::function<Status(const std::string& archive, const std::string& folder)> extract_resources;
};

// What the editor task shows when the set cannot be made.
inline constexpr char kCustomFilesMissing[] = "个性化设置所需文件缺失。";

class TCustomDiyClass final : public TToolWrapper {
public:
    TCustomDiyClass(ToolSetup setup, CustomDiySeams seams);
    ~TCustomDiyClass();

    std::string EditorPath() const { return Setup().bin_dir + "Diy.exe"; }

    // The editor passes its hash test, CustomDir exists, and the set in
    // AppDataDir matches "UD.7z" (made again from it when it does not).
    bool PrepareCustomSet();
    // Empties AppDataDir (files and folders).
    bool ResetCustomSet();
    // The set prepared, then "Res.7z" of AppDataDir opened into a fresh
    // folder of the system's temporary folder.
    bool OpenResources();
    void CloseResources();
    // The optional menu items of the opened "Config.ini" (none while closed).
    int ItemCount() const;
    std::string Names(int index) const;
    std::vector<std::string> Imgs(const std::string& name) const;
    // The user chose the item: "MYSET" of CustomDir, else of AppDataDir;
    // false for every item when neither exists.
    bool Selected(const std::string& name) const;
    // The set prepared, then the editor shown and waited for, in its folder.
    bool RunEditor();

    // The user message of the last failure the editor task reports
    // (kCustomFilesMissing), empty after a success.
    std::string ErrorText() const;

private:
    bool MakeSet();

    CustomDiySeams seams_;
    std::string resource_folder_;  // "" while closed
    IniDocument config_;
    std::string error_text_;
};

}  // namespace kv
