#include "window_driver.h"

#include <commctrl.h>
#include <shlobj.h>
#include <string.h>

#include <filesystem>

#include "main_window.h"

namespace {

const int MessageBoxTextId = 0xFFFF; // the static text of a system message box
const int MessageBoxIconId = 0x440;  // its icon

struct Answering {
    HWND main;
    DWORD threadId;
    volatile LONG stop;
    std::vector<BoxSeen> seen;
    volatile LONG count;
};

BoxSeen ReadBox(HWND box, HWND main)
{
    BoxSeen seen{};
    char text[1024] = "";
    GetDlgItemTextA(box, MessageBoxTextId, text, sizeof text);
    seen.text = text;
    seen.title = WindowText(box);
    HICON icon = (HICON)SendDlgItemMessageA(box, MessageBoxIconId, STM_GETICON, 0, 0);
    seen.errorIcon = icon && icon == LoadIconA(nullptr, (LPCSTR)IDI_HAND);
    int buttons = 0;
    for (HWND child = GetWindow(box, GW_CHILD); child; child = GetWindow(child, GW_HWNDNEXT))
        if (ClassName(child) == "Button" && IsWindowVisible(child))
            buttons++;
    seen.okOnly = buttons == 1 && IsWindowVisible(GetDlgItem(box, IDOK));
    seen.ownedByMain = GetWindow(box, GW_OWNER) == main;
    seen.mainDisabled = !IsWindowEnabled(main);
    seen.goDisabled = !IsWindowEnabled(GetDlgItem(main, IDOK));
    return seen;
}

DWORD WINAPI AnswerBoxes(LPVOID context)
{
    Answering* answering = (Answering*)context;
    std::vector<HWND> answered;
    while (!answering->stop) {
        for (HWND box : TopLevelWindows(OfThread, answering->threadId, false)) {
            if (box == answering->main || ClassName(box) != "#32770" || !IsWindowVisible(box))
                continue;
            bool known = false;
            for (HWND old : answered)
                known = known || old == box;
            if (known)
                continue;
            answering->seen.push_back(ReadBox(box, answering->main));
            InterlockedIncrement(&answering->count);
            answered.push_back(box);
            PostMessageA(box, WM_COMMAND, MAKEWPARAM(IDOK, BN_CLICKED), (LPARAM)GetDlgItem(box, IDOK));
            WaitGone(box);
        }
        Sleep(10);
    }
    return 0;
}

// A visible dialog (class #32770) of a thread: owned by owner, or, without
// an owner, titled title; never except.
HWND FindDialog(DWORD threadId, HWND owner, const char* title, HWND except)
{
    for (HWND w : TopLevelWindows(OfThread, threadId, true))
        if (w != except && ClassName(w) == "#32770"
            && (owner ? GetWindow(w, GW_OWNER) == owner : WindowText(w) == title))
            return w;
    return nullptr;
}

const std::string& startFolderTaken = StartFolder();

} // namespace

HGLOBAL MakeDrop(const std::vector<std::string>& names)
{
    size_t bytes = sizeof(DROPFILES) + 1;
    for (const std::string& n : names)
        bytes += n.size() + 1;
    HGLOBAL memory = GlobalAlloc(GMEM_MOVEABLE | GMEM_ZEROINIT, bytes);
    DROPFILES* drop = (DROPFILES*)GlobalLock(memory);
    drop->pFiles = sizeof(DROPFILES);
    char* at = (char*)(drop + 1);
    for (const std::string& n : names) {
        memcpy(at, n.c_str(), n.size() + 1);
        at += n.size() + 1;
    }
    GlobalUnlock(memory);
    return memory;
}

void WindowDriver::Drop(int groupId, const std::vector<std::string>& names) const
{
    SendMessageA(Item(groupId), WM_DROPFILES, (WPARAM)MakeDrop(names), 0);
}

void WindowDriver::DropW(int groupId, const std::wstring& name) const
{
    size_t bytes = sizeof(DROPFILES) + (name.size() + 2) * sizeof(wchar_t);
    HGLOBAL memory = GlobalAlloc(GMEM_MOVEABLE | GMEM_ZEROINIT, bytes);
    DROPFILES* drop = (DROPFILES*)GlobalLock(memory);
    drop->pFiles = sizeof(DROPFILES);
    drop->fWide = TRUE;
    memcpy(drop + 1, name.c_str(), name.size() * sizeof(wchar_t));
    GlobalUnlock(memory);
    SendMessageA(Item(groupId), WM_DROPFILES, (WPARAM)memory, 0);
}

struct BoxAnswerer::State {
    Answering answering;
};

BoxAnswerer::BoxAnswerer(const WindowDriver& w)
    : state_(new State{{w.window(), w.threadId(), 0, {}, 0}}),
      thread_(CreateThread(nullptr, 0, AnswerBoxes, &state_->answering, 0, nullptr))
{
}

BoxAnswerer::~BoxAnswerer()
{
    Stop();
    delete state_;
}

std::vector<BoxSeen> BoxAnswerer::Stop()
{
    if (thread_) {
        InterlockedExchange(&state_->answering.stop, 1);
        WaitForSingleObject(thread_, INFINITE);
        CloseHandle(thread_);
        thread_ = nullptr;
    }
    return state_->answering.seen;
}

size_t BoxAnswerer::Count() const
{
    return (size_t)state_->answering.count;
}

void ClickWindow(HWND window)
{
    RECT r;
    GetWindowRect(window, &r);
    const int width = GetSystemMetrics(SM_CXSCREEN), height = GetSystemMetrics(SM_CYSCREEN);
    INPUT input = {};
    input.type = INPUT_MOUSE;
    input.mi.dx = (((r.left + r.right) / 2) * 65536 + width / 2) / width;
    input.mi.dy = (((r.top + r.bottom) / 2) * 65536 + height / 2) / height;
    for (DWORD buttons : {0ul, (DWORD)MOUSEEVENTF_LEFTDOWN, (DWORD)MOUSEEVENTF_LEFTUP}) {
        input.mi.dwFlags = MOUSEEVENTF_ABSOLUTE | MOUSEEVENTF_MOVE | buttons;
        SendInput(1, &input, sizeof input);
        Sleep(30);
    }
}

void KeyHalf(WORD key, bool down)
{
    INPUT input = {};
    input.type = INPUT_KEYBOARD;
    input.ki.wVk = key;
    input.ki.dwFlags = down ? 0 : KEYEVENTF_KEYUP;
    SendInput(1, &input, sizeof input);
    Sleep(30);
}

void MouseHalf(HWND window, bool down)
{
    RECT r;
    GetWindowRect(window, &r);
    const int width = GetSystemMetrics(SM_CXSCREEN), height = GetSystemMetrics(SM_CYSCREEN);
    INPUT input = {};
    input.type = INPUT_MOUSE;
    input.mi.dx = (((r.left + r.right) / 2) * 65536 + width / 2) / width;
    input.mi.dy = (((r.top + r.bottom) / 2) * 65536 + height / 2) / height;
    input.mi.dwFlags = MOUSEEVENTF_ABSOLUTE | MOUSEEVENTF_MOVE | (down ? MOUSEEVENTF_LEFTDOWN : MOUSEEVENTF_LEFTUP);
    SendInput(1, &input, sizeof input);
    Sleep(30);
}

void PressKey(WORD key, bool alt)
{
    INPUT input[4] = {};
    int n = 0;
    if (alt)
        input[n++].ki.wVk = VK_MENU;
    input[n++].ki.wVk = key;
    input[n].ki.wVk = key;
    input[n++].ki.dwFlags = KEYEVENTF_KEYUP;
    if (alt) {
        input[n].ki.wVk = VK_MENU;
        input[n++].ki.dwFlags = KEYEVENTF_KEYUP;
    }
    for (int i = 0; i < n; i++)
        input[i].type = INPUT_KEYBOARD;
    SendInput(n, input, sizeof input[0]);
    Sleep(30);
}

bool WaitGone(HWND window)
{
    return WaitUntil(5000, [&] { return !IsWindow(window); });
}

const BYTE* Resource(HMODULE module, LPCSTR type, LPCSTR name, DWORD* size)
{
    HRSRC found = FindResourceA(module, name, type);
    if (!found)
        return nullptr;
    *size = SizeofResource(module, found);
    return (const BYTE*)LockResource(LoadResource(module, found));
}

const std::string& StartFolder()
{
    static std::string folder;
    if (folder.empty()) {
        char path[MAX_PATH];
        GetCurrentDirectoryA(MAX_PATH, path);
        folder = path;
        if (folder.back() != '\\')
            folder += '\\';
    }
    return folder;
}

std::string FreshWorkFolder(const std::string& name)
{
    std::string folder = StartFolder() + "gui_work\\" + name + "\\";
    std::error_code ignored;
    std::filesystem::remove_all(folder, ignored);
    std::filesystem::create_directories(folder, ignored);
    return folder;
}

WindowDriver::WindowDriver()
{
    static bool controlsReady = false;
    if (!controlsReady) {
        InitCommonControls();
        controlsReady = true;
    }
    thread_ = CreateThread(nullptr, 0, Run, this, 0, &threadId_);
    WaitUntil(10000, [this] { return (window_ = FindDialog(threadId_, nullptr, "Vendrel", nullptr)) != nullptr; });
}

WindowDriver::~WindowDriver()
{
    INT_PTR ignored;
    if (window_ && IsWindow(window_)) {
        PostMessageA(window_, WM_CLOSE, 0, 0);
        WaitClosed(&ignored);
    }
    if (WaitForSingleObject(thread_, 5000) != WAIT_OBJECT_0)
        TerminateThread(thread_, 1);
    CloseHandle(thread_);
}

DWORD WINAPI WindowDriver::Run(LPVOID self)
{
    WindowDriver* driver = (WindowDriver*)self;
    driver->result_ = RunMainWindow(GetModuleHandleA(nullptr));
    return 0;
}

std::string WindowDriver::Text(int id) const
{
    return WindowText(Item(id));
}

void WindowDriver::SetText(int id, const std::string& text) const
{
    SetWindowTextA(Item(id), text.c_str());
}

void WindowDriver::SetTextW(int id, const std::wstring& text) const
{
    SetWindowTextW(Item(id), text.c_str());
}

std::wstring WindowDriver::TextW(int id) const
{
    wchar_t text[4096] = L"";
    GetWindowTextW(Item(id), text, 4096);
    return text;
}

bool WindowDriver::Answers(DWORD milliseconds) const
{
    DWORD_PTR ignored;
    return SendMessageTimeoutA(window_, WM_NULL, 0, 0, SMTO_NORMAL, milliseconds, &ignored) != 0;
}

HWND WindowDriver::Focus() const
{
    GUITHREADINFO info = {};
    info.cbSize = sizeof info;
    GetGUIThreadInfo(threadId_, &info);
    return info.hwndFocus;
}

bool WindowDriver::Checked(int id) const
{
    return SendMessageA(Item(id), BM_GETCHECK, 0, 0) == BST_CHECKED;
}

bool WindowDriver::AcceptsDrops(int id) const
{
    return (GetWindowLongA(Item(id), GWL_EXSTYLE) & WS_EX_ACCEPTFILES) != 0;
}

bool WindowDriver::Topmost() const
{
    return (GetWindowLongA(window_, GWL_EXSTYLE) & WS_EX_TOPMOST) != 0;
}

void WindowDriver::Click(int id) const
{
    SendMessageA(Item(id), BM_CLICK, 0, 0);
}

std::vector<BoxSeen> WindowDriver::ClickAnswering(int id) const
{
    Answering answering{window_, threadId_, 0, {}, 0};
    HANDLE answerer = CreateThread(nullptr, 0, AnswerBoxes, &answering, 0, nullptr);
    Click(id);
    InterlockedExchange(&answering.stop, 1);
    WaitForSingleObject(answerer, INFINITE);
    CloseHandle(answerer);
    return answering.seen;
}

bool WindowDriver::WaitClosed(INT_PTR* result)
{
    if (WaitForSingleObject(thread_, 5000) != WAIT_OBJECT_0)
        return false;
    *result = result_;
    return true;
}

HWND WindowDriver::WaitForOwnedDialog(HWND owner, DWORD milliseconds) const
{
    HWND found = nullptr;
    WaitUntil(milliseconds, [&] { return (found = FindDialog(threadId_, owner, nullptr, window_)) != nullptr; });
    return found;
}
