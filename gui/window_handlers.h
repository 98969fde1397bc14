/*
 * The main window's handlers in the three files that share the window
 * state: main_window.cpp (the controls' rules), file_fields.cpp (pickers
 * and drops) and run_job.cpp ("Go!").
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

/* run_job.cpp */

/* The "Go!" handler. */
void RunJobFromWindow();

/* The settling timer's tick (SettleTimer): ends the settling once its half
 * second is over and no key or button is held. */
enum : UINT_PTR { SettleTimer = 1 };
void SettleTick();

#endif
