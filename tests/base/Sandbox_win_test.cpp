// The test sandbox itself (tests/wine/prefix): every other Windows test relies
// on it hiding the host, so a broken prefix must fail loudly here first.
#include <windows.h>
#include <shlobj.h>
#include <knownfolders.h>

#include <gtest/gtest.h>

#include <cwctype>
#include <string>
#include <vector>

namespace {

// Lowercases each character with towlower so folder paths compare regardless of case.
std::wstring Lower(std::wstring s) {
    for (auto& c : s) c = static_cast<wchar_t>(std::towlower(c));
    return s;
}

// Under Wine, the Unix path behind a Windows path; empty elsewhere.
std::string UnixPathOf(const std::wstring& path) {
    using Fn = char*(__cdecl*)(const wchar_t*);
    // The export exists only under Wine, so it is looked up at run time; elsewhere the lookup
    // fails and the result is empty.
    auto fn = reinterpret_cast<Fn>(reinterpret_cast<void*>(
        GetProcAddress(GetModuleHandleW(L"kernel32.dll"), "wine_get_unix_file_name")));
    if (!fn) return {};
    char* p = fn(path.c_str());
    if (!p) return {};
    std::string result = p;
    // The returned buffer belongs to the process heap and is freed there once copied.
    HeapFree(GetProcessHeap(), 0, p);
    return result;
}

bool Exists(const std::wstring& path) {
    // Any attributes at all mean the path exists, as a file or a folder.
    return GetFileAttributesW(path.c_str()) != INVALID_FILE_ATTRIBUTES;
}

TEST(Sandbox, NoDriveShowsTheHostRoot) {
    const DWORD mask = GetLogicalDrives();
    ASSERT_NE(mask, 0u);
    // Bit n of the mask is drive letter A plus n, so Z: is bit 25.
    EXPECT_FALSE(mask & (1u << ('Z' - 'A'))) << "Z: (the host root) is mapped";
    for (wchar_t letter = L'A'; letter <= L'Z'; ++letter) {
        if (!(mask & (1u << (letter - L'A')))) continue;
        const std::wstring root = std::wstring(1, letter) + L":\\";
        SCOPED_TRACE(testing::Message() << char(letter) << ":");
        // Files that only a Unix host has must not be reachable through any drive, and no drive
        // may map to the Unix root.
        EXPECT_FALSE(Exists(root + L"etc\\passwd"));
        EXPECT_FALSE(Exists(root + L"proc\\self"));
        const std::string unix = UnixPathOf(root);
        EXPECT_NE(unix, "/");
        EXPECT_NE(unix, "//");
    }
}

TEST(Sandbox, AnsiCodePageIsSimplifiedChinese) {
    // 936 is the simplified Chinese ANSI code page.
    EXPECT_EQ(GetACP(), 936u);
    // "中文" in GBK: proves the conversions use 936, not just the number.
    char ansi[16] = {};
    const int n = WideCharToMultiByte(CP_ACP, 0, L"\u4E2D\u6587", -1, ansi, sizeof ansi, nullptr, nullptr);
    // With -1 the terminating NUL is converted too, so two GBK characters of two bytes each give
    // 5.
    ASSERT_EQ(n, 5);
    EXPECT_EQ(std::string(ansi), "\xD6\xD0\xCE\xC4");
}

TEST(Sandbox, StandardDrives) {
    struct Case { const wchar_t* root; UINT type; const wchar_t* label; };
    // C: is checked only for its type; D: and E: must also carry these volume labels.
    const Case cases[] = {
        {L"C:\\", DRIVE_FIXED, nullptr},
        {L"D:\\", DRIVE_FIXED, L"DATA"},
        {L"E:\\", DRIVE_REMOVABLE, L"USB"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::Message() << static_cast<char>(c.root[0]) << ":");
        EXPECT_EQ(GetDriveTypeW(c.root), c.type);
        if (!c.label) continue;
        wchar_t label[MAX_PATH + 1] = {};
        ASSERT_TRUE(GetVolumeInformationW(c.root, label, MAX_PATH + 1, nullptr, nullptr, nullptr, nullptr, 0));
        EXPECT_EQ(std::wstring(label), c.label);
    }
}

// Wine's default prefix links Desktop, Documents, Downloads, ... all to the
// host home; in the sandbox each is its own folder under C:\users.
TEST(Sandbox, UserFoldersAreTheirOwnFoldersInsideThePrefix) {
    // Folders are told apart by volume serial and file index, which catch two paths that lead to
    // the same folder through a link.
    const KNOWNFOLDERID* ids[] = {&FOLDERID_Desktop, &FOLDERID_Documents, &FOLDERID_Downloads,
                                  &FOLDERID_Music, &FOLDERID_Pictures, &FOLDERID_Videos};
    struct Identity { DWORD volume, high, low; };
    std::vector<Identity> seen;
    for (const KNOWNFOLDERID* id : ids) {
        PWSTR raw = nullptr;
        // KF_FLAG_CREATE makes the folder exist before it is opened.
        ASSERT_EQ(SHGetKnownFolderPath(*id, KF_FLAG_CREATE, nullptr, &raw), S_OK);
        const std::wstring path = raw;
        CoTaskMemFree(raw);
        SCOPED_TRACE(testing::Message() << "folder " << seen.size());
        EXPECT_EQ(Lower(path).rfind(L"c:\\users\\", 0), 0u);

        // FILE_FLAG_BACKUP_SEMANTICS is needed to open a handle to a folder.
        HANDLE h = CreateFileW(path.c_str(), FILE_READ_ATTRIBUTES, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                               nullptr, OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr);
        ASSERT_NE(h, INVALID_HANDLE_VALUE);
        BY_HANDLE_FILE_INFORMATION info{};
        const BOOL ok = GetFileInformationByHandle(h, &info);
        // The handle is closed before the ASSERT, so a failed query does not leave it open.
        CloseHandle(h);
        ASSERT_TRUE(ok);
        const Identity me{info.dwVolumeSerialNumber, info.nFileIndexHigh, info.nFileIndexLow};
        for (const auto& other : seen) {
            EXPECT_FALSE(other.volume == me.volume && other.high == me.high && other.low == me.low)
                << "two user folders are the same folder (a link to the host home?)";
        }
        seen.push_back(me);
    }
}

LRESULT CALLBACK PlainProc(HWND w, UINT m, WPARAM wp, LPARAM lp) { return DefWindowProcW(w, m, wp, lp); }

TEST(Sandbox, WindowWithChineseTitle) {
    wchar_t display[256] = {};
    // Without DISPLAY set the test is skipped instead of failing.
    if (!GetEnvironmentVariableW(L"DISPLAY", display, 256)) GTEST_SKIP() << "no X display";

    const wchar_t title[] = L"\u8D85\u7EA7U\u76D8 \u6D4B\u8BD5";
    WNDCLASSW wc{};
    wc.lpfnWndProc = PlainProc;
    wc.hInstance = GetModuleHandleW(nullptr);
    wc.lpszClassName = L"KelvarinSandboxTest";
    ASSERT_NE(RegisterClassW(&wc), 0);
    HWND w = CreateWindowExW(0, wc.lpszClassName, title, WS_OVERLAPPEDWINDOW, 0, 0, 320, 200, nullptr, nullptr,
                             wc.hInstance, nullptr);
    ASSERT_NE(w, nullptr);
    ShowWindow(w, SW_SHOW);
    wchar_t back[64] = {};
    GetWindowTextW(w, back, 64);
    EXPECT_EQ(std::wstring(back), title);
    // The ANSI view of the title goes through code page 936.
    char ansi[64] = {};
    GetWindowTextA(w, ansi, 64);
    // The expected bytes are the title's encoding under code page 936; under any other page the
    // comparison fails.
    EXPECT_EQ(std::string(ansi), "\xB3\xAC\xBC\xB6U\xC5\xCC \xB2\xE2\xCA\xD4");
    DestroyWindow(w);
    // Unregistering frees the class name, so a later run in the same process can register it
    // again.
    UnregisterClassW(wc.lpszClassName, wc.hInstance);
}

}  // namespace
