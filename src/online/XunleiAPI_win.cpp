#include "online/XunleiAPI.h"

#include "base/Handle.h"
#include "base/Log.h"
#include "base/Win.h"

namespace kv {

namespace {

template <class Fn>
bool Resolve(HMODULE module, const char* name, Fn& out) {
    // Through void* so GCC's -Wcast-function-type accepts the conversion of FARPROC.
    out = reinterpret_cast<Fn>(reinterpret_cast<void*>(GetProcAddress(module, name)));
    if (!out) LogError(std::string("Download library lacks ") + name);
    return out != nullptr;
}

class XlLibrary final : public IXlLibrary {
public:
    ~XlLibrary() override {
        // UnInit failed: the library's own threads may still be running its
        // code, so the module stays mapped until the process ends.
        if (keep_loaded_) module_.Release();
    }

    bool Load(const std::string& path) override {
        if (module_) return true;
        // By full path, and with the library's own folder searched first for
        // whatever it imports, so nothing of the same name elsewhere is picked up.
        UniqueLibrary module(LoadLibraryExW(ToWide(path).c_str(), nullptr, LOAD_WITH_ALTERED_SEARCH_PATH));
        if (!module) {
            LogError(LastErrorText("Cannot load " + path));
            return false;
        }
        const HMODULE m = module.Get();
        bool ok = Resolve(m, "XL_Init", init_);
        ok = Resolve(m, "XL_UnInit", uninit_) && ok;
        ok = Resolve(m, "XL_CreateTask", create_) && ok;
        ok = Resolve(m, "XL_CreateTaskByURL", create_by_url_) && ok;
        ok = Resolve(m, "XL_QueryTaskInfoEx", query_) && ok;
        ok = Resolve(m, "XL_StartTask", start_) && ok;
        ok = Resolve(m, "XL_StopTask", stop_) && ok;
        ok = Resolve(m, "XL_ForceStopTask", force_stop_) && ok;
        ok = Resolve(m, "XL_DeleteTask", delete_) && ok;
        ok = Resolve(m, "XL_DelTempFile", del_temp_) && ok;
        if (!ok) return false;
        module_ = std::move(module);
        return true;
    }
    bool Loaded() const override { return module_.Valid(); }
    void Unload() override { module_.Reset(); }

    bool Init() override { return module_ && init_() != 0; }
    bool UnInit() override {
        if (!module_) return true;
        const bool ok = uninit_() != 0;
        keep_loaded_ = !ok;
        return ok;
    }
    xl::TaskHandle CreateTask(xl::TaskParam& param) override { return module_ ? create_(&param) : nullptr; }
    bool QueryTaskInfoEx(xl::TaskHandle task, xl::TaskInfo& info) override {
        return module_ && query_(task, &info) != 0;
    }
    bool StartTask(xl::TaskHandle task) override { return module_ && start_(task) != 0; }
    bool StopTask(xl::TaskHandle task) override { return module_ && stop_(task) != 0; }
    bool ForceStopTask(xl::TaskHandle task) override { return module_ && force_stop_(task) != 0; }
    bool DeleteTask(xl::TaskHandle task) override { return module_ && delete_(task) != 0; }
    bool DelTempFile(xl::TaskParam& param) override { return module_ && del_temp_(&param) != 0; }

private:
    UniqueLibrary module_;
    bool keep_loaded_ = false;
    xl::XL_InitFn init_ = nullptr;
    xl::XL_UnInitFn uninit_ = nullptr;
    xl::XL_CreateTaskFn create_ = nullptr;
    xl::XL_CreateTaskByURLFn create_by_url_ = nullptr;  // resolved so a library without it is refused
    xl::XL_QueryTaskInfoExFn query_ = nullptr;
    xl::XL_StartTaskFn start_ = nullptr;
    xl::XL_StopTaskFn stop_ = nullptr;
    xl::XL_ForceStopTaskFn force_stop_ = nullptr;
    xl::XL_DeleteTaskFn delete_ = nullptr;
    xl::XL_DelTempFileFn del_temp_ = nullptr;
};

}  // namespace

std::unique_ptr<IXlLibrary> MakeXlLibrary() {
    return std::make_unique<XlLibrary>();
}

}  // namespace kv
