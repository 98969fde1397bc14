/*
 * The about box: a nested modal dialog (template 1957) owned by the main
 * window. Everything it creates it releases when it closes.
 */
#ifndef VENDREL_GUI_ABOUT_H
#define VENDREL_GUI_ABOUT_H

#include <windows.h>

/* Runs the about box modally over owner; returns when it is closed. */
void ShowAboutBox(HWND owner);

/*
 * The shell call behind the two links (ShellExecuteA unless changed). The
 * tests point it at a recorder so that no browser or mail client starts.
 */
typedef HINSTANCE(WINAPI *AboutShellOpenProc)(HWND, LPCSTR, LPCSTR, LPCSTR, LPCSTR, INT);
extern AboutShellOpenProc AboutShellOpen;

#endif
