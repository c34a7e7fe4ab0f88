#pragma once
// The program's extended message box: the caller's button captions, check
// boxes under the message (with optional tool-tips) and a countdown that
// presses one button by itself. Main thread only.
#include <windows.h>

#include <memory>
#include <string>
#include <vector>

#include "engine/EngineSeams.h"

namespace kv {

enum class DialogType { Warning, Error, Information, Confirmation, Custom };

// The standard buttons, in the order the dialog lays them out.
enum DialogButton : unsigned {
    mbYes = 1u << 0,
    mbNo = 1u << 1,
    mbOK = 1u << 2,
    mbCancel = 1u << 3,
    mbAbort = 1u << 4,
    mbRetry = 1u << 5,
    mbIgnore = 1u << 6,
};

// Modal results (the button's control id is its result).
enum : int { mrNone = 0, mrOk = 1, mrCancel = 2, mrAbort = 3, mrRetry = 4, mrIgnore = 5, mrYes = 6, mrNo = 7 };

// The window class of the dialog, for tests and watchers.
inline constexpr wchar_t kMessageBoxExClass[] = L"KvMessageBoxEx";
// Control ids: buttons use their modal result; check box i uses kCheckIdBase + i.
inline constexpr int kCheckIdBase = 100;
inline constexpr int kLabelId = 90;
inline constexpr UINT_PTR kCountdownTimerId = 1;

class TMessageBoxEx {
public:
    // Without a clock the real one is used; tests hand in one they move.
    explicit TMessageBoxEx(std::shared_ptr<IClock> clock = nullptr);
    virtual ~TMessageBoxEx();
    TMessageBoxEx(const TMessageBoxEx&) = delete;
    TMessageBoxEx& operator=(const TMessageBoxEx&) = delete;

    int CountdownSeconds = 5;
    // In: the initial state of each check box; out: its state at close.
    std::vector<bool> Checks;
    bool DontShowAgain = false;

    // countdown_button: 1-based among the custom buttons, 0 for none.
    // Returns the modal result; mrCancel when closed from the title bar.
    int ShowWithChecks(HWND owner, const std::string& caption, const std::string& message, int countdown_button,
                       const std::vector<std::string>& check_texts, const std::vector<std::string>& captions,
                       unsigned buttons, DialogType type);
    int ShowWithCheck(HWND owner, const std::string& caption, const std::string& message, int countdown_button,
                      const std::string& check_text, const std::vector<std::string>& captions, unsigned buttons,
                      DialogType type);
    int ShowWithCheckDefault(HWND owner, const std::string& caption, const std::string& message,
                             int countdown_button, const std::string& check_text,
                             const std::vector<std::string>& captions, unsigned buttons, DialogType type);

private:
    std::shared_ptr<IClock> clock_;
};

// The one instance of the process, made on first use (not at image start:
// the window classes and GDI+ must not be touched before the entry runs).
TMessageBoxEx& MessageBoxEx();

}  // namespace kv
