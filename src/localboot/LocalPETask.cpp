/*
 * Builds the task file's sections on a copy of the document and moves the copy back only after
 * every Set succeeded, so a failure leaves the caller's document untouched. PutTask rewrites
 * section Task from scratch in the order of its key list. PutProgramValue sets one key of section
 * Kelvarin and reorders the keys that follow it.
 */
#include "localboot/LocalPETask.h"

#include <utility>
#include <vector>

#include "base/Typed.h"

namespace kv::localpe {
namespace {

using Keys = std::vector<std::pair<std::string_view, std::string>>;

Status PutTask(IniDocument& doc, const Keys& keys) {
    IniDocument edited = doc;
    // Deleting first makes the keys come out in exactly the list's order, with no key of an older
    // task left over.
    edited.DeleteSection(kTaskSection);
    for (const auto& [key, value] : keys)
        if (Status s = edited.Set(kTaskSection, key, value); !s) return s;
    doc = std::move(edited);
    return Status::Ok();
}

}  // namespace

Status PutProgramValue(IniDocument& doc, std::string_view key, std::string_view value) {
    IniDocument edited = doc;
    // An existing key keeps its position; only its value changes.
    if (edited.KeyExists(kProgramSection, key)) {
        if (Status s = edited.Set(kProgramSection, key, value); !s) return s;
        doc = std::move(edited);
        return Status::Ok();
    }
    // A task written before our section existed moves behind it.
    const bool move_task = !edited.SectionExists(kProgramSection) && edited.SectionExists(kTaskSection);
    std::vector<std::pair<std::string, std::string>> task;
    if (move_task) {
        // The task's keys and values are saved in order and set again at the end, after section
        // Kelvarin has been created.
        task = edited.Values(kTaskSection);
        edited.DeleteSection(kTaskSection);
    }
    // Keys that come later in the order move behind the new one.
    static constexpr std::string_view kOrder[] = {kDefaultKey, kBranchKey, kInstallKey};
    std::vector<std::pair<std::string, std::string>> later;
    bool after = false;
    // Example: setting Default while Branch and Install exist collects and deletes both, sets
    // Default, then sets Branch and Install again behind it. Setting Install moves nothing. For a
    // key outside kOrder, after never turns on, so nothing moves and the key is simply set.
    for (const std::string_view k : kOrder) {
        if (after) {
            if (auto v = edited.Get(kProgramSection, k)) {
                later.emplace_back(std::string(k), *v);
                edited.DeleteKey(kProgramSection, k);
            }
        }
        // after turns on only past the key itself, so the key's own entry is never collected.
        after = after || k == key;
    }
    if (Status s = edited.Set(kProgramSection, key, value); !s) return s;
    for (const auto& [k, v] : later)
        if (Status s = edited.Set(kProgramSection, k, v); !s) return s;
    for (const auto& [k, v] : task)
        if (Status s = edited.Set(kTaskSection, k, v); !s) return s;
    doc = std::move(edited);
    return Status::Ok();
}

Status PutBackupTask(IniDocument& doc, const BackupTask& task) {
    // Task 0 marks a backup and 1 a restore, the values GetTaskKind reads back.
    return PutTask(doc, {{kTaskKey, FormatInteger(0)},
                         {"Type", FormatInteger(task.type)},
                         {"Auto", FormatBool(task.automatic)},
                         {kFileKey, task.file},
                         {"Description", task.description},
                         {"Compression", FormatInteger(task.compression)},
                         {"Src", FormatInteger(task.source_serial)},
                         {"Dest", FormatInteger(task.target_serial)}});
}

Status PutRestoreTask(IniDocument& doc, const RestoreTask& task) {
    return PutTask(doc, {{kTaskKey, FormatInteger(1)},
                         {"Type", FormatInteger(task.type)},
                         {"Auto", FormatBool(task.automatic)},
                         {kFileKey, task.file},
                         {"Index", FormatInteger(task.index)},
                         {"Src", FormatInteger(task.source_serial)},
                         {"Dest", FormatInteger(task.target_serial)},
                         {"Down", FormatBool(task.down)}});
}

}  // namespace kv::localpe
