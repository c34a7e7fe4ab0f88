#pragma once
// The body of task kind 9 (tkCustomBootMenu): the custom set prepared, then
// the menu editor run until the user closes it. The task frame hides the main
// window before the body runs; the end, unless the task was cancelled, goes
// back to the work thread, which raises its custom-menu event (the main window
// shows itself again). A set that cannot be made ends the task with its
// message; an editor that fails its hash test ends it with nothing started.
// Windows only.
#include "engine/WorkThread.h"
#include "usbmaker/CustomDiyClass.h"

namespace kv {

// Installs the body on `worker`; `diy` must outlive it (the work thread owns both).
void InstallCustomMenuTask(TWorkThread& worker, TCustomDiyClass& diy);

}  // namespace kv
