#pragma once
// TSupportForm: the "关于我们" dialog: three pictures with short captions
// (our news account and two support groups), drawn in code. Windows only.
#include "shell/BaseForm.h"

namespace kv {

class TSupportForm : public TBaseSkin {
public:
    static constexpr int kWidth = 420;
    static constexpr int kHeight = 250;
    // Centred on the owner, with a drop shadow; hidden until shown.
    bool Create(HWND owner);
    // Hidden for good: there is no forum any more.
    controls::TImageButton btnForum;

protected:
    void PaintSkin(Gdiplus::Graphics& g, HDC dc, int width, int height) override;
};

// The pattern of one of the dialog's pictures: a 21 x 21 grid of cells
// derived from the text, with the three corner markers of a scan code, so
// each picture looks distinct without being a real code.
bool SupportPatternCell(const std::string& seed, int row, int column);

}  // namespace kv
