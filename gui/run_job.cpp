/*
 * The "Go!" handler: checks the filter's settings, builds the job from the
 * controls, runs it on the window's thread and reports every failure in a
 * message box. A run that shows no message box succeeded.
 *
 * A run that outlasts its first chunk turns the window into its running
 * look between chunks (from the engine's progress observer): "Go!" reads
 * "Stop", the caption and the taskbar button show the share done, paint
 * messages are handled, and the only input taken, real or posted, is what
 * stops the run. After such a run the window settles for half a second
 * before it takes input again: "Stop" turns into "Go!" in the same place,
 * and a click or key meant as a stop must not start the next run.
 */
#include <windows.h>

#include <shobjidl.h>

#include "code_page.h"
#include "main_window.h"
#include "resource.h"
#include "window_handlers.h"
#include "window_state.h"

namespace {

/* The set field takes 255 characters; a character takes at most 3 bytes
 * (UTF-8), and 2 in a double-byte code page. */
const int SetRoom = 255 * 3;
const int PathBytes = PathRoom * 3;

const char NotInCodePage[] = "Name or text not in the system's code page!";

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
    case Stopped:
        return nullptr; /* its message carries the count; see StoppedMessage */
    }
    return "Out of memory!"; /* never silent: a result not listed is no success */
}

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

/* The filter's settings from the controls, or the message that refuses
 * them. set has SetRoom bytes; substring is taken here. */
const char* ReadFilter(FilterSettings* filter, uint8_t* set, char** substring)
{
    filter->kind = mainWindow.filter;
    switch (mainWindow.filter) {
    case Allowed: {
        filter->asciiRange = IsChecked(IDC_ASCII_RANGE) == 1;
        if (IsChecked(IDC_SET_SWITCH)) {
            /* The field takes 255 characters; a longer text set from outside
             * is cut there, as the set has no more room. */
            wchar_t wide[256];
            int length = GetDlgItemTextW(mainWindow.window, IDC_ALLOWED_SET, wide, 256);
            int count;
            if (ToCodePage(wide, length, (char*)set, SetRoom, &count) != Converted)
                return NotInCodePage;
            filter->allowedCount = (uint32_t)count;
        }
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
    case Substring: {
        /* One block: the field's wide text, then room for its bytes. The
         * whole field is the substring; a cut one would be another filter. */
        int length = GetWindowTextLengthW(GetDlgItem(mainWindow.window, IDC_SUBSTRING_TEXT));
        SIZE_T wideBytes = ((SIZE_T)length + 1) * sizeof(wchar_t);
        SIZE_T room = (SIZE_T)length * 3 + 1;
        *substring = (char*)takeSubstringBlock(wideBytes + room);
        if (!*substring)
            return "Out of memory!";
        char* bytes = *substring + wideBytes;
        int count;
        if (ReadConverted(IDC_SUBSTRING_TEXT, (wchar_t*)*substring, length + 1, bytes, (int)room, &count) != Converted)
            return NotInCodePage;
        if (count == 0)
            return "Substring is empty!";
        filter->substring = bytes;
        return nullptr;
    }
    }
    return nullptr;
}

/* What a run shows while it lasts. Nothing of it exists until the first
 * report: a run that ends within its first chunk changes nothing. */
struct RunWatch {
    uint64_t consumed; /* as last told: the outputs hold the records of these bytes */
    int shownShare;    /* the caption's percentage; -1 before the first report */
    wchar_t caption[64];    /* the window's own, given back afterwards */
    ITaskbarList3* taskbar; /* null where the system has none */
    bool comStarted;
};

/* The controls disabled for a run, enabled again when the window has
 * settled. The template has 30. */
const int MostControls = 40;
struct Disabled {
    HWND controls[MostControls];
    int count;
    DWORD runEnd;  /* GetTickCount when the engine returned */
    bool boxShown; /* the run's message box is up: settling waits for its answer */
} disabled;

const DWORD SettleMilliseconds = 500;

bool Ours(HWND window)
{
    return window == mainWindow.window || IsChild(mainWindow.window, window);
}

/* Between chunks "Stop" and "Exit" alone take clicks (Space too, as they
 * have the focus); the dialog procedure turns both into a stop. */
bool StopControl(HWND window)
{
    return window == GetDlgItem(mainWindow.window, IDC_GO) || window == GetDlgItem(mainWindow.window, IDC_EXIT);
}

bool TakenDuringRun(const MSG& message)
{
    UINT m = message.message;
    if (m >= WM_MOUSEFIRST && m <= WM_MOUSELAST)
        return StopControl(message.hwnd);
    if (m >= WM_NCMOUSEMOVE && m <= WM_NCXBUTTONDBLCLK) /* moving, the close box */
        return message.hwnd == mainWindow.window;
    if (m == WM_KEYDOWN || m == WM_KEYUP)
        return message.wParam == VK_SPACE && StopControl(message.hwnd);
    return false;
}

/* A click or key posted to the window or a control (automation and
 * accessibility tools click so), the close box's command among them. */
bool PostedInput(const MSG& message)
{
    UINT m = message.message;
    return (m >= WM_KEYFIRST && m <= WM_KEYLAST) || (m >= WM_MOUSEFIRST && m <= WM_MOUSELAST)
        || (m >= WM_NCMOUSEMOVE && m <= WM_NCXBUTTONDBLCLK) || m == BM_CLICK || m == WM_COMMAND
        || m == WM_DROPFILES || (m == WM_SYSCOMMAND && (message.wParam & 0xFFF0) == SC_CLOSE);
}

/* A posted click on "Stop" or "Exit", Space released on them, Escape, a
 * click command for either, a close request: what stops the run when real. */
bool PostedStop(const MSG& message)
{
    switch (message.message) {
    case BM_CLICK:
    case WM_LBUTTONUP:
        return StopControl(message.hwnd);
    case WM_KEYUP:
        return message.wParam == VK_SPACE && StopControl(message.hwnd);
    case WM_KEYDOWN:
        return message.wParam == VK_ESCAPE;
    case WM_COMMAND:
        return message.hwnd == mainWindow.window && HIWORD(message.wParam) == 0
            && (LOWORD(message.wParam) == IDC_GO || LOWORD(message.wParam) == IDC_EXIT);
    case WM_CLOSE:
        return message.hwnd == mainWindow.window;
    case WM_SYSCOMMAND:
        return message.hwnd == mainWindow.window && (message.wParam & 0xFFF0) == SC_CLOSE;
    }
    return false;
}

/* The posted messages waiting now: for the window and its controls, a
 * stop (during a run, WM_CLOSE included) is taken, other clicks and keys
 * are dropped; everything else is dispatched as the dialog's loop would,
 * so a close request that comes after a run closes the window. */
void TakePostedMessages(bool duringRun)
{
    MSG message;
    /* Bounded: a dispatched message may post another. */
    for (int i = 0; i < 256 && PeekMessageW(&message, nullptr, 0, 0, PM_REMOVE | PM_QS_POSTMESSAGE); i++) {
        if (message.message == WM_QUIT) {
            PostQuitMessage((int)message.wParam);
            break;
        }
        if (message.hwnd && Ours(message.hwnd)) {
            if (duringRun && PostedStop(message)) {
                mainWindow.stopAsked = true;
                continue;
            }
            if (PostedInput(message))
                continue;
            if (message.message == WM_SYSCOMMAND && (message.wParam & 0xFFF0) == SC_KEYMENU)
                continue;
        }
        DispatchMessageW(&message);
    }
}

void HandleWaitingMessages()
{
    MSG message;
    while (PeekMessageW(&message, nullptr, 0, 0, PM_REMOVE | PM_QS_INPUT)) {
        bool escape = message.message == WM_KEYDOWN && message.wParam == VK_ESCAPE;
        bool altF4 = message.message == WM_SYSKEYDOWN && message.wParam == VK_F4;
        if (escape || altF4)
            mainWindow.stopAsked = true;
        else if (TakenDuringRun(message))
            DispatchMessageW(&message);
    }
    /* Posted ones, among them the close box of a window that a window
     * manager frames (WM_SYSCOMMAND). */
    TakePostedMessages(true);
    /* Each dispatch validates what it paints; the bound only guards against
     * a window that never does. */
    for (int i = 0; i < 64 && PeekMessageW(&message, nullptr, 0, 0, PM_REMOVE | PM_QS_PAINT); i++)
        DispatchMessageW(&message);
}

void EnterRunningLook(RunWatch* watch)
{
    mainWindow.running = true;
    GetWindowTextW(mainWindow.window, watch->caption, sizeof watch->caption / sizeof watch->caption[0]);
    HWND go = GetDlgItem(mainWindow.window, IDC_GO);
    disabled.count = 0;
    for (HWND c = GetWindow(mainWindow.window, GW_CHILD); c && disabled.count < MostControls; c = GetWindow(c, GW_HWNDNEXT))
        if (!StopControl(c) && IsWindowEnabled(c)) {
            EnableWindow(c, FALSE);
            disabled.controls[disabled.count++] = c;
        }
    SetWindowTextA(go, "Stop");
    EnableWindow(go, TRUE);
    SendMessageW(mainWindow.window, WM_NEXTDLGCTL, (WPARAM)go, TRUE);
    HRESULT started = CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED);
    watch->comStarted = SUCCEEDED(started);
    if (watch->comStarted
        && SUCCEEDED(CoCreateInstance(CLSID_TaskbarList, nullptr, CLSCTX_INPROC_SERVER, IID_ITaskbarList3,
                                      (void**)&watch->taskbar))
        && FAILED(watch->taskbar->HrInit())) {
        watch->taskbar->Release();
        watch->taskbar = nullptr;
    }
}

/* Back from the running look, but still settling: "Go!" reads "Go!" and
 * stays disabled with "Exit" and the rest until SettleTick ends it. */
void LeaveRunningLook(RunWatch* watch)
{
    if (watch->shownShare < 0)
        return;
    HWND go = GetDlgItem(mainWindow.window, IDC_GO);
    EnableWindow(go, FALSE);
    SetWindowTextA(go, "Go!");
    HWND exit = GetDlgItem(mainWindow.window, IDC_EXIT);
    if (IsWindowEnabled(exit) && disabled.count < MostControls) {
        EnableWindow(exit, FALSE);
        disabled.controls[disabled.count++] = exit;
    }
    SetWindowTextW(mainWindow.window, watch->caption);
    if (watch->taskbar) {
        watch->taskbar->SetProgressState(mainWindow.window, TBPF_NOPROGRESS);
        watch->taskbar->Release();
    }
    if (watch->comStarted)
        CoUninitialize();
    mainWindow.running = false;
    mainWindow.settling = true;
    disabled.runEnd = GetTickCount();
    SetTimer(mainWindow.window, SettleTimer, 50, nullptr);
}

/* A press still down from the run would click once the window takes input. */
bool KeyOrButtonHeld()
{
    const int keys[] = {VK_LBUTTON, VK_RBUTTON, VK_MBUTTON, VK_SPACE, VK_RETURN, VK_ESCAPE, VK_F4};
    for (int key : keys)
        if (GetAsyncKeyState(key) & 0x8000)
            return true;
    return false;
}

void EndSettling()
{
    KillTimer(mainWindow.window, SettleTimer);
    mainWindow.settling = false;
    EnableAfterSettling(disabled.controls, disabled.count);
    disabled.count = 0;
    FocusGo();
}

bool Settled()
{
    return GetTickCount() - disabled.runEnd >= SettleMilliseconds && !KeyOrButtonHeld();
}

/* The engine's progress observer: told after each chunk but the last. */
bool WatchRun(void* context, uint64_t consumed, uint64_t size)
{
    RunWatch* watch = (RunWatch*)context;
    watch->consumed = consumed;
    if (watch->shownShare < 0)
        EnterRunningLook(watch);
    int share = size ? (int)(consumed * 100 / size) : 100;
    if (share != watch->shownShare) {
        char caption[24];
        wsprintfA(caption, "%d%% - Vendrel", share);
        SetWindowTextA(mainWindow.window, caption);
        if (watch->taskbar)
            watch->taskbar->SetProgressValue(mainWindow.window, consumed, size);
        watch->shownShare = share;
    }
    HandleWaitingMessages();
    return !mainWindow.stopAsked;
}

char stoppedText[96];

const char* StoppedMessage(uint64_t consumed)
{
    char digits[24];
    int n = 0;
    do {
        digits[n++] = (char)('0' + consumed % 10);
        consumed /= 10;
    } while (consumed);
    char* at = stoppedText;
    for (const char* p = "Stopped: the outputs hold the records of the first "; *p; p++)
        *at++ = *p;
    while (n)
        *at++ = digits[--n];
    for (const char* p = " bytes."; *p; p++)
        *at++ = *p;
    *at = 0;
    return stoppedText;
}

/* Checks the settings, builds the job from the controls and runs it; gives
 * the message to show, null when there is none. */
const char* CheckAndRunJob(char* substring[1])
{
    RoutingJob job = {};
    uint8_t set[SetRoom];
    const char* refusal = ReadFilter(&job.filter, set, substring);
    if (refusal)
        return refusal;

    char paths[3][PathBytes];
    wchar_t* wide = mainWindow.pathBuffer;
    int count;
    job.inputPath = paths[0];
    job.maskOutMode = mainWindow.maskOutMode;
    job.noMaskOutMode = mainWindow.noMaskOutMode;
    Conversion read[3] = {ReadConverted(IDC_INPUT, wide, PathRoom, paths[0], PathBytes, &count), Converted, Converted};
    if (job.maskOutMode != None) {
        job.maskOutPath = paths[1];
        read[1] = ReadConverted(IDC_MASK, wide, PathRoom, paths[1], PathBytes, &count);
    }
    if (job.noMaskOutMode != None) {
        job.noMaskOutPath = paths[2];
        read[2] = ReadConverted(IDC_NOMASK, wide, PathRoom, paths[2], PathBytes, &count);
    }
    for (Conversion c : read)
        if (c == TooLong)
            return "Path is too long!";
    for (Conversion c : read)
        if (c == NotRepresented)
            return NotInCodePage;
    RunWatch watch = {};
    watch.shownShare = -1;
    job.progress = WatchRun;
    job.progressContext = &watch;
    mainWindow.stopAsked = false;
    RunResult result = runRoutingJob(&job);
    LeaveRunningLook(&watch);
    /* Clicks and keys that waited in the queue while the job ran, real or
     * posted, were meant for a busy window: acted on now, a click on "Go!"
     * would run the job again (an AppEnd output twice). Paint and other
     * messages stay. A press begun during the run (a button held down, the
     * capture with it) is let go without a click. */
    MSG input;
    while (PeekMessageW(&input, nullptr, 0, 0, PM_REMOVE | PM_QS_INPUT))
        ;
    TakePostedMessages(false);
    HWND captured = GetCapture();
    if (captured && Ours(captured))
        ReleaseCapture();
    return result == Stopped ? StoppedMessage(watch.consumed) : ResultMessage(result);
}

} // namespace

void RunJobFromWindow()
{
    HCURSOR idleCursor = SetCursor(LoadCursorA(nullptr, (LPCSTR)IDC_WAIT));
    HWND go = GetDlgItem(mainWindow.window, IDC_GO);
    EnableWindow(go, FALSE);

    char* substring = nullptr;
    const char* message = CheckAndRunJob(&substring);
    if (message) {
        disabled.boxShown = true;
        ShowError(message);
        disabled.boxShown = false;
    }
    if (substring)
        VirtualFree(substring, 0, MEM_RELEASE);

    if (mainWindow.settling) {
        SettleTick();
    } else {
        EnableWindow(go, TRUE);
        /* Disabled, "Go!" lost the focus, and the message box gave it back to
         * nothing: Tab and Space would do nothing until a click. */
        FocusGo();
    }
    SetCursor(idleCursor);
}

void SettleTick()
{
    /* Under the run's message box the window waits for its answer. */
    if (mainWindow.settling && !disabled.boxShown && Settled())
        EndSettling();
}
