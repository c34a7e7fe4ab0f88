#pragma once
// TMagFmtChkDsk: a volume check through the system's file-management library
// (fmifs.dll, loaded once by full path from System32 and kept while the
// object lives). The library reports through a callback without a context
// argument, so one check runs at a time in the process.
#include <functional>
#include <string>

#include "base/Handle.h"
#include "base/Result.h"
#include "disks/DiskPlatform.h"

namespace kv {

class TMagFmtChkDsk {
public:
    // Volume facts come through the disk platform, like everywhere else.
    explicit TMagFmtChkDsk(IDiskPlatform& platform) : platform_(platform) {}
    TMagFmtChkDsk(const TMagFmtChkDsk&) = delete;
    TMagFmtChkDsk& operator=(const TMagFmtChkDsk&) = delete;

    // The library is present (loaded on the first call).
    bool Available();
    // One check of "X:" with correction on or off. Succeeds when the library
    // ran to its end or reported a problem (the fields below tell which);
    // fails with the reason it could not start (invalid drive, not found, in
    // use, no library) or did not finish.
    Status CheckDisk(const std::string& drive, bool correct);

    // What the last check found; cleared when a check is asked for, so after
    // a failure to start they are all false.
    bool FileSysProblem = false;
    bool FreeSpaceAlloc = false;
    std::string FirstErrorLine;
    bool FinishedOk = false;

    std::function<void(int percent, bool& cancel)> onProgressEvent;
    std::function<void(const std::string& text, bool& cancel)> onInfoEvent;

    // Called by the library's callback of the running check.
    bool HandlePacket(int type, void* info);

private:
    bool Info(const std::string& text);

    IDiskPlatform& platform_;
    UniqueLibrary library_;
    bool tried_ = false;
    void* chkdsk_ = nullptr;
};

}  // namespace kv
