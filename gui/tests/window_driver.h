// Drives the real main window from the test's own thread: the dialog runs
// with the program's dialog procedure on a second thread of this process
// (so handles made here, such as a drop's memory, work there), and every
// check reads the controls back through messages.
#ifndef VENDREL_GUI_TESTS_WINDOW_DRIVER_H
#define VENDREL_GUI_TESTS_WINDOW_DRIVER_H

#include <windows.h>

#include <string>
#include <vector>

#include "window_search.h"

// A message box seen while a command ran, read while it was up.
struct BoxSeen {
    std::string text;
    std::string title;
    bool errorIcon;    // the system's error icon
    bool okOnly;       // one button, OK
    bool ownedByMain;  // owned by the main window
    bool mainDisabled; // the main window took no input meanwhile
    bool goDisabled;   // "Go!" disabled: the window was busy
};

class WindowDriver {
public:
    WindowDriver();  // opens the window and waits for it
    ~WindowDriver(); // closes it when still open

    HWND window() const { return window_; }
    HWND Item(int id) const { return GetDlgItem(window_, id); }
    std::string Text(int id) const;
    void SetText(int id, const std::string& text) const;
    void SetTextW(int id, const std::wstring& text) const;
    std::wstring TextW(int id) const;
    bool Visible(int id) const { return IsWindowVisible(Item(id)) != 0; }
    bool Enabled(int id) const { return IsWindowEnabled(Item(id)) != 0; }
    bool Checked(int id) const;
    bool AcceptsDrops(int id) const;
    bool Topmost() const;
    // A click as the user makes it (BM_CLICK): returns when handled.
    void Click(int id) const;
    // Clicks id and answers every message box that appears until the
    // command is handled; returns what the boxes showed, in order.
    std::vector<BoxSeen> ClickAnswering(int id) const;
    // The window's thread answers a message within milliseconds.
    bool Answers(DWORD milliseconds) const;
    // The control that has the keyboard focus on the dialog's thread.
    HWND Focus() const;
    // Posts a message and waits until the window is gone; false when it
    // stays open; result is the dialog's result.
    bool WaitClosed(INT_PTR* result);
    // A top-level window of the dialog's thread (not the main window), of
    // class #32770 and owned by owner, that appears within the timeout.
    HWND WaitForOwnedDialog(HWND owner, DWORD milliseconds = 5000) const;
    DWORD threadId() const { return threadId_; }
    // Files dropped onto a group box, as the shell drops them.
    void Drop(int groupId, const std::vector<std::string>& names) const;
    void DropW(int groupId, const std::wstring& name) const;

private:
    static DWORD WINAPI Run(LPVOID self);
    HANDLE thread_ = nullptr;
    DWORD threadId_ = 0;
    HWND window_ = nullptr;
    INT_PTR result_ = -2;
};

// Answers every message box that the dialog's thread shows from now until
// Stop, reading each while it is up.
class BoxAnswerer {
public:
    explicit BoxAnswerer(const WindowDriver& w);
    ~BoxAnswerer();
    std::vector<BoxSeen> Stop(); // what the boxes showed, in order
    size_t Count() const;

private:
    struct State;
    State* state_;
    HANDLE thread_;
};

// Real input, as the user's devices give it (SendInput): a left click in
// the middle of a window, a key (with Alt when alt), and one in a down or
// up half only.
void ClickWindow(HWND window);
void PressKey(WORD key, bool alt = false);
void KeyHalf(WORD key, bool down);
void MouseHalf(HWND window, bool down); // at the middle of window

// A drop handle as the shell makes it: DROPFILES and the names, each ended
// by a zero, the list by a second one.
HGLOBAL MakeDrop(const std::vector<std::string>& names);

// Waits up to 5 s for a window to be destroyed; false when it stays.
bool WaitGone(HWND window);


// A resource of a module and its size; null when the module has none.
const BYTE* Resource(HMODULE module, LPCSTR type, LPCSTR name, DWORD* size);

// The test program's working folder as Windows sees it, with a trailing
// separator, taken before any picker could move the current folder.
const std::string& StartFolder();
// A new empty folder under the start folder, with a trailing separator.
std::string FreshWorkFolder(const std::string& name);

#endif
