/*
 * Paints the breadcrumb bar's background with a bottom line and lays out its two labels and two
 * buttons in design pixels. The caption label ends 8 px before the back button, which ends 8 px
 * before the next button, which ends 12 px from the right edge, like the left margin of the first
 * label.
 */
#include "shell/NavigationBar.h"

#include <algorithm>

namespace kv {
namespace {
constexpr COLORREF kBarColor = RGB(0xEE, 0xF3, 0xF9);
constexpr COLORREF kLineColor = RGB(0xDD, 0xDD, 0xDD);
constexpr COLORREF kTextColor = RGB(0x66, 0x66, 0x66);
}  // namespace

bool TNavigationBar::Create(HWND parent, int x, int y, int width, controls::FontStyle parent_font) {
    if (!CreateChild(L"KvNavigationBar", parent, "", x, y, width, kHeight)) return false;
    font_spec_ = parent_font;
    const int label_height = 20;
    // Centres the labels above the bottom line: (36 - 1 - 20) / 2 = 7.
    const int top = (kHeight - 1 - label_height) / 2;
    lblMain.Create(Handle(), 12, top, 48, label_height);
    lblCaption.Create(Handle(), 64, top, width - 260, label_height);
    for (TLabel* l : {&lblMain, &lblCaption}) {
        l->SetFont(font_spec_);
        l->SetBackground(kBarColor);
        l->SetColor(kTextColor);
    }
    lblMain.SetText("主菜单");
    btnBack.Create(Handle(), 3001, width - 188, 5, 92, 25);
    btnBack.SetCaption("返回主菜单");
    btnNext.Create(Handle(), 3002, width - 88, 5, 76, 25);
    btnNext.SetCaption("下一步");
    for (auto* b : {&btnBack, &btnNext}) {
        b->UseDefaultFaces();
        b->SetFont(font_spec_);
        b->SetFontColor(RGB(255, 255, 255));
    }
    Show();
    return true;
}

void TNavigationBar::PaintForm(HDC dc, int width, int height) {
    // std::max keeps the line at least one pixel tall; the bar colour fills everything above it.
    const int line_height = std::max(1, S(1));
    RECT rc{0, 0, width, height - line_height};
    HBRUSH bar = ::CreateSolidBrush(kBarColor);
    ::FillRect(dc, &rc, bar);
    ::DeleteObject(bar);
    RECT line{0, height - line_height, width, height};
    HBRUSH pen = ::CreateSolidBrush(kLineColor);
    ::FillRect(dc, &line, pen);
    ::DeleteObject(pen);
}

}  // namespace kv
