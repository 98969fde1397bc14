/*
 * The "Go!" handler: checks the filter's settings, builds the job from the
 * controls, runs it on the window's thread and reports every failure in a
 * message box. A run that shows no message box succeeded.
 */
#include <windows.h>

#include "main_window.h"
#include "resource.h"
#include "window_state.h"

namespace {

const SIZE_T SubstringRoom = 1048576;

void ShowError(const char* text)
{
    MessageBoxA(mainWindow.window, text, nullptr, MB_ICONERROR | MB_OK);
}

const char* ResultMessage(RunResult result)
{
    switch (result) {
    case Done:
        return nullptr;
    case InputNotOpened:
        return "Cannot open the input file!";
    case BadFile:
        return "Bad file!";
    case EmptyFile:
        return "File is empty!";
    case OutputNotOpened:
        return "Cannot open an output file!";
    case OutputNotWritten:
        return "Cannot write an output file!";
    case OutOfMemory:
        return "Out of memory!";
    }
    return "Out of memory!"; /* never silent: a result not listed is no success */
}

/* Reads a path field whole into path (PathRoom + 1 bytes). A text of more
 * than 260 characters is refused rather than cut: the cut name would be
 * another file, which the run could create or empty. */
bool ReadPath(int id, char* path)
{
    UINT got = GetDlgItemTextA(mainWindow.window, id, path, PathRoom + 1);
    path[got] = 0;
    return got < PathRoom;
}

/* The filter's settings from the controls, or the message that refuses
 * them. set has room for 256 bytes; substring is taken here. */
const char* ReadFilter(FilterSettings* filter, uint8_t* set, char** substring)
{
    filter->kind = mainWindow.filter;
    switch (mainWindow.filter) {
    case Allowed: {
        filter->asciiRange = IsChecked(IDC_ASCII_RANGE) == 1;
        if (IsChecked(IDC_SET_SWITCH))
            filter->allowedCount = GetDlgItemTextA(mainWindow.window, IDC_ALLOWED_SET, (char*)set, 256);
        filter->allowedSet = filter->allowedCount ? set : nullptr;
        if (!filter->asciiRange && filter->allowedCount == 0)
            return "No Allowed";
        return nullptr;
    }
    case Length:
        filter->minLength = GetDlgItemInt(mainWindow.window, IDC_MIN, nullptr, FALSE);
        filter->maxLength = GetDlgItemInt(mainWindow.window, IDC_MAX, nullptr, FALSE);
        if (filter->maxLength != 0 && filter->minLength > filter->maxLength)
            return "Min>Max";
        if (filter->minLength == 0 && filter->maxLength == 0)
            return "Min=0\r\nMax=0";
        return nullptr;
    case Substring:
        *substring = (char*)takeSubstringBlock(SubstringRoom);
        if (!*substring)
            return "Out of memory!";
        if (GetDlgItemTextA(mainWindow.window, IDC_SUBSTRING_TEXT, *substring, (int)SubstringRoom) == 0)
            return "Substring is empty!";
        filter->substring = *substring;
        return nullptr;
    }
    return nullptr;
}

/* Everything short of the run; null when the job may go. */
const char* RunJob(char* substring[1])
{
    RoutingJob job = {};
    uint8_t set[256];
    const char* refusal = ReadFilter(&job.filter, set, substring);
    if (refusal)
        return refusal;

    char paths[3][PathRoom + 1];
    job.inputPath = paths[0];
    job.maskOutMode = mainWindow.maskOutMode;
    job.noMaskOutMode = mainWindow.noMaskOutMode;
    bool whole = ReadPath(IDC_INPUT, paths[0]);
    if (job.maskOutMode != None) {
        job.maskOutPath = paths[1];
        whole = ReadPath(IDC_MASK, paths[1]) && whole;
    }
    if (job.noMaskOutMode != None) {
        job.noMaskOutPath = paths[2];
        whole = ReadPath(IDC_NOMASK, paths[2]) && whole;
    }
    if (!whole)
        return "Path is too long!";
    return ResultMessage(runRoutingJob(&job));
}

} // namespace

void RunJobFromWindow()
{
    HCURSOR idleCursor = SetCursor(LoadCursorA(nullptr, (LPCSTR)IDC_WAIT));
    HWND go = GetDlgItem(mainWindow.window, IDC_GO);
    EnableWindow(go, FALSE);

    char* substring = nullptr;
    const char* message = RunJob(&substring);
    if (message)
        ShowError(message);
    if (substring)
        VirtualFree(substring, 0, MEM_RELEASE);

    EnableWindow(go, TRUE);
    SetCursor(idleCursor);
}
