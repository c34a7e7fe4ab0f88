// demo-world.exe: the helper of the demo world that scripts/run starts the
// program in. It runs inside the demo's Wine prefix:
//
//   demo-world make WORLD
//       Makes the disk-image world in the folder WORLD (a Windows path) and
//       leaves it there for the program: disk 0, the system disk standing for
//       C:, and disk 1, an 8 GiB USB stick with one FAT32 partition, lettered
//       D: by the mount manager.
//   demo-world settings HOME KIT [TOOL...]
//       Points the program in the folder HOME at the update service whose
//       kit lies at the address KIT (".../kit/", the folder above v1/), as
//       an online edition; each TOOL (a path below HOME, "Data\Bin\GDisk32.exe")
//       is entered into the hash list with its fingerprint, as the program
//       does for a file it installed itself.
//   demo-world window [--wait SEC] [--components] [--make] [--screenshot FILE] [--close]
//       Waits for the program's main window, then: --components answers the
//       first start's offer to download every component with OK and waits
//       for the end message; --make clicks the stick page's make button as
//       a user would, confirms its question, prints the page's status line
//       as it moves and waits for the success question (answered No: no
//       tutorial); --screenshot saves the window as a PNG; --close closes
//       the window and waits until it is gone. Any other message box fails
//       the run; every box seen is printed.
//
// Exit code 0 when everything asked for happened, 1 otherwise, 2 for a
// wrong command line.
#include <windows.h>

#include <charconv>
#include <cstdio>
#include <string>
#include <vector>

#include "base/File.h"
#include "base/Fingerprint.h"
#include "base/Handle.h"
#include "base/IniFile.h"
#include "base/Path.h"
#include "base/Text.h"
#include "base/Win.h"
#include "controls/Gdip_win.h"
#include "shell/HashList.h"
#include "shell/Startup.h"
#include "world/DiskWorld.h"

namespace kv::demo {
namespace {

constexpr std::int64_t kGiB = 1ll << 30;

void Say(const std::string& line) {
    // The console takes UTF-8 bytes as they are; the script reads them so.
    std::fwrite(line.data(), 1, line.size(), stdout);
    std::fputc('\n', stdout);
    std::fflush(stdout);
}

int Fail(const std::string& why) {
    Say("demo-world: " + why);
    return 1;
}

// --- make ---

int MakeWorld(const std::string& folder) {
    if (!ForceDirectories(folder)) return Fail("cannot make " + folder);
    world::TestWorld w(folder);
    if (!w.ok()) return Fail("cannot start a world in " + folder);
    // The system disk is as large as a small SSD; its image is sparse, and
    // nothing in the demo reads it whole.
    if (auto system = w.AddSystemDisk(120 * kGiB); !system) return Fail("system disk: " + system.error);
    world::DiskDescription stick;
    stick.number = 1;
    stick.size = 8 * kGiB;
    stick.removable = true;
    stick.bus = 7;
    stick.partitions = {world::MbrPart(0x0C, "FAT32", "KINGSTON", 0, "D")};
    if (auto added = w.AddDisk(stick); !added) return Fail("stick: " + added.error);
    w.Keep();
    const auto state = w.State();
    if (!state) return Fail(state.error);
    for (const world::DiskState& d : state->disks) {
        std::string line = "disk " + std::to_string(d.number) + ": " + (d.vendor.empty() ? "" : d.vendor + " ") +
                           d.product + ", " + std::to_string(d.size) + " bytes" + (d.removable ? ", removable" : "");
        for (const world::PartitionState& p : d.partitions)
            line += "; partition " + std::to_string(p.number) + " " + p.fs +
                    (p.letter.empty() ? std::string() : " " + p.letter + ":") + (p.system ? " (C: of the prefix)" : "");
        Say(line);
    }
    return 0;
}

// --- settings ---

int WriteSettings(const std::string& home_arg, const std::string& kit, const std::vector<std::string>& tools) {
    const std::string home = IncludeTrailingBackslash(home_arg);
    if (!ForceDirectories(home + "Data")) return Fail("cannot make " + home + "Data");
    IniFile ini(home + "Data\\Config");
    // An online edition: it asks the update service for its components. The
    // service here answers over plain HTTP only, which serves components
    // (checked by their fingerprints) but never a program update.
    for (Status s : {ini.WriteBool("Config", "General", true), ini.WriteString("Services", "UpdateServer", kit),
                     ini.WriteString("Services", "UpdateFallback", kit),
                     ini.WriteString("Services", "ProbeAddress", kit + "v1/update.json")})
        if (!s) return Fail("settings: " + s.error);

    const std::string hash_file = home + "Data\\Hash";
    HashListDoc list;
    if (const auto bytes = ReadFileBytes(hash_file)) list = HashListDoc::Parse(*bytes);
    for (const std::string& tool : tools) {
        const std::string fingerprint = FileFingerprint(home + tool);
        if (fingerprint.empty()) return Fail("no fingerprint of " + home + tool);
        list.Set(tool, fingerprint);
    }
    if (Status s = WriteFileAtomic(hash_file, list.Serialize()); !s) return Fail("hash list: " + s.error);
    Say("settings: " + home + "Data\\Config -> " + kit + "; hash list: " + std::to_string(tools.size()) +
        " file(s) entered");
    return 0;
}

// --- window ---

std::string TextOf(HWND w) {
    // WM_GETTEXT is carried across processes; a hung window gives "".
    wchar_t buf[4096] = {};
    DWORD_PTR got = 0;
    if (!::SendMessageTimeoutW(w, WM_GETTEXT, 4096, reinterpret_cast<LPARAM>(buf), SMTO_ABORTIFHUNG, 5000, &got))
        return {};
    return FromWide(std::wstring(buf, static_cast<std::size_t>(got)));
}

struct BoxSearch {
    DWORD process = 0;
    HWND found = nullptr;
};

BOOL CALLBACK FindBox(HWND w, LPARAM lp) {
    auto* search = reinterpret_cast<BoxSearch*>(lp);
    DWORD pid = 0;
    ::GetWindowThreadProcessId(w, &pid);
    wchar_t cls[64] = {};
    ::GetClassNameW(w, cls, 64);
    if (pid == search->process && ::IsWindowVisible(w) && std::wstring(cls) == L"#32770") {
        search->found = w;
        return FALSE;
    }
    return TRUE;
}

// A system message box of the program's process that shows its text.
HWND ProgramBox(DWORD process) {
    BoxSearch search{process, nullptr};
    ::EnumWindows(&FindBox, reinterpret_cast<LPARAM>(&search));
    if (!search.found || TextOf(::GetDlgItem(search.found, 0xFFFF)).empty()) return nullptr;
    return search.found;
}

HWND MainWindow() {
    HWND w = ::FindWindowW(kMainWindowClass, nullptr);
    return w && ::IsWindowVisible(w) ? w : nullptr;
}

// Waits up to `guard_ms` for pred(); its last answer.
template <class Pred>
bool WaitFor(Pred pred, ULONGLONG guard_ms) {
    const ULONGLONG end = ::GetTickCount64() + guard_ms;
    while (!pred()) {
        if (::GetTickCount64() > end) return pred();
        ::Sleep(100);
    }
    return true;
}

// The first start of an online edition offers to download every component
// (the service answered and the program folder has none); OK fetches them
// from the service, and a message says when they are in.
int AnswerComponents(DWORD process, ULONGLONG guard_ms) {
    bool offered = false;
    const ULONGLONG end = ::GetTickCount64() + guard_ms;
    while (::GetTickCount64() < end) {
        HWND box = ProgramBox(process);
        if (!box) {
            ::Sleep(200);
            continue;
        }
        const std::string text = TextOf(::GetDlgItem(box, 0xFFFF));
        Say("message: " + text);
        if (ContainsText(text, "建议您下载核心组件")) {
            offered = true;
            ::PostMessageW(box, WM_COMMAND, IDOK, 0);
        } else if (ContainsText(text, "程序所有组件下载完成") || ContainsText(text, "程序所有组件已经存在")) {
            ::PostMessageW(box, WM_COMMAND, IDOK, 0);
            WaitFor([box] { return !::IsWindow(box); }, 30000);
            Say(ContainsText(text, "已经存在") ? "components: already there"
                : offered                      ? "components: offered and downloaded"
                                               : "components: downloaded");
            return 0;
        } else {
            return Fail("unexpected message box");
        }
        WaitFor([box] { return !::IsWindow(box); }, 30000);
    }
    return Fail(offered ? "the component download never ended" : "the component offer never came");
}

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

// The window as the screen shows it (with whatever lies over it, such as
// its own message boxes). Another process's window cannot be asked to
// paint into our DC, but the screen's DC reads what the X server shows.
int SaveScreenshot(HWND window, const std::string& file) {
    RECT r;
    if (!::GetWindowRect(window, &r) || r.right <= r.left || r.bottom <= r.top) return Fail("no window area");
    const int width = r.right - r.left, height = r.bottom - r.top;
    HDC screen = ::GetDC(nullptr);
    HDC mem = ::CreateCompatibleDC(screen);
    BITMAPINFO bi{};
    bi.bmiHeader.biSize = sizeof(bi.bmiHeader);
    bi.bmiHeader.biWidth = width;
    bi.bmiHeader.biHeight = -height;
    bi.bmiHeader.biPlanes = 1;
    bi.bmiHeader.biBitCount = 32;
    bi.bmiHeader.biCompression = BI_RGB;
    void* bits = nullptr;
    HBITMAP dib = ::CreateDIBSection(mem, &bi, DIB_RGB_COLORS, &bits, nullptr, 0);
    std::vector<std::uint32_t> pixels;
    if (dib && bits) {
        HGDIOBJ old = ::SelectObject(mem, dib);
        ::BitBlt(mem, 0, 0, width, height, screen, r.left, r.top, SRCCOPY);
        ::GdiFlush();
        const auto* p = static_cast<const std::uint32_t*>(bits);
        pixels.assign(p, p + static_cast<std::size_t>(width) * height);
        ::SelectObject(mem, old);
    }
    if (dib) ::DeleteObject(dib);
    ::DeleteDC(mem);
    ::ReleaseDC(nullptr, screen);
    if (pixels.empty()) return Fail("the screen could not be read");
    for (auto& px : pixels) px |= 0xFF000000;

    CLSID png;
    if (!controls::EnsureGdiplus() || !PngEncoder(&png)) return Fail("no PNG encoder");
    Gdiplus::Bitmap bmp(width, height, width * 4, PixelFormat32bppARGB, reinterpret_cast<BYTE*>(pixels.data()));
    if (bmp.Save(ToWide(file).c_str(), &png, nullptr) != Gdiplus::Ok) return Fail("cannot write " + file);
    Say("screenshot: " + file + " (" + std::to_string(width) + "x" + std::to_string(height) + ")");
    return 0;
}

// A visible, enabled descendant of the window with the control id.
struct ChildSearch {
    int id = 0;
    HWND found = nullptr;
    std::string status;  // the page's status line ("35% 正在...，请稍候...")
};

BOOL CALLBACK FindChild(HWND w, LPARAM lp) {
    auto* search = reinterpret_cast<ChildSearch*>(lp);
    if (!::IsWindowVisible(w)) return TRUE;
    if (::GetDlgCtrlID(w) == search->id && ::IsWindowEnabled(w)) search->found = w;
    const std::string text = TextOf(w);
    if (search->status.empty() && text.find("% ") != std::string::npos && text.find("请稍候") != std::string::npos)
        search->status = text;
    return TRUE;
}

ChildSearch Children(HWND window, int id) {
    ChildSearch search;
    search.id = id;
    ::EnumChildWindows(window, &FindChild, reinterpret_cast<LPARAM>(&search));
    return search;
}

// The stick page's make button (the page the window opens on).
constexpr int kMakeButtonId = 3104;

// Makes the world's stick from the window: the make button, its question
// confirmed (with the EFI partition when asked), the status line printed as
// it moves, the success question answered No.
int MakeStick(HWND window, DWORD process, ULONGLONG guard_ms) {
    HWND button = nullptr;
    if (!WaitFor([&] { return (button = Children(window, kMakeButtonId).found) != nullptr; }, 120000))
        return Fail("the make button is not there or stays disabled");
    Say("make: clicking \"" + TextOf(button) + "\"");
    ::PostMessageW(button, BM_CLICK, 0, 0);
    std::string last_status;
    const ULONGLONG end = ::GetTickCount64() + guard_ms;
    while (::GetTickCount64() < end) {
        if (const std::string status = Children(window, 0).status; !status.empty() && status != last_status) {
            Say("status: " + status);
            last_status = status;
        }
        HWND box = ProgramBox(process);
        if (!box) {
            ::Sleep(200);
            continue;
        }
        const std::string text = TextOf(::GetDlgItem(box, 0xFFFF));
        Say("message: " + text);
        if (ContainsText(text, "您确定要继续制作吗") || ContainsText(text, "是否扩展EFI启动支持")) {
            ::PostMessageW(box, WM_COMMAND, ::GetDlgItem(box, IDYES) ? IDYES : IDOK, 0);
        } else if (text.rfind("恭喜您，启动U盘制作成功！", 0) == 0) {
            ::PostMessageW(box, WM_COMMAND, IDNO, 0);
            WaitFor([box] { return !::IsWindow(box); }, 30000);
            Say("make: done");
            return 0;
        } else {
            ::PostMessageW(box, WM_COMMAND, ::GetDlgItem(box, IDOK) ? IDOK : IDNO, 0);
            return Fail("the make ended with another message");
        }
        WaitFor([box] { return !::IsWindow(box); }, 30000);
    }
    return Fail("the make did not end in time");
}

struct WindowOptions {
    ULONGLONG wait_ms = 300000;
    bool components = false;
    bool make = false;
    std::string screenshot;
    bool close = false;
};

int DriveWindow(const WindowOptions& o) {
    HWND window = nullptr;
    if (!WaitFor([&window] { return (window = MainWindow()) != nullptr; }, o.wait_ms))
        return Fail("the main window never showed");
    DWORD process = 0;
    ::GetWindowThreadProcessId(window, &process);
    Say("window: " + TextOf(window));
    if (o.components) {
        if (int rc = AnswerComponents(process, o.wait_ms); rc != 0) return rc;
    }
    if (o.make) {
        if (int rc = MakeStick(window, process, o.wait_ms); rc != 0) return rc;
    }
    if (!o.screenshot.empty()) {
        // The window shows before it paints, and its work (the first disk
        // list among it) starts after the first paint: wait until the
        // program idles, then a moment more for the list to come in. Only
        // the picture depends on this; nothing is judged by it.
        if (UniqueHandle p(::OpenProcess(SYNCHRONIZE | PROCESS_QUERY_INFORMATION, FALSE, process)); p)
            ::WaitForInputIdle(p.Get(), 30000);
        ::Sleep(1500);
        ::RedrawWindow(window, nullptr, nullptr, RDW_INVALIDATE | RDW_UPDATENOW | RDW_ALLCHILDREN);
        if (int rc = SaveScreenshot(window, o.screenshot); rc != 0) return rc;
    }
    if (o.close) {
        ::PostMessageW(window, WM_CLOSE, 0, 0);
        if (!WaitFor([window] { return !::IsWindow(window); }, 60000)) return Fail("the window did not close");
        Say("window: closed");
    }
    return 0;
}

int Usage() {
    Say("usage: demo-world make WORLD | settings HOME KIT [TOOL...] | "
        "window [--wait SEC] [--components] [--make] [--screenshot FILE] [--close]");
    return 2;
}

int Main(const std::vector<std::string>& args) {
    if (args.empty()) return Usage();
    if (args[0] == "make" && args.size() == 2) return MakeWorld(args[1]);
    if (args[0] == "settings" && args.size() >= 3)
        return WriteSettings(args[1], args[2], std::vector<std::string>(args.begin() + 3, args.end()));
    if (args[0] != "window") return Usage();
    WindowOptions o;
    for (std::size_t i = 1; i < args.size(); ++i) {
        if (args[i] == "--wait" && i + 1 < args.size()) {
            unsigned long long seconds = 0;
            const std::string& n = args[++i];
            if (std::from_chars(n.data(), n.data() + n.size(), seconds).ec != std::errc()) return Usage();
            o.wait_ms = seconds * 1000;
        }
        else if (args[i] == "--components") o.components = true;
        else if (args[i] == "--make") o.make = true;
        else if (args[i] == "--screenshot" && i + 1 < args.size()) o.screenshot = args[++i];
        else if (args[i] == "--close") o.close = true;
        else return Usage();
    }
    return DriveWindow(o);
}

}  // namespace
}  // namespace kv::demo

int wmain(int argc, wchar_t** argv) {
    std::vector<std::string> args;
    for (int i = 1; i < argc; ++i) args.push_back(kv::FromWide(argv[i]));
    return kv::demo::Main(args);
}
