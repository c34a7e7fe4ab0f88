#pragma once
// The boot-stick tasks: making a stick (kind 3, with the hidden-area layout
// or the partition-table layout and the content), upgrading one without
// formatting (kind 4, prepared by the questions of kind 10) and restoring one
// to a plain stick (kind 2, also the repair pass inside kind 3).
//
// Each task holds the identity its disk had when it was queued and turns it
// into a CheckedTarget at its start; the target is asked again before every
// step that changes the stick. A refusal (unplugged, another stick under the
// same number, now a protected disk) ends the task with its message and no
// further tool call. Every wait goes through the task's clock and cancel
// event. Windows only (the content steps write files onto the stick).
#include <memory>
#include <string>

#include "base/Result.h"
#include "usbmaker/StickDisks.h"
#include "usbmaker/StickTools.h"

namespace kv {

class DiskSystem;
class TTaskThread;
class TWorkThread;

// Installs the bodies of kinds 2, 3, 4 and 10 into the work thread. The disk
// side and the tools must outlive the work thread.
void InstallStickTasks(TWorkThread& worker, std::shared_ptr<IStickDisks> disks, IStickTools& tools);
// The same over the program's disk system.
void InstallStickTasks(TWorkThread& worker, DiskSystem& disks, IStickTools& tools);

// The bodies, as the work thread runs them.
void MakeUSBTask(TTaskThread& task, IStickDisks& disks, IStickTools& tools);         // kinds 3 and 4
void PrepareUpgradeTask(TTaskThread& task, IStickDisks& disks, IStickTools& tools);  // kind 10
void RestoreUSBSpaceTask(TTaskThread& task, IStickDisks& disks, IStickTools& tools); // kind 2

// Moves everything below `source` into `target` (the source prefix of each
// entry replaced by `target`), replacing files of the same name, and removes
// the emptied sub-folders of `source` (not `source` itself). Fails when a
// file could not be moved; the rest is still moved.
Status MoveTree(const std::string& source, const std::string& target);

// The entries of the EFI store (x64: the store "BCD", else "B32") for the PE
// image, made in `store` when the prepared store could not be copied. False
// when the first entry could not be made. The store file must exist: an
// empty or missing store is never handed to the editor.
bool BuildEfiStoreEntries(IStickTools& tools, const std::string& store, bool x64);

}  // namespace kv
