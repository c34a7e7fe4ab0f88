/*
 * Draws the support dialog. Create builds a skinned top-level window that keeps only its centred
 * caption and a hidden forum button. PaintSkin lays three cards side by side, each with a 21 x 21
 * cell picture from SupportPatternCell and two centred text lines. A card's picture depends only
 * on its seed string, so it is the same on every paint and every run.
 */
#include "shell/SupportForm.h"

#include <algorithm>
#include <cstdint>
#include <cstdlib>

#include "base/Win.h"

namespace kv {
namespace {

constexpr wchar_t kSupportClass[] = L"TSupportForm";
constexpr COLORREF kStrip = RGB(43, 125, 233);

struct Card {
    const char* seed;
    const char* caption;
    const char* detail;
};
// Each seed picks a card's picture. Changing a seed changes the picture, but not the texts.
constexpr Card kCards[3] = {
    {"kelvarin-news", "官方资讯号", "Kelvarin装机助手"},
    {"kelvarin-group-1", "装机交流一群", "扫码加入，互助答疑"},
    {"kelvarin-group-2", "装机交流二群", "新功能抢先体验"},
};

// True inside the 7 x 7 corner squares that span rows or columns 0–6 and 14–20, except the
// bottom-right one, which is left to the hash.
bool InFinder(int r, int c) {
    auto in = [](int a, int b) { return a >= b && a < b + 7; };
    return (in(r, 0) && in(c, 0)) || (in(r, 0) && in(c, 14)) || (in(r, 14) && in(c, 0));
}

}  // namespace

bool SupportPatternCell(const std::string& seed, int row, int column) {
    if (row < 0 || row >= 21 || column < 0 || column >= 21) return false;
    if (InFinder(row, column)) {
        // Maps the cell into its corner square. row % 14 == row holds only below 14, so row 16
        // becomes 2 and row 3 stays 3.
        const int r = row % 14 == row ? row : row - 14;
        const int c = column % 14 == column ? column : column - 14;
        // This is the distance in rings from the square's centre (3,3): 0 and 1 are the dark
        // centre, 2 the light ring, 3 the dark frame. For example, local cell (1,5) gives max(2,2)
        // = 2, which is light.
        const int ring = std::max(std::abs(r - 3), std::abs(c - 3));
        return ring != 2;  // dark frame, light ring, dark centre
    }
    // FNV-1a over the seed and the cell: stable across runs and compilers.
    std::uint32_t h = 2166136261u;
    for (unsigned char ch : seed) h = (h ^ ch) * 16777619u;
    // The cell index row*21+column (0..440) is mixed in so that cells with the same seed differ.
    // The shifts and multiply that follow spread the bits before the lowest bit is taken.
    h = (h ^ static_cast<std::uint32_t>(row * 21 + column)) * 16777619u;
    h ^= h >> 13;
    h *= 0x5bd1e995u;
    h ^= h >> 15;
    return (h & 1u) != 0;
}

bool TSupportForm::Create(HWND owner) {
    if (!CreateTopLevel(kSupportClass, owner, "关于我们", kWidth, kHeight)) return false;
    SetDropShadow(true);
    CreateSkin(32, kStrip);
    btnMenu.SetVisible(false);
    btnMin.SetVisible(false);
    // The caption centred in the title strip.
    lblCaption.SetAlignment(DT_CENTER);
    lblCaption.SetBounds(60, 6, kWidth - 120, 20);
    // The button is created, given its caption, then hidden at once.
    btnForum.Create(Handle(), 4001, kWidth - 100, kHeight - 34, 88, 26);
    btnForum.SetCaption("论坛");
    btnForum.SetVisible(false);
    return true;
}

void TSupportForm::PaintSkin(Gdiplus::Graphics& g, HDC dc, int width, int height) {
    TBaseSkin::PaintSkin(g, dc, width, height);
    using namespace Gdiplus;
    SolidBrush ink(Color(255, 38, 38, 38));
    SolidBrush card(Color(255, 244, 247, 251));
    const int cell = 4, size = 21 * cell;
    // Each card is size+24 = 108 design pixels wide, and gap splits the rest into four equal
    // spaces. Width 420 gives (420-324)/4 = 24.
    const int gap = (width - 3 * (size + 24)) / 4;
    const Dpi& dpi = WindowDpi();
    ::SetBkMode(dc, TRANSPARENT);
    HGDIOBJ old = ::SelectObject(dc, controls::UiFont(dpi, {13, true}));
    for (int i = 0; i < 3; ++i) {
        const int left = gap + i * (size + 24 + gap);
        g.FillRectangle(&card, left, 50, size + 24, size + 24);
        for (int r = 0; r < 21; ++r)
            for (int c = 0; c < 21; ++c)
                if (SupportPatternCell(kCards[i].seed, r, c)) g.FillRectangle(&ink, left + 12 + c * cell, 62 + r * cell, cell, cell);
        // GDI+ drawing is flushed before the GDI text calls draw on the same DC, so the shapes and
        // the text reach it in order.
        g.Flush();
        ::SetTextColor(dc, RGB(51, 51, 51));
        const std::wstring caption = ToWide(kCards[i].caption);
        // The text box reaches 10 pixels past each side of the card, so a caption wider than the
        // card is still centred under it.
        RECT rc = ScaleRECT(dpi, {left - 10, 170, left + size + 34, 190});
        ::DrawTextW(dc, caption.c_str(), -1, &rc, DT_CENTER | DT_SINGLELINE | DT_NOPREFIX);
        ::SelectObject(dc, controls::UiFont(dpi, {12, false}));
        ::SetTextColor(dc, RGB(102, 102, 102));
        const std::wstring detail = ToWide(kCards[i].detail);
        RECT rd = ScaleRECT(dpi, {left - 10, 192, left + size + 34, 210});
        ::DrawTextW(dc, detail.c_str(), -1, &rd, DT_CENTER | DT_SINGLELINE | DT_NOPREFIX);
        ::SelectObject(dc, controls::UiFont(dpi, {13, true}));
    }
    ::SelectObject(dc, old);
}

}  // namespace kv
