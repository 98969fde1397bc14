/*
 * The dialog program's main window (dialog template 1): what the program's
 * entry runs, and what the tests run on a thread of their own to drive the
 * real window.
 */
#ifndef VENDREL_GUI_MAIN_WINDOW_H
#define VENDREL_GUI_MAIN_WINDOW_H

#include <windows.h>

#include "vendrel.h"

/* Runs the main window modally (no owner) from module's template 1 and
 * returns DialogBoxParamA's result: 0 after WM_CLOSE, -1 when the dialog
 * could not be made. */
INT_PTR RunMainWindow(HINSTANCE module);

/* Where the "Go!" handler takes its substring buffer: VirtualAlloc with
 * MEM_COMMIT and PAGE_READWRITE, or null. Tests put a failing source here to
 * see the refusal that a missing buffer brings. */
typedef void* (*BlockSource)(SIZE_T size);
extern BlockSource takeSubstringBlock;

/* The engine call behind "Go!" (RunRoutingJob). Tests put a recorder here
 * to see the job that the window builds, and to bring results that real
 * files cannot bring on demand. */
typedef RunResult (*JobRunner)(const RoutingJob* job);
extern JobRunner runRoutingJob;

#endif
