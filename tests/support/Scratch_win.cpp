/*
 * Gives each test its own folder under the temp folder, named from the tag, the process id, the
 * tick count and the test name, and deletes that whole tree when the ScratchFolder is destroyed.
 * RemoveTree lists a folder, clears each entry's attributes, recurses into subfolders, deletes
 * files and removes the emptied folder last.
 */
#include "support/Scratch.h"

#include <windows.h>

#include <gtest/gtest.h>

#include "base/File.h"
#include "base/Handle.h"
#include "base/Win.h"

namespace kv::test {

void RemoveTree(const std::string& dir) {
    WIN32_FIND_DATAW fd;
    UniqueFindHandle h(FindFirstFileW(ToWide(dir + "\\*").c_str(), &fd));
    if (h) {
        do {
            const std::string name = FromWide(fd.cFileName);
            if (name == "." || name == "..") continue;
            const std::string full = dir + "\\" + name;
            // DeleteFileW and RemoveDirectoryW refuse read-only entries, so every entry is set to
            // normal attributes before it is deleted or descended into.
            SetFileAttributesW(ToWide(full).c_str(), FILE_ATTRIBUTE_NORMAL);
            if (fd.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY)
                RemoveTree(full);
            else
                DeleteFileW(ToWide(full).c_str());
        } while (FindNextFileW(h.Get(), &fd));
    }
    // This also runs when the listing could not be opened, so a folder with no entries is still
    // removed.
    RemoveDirectoryW(ToWide(dir).c_str());
}

ScratchFolder::ScratchFolder(std::string_view tag) {
    const auto* info = ::testing::UnitTest::GetInstance()->current_test_info();
    // A parameterised test's name holds "/": one folder, not a path.
    std::string name = info ? info->name() : "none";
    for (char& c : name)
        if (c == '/' || c == '\\' || c == ':') c = '_';
    // The process id and tick count keep apart the folders of parallel runs and of a test that
    // runs more than once.
    path_ = TempFolder() + "kv-" + std::string(tag) + "-" + std::to_string(GetCurrentProcessId()) + "-" +
            std::to_string(GetTickCount64()) + "-" + name;
    ok_ = CreateDirectoryW(ToWide(path_).c_str(), nullptr) != FALSE;
}

ScratchFolder::~ScratchFolder() { RemoveTree(path_); }

}  // namespace kv::test
