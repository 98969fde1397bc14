/*
 * The "Go!" handler: reads the controls into a job, has the engine check
 * its filter (CheckFilter), and runs it (running_look.cpp). Every refusal
 * and failure is worded by run_messages.cpp into one message box.
 */
#include <windows.h>

#include "code_page.h"
#include "list_file.h"
#include "main_window.h"
#include "resource.h"
#include "run_job.h"
#include "window_handlers.h"
#include "window_state.h"

namespace {

/* The set field takes 255 characters; a character takes at most 3 bytes
 * (UTF-8), and 2 in a double-byte code page. */
const int SetRoom = 255 * 3;
const int PathBytes = PathRoom * 3;

/* A job and the bytes its members point to. */
struct FieldsJob {
    RoutingJob job;
    uint8_t set[SetRoom];
    char paths[3][PathBytes];
    char listPath[PathBytes];
    char* text;       /* the substring's or the pattern's block from takeSubstringBlock, or null */
    FilterList list;  /* the list file's bytes, given back after the run */
    char reason[512]; /* the engine's reason for refusing the filter */
};

Conversion ReadConverted(int id, wchar_t* wide, int wideRoom, char* bytes, int byteRoom, int* count)
{
    HWND control = GetDlgItem(mainWindow.window, id);
    int length = GetWindowTextLengthW(control);
    if (length >= wideRoom)
        return TooLong;
    length = GetWindowTextW(control, wide, wideRoom);
    Conversion result = ToCodePage(wide, length, bytes, byteRoom - 1, count);
    bytes[*count] = 0;
    return result;
}

/* A text field whole, converted into one block: the field's wide text, then
 * room for its bytes. A cut text would be another filter. */
FieldRefusal ReadTextField(int id, FieldsJob* fields, const char** text)
{
    int length = GetWindowTextLengthW(GetDlgItem(mainWindow.window, id));
    SIZE_T wideBytes = ((SIZE_T)length + 1) * sizeof(wchar_t);
    SIZE_T room = (SIZE_T)length * 3 + 1;
    fields->text = (char*)takeSubstringBlock(wideBytes + room);
    if (!fields->text)
        return FieldRefusal::NoMemory;
    char* bytes = fields->text + wideBytes;
    int count;
    if (ReadConverted(id, (wchar_t*)fields->text, length + 1, bytes, (int)room, &count) != Converted)
        return FieldRefusal::NotInCodePage;
    *text = bytes;
    return FieldRefusal::Accepted;
}

/* The list file, read whole by the routine Vendrel_c uses too, before any
 * output is opened. */
FieldRefusal ReadList(FieldsJob* fields)
{
    int count;
    switch (ReadConverted(IDC_LIST_PATH, mainWindow.pathBuffer, PathRoom, fields->listPath, PathBytes, &count)) {
    case Converted:
        break;
    case TooLong:
        return FieldRefusal::PathTooLong;
    case NotRepresented:
        return FieldRefusal::NotInCodePage;
    }
    switch (ReadFilterList(SystemPlatform(), fields->listPath, &fields->list, nullptr)) {
    case RunResult::Done:
        break;
    case RunResult::OutOfMemory:
        return FieldRefusal::NoMemory;
    default:
        return FieldRefusal::ListUnreadable;
    }
    fields->job.filter.list = fields->list.bytes;
    fields->job.filter.listLength = fields->list.length;
    return FieldRefusal::Accepted;
}

/* The filter's settings as the controls hold them; the engine judges them. */
FieldRefusal ReadFilter(FieldsJob* fields)
{
    FilterSettings* filter = &fields->job.filter;
    filter->kind = mainWindow.filter;
    /* As Vendrel_c on Windows: the fields are in the ANSI code page, whose
     * characters are bytes unless it is UTF-8. */
    filter->byteCharacters = GetACP() != CP_UTF8;
    /* Only the filters that look for text show the case box. */
    bool anyCase = IsChecked(IDC_CASE) == 1;
    switch (mainWindow.filter) {
    case FilterKind::Allowed:
        filter->asciiRange = IsChecked(IDC_ASCII_RANGE) == 1;
        if (IsChecked(IDC_SET_SWITCH)) {
            /* The field takes 255 characters; a longer text set from outside
             * is cut there, as the set has no more room. */
            wchar_t wide[256];
            int length = GetDlgItemTextW(mainWindow.window, IDC_ALLOWED_SET, wide, 256);
            int count;
            if (ToCodePage(wide, length, (char*)fields->set, SetRoom, &count) != Converted)
                return FieldRefusal::NotInCodePage;
            filter->allowedCount = (uint32_t)count;
        }
        filter->allowedSet = filter->allowedCount ? fields->set : nullptr;
        return FieldRefusal::Accepted;
    case FilterKind::Length:
        filter->minLength = GetDlgItemInt(mainWindow.window, IDC_MIN, nullptr, FALSE);
        filter->maxLength = GetDlgItemInt(mainWindow.window, IDC_MAX, nullptr, FALSE);
        return FieldRefusal::Accepted;
    case FilterKind::Substring:
        filter->caseInsensitive = anyCase;
        return ReadTextField(IDC_SUBSTRING_TEXT, fields, &filter->substring);
    case FilterKind::Regex:
        filter->caseInsensitive = anyCase;
        return ReadTextField(IDC_PATTERN, fields, &filter->pattern);
    case FilterKind::List:
        filter->caseInsensitive = anyCase;
        return ReadList(fields);
    }
    return FieldRefusal::Accepted;
}

/* The input's and the written outputs' names; a None output's field is
 * not read. */
FieldRefusal ReadPaths(FieldsJob* fields)
{
    RoutingJob* job = &fields->job;
    wchar_t* wide = mainWindow.pathBuffer;
    int count;
    job->inputPath = fields->paths[0];
    job->maskOutMode = mainWindow.maskOutMode;
    job->noMaskOutMode = mainWindow.noMaskOutMode;
    Conversion read[3] = {ReadConverted(IDC_INPUT, wide, PathRoom, fields->paths[0], PathBytes, &count), Converted,
                          Converted};
    if (job->maskOutMode != OutputMode::None) {
        job->maskOutPath = fields->paths[1];
        read[1] = ReadConverted(IDC_MASK, wide, PathRoom, fields->paths[1], PathBytes, &count);
    }
    if (job->noMaskOutMode != OutputMode::None) {
        job->noMaskOutPath = fields->paths[2];
        read[2] = ReadConverted(IDC_NOMASK, wide, PathRoom, fields->paths[2], PathBytes, &count);
    }
    for (Conversion c : read)
        if (c == TooLong)
            return FieldRefusal::PathTooLong;
    for (Conversion c : read)
        if (c == NotRepresented)
            return FieldRefusal::NotInCodePage;
    return FieldRefusal::Accepted;
}

/* The message that refuses the controls, or the run's: null when there is
 * none. The filter is judged before the names are read. */
const char* ReadAndRunJob(FieldsJob* fields)
{
    if (const char* refused = FieldMessage(ReadFilter(fields)))
        return refused;
    FilterRefusal filter = CheckFilter(&fields->job.filter, fields->reason, sizeof fields->reason);
    if (const char* refused = FilterMessage(filter, fields->reason))
        return refused;
    if (const char* refused = FieldMessage(ReadPaths(fields)))
        return refused;
    uint64_t consumed = 0;
    RunResult result = RunWatched(&fields->job, &consumed);
    return ResultMessage(result, consumed);
}

} // namespace

void RunJobFromWindow()
{
    HCURSOR idleCursor = SetCursor(LoadCursorA(nullptr, (LPCSTR)IDC_WAIT));
    EnableWindow(GetDlgItem(mainWindow.window, IDC_GO), FALSE);
    FieldsJob fields = {};
    FinishRun(ReadAndRunJob(&fields));
    if (fields.text)
        VirtualFree(fields.text, 0, MEM_RELEASE);
    ReleaseFilterList(SystemPlatform(), &fields.list);
    SetCursor(idleCursor);
}
