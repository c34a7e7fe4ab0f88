#pragma once
// The download library as the download engine sees it: the ten entry points
// of xldl.dll behind a small interface, so the engine (XunleiClass.h) runs
// the same against the real library and against a scripted stand-in in the
// tests. Windows-free; the real binding is XunleiAPI_win.cpp.
#include <memory>
#include <string>

#include "online/XldlApi.h"

namespace kv {

// The user-facing text of a library failure code; "" for a code the library
// never reports.
std::string DownloadErrorText(int code);

class IXlLibrary {
public:
    virtual ~IXlLibrary() = default;
    // Loads the library from its full path and resolves every entry point.
    // False leaves it unloaded. Loading an already loaded library succeeds.
    virtual bool Load(const std::string& path) = 0;
    virtual bool Loaded() const = 0;
    virtual void Unload() = 0;

    virtual bool Init() = 0;
    // Stops and deletes every task, waiting a bounded time for them; false
    // when one would not end: the library must then stay loaded.
    virtual bool UnInit() = 0;
    // nullptr when the library refuses the task.
    virtual xl::TaskHandle CreateTask(xl::TaskParam& param) = 0;
    virtual bool QueryTaskInfoEx(xl::TaskHandle task, xl::TaskInfo& info) = 0;
    virtual bool StartTask(xl::TaskHandle task) = 0;
    virtual bool StopTask(xl::TaskHandle task) = 0;
    virtual bool ForceStopTask(xl::TaskHandle task) = 0;
    virtual bool DeleteTask(xl::TaskHandle task) = 0;
    // Deletes the partial data ("<target>.td", "<target>.td.cfg") of the task
    // the record describes.
    virtual bool DelTempFile(xl::TaskParam& param) = 0;
};

// The binding of xldl.dll (Windows builds only).
std::unique_ptr<IXlLibrary> MakeXlLibrary();

}  // namespace kv
