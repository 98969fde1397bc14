/*
 * The about box. For now it opens template 1957 and closes on "OK", Enter
 * and Escape; the drawing, pictures and links come with the about box's
 * own work.
 */
#include "about.h"

#include "about_ids.h"

namespace {

INT_PTR CALLBACK AboutDialogProc(HWND box, UINT message, WPARAM wParam, LPARAM)
{
    switch (message) {
    case WM_INITDIALOG:
        return TRUE;
    case WM_COMMAND:
        if (wParam == IDOK || wParam == IDCANCEL) {
            EndDialog(box, 0);
            return TRUE;
        }
        return FALSE;
    }
    return FALSE;
}

} // namespace

void ShowAboutBox(HWND owner)
{
    DialogBoxParamA(GetModuleHandleA(nullptr), MAKEINTRESOURCEA(IDD_ABOUT), owner, AboutDialogProc, 0);
}
