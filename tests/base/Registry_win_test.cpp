/*
 * Tests the kv::registry helpers against real keys: each test works in its own scratch key from
 * TestKey, writes values through the API or behind its back with raw Win32 calls, and reads them
 * back. It covers the registry types the writers store, defaults for missing or unreadable values,
 * values in formats other programs use, existence and deletion rules, and the 64-bit view.
 * TestKey's destructor removes the scratch key tree in both views whichever way the test ends.
 */
#include "base/Registry.h"

#include <gtest/gtest.h>

#include <limits>

#include "base/Handle.h"
#include "base/Win.h"

namespace kv {
namespace {

namespace reg = kv::registry;

// Process id, tick count and test name together keep keys apart between tests and between runs
// that overlap.
std::string UniqueName() {
    return std::to_string(GetCurrentProcessId()) + "-" + std::to_string(GetTickCount64()) + "-" +
           ::testing::UnitTest::GetInstance()->current_test_info()->name();
}

// Software\KelvarinTest\<unique> of one root, removed with its subkeys, and
// the KelvarinTest parent too when nothing else is left in it.
class TestKey {
public:
    explicit TestKey(HKEY root) : root_(root), path_("Software\\KelvarinTest\\" + UniqueName()) {}
    // Both views are cleaned because a test may write through the 32-bit view; a view whose parent
    // cannot be opened has nothing to remove.
    ~TestKey() {
        for (const REGSAM view : {KEY_WOW64_64KEY, KEY_WOW64_32KEY}) {
            RegKey parent;
            if (RegOpenKeyExW(root_, L"Software\\KelvarinTest", 0, KEY_ALL_ACCESS | view, parent.Put()) != ERROR_SUCCESS)
                continue;
            // The leaf is the unique name after the last backslash, deleted with all its subkeys.
            const std::wstring leaf = ToWide(path_.substr(path_.rfind('\\') + 1));
            RegDeleteTreeW(parent.Get(), leaf.c_str());
            parent.Reset();
            RegDeleteKeyExW(root_, L"Software\\KelvarinTest", view, 0);  // fails while others' keys remain
        }
    }
    TestKey(const TestKey&) = delete;
    TestKey& operator=(const TestKey&) = delete;
    const std::string& path() const { return path_; }

    // Sets a value behind our API's back, as another program would.
    void SetRaw(std::string_view name, DWORD type, const void* data, DWORD size, REGSAM view = KEY_WOW64_64KEY) {
        RegKey h;
        // The key is created if missing; a failed ASSERT here leaves only this helper, so the test
        // goes on and later checks report the missing value.
        ASSERT_EQ(RegCreateKeyExW(root_, ToWide(path_).c_str(), 0, nullptr, 0, KEY_SET_VALUE | view, nullptr,
                                  h.Put(), nullptr),
                  ERROR_SUCCESS);
        EXPECT_EQ(RegSetValueExW(h.Get(), ToWide(name).c_str(), 0, type, static_cast<const BYTE*>(data), size),
                  ERROR_SUCCESS);
    }
    DWORD TypeOf(std::string_view name) const {
        DWORD type = REG_NONE;
        // The type is preset to REG_NONE and the call's result is ignored; null data and size
        // pointers ask for the type only.
        RegGetValueW(root_, ToWide(path_).c_str(), ToWide(name).c_str(), RRF_RT_ANY, &type, nullptr, nullptr);
        return type;
    }

private:
    HKEY root_;
    std::string path_;
};

TEST(Registry, TypedValuesRoundTripWithTheirRegistryTypes) {
    TestKey key(HKEY_CURRENT_USER);
    const std::string& k = key.path();
    const DateTime stamp{2024, 5, 17, 21, 3, 9};
    // The extremes and -1 check full 32-bit round trips; the default 12345 differs from every
    // case, so a failed read would show.
    for (const std::int32_t v : {0, -1, std::numeric_limits<std::int32_t>::max(),
                                 std::numeric_limits<std::int32_t>::min()}) {
        ASSERT_TRUE(reg::WriteInteger(HKEY_CURRENT_USER, k, "Int", v).ok);
        EXPECT_EQ(reg::ReadInteger(HKEY_CURRENT_USER, k, "Int", 12345), v);
    }
    ASSERT_TRUE(reg::WriteBool(HKEY_CURRENT_USER, k, "Bool", true).ok);
    ASSERT_TRUE(reg::WriteString(HKEY_CURRENT_USER, k, "Text", "Kelvarin超级U盘装机工具").ok);
    ASSERT_TRUE(reg::WriteString(HKEY_CURRENT_USER, k, "", "default value").ok);
    ASSERT_TRUE(reg::WriteReal(HKEY_CURRENT_USER, k, "Real", 2.5).ok);
    ASSERT_TRUE(reg::WriteDateTime(HKEY_CURRENT_USER, k, "Stamp", stamp).ok);
    ASSERT_TRUE(reg::WriteDate(HKEY_CURRENT_USER, k, "Day", stamp).ok);
    ASSERT_TRUE(reg::WriteTime(HKEY_CURRENT_USER, k, "Clock", stamp).ok);
    EXPECT_FALSE(reg::WriteReal(HKEY_CURRENT_USER, k, "Nan", std::numeric_limits<double>::quiet_NaN()).ok);
    // 2023 is not a leap year, so this date is refused, and the next check shows that nothing was
    // stored.
    EXPECT_FALSE(reg::WriteDate(HKEY_CURRENT_USER, k, "BadDay", {2023, 2, 29, 0, 0, 0}).ok);
    EXPECT_FALSE(reg::ValueExists(HKEY_CURRENT_USER, k, "BadDay"));

    EXPECT_TRUE(reg::ReadBool(HKEY_CURRENT_USER, k, "Bool", false));
    EXPECT_EQ(reg::ReadString(HKEY_CURRENT_USER, k, "Text", ""), "Kelvarin超级U盘装机工具");
    EXPECT_EQ(reg::ReadString(HKEY_CURRENT_USER, k, "", ""), "default value");
    EXPECT_EQ(reg::ReadReal(HKEY_CURRENT_USER, k, "Real", 0), 2.5);
    EXPECT_EQ(reg::ReadDateTime(HKEY_CURRENT_USER, k, "Stamp", {}), stamp);
    // ReadDate drops the time of day and ReadTime the date fields, each set to zero.
    EXPECT_EQ(reg::ReadDate(HKEY_CURRENT_USER, k, "Day", {}), (DateTime{2024, 5, 17, 0, 0, 0}));
    EXPECT_EQ(reg::ReadTime(HKEY_CURRENT_USER, k, "Clock", {}), (DateTime{0, 0, 0, 21, 3, 9}));

    struct TypeCase { const char* name; DWORD type; };
    // Integers and booleans are stored as REG_DWORD, reals and date values as REG_SZ text.
    for (const TypeCase& c : {TypeCase{"Int", REG_DWORD}, TypeCase{"Bool", REG_DWORD}, TypeCase{"Text", REG_SZ},
                              TypeCase{"Real", REG_SZ}, TypeCase{"Stamp", REG_SZ}, TypeCase{"Day", REG_SZ},
                              TypeCase{"Clock", REG_SZ}})
        EXPECT_EQ(key.TypeOf(c.name), c.type) << c.name;
    EXPECT_EQ(reg::ReadDword(HKEY_CURRENT_USER, k, "Bool"), 1u);
    // The stamp's text form is year-month-day, then hours, minutes and seconds, each zero-padded.
    EXPECT_EQ(reg::ReadText(HKEY_CURRENT_USER, k, "Stamp"), "2024-05-17 21:03:09");
}

TEST(Registry, MissingOrUnusableValuesGiveTheDefault) {
    TestKey key(HKEY_CURRENT_USER);
    const std::string& k = key.path();
    // Nothing has been written yet, so the key itself does not exist and every read falls back.
    EXPECT_FALSE(reg::KeyExists(HKEY_CURRENT_USER, k));
    EXPECT_EQ(reg::ReadInteger(HKEY_CURRENT_USER, k, "Int", 77), 77);
    EXPECT_EQ(reg::ReadString(HKEY_CURRENT_USER, k, "Text", "dflt"), "dflt");
    EXPECT_TRUE(reg::ReadBool(HKEY_CURRENT_USER, k, "Bool", true));
    // The optional readers give nullopt instead of a default.
    EXPECT_EQ(reg::ReadDword(HKEY_CURRENT_USER, k, "Int"), std::nullopt);
    EXPECT_EQ(reg::ReadText(HKEY_CURRENT_USER, k, "Text"), std::nullopt);

    ASSERT_TRUE(reg::WriteString(HKEY_CURRENT_USER, k, "NotANumber", "twelve").ok);
    const BYTE blob[] = {1, 2, 3, 4};
    key.SetRaw("Blob", REG_BINARY, blob, sizeof blob);
    EXPECT_TRUE(reg::KeyExists(HKEY_CURRENT_USER, k));
    EXPECT_EQ(reg::ReadInteger(HKEY_CURRENT_USER, k, "Missing", 77), 77);
    // A value that exists but cannot become the asked type gives the default, whether it is
    // unparsable text or binary data.
    EXPECT_EQ(reg::ReadInteger(HKEY_CURRENT_USER, k, "NotANumber", 77), 77);
    EXPECT_EQ(reg::ReadInteger(HKEY_CURRENT_USER, k, "Blob", 77), 77);
    EXPECT_EQ(reg::ReadString(HKEY_CURRENT_USER, k, "Blob", "dflt"), "dflt");
    EXPECT_EQ(reg::ReadDword(HKEY_CURRENT_USER, k, "NotANumber"), std::nullopt);  // wrong type is not a DWORD
    EXPECT_EQ(reg::ReadDate(HKEY_CURRENT_USER, k, "NotANumber", {1, 1, 1, 0, 0, 0}), (DateTime{1, 1, 1, 0, 0, 0}));
}

TEST(Registry, ValuesWrittenByOtherToolsAreRead) {
    TestKey key(HKEY_CURRENT_USER);
    const std::string& k = key.path();
    const DWORD two = 2;
    key.SetRaw("Two", REG_DWORD, &two, sizeof two);
    const std::uint64_t big = 5;
    key.SetRaw("Qword", REG_QWORD, &big, sizeof big);
    const wchar_t expand[] = L"%SystemRoot%\\System32";
    // sizeof includes the terminating NUL, which is stored with the text.
    key.SetRaw("Expand", REG_EXPAND_SZ, expand, sizeof expand);
    const wchar_t unterminated[] = {L'a', L'b', L'c'};  // stored without its NUL
    // Six bytes, three characters and no terminator; the reader must still stop at the end of the
    // data and give abc.
    key.SetRaw("NoNul", REG_SZ, unterminated, sizeof unterminated);
    const wchar_t number[] = L"-12";
    key.SetRaw("NumberText", REG_SZ, number, sizeof number);
    const wchar_t yes[] = L"True";
    key.SetRaw("BoolText", REG_SZ, yes, sizeof yes);

    EXPECT_TRUE(reg::ReadBool(HKEY_CURRENT_USER, k, "Two", false));  // any non-zero is true
    // A REG_QWORD holding a small number reads as an integer, and REG_EXPAND_SZ comes back with
    // the variable unexpanded.
    EXPECT_EQ(reg::ReadInteger(HKEY_CURRENT_USER, k, "Qword", 0), 5);
    EXPECT_EQ(reg::ReadString(HKEY_CURRENT_USER, k, "Expand", ""), "%SystemRoot%\\System32");
    EXPECT_EQ(reg::ReadText(HKEY_CURRENT_USER, k, "NoNul"), "abc");
    // Numbers and booleans stored as text by other tools are parsed.
    EXPECT_EQ(reg::ReadInteger(HKEY_CURRENT_USER, k, "NumberText", 0), -12);
    EXPECT_TRUE(reg::ReadBool(HKEY_CURRENT_USER, k, "BoolText", false));
}

TEST(Registry, ExistsAndDelete) {
    TestKey key(HKEY_CURRENT_USER);
    const std::string& k = key.path();
    ASSERT_TRUE(reg::WriteInteger(HKEY_CURRENT_USER, k, "V", 1).ok);
    ASSERT_TRUE(reg::WriteInteger(HKEY_CURRENT_USER, k + "\\Child", "W", 1).ok);
    // Value names match without regard to case, and a value in a subkey is not a value of the
    // parent.
    EXPECT_TRUE(reg::ValueExists(HKEY_CURRENT_USER, k, "v"));
    EXPECT_FALSE(reg::ValueExists(HKEY_CURRENT_USER, k, "W"));

    EXPECT_TRUE(reg::DeleteValue(HKEY_CURRENT_USER, k, "V").ok);
    EXPECT_FALSE(reg::ValueExists(HKEY_CURRENT_USER, k, "V"));
    EXPECT_TRUE(reg::DeleteValue(HKEY_CURRENT_USER, k, "V").ok);             // already gone
    EXPECT_TRUE(reg::DeleteValue(HKEY_CURRENT_USER, k + "\\None", "V").ok);  // no key either

    // Deleting a key that still has a subkey fails with a message and leaves the key in place.
    const Status with_child = reg::DeleteKey(HKEY_CURRENT_USER, k);
    EXPECT_FALSE(with_child.ok);  // not recursive
    EXPECT_FALSE(with_child.error.empty());
    EXPECT_TRUE(reg::KeyExists(HKEY_CURRENT_USER, k));
    EXPECT_TRUE(reg::DeleteKey(HKEY_CURRENT_USER, k + "\\Child").ok);
    EXPECT_TRUE(reg::DeleteKey(HKEY_CURRENT_USER, k + "\\").ok);
    EXPECT_FALSE(reg::KeyExists(HKEY_CURRENT_USER, k));
    EXPECT_TRUE(reg::DeleteKey(HKEY_CURRENT_USER, k).ok);  // already gone
    // Neither an empty path nor a bare backslash names a subkey, and deleting either one fails.
    EXPECT_FALSE(reg::DeleteKey(HKEY_CURRENT_USER, "").ok);
    EXPECT_FALSE(reg::DeleteKey(HKEY_CURRENT_USER, "\\").ok);
}

// HKCU\Software is shared by both views; HKLM\Software is where a 32-bit
// build would land in Wow6432Node without KEY_WOW64_64KEY.
TEST(Registry, UsesThe64BitView) {
    TestKey key(HKEY_LOCAL_MACHINE);
    const std::string& k = key.path();
    const Status s = reg::WriteString(HKEY_LOCAL_MACHINE, k, "View", "64");
    // Writing to HKEY_LOCAL_MACHINE can need rights the test may not have, so it is skipped rather
    // than failed.
    if (!s.ok) GTEST_SKIP() << "HKLM not writable here: " << s.error;

    RegKey h;
    // Nothing was created in the 32-bit view, so the write went to the 64-bit one.
    EXPECT_EQ(RegOpenKeyExW(HKEY_LOCAL_MACHINE, ToWide(k).c_str(), 0, KEY_READ | KEY_WOW64_32KEY, h.Put()),
              ERROR_FILE_NOT_FOUND);

    const wchar_t in32[] = L"32";
    key.SetRaw("Only32", REG_SZ, in32, sizeof in32, KEY_WOW64_32KEY);
    // A value put only into the 32-bit view must stay invisible to the reader, which looks in the
    // 64-bit view.
    EXPECT_EQ(reg::ReadString(HKEY_LOCAL_MACHINE, k, "Only32", "not seen"), "not seen");
    EXPECT_EQ(reg::ReadString(HKEY_LOCAL_MACHINE, k, "View", ""), "64");
}

}  // namespace
}  // namespace kv
