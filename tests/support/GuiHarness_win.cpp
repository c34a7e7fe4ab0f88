#include "support/GuiHarness.h"

#include <gtest/gtest.h>

#include <cstdlib>

#include "base/Win.h"
#include "controls/Gdip_win.h"

namespace kv::test {
namespace {

bool PngEncoder(CLSID* clsid) {
    UINT count = 0, bytes = 0;
    if (Gdiplus::GetImageEncodersSize(&count, &bytes) != Gdiplus::Ok || bytes == 0) return false;
    std::vector<unsigned char> buffer(bytes);
    auto* codecs = reinterpret_cast<Gdiplus::ImageCodecInfo*>(buffer.data());
    if (Gdiplus::GetImageEncoders(count, bytes, codecs) != Gdiplus::Ok) return false;
    for (UINT i = 0; i < count; ++i)
        if (std::wstring(codecs[i].MimeType) == L"image/png") {
            *clsid = codecs[i].Clsid;
            return true;
        }
    return false;
}

}  // namespace

void PumpMessages() {
    MSG msg;
    while (::PeekMessageW(&msg, nullptr, 0, 0, PM_REMOVE)) {
        ::TranslateMessage(&msg);
        ::DispatchMessageW(&msg);
    }
}

Capture CaptureClient(HWND hwnd, bool repaint) {
    Capture cap;
    RECT rc;
    if (!hwnd || !::GetClientRect(hwnd, &rc) || rc.right <= 0 || rc.bottom <= 0) return cap;
    if (repaint) ::RedrawWindow(hwnd, nullptr, nullptr, RDW_INVALIDATE | RDW_ERASE | RDW_ALLCHILDREN | RDW_UPDATENOW);
    // Everything a top-level window and its children show lies on one window
    // surface under Wine, so its DC reads children too (PrintWindow does not).
    HDC src = ::GetDC(hwnd);
    HDC mem = ::CreateCompatibleDC(src);
    BITMAPINFO bi{};
    bi.bmiHeader.biSize = sizeof(bi.bmiHeader);
    bi.bmiHeader.biWidth = rc.right;
    bi.bmiHeader.biHeight = -rc.bottom;
    bi.bmiHeader.biPlanes = 1;
    bi.bmiHeader.biBitCount = 32;
    bi.bmiHeader.biCompression = BI_RGB;
    void* bits = nullptr;
    HBITMAP dib = ::CreateDIBSection(mem, &bi, DIB_RGB_COLORS, &bits, nullptr, 0);
    if (dib && bits) {
        HGDIOBJ old = ::SelectObject(mem, dib);
        ::BitBlt(mem, 0, 0, rc.right, rc.bottom, src, 0, 0, SRCCOPY);
        ::GdiFlush();
        cap.width = rc.right;
        cap.height = rc.bottom;
        const auto* p = static_cast<const std::uint32_t*>(bits);
        cap.pixels.assign(p, p + static_cast<std::size_t>(cap.width) * cap.height);
        for (auto& px : cap.pixels) px &= 0x00FFFFFF;
        ::SelectObject(mem, old);
    }
    if (dib) ::DeleteObject(dib);
    ::DeleteDC(mem);
    ::ReleaseDC(hwnd, src);
    return cap;
}

std::string ScreenshotFolder() {
    wchar_t path[MAX_PATH];
    const DWORD n = ::GetModuleFileNameW(nullptr, path, MAX_PATH);
    std::wstring dir(path, n);
    dir = dir.substr(0, dir.find_last_of(L"\\/") + 1) + L"screenshots";
    ::CreateDirectoryW(dir.c_str(), nullptr);
    return FromWide(dir);
}

std::string SaveScreenshot(HWND hwnd, const std::string& name) {
    const Capture cap = CaptureClient(hwnd);
    CLSID png;
    if (!cap.ok() || !controls::EnsureGdiplus() || !PngEncoder(&png)) return {};
    std::vector<std::uint32_t> opaque(cap.pixels);
    for (auto& px : opaque) px |= 0xFF000000;
    Gdiplus::Bitmap bmp(cap.width, cap.height, cap.width * 4, PixelFormat32bppARGB,
                        reinterpret_cast<BYTE*>(opaque.data()));
    const std::string path = ScreenshotFolder() + "\\" + name + ".png";
    if (bmp.Save(ToWide(path).c_str(), &png, nullptr) != Gdiplus::Ok) return {};
    return path;
}

int ColorDistance(std::uint32_t a, std::uint32_t b) {
    const int dr = static_cast<int>((a >> 16) & 0xFF) - static_cast<int>((b >> 16) & 0xFF);
    const int dg = static_cast<int>((a >> 8) & 0xFF) - static_cast<int>((b >> 8) & 0xFF);
    const int db = static_cast<int>(a & 0xFF) - static_cast<int>(b & 0xFF);
    return std::abs(dr) + std::abs(dg) + std::abs(db);
}

HostWindow::HostWindow(int client_width, int client_height, const wchar_t* title) {
    white_ = ::CreateSolidBrush(RGB(255, 255, 255));
    const DWORD style = WS_OVERLAPPED | WS_CAPTION | WS_SYSMENU | WS_CLIPCHILDREN;
    RECT r{0, 0, client_width, client_height};
    ::AdjustWindowRectEx(&r, style, FALSE, 0);
    const WindowClass window_class{L"KvTestHost", 0, ::LoadCursorW(nullptr, IDC_ARROW),
                                   static_cast<HBRUSH>(::GetStockObject(WHITE_BRUSH))};
    if (!CreateHandle(window_class, 0, title, style, 40, 40, r.right - r.left, r.bottom - r.top, nullptr)) return;
    ::ShowWindow(Handle(), SW_SHOW);
    ::UpdateWindow(Handle());
}

HostWindow::~HostWindow() {
    DestroyHandle();
    if (white_) ::DeleteObject(white_);
    PumpMessages();
}

LRESULT HostWindow::Message(UINT msg, WPARAM wp, LPARAM lp) {
    if (msg == WM_COMMAND) {
        commands.push_back({LOWORD(wp), HIWORD(wp)});
        return 0;
    }
    if (msg == WM_CTLCOLORBTN || msg == WM_CTLCOLORSTATIC) return reinterpret_cast<LRESULT>(white_);
    return Window::Message(msg, wp, lp);
}

void ClickAt(HWND hwnd, int x, int y) {
    const LPARAM at = MAKELPARAM(x, y);
    ::SendMessageW(hwnd, WM_MOUSEMOVE, 0, at);
    ::SendMessageW(hwnd, WM_LBUTTONDOWN, MK_LBUTTON, at);
    ::SendMessageW(hwnd, WM_LBUTTONUP, 0, at);
}

bool ServeUntil(const std::function<bool()>& pred, ULONGLONG guard_ms) {
    const ULONGLONG end = ::GetTickCount64() + guard_ms;
    while (!pred()) {
        if (::GetTickCount64() > end) return pred();
        PumpMessages();
        ::MsgWaitForMultipleObjects(0, nullptr, FALSE, 20, QS_ALLINPUT);
    }
    return true;
}

bool WaitUntil(const std::function<bool()>& pred) {
    for (int i = 0; i < 1000; ++i) {
        if (pred()) return true;
        ::Sleep(10);
    }
    return pred();
}

void ChooseInMenu(HWND menu, HWND owner, int downs) {
    EXPECT_TRUE(WaitUntil([menu] { return ::IsWindowVisible(menu) != FALSE; }));
    for (int i = 0; i < downs; ++i) ::PostMessageW(owner, WM_KEYDOWN, VK_DOWN, 0);
    ::PostMessageW(owner, WM_KEYDOWN, VK_RETURN, 0);
    EXPECT_TRUE(WaitUntil([menu] { return !::IsWindowVisible(menu); })) << "the menu stayed open";
}

std::string WindowText(HWND hwnd) {
    wchar_t buf[512] = {};
    ::GetWindowTextW(hwnd, buf, 512);
    return FromWide(buf);
}

namespace {

// The watcher's waits are hang guards, never timings: how long it waits for
// its window to come, and then for the modal loop to end after the test
// answered it.
bool PollFor(std::chrono::milliseconds limit, const std::function<bool()>& pred) {
    for (std::chrono::milliseconds waited{0}; waited < limit; waited += std::chrono::milliseconds(10)) {
        if (pred()) return true;
        ::Sleep(10);
    }
    return pred();
}

std::wstring ClassOf(HWND hwnd) {
    wchar_t name[128] = {};
    ::GetClassNameW(hwnd, name, 128);
    return name;
}

constexpr wchar_t kMenuClass[] = L"#32768";
constexpr wchar_t kDialogClass[] = L"#32770";

std::string Describe(HWND hwnd) {
    return "\"" + WindowText(hwnd) + "\" (class " + FromWide(ClassOf(hwnd)) + ")";
}

std::string DescribeClass(const std::wstring& cls) {
    if (cls == kDialogClass) return "a dialog or message box (class #32770)";
    if (cls == kMenuClass) return "a menu (class #32768)";
    return "a window of class " + FromWide(cls);
}

struct ThreadWindows {
    std::wstring cls;  // empty: every window that holds the thread in a modal loop
    std::vector<HWND> found;
};

// A lambda cannot be a 32-bit stdcall callback.
BOOL CALLBACK CollectWindow(HWND hwnd, LPARAM param) {
    auto* w = reinterpret_cast<ThreadWindows*>(param);
    if (!::IsWindowVisible(hwnd)) return TRUE;
    const std::wstring cls = ClassOf(hwnd);
    if (w->cls.empty()) {
        // Menus, dialogs and any window whose owner it disabled: the shapes
        // of a modal loop.
        HWND owner = ::GetWindow(hwnd, GW_OWNER);
        if (cls == kMenuClass || cls == kDialogClass || (owner && !::IsWindowEnabled(owner))) w->found.push_back(hwnd);
    } else if (cls == w->cls) {
        w->found.push_back(hwnd);
    }
    return TRUE;
}

// The visible top-level windows of `thread` of that class (empty: the modal ones).
std::vector<HWND> WindowsOf(DWORD thread, const std::wstring& cls) {
    ThreadWindows w{cls, {}};
    ::EnumThreadWindows(thread, &CollectWindow, reinterpret_cast<LPARAM>(&w));
    return w.found;
}

// Asks the modal loop `hwnd` holds its thread in to end, from another thread:
// a menu ends on a cancel-mode message; a dialog (a message box without a
// cancel button ignores WM_CLOSE) is ended as its own code would end it;
// anything else is closed.
void EndModal(HWND hwnd, bool force) {
    if (ClassOf(hwnd) == kMenuClass) {
        ::PostMessageW(hwnd, WM_CANCELMODE, 0, 0);
        return;
    }
    if (force && ClassOf(hwnd) == kDialogClass) {
        ::EndDialog(hwnd, IDCANCEL);
        ::PostMessageW(hwnd, WM_NULL, 0, 0);  // wakes the dialog's loop to see it ended
    }
    ::PostMessageW(hwnd, WM_CLOSE, 0, 0);
}

}  // namespace

ModalWatcher::ModalWatcher(const wchar_t* window_class, std::function<void(HWND)> work,
                           std::chrono::milliseconds guard) {
    const DWORD owner_thread = ::GetCurrentThreadId();
    thread_ = std::thread([this, cls = std::wstring(window_class), owner_thread, work = std::move(work), guard] {
        const std::string waited = std::to_string(guard.count()) + " ms";
        HWND dialog = nullptr;
        const bool appeared = PollFor(guard, [&] {
            const auto found = WindowsOf(owner_thread, cls);
            dialog = found.empty() ? nullptr : found.front();
            return dialog != nullptr;
        });
        if (!appeared) {
            // The test thread may be held by another modal loop than the one
            // expected (a message box instead of a menu): end it, or the test
            // would hang until the run is killed.
            std::string held;
            for (HWND other : WindowsOf(owner_thread, L"")) {
                held += (held.empty() ? "" : ", ") + Describe(other);
                EndModal(other, true);
            }
            ADD_FAILURE() << "gave up waiting for " << DescribeClass(cls) << " on the test thread after " << waited
                          << (held.empty() ? std::string() : "; ended the modal loop of " + held + " instead");
            return;
        }
        found_ = true;
        const std::string what = Describe(dialog);
        work(dialog);
        // What the test did not answer is closed, so a failing test never hangs.
        if (::IsWindow(dialog) && ::IsWindowVisible(dialog)) EndModal(dialog, false);
        auto gone = [&] { return !::IsWindow(dialog) || !::IsWindowVisible(dialog); };
        if (!PollFor(guard, gone)) {
            ADD_FAILURE() << what << " was still open " << waited << " after the test worked it; ending its modal loop";
            EndModal(dialog, true);
            if (!PollFor(guard, gone)) {
                // Every modal loop ends on WM_QUIT (and posts it again for the
                // outer loop): the last resort, which later tests may feel.
                ADD_FAILURE() << what << " did not end either; sending the test thread WM_QUIT";
                ::PostThreadMessageW(owner_thread, WM_QUIT, 0, 0);
            }
        }
    });
}

ModalWatcher::~ModalWatcher() {
    if (thread_.joinable()) thread_.join();
}

}  // namespace kv::test
