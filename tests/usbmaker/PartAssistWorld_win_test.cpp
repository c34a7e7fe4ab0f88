// The partition assistant's wrapper against its stand-in on the disk-image
// world, through the real command interpreter and process runner: an 8 GiB
// stick's data partition shrunk and the hidden EFI partition made at its end,
// the table read back by the program's own layout reader; files copied into
// the letterless EFI partition; the data partition formatted; everything
// deleted. Then the failures: the EFI partition not made although the tool
// exits 0, a failing tool, a hanging copy ended by its time-out with the
// tool gone, and arguments cmd would change refused with no call. The system
// disk's image and files stay as they were throughout.
#include <windows.h>
#include <tlhelp32.h>

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "base/File.h"
#include "base/Handle.h"
#include "base/Text.h"
#include "base/Win.h"
#include "disks/PartitionManager.h"
#include "standins/StandIns.h"
#include "usbmaker/PartAssistClass.h"
#include "usbmaker/PartAssistRig.h"
#include "world/DiskWorld.h"

namespace kv {
namespace {

using test::MB;
using world::MbrPart;

constexpr std::int64_t GB = 1024 * MB;

// One partition as the program's layout reader reports it.
struct Row {
    std::int64_t start, length;
    std::uint8_t type;
    std::string fs, label;
    bool lettered;
    bool operator==(const Row&) const = default;
};

std::ostream& operator<<(std::ostream& os, const Row& r) {
    return os << "{" << r.start / MB << " MB +" << r.length / MB << " MB type " << int(r.type) << " " << r.fs << " '"
              << r.label << "'" << (r.lettered ? " lettered" : "") << "}";
}

int RunningCopies(const wchar_t* exe) {
    int n = 0;
    UniqueHandle snap(CreateToolhelp32Snapshot(TH32CS_SNAPPROCESS, 0));
    PROCESSENTRY32W pe{};
    pe.dwSize = sizeof(pe);
    if (!snap || !Process32FirstW(snap.Get(), &pe)) return 0;
    do {
        if (_wcsicmp(pe.szExeFile, exe) == 0) ++n;
    } while (Process32NextW(snap.Get(), &pe));
    return n;
}

class PartAssistWorldTest : public test::PartAssistRig {
protected:
    std::unique_ptr<TPartAssistClass> pa;
    int stick = -1;
    world::DiskDigest stick_digest;

    void SetUp() override {
        test::PartAssistRig::SetUp();
        world::DiskDescription d;
        d.size = 8 * GB;
        d.partitions = {MbrPart(0x0C, "FAT32", "KVR", 0, "K")};
        stick = Add(d);
        ASSERT_EQ(stick, 1);
        PartAssistSeams seams;
        seams.drive_disks = [this](const std::string& drive) {
            std::vector<int> out;
            for (const DiskExtent& e : system->Platform().VolumeExtents(drive)) out.push_back(e.DiskNumber);
            return out;
        };
        pa = std::make_unique<TPartAssistClass>(Setup(test::StandInPath("PartAssist")), std::move(seams));
    }
    void TearDown() override {
        pa.reset();
        test::PartAssistRig::TearDown();
    }

    std::vector<Row> Table() {
        EXPECT_TRUE(system->Partitions().RefreshPartitions(stick));
        std::vector<Row> rows;
        for (const PPartitionInfo& p : system->Partitions().Partitions(stick))
            rows.push_back({p->StartOffset, p->Length, p->MbrType, p->FileSystem, p->VolumeLabel, !p->DrivePath.empty()});
        return rows;
    }
    std::string Content(int index) {
        const auto p = w->Partition(stick, index);
        return p ? w->world().ContentPath(*p) : std::string();
    }
    std::vector<world::CallRecord> ToolCalls() {
        std::vector<world::CallRecord> out;
        for (const auto& c : w->Calls())
            if (c.tool == "partassist") out.push_back(c);
        return out;
    }
};

TEST_F(PartAssistWorldTest, ShrinkMakeTheEfiPartitionCopyFormatAndDeleteAll) {
    const CheckedTarget t = Target(stick);
    ASSERT_TRUE(WriteFileAtomic("K:\\data.txt", "data"));
    EXPECT_FALSE(pa->PaIsMarked(stick, 0)) << "the data partition has its letter";

    // The make task's EFI layout: shrink the data partition from its end by
    // 300 MB, then the hidden EFI partition in the space freed.
    ASSERT_TRUE(pa->PaResize(t, 0, -300, ResizeSide::Right)) << pa->LastError();
    ASSERT_TRUE(pa->PaCreateEfiPartition(t)) << pa->LastError();
    const std::int64_t data_length = 8 * GB - 1 * MB - 300 * MB;
    EXPECT_EQ(Table(), (std::vector<Row>{{1 * MB, data_length, 0x0C, "FAT32", "KVR", true},
                                         {1 * MB + data_length, 300 * MB, 0x1B, "FAT32", "EFI", false}}));
    EXPECT_EQ(ReadFileBytes("K:\\data.txt").value, std::optional<std::string>("data"));
    EXPECT_FALSE(pa->PaIsMarked(stick, 0));
    EXPECT_TRUE(pa->PaIsMarked(stick, 1)) << "the EFI partition has no letter";

    // Into the letterless EFI partition: a folder's content to its root, a
    // file under a name, both from paths with blanks and Chinese characters.
    const std::string src = scratch / "启动 文件";
    ASSERT_TRUE(ForceDirectories(src + "\\UEFI\\efi\\boot"));
    ASSERT_TRUE(WriteFileAtomic(src + "\\UEFI\\efi\\boot\\bootx64.efi", "loader"));
    ASSERT_TRUE(WriteFileAtomic(src + "\\10PE64.wim", "image"));
    ASSERT_TRUE(pa->PaCopyToPartition(t, 1, 60000, "", src + "\\UEFI\\*")) << pa->LastError();
    ASSERT_TRUE(pa->PaCopyToPartition(t, 1, 60000, "boot\\10PE64.wim", src + "\\10PE64.wim")) << pa->LastError();
    const std::string efi = Content(1);
    EXPECT_EQ(ReadFileBytes(efi + "efi\\boot\\bootx64.efi").value, std::optional<std::string>("loader"));
    EXPECT_EQ(ReadFileBytes(efi + "boot\\10PE64.wim").value, std::optional<std::string>("image"));
    EXPECT_FALSE(FileExists(efi + "UEFI\\efi\\boot\\bootx64.efi"));
    // ... and emptied again.
    ASSERT_TRUE(pa->PaClearFiles(t, 1)) << pa->LastError();
    EXPECT_FALSE(FileExists(efi + "boot\\10PE64.wim"));

    ASSERT_TRUE(pa->PaFormat(t, "K:", FileSystem::Ntfs, "我的 U盘")) << pa->LastError();
    EXPECT_EQ(Table(), (std::vector<Row>{{1 * MB, data_length, 0x07, "NTFS", "我的 U盘", true},
                                         {1 * MB + data_length, 300 * MB, 0x1B, "FAT32", "EFI", false}}));
    EXPECT_FALSE(FileExists("K:\\data.txt"));

    ASSERT_TRUE(pa->PaDeleteAll(t)) << pa->LastError();
    EXPECT_TRUE(Table().empty());

    const auto calls = ToolCalls();
    ASSERT_EQ(calls.size(), 10u);
    for (const auto& c : calls) EXPECT_EQ(c.exit_code, 0u) << c.cmdline;
    EXPECT_NE(calls[5].cmdline.find("/src:\"" + src + "\\UEFI\""), std::string::npos) << calls[5].cmdline;
}

TEST_F(PartAssistWorldTest, FailuresTimeOutAndRefusals) {
    const CheckedTarget t = Target(stick);
    const std::vector<Row> whole = {{1 * MB, 8 * GB - 1 * MB, 0x0C, "FAT32", "KVR", true}};
    ASSERT_TRUE(pa->PaResize(t, 0, -300, ResizeSide::Right));
    const std::vector<Row> shrunk = {{1 * MB, 8 * GB - 301 * MB, 0x0C, "FAT32", "KVR", true}};

    // The tool exits 0 but made nothing: its log has no label line.
    world::Fault not_made;
    not_made.op = "partassist.create";
    not_made.exit_code = 0;
    ASSERT_TRUE(w->AddFault(not_made));
    EXPECT_FALSE(pa->PaCreateEfiPartition(t));
    EXPECT_EQ(pa->LastError(), "Partition create error: 5");
    EXPECT_EQ(Table(), shrunk);
    ASSERT_TRUE(w->world().ClearFaults());

    world::Fault failing;
    failing.op = "partassist.resize";
    failing.exit_code = 1;
    ASSERT_TRUE(w->AddFault(failing));
    EXPECT_FALSE(pa->PaResize(t, 0, 0, ResizeSide::Right));
    EXPECT_EQ(pa->LastError(), "Partition resize error");
    EXPECT_EQ(Table(), shrunk);
    ASSERT_TRUE(w->world().ClearFaults());
    ASSERT_TRUE(pa->PaResize(t, 0, 0, ResizeSide::Right)) << pa->LastError();
    EXPECT_EQ(Table(), whole);

    // A copy that never ends: the time-out ends the interpreter and the tool.
    const std::string file = scratch / "x.wim";
    ASSERT_TRUE(WriteFileAtomic(file, "x"));
    world::Fault hang;
    hang.op = "partassist.copy";
    hang.hang = true;
    ASSERT_TRUE(w->AddFault(hang));
    EXPECT_FALSE(pa->PaCopyToPartition(t, 0, 3000, "boot", file));
    EXPECT_EQ(GetLastError(), kWaitTimeoutCode);
    EXPECT_EQ(pa->LastError().rfind("File copy error", 0), 0u) << pa->LastError();
    EXPECT_EQ(RunningCopies(L"PartAssist.exe"), 0) << "the hanging tool was left running";
    ASSERT_TRUE(w->world().ClearFaults());

    // Refused before anything runs: no call reaches the tool.
    const std::size_t before = ToolCalls().size();
    EXPECT_FALSE(pa->PaFormat(t, "K:", FileSystem::Fat32, "U&盘"));
    EXPECT_FALSE(pa->PaCopyToPartition(t, 0, 3000, "%TEMP%", file));
    EXPECT_EQ(ToolCalls().size(), before);
    EXPECT_EQ(Table(), whole);
}

}  // namespace
}  // namespace kv
