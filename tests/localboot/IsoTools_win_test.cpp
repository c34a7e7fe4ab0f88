// The ISO side of local boot against its stand-ins under Wine: the ISO test
// over files, the builder writing real images (xorriso behind the oscdimg
// stand-in) and failing without its "Done." line, and mounting through a
// virtual disk service that refuses with 87 and so hands over to OSFMount.
#include <gtest/gtest.h>

#include <windows.h>

#include <atomic>
#include <set>
#include <string>

#include "base/File.h"
#include "base/Win.h"
#include "localboot/ISOClass.h"
#include "localboot/OSFMountClass.h"
#include "localboot/OscdimgClass.h"
#include "standins/StandIns.h"
#include "standins/XorrisoBridge.h"
#include "support/Scratch.h"

namespace kv {
namespace {

// The parent folders are created first, so nested paths such as those in SourceTree can be
// written.
void WriteBytes(const std::string& path, const std::string& bytes) {
    ForceDirectories(ParentFolder(path));
    ASSERT_TRUE(WriteFileAtomic(path, bytes).ok) << path;
}

// A file of `size` bytes with `id` at byte `at` (nothing when at is 0).
std::string FileWith(std::size_t size, std::size_t at, const std::string& id) {
    std::string bytes(size, '\0');
    if (at) bytes.replace(at, id.size(), id);
    return bytes;
}

// A sector is 2048 bytes and the identifier starts at byte 1 of its descriptor: 16*2048+1 = 32769,
// 17 gives 34817, 18 gives 36865 and 19 gives 38913. A 36870-byte file holds exactly five bytes
// from 36865 and passes, while 36869 bytes fails even with the identifier at sector 16 or 17, so
// the file must reach the end of sector 18's identifier.
TEST(IsoImageTest, TheSignatureDecidesAtSectors16To18AndShortFilesNeverPass) {
    test::ScratchFolder scratch("isotest");
    struct Case {
        const char* what;
        std::string bytes;
        bool iso;
    } cases[] = {
        {"ISO 9660 at sector 16", FileWith(40000, 32769, "CD001"), true},
        {"descriptor at sector 17", FileWith(40000, 34817, "CD001"), true},
        {"descriptor at sector 18", FileWith(40000, 36865, "CD001"), true},
        {"UDF recognition at sector 16", FileWith(40000, 32769, "BEA01"), true},
        {"UDF recognition at sector 18", FileWith(40000, 36865, "BEA01"), true},
        {"36,870 bytes, identifier at sector 18", FileWith(36870, 36865, "CD001"), true},
        {"36,869 bytes, identifier at sector 16", FileWith(36869, 32769, "CD001"), false},
        {"36,869 bytes, identifier at sector 17", FileWith(36869, 34817, "BEA01"), false},
        {"another identifier", FileWith(40000, 32769, "CD002"), false},
        {"identifier one byte off", FileWith(40000, 32768, "CD001"), false},
        {"sector 19", FileWith(40000, 38913, "CD001"), false},
        {"empty", std::string(), false},
    };
    // n gives each case its own file name, so no case reads another's bytes.
    int n = 0;
    for (const Case& c : cases) {
        const std::string file = scratch / ("f" + std::to_string(n++) + ".iso");
        WriteBytes(file, c.bytes);
        EXPECT_EQ(TISOClass::IsISOFile(file), c.iso) << c.what;
    }
    // A path that does not exist gives false instead of an error.
    EXPECT_FALSE(TISOClass::IsISOFile(scratch / "missing.iso"));
    // Another program writing the image does not hide it.
    const std::string open = scratch / "open.iso";
    WriteBytes(open, FileWith(40000, 32769, "CD001"));
    // Another handle opened for writing, with read and write sharing, stays open while the test
    // runs. IsISOFile can only pass if it opens the file with a share mode that allows that
    // writer.
    HANDLE writer = ::CreateFileW(ToWide(open).c_str(), GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr,
                                  OPEN_EXISTING, 0, nullptr);
    ASSERT_NE(writer, INVALID_HANDLE_VALUE);
    EXPECT_TRUE(TISOClass::IsISOFile(open));
    ::CloseHandle(writer);
}

// A program folder with the builder's set (the stand-in as the 64-bit
// builder) and the image mounter, the stand-ins' logs and the bridge.
class IsoToolsTest : public ::testing::Test {
protected:
    // Builds a program folder whose path has Chinese and blank names. Bin\Oscdimg holds the
    // program from test::StandInPath copied as oscdimg_amd64.exe and three one-sector boot files.
    // Bin holds OSFMount.com and OSFMount64.sys. The environment variables point the copied tools
    // at the xorriso bridge script and at the log folder.
    void SetUp() override {
        ASSERT_TRUE(scratch.ok());
        bin = scratch / "程序 目录\\Data\\Bin\\";
        temp = scratch / "临时\\";
        logs = scratch / "logs";
        ASSERT_TRUE(ForceDirectories(bin + "Oscdimg") && ForceDirectories(temp) && ForceDirectories(logs));
        ASSERT_TRUE(::CopyFileW(ToWide(test::StandInPath("oscdimg_amd64")).c_str(),
                                ToWide(bin + "Oscdimg\\oscdimg_amd64.exe").c_str(), FALSE));
        // Each boot file is 2048 bytes of 'B', one sector.
        for (const char* f : {"etfsboot.com", "efisys.bin", "grldr"}) WriteBytes(bin + "Oscdimg\\" + f, std::string(2048, 'B'));
        ASSERT_TRUE(::CopyFileW(ToWide(test::TestExeFolder() + "\\standins\\OSFMount.com").c_str(),
                                ToWide(bin + "OSFMount.com").c_str(), FALSE));
        WriteBytes(bin + "OSFMount64.sys", "driver");
        ::SetEnvironmentVariableW(L"KELVARIN_XORRISO_BRIDGE",
                                  ToWide(test::TestExeFolder() + "\\standins\\xorriso-bridge.sh").c_str());
        ::SetEnvironmentVariableW(L"KELVARIN_OSCDIMG_LOG", ToWide(logs).c_str());
        ::SetEnvironmentVariableW(L"KELVARIN_OSFMOUNT_LOG", ToWide(logs).c_str());
    }
    // Only the two log variables are cleared; the bridge variable is left set.
    void TearDown() override {
        ::SetEnvironmentVariableW(L"KELVARIN_OSCDIMG_LOG", nullptr);
        ::SetEnvironmentVariableW(L"KELVARIN_OSFMOUNT_LOG", nullptr);
    }

    // The verify callback counts every check and fails exactly for the paths in refused, which
    // lets a test make one file fail its hash test.
    ToolSetup Tools() {
        ToolSetup s;
        s.bin_dir = bin;
        s.temp_dir = temp;
        s.verify = [this](const std::string& file) {
            ++verified;
            return refused.count(file) == 0;
        };
        return s;
    }
    // Reads a log file that the copied tools write into the logs folder.
    std::string Log(const std::string& name) { return standin::ReadWhole(logs + "\\" + name); }
    // A small source tree with Chinese and blank names.
    std::string SourceTree() {
        const std::string src = scratch / "源 目录";
        WriteBytes(src + "\\GRLDR", "grldr");
        WriteBytes(src + "\\VODU\\GRUB\\MENU.LST", "title 启动\n");
        WriteBytes(src + "\\我的 工具\\a b.txt", "x");
        WriteBytes(scratch / "grldr_cd.bin", std::string(2048, 'G'));
        return src;
    }

    test::ScratchFolder scratch{"isotools"};
    std::string bin, temp, logs;
    std::set<std::string> refused;
    std::atomic<int> verified{0};
};

TEST_F(IsoToolsTest, TheDualFormWritesABootableImageWithBothEntries) {
    TOscdimgClass oscdimg(Tools(), true);
    const std::string src = SourceTree();
    const std::string iso = scratch / "输出 目录\\新建\\Kelvarin.iso";  // the folder is made by the builder's wrapper
    ASSERT_TRUE(oscdimg.MakeDualISO(src + "\\", scratch / "grldr_cd.bin", iso, "KelvarinU盘")) << oscdimg.LastError();
    EXPECT_EQ(oscdimg.LastError(), "");
    EXPECT_TRUE(TISOClass::IsISOFile(iso));
    // The builder got exactly the golden line's arguments (after the program).
    const std::string line = OscdimgDualCommand(oscdimg.ToolPath(), scratch / "grldr_cd.bin", oscdimg.EfiSysPath(),
                                                {src, iso, "KelvarinU盘"});
    // The log holds only the arguments, so the quoted program and the one space after it are cut
    // from the front of the golden line.
    EXPECT_EQ(Log("oscdimg-calls.txt"), line.substr(QuoteProgram(oscdimg.ToolPath()).size() + 1) + "\n");
    // The tree the builder saw is listed relative to the source root, with the blank and Chinese
    // names intact.
    EXPECT_EQ(Log("oscdimg-tree-1.txt"), "GRLDR\nVODU\\GRUB\\MENU.LST\n我的 工具\\a b.txt\n");
    // xorriso reads the El Torito catalog of the written image, which must list a BIOS entry first
    // and a UEFI entry second.
    const standin::XorrisoRun report =
        standin::RunXorriso({"-indev", standin::UnixPath(iso), "-report_el_torito", "plain"});
    ASSERT_TRUE(report.finished) << report.error;
    EXPECT_NE(report.output.find("El Torito boot img :   1  BIOS"), std::string::npos) << report.output;
    EXPECT_NE(report.output.find("El Torito boot img :   2  UEFI"), std::string::npos) << report.output;
}

TEST_F(IsoToolsTest, WithoutDoneTheLastLineIsTheErrorAndAFailedHashTestRunsNothing) {
    TOscdimgClass oscdimg(Tools(), true);
    const std::string src = SourceTree();
    WriteBytes(logs + "\\oscdimg-fault.txt", "bios\n");
    EXPECT_FALSE(oscdimg.MakeBiosISO(src, scratch / "03PE.iso", ""));
    EXPECT_EQ(oscdimg.LastError(), "ERROR: Could not write the image (injected fault for bios)");
    EXPECT_FALSE(FileExists(scratch / "03PE.iso"));
    // Each of the three listed files is tested before every run.
    for (const std::string& file : {oscdimg.ToolPath(), oscdimg.EtfsBootPath(), oscdimg.EfiSysPath()}) {
        SCOPED_TRACE(file);
        refused = {file};
        const std::string before = Log("oscdimg-calls.txt");
        EXPECT_FALSE(oscdimg.MakeUdfISO(src, scratch / "u.iso", "X"));
        EXPECT_EQ(oscdimg.LastError(), "File verify error");
        EXPECT_EQ(Log("oscdimg-calls.txt"), before) << "the builder ran";
    }
    // The GRUB4DOS loader is not listed: it is never tested.
    refused = {oscdimg.GrldrPath()};
    ::DeleteFileW(ToWide(logs + "\\oscdimg-fault.txt").c_str());
    EXPECT_TRUE(oscdimg.MakeBiosISO(src, scratch / "03PE.iso", "")) << oscdimg.LastError();
    EXPECT_TRUE(TISOClass::IsISOFile(scratch / "03PE.iso"));
}

// A virtual disk service that answers as the test says and counts its calls.
struct FakeVirtDisk final : IVirtDiskApi {
    // The counters are atomic and live in the test, so the test can read them after TISOClass has
    // taken ownership of the object.
    struct Counts {
        std::atomic<int> open{0}, attach{0}, detach{0}, close{0};
    };
    explicit FakeVirtDisk(Counts& c, DWORD attach_answer) : counts(c), answer(attach_answer) {}
    bool Available() override { return true; }
    DWORD Open(const std::wstring&, HANDLE& handle) override {
        ++counts.open;
        handle = reinterpret_cast<HANDLE>(0x1234);
        return 0;
    }
    DWORD Attach(HANDLE, bool read_only) override {
        ++counts.attach;
        return read_only ? answer : ERROR_ACCESS_DENIED;
    }
    DWORD Detach(HANDLE) override {
        ++counts.detach;
        return 0;
    }
    DWORD PhysicalPath(HANDLE, std::wstring& path) override {
        path = L"\\\\.\\CDROM1";
        return 0;
    }
    void Close(HANDLE) override { ++counts.close; }
    std::string DriveOfDevice(const std::wstring& physical) override {
        return physical == L"\\\\.\\CDROM1" ? "V:" : "";
    }
    // A reference to the test's Counts, so those counts must outlive the TISOClass that owns this
    // object.
    Counts& counts;
    DWORD answer;
};

TEST_F(IsoToolsTest, AnInvalidParameterFromTheServiceSwitchesToOSFMountForTheRestOfTheRun) {
    TOscdimgClass oscdimg(Tools(), true);
    const std::string iso = scratch / "系统 镜像.iso";
    ASSERT_TRUE(oscdimg.MakeBiosISO(SourceTree(), iso, "SYS")) << oscdimg.LastError();
    FakeVirtDisk::Counts counts;
    TISOClass images(std::make_unique<TVirtDiskClass>(std::make_unique<FakeVirtDisk>(counts, ERROR_INVALID_PARAMETER)),
                     std::make_unique<TOSFMountClass>(Tools(), true, [] { return std::string("M:"); }), true);
    ASSERT_EQ(images.Method(), MountMethod::VirtualDisk);

    // Attach answers 87 (ERROR_INVALID_PARAMETER), and within this same Mount call the method
    // switches to OSFMount and mounts on M:, the drive the lambda picks. Attach is asked only
    // once.
    ASSERT_TRUE(images.Mount(iso)) << images.OSFMount().LastError();
    EXPECT_EQ(images.Method(), MountMethod::OSFMount);
    EXPECT_EQ(counts.attach.load(), 1);
    EXPECT_EQ(images.MountedDrive(), "M:");
    EXPECT_EQ(images.MountedImage(), iso);
    // The mounted drive shows the image's files.
    EXPECT_EQ(standin::ReadWhole("M:\\VODU\\GRUB\\MENU.LST"), "title 启动\n");
    // The copy in the working folder ran, with the driver beside it under the tool's name for it.
    EXPECT_TRUE(FileExists(temp + "OSFMount.com"));
    // OSFMount64.sys is copied into the working folder as OSFMount.sys next to the copied tool.
    EXPECT_TRUE(FileExists(temp + "OSFMount.sys"));
    EXPECT_EQ(Log("osfmount-calls.txt"), "-a -t file -f " + iso + " -m M:\n");

    // A second image: the service is not asked again.
    ASSERT_TRUE(images.Mount(iso)) << images.OSFMount().LastError();
    EXPECT_EQ(counts.attach.load(), 1);
    EXPECT_EQ(counts.open.load(), 1);
    EXPECT_EQ(Log("osfmount-calls.txt"),
              "-a -t file -f " + iso + " -m M:\n-D -m M:\n-a -t file -f " + iso + " -m M:\n");
    ASSERT_TRUE(images.Unmount());
    EXPECT_EQ(images.MountedDrive(), "");
    // After Unmount, the image's folders are gone from M:.
    EXPECT_EQ(::GetFileAttributesW(L"M:\\VODU"), INVALID_FILE_ATTRIBUTES);

    // A file that is no ISO image is refused before any tool or service is asked.
    const std::string calls = Log("osfmount-calls.txt");
    WriteBytes(scratch / "note.iso", "not an image");
    // The ISO signature test refuses the file before OSFMount runs, as the unchanged log shows.
    EXPECT_FALSE(images.Mount(scratch / "note.iso"));
    EXPECT_EQ(Log("osfmount-calls.txt"), calls);
}

TEST_F(IsoToolsTest, TheServiceMountsWhereItCanAndOtherRefusalsDoNotSwitch) {
    TOscdimgClass oscdimg(Tools(), true);
    const std::string iso = scratch / "a.iso";
    ASSERT_TRUE(oscdimg.MakeBiosISO(SourceTree(), iso, "A")) << oscdimg.LastError();
    {
        FakeVirtDisk::Counts counts;
        TISOClass images(std::make_unique<TVirtDiskClass>(std::make_unique<FakeVirtDisk>(counts, 0)),
                         std::make_unique<TOSFMountClass>(Tools(), true, [] { return std::string("M:"); }), true);
        ASSERT_TRUE(images.Mount(iso));
        // With attach answering 0, the drive comes from PhysicalPath and DriveOfDevice, which give
        // V:.
        EXPECT_EQ(images.MountedDrive(), "V:");
        EXPECT_EQ(images.Method(), MountMethod::VirtualDisk);
        ASSERT_TRUE(images.Unmount());
        EXPECT_EQ(counts.detach.load(), 1);
    }
    {
        FakeVirtDisk::Counts counts;
        TISOClass images(std::make_unique<TVirtDiskClass>(std::make_unique<FakeVirtDisk>(counts, ERROR_ACCESS_DENIED)),
                         std::make_unique<TOSFMountClass>(Tools(), true, [] { return std::string("M:"); }), true);
        // An access-denied answer fails the mount without switching to OSFMount. The error code is
        // kept on the VirtDisk object.
        EXPECT_FALSE(images.Mount(iso));
        EXPECT_EQ(images.Method(), MountMethod::VirtualDisk);
        EXPECT_EQ(images.VirtDisk().LastErrorCode(), static_cast<DWORD>(ERROR_ACCESS_DENIED));
    }
    {
        // Before Windows 8 the service is never asked.
        FakeVirtDisk::Counts counts;
        TISOClass images(std::make_unique<TVirtDiskClass>(std::make_unique<FakeVirtDisk>(counts, 0)),
                         std::make_unique<TOSFMountClass>(Tools(), true, [] { return std::string("M:"); }), false);
        EXPECT_EQ(images.Method(), MountMethod::OSFMount);
    }
    // A writable attach is refused without asking the service.
    FakeVirtDisk::Counts counts;
    TVirtDiskClass disk(std::make_unique<FakeVirtDisk>(counts, 0));
    // Attaching writable fails with ERROR_NOT_SUPPORTED before Open or Attach is called, so both
    // counts stay at 0.
    EXPECT_FALSE(disk.Attach(iso, false));
    EXPECT_EQ(disk.LastErrorCode(), static_cast<DWORD>(ERROR_NOT_SUPPORTED));
    EXPECT_EQ(counts.open.load() + counts.attach.load(), 0);
}

// x.iso is never written, yet Mount reports "File verify error", so TOSFMountClass runs its hash
// test on the tool and the driver before anything touches the image.
TEST_F(IsoToolsTest, OSFMountRefusesAToolOrDriverThatFailsItsHashTest) {
    for (const char* name : {"OSFMount.com", "OSFMount64.sys"}) {
        SCOPED_TRACE(name);
        refused = {bin + name};
        TOSFMountClass osf(Tools(), true, [] { return std::string("M:"); });
        EXPECT_FALSE(osf.Mount(scratch / "x.iso"));
        EXPECT_EQ(osf.LastError(), "File verify error");
        // No call is logged at all, so the mounter never ran.
        EXPECT_EQ(Log("osfmount-calls.txt"), "");
    }
}

}  // namespace
}  // namespace kv
