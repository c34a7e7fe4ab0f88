#pragma once
// The records and entry points of our download library (xldl.dll), shared by
// the library and the download engine that loads it at run time. The layouts
// are ours: both sides are built from this header by the same compiler, and
// texts are UTF-16 arrays of fixed size so the records are plain bytes.
// Windows-free, so the engine is also tested natively against a fake library.
#include <cstdint>

#if defined(_WIN32) && !defined(_WIN64)
#define KV_XL_CALL __stdcall
#else
#define KV_XL_CALL
#endif

namespace kv::xl {

inline constexpr int kUrlChars = 2084;
inline constexpr int kPathChars = 260;
inline constexpr int kHashChars = 72;

// The files the library keeps beside a target "<target>" while it is not
// complete: the data, its record of ranges, and the record's temporary. They
// are the library's own; nothing else under "<target>.<anything>" is.
inline constexpr const char* kPartialSuffixes[] = {".td", ".td.cfg", ".td.cfg.new"};

// Library task states the engine acts on.
enum TaskState : std::int32_t {
    kStateNone = 0,
    kStatePaused = 2,        // created, not running
    kStateDownloading = 3,
    kStateComplete = 4,
    kStateStartPending = 5,
    kStateStopPending = 6,
    kStateFailed = 7,        // a task that gave up; FailCode says why
};

// Failure codes (the texts are DownloadErrorText's).
enum FailCode : std::int32_t {
    kFailUnknown = 0,
    kFailCreateFile = 1,
    kFailWriteFile = 2,
    kFailReadFile = 3,
    kFailRename = 4,
    kFailPieceCheck = 5,
    kFailFileCheck = 6,
    kFailDeleteFile = 7,
    kFailBadAddress = 16,
    kFailCertificate = 34,  // the server's certificate was refused: not retried
    kFailTimeout = 64,
    kFailCancelled = 65,
};

// How a finished file is checked before it is put in place.
enum HashKind : std::int32_t {
    kHashNone = 0,
    kHashFingerprint = 1,  // the program's fingerprint (base/Fingerprint.h): components
    kHashSha1 = 2,         // SHA-1 of the whole file: operating-system images
};

// What XL_CreateTask gets. The engine zero-fills it and sets the address, the
// file name, the save folder (with trailing backslash) and the resume flag;
// the rest is ours. Connections, TimeoutMs and Retries: parallel ranges for a
// large file, the connect/send/receive time-out of every request and the
// attempts after a transient failure (0 = the library's defaults). When
// ExpectedSize (bytes, 0 = unknown) or ExpectedHashKind/ExpectedHash (hex, any
// case) are given, a finished file that does not match fails with
// kFailFileCheck and is not kept.
struct TaskParam {
    char16_t Url[kUrlChars];
    char16_t FileName[kPathChars];
    char16_t SavePath[kPathChars];
    std::int32_t IsResume;
    std::int32_t Connections;
    std::int32_t TimeoutMs;
    std::int32_t Retries;
    std::int64_t ExpectedSize;
    std::int32_t ExpectedHashKind;
    char16_t ExpectedHash[kHashChars];
    std::int32_t Reserved[4];
};

// What XL_QueryTaskInfoEx fills.
struct TaskInfo {
    std::int32_t State;
    std::int32_t FailCode;
    std::int64_t TotalSize;       // bytes; 0 while unknown
    std::int64_t DownloadedSize;  // bytes
    float Percent;                // 0..1
    std::int32_t Speed;           // bytes per second
    std::int32_t Reserved[8];
};

using TaskHandle = void*;

extern "C" {
using XL_InitFn = std::int32_t(KV_XL_CALL*)();
using XL_UnInitFn = std::int32_t(KV_XL_CALL*)();
using XL_CreateTaskFn = TaskHandle(KV_XL_CALL*)(TaskParam* param);
using XL_CreateTaskByURLFn = TaskHandle(KV_XL_CALL*)(const char16_t* url, const char16_t* save_path,
                                                     const char16_t* file_name, std::int32_t resume);
using XL_QueryTaskInfoExFn = std::int32_t(KV_XL_CALL*)(TaskHandle task, TaskInfo* info);
using XL_StartTaskFn = std::int32_t(KV_XL_CALL*)(TaskHandle task);
using XL_StopTaskFn = std::int32_t(KV_XL_CALL*)(TaskHandle task);
using XL_ForceStopTaskFn = std::int32_t(KV_XL_CALL*)(TaskHandle task);
using XL_DeleteTaskFn = std::int32_t(KV_XL_CALL*)(TaskHandle task);
using XL_DelTempFileFn = std::int32_t(KV_XL_CALL*)(TaskParam* param);
}

}  // namespace kv::xl
