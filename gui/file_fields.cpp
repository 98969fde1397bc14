/*
 * The four file fields' other ways in: one picker record and one initial
 * folder shared by the four picker buttons, and files dropped from the
 * shell onto the group boxes (the Filter group's while it shows the list's
 * field).
 *
 * Names come and go as wide text: converted here, a name that the code page
 * lacks would turn into a look-alike (another file). "Go!" converts them
 * with a check instead.
 */
#include <windows.h>

#include <commdlg.h>
#include <shellapi.h>

#include "resource.h"
#include "window_handlers.h"
#include "window_state.h"

namespace {

/* The earlier, shorter form of the record: it works on every system. */
const DWORD PickerRecordSize = 76;

const wchar_t PickerFilter[] = L"All files(*.*)\0*.*\0Text(*.txt)\0*.txt\0";
const wchar_t NoDefaultExtension[] = L"";

OPENFILENAMEW pickerRecord;
wchar_t* initialFolder; /* PathRoom characters */
WNDPROC groupBoxProc; /* the one procedure behind all four group boxes */

/* The field a group box's drops fill. */
int DropField(int boxId)
{
    return boxId == IDC_FILTER_GROUP ? IDC_LIST_PATH : boxId + 1;
}

/* The window procedure of the group boxes 101, 104, 107 and 112: a drop
 * fills the box's field with the first file's whole name. */
LRESULT CALLBACK DropTargetProc(HWND box, UINT message, WPARAM wParam, LPARAM lParam)
{
    if (message != WM_DROPFILES)
        return CallWindowProcW(groupBoxProc, box, message, wParam, lParam);
    HDROP drop = (HDROP)wParam;
    UINT length = DragQueryFileW(drop, 0, nullptr, 0);
    /* A name that the path buffer cannot hold is not cut (a cut name is
     * another file): the field gets all of it, and "Go!" refuses it. */
    wchar_t* name = mainWindow.pathBuffer;
    SIZE_T room = PathRoom;
    if (length >= PathRoom) {
        room = length + 1;
        name = (wchar_t*)TakeCommittedBlock(room * sizeof(wchar_t));
    }
    if (name && DragQueryFileW(drop, 0, name, (UINT)room) > 0)
        SetWindowTextW(GetDlgItem(mainWindow.window, DropField(GetDlgCtrlID(box))), name);
    if (name && name != mainWindow.pathBuffer)
        VirtualFree(name, 0, MEM_RELEASE);
    DragFinish(drop);
    return 0;
}

void MakeDropTarget(int id, BOOL accepting)
{
    HWND box = GetDlgItem(mainWindow.window, id);
    DragAcceptFiles(box, accepting);
    WNDPROC previous = (WNDPROC)SetWindowLongW(box, GWL_WNDPROC, (LONG)DropTargetProc);
    if (id == IDC_INPUT_GROUP)
        groupBoxProc = previous;
}

/* The folder part of path, with its trailing separator. */
void CutToFolder(wchar_t* path)
{
    wchar_t* end = path;
    for (wchar_t* p = path; *p; p++)
        if (*p == L'\\' || *p == L'/')
            end = p + 1;
    *end = 0;
}

/* The folder a field's name lies in, made whole against the current folder
 * into folder (PathRoom characters), and path keeps only its file name:
 * the current folder itself for a bare name. False when the field is empty
 * or names a folder that is not there. */
bool SplitFieldFolder(wchar_t* path, wchar_t* folder)
{
    wchar_t* name = path;
    for (wchar_t* p = path; *p; p++)
        if (*p == L'\\' || *p == L'/' || *p == L':')
            name = p + 1;
    if (!path[0])
        return false;
    wchar_t part[PathRoom] = L".";
    if (name != path) {
        size_t length = (size_t)(name - path);
        CopyMemory(part, path, length * sizeof(wchar_t));
        part[length] = 0;
        MoveMemory(path, name, (lstrlenW(name) + 1) * sizeof(wchar_t));
    }
    DWORD got = GetFullPathNameW(part, PathRoom, folder, nullptr);
    if (got == 0 || got >= PathRoom)
        return false;
    DWORD attributes = GetFileAttributesW(folder);
    return attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_DIRECTORY);
}

} // namespace

void SetUpFileFields()
{
    MakeDropTarget(IDC_INPUT_GROUP, TRUE);
    MakeDropTarget(IDC_MASK_GROUP, TRUE);
    MakeDropTarget(IDC_NOMASK_GROUP, TRUE);
    MakeDropTarget(IDC_FILTER_GROUP, FALSE); /* the filter switch turns it on */
    if (!initialFolder)
        initialFolder = (wchar_t*)TakeCommittedBlock(PathRoom * sizeof(wchar_t));

    ZeroMemory(&pickerRecord, sizeof pickerRecord);
    pickerRecord.lStructSize = PickerRecordSize;
    pickerRecord.hwndOwner = mainWindow.window;
    pickerRecord.hInstance = mainWindow.module;
    pickerRecord.lpstrFilter = PickerFilter;
    pickerRecord.nFilterIndex = 1;
    pickerRecord.lpstrFile = mainWindow.pathBuffer;
    pickerRecord.nMaxFile = PathRoom - 1;
    pickerRecord.lpstrInitialDir = initialFolder;
    pickerRecord.lpstrDefExt = NoDefaultExtension;

    /* The pickers start in the program's folder. Handed the program file's
     * own path, a picker would have to guess that a folder was meant. */
    wchar_t program[PathRoom];
    DWORD got = GetModuleFileNameW(mainWindow.module, program, PathRoom - 1);
    program[got < PathRoom - 1 ? got : 0] = 0;
    GetFullPathNameW(program, PathRoom - 1, initialFolder, nullptr);
    CutToFolder(initialFolder);
}

void ChooseFile(int fieldId)
{
    GetDlgItemTextW(mainWindow.window, fieldId, mainWindow.pathBuffer, PathRoom);
    /* A picker opens in the folder where its field's name lies, proposing
     * the file name alone: handed the whole path, a picker may look for it
     * in the initial folder instead (Wine's open picker did, and refused
     * it). A bare name or a relative path lies in the current folder, as
     * "Go!" reads it; an empty field, or a folder that is not there, opens
     * where the last pick was made. */
    wchar_t fieldFolder[PathRoom];
    bool own = SplitFieldFolder(mainWindow.pathBuffer, fieldFolder);
    pickerRecord.lpstrInitialDir = own ? fieldFolder : initialFolder;
    /* The process's current folder stays where it is: the relative names in
     * the fields (the defaults among them) must not move with a browse. The
     * initial folder below is what makes the next picker open there. */
    BOOL chosen;
    if (fieldId == IDC_INPUT || fieldId == IDC_LIST_PATH) { /* files that are read */
        pickerRecord.Flags = OFN_PATHMUSTEXIST | OFN_FILEMUSTEXIST | OFN_NOCHANGEDIR;
        chosen = GetOpenFileNameW(&pickerRecord);
    } else {
        pickerRecord.Flags = OFN_NOCHANGEDIR;
        chosen = GetSaveFileNameW(&pickerRecord);
    }
    pickerRecord.lpstrInitialDir = initialFolder;
    if (!chosen)
        return;
    SetDlgItemTextW(mainWindow.window, fieldId, mainWindow.pathBuffer);
    WORD n = pickerRecord.nFileOffset;
    CopyMemory(initialFolder, mainWindow.pathBuffer, n * sizeof(wchar_t));
    initialFolder[n] = 0;
}
