// The baseline of the start-up benchmark: the least a Win32 program does to
// show a window like ours - register a class, create, show and paint once,
// with the same Chinese texts in the same font and sizes as the main window
// (loading a CJK font is a large part of any Chinese window's first paint) -
// then it ends. With --stay it stays open (the idle benchmark's baseline).
// Built a second time with KV_BARE_COMMON_CONTROLS as bare_common_controls:
// the same window with common controls 6 (manifest, import, initialisation),
// the one start-up cost every program with themed controls pays, so the
// floor under the program's own time.
#include <windows.h>
#ifdef KV_BARE_COMMON_CONTROLS
#include <commctrl.h>
#endif

#include "StepLog.h"

namespace {

struct Text {
    int height;
    bool bold;
    int x, y;
    const wchar_t* text;
};

// The main window's texts: title, motto, page buttons, tabs, status line.
const Text kTexts[] = {
    {20, true, 92, 34, L"Kelvarin超级U盘装机工具"},   {12, false, 92, 70, L"一键制作启动U盘 · 一键重装系统"},
    {13, false, 20, 180, L"U盘启动"},                {13, false, 20, 259, L"系统重装"},
    {13, false, 20, 338, L"启动菜单"},               {13, false, 20, 417, L"装机软件"},
    {13, false, 20, 496, L"使用教程"},               {15, true, 200, 144, L"一键制作启动U盘"},
    {13, false, 130, 408, L"U盘模式  ISO模式  本地模式  启动热键"}, {11, false, 10, 580, L"目前为最新版"},
    {16, true, 240, 456, L"U盘模式"},                {12, false, 120, 498, L"(hd1) E: Kelvarin Stick (32.0 GB)"},
};

LRESULT CALLBACK Proc(HWND hwnd, UINT msg, WPARAM wp, LPARAM lp) {
    if (msg == WM_PAINT) {
        PAINTSTRUCT ps;
        HDC dc = BeginPaint(hwnd, &ps);
        FillRect(dc, &ps.rcPaint, static_cast<HBRUSH>(GetStockObject(WHITE_BRUSH)));
        SetBkMode(dc, TRANSPARENT);
        const int dpi = GetDeviceCaps(dc, LOGPIXELSY);
        for (const Text& t : kTexts) {
            HFONT font = CreateFontW(-MulDiv(t.height, dpi, 96), 0, 0, 0, t.bold ? FW_BOLD : FW_NORMAL, FALSE,
                                     FALSE, FALSE, DEFAULT_CHARSET, OUT_DEFAULT_PRECIS, CLIP_DEFAULT_PRECIS,
                                     ANTIALIASED_QUALITY, DEFAULT_PITCH | FF_SWISS, L"Microsoft YaHei");
            HGDIOBJ old = SelectObject(dc, font);
            RECT r{MulDiv(t.x, dpi, 96), MulDiv(t.y, dpi, 96), MulDiv(501, dpi, 96), MulDiv(t.y + 40, dpi, 96)};
            DrawTextW(dc, t.text, -1, &r, DT_LEFT | DT_SINGLELINE | DT_NOPREFIX);
            SelectObject(dc, old);
            DeleteObject(font);
        }
        EndPaint(hwnd, &ps);
        return 0;
    }
    if (msg == WM_DESTROY) PostQuitMessage(0);
    return DefWindowProcW(hwnd, msg, wp, lp);
}

}  // namespace

int WINAPI wWinMain(HINSTANCE instance, HINSTANCE, PWSTR, int) {
    const bench::Args args = bench::ParseArgs();
    bench::StepLog log(args.times);
    log.Mark("entry");
    if (args.exit_at_entry) ::ExitProcess(0);
#ifdef KV_BARE_COMMON_CONTROLS
    // The floor: common controls 6 loaded and started as the program does.
    INITCOMMONCONTROLSEX icc{sizeof(icc), ICC_STANDARD_CLASSES | ICC_WIN95_CLASSES};
    ::InitCommonControlsEx(&icc);
#endif
    WNDCLASSEXW wc{};
    wc.cbSize = sizeof(wc);
    wc.lpfnWndProc = Proc;
    wc.hInstance = instance;
    wc.hCursor = LoadCursorW(nullptr, IDC_ARROW);
    wc.lpszClassName = L"KvBareWindow";
    if (!RegisterClassExW(&wc)) return 1;
    HDC screen = GetDC(nullptr);
    const int dpi = GetDeviceCaps(screen, LOGPIXELSX);
    ReleaseDC(nullptr, screen);
    HWND hwnd = CreateWindowExW(WS_EX_APPWINDOW, wc.lpszClassName, L"bare", WS_POPUP | WS_SYSMENU, 100, 100,
                                MulDiv(501, dpi, 96), MulDiv(640, dpi, 96), nullptr, nullptr, instance, nullptr);
    if (!hwnd) return 1;
    log.Mark("window created");
    ShowWindow(hwnd, SW_SHOW);
    UpdateWindow(hwnd);
    GdiFlush();
    log.Mark("first paint");
    if (!args.stay_ms) return 0;
    SetTimer(hwnd, 1, args.stay_ms, nullptr);
    MSG msg;
    while (GetMessageW(&msg, nullptr, 0, 0) > 0) {
        if (msg.message == WM_TIMER && msg.hwnd == hwnd) break;
        DispatchMessageW(&msg);
    }
    return 0;
}
