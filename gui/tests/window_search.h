// Waiting and finding windows, for the GUI tests and the package test's
// probe alike: one poll for a condition and one list of top-level windows.
#ifndef VENDREL_GUI_TESTS_WINDOW_SEARCH_H
#define VENDREL_GUI_TESTS_WINDOW_SEARCH_H

#include <windows.h>

#include <functional>
#include <string>
#include <vector>

// Asks done() every 10 ms until it holds or milliseconds have passed;
// true when it held.
bool WaitUntil(DWORD milliseconds, const std::function<bool()>& done);

// The top-level windows of a thread or of a process, in z-order; only the
// visible ones when visibleOnly.
enum WindowsOf { OfThread, OfProcess };
std::vector<HWND> TopLevelWindows(WindowsOf of, DWORD id, bool visibleOnly);

std::string WindowText(HWND window);
std::string ClassName(HWND window);

#endif
