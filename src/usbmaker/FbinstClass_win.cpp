/*
 * Turns each fbinst.exe subcommand into a command line that starts with "(hdN)", runs it through
 * the run seam or RunAndCapture, and judges what it printed. Commands that change the stick first
 * pass the tool's hash test, then ask the target again, then run. FbInfo is the one reader that
 * FbDataSize, FbListFiles and RemoveUD build on, and it may start one restore through the repair
 * seam. Failures end up as LastError, which the slot methods turn into Status or Result texts with
 * a fallback so that no failure is empty.
 */
#include "usbmaker/FbinstClass.h"

#include "base/Log.h"
#include "base/Text.h"
#include "usbmaker/FbinstInfo.h"

namespace kv {
namespace {

constexpr char kToolName[] = "fbinst.exe";

// A dir that is empty or already ends in a separator is joined as it is, so "C:\bin" and "C:\bin\"
// both give "C:\bin\fbinst.exe" with no doubled backslash.
std::string ToolIn(const std::string& bin_dir) {
    if (bin_dir.empty() || bin_dir.back() == '\\' || bin_dir.back() == '/') return bin_dir + kToolName;
    return bin_dir + "\\" + kToolName;
}

// What a failed command leaves: its output, or a sentence when it printed
// nothing, so that a failure never reaches a task as an empty text.
std::string FailureText(const std::string& output, const char* fallback) {
    std::string text = Trim(output);
    return text.empty() ? std::string(fallback) : text;
}

}  // namespace

// tool_ can use Setup() here because the TToolWrapper base is built before any member.
TFbinstClass::TFbinstClass(ToolSetup setup, FbinstSeams seams)
    : TToolWrapper(std::move(setup)), seams_(std::move(seams)), tool_(ToolIn(Setup().bin_dir)) {}

bool TFbinstClass::EnsureTool() {
    // Cleared at the start of every operation, so LockFailed is true only when the latest call was
    // a format that the lock refused.
    lock_failed_ = false;
    return VerifyTool(tool_);
}

std::string TFbinstClass::DiskCommand(int disk, const std::string& args) const {
    // For disk 2 and "clear", the tool gets the arguments "(hd2) clear".
    return Command(tool_, "(hd" + std::to_string(disk) + ") " + args);
}

bool TFbinstClass::Run(const std::string& cmdline, std::string& output) {
    RunOptions options;
    options.timeout_ms = seams_.timeout_ms;
    const Result<Captured> ran = seams_.run ? seams_.run(cmdline, options) : RunAndCapture(cmdline, options);
    // A runner failure with no text still gets a sentence, so LastError is never empty.
    if (!ran) return Fail(ran.error.empty() ? std::string("fbinst.exe could not be run") : ran.error);
    output = ran->output;
    return true;
}

bool TFbinstClass::RunSilent(const std::string& cmdline) {
    std::string output;
    if (!Run(cmdline, output)) return false;
    if (fbinst::Silent(output)) return true;
    // Anything the tool printed is taken as the failure text, trimmed, even though the process
    // itself ran.
    return Fail(Trim(output));
}

bool TFbinstClass::Change(const CheckedTarget& target, const std::string& args) {
    // The hash test comes before Recheck asks the stick again; when either fails, it has already
    // set its own LastError.
    if (!EnsureTool() || !Recheck(target)) return false;
    return RunSilent(DiskCommand(target.Number(), args));
}

bool TFbinstClass::FbFormat(const CheckedTarget& target, bool zip, bool force, bool chs, std::int64_t extended_mb) {
    if (!EnsureTool() || !Recheck(target)) return false;
    std::string args = "format";
    if (force) args += " --force";
    args += " --fat32";
    if (zip) args += " --zip";
    // With all flags false and extended_mb 512, the arguments are "format --fat32 --align
    // --primary 8M --extended 512M". A value of 0 or below adds no extended size.
    args += " --align --primary 8M";
    if (extended_mb > 0) args += " --extended " + std::to_string(extended_mb) + "M";
    if (chs) args += " --chs";
    std::string output;
    if (!Run(DiskCommand(target.Number(), args), output)) return false;
    if (fbinst::Silent(output)) return true;
    // Only output that is nothing but the lock refusal sets the flag. Any other text fails without
    // it.
    if (fbinst::IsLockError(output)) lock_failed_ = true;
    return Fail(Trim(output));
}

bool TFbinstClass::FbRawFormat(const CheckedTarget& target) {
    if (!EnsureTool()) return false;
    // A stick that was just written may still be held for a moment by the
    // system (a volume being mounted or scanned): the format is tried again
    // after growing pauses before the failure stands.
    static constexpr std::uint32_t kPauses[] = {500, 1000, 1500};
    const std::string cmdline = DiskCommand(target.Number(), "format --raw --force --fat32 --align");
    // Attempts 0 to 3 make four tries, with pauses of 500, 1000 and 1500 ms between them. The
    // stick is asked again before each try, so a stick swapped during a pause ends the loop.
    for (int attempt = 0;; ++attempt) {
        if (!Recheck(target)) return false;
        if (RunSilent(cmdline)) return true;
        // After the fourth failure, the text of the last RunSilent stays in LastError.
        if (attempt == 3) return false;
        LogWarning("fbinst raw format failed (" + LastError() + "), trying again");
        // attempt is at most 2 here, so kPauses[attempt] stays within the array.
        if (seams_.wait) seams_.wait(kPauses[attempt]);
        else Sleep(kPauses[attempt]);
    }
}

bool TFbinstClass::FbAdd(const CheckedTarget& target, const std::string& name_in_area, const std::string& file,
                         bool extended) {
    if (!EnsureTool() || !Recheck(target)) return false;
    // Backslashes in the area name become "/", so "boot\grub.exe" goes in as "boot/grub.exe".
    // "--extended" is added only when asked for.
    const std::string cmdline = DiskCommand(target.Number(), "add " + Arg(fbinst::AreaName(name_in_area)) + " " +
                                                                 Arg(file) + (extended ? " --extended" : ""));
    std::string output;
    if (!Run(cmdline, output)) return false;
    // Adding prints progress dots, which this rule accepts and RunSilent would not, so this
    // command does not go through Change.
    if (fbinst::OnlyProgress(output)) return true;
    return Fail(Trim(output));
}

bool TFbinstClass::FbAddMenu(const CheckedTarget& target, const std::string& menu_file) {
    // The menu always goes into the area under the name fb.cfg.
    return Change(target, "add-menu fb.cfg " + Arg(menu_file));
}

bool TFbinstClass::FbClear(const CheckedTarget& target) { return Change(target, "clear"); }

bool TFbinstClass::FbRemove(const CheckedTarget& target, const std::string& name_in_area) {
    return Change(target, "remove " + Arg(fbinst::AreaName(name_in_area)));
}

bool TFbinstClass::FbRestore(const CheckedTarget& target) { return Change(target, "restore"); }

bool TFbinstClass::FbLoad(const CheckedTarget& target, const std::string& argument) {
    // argument is not wrapped by Arg, so several words reach the tool as separate arguments.
    return Change(target, "load " + argument);
}

bool TFbinstClass::InfoOnce(int disk, std::string& output) {
    return Run(DiskCommand(disk, "info"), output);
}

bool TFbinstClass::FbInfo(int disk, std::string& text) {
    if (!EnsureTool()) return false;
    std::string output;
    // There are at most two passes: a second one runs only after a restore worked, and the attempt
    // > 0 test then stops any further repair.
    for (int attempt = 0;; ++attempt) {
        if (!InfoOnce(disk, output)) return false;
        const std::optional<std::string> error = fbinst::ErrorText(output);
        if (!error) break;
        // The error is recorded even when the loop goes on, so a repair that cannot get a target
        // still reports it.
        SetLastError(*error);
        // Only the corruption error on the first pass gets a repair. Other errors, such as "not
        // initialized", go on to the area check below.
        if (!ContainsText(*error, fbinst::kCorrupted) || attempt > 0) break;
        // The area's record is damaged: the tool can rebuild it from its
        // backup copy. That writes the stick, so only a disk that passes the
        // target check now gets it.
        const Result<CheckedTarget> target =
            seams_.repair_target ? seams_.repair_target(disk) : Result<CheckedTarget>::Fail("no target check");
        if (!target) {
            LogError("fbinst: the area of disk " + std::to_string(disk) + " is corrupted and not repaired: " +
                     target.error);
            return Fail(*error);
        }
        // A failed restore ends the read with the restore's own error.
        if (!FbRestore(*target)) return false;
    }
    const fbinst::NameValues lines = fbinst::ReadNameValues(output);
    // Output that names both sizes counts as an area, even if it also printed an error. Without
    // them, an error already in LastError stays; otherwise the trimmed output, or a fallback
    // sentence, becomes LastError.
    if (!fbinst::HasArea(lines)) {
        if (!fbinst::ErrorText(output)) SetLastError(FailureText(output, "fbinst info found no UD area"));
        return false;
    }
    text = output;
    return true;
}

bool TFbinstClass::FbDataSize(int disk, std::int64_t& bytes) {
    std::string text;
    if (!FbInfo(disk, text)) return false;
    // A size that is no number reads as 0, so an odd listing gives a smaller total rather than a
    // failure. For example, 16384 primary and 0 extended sectors give 8,388,608 bytes.
    bytes = fbinst::ReadAreaSize(fbinst::ReadNameValues(text)).Bytes();
    return true;
}

bool TFbinstClass::FbListFiles(int disk, std::vector<std::string>& list, const FileCallback& callback, void* owner) {
    std::string text;
    if (!FbInfo(disk, text)) return false;
    for (const fbinst::AreaFile& f : fbinst::ReadFiles(text)) {
        list.push_back(f.name + "=" + std::to_string(f.size));
        // The index is the new entry's position, so a callback can rewrite list[index].
        if (callback) callback(owner, *this, list, f.time, f.size, f.name, static_cast<int>(list.size()) - 1);
    }
    // An area that holds no file counts as a failure with its own text, even though the info read
    // worked. A list that already held entries counts as success.
    return !list.empty() || Fail("the UD area holds no file");
}

bool TFbinstClass::FbExport(int disk, const std::string& name_in_area, const std::string& file) {
    if (!EnsureTool()) return false;
    return RunSilent(DiskCommand(disk, "export " + Arg(fbinst::AreaName(name_in_area)) + " " + Arg(file)));
}

bool TFbinstClass::RemoveUD(const CheckedTarget& target) {
    std::int64_t bytes = 0;
    // Only a read that failed with the "not initialized" text skips the format. A corrupted area,
    // a failed run or a size that was read all lead to the raw format.
    if (!FbDataSize(target.Number(), bytes) && SameText(LastError(), fbinst::kNotInitialized)) {
        LogInfo("disk " + std::to_string(target.Number()) + " has no UD area to remove");
        return true;
    }
    return FbRawFormat(target);
}

Status TFbinstClass::AsStatus(bool ok) const {
    if (ok) return Status::Ok();
    // A failure whose LastError is empty still gets a fallback sentence.
    return Status::Fail(FailureText(LastError(), "fbinst failed"));
}

Status TFbinstClass::RemoveUDSlot(const CheckedTarget& target) { return AsStatus(RemoveUD(target)); }

Status TFbinstClass::FormatSlot(const CheckedTarget& target, const UDFormatOptions& options) {
    return AsStatus(FbFormat(target, options.zip, options.force, options.chs, options.extended_mb));
}

Status TFbinstClass::AddSlot(const CheckedTarget& target, bool extended, const std::string& name_in_area,
                             const std::string& file) {
    return AsStatus(FbAdd(target, name_in_area, file, extended));
}

Status TFbinstClass::AddMenuSlot(const CheckedTarget& target, const std::string& menu_file) {
    return AsStatus(FbAddMenu(target, menu_file));
}

Status TFbinstClass::ClearSlot(const CheckedTarget& target) { return AsStatus(FbClear(target)); }

Result<std::int64_t> TFbinstClass::DataSizeSlot(int disk) {
    std::int64_t bytes = 0;
    if (FbDataSize(disk, bytes)) return Result<std::int64_t>::Ok(bytes);
    return Result<std::int64_t>::Fail(FailureText(LastError(), "fbinst failed"));
}

Result<std::vector<std::string>> TFbinstClass::ListSlot(int disk) {
    std::vector<std::string> names;
    // The bare names are gathered through the callback, and the "name=size" strings left in list
    // are not used.
    const FileCallback keep_names = [&names](void*, TFbinstClass&, std::vector<std::string>&, const DateTime&,
                                             std::int64_t, const std::string& name, int) { names.push_back(name); };
    std::vector<std::string> list;
    if (FbListFiles(disk, list, keep_names)) return Result<std::vector<std::string>>::Ok(std::move(names));
    return Result<std::vector<std::string>>::Fail(FailureText(LastError(), "fbinst failed"));
}

}  // namespace kv
