/*
 * Installs the custom boot menu body: prepare the set, then run the editor or keep the set's
 * error, then finish unless the task was cancelled.
 */
#include "usbmaker/CustomMenuTask.h"

#include "engine/TaskThread.h"

namespace kv {

void InstallCustomMenuTask(TWorkThread& worker, TCustomDiyClass& diy) {
    worker.SetTaskBody(tkCustomBootMenu, [&diy](TTaskThread& task) {
        if (diy.PrepareCustomSet()) diy.RunEditor();
        else task.ErrorText = diy.ErrorText();
        if (task.Terminated()) return;
        task.Finish();
    });
}

}  // namespace kv
