// Starts a windowed program, waits for its first visible top-level window,
// closes that window as the close box would, and waits for the program to
// end: the shortest proof that an unpacked Vendrel.exe runs. Prints the
// window's title and the exit code; exits 0 only when both came.
#include <windows.h>

#include <stdio.h>

#include "window_search.h"

int main(int argc, char** argv)
{
    if (argc != 2) {
        fprintf(stderr, "usage: window_probe program.exe\n");
        return 2;
    }
    char command[MAX_PATH + 2];
    snprintf(command, sizeof command, "\"%s\"", argv[1]);
    STARTUPINFOA start = {};
    start.cb = sizeof start;
    PROCESS_INFORMATION process = {};
    if (!CreateProcessA(argv[1], command, nullptr, nullptr, FALSE, 0, nullptr, nullptr, &start, &process)) {
        fprintf(stderr, "cannot start %s: error %lu\n", argv[1], GetLastError());
        return 1;
    }
    WaitForInputIdle(process.hProcess, 20000);
    HWND window = nullptr;
    WaitUntil(20000, [&] {
        std::vector<HWND> shown = TopLevelWindows(OfProcess, process.dwProcessId, true);
        window = shown.empty() ? nullptr : shown[0];
        return window != nullptr;
    });
    if (!window) {
        fprintf(stderr, "no window appeared\n");
        TerminateProcess(process.hProcess, 1);
        return 1;
    }
    char title[256] = "";
    GetWindowTextA(window, title, sizeof title);
    printf("window: %s\n", title);
    PostMessageA(window, WM_SYSCOMMAND, SC_CLOSE, 0);
    if (WaitForSingleObject(process.hProcess, 20000) != WAIT_OBJECT_0) {
        fprintf(stderr, "the program did not end when its window was closed\n");
        TerminateProcess(process.hProcess, 1);
        return 1;
    }
    DWORD code = 1;
    GetExitCodeProcess(process.hProcess, &code);
    printf("exit code: %lu\n", code);
    return 0;
}
