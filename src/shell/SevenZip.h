#pragma once
// The 7z archive library (a DLL with a COM-style interface, shipped by the
// program as BinDir\7za.dll) behind a small RAII layer. The interface
// declarations live in SevenZip_win.cpp; this header needs no Windows.
//
// The library is loaded by its full path only, once per path for the life of
// the process, under a lock: several task threads may open archives at once.
// An Archive belongs to the thread that uses it.
#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "base/Result.h"

namespace kv::sevenzip {

struct ArchiveItem {
    std::uint32_t index = 0;
    std::string path;                       // as stored, "/" turned into "\"
    std::uint64_t size = 0;
    bool is_folder = false;
    std::optional<std::uint64_t> mtime;     // FILETIME ticks (100 ns since 1601, UTC)
    std::uint32_t attributes = 0;           // Windows attribute bits as stored
    bool encrypted = false;
};

// Makes sure the library at `dll_file` (a full path) is loaded and usable.
Status LoadLibraryAt(const std::string& dll_file);

class Archive {
public:
    // Opens a 7z archive; `password` answers the library when headers or data
    // are encrypted (never logged). Fails with the library's message.
    static Result<Archive> Open(const std::string& dll_file, const std::string& archive_file,
                                const std::string& password);

    Archive(Archive&&) noexcept;
    Archive& operator=(Archive&&) noexcept;
    ~Archive();

    const std::vector<ArchiveItem>& Items() const;

    // Extracts the items at `indices` (positions in Items()) below
    // `destination`, creating sub-folders as stored and setting each file's
    // last-write time and attributes from the archive. Every item path is
    // checked with SafeJoin first: a refused item fails the whole call before
    // anything is written. Fails with the library's message (wrong password,
    // damaged data) or the Windows message of a write failure.
    Status Extract(std::span<const std::uint32_t> indices, const std::string& destination);

private:
    struct Impl;
    explicit Archive(std::unique_ptr<Impl> impl);
    std::unique_ptr<Impl> impl_;
};

// The text of an extraction result code of the library (0 is success).
std::string OperationResultText(std::int32_t result, bool encrypted);

}  // namespace kv::sevenzip
