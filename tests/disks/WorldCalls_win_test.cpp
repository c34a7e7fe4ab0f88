// The world's model of the disk backend's system calls, call by call, against
// what Windows documents for each: the room a query needs, what a short
// buffer gets, which error says what. The backend's tests
// (DiskBackend_win_test.cpp) are only as good as these answers.
#include <windows.h>
#include <winioctl.h>

#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include "base/Win.h"
#include "disks/DiskCalls.h"
#include "support/Scratch.h"
#include "world/DiskWorld.h"

namespace kv::world {
namespace {

using Bytes = std::vector<std::uint8_t>;

constexpr std::int64_t MB = 1048576;

const DiskCalls& Sys() { return DiskSystemCalls(); }

DiskDescription Disk(int number, std::vector<PartitionDescription> parts) {
    DiskDescription d;
    d.number = number;
    d.size = 2000 * MB;
    d.partitions = std::move(parts);
    return d;
}

// What one call answered.
struct Got {
    bool ok = false;
    DWORD error = 0;
    DWORD bytes = 0;
    bool operator==(const Got&) const = default;
};

std::ostream& operator<<(std::ostream& os, const Got& g) {
    return os << (g.ok ? "ok" : "failed") << ", error " << g.error << ", " << g.bytes << " bytes";
}

Got Ok(DWORD bytes) { return {true, 0, bytes}; }
Got Error(DWORD error, DWORD bytes = 0) { return {false, error, bytes}; }

class WorldCallsTest : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(scratch.ok() && w.ok());
        // Disk 1: a stick with a lettered volume, a letterless one and a raw one.
        ASSERT_TRUE(w.AddDisk(Disk(1, {MbrPart(0x07, "NTFS", "KVR", 1000 * MB, "K"), MbrPart(0x0B, "FAT32", "EFI", 300 * MB),
                                       MbrPart(0x07, "", "", 0, "Q")})));
        // Disk 2: two partitions that are one volume.
        DiskDescription spanned = Disk(2, {MbrPart(0x42, "NTFS", "SPAN", 1000 * MB, "V"), MbrPart(0x42, "", "", 0)});
        spanned.removable = false;
        spanned.bus = 11;
        ASSERT_TRUE(w.AddDisk(spanned));
        ASSERT_TRUE(w.SpanVolume(2, 0, 2, 1));
        // Disks 3 and 4: drivers that answer short buffers their own ways.
        DiskDescription more = Disk(3, {MbrPart(0x0C, "FAT32", "M", 0)});
        more.layout_more_data = true;
        ASSERT_TRUE(w.AddDisk(more));
        DiskDescription plain = Disk(4, {MbrPart(0x0C, "FAT32", "P", 0)});
        plain.geometry_data = false;
        ASSERT_TRUE(w.AddDisk(plain));
        ASSERT_TRUE(w.AddCdRom(5, "R"));
    }

    HANDLE Open(const std::wstring& path, DWORD access = 0, DWORD share = FILE_SHARE_READ | FILE_SHARE_WRITE) {
        return Sys().CreateFileW(path.c_str(), access, share, nullptr, OPEN_EXISTING, 0, nullptr);
    }
    // One query on a fresh handle of `path`; `out` gets the buffer back.
    Got Query(const std::wstring& path, DWORD code, DWORD out_size, Bytes* out = nullptr, const void* in = nullptr,
              DWORD in_size = 0) {
        const HANDLE h = Open(path);
        EXPECT_NE(h, INVALID_HANDLE_VALUE) << FromWide(path);
        Bytes buffer(out_size + 1, 0xCD);
        Got g;
        g.bytes = 0xFFFF;
        g.ok = Sys().DeviceIoControl(h, code, const_cast<void*>(in), in_size, out_size ? buffer.data() : nullptr,
                                     out_size, &g.bytes, nullptr) != FALSE;
        g.error = g.ok ? 0 : GetLastError();
        Sys().CloseHandle(h);
        EXPECT_EQ(buffer[out_size], 0xCD) << "written past the buffer";
        if (out) *out = Bytes(buffer.begin(), buffer.begin() + out_size);
        return g;
    }
    std::wstring Volume(int disk, int index) {
        return L"\\\\.\\HarddiskVolume" + std::to_wstring(w.Partition(disk, index)->volume);
    }

    test::ScratchFolder scratch{"calls"};
    TestWorld w{scratch.path()};
};

// Each case opens a fresh handle and checks the outcome, last error and byte count together, so a
// case fails if the world answers with the right error but the wrong count. The descriptor's full
// size is learned first, because the "all of it" case expects exactly that size.
TEST_F(WorldCallsTest, DeviceQueriesAnswerWithTheDocumentedSizes) {
    STORAGE_PROPERTY_QUERY device{};
    device.PropertyId = StorageDeviceProperty;
    device.QueryType = PropertyStandardQuery;
    STORAGE_PROPERTY_QUERY exists = device;
    exists.QueryType = PropertyExistsQuery;
    STORAGE_PROPERTY_QUERY adapter = device;
    adapter.PropertyId = StorageAdapterProperty;
    Bytes header;
    // The first 8 bytes of any storage descriptor are its header: a version and the full size.
    // With room for only those 8 bytes the call still succeeds and returns 8, and the size read
    // from the header tells how much room the whole descriptor needs.
    ASSERT_EQ(Query(L"\\\\.\\PhysicalDrive1", IOCTL_STORAGE_QUERY_PROPERTY, 8, &header, &device, sizeof device), Ok(8));
    DWORD descriptor = 0;
    // The field is copied out of the byte vector rather than read through a cast, so alignment of
    // the vector's data does not matter.
    std::memcpy(&descriptor, header.data() + offsetof(STORAGE_DESCRIPTOR_HEADER, Size), 4);
    ASSERT_GT(descriptor, sizeof(STORAGE_DEVICE_DESCRIPTOR)) << "the strings follow the record";

    // The fixed part of the geometry record (the geometry and the disk size) ends where Data
    // begins; that is the 32 bytes the cases call the documented part.
    constexpr DWORD kGeometry = offsetof(DISK_GEOMETRY_EX, Data);
    // A driver that has the partition and detection facts returns them right after the fixed part,
    // so a full answer is this much longer than kGeometry.
    constexpr DWORD kGeometryAll = kGeometry + sizeof(DISK_PARTITION_INFO) + sizeof(DISK_DETECTION_INFO);
    // A buffer smaller than this header gets no bytes at all and fails with
    // ERROR_INSUFFICIENT_BUFFER.
    constexpr DWORD kLayoutHead = offsetof(DRIVE_LAYOUT_INFORMATION_EX, PartitionEntry);
    constexpr DWORD kEntry = sizeof(PARTITION_INFORMATION_EX);
    // Disk 1 has three partitions, but the MBR layout always reports four entries, so the exact
    // room is the header plus four entries. One byte less fails outright on disk 1, because its
    // driver answers all or nothing.
    const DWORD layout = kLayoutHead + 4 * kEntry;  // four MBR slots
    const std::wstring disk1 = L"\\\\.\\PhysicalDrive1", k = L"\\\\.\\K:", span = L"\\\\.\\V:";
    struct Case {
        const char* name;
        std::wstring path;
        DWORD code;
        const STORAGE_PROPERTY_QUERY* query;
        DWORD query_size;
        DWORD out_size;
        Got want;
    };
    // Worked case: disk 3, asked with the header plus one entry plus 10 spare bytes, answers
    // ERROR_MORE_DATA with a count of only the header plus one entry, because only whole entries
    // are counted. The "exists" query passes no output buffer and succeeds with 0 bytes. A query
    // record cut to 4 bytes is refused as a bad parameter before any output is written.
    const Case cases[] = {
        // The storage property query: the header tells the size, a short
        // buffer gets what fits.
        {"descriptor, no room for its header", disk1, IOCTL_STORAGE_QUERY_PROPERTY, &device, sizeof device, 4,
         Error(ERROR_INSUFFICIENT_BUFFER)},
        {"descriptor, part of it", disk1, IOCTL_STORAGE_QUERY_PROPERTY, &device, sizeof device, 20, Ok(20)},
        {"descriptor, all of it", disk1, IOCTL_STORAGE_QUERY_PROPERTY, &device, sizeof device, 4096, Ok(descriptor)},
        {"descriptor exists", disk1, IOCTL_STORAGE_QUERY_PROPERTY, &exists, sizeof exists, 0, Ok(0)},
        {"adapter property", disk1, IOCTL_STORAGE_QUERY_PROPERTY, &adapter, sizeof adapter, 4096,
         Error(ERROR_NOT_SUPPORTED)},
        {"query cut short", disk1, IOCTL_STORAGE_QUERY_PROPERTY, &device, 4, 4096, Error(ERROR_INVALID_PARAMETER)},
        // The geometry: 32 bytes at least, the partition and detection facts
        // behind them where the driver has them.
        {"geometry, short", disk1, IOCTL_DISK_GET_DRIVE_GEOMETRY_EX, nullptr, 0, kGeometry - 1,
         Error(ERROR_INSUFFICIENT_BUFFER)},
        {"geometry, documented part", disk1, IOCTL_DISK_GET_DRIVE_GEOMETRY_EX, nullptr, 0, kGeometry, Ok(kGeometry)},
        {"geometry, all", disk1, IOCTL_DISK_GET_DRIVE_GEOMETRY_EX, nullptr, 0, 4096, Ok(kGeometryAll)},
        {"geometry of a plain driver", L"\\\\.\\PhysicalDrive4", IOCTL_DISK_GET_DRIVE_GEOMETRY_EX, nullptr, 0, 4096,
         Ok(kGeometry)},
        // The layout: nothing until it fits, or the header and "more data".
        {"layout, no room for the header", disk1, IOCTL_DISK_GET_DRIVE_LAYOUT_EX, nullptr, 0, kLayoutHead - 1,
         Error(ERROR_INSUFFICIENT_BUFFER)},
        {"layout, one slot short", disk1, IOCTL_DISK_GET_DRIVE_LAYOUT_EX, nullptr, 0, layout - 1,
         Error(ERROR_INSUFFICIENT_BUFFER)},
        {"layout", disk1, IOCTL_DISK_GET_DRIVE_LAYOUT_EX, nullptr, 0, layout, Ok(layout)},
        {"layout with more data", L"\\\\.\\PhysicalDrive3", IOCTL_DISK_GET_DRIVE_LAYOUT_EX, nullptr, 0,
         kLayoutHead + kEntry + 10, Error(ERROR_MORE_DATA, kLayoutHead + kEntry)},
        // Partition information of a volume and of the whole disk.
        {"partition, short", k, IOCTL_DISK_GET_PARTITION_INFO_EX, nullptr, 0, kEntry - 1,
         Error(ERROR_INSUFFICIENT_BUFFER)},
        {"partition", k, IOCTL_DISK_GET_PARTITION_INFO_EX, nullptr, 0, kEntry, Ok(kEntry)},
        {"partition of the disk", disk1, IOCTL_DISK_GET_PARTITION_INFO_EX, nullptr, 0, kEntry, Ok(kEntry)},
        {"partition of a spanned volume", span, IOCTL_DISK_GET_PARTITION_INFO_EX, nullptr, 0, kEntry,
         Error(ERROR_INVALID_FUNCTION)},
        // Extents: "more data" with the count when the pieces do not fit.
        {"extents, short", k, IOCTL_VOLUME_GET_VOLUME_DISK_EXTENTS, nullptr, 0, sizeof(VOLUME_DISK_EXTENTS) - 1,
         Error(ERROR_INSUFFICIENT_BUFFER)},
        {"extents", k, IOCTL_VOLUME_GET_VOLUME_DISK_EXTENTS, nullptr, 0, sizeof(VOLUME_DISK_EXTENTS),
         Ok(sizeof(VOLUME_DISK_EXTENTS))},
        {"extents of two pieces, room for one", span, IOCTL_VOLUME_GET_VOLUME_DISK_EXTENTS, nullptr, 0,
         sizeof(VOLUME_DISK_EXTENTS), Error(ERROR_MORE_DATA, sizeof(VOLUME_DISK_EXTENTS))},
        {"extents of two pieces", span, IOCTL_VOLUME_GET_VOLUME_DISK_EXTENTS, nullptr, 0, 4096,
         Ok(offsetof(VOLUME_DISK_EXTENTS, Extents) + 2 * sizeof(DISK_EXTENT))},
        // The device number.
        {"device number, short", disk1, IOCTL_STORAGE_GET_DEVICE_NUMBER, nullptr, 0, sizeof(STORAGE_DEVICE_NUMBER) - 1,
         Error(ERROR_INSUFFICIENT_BUFFER)},
        {"device number of a spanned volume", span, IOCTL_STORAGE_GET_DEVICE_NUMBER, nullptr, 0, 64,
         Error(ERROR_INVALID_FUNCTION)},
        // Queries a device does not answer.
        {"layout of a volume", k, IOCTL_DISK_GET_DRIVE_LAYOUT_EX, nullptr, 0, 4096, Error(ERROR_INVALID_FUNCTION)},
        {"extents of a disk", disk1, IOCTL_VOLUME_GET_VOLUME_DISK_EXTENTS, nullptr, 0, 4096,
         Error(ERROR_INVALID_FUNCTION)},
        {"extents of a CD-ROM", L"\\\\.\\R:", IOCTL_VOLUME_GET_VOLUME_DISK_EXTENTS, nullptr, 0, 4096,
         Error(ERROR_INVALID_FUNCTION)},
        {"a control code of the file system", k, FSCTL_LOCK_VOLUME, nullptr, 0, 0, Error(ERROR_INVALID_FUNCTION)},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // The cases share nothing, since Query opens and closes its own handle each time.
        EXPECT_EQ(Query(c.path, c.code, c.out_size, nullptr, c.query, c.query_size), c.want);
    }
}

// This test checks the contents of the answers, not just their sizes: the geometry, the device
// numbers, the count that comes with "more data", the whole-disk partition, and a partial layout.
TEST_F(WorldCallsTest, DeviceQueriesFillTheSystemsRecords) {
    Bytes out;
    ASSERT_TRUE(Query(L"\\\\.\\PhysicalDrive1", IOCTL_DISK_GET_DRIVE_GEOMETRY_EX, 4096, &out).ok);
    DISK_GEOMETRY_EX g{};
    // Only the fixed 32-byte part is copied into g. The partition facts that follow it are read
    // separately from offset Data.
    std::memcpy(&g, out.data(), offsetof(DISK_GEOMETRY_EX, Data));
    EXPECT_EQ(g.DiskSize.QuadPart, 2000 * MB);
    EXPECT_EQ(g.Geometry.BytesPerSector, 512u);
    // Disk 1 keeps the description's default removable setting, unlike disk 2, and the world
    // reports that as RemovableMedia.
    EXPECT_EQ(g.Geometry.MediaType, RemovableMedia);
    DISK_PARTITION_INFO info{};
    std::memcpy(&info, out.data() + offsetof(DISK_GEOMETRY_EX, Data), sizeof info);
    EXPECT_EQ(info.SizeOfPartitionInfo, sizeof info);
    EXPECT_EQ(info.PartitionStyle, PARTITION_STYLE_MBR);

    // Number: the device type, the disk, the partition (0 for the disk; a
    // device that cannot be partitioned has none).
    struct Want {
        std::wstring path;
        DWORD type, number, partition;
    };
    // Partition numbers start at 1 while the world's partition indexes start at 0. K: is index 0,
    // so it is partition 1, and Volume(1, 1) is partition 2. A disk handle itself reports
    // partition 0.
    const Want numbers[] = {{L"\\\\.\\PhysicalDrive1", FILE_DEVICE_DISK, 1, 0},
                            {L"\\\\.\\K:", FILE_DEVICE_DISK, 1, 1},
                            {Volume(1, 1), FILE_DEVICE_DISK, 1, 2},
                            {L"\\\\.\\R:", FILE_DEVICE_CD_ROM, 5, 0xFFFFFFFF}};
    for (const Want& x : numbers) {
        SCOPED_TRACE(FromWide(x.path));
        // This is an assert, so a failed query stops the loop before stale bytes in out are
        // decoded.
        ASSERT_EQ(Query(x.path, IOCTL_STORAGE_GET_DEVICE_NUMBER, sizeof(STORAGE_DEVICE_NUMBER), &out),
                  Ok(sizeof(STORAGE_DEVICE_NUMBER)));
        STORAGE_DEVICE_NUMBER n{};
        std::memcpy(&n, out.data(), sizeof n);
        EXPECT_EQ(n.DeviceType, x.type);
        EXPECT_EQ(n.DeviceNumber, x.number);
        EXPECT_EQ(n.PartitionNumber, x.partition);
    }

    // The count comes with "more data", so the caller knows the room to ask for.
    ASSERT_EQ(Query(L"\\\\.\\V:", IOCTL_VOLUME_GET_VOLUME_DISK_EXTENTS, sizeof(VOLUME_DISK_EXTENTS), &out),
              Error(ERROR_MORE_DATA, sizeof(VOLUME_DISK_EXTENTS)));
    // The record's declared size holds the count and one extent, so the first piece's disk number
    // can be read even though the second piece did not fit.
    VOLUME_DISK_EXTENTS head{};
    std::memcpy(&head, out.data(), sizeof head);
    EXPECT_EQ(head.NumberOfDiskExtents, 2u);
    EXPECT_EQ(head.Extents[0].DiskNumber, 2u);

    // On a disk handle, the partition information describes the whole disk: number 0, starting at
    // offset 0, with the full 2000 MB length.
    ASSERT_TRUE(Query(L"\\\\.\\PhysicalDrive1", IOCTL_DISK_GET_PARTITION_INFO_EX, sizeof(PARTITION_INFORMATION_EX), &out).ok);
    PARTITION_INFORMATION_EX whole{};
    std::memcpy(&whole, out.data(), sizeof whole);
    EXPECT_EQ(whole.PartitionNumber, 0u);
    EXPECT_EQ(whole.StartingOffset.QuadPart, 0);
    EXPECT_EQ(whole.PartitionLength.QuadPart, 2000 * MB);

    // With "more data" the header and the entries that fit are there.
    const DWORD room = offsetof(DRIVE_LAYOUT_INFORMATION_EX, PartitionEntry) + sizeof(PARTITION_INFORMATION_EX);
    // Disk 3 has one partition but reports four MBR entries, so room for one entry is short and
    // the call fails with "more data".
    ASSERT_FALSE(Query(L"\\\\.\\PhysicalDrive3", IOCTL_DISK_GET_DRIVE_LAYOUT_EX, room, &out).ok);
    DRIVE_LAYOUT_INFORMATION_EX layout{};
    // The record declares one entry, so copying the header plus one entry fills it without
    // overrunning.
    std::memcpy(&layout, out.data(), room);
    EXPECT_EQ(layout.PartitionStyle, PARTITION_STYLE_MBR);
    EXPECT_EQ(layout.PartitionCount, 4u);
    EXPECT_EQ(layout.PartitionEntry[0].PartitionNumber, 1u);
    EXPECT_TRUE(layout.PartitionEntry[0].Mbr.RecognizedPartition);
}

// This test first checks which names open and which errors the ones that do not open get, then
// checks how open handles of the same device keep later opens in or out.
TEST_F(WorldCallsTest, OpensFollowTheNamesAndTheSharingRules) {
    // error_of returns 0 on success and closes the handle at once, so no handle it opens can cause
    // a sharing conflict in a later case.
    const auto error_of = [&](const std::wstring& path, DWORD access, DWORD share, DWORD flags = 0) -> DWORD {
        const HANDLE h = Sys().CreateFileW(path.c_str(), access, share, nullptr, OPEN_EXISTING, flags, nullptr);
        if (h == INVALID_HANDLE_VALUE) return GetLastError();
        Sys().CloseHandle(h);
        return 0;
    };
    constexpr DWORD kAll = FILE_SHARE_READ | FILE_SHARE_WRITE;
    // The volume name comes back with a trailing backslash. Dropping it gives the volume device,
    // which opens plainly. Kept, it names the root folder, which opens only with backup semantics.
    wchar_t guid_path[64] = {};
    ASSERT_TRUE(Sys().GetVolumeNameForVolumeMountPointW(L"K:\\", guid_path, 64));
    std::wstring guid_device = guid_path;
    guid_device.pop_back();
    struct Case {
        const char* name;
        std::wstring path;
        DWORD flags;
        DWORD want;
    };
    const Case cases[] = {
        {"a disk", L"\\\\.\\PhysicalDrive1", 0, 0},
        {"no such disk", L"\\\\.\\PhysicalDrive9", 0, ERROR_FILE_NOT_FOUND},
        {"a volume by number", Volume(1, 1), 0, 0},
        {"no such volume", L"\\\\.\\HarddiskVolume999", 0, ERROR_FILE_NOT_FOUND},
        {"a volume by its name", guid_device, 0, 0},
        {"its root folder", guid_path, 0, ERROR_ACCESS_DENIED},
        {"its root folder, for backup", guid_path, FILE_FLAG_BACKUP_SEMANTICS, 0},
        {"a letter", L"\\\\.\\K:", 0, 0},
        {"a CD-ROM's letter", L"\\\\.\\R:", 0, 0},
        {"no such letter", L"\\\\.\\W:", 0, ERROR_FILE_NOT_FOUND},
        {"a file", L"C:\\windows\\win.ini", 0, ERROR_PATH_NOT_FOUND},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Every case uses no data access and full sharing, so these cases test only how names
        // resolve.
        EXPECT_EQ(error_of(c.path, 0, kAll, c.flags), c.want);
    }

    // Sharing: an open that would keep out, or be kept out by, a handle of
    // the same device fails; one without data access never does.
    const std::wstring disk = L"\\\\.\\PhysicalDrive1";
    // This reader holds read access and shares both read and write for the checks that follow.
    const HANDLE reader = Sys().CreateFileW(disk.c_str(), GENERIC_READ, kAll, nullptr, OPEN_EXISTING, 0, nullptr);
    ASSERT_NE(reader, INVALID_HANDLE_VALUE);
    // An open that shares nothing cannot coexist with the reader's existing handle, so it fails
    // with a sharing violation.
    EXPECT_EQ(error_of(disk, GENERIC_READ, 0), static_cast<DWORD>(ERROR_SHARING_VIOLATION));
    // This open succeeds because the reader shares write, and this open shares the read access the
    // reader holds.
    EXPECT_EQ(error_of(disk, GENERIC_READ | GENERIC_WRITE, kAll), 0u);
    // An open without data access is never checked against sharing, even one that shares nothing.
    EXPECT_EQ(error_of(disk, 0, 0), 0u);
    EXPECT_EQ(error_of(L"\\\\.\\K:", GENERIC_READ, 0), 0u) << "the volume is another device";
    ASSERT_TRUE(Sys().CloseHandle(reader));
    // A handle that is already closed is rejected on a second close, and, as the next lines check,
    // by DeviceIoControl too.
    EXPECT_FALSE(Sys().CloseHandle(reader));
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INVALID_HANDLE));
    DWORD bytes = 0;
    EXPECT_FALSE(Sys().DeviceIoControl(reader, IOCTL_STORAGE_GET_DEVICE_NUMBER, nullptr, 0, nullptr, 0, &bytes, nullptr));
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INVALID_HANDLE));
    // This time the existing handle shares nothing, so even an open offering full sharing is kept
    // out.
    const HANDLE alone = Sys().CreateFileW(disk.c_str(), GENERIC_READ, 0, nullptr, OPEN_EXISTING, 0, nullptr);
    ASSERT_NE(alone, INVALID_HANDLE_VALUE);
    EXPECT_EQ(error_of(disk, GENERIC_READ, kAll), static_cast<DWORD>(ERROR_SHARING_VIOLATION));
    Sys().CloseHandle(alone);
    // Another process holding the disk keeps out only opens that do not share.
    ASSERT_TRUE(w.SetBusy(1, true));
    EXPECT_EQ(error_of(disk, GENERIC_READ, 0), static_cast<DWORD>(ERROR_SHARING_VIOLATION));
    EXPECT_EQ(error_of(disk, GENERIC_READ, kAll), 0u);
}

// This test covers volume enumeration, the mapping of letters and volume names to device names,
// and how letters are defined and removed.
TEST_F(WorldCallsTest, VolumeNamesAndLetters) {
    // Enumeration: every volume once, then "no more files"; a short buffer
    // fails without losing the name.
    wchar_t name[MAX_PATH] = {};
    // A 10-character buffer cannot hold a 49-character volume name, so the first call fails with
    // ERROR_FILENAME_EXCED_RANGE.
    EXPECT_EQ(Sys().FindFirstVolumeW(name, 10), INVALID_HANDLE_VALUE);
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_FILENAME_EXCED_RANGE));
    const HANDLE find = Sys().FindFirstVolumeW(name, MAX_PATH);
    ASSERT_NE(find, INVALID_HANDLE_VALUE);
    std::vector<std::wstring> names{name};
    // A short buffer on FindNext fails the same way without moving on. The next call with room
    // returns that same name, which is why the final count still comes to seven.
    EXPECT_FALSE(Sys().FindNextVolumeW(find, name, 10));
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_FILENAME_EXCED_RANGE));
    while (Sys().FindNextVolumeW(find, name, MAX_PATH)) names.emplace_back(name);
    // The loop ends on the first failure, and this check confirms it ended because the list ran
    // out, not because of some other error.
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_NO_MORE_FILES));
    EXPECT_TRUE(Sys().FindVolumeClose(find));
    // Disk 1: three; disk 2: one of two pieces; disks 3 and 4: one each; the CD-ROM.
    EXPECT_EQ(names.size(), 7u);
    for (const std::wstring& n : names) {
        SCOPED_TRACE(FromWide(n));
        EXPECT_EQ(n.size(), 49u);  // "\\?\Volume{" + 36 + "}\"
        EXPECT_EQ(n.rfind(L"\\\\?\\Volume{", 0), 0u);
        EXPECT_EQ(n.back(), L'\\');
    }

    // Names: a list with its own terminator; the room for it is asked for.
    wchar_t target[MAX_PATH] = {};
    // Five characters cannot hold the device name, so the call returns 0 and the room needed has
    // to be asked for again.
    EXPECT_EQ(Sys().QueryDosDeviceW(L"K:", target, 5), 0u);
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INSUFFICIENT_BUFFER));
    const std::wstring k_device = L"\\Device\\HarddiskVolume" + std::to_wstring(w.Partition(1, 0)->volume);
    // The count covers the name, its terminator and the list's own terminator. For example, if the
    // volume number has one digit, the name "\Device\HarddiskVolume3" has 23 characters and the
    // call returns 25.
    EXPECT_EQ(Sys().QueryDosDeviceW(L"K:", target, MAX_PATH), k_device.size() + 2);
    EXPECT_EQ(std::wstring(target), k_device);
    wchar_t volume[MAX_PATH] = {};
    EXPECT_FALSE(Sys().GetVolumeNameForVolumeMountPointW(L"K:", volume, MAX_PATH));
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INVALID_NAME)) << "a trailing backslash is required";
    EXPECT_FALSE(Sys().GetVolumeNameForVolumeMountPointW(L"K:\\", volume, 10));
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_FILENAME_EXCED_RANGE));
    ASSERT_TRUE(Sys().GetVolumeNameForVolumeMountPointW(L"K:\\", volume, MAX_PATH));
    // substr(4) drops the leading "\\?\" and pop_back drops the trailing backslash, leaving
    // "Volume{...}", which maps to the same device as K:.
    std::wstring inner = std::wstring(volume).substr(4);
    inner.pop_back();
    EXPECT_EQ(Sys().QueryDosDeviceW(inner.c_str(), target, MAX_PATH), k_device.size() + 2);
    EXPECT_EQ(std::wstring(target), k_device);

    // Letters: defined ones stack on nothing, leave by exact or prefix match,
    // and are no mount points; the mount manager's are.
    const std::wstring efi = L"\\Device\\HarddiskVolume" + std::to_wstring(w.Partition(1, 1)->volume);
    struct Case {
        const char* name;
        std::function<BOOL()> call;
        DWORD want;  // 0: it succeeds
    };
    // The cases run in order and depend on each other. L: exists only between "define" and "remove
    // by a prefix", and the final case takes K: away. That is why both partitions end up
    // letterless.
    const Case cases[] = {
        {"a letter as a folder's substitute",
         [&] { return Sys().DefineDosDeviceW(0, L"L:", L"C:\\windows"); }, ERROR_NOT_SUPPORTED},
        {"something other than a letter",
         [&] { return Sys().DefineDosDeviceW(DDD_RAW_TARGET_PATH, L"LPT9", efi.c_str()); }, ERROR_INVALID_PARAMETER},
        {"a letter in use", [&] { return Sys().DefineDosDeviceW(DDD_RAW_TARGET_PATH, L"K:", efi.c_str()); },
         ERROR_ALREADY_EXISTS},
        {"define", [&] { return Sys().DefineDosDeviceW(DDD_RAW_TARGET_PATH, L"L:", efi.c_str()); }, 0},
        {"its volume name", [&] { return Sys().GetVolumeNameForVolumeMountPointW(L"L:\\", volume, MAX_PATH); }, 0},
        {"remove by a target not its own",
         [&] {
             // An exact-match removal needs the whole stored target, and "\Device\HarddiskVolume"
             // without a number is not it, so nothing is removed.
             return Sys().DefineDosDeviceW(DDD_RAW_TARGET_PATH | DDD_REMOVE_DEFINITION | DDD_EXACT_MATCH_ON_REMOVE,
                                          L"L:", L"\\Device\\HarddiskVolume");
         },
         ERROR_FILE_NOT_FOUND},
        {"delete as a mount point", [&] { return Sys().DeleteVolumeMountPointW(L"L:\\"); }, ERROR_FILE_NOT_FOUND},
        {"remove by a prefix of its target",
         [&] {
             // Without exact match, a target that is a prefix of the stored one is enough, so this
             // removes L:.
             return Sys().DefineDosDeviceW(DDD_RAW_TARGET_PATH | DDD_REMOVE_DEFINITION, L"L:", L"\\Device\\HarddiskVolume");
         },
         0},
        {"remove again", [&] { return Sys().DefineDosDeviceW(DDD_RAW_TARGET_PATH | DDD_REMOVE_DEFINITION, L"L:", nullptr); },
         ERROR_FILE_NOT_FOUND},
        {"a mount point without its backslash", [&] { return Sys().DeleteVolumeMountPointW(L"K:"); },
         ERROR_INVALID_NAME},
        {"the mount manager's letter", [&] { return Sys().DeleteVolumeMountPointW(L"K:\\"); }, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // The call runs inside the loop so that GetLastError is read right after it, before any
        // other call can change it.
        const BOOL ok = c.call();
        EXPECT_EQ(ok ? 0u : GetLastError(), c.want);
    }
    // K: was removed by DeleteVolumeMountPointW, which the mount manager's letters accept.
    EXPECT_EQ(w.Partition(1, 0)->letter, "");
    // The EFI partition is letterless again, because L: was defined and then removed.
    EXPECT_EQ(w.Partition(1, 1)->letter, "");
}

// This test checks, drive by drive, the drive type, the volume information and the free space,
// including drives that cannot answer.
TEST_F(WorldCallsTest, DrivesAnswerForTheirVolumes) {
    // A letter that leads nowhere: defined on a device that is no volume.
    ASSERT_TRUE(Sys().DefineDosDeviceW(DDD_RAW_TARGET_PATH, L"N:", L"\\Device\\Harddisk1\\Partition9"));
    const DWORD drives = Sys().GetLogicalDrives();
    // Bit 0 stands for A, so K is bit 10. N: shows up among the drives even though it leads
    // nowhere.
    for (char c : {'K', 'N', 'Q', 'R', 'V'}) EXPECT_TRUE(drives & (1u << (c - 'A'))) << c;

    struct Case {
        const wchar_t* root;
        UINT type;
        DWORD info_error;  // of the volume information; 0: it answers
        DWORD space_error;
    };
    const Case cases[] = {
        {L"K:\\", DRIVE_REMOVABLE, 0, 0},
        {L"K:", DRIVE_NO_ROOT_DIR, ERROR_INVALID_NAME, 0},  // a root wants its backslash; a path on the drive does not
        {L"V:\\", DRIVE_FIXED, 0, 0},
        {L"Q:\\", DRIVE_REMOVABLE, ERROR_UNRECOGNIZED_VOLUME, ERROR_UNRECOGNIZED_VOLUME},  // raw
        {L"R:\\", DRIVE_CDROM, ERROR_NOT_READY, ERROR_NOT_READY},                          // no medium
        {L"N:\\", DRIVE_NO_ROOT_DIR, ERROR_PATH_NOT_FOUND, ERROR_PATH_NOT_FOUND},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(FromWide(c.root));
        EXPECT_EQ(Sys().GetDriveTypeW(c.root), c.type);
        wchar_t label[MAX_PATH + 1] = {}, fs[MAX_PATH + 1] = {};
        DWORD serial = 0;
        // Only the label, the serial and the file system name are asked for. The other optional
        // outputs are passed as null.
        const BOOL info = Sys().GetVolumeInformationW(c.root, label, MAX_PATH + 1, &serial, nullptr, nullptr, fs, MAX_PATH + 1);
        EXPECT_EQ(info ? 0u : GetLastError(), c.info_error);
        ULARGE_INTEGER caller{}, total{}, free{};
        const BOOL space = Sys().GetDiskFreeSpaceExW(c.root, &caller, &total, &free);
        EXPECT_EQ(space ? 0u : GetLastError(), c.space_error);
    }
    wchar_t label[MAX_PATH + 1] = {}, fs[MAX_PATH + 1] = {};
    DWORD serial = 0;
    ASSERT_TRUE(Sys().GetVolumeInformationW(L"K:\\", label, MAX_PATH + 1, &serial, nullptr, nullptr, fs, MAX_PATH + 1));
    EXPECT_EQ(std::wstring(label), L"KVR");
    EXPECT_EQ(std::wstring(fs), L"NTFS");
    EXPECT_EQ(serial, w.Partition(1, 0)->serial);
    // A two-character label buffer cannot hold "KVR" and its terminator, so the call fails. Only
    // the failure is checked, not its error code.
    EXPECT_FALSE(Sys().GetVolumeInformationW(L"K:\\", label, 2, nullptr, nullptr, nullptr, nullptr, 0));
    ULARGE_INTEGER caller{}, total{}, free{};
    // A path below the root is enough for the free-space query. The total is the K: partition's
    // 1000 MB, not the 2000 MB disk.
    ASSERT_TRUE(Sys().GetDiskFreeSpaceExW(L"K:\\some\\folder\\", &caller, &total, &free));
    EXPECT_EQ(static_cast<std::int64_t>(total.QuadPart), 1000 * MB);
}

// This test walks the device-interface list the way the backend does: count the interfaces, size
// and fetch one interface's detail, open its path, then climb to its parent device and read that
// device's ID.
TEST_F(WorldCallsTest, TheDeviceTreeOfTheDisks) {
    const GUID disks = {0x53f56307, 0xb6bf, 0x11d0, {0x94, 0xf2, 0x00, 0xa0, 0xc9, 0x1e, 0xfb, 0x8b}};
    const HDEVINFO list = Sys().SetupDiGetClassDevsW(&disks, nullptr, nullptr, DIGCF_PRESENT | DIGCF_DEVICEINTERFACE);
    ASSERT_NE(list, INVALID_HANDLE_VALUE);
    SP_DEVICE_INTERFACE_DATA iface{};
    // cbSize has to equal the record's size exactly, so a larger value is refused with
    // ERROR_INVALID_USER_BUFFER before anything is enumerated.
    iface.cbSize = sizeof iface + 4;
    EXPECT_FALSE(Sys().SetupDiEnumDeviceInterfaces(list, nullptr, &disks, 0, &iface));
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INVALID_USER_BUFFER));
    iface.cbSize = sizeof iface;
    DWORD count = 0;
    while (Sys().SetupDiEnumDeviceInterfaces(list, nullptr, &disks, count, &iface)) ++count;
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_NO_MORE_ITEMS));
    EXPECT_EQ(count, 4u);

    // iface is fetched again for index 0, because the loop left it holding the last interface or a
    // failed call.
    ASSERT_TRUE(Sys().SetupDiEnumDeviceInterfaces(list, nullptr, &disks, 0, &iface));
    DWORD need = 0;
    // A null buffer asks only for the size needed. need comes back larger than the record because
    // the device path string follows it.
    EXPECT_FALSE(Sys().SetupDiGetDeviceInterfaceDetailW(list, &iface, nullptr, 0, &need, nullptr));
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INSUFFICIENT_BUFFER));
    ASSERT_GT(need, sizeof(SP_DEVICE_INTERFACE_DETAIL_DATA_W));
    std::vector<std::uint8_t> buffer(need);
    auto* detail = reinterpret_cast<SP_DEVICE_INTERFACE_DETAIL_DATA_W*>(buffer.data());
    detail->cbSize = need;  // the whole length instead of the record's: refused
    EXPECT_FALSE(Sys().SetupDiGetDeviceInterfaceDetailW(list, &iface, detail, need, nullptr, nullptr));
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INVALID_USER_BUFFER));
    // cbSize must be the fixed record size while the buffer length passed is need. The same call
    // with cbSize set to need was refused above.
    detail->cbSize = sizeof(SP_DEVICE_INTERFACE_DETAIL_DATA_W);
    SP_DEVINFO_DATA device{};
    device.cbSize = sizeof device;
    // device receives the DevInst of the disk, which is what CM_Get_Parent starts from.
    ASSERT_TRUE(Sys().SetupDiGetDeviceInterfaceDetailW(list, &iface, detail, need, nullptr, &device));
    EXPECT_EQ(std::wstring(detail->DevicePath).rfind(L"\\\\?\\", 0), 0u);
    // The list can be destroyed here, because detail lives in this test's own buffer.
    ASSERT_TRUE(Sys().SetupDiDestroyDeviceInfoList(list));

    // The interface's path opens its disk.
    const HANDLE h = Sys().CreateFileW(detail->DevicePath, 0, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr, OPEN_EXISTING, 0,
                                       nullptr);
    ASSERT_NE(h, INVALID_HANDLE_VALUE);
    Sys().CloseHandle(h);

    DEVINST parent = 0;
    ASSERT_EQ(Sys().CM_Get_Parent(&parent, device.DevInst, 0), static_cast<CONFIGRET>(CR_SUCCESS));
    // A devnode the world does not have is answered with CR_INVALID_DEVNODE.
    EXPECT_EQ(Sys().CM_Get_Parent(&parent, 0x7777, 0), static_cast<CONFIGRET>(CR_INVALID_DEVNODE));
    wchar_t id[MAX_DEVICE_ID_LEN + 1] = {};
    ASSERT_EQ(Sys().CM_Get_Device_IDW(parent, id, MAX_DEVICE_ID_LEN + 1, 0), static_cast<CONFIGRET>(CR_SUCCESS));
    const std::wstring full = id;
    EXPECT_EQ(full.rfind(L"USB\\VID_", 0), 0u);
    // A short buffer gets what fits, with no terminator.
    wchar_t part[6];
    std::fill(std::begin(part), std::end(part), L'#');
    // The call reports CR_BUFFER_SMALL yet still fills the five characters that fit, with no
    // terminator among them.
    EXPECT_EQ(Sys().CM_Get_Device_IDW(parent, part, 5, 0), static_cast<CONFIGRET>(CR_BUFFER_SMALL));
    EXPECT_EQ(std::wstring(part, 5), full.substr(0, 5));
    EXPECT_EQ(part[5], L'#');
}

}  // namespace
}  // namespace kv::world
