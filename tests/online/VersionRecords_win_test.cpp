// The version-record keeper on real files: where it reads and writes, that a
// second equal write leaves the file alone, that its attributes survive, that
// older ANSI files read, the registry mirror and the version marker.
#include <windows.h>

#include <gtest/gtest.h>

#include "base/File.h"
#include "base/Registry.h"
#include "base/Win.h"
#include "base/os/CommonFunction.h"
#include "online/VersionRecords.h"
#include "support/Scratch.h"

namespace kv {
namespace {

// A failed read still yields a text, so comparisons run and show the failure in their message.
std::string Bytes(const std::string& path) {
    const Result<std::string> r = ReadFileBytes(path);
    return r ? *r : std::string("<unreadable>");
}

// A keeper whose registry mirror is recorded, not written.
struct Keeper {
    TVersionRecords records;
    std::vector<std::pair<std::string, std::string>> mirrored;
    Keeper() {
        // Mirror calls are appended to mirrored in order, so a test can check which names were
        // mirrored with which values without touching the registry.
        records.SetRegistryMirror([this](const std::string& name, const std::string& ver) { mirrored.emplace_back(name, ver); });
        // A fixed build date makes the fallback of GetUpdateTypeVersion predictable.
        records.SetBuildDate("20230405");
    }
};

// The keeper compares a record with its in-memory document, not with the file: once the file is
// deleted, an equal record still succeeds and writes nothing. A fresh keeper reading the file is
// what proves the empty version removed the entry.
TEST(VersionRecords, SecondEqualRecordLeavesTheFileAlone) {
    test::ScratchFolder dir("records");
    ASSERT_TRUE(dir.ok());
    Keeper k;
    const std::string file = dir / "Data.dat";
    k.records.OpenRecordsFile(file, false);
    ASSERT_TRUE(k.records.RecordVersion(TUpdateType::utUDPart, "20240502"));
    const std::string first = Bytes(file);
    ASSERT_TRUE(k.records.RecordVersion(TUpdateType::utUDPart, "20240502"));
    EXPECT_EQ(Bytes(file), first);
    // Gone behind the keeper's back: an equal record must not write it again.
    ASSERT_TRUE(DeleteFileIfExists(file));
    ASSERT_TRUE(k.records.RecordVersion(TUpdateType::utUDPart, "20240502"));
    EXPECT_FALSE(FileExists(file)) << "the file was written again";

    // Unlike the equal records above, this removal differs from the document, so the file is
    // written again for the next keeper to read.
    ASSERT_TRUE(k.records.RecordVersion(TUpdateType::utUDPart, ""));
    Keeper again;
    again.records.OpenRecordsFile(file, false);
    EXPECT_EQ(again.records.RecordedVersion(TUpdateType::utUDPart), std::nullopt) << "an empty version removes it";
}

// Same pattern for soft choices: the first set creates the file; after deletion a trimmed, equal
// choice writes nothing, and only a changed choice brings the file back.
TEST(VersionRecords, SetSoftSelectedSavesOnlyOnChange) {
    test::ScratchFolder dir("records");
    ASSERT_TRUE(dir.ok());
    Keeper k;
    const std::string file = dir / "Data.dat";
    k.records.OpenRecordsFile(file, false);
    ASSERT_TRUE(k.records.SetSoftSelected("工具箱", true));
    ASSERT_TRUE(FileExists(file));
    // Gone behind the keeper's back: an unchanged choice must not write it again.
    ASSERT_TRUE(DeleteFileIfExists(file));
    ASSERT_TRUE(k.records.SetSoftSelected(" 工具箱 ", true));
    EXPECT_FALSE(FileExists(file));
    ASSERT_TRUE(k.records.SetSoftSelected("工具箱", false));
    ASSERT_TRUE(FileExists(file));

    Keeper reader;
    reader.records.OpenRecordsFile(file, false);
    // Document() exposes the parsed document, so the reader can check the stored choice.
    EXPECT_EQ(reader.records.Document().SoftSelected("工具箱"), false);
}

TEST(VersionRecords, ReadsOlderFilesAndStartsOverOnDamage) {
    test::ScratchFolder dir("records");
    ASSERT_TRUE(dir.ok());
    const std::string file = dir / "Data.dat";
    struct Case {
        const char* what;
        std::string bytes;
        std::optional<std::string> ud_part;
        const char* soft;
    };
    // ToAnsi: the text as the ANSI code page of this prefix (936) holds it.
    const Case cases[] = {
        {"older plain array", PackCompressed(R"([{"type":5,"ver":"20190101"}])"), "20190101", nullptr},
        {"older ANSI text", PackCompressed(ToAnsi(R"({"ver":1,"update":[{"type":5,"ver":"版本1"}],"soft":[{"name":"工具","selected":true}]})")),
         "版本1", "工具"},
        {"damaged container", std::string("\x78\xDA garbage", 10), std::nullopt, nullptr},
        {"not JSON", PackCompressed("<xml/>"), std::nullopt, nullptr},
    };
    // Each case is written to the same file and opened by a new keeper. Readable forms give their
    // type-5 version; a damaged container or a non-JSON payload gives none, and UDPartVersion then
    // returns "".
    for (const Case& c : cases) {
        ASSERT_TRUE(WriteFileAtomic(file, c.bytes));
        Keeper k;
        k.records.OpenRecordsFile(file, false);
        EXPECT_EQ(k.records.RecordedVersion(TUpdateType::utUDPart), c.ud_part) << c.what;
        EXPECT_EQ(k.records.UDPartVersion(), c.ud_part.value_or("")) << c.what;
        if (c.soft) {
            EXPECT_EQ(k.records.Document().SoftSelected(c.soft), true) << c.what;
        }
        // Whatever was there, the next record writes a current, readable file.
        ASSERT_TRUE(k.records.RecordVersion(TUpdateType::utUDiskEFI, "e1")) << c.what;
        const Result<std::string> payload = UnpackCompressed(Bytes(file));
        ASSERT_TRUE(payload) << c.what;
        // The utUDiskEFI record appears as type 6 in the written payload.
        EXPECT_NE(payload->find(R"({"type":6,"ver":"e1"})"), std::string::npos) << *payload;
        if (c.soft) {
            EXPECT_NE(payload->find("工具"), std::string::npos) << "written back as UTF-8: " << *payload;
        }
    }
}

TEST(VersionRecords, KeepsTheFileAttributes) {
    test::ScratchFolder dir("records");
    ASSERT_TRUE(dir.ok());
    Keeper k;
    const std::string file = dir / "Data.dat";
    k.records.OpenRecordsFile(file, false);
    ASSERT_TRUE(k.records.RecordVersion(TUpdateType::utLocalPE, "1"));
    // Hidden, system and read-only bits are set between two records; the second record must still
    // succeed and leave all three bits set, and a fresh keeper must read the new value.
    const DWORD set = FILE_ATTRIBUTE_HIDDEN | FILE_ATTRIBUTE_SYSTEM | FILE_ATTRIBUTE_READONLY;
    ASSERT_TRUE(SetFileAttributesW(ToWide(file).c_str(), set));
    ASSERT_TRUE(k.records.RecordVersion(TUpdateType::utLocalPE, "2"));
    EXPECT_EQ(GetFileAttributesW(ToWide(file).c_str()) & set, set);
    Keeper reader;
    reader.records.OpenRecordsFile(file, false);
    EXPECT_EQ(reader.records.LocalPEVersion(), "2");
}

TEST(VersionRecords, OpensOnlyTheTaskOwnPlaces) {
    test::ScratchFolder dir("records");
    ASSERT_TRUE(dir.ok());
    const std::string stick = dir / "stick";
    const std::string pe = dir / "pe";
    ASSERT_TRUE(ForceDirectories(stick) && ForceDirectories(pe));
    Keeper k;
    std::vector<std::string> asked;
    // The first place function maps a disk identifier to a folder, empty for an unknown one, and
    // logs every identifier asked; the second gives the PE folder.
    k.records.SetPlaces({[&](const std::string& id) {
                             asked.push_back(id);
                             return id == "STICK-1" ? stick : std::string();
                         },
                         [&] { return pe; }});

    // With no identifier set, the stick place fails without calling the lookup.
    EXPECT_FALSE(k.records.OpenRecords(RecordPlace::Stick, false)) << "no identifier: no stick at all";
    EXPECT_TRUE(asked.empty());
    EXPECT_FALSE(k.records.RecordVersion(TUpdateType::utUDiskData, "x").ok) << "nothing is open to write to";

    // A PE-folder open uses Data.dat directly in the PE folder.
    ASSERT_TRUE(k.records.OpenRecords(RecordPlace::PEFolder, false));
    EXPECT_EQ(k.records.RecordsPath(), pe + "\\Data.dat");

    // Once an identifier is set, even a PE-folder request opens the stick, whose records live in a
    // KVR subfolder.
    k.records.SetTargetDiskIdentifier("STICK-1");
    ASSERT_TRUE(k.records.OpenRecords(RecordPlace::PEFolder, false)) << "a set identifier means the stick";
    EXPECT_EQ(asked, std::vector<std::string>{"STICK-1"});
    EXPECT_EQ(k.records.RecordsPath(), stick + "\\KVR\\Data.dat");
    ASSERT_TRUE(k.records.RecordVersion(TUpdateType::utUDiskData, "d1")) << "KVR is made when missing";
    EXPECT_TRUE(FileExists(stick + "\\KVR\\Data.dat"));

    // Opening with removal deletes the stick's records file, and the open document then holds none
    // of its records.
    ASSERT_TRUE(k.records.OpenRecords(RecordPlace::Stick, true)) << "with removal";
    EXPECT_FALSE(FileExists(stick + "\\KVR\\Data.dat"));
    EXPECT_EQ(k.records.RecordedVersion(TUpdateType::utUDiskData), std::nullopt);

    // An identifier the lookup does not know makes the open fail and clears the records path.
    k.records.SetTargetDiskIdentifier("OTHER");
    EXPECT_FALSE(k.records.OpenRecords(RecordPlace::Stick, false)) << "a stick that cannot be reached";
    EXPECT_TRUE(k.records.RecordsPath().empty());
}

TEST(VersionRecords, MirrorsPEAndSupportVersionsIntoTheRegistry) {
    test::ScratchFolder dir("records");
    ASSERT_TRUE(dir.ok());
    Keeper k;
    k.records.OpenRecordsFile(dir / "Data.dat", false);
    ASSERT_TRUE(k.records.RecordVersion(TUpdateType::utPEFiles, "p1"));
    ASSERT_TRUE(k.records.RecordVersion(TUpdateType::utSupportFiles, "s1"));
    ASSERT_TRUE(k.records.RecordVersion(TUpdateType::utUDPart, "u1"));
    using Pairs = std::vector<std::pair<std::string, std::string>>;
    // Only the PE and support file versions reach the mirror, as "PEVersion" and "SFiles"; the
    // UD-part record does not.
    EXPECT_EQ(k.mirrored, (Pairs{{"PEVersion", "p1"}, {"SFiles", "s1"}}));
    EXPECT_EQ(k.records.PEFilesVersion(), "p1");

    // The default mirror writes HKLM\SOFTWARE\ZORORIVI (64-bit view) and
    // removes the value with the entry.
    const char* key = "SOFTWARE\\ZORORIVI";
    // A keeper without SetRegistryMirror uses the default mirror and writes the real registry; the
    // test removes what is left of the value and the key at the end.
    TVersionRecords real;
    real.OpenRecordsFile(dir / "Data2.dat", false);
    ASSERT_TRUE(real.RecordVersion(TUpdateType::utPEFiles, "20240505"));
    EXPECT_EQ(registry::ReadText(HKEY_LOCAL_MACHINE, key, "PEVersion"), "20240505");
    ASSERT_TRUE(real.RecordVersion(TUpdateType::utSupportFiles, "20240506"));
    EXPECT_EQ(registry::ReadText(HKEY_LOCAL_MACHINE, key, "SFiles"), "20240506");
    // An empty version deletes the mirrored value along with the record.
    ASSERT_TRUE(real.RecordVersion(TUpdateType::utPEFiles, ""));
    EXPECT_FALSE(registry::ValueExists(HKEY_LOCAL_MACHINE, key, "PEVersion"));
    registry::DeleteValue(HKEY_LOCAL_MACHINE, key, "SFiles");
    registry::DeleteKey(HKEY_LOCAL_MACHINE, key);
}

TEST(VersionRecords, ComponentVersionsFallBackToTheBuildDate) {
    Keeper k;
    int loads = 0;
    // The loader fills the type-to-version map; it is counted to show that the list is loaded on
    // first use and only once.
    k.records.SetLoadVersions([&](std::map<int, std::string>& list) {
        ++loads;
        // Type 5 gets a version, while the "7=" line leaves type 7 with an empty one, which does
        // not count as a version.
        list = ParseVersionList("5=20240502\r\n7=\r\n", nullptr);
    });
    EXPECT_EQ(k.records.GetUpdateTypeVersion(TUpdateType::utUDPart), "20240502");
    EXPECT_EQ(k.records.GetUpdateTypeVersion(TUpdateType::utLocalPE), "20230405") << "an empty line is no version";
    EXPECT_EQ(k.records.GetUpdateTypeVersion(TUpdateType::utUDiskEFI), "20230405");
    EXPECT_EQ(loads, 1) << "the list is loaded once it has something";

    // Without Ver.ini the program's own build date stands in.
    TVersionRecords plain;
    // A keeper with no loader and no set build date falls back to ProgramBuildDate. Since both
    // sides are eight digits, the ">=" string comparison orders them as dates.
    const std::string date = TVersionRecords::ProgramBuildDate();
    ASSERT_EQ(date.size(), 8u) << date;
    EXPECT_TRUE(date.find_first_not_of("0123456789") == std::string::npos) << date;
    EXPECT_GE(date, "20200101");
    EXPECT_EQ(plain.GetUpdateTypeVersion(TUpdateType::utUDPart), date);
}

TEST(VersionRecords, CreatesTheVersionMarker) {
    test::ScratchFolder dir("marker");
    ASSERT_TRUE(dir.ok());
    // The marker is created in the given folder, and its full path is returned.
    const Result<std::string> made = TVersionRecords::CreateVersionMarker("1.0.0.1", "TAG", dir.path(), "20240502");
    ASSERT_TRUE(made) << made.error;
    EXPECT_EQ(*made, dir / "Ver_1.0.0.1_TAG_20240502");
    const std::string text = Bytes(*made);
    // The text must end in CRLF with at least one byte before it.
    ASSERT_GE(text.size(), 3u);
    EXPECT_EQ(text.substr(text.size() - 2), "\r\n");
    const std::string own = text.substr(0, text.size() - 2);
    EXPECT_EQ(own.find_first_of("\\/\r\n"), std::string::npos) << "one line, a bare file name: " << text;
    // The name read from the file is looked for in the temp folder, where CreateVersionMarker must
    // not leave its temporary copy.
    EXPECT_FALSE(FileExists(TempFolder() + own)) << "the temporary file is gone";

    // A tag that climbs out of the folder, and a folder that does not exist, are both refused.
    EXPECT_FALSE(TVersionRecords::CreateVersionMarker("1.0", "..\\..", dir.path(), "1"));
    EXPECT_FALSE(TVersionRecords::CreateVersionMarker("1.0", "t", dir / "missing", "1"));
}

}  // namespace
}  // namespace kv
