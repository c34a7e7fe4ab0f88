// The partition assistant's wrapper with the tool replaced by a recorder: the
// exact command lines (through the command interpreter, every path and label
// quoted, blanks and Chinese characters passing), arguments cmd would change
// refused before anything runs, the log files judging each command, the tool
// unpacked only from an archive that passed its hash test, the target asked
// again before each run, and the disk manager's slots.
#include <windows.h>

#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "base/File.h"
#include "base/Quote.h"
#include "base/Win.h"
#include "base/os/Process.h"
#include "base/os/SystemUtil.h"
#include "usbmaker/PartAssistClass.h"
#include "usbmaker/PartAssistRig.h"
#include "world/DiskWorld.h"

namespace kv {
namespace {

using test::MB;
using world::MbrPart;

// Stands for the tool: records each command line and its options, and
// writes the log the case wants into the tool's log folder.
struct Recorder {
    struct Call {
        std::string cmdline;
        RunOptions options;
    };
    std::vector<Call> calls;
    std::string log;  // "" = the command writes none
    // Every run returns outcome. Tests set a non-zero exit code, or a failure with a code, to see
    // how the wrapper judges it.
    Result<std::uint32_t> outcome = Result<std::uint32_t>::Ok(0);

    // Each run is recorded. If a log is set, it is written through ToAnsi into the log folder
    // under the run's working folder, which is where the wrapper reads it back.
    PartAssistSeams Seams() {
        PartAssistSeams s;
        s.run = [this](const std::string& cmdline, const RunOptions& options) {
            calls.push_back({cmdline, options});
            if (!log.empty()) {
                const std::string folder = options.working_folder + "\\log\\";
                ForceDirectories(folder);
                WriteFileAtomic(folder + "20240501-120000.log", ToAnsi(log));
            }
            return outcome;
        };
        // K: lies on disk 1, the stick. Every other drive, apart from M:, lies on disk 0. Format
        // uses this to refuse any drive that is not on the target disk alone.
        s.drive_disks = [](const std::string& drive) {
            if (drive == "K:") return std::vector<int>{1};
            if (drive == "M:") return std::vector<int>{1, 0};  // a volume spanning the stick and the system disk
            return std::vector<int>{0};
        };
        return s;
    }
};

// Adds to the rig a 128 MB stick with two FAT32 partitions, the first of 96 MB on drive K.
// Expected command lines and logs assume the stick is disk 1.
class PartAssistClassTest : public test::PartAssistRig {
protected:
    std::string fake_tool;
    Recorder tool;
    std::unique_ptr<TPartAssistClass> pa;
    int stick = -1;

    void SetUp() override {
        test::PartAssistRig::SetUp();
        // These bytes are what the unpacked tool must hold later, so a copy that differs is seen
        // as changed.
        fake_tool = scratch / "fake-tool.exe";
        ASSERT_TRUE(WriteFileAtomic(fake_tool, "tool v1"));
        world::DiskDescription d;
        d.size = 128 * MB;
        d.partitions = {MbrPart(0x0C, "FAT32", "KVR", 96 * MB, "K"), MbrPart(0x1B, "FAT32", "EFI", 0)};
        stick = Add(d);
        // Disk 1 appears as /hd:1 on command lines, while the tool's logs count disks from 1 and
        // write "Hard Disk: 2".
        ASSERT_EQ(stick, 1);
        Make();
    }
    void TearDown() override {
        pa.reset();
        test::PartAssistRig::TearDown();
    }
    // The old wrapper is destroyed before the new one is built, so the folders it unpacked are
    // gone first. windows5 selects the NT5 build's folder.
    void Make(bool windows5 = false) {
        pa.reset();
        pa = std::make_unique<TPartAssistClass>(Setup(fake_tool, windows5), tool.Seams());
    }
    std::string ToolPath(const char* folder = kPaToolFolder) const {
        return temp_dir + folder + "\\" + kPaToolName;
    }
    // A whole command as run: the quoted interpreter, /C, then the quoted tool path and its
    // arguments inside one more pair of quotes. For example, /init:1 becomes <cmd> /C ""<tool>"
    // /init:1".
    std::string Line(const std::string& args, const char* folder = kPaToolFolder) const {
        return QuoteProgram(CommandInterpreterPath()) + " /C \"\"" + ToolPath(folder) + "\" " + args + "\"";
    }
    // Lists the *.log files still left in the tool's log folder.
    std::vector<std::string> LogsLeft() const {
        std::vector<std::string> left;
        FindFiles(temp_dir + kPaToolFolder + "\\log", left, "*.log");
        return left;
    }
};

TEST_F(PartAssistClassTest, CommandLines) {
    const CheckedTarget t = Target(stick);
    const std::string source_dir = scratch / "源 文件夹";
    const std::string wim = source_dir + "\\我的 文件\\10PE64.wim";
    ASSERT_TRUE(ForceDirectories(source_dir + "\\UEFI\\efi"));
    ASSERT_TRUE(ForceDirectories(source_dir + "\\我的 文件"));
    ASSERT_TRUE(WriteFileAtomic(wim, "wim"));
    ASSERT_TRUE(WriteFileAtomic(source_dir + "\\UEFI\\efi\\boot.efi", "efi"));

    // An empty log means the run writes none. The time-out defaults to INFINITE, and only copies
    // pass their own limit in ms.
    struct Case {
        const char* name;
        std::function<bool()> run;
        std::string args;
        const char* log;
        DWORD timeout = INFINITE;
    };
    const Case cases[] = {
        {"clear files", [&] { return pa->PaClearFiles(t, 1); }, "/hd:1 /whide:1 /delfiles", ""},
        {"create EFI", [&] { return pa->PaCreateEfiPartition(t); },
         "/hd:1 /cre /pri /size:auto /end /fs:fat32 /hide /align /label:\"EFI\"", "Hard Disk: 2\r\nPartition Label: EFI"},
        {"delete all", [&] { return pa->PaDeleteAll(t); }, "/hd:1 /del:all", "Hard Disk: 2\r\nResult: 0"},
        {"delete one", [&] { return pa->PaDeletePartition(t, 1); }, "/hd:1 /del:1", "Hard Disk: 2"},
        {"format FAT32, trimmed drive and label", [&] { return pa->PaFormat(t, " k:\\ ", FileSystem::Fat32, " 我的 U盘 "); },
         "/fmt:K /fs:fat32 /label:\"我的 U盘\"", "File System: RAW => FAT32"},
        {"format NTFS without label", [&] { return pa->PaFormat(t, "K:", FileSystem::Ntfs, ""); },
         "/fmt:K /fs:ntfs /label:\"\"", "File System: FAT32 => NTFS"},
        {"initialise", [&] { return pa->PaInitDisk(t); }, "/init:1", ""},
        {"shrink on the right", [&] { return pa->PaResize(t, 0, -300, ResizeSide::Right); },
         "/hd:1 /resize:0 /reduce-right:300 /align", "Size: 8192 MB => 7892 MB"},
        {"shrink on the left", [&] { return pa->PaResize(t, 2, -16, ResizeSide::Left); },
         "/hd:1 /resize:2 /reduce-left:16 /align", "Size: 116 MB => 100 MB"},
        {"grow into the right free space", [&] { return pa->PaResize(t, 0, 0, ResizeSide::Right); },
         "/hd:1 /resize:0 /extend:right /align", "Size: 96 MB => 128 MB"},
        {"grow by MB", [&] { return pa->PaResize(t, 0, 500, ResizeSide::Auto); },
         "/hd:1 /resize:0 /extend:500 /align", "Size: 96 MB => 596 MB"},
        {"grow on either side", [&] { return pa->PaResize(t, 0, 0, ResizeSide::Auto); },
         "/hd:1 /resize:0 /extend:auto /align", "Size: 96 MB => 128 MB"},
        {"copy a file as a named file", [&] { return pa->PaCopyToPartition(t, 1, 480000, "boot\\10PE64.wim", wim); },
         "/hd:1 /whide:1 /src:\"" + wim + "\" /dest:\"boot\"", "", 480000},
        {"copy a folder's content to the root", [&] { return pa->PaCopyToPartition(t, 1, 60000, "", source_dir + "\\UEFI\\*"); },
         "/hd:1 /whide:1 /src:\"" + source_dir + "\\UEFI\"", "", 60000},
        {"copy into a folder with blanks", [&] { return pa->PaCopyToPartition(t, 1, 0, "EFI 文件\\", source_dir + "\\UEFI"); },
         "/hd:1 /whide:1 /src:\"" + source_dir + "\\UEFI\" /dest:\"EFI 文件\"", ""},
    };
    // Every command must run exactly once, in a hidden window, from the tool's folder, and must
    // delete the logs it read.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        tool.calls.clear();
        tool.log = c.log;
        EXPECT_TRUE(c.run()) << pa->LastError();
        ASSERT_EQ(tool.calls.size(), 1u);
        EXPECT_EQ(tool.calls[0].cmdline, Line(c.args));
        EXPECT_EQ(tool.calls[0].options.working_folder, temp_dir + kPaToolFolder);
        EXPECT_EQ(tool.calls[0].options.show, SW_HIDE);
        EXPECT_EQ(tool.calls[0].options.timeout_ms, c.timeout);
        EXPECT_TRUE(LogsLeft().empty()) << "each command deletes the logs it read";
    }

    // The listing is read-only: a bare disk number, and its log answers.
    tool.calls.clear();
    // Partition 0's line has a star right after its number. Partition 1's line has none, so only
    // partition 0 counts as marked.
    tool.log = "Hard Disk: 2\r\n1-001*: FAT32 KVR 96 MB *:\r\n1-0002: FAT32 EFI 32 MB *:";
    EXPECT_TRUE(pa->PaIsMarked(1, 0));
    ASSERT_EQ(tool.calls.size(), 1u);
    EXPECT_EQ(tool.calls[0].cmdline, Line("/list:1"));
    EXPECT_FALSE(pa->PaIsMarked(1, 1));
    EXPECT_TRUE(LogsLeft().empty());

    // On Windows older than 6.0 the NT5 build of the tool runs, where the archive has one.
    Make(true);
    tool.calls.clear();
    tool.log = "";
    EXPECT_TRUE(pa->PaInitDisk(t));
    ASSERT_EQ(tool.calls.size(), 1u);
    EXPECT_EQ(tool.calls[0].cmdline, Line("/init:1", kPaToolFolderNT5));
}

TEST_F(PartAssistClassTest, WhatCmdWouldChangeIsRefusedAndNothingRuns) {
    const CheckedTarget t = Target(stick);
    const std::string odd = scratch / "a&b %TEMP%";
    ASSERT_TRUE(ForceDirectories(odd + "\\UEFI"));
    ASSERT_TRUE(WriteFileAtomic(odd + "\\x.wim", "wim"));
    const std::string plain = scratch / "plain.wim";
    ASSERT_TRUE(WriteFileAtomic(plain, "wim"));

    struct Case {
        const char* name;
        std::function<bool()> run;
        const char* error;  // LastError begins with it
        std::string value;  // and names the value
    };
    // Labels, sources and destinations holding "&", "%", a quote, "!", "|", ">" or "^" are refused
    // before any run. For a source ending in "\\*", the error names the folder without it.
    const Case cases[] = {
        {"label with &", [&] { return pa->PaFormat(t, "K:", FileSystem::Fat32, "U&盘"); }, "Partition format error", "U&盘"},
        {"label with %", [&] { return pa->PaFormat(t, "K:", FileSystem::Ntfs, "100%"); }, "Partition format error", "100%"},
        {"label with a quote", [&] { return pa->PaFormat(t, "K:", FileSystem::Ntfs, "a\"b"); }, "Partition format error", "a\"b"},
        {"label with !", [&] { return pa->PaFormat(t, "K:", FileSystem::Ntfs, "Hi!"); }, "Partition format error", "Hi!"},
        {"source with & and %", [&] { return pa->PaCopyToPartition(t, 1, 1000, "", odd + "\\x.wim"); }, "File copy error",
         odd + "\\x.wim"},
        {"source folder with & and %", [&] { return pa->PaCopyToPartition(t, 1, 1000, "", odd + "\\UEFI\\*"); },
         "File copy error", odd + "\\UEFI"},
        {"destination with %", [&] { return pa->PaCopyToPartition(t, 1, 1000, "%PATH%\\boot", plain); }, "File copy error",
         "%PATH%\\boot"},
        {"destination with | and >", [&] { return pa->PaCopyToPartition(t, 1, 1000, "a|b>c", plain); }, "File copy error",
         "a|b>c"},
        {"destination with ^", [&] { return pa->PaCopyToPartition(t, 1, 1000, "a^b", plain); }, "File copy error", "a^b"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        tool.calls.clear();
        EXPECT_FALSE(c.run());
        EXPECT_TRUE(tool.calls.empty());
        const std::string error = pa->LastError();
        EXPECT_EQ(error.rfind(c.error, 0), 0u) << error;
        EXPECT_NE(error.find(c.value), std::string::npos) << error;
        EXPECT_NE(error.find("command interpreter"), std::string::npos) << error;
    }

    // A temporary folder cmd would change: the tool itself is never run from it.
    temp_dir = scratch / "临时&目录\\";
    ASSERT_TRUE(ForceDirectories(temp_dir));
    Make();
    tool.calls.clear();
    EXPECT_FALSE(pa->PaInitDisk(t));
    EXPECT_TRUE(tool.calls.empty());
    EXPECT_EQ(pa->LastError().rfind("Partition initialize error: the tool's path", 0), 0u) << pa->LastError();
}

TEST_F(PartAssistClassTest, TheLogJudgesTheCommand) {
    const CheckedTarget t = Target(stick);
    const std::string log_folder = temp_dir + kPaToolFolder + "\\log\\";
    struct Case {
        const char* name;
        std::function<bool()> run;
        const char* log;
        std::uint32_t exit;
        bool ok;
        const char* error;
        const char* stale = nullptr;  // a log left from before the command
    };
    // This first call unpacks the tool, which creates its folder. The stale-log case can then
    // write into the log folder.
    ASSERT_TRUE(pa->PaInitDisk(t));  // unpacks the tool, so a stale log can be put beside it
    // Success needs both a zero exit code and a log that shows what was asked: the EFI label,
    // "Hard Disk: 2", the file system asked for, or a changed size. A failure's text takes the
    // value of the log's Result line when it has one. A stale log never counts. Clearing is judged
    // by the exit code alone, and so is initialising, even when its log says "Result: 5".
    const Case cases[] = {
        {"no label line, the last line says 5", [&] { return pa->PaCreateEfiPartition(t); },
         "Hard Disk: 2\r\nOperation: Create Partition\r\nResult: 5\r\n", 0, false, "Partition create error: 5"},
        {"another label", [&] { return pa->PaCreateEfiPartition(t); }, "Partition Label: DATA\r\nResult:", 0, false,
         "Partition create error"},
        {"label as asked, but a non-zero exit", [&] { return pa->PaCreateEfiPartition(t); }, "Partition Label: EFI", 1,
         false, "Partition create error"},
        {"no log at all", [&] { return pa->PaCreateEfiPartition(t); }, "", 0, false, "Partition create error"},
        {"only a log from an earlier command", [&] { return pa->PaCreateEfiPartition(t); }, "", 0, false,
         "Partition create error", "Partition Label: EFI"},
        {"another disk deleted", [&] { return pa->PaDeleteAll(t); }, "Hard Disk: 3\r\nResult: 0", 0, false,
         "Partition delete error: 0"},
        {"the disk counted from 1", [&] { return pa->PaDeletePartition(t, 0); }, "Hard Disk: 2\r\nResult: 0", 0, true, ""},
        {"formatted to the other file system", [&] { return pa->PaFormat(t, "K:", FileSystem::Fat32, "KVR"); },
         "File System: FAT32 => NTFS\r\nResult: 0", 0, false, "Partition format error: 0"},
        {"size unchanged", [&] { return pa->PaResize(t, 0, -300, ResizeSide::Right); },
         "Size: 96 MB\r\nResult: 87", 0, false, "Partition resize error: 87"},
        {"exit code alone for clearing", [&] { return pa->PaClearFiles(t, 1); }, "", 2, false, "Partition clear error"},
        {"exit code alone for initialising", [&] { return pa->PaInitDisk(t); }, "Result: 5", 0, true, ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        tool.log = c.log;
        tool.outcome = Result<std::uint32_t>::Ok(c.exit);
        if (c.stale) {
            ASSERT_TRUE(ForceDirectories(log_folder));
            ASSERT_TRUE(WriteFileAtomic(log_folder + "99999999-235959.log", c.stale));
        }
        EXPECT_EQ(c.run(), c.ok);
        if (!c.ok) {
            EXPECT_EQ(pa->LastError(), c.error);
        }
        // After every command no log is left, including a stale one.
        EXPECT_TRUE(LogsLeft().empty());
    }

    // exFAT is not the tool's: refused before anything runs; so is a drive
    // that is not on the target disk alone.
    tool.calls.clear();
    tool.log = "File System: RAW => EXFAT";
    tool.outcome = Result<std::uint32_t>::Ok(0);
    EXPECT_FALSE(pa->PaFormat(t, "K:", FileSystem::ExFat, "KVR"));
    EXPECT_EQ(pa->LastError(), "Partition format error");
    // C: lies on disk 0, M: spans both disks, and "" and "1:" name no drive letter. Each is
    // refused with a reason appended to the error.
    for (const char* drive : {"C:", "M:", "", "1:"}) {
        SCOPED_TRACE(drive);
        EXPECT_FALSE(pa->PaFormat(t, drive, FileSystem::Fat32, "KVR"));
        EXPECT_EQ(pa->LastError().rfind("Partition format error: ", 0), 0u) << pa->LastError();
    }
    EXPECT_TRUE(tool.calls.empty());
}

TEST_F(PartAssistClassTest, TheToolComesOnlyFromAnArchiveThatPassedItsHashTest) {
    const CheckedTarget t = Target(stick);
    // The archive fails its test: nothing unpacked, nothing run.
    archive_passes = false;
    EXPECT_FALSE(pa->PaInitDisk(t));
    EXPECT_EQ(pa->LastError(), kFileVerifyError);
    EXPECT_EQ(extracted, 0);
    EXPECT_TRUE(tool.calls.empty());
    EXPECT_FALSE(FileExists(ToolPath()));

    // A tool left in the temporary folder by someone else is not trusted:
    // the first use unpacks over it.
    archive_passes = true;
    // A file placed where the tool goes is overwritten by the first unpack, so extracted becomes 1
    // and the tool holds the fake tool's bytes.
    ASSERT_TRUE(ForceDirectories(temp_dir + kPaToolFolder));
    ASSERT_TRUE(WriteFileAtomic(ToolPath(), "left over"));
    EXPECT_TRUE(pa->PaInitDisk(t)) << pa->LastError();
    EXPECT_EQ(extracted, 1);
    EXPECT_EQ(ReadFileBytes(ToolPath()).value, std::optional<std::string>("tool v1"));

    // The copy it unpacked serves the next command; the archive is tested each time.
    const int tests_before = verified;
    EXPECT_TRUE(pa->PaInitDisk(t));
    EXPECT_EQ(extracted, 1);
    EXPECT_EQ(verified, tests_before + 1);

    // A changed copy is unpacked again before it runs.
    ASSERT_TRUE(WriteFileAtomic(ToolPath(), "changed"));
    EXPECT_TRUE(pa->PaInitDisk(t));
    EXPECT_EQ(extracted, 2);
    EXPECT_EQ(ReadFileBytes(ToolPath()).value, std::optional<std::string>("tool v1"));

    // The archive failing later stops the tool it unpacked earlier too.
    archive_passes = false;
    tool.calls.clear();
    EXPECT_FALSE(pa->PaClearFiles(t, 1));
    EXPECT_EQ(pa->LastError(), kFileVerifyError);
    EXPECT_TRUE(tool.calls.empty());

    // Unpacking that leaves no tool.
    archive_passes = true;
    // The fake tool's path now names a file that does not exist. The earlier copy is deleted, so
    // unpacking leaves no tool and the error is kFileExtractError.
    fake_tool = scratch / "missing.exe";
    Make();
    DeleteFileW(ToWide(ToolPath()).c_str());
    EXPECT_FALSE(pa->PaInitDisk(t));
    EXPECT_EQ(pa->LastError(), kFileExtractError);
    EXPECT_TRUE(tool.calls.empty());

    // Destroying the wrapper deletes what it unpacked.
    fake_tool = scratch / "fake-tool.exe";
    Make();
    EXPECT_TRUE(pa->PaInitDisk(t));
    EXPECT_TRUE(DirectoryExists(temp_dir + kPaToolFolder));
    pa.reset();
    EXPECT_FALSE(DirectoryExists(temp_dir + kPaToolFolder));
    EXPECT_FALSE(DirectoryExists(temp_dir + kPaToolFolderNT5));
    EXPECT_TRUE(DirectoryExists(temp_dir)) << "the temporary folder itself stays";
}

TEST_F(PartAssistClassTest, TheTargetIsAskedAgainAndTheSlotsCarryTheTextAndTheTimeOut) {
    const CheckedTarget t = Target(stick);
    // Slots: the wrapper's text; a copy's time-out as code 258 and as the
    // thread's last error.
    tool.log = "Hard Disk: 2\r\nResult: 5";
    // Each slot returns a callable that reports through a Status. Its error text is the wrapper's
    // own, here with the Result value 5.
    const Status made = pa->CreateEfiPartitionSlot()(t);
    EXPECT_FALSE(made.ok);
    EXPECT_EQ(made.error, "Partition create error: 5");
    tool.log = "Size: 96 MB => 64 MB";
    EXPECT_TRUE(pa->ResizePartitionSlot()(t, 0, -32, ResizeSide::Right).ok);
    tool.log = "";
    const std::string file = scratch / "x.wim";
    ASSERT_TRUE(WriteFileAtomic(file, "x"));
    // A copy that times out keeps kWaitTimeoutCode both as the status code and as the thread's
    // last error. Any other failure code, such as ERROR_FILE_NOT_FOUND, gives code 0 and the bare
    // step text.
    tool.outcome = Result<std::uint32_t>::Fail("timed out", kWaitTimeoutCode);
    const Status copied = pa->CopyToPartitionSlot()(t, 1, file, "boot", 50);
    EXPECT_FALSE(copied.ok);
    EXPECT_EQ(copied.code, kWaitTimeoutCode);
    EXPECT_EQ(GetLastError(), kWaitTimeoutCode);
    EXPECT_EQ(copied.error.rfind("File copy error", 0), 0u) << copied.error;
    tool.outcome = Result<std::uint32_t>::Fail("could not start", ERROR_FILE_NOT_FOUND);
    const Status failed = pa->CopyToPartitionSlot()(t, 1, file, "boot", 50);
    EXPECT_EQ(failed.code, 0u);
    EXPECT_EQ(failed.error, "File copy error");
    // The drive lookup answers C:, which lies on disk 0, so formatting partition 0 of the stick is
    // refused.
    const Status formatted = pa->FormatPartitionSlot([](const CheckedTarget&) { return Result<std::string>::Ok("C:"); })(
        t, FileSystem::Fat32, "KVR");
    EXPECT_FALSE(formatted.ok) << "partition 0's drive must lie on the target";

    // The stick pulled after the check: nothing runs, the refusal is the text.
    tool.outcome = Result<std::uint32_t>::Ok(0);
    // The stick is pulled after the target was checked. Every operation must run nothing and fail
    // with exactly the text a fresh recheck gives.
    ASSERT_TRUE(w->SetPresent(stick, false));
    tool.calls.clear();
    const std::vector<std::function<bool()>> ops = {
        [&] { return pa->PaClearFiles(t, 1); },
        [&] { return pa->PaCreateEfiPartition(t); },
        [&] { return pa->PaDeleteAll(t); },
        [&] { return pa->PaDeletePartition(t, 1); },
        [&] { return pa->PaFormat(t, "K:", FileSystem::Ntfs, "KVR"); },
        [&] { return pa->PaInitDisk(t); },
        [&] { return pa->PaResize(t, 0, -16, ResizeSide::Right); },
        [&] { return pa->PaCopyToPartition(t, 1, 1000, "", file); },
    };
    const std::string refusal = t.Recheck().error;
    ASSERT_FALSE(refusal.empty());
    for (std::size_t i = 0; i < ops.size(); ++i) {
        SCOPED_TRACE(i);
        EXPECT_FALSE(ops[i]());
        EXPECT_EQ(pa->LastError(), refusal);
    }
    EXPECT_TRUE(tool.calls.empty());
}

}  // namespace
}  // namespace kv
