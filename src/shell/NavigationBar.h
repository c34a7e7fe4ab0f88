#pragma once
// TNavigationBar: the breadcrumb bar of the multi-step pages: "主菜单", the
// page's caption, and the "返回主菜单" and "下一步" buttons, which the page
// that embeds the bar handles. Windows only.
#include <functional>
#include <string>

#include "shell/BaseForm.h"

namespace kv {

class TNavigationBar : public TBaseForm {
public:
    static constexpr int kHeight = 36;
    // Label and button text in the parent form's size; design pixels.
    bool Create(HWND parent, int x, int y, int width, controls::FontStyle parent_font);

    std::string GetCaption() const { return lblCaption.Text(); }
    void SetCaption(const std::string& caption) { lblCaption.SetText(caption); }

    TLabel lblMain, lblCaption;
    controls::TImageButton btnBack, btnNext;

protected:
    void PaintForm(HDC dc, int width, int height) override;
};

}  // namespace kv
