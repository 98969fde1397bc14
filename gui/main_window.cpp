/*
 * The main window: initial state, command handling, filter and output-mode
 * switching, "Stay On Top", closing, and the trigger of the about box. The
 * dialog manager does the rest (tab order, radio groups, Escape).
 */
#include "main_window.h"

#include <commctrl.h>

#include "about.h"
#include "resource.h"
#include "window_handlers.h"
#include "window_state.h"

WindowState mainWindow;

void* TakeCommittedBlock(SIZE_T size)
{
    return VirtualAlloc(nullptr, size, MEM_COMMIT, PAGE_READWRITE);
}

BlockSource takeSubstringBlock = TakeCommittedBlock;

namespace {
/* The dialog words the result alone: the run's report is not asked for. */
RunResult RunOnTheSystem(const RoutingJob* job) { return RunRoutingJob(job); }
}
JobRunner runRoutingJob = RunOnTheSystem;

int32_t IsChecked(int id)
{
    return SendDlgItemMessageA(mainWindow.window, id, BM_GETCHECK, 0, 0) == BST_CHECKED ? 1 : 0;
}

void UpdateGoButton()
{
    if (mainWindow.settling) /* "Go!" waits; the settling's end applies this rule */
        return;
    BOOL any = mainWindow.maskOutMode != OutputMode::None || mainWindow.noMaskOutMode != OutputMode::None;
    EnableWindow(GetDlgItem(mainWindow.window, IDC_GO), any);
}

namespace {

/* The three picker buttons, which carry the arrow font. */
const int ArrowButtons[] = {IDC_INPUT_PICK, IDC_MASK_PICK, IDC_NOMASK_PICK};

void ApplySwitchRules();
}

void EnableAfterSettling(HWND* controls, int count)
{
    for (int i = 0; i < count; i++)
        EnableWindow(controls[i], TRUE);
    /* A posted click may have switched a mode or the set switch meanwhile. */
    ApplySwitchRules();
}

void FocusGo()
{
    /* A minimized window takes no focus; restored, the dialog manager would
     * give it to the first field with its text selected, where one key
     * replaces a path (TakeFocusOnRestore gives it to "Go!" instead). */
    if (IsIconic(mainWindow.window))
        mainWindow.focusGoOnRestore = true;
    SendMessageW(mainWindow.window, WM_NEXTDLGCTL, (WPARAM)GetDlgItem(mainWindow.window, IDC_GO), TRUE);
}

namespace {

/* Posted once a minimized window is restored, after the dialog manager has
 * given the focus back as it would. */
const UINT FocusGoMessage = WM_APP + 1;

void ShowControl(int id, int show)
{
    ShowWindow(GetDlgItem(mainWindow.window, id), show);
}

void EnableControl(int id, BOOL enable)
{
    EnableWindow(GetDlgItem(mainWindow.window, id), enable);
}

/* The system font's face and weight at the height it has at 96 DPI,
 * scaled to the display's DPI as the template's font is. The stock font
 * does not follow: its width stays that of 96 DPI (under Wine its height
 * grows, and the arrows' dashes shrink to dots). */
HFONT MakeArrowFont(HWND window)
{
    const int SystemFontHeightAt96 = 16;
    LOGFONTW font;
    if (!GetObjectW(GetStockObject(SYSTEM_FONT), sizeof font, &font))
        return nullptr;
    HDC screen = GetDC(window);
    font.lfHeight = MulDiv(SystemFontHeightAt96, GetDeviceCaps(screen, LOGPIXELSY), 96);
    ReleaseDC(window, screen);
    font.lfWidth = 0; /* the face's own proportions */
    return CreateFontIndirectW(&font);
}

void InitMainWindow(HWND window)
{
    mainWindow.window = window;
    HICON icon = LoadIconA(mainWindow.module, MAKEINTRESOURCEA(IDI_VENDREL));
    SendMessageA(window, WM_SETICON, ICON_BIG, (LPARAM)icon);
    SendDlgItemMessageA(window, IDC_ASCII_RANGE, BM_SETCHECK, BST_CHECKED, 0);
    EnableControl(IDC_ALLOWED_SET, FALSE);
    mainWindow.arrowFont = MakeArrowFont(window);
    for (int id : ArrowButtons)
        SendDlgItemMessageA(window, id, WM_SETFONT, (WPARAM)mainWindow.arrowFont, FALSE);
    SendDlgItemMessageA(window, IDC_ALLOWED_SET, EM_LIMITTEXT, 255, 0);
    SendDlgItemMessageA(window, IDC_MIN, EM_LIMITTEXT, 9, 0);
    SendDlgItemMessageA(window, IDC_MAX, EM_LIMITTEXT, 9, 0);
    const int checked[] = {IDC_ALLOWED, IDC_MASK_REWRITE, IDC_NOMASK_REWRITE};
    for (int id : checked)
        SendDlgItemMessageA(window, id, BM_SETCHECK, BST_CHECKED, 0);
    mainWindow.filter = FilterKind::Allowed;
    mainWindow.maskOutMode = OutputMode::ReWrite;
    mainWindow.noMaskOutMode = OutputMode::ReWrite;
    const int hidden[] = {IDC_SUBSTRING_TEXT, IDC_MIN_LABEL, IDC_MIN, IDC_MAX_LABEL, IDC_MAX,
                          IDC_PATTERN, IDC_LIST_PATH, IDC_LIST_PICK, IDC_CASE};
    for (int id : hidden)
        ShowControl(id, SW_HIDE);
    /* The first field, not its group box, which shows no focus mark. */
    SetFocus(GetDlgItem(window, IDC_INPUT));
    /* The block outlives the window; a second window in the same process
     * (the tests run many) reuses it. */
    if (!mainWindow.pathBuffer)
        mainWindow.pathBuffer = (wchar_t*)TakeCommittedBlock(PathRoom * sizeof(wchar_t));
    SetUpFileFields();
    /* The sizing border stays, but below the template's size "Go!" and
     * "Exit" would be cut off. */
    RECT frame;
    GetWindowRect(window, &frame);
    mainWindow.minimumSize.cx = frame.right - frame.left;
    mainWindow.minimumSize.cy = frame.bottom - frame.top;
}

void KeepMinimumSize(MINMAXINFO* limits)
{
    if (mainWindow.minimumSize.cx > 0) {
        limits->ptMinTrackSize.x = mainWindow.minimumSize.cx;
        limits->ptMinTrackSize.y = mainWindow.minimumSize.cy;
    }
}

void SwitchFilter(int id)
{
    FilterKind kind = (FilterKind)(id - IDC_ALLOWED);
    mainWindow.filter = kind;
    int allowed = kind == FilterKind::Allowed ? SW_SHOW : SW_HIDE;
    int substring = kind == FilterKind::Substring ? SW_SHOW : SW_HIDE;
    int length = kind == FilterKind::Length ? SW_SHOW : SW_HIDE;
    int regex = kind == FilterKind::Regex ? SW_SHOW : SW_HIDE;
    int list = kind == FilterKind::List ? SW_SHOW : SW_HIDE;
    /* Case matters to the filters that look for text; Allowed and Length
     * have no use for it, so it is not shown beside them. */
    int anyCase = substring == SW_SHOW || regex == SW_SHOW || list == SW_SHOW ? SW_SHOW : SW_HIDE;
    /* The shown controls first, then the hidden ones, each in tab order. */
    struct { int id; int show; } order[] = {
        {IDC_ASCII_RANGE, allowed}, {IDC_SET_SWITCH, allowed}, {IDC_ALLOWED_SET, allowed},
        {IDC_SUBSTRING_TEXT, substring},
        {IDC_MIN_LABEL, length}, {IDC_MIN, length}, {IDC_MAX_LABEL, length}, {IDC_MAX, length},
        {IDC_PATTERN, regex}, {IDC_LIST_PATH, list}, {IDC_LIST_PICK, list}, {IDC_CASE, anyCase},
    };
    for (auto& control : order)
        if (control.show == SW_SHOW)
            ShowControl(control.id, SW_SHOW);
    for (auto& control : order)
        if (control.show == SW_HIDE)
            ShowControl(control.id, SW_HIDE);
    /* The list's name can be dropped onto the Filter group while it is shown. */
    DragAcceptFiles(GetDlgItem(mainWindow.window, IDC_FILTER_GROUP), kind == FilterKind::List);
}

/* firstId is the output's ReWrite button; field, picker and group box
 * follow the mode: a None output takes neither text nor drops. */
void SwitchOutputMode(int id, int firstId, OutputMode* mode, int fieldId)
{
    *mode = (OutputMode)(id - firstId);
    UpdateGoButton();
    BOOL written = *mode != OutputMode::None;
    if (!mainWindow.settling) { /* the controls stay off until then */
        EnableControl(fieldId, written);
        EnableControl(fieldId + 1, written);
    }
    DragAcceptFiles(GetDlgItem(mainWindow.window, fieldId - 1), written);
}

/* The enabled states that the outputs' modes and the set switch decide. */
void ApplySwitchRules()
{
    UpdateGoButton();
    EnableControl(IDC_MASK, mainWindow.maskOutMode != OutputMode::None);
    EnableControl(IDC_MASK_PICK, mainWindow.maskOutMode != OutputMode::None);
    EnableControl(IDC_NOMASK, mainWindow.noMaskOutMode != OutputMode::None);
    EnableControl(IDC_NOMASK_PICK, mainWindow.noMaskOutMode != OutputMode::None);
    EnableControl(IDC_ALLOWED_SET, IsChecked(IDC_SET_SWITCH));
}

void SetStayOnTop()
{
    HWND band = IsChecked(IDC_STAY_ON_TOP) ? HWND_TOPMOST : HWND_NOTOPMOST;
    SetWindowPos(mainWindow.window, band, 0, 0, 0, 0, SWP_NOMOVE | SWP_NOSIZE);
}

void HandleCommand(WPARAM wParam)
{
    if (HIWORD(wParam) != 0) /* only clicks; typing in a field does nothing here */
        return;
    int id = LOWORD(wParam);
    /* While a job runs only "Stop" (the "Go!" button) and "Exit" take
     * clicks, and both stop the run; the window stays open. */
    if (mainWindow.running) {
        if (id == IDC_GO || id == IDC_EXIT)
            AskStop();
        return;
    }
    /* Settling after a run, what starts something waits (a click meant as
     * "Stop" that came late, Escape, Enter). The switches still follow
     * their buttons, which check themselves: a posted click reaches them. */
    if (mainWindow.settling
        && (id == IDC_GO || id == IDC_EXIT || id == IDC_INPUT_PICK || id == IDC_MASK_PICK || id == IDC_NOMASK_PICK
            || id == IDC_LIST_PICK))
        return;
    switch (id) {
    case IDC_GO:
        RunJobFromWindow();
        break;
    case IDC_EXIT:
        PostMessageA(mainWindow.window, WM_CLOSE, 0, 0);
        break;
    case IDC_INPUT_PICK:
        ChooseFile(IDC_INPUT);
        break;
    case IDC_MASK_PICK:
        ChooseFile(IDC_MASK);
        break;
    case IDC_NOMASK_PICK:
        ChooseFile(IDC_NOMASK);
        break;
    case IDC_LIST_PICK:
        ChooseFile(IDC_LIST_PATH);
        break;
    case IDC_SET_SWITCH:
        if (!mainWindow.settling)
            EnableControl(IDC_ALLOWED_SET, IsChecked(IDC_SET_SWITCH));
        break;
    case IDC_STAY_ON_TOP:
        SetStayOnTop();
        break;
    case IDC_ALLOWED:
    case IDC_SUBSTRING:
    case IDC_LENGTH:
    case IDC_REGEX:
    case IDC_LIST:
        SwitchFilter(id);
        break;
    case IDC_MASK_REWRITE:
    case IDC_MASK_APPEND:
    case IDC_MASK_NONE:
        SwitchOutputMode(id, IDC_MASK_REWRITE, &mainWindow.maskOutMode, IDC_MASK);
        break;
    case IDC_NOMASK_REWRITE:
    case IDC_NOMASK_APPEND:
    case IDC_NOMASK_NONE:
        SwitchOutputMode(id, IDC_NOMASK_REWRITE, &mainWindow.noMaskOutMode, IDC_NOMASK);
        break;
    }
}

/* The set switch has no text, which is where a check box draws its focus
 * rectangle: it gets one around the whole control, drawn after each paint
 * (custom draw), unless the keyboard cues are hidden. */
LRESULT DrawSetSwitch(const NMCUSTOMDRAW* draw)
{
    if (draw->dwDrawStage == CDDS_PREPAINT)
        return CDRF_NOTIFYPOSTPAINT;
    if (draw->dwDrawStage == CDDS_POSTPAINT && (draw->uItemState & CDIS_FOCUS)
        && !(SendMessageW(draw->hdr.hwndFrom, WM_QUERYUISTATE, 0, 0) & UISF_HIDEFOCUS)) {
        RECT r;
        GetClientRect(draw->hdr.hwndFrom, &r);
        DrawFocusRect(draw->hdc, &r);
    }
    return CDRF_DODEFAULT;
}

/* A message the dialog manager must not handle again, with its result. */
INT_PTR Handled(HWND window, LRESULT result)
{
    SetWindowLongW(window, DWLP_MSGRESULT, (LONG)result);
    return TRUE;
}

/* Restored after a run that ended minimized, the window gets the focus
 * itself: the dialog manager would hand it to its first field and select
 * the field's text. True when "Go!" took it. */
bool TakeFocusOnRestore()
{
    if (!mainWindow.focusGoOnRestore || IsIconic(mainWindow.window))
        return false;
    mainWindow.focusGoOnRestore = false;
    FocusGo();
    return true;
}

/* The buttons forget the font first: a font is deleted once nothing holds it. */
void ReleaseArrowFont(HWND window)
{
    for (int id : ArrowButtons)
        SendDlgItemMessageA(window, id, WM_SETFONT, 0, FALSE);
    if (mainWindow.arrowFont)
        DeleteObject(mainWindow.arrowFont);
    mainWindow.arrowFont = nullptr;
}

/* Every message returns FALSE, those acted on included: the dialog manager
 * keeps its own handling, and after WM_INITDIALOG the focus stays where
 * initialisation put it. The exceptions: the cursor and closing during a
 * run, closing while it settles, the focus on a restore, the set switch's
 * drawing. */
static INT_PTR CALLBACK MainDialogProc(HWND window, UINT message, WPARAM wParam, LPARAM lParam)
{
    switch (message) {
    case WM_INITDIALOG:
        InitMainWindow(window);
        break;
    case WM_CLOSE:
        /* The close box and Alt+F4 stop a run. Handled here, so that the
         * dialog manager posts no "Exit" click that would close the window
         * once the run is over. */
        if (mainWindow.running) {
            AskStop();
            return Handled(window, 0);
        }
        EndDialog(window, 0);
        break;
    case WM_SYSCOMMAND:
        /* The close box and Alt+F4 in the settling half second: meant for the run. */
        if (mainWindow.settling && (wParam & 0xFFF0) == SC_CLOSE)
            return Handled(window, 0);
        break;
    case WM_TIMER:
        if (wParam == SettleTimer)
            SettleTick();
        break;
    case WM_SETFOCUS:
        if (TakeFocusOnRestore())
            return Handled(window, 0);
        break;
    case WM_SIZE:
        /* Where the focus comes back some other way, "Go!" takes it after. */
        if (wParam == SIZE_RESTORED && mainWindow.focusGoOnRestore)
            PostMessageW(window, FocusGoMessage, 0, 0);
        break;
    case FocusGoMessage:
        TakeFocusOnRestore();
        break;
    case WM_NOTIFY:
        if (((NMHDR*)lParam)->idFrom == IDC_SET_SWITCH && ((NMHDR*)lParam)->code == NM_CUSTOMDRAW)
            return Handled(window, DrawSetSwitch((NMCUSTOMDRAW*)lParam));
        break;
    case WM_DESTROY:
        ReleaseArrowFont(window);
        break;
    case WM_GETMINMAXINFO:
        KeepMinimumSize((MINMAXINFO*)lParam);
        break;
    case WM_SETCURSOR:
        /* The wait cursor stays over the whole window while a job runs. */
        if (mainWindow.running) {
            SetCursor(LoadCursorA(nullptr, (LPCSTR)IDC_WAIT));
            return Handled(window, TRUE);
        }
        break;
    case WM_COMMAND:
        HandleCommand(wParam);
        break;
    case WM_LBUTTONDBLCLK:
    case WM_RBUTTONUP:
        if (!mainWindow.settling)
            ShowAboutBox(window);
        break;
    }
    return FALSE;
}

} // namespace

INT_PTR RunMainWindow(HINSTANCE module)
{
    mainWindow.module = module;
    mainWindow.minimumSize = SIZE{0, 0};
    mainWindow.running = false;
    mainWindow.settling = false;
    mainWindow.focusGoOnRestore = false;
    /* A window of wide characters: its fields then hold every name and text
     * as typed, picked or dropped, and "Go!" alone converts them, refusing
     * what the code page lacks rather than taking a look-alike. */
    return DialogBoxParamW(module, MAKEINTRESOURCEW(IDD_MAIN), nullptr, MainDialogProc, 0);
}
