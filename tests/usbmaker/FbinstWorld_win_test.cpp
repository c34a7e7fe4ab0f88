// TFbinstClass against the fbinst stand-in on the disk-image world: an 8 GiB
// stick made into a hidden area plus one FAT32 data partition, read back by
// the program's own layout reader (the disk system over the world); files
// added, listed, exported, removed and cleared; the area taken off again;
// the failures the make task must tell apart (lock, corrupted record, a tool
// failing its hash test, a pulled stick, a hang). The system disk comes out
// of every test unchanged (FbinstRig).
#include <windows.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "base/File.h"
#include "base/Win.h"
#include "standins/StandIns.h"
#include "usbmaker/FbinstClass.h"
#include "usbmaker/FbinstRig.h"

namespace kv {
namespace {

using test::kMB;
constexpr std::int64_t kStick = 8192 * kMB;

world::Fault MakeFault(const char* op, int nth = 0, const char* output = "", bool hang = false) {
    world::Fault f;
    f.op = op;
    f.nth = nth;
    f.output = output;
    f.hang = hang;
    return f;
}

// The stick's table as the program reads it: one row per partition.
struct Row {
    std::int64_t start, length;
    int type;
    std::string fs;
    bool operator==(const Row&) const = default;
};

void PrintTo(const Row& r, std::ostream* os) {
    *os << "{start " << r.start << ", length " << r.length << ", type " << r.type << ", " << r.fs << "}";
}

class FbinstWorld : public test::FbinstRig {
protected:
    FbinstWorld() : FbinstRig(kStick) {}

    std::string bin_dir;
    std::string tool_bytes;   // what the hash list holds for fbinst.exe
    std::unique_ptr<TFbinstClass> fb;

    void SetUp() override {
        FbinstRig::SetUp();
        if (HasFatalFailure()) return;
        bin_dir = scratch / "Kel varin & 100%\\数据\\Bin\\";
        ASSERT_TRUE(ForceDirectories(bin_dir));
        ASSERT_TRUE(CopyFileW(ToWide(test::StandInPath("fbinst")).c_str(), ToWide(bin_dir + "fbinst.exe").c_str(),
                              FALSE));
        const auto bytes = ReadFileBytes(bin_dir + "fbinst.exe");
        ASSERT_TRUE(bytes) << bytes.error;
        tool_bytes = *bytes;
        fb = Make();
    }

    // `repair`: the reads may get the disk as a checked target for a repair.
    std::unique_ptr<TFbinstClass> Make(std::uint32_t timeout_ms = 120000, bool repair = true) {
        ToolSetup setup;
        setup.bin_dir = bin_dir;
        setup.temp_dir = scratch.path() + "\\";
        setup.verify = [this](const std::string& file) {
            const auto now = ReadFileBytes(file);
            return now && *now == tool_bytes;
        };
        FbinstSeams seams;
        if (repair) seams.repair_target = [this](int disk) { return Check(disk); };
        seams.wait = [](std::uint32_t) {};
        seams.timeout_ms = timeout_ms;
        return std::make_unique<TFbinstClass>(setup, seams);
    }

    // The fbinst command lines of calls.log, after the quoted tool path.
    std::vector<std::string> ToolCalls() const {
        std::vector<std::string> out;
        const std::string tool = "\"" + bin_dir + "fbinst.exe\" ";
        for (const auto& c : w->Calls())
            if (c.tool == "fbinst") out.push_back(c.cmdline.rfind(tool, 0) == 0 ? c.cmdline.substr(tool.size()) : c.cmdline);
        return out;
    }

    std::vector<Row> Table() {
        std::vector<Row> rows;
        EXPECT_TRUE(disks().Refresh());
        EXPECT_TRUE(system->Partitions().RefreshPartitions(stick));
        for (const PPartitionInfo& p : system->Partitions().Partitions(stick))
            rows.push_back({p->StartOffset, p->Length, p->MbrType, p->FileSystem});
        return rows;
    }

    // What the tool could have changed on the stick: its first MiB (MBR,
    // area record and directory), its table and its files. Cheaper than the
    // digest of the whole 8 GiB image, which Wine makes us read in full.
    std::string Snapshot() {
        const auto head = w->world().ReadImage(stick, 0, 1 << 20);
        const auto files = w->world().ContentDigest(stick);
        EXPECT_TRUE(head && files);
        std::string out = head ? std::string(head->begin(), head->end()) : std::string();
        for (const Row& r : Table()) out += std::to_string(r.start) + "/" + std::to_string(r.length) + r.fs;
        return out + (files ? *files : std::string());
    }

    std::string WriteInput(const std::string& name, const std::string& bytes) {
        const std::string path = scratch / name;
        EXPECT_TRUE(WriteFileAtomic(path, bytes));
        return path;
    }
};

TEST_F(FbinstWorld, FormatPutsOneFat32PartitionRightAfterTheArea) {
    struct Case {
        std::int64_t extended_mb;
        const char* tail;
    };
    const Case cases[] = {
        {0, "(hd1) format --force --fat32 --align --primary 8M"},
        {300, "(hd1) format --force --fat32 --align --primary 8M --extended 300M"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.extended_mb);
        auto t = Check(stick);
        ASSERT_TRUE(t) << t.error;
        const std::size_t before = ToolCalls().size();
        ASSERT_TRUE(fb->FbFormat(*t, false, true, false, c.extended_mb)) << fb->LastError();
        EXPECT_EQ(ToolCalls().at(before), c.tail);
        const std::int64_t area = (8 + c.extended_mb) * kMB;
        EXPECT_EQ(Table(), (std::vector<Row>{{area, kStick - area, 0x0C, "FAT32"}}));
        std::int64_t bytes = 0;
        ASSERT_TRUE(fb->FbDataSize(stick, bytes)) << fb->LastError();
        EXPECT_EQ(bytes, area);
        std::vector<std::string> list;
        EXPECT_FALSE(fb->FbListFiles(stick, list));
        EXPECT_TRUE(list.empty());
    }
}

TEST_F(FbinstWorld, FilesGoInComeBackAndGoAway) {
    auto t = Check(stick);
    ASSERT_TRUE(t) << t.error;
    ASSERT_TRUE(fb->FbFormat(*t, false, true, false, 64)) << fb->LastError();
    // Larger than the blocks the tool writes the image in, and no two of
    // them alike: a block out of place shows in the exported bytes.
    std::string wim(static_cast<std::size_t>(17 * kMB + 300000), '\0');
    for (std::size_t i = 0; i < wim.size(); ++i) wim[i] = static_cast<char>((i * 7 + i / 4093) % 251);
    const std::string wim_path = WriteInput("工具 箱 & 100%.wim", wim);
    const std::string grldr_path = WriteInput("grldr", "loader");
    const std::string menu_path = WriteInput("菜单 fb.cfg", "menu\r\n");

    const auto before = w->ImageDigest(stick);
    ASSERT_TRUE(before);
    EXPECT_TRUE(fb->FbAdd(*t, "VODU\\工具 箱.wim", wim_path, true)) << fb->LastError();
    EXPECT_TRUE(fb->FbAdd(*t, "grldr", grldr_path, false)) << fb->LastError();
    EXPECT_TRUE(fb->FbAddMenu(*t, menu_path)) << fb->LastError();
    EXPECT_NE(*w->ImageDigest(stick), *before);

    std::vector<std::string> list;
    std::vector<std::string> stamped;
    ASSERT_TRUE(fb->FbListFiles(stick, list, [&](void*, TFbinstClass&, std::vector<std::string>&, const DateTime& time,
                                                  std::int64_t, const std::string& name, int) {
        if (IsValidDateTime(time)) stamped.push_back(name);
    })) << fb->LastError();
    EXPECT_EQ(list, (std::vector<std::string>{"VODU/工具 箱.wim=" + std::to_string(wim.size()), "grldr=6", "fb.cfg=6"}));
    EXPECT_EQ(stamped.size(), 3u);

    const std::string out = scratch / "导出 & 100%.wim";
    ASSERT_TRUE(fb->FbExport(stick, "VODU\\工具 箱.wim", out)) << fb->LastError();
    const Result<std::string> exported = ReadFileBytes(out);
    ASSERT_TRUE(exported) << exported.error;
    // Compared by hand: the difference of two strings this long is too slow to print.
    const auto differs = std::mismatch(exported->begin(), exported->end(), wim.begin(), wim.end());
    EXPECT_TRUE(differs.first == exported->end() && differs.second == wim.end())
        << "the exported file (" << exported->size() << " bytes) differs from the added one (" << wim.size()
        << " bytes) from byte " << (differs.first - exported->begin());

    EXPECT_TRUE(fb->FbRemove(*t, "grldr")) << fb->LastError();
    const auto names = fb->ListSlot(stick);
    ASSERT_TRUE(names) << names.error;
    EXPECT_EQ(*names, (std::vector<std::string>{"VODU/工具 箱.wim", "fb.cfg"}));
    EXPECT_FALSE(fb->FbRemove(*t, "grldr"));
    EXPECT_NE(fb->LastError().find("file not found"), std::string::npos);

    EXPECT_TRUE(fb->ClearSlot(*t));
    list.clear();
    EXPECT_FALSE(fb->FbListFiles(stick, list));
    std::int64_t bytes = 0;
    EXPECT_TRUE(fb->FbDataSize(stick, bytes));
    EXPECT_EQ(bytes, 72 * kMB);
    // The data partition was never touched by the area's files.
    EXPECT_EQ(Table(), (std::vector<Row>{{72 * kMB, kStick - 72 * kMB, 0x0C, "FAT32"}}));
}

TEST_F(FbinstWorld, AFailedWriteIntoTheAreaIsAnError) {
    auto t = Check(stick);
    ASSERT_TRUE(t) << t.error;
    ASSERT_TRUE(fb->FbFormat(*t, false, true, false, 0)) << fb->LastError();
    // Larger than the 8 MB primary area, and no extended area to take it.
    const std::string big = WriteInput("big.iso", std::string(9 * kMB, 'x'));
    const Status added = fb->AddSlot(*t, true, "VODU\\big.iso", big);
    EXPECT_FALSE(added);
    EXPECT_EQ(added.error, "Fbinst: error: not enough space");
    const Status missing = fb->AddSlot(*t, true, "VODU\\none.iso", scratch / "none.iso");
    EXPECT_FALSE(missing);
    EXPECT_NE(missing.error.find("can't open file"), std::string::npos);
    std::vector<std::string> list;
    EXPECT_FALSE(fb->FbListFiles(stick, list));
}

TEST_F(FbinstWorld, RemovingTheArea) {
    auto t = Check(stick);
    ASSERT_TRUE(t) << t.error;
    // A stick never prepared: asked, and left alone.
    const std::string untouched = Snapshot();
    EXPECT_TRUE(fb->RemoveUDSlot(*t));
    EXPECT_EQ(ToolCalls(), std::vector<std::string>{"(hd1) info"});
    EXPECT_EQ(Snapshot(), untouched);

    ASSERT_TRUE(fb->FbFormat(*t, false, true, false, 100)) << fb->LastError();
    EXPECT_TRUE(fb->RemoveUDSlot(*t));
    EXPECT_EQ(ToolCalls().back(), "(hd1) format --raw --force --fat32 --align");
    EXPECT_EQ(Table(), (std::vector<Row>{{1 * kMB, kStick - 1 * kMB, 0x0C, "FAT32"}}));
    std::string text;
    EXPECT_FALSE(fb->FbInfo(stick, text));
    EXPECT_EQ(fb->LastError(), "fb mbr not initialized");
}

TEST_F(FbinstWorld, ACorruptedRecordIsRestoredOnceAndReadAgain) {
    auto t = Check(stick);
    ASSERT_TRUE(t) << t.error;
    ASSERT_TRUE(fb->FbFormat(*t, false, true, false, 16)) << fb->LastError();
    ASSERT_TRUE(w->AddFault(MakeFault("fbinst.corrupt", 1)));
    const std::size_t before = ToolCalls().size();
    std::int64_t bytes = 0;
    ASSERT_TRUE(fb->FbDataSize(stick, bytes)) << fb->LastError();
    EXPECT_EQ(bytes, 24 * kMB);
    const std::vector<std::string> calls = ToolCalls();
    EXPECT_EQ(std::vector<std::string>(calls.begin() + static_cast<std::ptrdiff_t>(before), calls.end()),
              (std::vector<std::string>{"(hd1) info", "(hd1) restore", "(hd1) info"}));

    // Without a checked target the damage stays, and nothing is written.
    ASSERT_TRUE(w->AddFault(MakeFault("fbinst.corrupt", 1)));
    const auto reader = Make(120000, false);
    std::string text;
    EXPECT_FALSE(reader->FbInfo(stick, text));
    EXPECT_EQ(reader->LastError(), "fb mbr corrupted");
    EXPECT_EQ(ToolCalls().back(), "(hd1) info");
    EXPECT_FALSE(reader->FbInfo(stick, text));
    EXPECT_EQ(reader->LastError(), "fb mbr corrupted");
    EXPECT_EQ(ToolCalls().back(), "(hd1) info");
}

TEST_F(FbinstWorld, ALockedStickSetsLockFailed) {
    auto t = Check(stick);
    ASSERT_TRUE(t) << t.error;
    const std::string untouched = Snapshot();
    // Held by another program, and the same refusal injected.
    ASSERT_TRUE(w->SetBusy(stick, true));
    EXPECT_FALSE(fb->FbFormat(*t, false, true, false, 300));
    EXPECT_TRUE(fb->LockFailed());
    EXPECT_EQ(fb->LastError(), "Fbinst: error: can't lock disk");
    ASSERT_TRUE(w->SetBusy(stick, false));
    ASSERT_TRUE(w->AddFault(MakeFault("fbinst.format", 0, "Fbinst: error: can't lock disk")));
    EXPECT_FALSE(fb->FormatSlot(*t, UDFormatOptions{false, true, false, 300}));
    EXPECT_TRUE(fb->LockFailed());
    ASSERT_TRUE(w->AddFault(MakeFault("fbinst.format", 0, "Fbinst: error: write error")));
    const Status generic = fb->FormatSlot(*t, UDFormatOptions{false, true, false, 300});
    EXPECT_EQ(generic.error, "Fbinst: error: write error");
    EXPECT_FALSE(fb->LockFailed());
    EXPECT_EQ(Snapshot(), untouched);
}

TEST_F(FbinstWorld, NoToolCallForAToolFailingItsHashTestOrAPulledStick) {
    auto t = Check(stick);
    ASSERT_TRUE(t) << t.error;
    // One byte more than the hash list knows.
    ASSERT_TRUE(WriteFileAtomic(bin_dir + "fbinst.exe", tool_bytes + "x"));
    EXPECT_FALSE(fb->FbFormat(*t, false, true, false, 300));
    EXPECT_EQ(fb->LastError(), "File verify error");
    EXPECT_FALSE(fb->DataSizeSlot(stick));
    EXPECT_EQ(fb->LastError(), "File verify error");
    EXPECT_TRUE(ToolCalls().empty());

    ASSERT_TRUE(WriteFileAtomic(bin_dir + "fbinst.exe", tool_bytes));
    ASSERT_TRUE(w->SetPresent(stick, false));
    EXPECT_FALSE(fb->FbFormat(*t, false, true, false, 300));
    EXPECT_FALSE(fb->LastError().empty());
    EXPECT_FALSE(fb->RemoveUDSlot(*t));
    EXPECT_FALSE(fb->AddSlot(*t, true, "a", bin_dir + "fbinst.exe"));
    // Only the reader of the area asked the tool (the stick did not answer).
    for (const std::string& call : ToolCalls()) EXPECT_EQ(call, "(hd1) info");
}

TEST_F(FbinstWorld, AHangingToolIsEndedAndNothingChanged) {
    auto t = Check(stick);
    ASSERT_TRUE(t) << t.error;
    const std::string untouched = Snapshot();
    ASSERT_TRUE(w->AddFault(MakeFault("fbinst.format", 0, "", true)));
    const auto impatient = Make(3000);
    EXPECT_FALSE(impatient->FbFormat(*t, false, true, false, 300));
    EXPECT_FALSE(impatient->LastError().empty());
    EXPECT_EQ(Snapshot(), untouched);
}

TEST_F(FbinstWorld, AFormatLeavingNoRoomForDataShowsInTheTable) {
    auto t = Check(stick);
    ASSERT_TRUE(t) << t.error;
    ASSERT_TRUE(w->AddFault(MakeFault("fbinst.format-nospace", 1)));
    // The tool says nothing; the program sees it in the stick's table.
    EXPECT_TRUE(fb->FbFormat(*t, false, true, false, 300)) << fb->LastError();
    EXPECT_TRUE(Table().empty());
    std::int64_t bytes = 0;
    EXPECT_TRUE(fb->FbDataSize(stick, bytes));
    EXPECT_EQ(bytes, 308 * kMB);
}

}  // namespace
}  // namespace kv
