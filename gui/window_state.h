/*
 * What the main window's handlers share. The program has one window on one
 * thread, so this is process-wide state; the check boxes and the field
 * texts are not mirrored here but read from the controls when needed.
 */
#ifndef VENDREL_GUI_WINDOW_STATE_H
#define VENDREL_GUI_WINDOW_STATE_H

#include <windows.h>

#include "vendrel.h"

/* One path of at most 260 characters and its terminating zero. */
enum : DWORD { PathRoom = 261 };

struct WindowState {
    HINSTANCE module;
    HWND window;
    FilterKind filter;
    OutputMode maskOutMode;
    OutputMode noMaskOutMode;
    /* PathRoom wide characters: the pickers' and the drops' buffer. Names
     * stay wide from the system to the field; only "Go!" converts them. */
    wchar_t* pathBuffer;
    SIZE minimumSize; /* the window's size as the template made it */
    HFONT arrowFont;  /* the three pickers' buttons', made for the display's DPI */
    bool running;     /* a job runs and the window shows "Stop" */
    /* The half second after a run that showed "Stop" (and until the keys and
     * buttons pressed meanwhile are up): the controls stay disabled and
     * nothing starts, so that a stop meant for the run starts no other. */
    bool settling;
    bool focusGoOnRestore; /* the run ended minimized: "Go!" takes the focus once restored */
};

extern WindowState mainWindow;

#endif
