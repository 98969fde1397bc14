/*
 * Vendrel's entry: the main window is the whole program; its result is the
 * exit code (0 after closing, -1 when the dialog could not be made).
 */
#include <windows.h>

#include <commctrl.h>

#include "main_window.h"

int WINAPI WinMain(HINSTANCE, HINSTANCE, LPSTR, int)
{
    HINSTANCE module = GetModuleHandleA(nullptr);
    InitCommonControls();
    ExitProcess((UINT)RunMainWindow(module));
}
