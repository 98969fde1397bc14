/*
 * The main window's handlers in the files that share the window state:
 * main_window.cpp (the controls' rules), file_fields.cpp (pickers and
 * drops), and run_job.cpp with running_look.cpp ("Go!" and the run it
 * starts; run_job.h has what the run's own files share).
 */
#ifndef VENDREL_GUI_WINDOW_HANDLERS_H
#define VENDREL_GUI_WINDOW_HANDLERS_H

#include <windows.h>

#include <stdint.h>

/* main_window.cpp */

/* 1 when the main window's control id is exactly BST_CHECKED, else 0. */
int32_t IsChecked(int id);

/* "Go!" is enabled unless both outputs are None. */
void UpdateGoButton();

/* The controls disabled for a run enabled again, then "Go!", the output
 * fields and their pickers and the allowed-set field as their switches
 * say. */
void EnableAfterSettling(HWND* controls, int count);

/* The keyboard focus to "Go!"; a minimized window gives it there once
 * restored, not to the dialog manager's first field. */
void FocusGo();

/* One block of committed read-write memory, or null. */
void* TakeCommittedBlock(SIZE_T size);

/* file_fields.cpp: drop targets, the shared picker record, the initial folder. */
void SetUpFileFields();
void ChooseFile(int fieldId);

/* run_job.cpp: the "Go!" handler. */
void RunJobFromWindow();

/* running_look.cpp */

/* The stop request's one setter: "Stop", "Exit", Escape or closing during a
 * run stops it at its next report. Nothing between runs. */
void AskStop();

/* The settling timer's tick (SettleTimer): ends the settling once its half
 * second is over and no key or button is held. */
enum : UINT_PTR { SettleTimer = 1 };
void SettleTick();

#endif
