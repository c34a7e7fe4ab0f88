#pragma once
// A fresh folder of the running test in the sandbox's temp folder, removed
// with everything in it (read-only files too) when the test ends. Windows tests only.
#include <string>
#include <string_view>

namespace kv::test {

// Removes a folder tree the test made; read-only attributes are cleared first.
void RemoveTree(const std::string& dir);

class ScratchFolder {
public:
    // "<temp>\kv-<tag>-<pid>-<tick>-<current test name>"
    explicit ScratchFolder(std::string_view tag);
    ~ScratchFolder();
    ScratchFolder(const ScratchFolder&) = delete;
    ScratchFolder& operator=(const ScratchFolder&) = delete;

    const std::string& path() const { return path_; }
    bool ok() const { return ok_; }
    std::string operator/(std::string_view name) const { return path_ + "\\" + std::string(name); }

private:
    std::string path_;
    bool ok_ = false;
};

}  // namespace kv::test
