#include "window_search.h"

namespace {

struct Collecting {
    WindowsOf of;
    DWORD id;
    bool visibleOnly;
    std::vector<HWND>* found;
};

BOOL CALLBACK Collect(HWND window, LPARAM context)
{
    Collecting* c = (Collecting*)context;
    DWORD process = 0;
    DWORD thread = GetWindowThreadProcessId(window, &process);
    if ((c->of == OfThread ? thread : process) == c->id && (!c->visibleOnly || IsWindowVisible(window)))
        c->found->push_back(window);
    return TRUE;
}

} // namespace

bool WaitUntil(DWORD milliseconds, const std::function<bool()>& done)
{
    for (DWORD start = GetTickCount();; Sleep(10)) {
        if (done())
            return true;
        if (GetTickCount() - start >= milliseconds)
            return false;
    }
}

std::vector<HWND> TopLevelWindows(WindowsOf of, DWORD id, bool visibleOnly)
{
    std::vector<HWND> found;
    Collecting c{of, id, visibleOnly, &found};
    EnumWindows(Collect, (LPARAM)&c);
    return found;
}

std::string WindowText(HWND window)
{
    int length = GetWindowTextLengthA(window);
    std::string text(length + 1, '\0');
    int got = GetWindowTextA(window, &text[0], length + 1);
    text.resize(got > 0 ? got : 0);
    return text;
}

std::string ClassName(HWND window)
{
    char name[256] = "";
    GetClassNameA(window, name, sizeof name);
    return name;
}
