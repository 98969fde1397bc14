/*
 * The about box's process-wide state: made anew by every opening and
 * released when the box is destroyed. Only one box exists at a time (it is
 * modal), so one record serves. Declared here so that the tests can check
 * what the box created and that closing released it.
 */
#ifndef VENDREL_GUI_ABOUT_STATE_H
#define VENDREL_GUI_ABOUT_STATE_H

#include <windows.h>
#include <commctrl.h>

struct AboutBoxState {
    UINT colourDepth;      /* planes times bits per pixel of the box's display */
    HBRUSH background;     /* the dialog's ground, owned */
    HIMAGELIST images;     /* 0 portrait, 1 logo, 2 icon; owned */
    DWORD pictureToggle;   /* the right picture shows image (toggle & 1) */
    RECT pictureRect;      /* the right picture, in the box's client coordinates */
    HFONT titleFont;       /* owned */
    HFONT linkFont;        /* owned */
    HCURSOR handCursor;    /* the system's shared hand, never released */
    WNDPROC linkProc;      /* the links' own window procedure, before subclassing */
};

extern AboutBoxState AboutState;

#endif
