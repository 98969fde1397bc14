/*
 * A job run from the window, and what the window shows while it lasts.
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

#include "main_window.h"
#include "resource.h"
#include "run_job.h"
#include "window_handlers.h"
#include "window_state.h"

namespace {

/* What a run shows while it lasts. Nothing of it exists until the first
 * report: a run that ends within its first chunk changes nothing. */
struct RunWatch {
    uint64_t consumed; /* as last told: the outputs hold the records of these bytes */
    bool stopAsked;    /* "Stop", Escape, "Exit" or closing came (AskStop) */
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

/* The run in progress; null between runs. */
RunWatch* watched;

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
                AskStop();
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

/* The access key of a button's caption (its letter after the '&', upper
 * case, as a key's virtual code), 0 for none. */
WPARAM AccessKeyOf(int id)
{
    wchar_t text[32];
    int length = GetDlgItemTextW(mainWindow.window, id, text, 32);
    for (int i = 0; i + 1 < length; i++) {
        if (text[i] != L'&')
            continue;
        if (text[i + 1] != L'&')
            return (WPARAM)(UINT_PTR)CharUpperW((LPWSTR)(UINT_PTR)text[i + 1]);
        i++; /* "&&" is an ampersand */
    }
    return 0;
}

void HandleWaitingMessages()
{
    MSG message;
    while (PeekMessageW(&message, nullptr, 0, 0, PM_REMOVE | PM_QS_INPUT)) {
        bool escape = message.message == WM_KEYDOWN && message.wParam == VK_ESCAPE;
        bool altF4 = message.message == WM_SYSKEYDOWN && message.wParam == VK_F4;
        /* "Stop"'s and "Exit"'s access keys, which the dialog's loop would
         * route as clicks. */
        bool accessKey = message.message == WM_SYSKEYDOWN
            && (message.wParam == AccessKeyOf(IDC_GO) || message.wParam == AccessKeyOf(IDC_EXIT));
        if (escape || altF4 || accessKey)
            AskStop();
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
    SetWindowTextA(go, "S&top");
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
    SetWindowTextA(go, "&Go!");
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
    return !watch->stopAsked;
}

} // namespace

void AskStop()
{
    if (watched)
        watched->stopAsked = true;
}

RunResult RunWatched(RoutingJob* job, uint64_t* consumed)
{
    RunWatch watch = {};
    watch.shownShare = -1;
    job->progress = WatchRun;
    job->progressContext = &watch;
    watched = &watch;
    RunResult result = runRoutingJob(job);
    watched = nullptr;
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
    *consumed = watch.consumed;
    return result;
}

void FinishRun(const char* message)
{
    if (message) {
        disabled.boxShown = true;
        ShowError(message);
        disabled.boxShown = false;
    }
    if (mainWindow.settling) {
        SettleTick();
    } else {
        EnableWindow(GetDlgItem(mainWindow.window, IDC_GO), TRUE);
        /* Disabled, "Go!" lost the focus, and the message box gave it back to
         * nothing: Tab and Space would do nothing until a click. */
        FocusGo();
    }
}

void SettleTick()
{
    /* Under the run's message box the window waits for its answer. */
    if (mainWindow.settling && !disabled.boxShown && Settled())
        EndSettling();
}

