// RAII owners of Win32 handles: each closes exactly once, and a handle is
// really gone when its owner is.
#include "base/Handle.h"
#include "base/Thread.h"

#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <vector>

namespace kv {
namespace {

using namespace std::chrono_literals;

// ---- the generic owner, with a resource that records its closes ----

struct CountingTraits {
    using Type = int;
    // The value an owner holds when it owns nothing; Put hands out a slot holding it.
    static int Empty() noexcept { return 0; }
    // Only positive values count as owned, so 0 and -1 are never closed.
    static bool IsValid(int v) noexcept { return v > 0; }
    // Appends each close in order, so tests can check both what closed and when.
    static void Close(int v) noexcept { closed.push_back(v); }
    static inline std::vector<int> closed;
};
using Counted = UniqueResource<CountingTraits>;

class UniqueResourceTest : public ::testing::Test {
protected:
    // The log is static and shared by every Counted, so each test starts by emptying it.
    void SetUp() override { CountingTraits::closed.clear(); }
    static const std::vector<int>& Closed() { return CountingTraits::closed; }
};

TEST_F(UniqueResourceTest, ClosesOnceWhenOwnerGoes) {
    { Counted a(5); }
    EXPECT_EQ(Closed(), std::vector<int>{5});
    { Counted empty; Counted invalid(-1); }
    // The empty and the -1 owners close nothing at scope end; only the valid 5 was ever closed.
    EXPECT_EQ(Closed(), std::vector<int>{5});
}

TEST_F(UniqueResourceTest, MoveTransfersOwnership) {
    {
        Counted a(1);
        Counted b(std::move(a));
        EXPECT_FALSE(a);
        EXPECT_EQ(b.Get(), 1);
        Counted c(2);
        c = std::move(b);  // c's old resource closes now
        EXPECT_EQ(Closed(), std::vector<int>{2});
        EXPECT_FALSE(b);
        c = std::move(c);  // self-move keeps it
        EXPECT_EQ(c.Get(), 1);
        EXPECT_EQ(Closed(), std::vector<int>{2});
    }
    // At scope end c closes 1. The moved-from a and b close nothing, so the log reads 2 then 1.
    EXPECT_EQ(Closed(), (std::vector<int>{2, 1}));
}

TEST_F(UniqueResourceTest, ResetReleaseAndPut) {
    Counted a(3);
    a.Reset(3);  // the same resource: must not be closed under us
    EXPECT_TRUE(Closed().empty());
    a.Reset(4);
    EXPECT_EQ(Closed(), std::vector<int>{3});
    // Release hands back 4 without closing it: the log stays {3} and the owner becomes empty.
    EXPECT_EQ(a.Release(), 4);
    EXPECT_FALSE(a);
    a.Reset(6);
    int* slot = a.Put();  // closes 6, hands out an empty slot
    EXPECT_EQ(Closed(), (std::vector<int>{3, 6}));
    EXPECT_EQ(*slot, 0);
    *slot = 7;
    EXPECT_EQ(a.Get(), 7);
}

// ---- the Windows owners ----

bool HandleIsOpen(HANDLE h) {
    // GetHandleInformation fails on a handle value that is no longer open, which is how these
    // tests tell that an owner really closed it.
    DWORD flags = 0;
    return GetHandleInformation(h, &flags) != FALSE;
}

TEST(UniqueHandleTest, BothFailureValuesAreEmpty) {
    // Win32 reports failure as either value depending on the call, so the owner must treat both as
    // empty and never close them.
    for (const HANDLE h : {static_cast<HANDLE>(nullptr), INVALID_HANDLE_VALUE}) {
        UniqueHandle owner(h);
        EXPECT_FALSE(owner);
    }
    // CreateFileW reports failure as INVALID_HANDLE_VALUE, not nullptr.
    UniqueHandle file(CreateFileW(L"C:\\kelvarin-no-such-folder\\x.bin", GENERIC_READ, 0, nullptr, OPEN_EXISTING,
                                  FILE_ATTRIBUTE_NORMAL, nullptr));
    EXPECT_FALSE(file);
}

TEST(UniqueHandleTest, HandleIsClosedWhenOwnerGoes) {
    HANDLE raw = nullptr;
    {
        UniqueHandle event(CreateEventW(nullptr, TRUE, FALSE, nullptr));
        ASSERT_TRUE(event);
        raw = event.Get();
        EXPECT_TRUE(HandleIsOpen(raw));
    }
    // raw was kept past its owner only to query it. The owner closed the event on leaving the
    // block.
    EXPECT_FALSE(HandleIsOpen(raw));
}

TEST(UniqueHandleTest, MovedHandleStaysOpenUntilItsLastOwner) {
    UniqueHandle first(CreateEventW(nullptr, TRUE, FALSE, nullptr));
    const HANDLE raw = first.Get();
    UniqueHandle second;
    {
        UniqueHandle middle(std::move(first));
        second = std::move(middle);
    }
    // The handle passed through middle by two moves; middle's end must not close what it no longer
    // owns.
    EXPECT_TRUE(HandleIsOpen(raw));
    EXPECT_EQ(second.Get(), raw);
    // Reset with no argument closes the held handle at once.
    second.Reset();
    EXPECT_FALSE(HandleIsOpen(raw));
}

TEST(UniqueHandleTest, PutReceivesAnOutParameter) {
    UniqueHandle original(CreateEventW(nullptr, TRUE, FALSE, nullptr));
    UniqueHandle copy;
    // Put gives DuplicateHandle the address to write the new handle into, so the copy is owned as
    // soon as the call returns.
    ASSERT_TRUE(DuplicateHandle(GetCurrentProcess(), original.Get(), GetCurrentProcess(), copy.Put(), 0, FALSE,
                                DUPLICATE_SAME_ACCESS));
    ASSERT_TRUE(copy);
    const HANDLE raw = copy.Get();
    EXPECT_NE(raw, original.Get());
    // A second Put closes the duplicate it held; the original, a separate handle, stays open.
    copy.Put();
    EXPECT_FALSE(HandleIsOpen(raw));
    EXPECT_TRUE(HandleIsOpen(original.Get()));
}

// A folder of the test's own under the temp folder.
std::wstring MakeSandbox() {
    wchar_t temp[MAX_PATH];
    GetTempPathW(MAX_PATH, temp);
    // The process id keeps concurrent test runs from sharing a folder.
    std::wstring dir = std::wstring(temp) + L"kv-handle-test-" + std::to_wstring(GetCurrentProcessId());
    CreateDirectoryW(dir.c_str(), nullptr);
    return dir;
}

TEST(UniqueFindHandleTest, EmptyIsInvalidHandleValueAndSearchWorks) {
    UniqueFindHandle none;
    // The find owner's empty value is INVALID_HANDLE_VALUE, the failure value of FindFirstFileW,
    // not null.
    EXPECT_EQ(none.Get(), INVALID_HANDLE_VALUE);
    EXPECT_FALSE(none);

    const std::wstring dir = MakeSandbox();
    const std::wstring file = dir + L"\\a.txt";
    { UniqueHandle f(CreateFileW(file.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, 0, nullptr)); }
    WIN32_FIND_DATAW data{};
    {
        UniqueFindHandle found(FindFirstFileW((dir + L"\\*.txt").c_str(), &data));
        ASSERT_TRUE(found);
        EXPECT_EQ(std::wstring(data.cFileName), L"a.txt");
        UniqueFindHandle moved(std::move(found));
        EXPECT_FALSE(found);
        EXPECT_FALSE(FindNextFileW(moved.Get(), &data));  // the only match
        EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_NO_MORE_FILES));
    }
    // The search handle is closed, so the folder can go.
    EXPECT_TRUE(DeleteFileW(file.c_str()));
    EXPECT_TRUE(RemoveDirectoryW(dir.c_str()));
    // A search in a folder that no longer exists fails, and the owner stays empty.
    UniqueFindHandle missing(FindFirstFileW((dir + L"\\*").c_str(), &data));
    EXPECT_FALSE(missing);
}

TEST(RegKeyTest, KeyIsClosedWhenOwnerGoes) {
    HKEY raw = nullptr;
    {
        RegKey key;
        // The Software key is opened only because it exists for every user; Put receives the
        // opened key.
        ASSERT_EQ(RegOpenKeyExW(HKEY_CURRENT_USER, L"Software", 0, KEY_READ, key.Put()), ERROR_SUCCESS);
        ASSERT_TRUE(key);
        raw = key.Get();
        DWORD subkeys = 0;
        EXPECT_EQ(RegQueryInfoKeyW(raw, nullptr, nullptr, nullptr, &subkeys, nullptr, nullptr, nullptr, nullptr,
                                   nullptr, nullptr, nullptr),
                  ERROR_SUCCESS);
    }
    DWORD subkeys = 0;
    // After the owner's scope the same HKEY value no longer answers queries, so the key was
    // closed.
    EXPECT_NE(RegQueryInfoKeyW(raw, nullptr, nullptr, nullptr, &subkeys, nullptr, nullptr, nullptr, nullptr,
                               nullptr, nullptr, nullptr),
              ERROR_SUCCESS);
}

TEST(UniqueLibraryTest, LibraryIsUnloadedWhenOwnerGoes) {
    // A system library the test program does not link, loaded by full path.
    wchar_t system[MAX_PATH];
    ASSERT_GT(GetSystemDirectoryW(system, MAX_PATH), 0u);
    const std::wstring path = std::wstring(system) + L"\\msacm32.dll";
    // Precondition: the library must not already be loaded, or unloading could not be observed.
    ASSERT_EQ(GetModuleHandleW(L"msacm32.dll"), nullptr);
    {
        UniqueLibrary lib(LoadLibraryW(path.c_str()));
        ASSERT_TRUE(lib);
        EXPECT_NE(GetProcAddress(lib.Get(), "acmGetVersion"), nullptr);
        UniqueLibrary moved(std::move(lib));
        EXPECT_NE(GetModuleHandleW(L"msacm32.dll"), nullptr);
    }
    // The move left a single owner, so the library was freed and GetModuleHandleW no longer finds
    // it.
    EXPECT_EQ(GetModuleHandleW(L"msacm32.dll"), nullptr);
}

TEST(LocalMemoryTest, HoldsWhatFormatMessageAllocates) {
    LocalMemory text;
    const DWORD n = FormatMessageW(FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_SYSTEM |
                                       FORMAT_MESSAGE_IGNORE_INSERTS,
                                   nullptr, ERROR_ACCESS_DENIED, 0, reinterpret_cast<LPWSTR>(text.Put()), 0, nullptr);
    ASSERT_GT(n, 0u);
    ASSERT_TRUE(text);
    // n is the character count FormatMessageW returns, used as the length because the text is read
    // straight from the buffer.
    EXPECT_GT(std::wstring(text.As<wchar_t>(), n).size(), 0u);
    LocalMemory moved(std::move(text));
    EXPECT_FALSE(text);
    EXPECT_NE(moved.As<wchar_t>(), nullptr);
}

// COM state is per thread; each case runs on a fresh thread.
HRESULT ApartmentState() {
    APTTYPE type;
    APTTYPEQUALIFIER qualifier;
    // CO_E_NOTINITIALIZED means this thread has no COM initialisation in effect; S_OK means at
    // least one is still in effect.
    return CoGetApartmentType(&type, &qualifier);
}

void OnFreshThread(const std::function<void()>& body) {
    // The body runs on the new thread, so apartment state left by other tests or by the test
    // runner's thread cannot leak in.
    Thread t;
    ASSERT_TRUE(t.Start(body));
    ASSERT_TRUE(t.Join(30s));
    EXPECT_EQ(t.ErrorText(), "");
}

TEST(ComInitTest, UninitialisesExactlyForSuccessIncludingSFalse) {
    OnFreshThread([] {
        EXPECT_EQ(ApartmentState(), CO_E_NOTINITIALIZED);
        {
            ComInit first;
            EXPECT_TRUE(first.Ok());
            EXPECT_EQ(first.Result(), S_OK);
            {
                ComInit again;  // already initialised: S_FALSE, still owes an uninit
                EXPECT_TRUE(again.Ok());
                EXPECT_EQ(again.Result(), S_FALSE);
            }
            // The inner S_FALSE owner uninitialised once, but the outer init still holds the
            // apartment.
            EXPECT_EQ(ApartmentState(), S_OK);
            {
                ComInit other_model(COINIT_MULTITHREADED);  // refused: owes nothing
                EXPECT_FALSE(other_model.Ok());
                EXPECT_EQ(other_model.Result(), RPC_E_CHANGED_MODE);
            }
            EXPECT_EQ(ApartmentState(), S_OK) << "a failed init was undone";
        }
        EXPECT_EQ(ApartmentState(), CO_E_NOTINITIALIZED) << "an S_FALSE init was not undone";
    });
}

TEST(ComInitTest, MovedInitUninitialisesOnce) {
    OnFreshThread([] {
        {
            ComInit a;
            ASSERT_TRUE(a.Ok());
            ComInit b(std::move(a));
            EXPECT_FALSE(a.Ok());
            EXPECT_TRUE(b.Ok());
            ComInit c(COINIT_MULTITHREADED);  // fails: apartment already chosen
            c = std::move(b);                  // c owed nothing before
            EXPECT_TRUE(c.Ok());
            // Only c owes an uninit now, since a and b were emptied by moves, so leaving the block
            // uninitialises exactly once.
            EXPECT_EQ(ApartmentState(), S_OK);
        }
        EXPECT_EQ(ApartmentState(), CO_E_NOTINITIALIZED);
    });
}

TEST(WinEventTest, ResetModesThroughTheWin32Handle) {
    struct Case {
        WinEvent::Mode mode;
        bool still_set_after_wait;
    };
    // A manual-reset event stays signalled after a successful wait; an auto-reset event is
    // consumed by it.
    for (const Case& c : {Case{WinEvent::Mode::ManualReset, true}, Case{WinEvent::Mode::AutoReset, false}}) {
        SCOPED_TRACE(c.mode == WinEvent::Mode::ManualReset ? "manual" : "auto");
        WinEvent e(c.mode);
        ASSERT_TRUE(e.Valid());
        EXPECT_FALSE(e.Wait(0ms));
        e.Set();
        // The raw Win32 handle sees the same signalled state, so Handle exposes the real event.
        EXPECT_EQ(WaitForSingleObject(e.Handle(), 0), WAIT_OBJECT_0);
        EXPECT_EQ(e.Wait(0ms), c.still_set_after_wait);
        e.Set();
        e.Reset();
        // Set then Reset leaves the event unsignalled in both modes.
        EXPECT_FALSE(e.Wait(1ms));
    }
}

TEST(WaitMillisecondsTest, ConvertsTimeoutsForWin32Waits) {
    // kWaitForever maps to INFINITE, and a negative timeout clamps to 0, an immediate check.
    EXPECT_EQ(WaitMilliseconds(kWaitForever), INFINITE);
    EXPECT_EQ(WaitMilliseconds(-5ms), 0u);
    EXPECT_EQ(WaitMilliseconds(250ms), 250u);
    // A duration equal to INFINITE milliseconds is capped one below it, so it cannot turn into an
    // endless wait.
    EXPECT_EQ(WaitMilliseconds(std::chrono::milliseconds(INFINITE)), INFINITE - 1);  // finite stays finite
}

}  // namespace
}  // namespace kv
