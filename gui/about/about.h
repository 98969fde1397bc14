/*
 * The about box: a nested modal dialog (template 1957) owned by the main
 * window. Everything it creates it releases when it closes.
 */
#ifndef VENDREL_GUI_ABOUT_H
#define VENDREL_GUI_ABOUT_H

#include <windows.h>

/* Runs the about box modally over owner; returns when it is closed. */
void ShowAboutBox(HWND owner);

#endif
