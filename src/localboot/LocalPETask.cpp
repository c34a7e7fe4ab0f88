#include "localboot/LocalPETask.h"

#include <utility>
#include <vector>

#include "base/Typed.h"

namespace kv::localpe {
namespace {

using Keys = std::vector<std::pair<std::string_view, std::string>>;

Status PutTask(IniDocument& doc, const Keys& keys) {
    IniDocument edited = doc;
    edited.DeleteSection(kTaskSection);
    for (const auto& [key, value] : keys)
        if (Status s = edited.Set(kTaskSection, key, value); !s) return s;
    doc = std::move(edited);
    return Status::Ok();
}

}  // namespace

Status PutBackupTask(IniDocument& doc, const BackupTask& task) {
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
