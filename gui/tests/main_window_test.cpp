// The main window: its template against the table of controls, the state
// after start, the switching rules, closing, the about box trigger, and a
// screenshot of each filter state.
#include <gtest/gtest.h>

#include <windows.h>

#include <cctype>
#include <functional>
#include <string>
#include <vector>

#include "about_ids.h"
#include "resource.h"
#include "screen_bmp.h"
#include "window_driver.h"
#include "window_search.h"

namespace {

enum Kind : WORD { ButtonClass = 0x80, EditClass = 0x81, StaticClass = 0x82 };

struct ControlRow {
    int id;
    Kind kind;
    const char* text;
    short x, y, w, h;
    DWORD style; // besides WS_CHILD | WS_VISIBLE
};

const DWORD Group = BS_GROUPBOX | WS_GROUP;
const DWORD Field = WS_BORDER | WS_TABSTOP | ES_AUTOHSCROLL;
const DWORD Push = WS_TABSTOP | BS_CENTER;
const DWORD Radio = BS_AUTORADIOBUTTON;
const DWORD Check = WS_TABSTOP | BS_AUTOCHECKBOX;

const ControlRow Controls[] = {
    {101, ButtonClass, " &Input ", 4, 0, 320, 28, Group},
    {102, EditClass, "input.txt", 8, 10, 294, 13, Field},
    {103, ButtonClass, "-->", 302, 10, 18, 13, Push},
    {104, ButtonClass, " &MaskOut ", 4, 30, 320, 38, Group},
    {128, ButtonClass, "&ReWrite", 80, 38, 42, 10, Radio},
    {129, ButtonClass, "A&ppEnd", 126, 38, 42, 10, Radio},
    {130, ButtonClass, "N&one", 172, 38, 42, 10, Radio},
    {105, EditClass, "mask.txt", 8, 51, 294, 13, Field},
    {106, ButtonClass, "<--", 302, 51, 18, 13, Push},
    {107, ButtonClass, " &NoMaskOut ", 4, 70, 320, 38, Group},
    {131, ButtonClass, "Re&Write", 80, 78, 42, 10, Radio},
    {132, ButtonClass, "AppEn&d", 126, 78, 42, 10, Radio},
    {133, ButtonClass, "Non&e", 172, 78, 42, 10, Radio},
    {108, EditClass, "nomask.txt", 8, 91, 294, 13, Field},
    {109, ButtonClass, "<--", 302, 91, 18, 13, Push},
    {112, ButtonClass, " &Filter ", 4, 110, 320, 38, Group},
    {117, ButtonClass, "&Allowed", 80, 118, 42, 10, Radio},
    {118, ButtonClass, "&Substring", 126, 118, 42, 10, Radio},
    {119, ButtonClass, "&Length", 172, 118, 42, 10, Radio},
    {120, ButtonClass, "Regex (RE&2)", 218, 118, 52, 10, Radio},
    {121, ButtonClass, "&Keywords", 272, 118, 48, 10, Radio},
    {113, ButtonClass, "&0-127", 10, 133, 30, 8, Check},
    {114, ButtonClass, "", 50, 133, 10, 8, Check},
    {115, EditClass, "", 60, 131, 259, 13, Field},
    {122, EditClass, "", 8, 131, 250, 13, Field},
    {124, StaticClass, "Min", 50, 133, 15, 8, SS_LEFT},
    {125, EditClass, "0", 65, 131, 60, 13, Field | ES_NUMBER},
    {126, StaticClass, "Max", 150, 133, 15, 8, SS_LEFT},
    {127, EditClass, "0", 165, 131, 60, 13, Field | ES_NUMBER},
    {123, EditClass, "", 8, 131, 250, 13, Field},
    {134, EditClass, "keywords.txt", 8, 131, 232, 13, Field},
    {135, ButtonClass, "...", 240, 131, 18, 13, Push},
    {136, ButtonClass, "Ignore &case", 264, 132, 56, 10, Check},
    {116, ButtonClass, "Sta&y On Top", 136, 154, 56, 10, Check},
    {1, ButtonClass, "&Go!", 292, 152, 32, 14, Push},
    {2, ButtonClass, "E&xit", 4, 152, 32, 14, Push},
};

// Reads an extended dialog template field by field.
struct TemplateReader {
    const BYTE* at;
    WORD Word() { WORD v; memcpy(&v, at, 2); at += 2; return v; }
    DWORD Dword() { DWORD v; memcpy(&v, at, 4); at += 4; return v; }
    short Short() { return (short)Word(); }
    void Align() { at = (const BYTE*)(((UINT_PTR)at + 3) & ~(UINT_PTR)3); }
    // A string, or an ordinal (returned as "#n").
    std::string Name()
    {
        WORD first = Word();
        if (first == 0xFFFF)
            return "#" + std::to_string(Word());
        std::string text;
        for (WORD c = first; c; c = Word())
            text += (char)c;
        return text;
    }
};

TEST(MainWindowTemplate, MatchesTheTableOfControls)
{
    DWORD size = 0;
    const BYTE* data = Resource(GetModuleHandleA(nullptr), RT_DIALOG, MAKEINTRESOURCEA(1), &size);
    ASSERT_NE(data, nullptr);
    TemplateReader r{data};
    EXPECT_EQ(r.Word(), 1);      // extended template
    EXPECT_EQ(r.Word(), 0xFFFF);
    EXPECT_EQ(r.Dword(), 0u);    // help id
    EXPECT_EQ(r.Dword(), 0u);    // extended style
    EXPECT_EQ(r.Dword(), (DWORD)(WS_CAPTION | WS_SYSMENU | WS_THICKFRAME | WS_MINIMIZEBOX | DS_CENTER | DS_SETFONT));
    WORD count = r.Word();
    ASSERT_EQ(count, 36);
    EXPECT_EQ(r.Short(), 0);
    EXPECT_EQ(r.Short(), 0);
    EXPECT_EQ(r.Short(), 328);
    EXPECT_EQ(r.Short(), 170);
    EXPECT_EQ(r.Name(), "");     // no menu
    EXPECT_EQ(r.Name(), "");     // no class of its own
    EXPECT_EQ(r.Name(), "Vendrel");
    EXPECT_EQ(r.Word(), 8);      // points
    EXPECT_EQ(r.Word(), 0);      // default weight
    const BYTE* fontFlags = r.at;
    EXPECT_EQ(fontFlags[0], 0);  // not italic
    EXPECT_EQ(fontFlags[1], 1);  // default character set
    r.at += 2;
    EXPECT_EQ(r.Name(), "MS Sans Serif");
    const char* classNames[] = {"#128", "#129", "#130"};
    for (const ControlRow& row : Controls) {
        SCOPED_TRACE("control " + std::to_string(row.id));
        r.Align();
        EXPECT_EQ(r.Dword(), 0u); // help id
        EXPECT_EQ(r.Dword(), 0u); // extended style
        EXPECT_EQ(r.Dword(), WS_CHILD | WS_VISIBLE | row.style);
        EXPECT_EQ(r.Short(), row.x);
        EXPECT_EQ(r.Short(), row.y);
        EXPECT_EQ(r.Short(), row.w);
        EXPECT_EQ(r.Short(), row.h);
        EXPECT_EQ(r.Dword(), (DWORD)row.id);
        EXPECT_EQ(r.Name(), classNames[row.kind - ButtonClass]);
        EXPECT_EQ(r.Name(), row.text);
        WORD extra = r.Word();
        EXPECT_EQ(extra, 0); // no creation data
        r.at += extra;
    }
    EXPECT_LE((size_t)(r.at - data), (size_t)size);
}

bool HasFocus(const WindowDriver& w, int id)
{
    GUITHREADINFO info = {};
    info.cbSize = sizeof info;
    GetGUIThreadInfo(w.threadId(), &info);
    return info.hwndFocus == w.Item(id);
}

TEST(MainWindow, StartsWithTheDefaultsInTabOrder)
{
    WindowDriver w;
    ASSERT_NE(w.window(), nullptr);
    // The children in creation order, which is the tab order: the table's.
    std::vector<int> ids;
    for (HWND child = GetWindow(w.window(), GW_CHILD); child; child = GetWindow(child, GW_HWNDNEXT))
        ids.push_back(GetDlgCtrlID(child));
    std::vector<int> expected;
    for (const ControlRow& row : Controls)
        expected.push_back(row.id);
    EXPECT_EQ(ids, expected);

    EXPECT_EQ(w.Text(IDC_INPUT), "input.txt");
    EXPECT_EQ(w.Text(IDC_MASK), "mask.txt");
    EXPECT_EQ(w.Text(IDC_NOMASK), "nomask.txt");
    const int checked[] = {IDC_MASK_REWRITE, IDC_NOMASK_REWRITE, IDC_ALLOWED, IDC_ASCII_RANGE};
    for (int id : checked)
        EXPECT_TRUE(w.Checked(id)) << id;
    const int cleared[] = {IDC_MASK_APPEND, IDC_MASK_NONE, IDC_NOMASK_APPEND, IDC_NOMASK_NONE, IDC_SUBSTRING,
                           IDC_LENGTH, IDC_REGEX, IDC_LIST, IDC_SET_SWITCH, IDC_STAY_ON_TOP, IDC_CASE};
    for (int id : cleared)
        EXPECT_FALSE(w.Checked(id)) << id;
    const int enabled[] = {IDC_INPUT, IDC_INPUT_PICK, IDC_MASK, IDC_MASK_PICK, IDC_NOMASK, IDC_NOMASK_PICK, IDC_ASCII_RANGE, IDC_SET_SWITCH, IDC_GO, IDC_EXIT};
    for (int id : enabled)
        EXPECT_TRUE(w.Enabled(id)) << id;
    EXPECT_FALSE(w.Enabled(IDC_ALLOWED_SET));
    EXPECT_EQ(w.Text(IDC_ALLOWED_SET), "");
    const int hidden[] = {IDC_SUBSTRING_TEXT, IDC_MIN_LABEL, IDC_MIN, IDC_MAX_LABEL, IDC_MAX,
                          IDC_PATTERN,        IDC_LIST_PATH, IDC_LIST_PICK, IDC_CASE};
    for (int id : hidden)
        EXPECT_FALSE(w.Visible(id)) << id;
    EXPECT_EQ(w.Text(IDC_PATTERN), "");
    EXPECT_EQ(w.Text(IDC_LIST_PATH), "keywords.txt");
    EXPECT_EQ(w.Text(IDC_MIN), "0");
    EXPECT_EQ(w.Text(IDC_MAX), "0");
    EXPECT_FALSE(w.Topmost());
    EXPECT_TRUE(HasFocus(w, IDC_INPUT)); // the field, which shows it, not its group box
    EXPECT_NE(SendMessageA(w.window(), WM_GETICON, ICON_BIG, 0), 0);
    EXPECT_EQ(SendMessageA(w.Item(IDC_ALLOWED_SET), EM_GETLIMITTEXT, 0, 0), 255);
    EXPECT_EQ(SendMessageA(w.Item(IDC_MIN), EM_GETLIMITTEXT, 0, 0), 9);
    EXPECT_EQ(SendMessageA(w.Item(IDC_MAX), EM_GETLIMITTEXT, 0, 0), 9);
    // Drops: the three file group boxes and nothing else (the Filter group
    // takes them with the list's field only).
    for (HWND child = GetWindow(w.window(), GW_CHILD); child; child = GetWindow(child, GW_HWNDNEXT)) {
        int id = GetDlgCtrlID(child);
        EXPECT_EQ(w.AcceptsDrops(id), id == IDC_INPUT_GROUP || id == IDC_MASK_GROUP || id == IDC_NOMASK_GROUP) << id;
    }
    EXPECT_EQ(GetWindowLongA(w.window(), GWL_EXSTYLE) & WS_EX_ACCEPTFILES, 0);
}

TEST(MainWindow, EachFilterShowsItsOwnSet)
{
    WindowDriver w;
    struct Case {
        int filter;
        std::vector<int> shown;
    } cases[] = {
        {IDC_LENGTH, {IDC_MIN_LABEL, IDC_MIN, IDC_MAX_LABEL, IDC_MAX}},
        {IDC_SUBSTRING, {IDC_SUBSTRING_TEXT, IDC_CASE}},
        {IDC_ALLOWED, {IDC_ASCII_RANGE, IDC_SET_SWITCH, IDC_ALLOWED_SET}},
        {IDC_ALLOWED, {IDC_ASCII_RANGE, IDC_SET_SWITCH, IDC_ALLOWED_SET}}, // clicking the checked button again changes nothing
        {IDC_REGEX, {IDC_PATTERN, IDC_CASE}},
        {IDC_LIST, {IDC_LIST_PATH, IDC_LIST_PICK, IDC_CASE}},
        {IDC_SUBSTRING, {IDC_SUBSTRING_TEXT, IDC_CASE}},
        {IDC_LIST, {IDC_LIST_PATH, IDC_LIST_PICK, IDC_CASE}},
        {IDC_LENGTH, {IDC_MIN_LABEL, IDC_MIN, IDC_MAX_LABEL, IDC_MAX}},
        {IDC_REGEX, {IDC_PATTERN, IDC_CASE}},
    };
    const int row[] = {IDC_ASCII_RANGE, IDC_SET_SWITCH, IDC_ALLOWED_SET, IDC_SUBSTRING_TEXT, IDC_MIN_LABEL, IDC_MIN,
                       IDC_MAX_LABEL,   IDC_MAX,        IDC_PATTERN,     IDC_LIST_PATH,      IDC_LIST_PICK, IDC_CASE};
    for (const Case& c : cases) {
        w.Click(c.filter);
        for (int id : row) {
            bool shown = false;
            for (int s : c.shown)
                shown = shown || s == id;
            EXPECT_EQ(w.Visible(id), shown) << "filter " << c.filter << ", control " << id;
        }
        for (int f = IDC_ALLOWED; f <= IDC_LIST; f++)
            EXPECT_EQ(w.Checked(f), f == c.filter);
        // The list's name can be dropped onto the Filter group while its field shows.
        EXPECT_EQ(w.AcceptsDrops(IDC_FILTER_GROUP), c.filter == IDC_LIST);
    }
}

TEST(MainWindow, HiddenFieldsKeepTextAndTheSetSwitchDecidesTheAllowedField)
{
    WindowDriver w;
    w.Click(IDC_SET_SWITCH);
    EXPECT_TRUE(w.Checked(IDC_SET_SWITCH));
    EXPECT_TRUE(w.Enabled(IDC_ALLOWED_SET));
    w.SetText(IDC_ALLOWED_SET, "xyz");
    w.SetText(IDC_MIN, "12");
    w.Click(IDC_LENGTH);
    w.Click(IDC_ALLOWED);
    EXPECT_EQ(w.Text(IDC_ALLOWED_SET), "xyz");
    EXPECT_TRUE(w.Enabled(IDC_ALLOWED_SET));
    w.Click(IDC_SET_SWITCH);
    EXPECT_FALSE(w.Enabled(IDC_ALLOWED_SET));
    w.Click(IDC_SUBSTRING);
    w.Click(IDC_ALLOWED);
    EXPECT_FALSE(w.Enabled(IDC_ALLOWED_SET));
    EXPECT_EQ(w.Text(IDC_ALLOWED_SET), "xyz");
    EXPECT_EQ(w.Text(IDC_MIN), "12");
    // "0-127" is only read when a job starts.
    w.Click(IDC_ASCII_RANGE);
    EXPECT_FALSE(w.Checked(IDC_ASCII_RANGE));
    EXPECT_TRUE(w.Visible(IDC_ALLOWED_SET));
    EXPECT_FALSE(w.Enabled(IDC_ALLOWED_SET));
}

TEST(MainWindow, OutputModesSwitchFieldsDropsAndGo)
{
    WindowDriver w;
    struct Step {
        int click;
        bool maskOn, noMaskOn, go;
    } steps[] = {
        {IDC_MASK_NONE, false, true, true},  // MaskOut None
        {IDC_NOMASK_NONE, false, false, false}, // both None: nothing to write
        {IDC_MASK_APPEND, true, false, true},  // MaskOut AppEnd
        {IDC_MASK_NONE, false, false, false},
        {IDC_MASK_NONE, false, false, false}, // again: no change
        {IDC_NOMASK_APPEND, false, true, true},  // NoMaskOut AppEnd
        {IDC_NOMASK_REWRITE, false, true, true},
        {IDC_MASK_REWRITE, true, true, true},
    };
    for (const Step& s : steps) {
        SCOPED_TRACE("after clicking " + std::to_string(s.click));
        w.Click(s.click);
        EXPECT_EQ(w.Enabled(IDC_MASK), s.maskOn);
        EXPECT_EQ(w.Enabled(IDC_MASK_PICK), s.maskOn);
        EXPECT_EQ(w.AcceptsDrops(IDC_MASK_GROUP), s.maskOn);
        EXPECT_EQ(w.Enabled(IDC_NOMASK), s.noMaskOn);
        EXPECT_EQ(w.Enabled(IDC_NOMASK_PICK), s.noMaskOn);
        EXPECT_EQ(w.AcceptsDrops(IDC_NOMASK_GROUP), s.noMaskOn);
        EXPECT_EQ(w.Enabled(IDC_GO), s.go);
        EXPECT_TRUE(w.AcceptsDrops(IDC_INPUT_GROUP));
        EXPECT_TRUE(w.Checked(s.click));
        EXPECT_EQ(w.Text(IDC_MASK), "mask.txt");
        EXPECT_EQ(w.Text(IDC_NOMASK), "nomask.txt");
    }
}

TEST(MainWindow, StayOnTopMovesTheWindowBetweenBands)
{
    WindowDriver w;
    RECT before, after;
    GetWindowRect(w.window(), &before);
    w.Click(IDC_STAY_ON_TOP);
    EXPECT_TRUE(w.Topmost());
    w.Click(IDC_STAY_ON_TOP);
    EXPECT_FALSE(w.Topmost());
    w.Click(IDC_STAY_ON_TOP);
    EXPECT_TRUE(w.Topmost());
    GetWindowRect(w.window(), &after);
    EXPECT_TRUE(EqualRect(&before, &after));
}

TEST(MainWindow, ExitEscapeAndTheCloseBoxEndTheDialogWithZero)
{
    enum How { ExitButton, EscapeKey, CloseBox };
    for (How how : {ExitButton, EscapeKey, CloseBox}) {
        SCOPED_TRACE("way " + std::to_string(how));
        WindowDriver w;
        if (how == ExitButton) {
            w.Click(IDC_EXIT);
        } else if (how == EscapeKey) {
            // Through the dialog manager's own loop, as a key press comes.
            PostMessageA(w.Item(IDC_INPUT_GROUP), WM_KEYDOWN, VK_ESCAPE, 0x00010001);
        } else {
            PostMessageA(w.window(), WM_SYSCOMMAND, SC_CLOSE, 0);
        }
        INT_PTR result = -2;
        ASSERT_TRUE(w.WaitClosed(&result));
        EXPECT_EQ(result, 0);
    }
}

TEST(MainWindow, SurfaceClicksOpenTheAboutBoxModally)
{
    WindowDriver w;
    for (UINT message : {WM_RBUTTONUP, WM_LBUTTONDBLCLK}) {
        SCOPED_TRACE(message);
        PostMessageA(w.window(), message, 0, MAKELPARAM(140, 3));
        HWND about = w.WaitForOwnedDialog(w.window());
        ASSERT_NE(about, nullptr);
        EXPECT_FALSE(IsWindowEnabled(w.window()));
        PostMessageA(about, WM_COMMAND, IDOK, 0);
        EXPECT_TRUE(WaitGone(about));
        EXPECT_TRUE(IsWindowEnabled(w.window()));
    }
}

// The window as the screen shows it, as a 24-bit BMP file.
bool SaveWindowPicture(HWND window, const std::string& path)
{
    RedrawWindow(window, nullptr, nullptr, RDW_INVALIDATE | RDW_ERASE | RDW_FRAME | RDW_ALLCHILDREN | RDW_UPDATENOW);
    Sleep(300);
    RECT r;
    GetWindowRect(window, &r);
    return SaveScreenBmp(r, path.c_str());
}

// Pictures for a person to look at (converted to PNG by the next test);
// what they must show cannot be asserted from here.
TEST(MainWindow, ScreenshotOfEachFilterState)
{
    WindowDriver w;
    CreateDirectoryA((StartFolder() + "screenshots").c_str(), nullptr);
    w.Click(IDC_SET_SWITCH);
    w.SetText(IDC_ALLOWED_SET, "\xe4\xf6\xfc\xdf");
    w.SetText(IDC_SUBSTRING_TEXT, "needle");
    w.SetText(IDC_MIN, "123456789");
    w.SetText(IDC_MAX, "987654321");
    w.SetText(IDC_PATTERN, "ERROR|FATAL [0-9]{3}-[0-9]{4}");
    w.SetText(IDC_LIST_PATH, "C:\\logs\\customer ids.txt");
    w.Click(IDC_CASE);
    struct Shot {
        int click;
        const char* name;
    } shots[] = {{IDC_ALLOWED, "allowed"}, {IDC_SUBSTRING, "substring"}, {IDC_LENGTH, "length"},
                 {IDC_REGEX, "regex"},     {IDC_LIST, "list"},           {IDC_MASK_NONE, "both-none"}};
    for (const Shot& s : shots) {
        w.Click(s.click);
        if (s.click == IDC_MASK_NONE)
            w.Click(IDC_NOMASK_NONE);
        EXPECT_TRUE(SaveWindowPicture(w.window(), StartFolder() + "screenshots\\" + s.name + ".bmp")) << s.name;
    }
}

// At any DPI (the tests run at 96, and at 144 in a prefix of their own):
// the template's 8-point font is as many pixels as the DPI makes it, the
// controls follow it through the dialog units, and the about box's title
// stays a title beside them. Screenshots for a person to look at.
TEST(MainWindowDpi, LayoutAndTitleScaleWithTheDisplay)
{
    WindowDriver w;
    HDC screen = GetDC(nullptr);
    const int dpi = GetDeviceCaps(screen, LOGPIXELSY);
    ReleaseDC(nullptr, screen);
    if (const char* asked = getenv("VENDREL_TEST_DPI")) {
        EXPECT_EQ(atoi(asked), dpi);
    }
    EXPECT_TRUE(IsProcessDPIAware()); // the program's manifest, which this test program shares
    LOGFONTA font;
    ASSERT_NE(GetObjectA((HFONT)SendMessageA(w.window(), WM_GETFONT, 0, 0), sizeof font, &font), 0);
    EXPECT_EQ(font.lfHeight, -MulDiv(8, dpi, 72));
    RECT go = {292, 152, 292 + 32, 152 + 14};
    MapDialogRect(w.window(), &go);
    RECT shown;
    GetWindowRect(w.Item(IDC_GO), &shown);
    MapWindowPoints(nullptr, w.window(), (POINT*)&shown, 2);
    EXPECT_TRUE(EqualRect(&go, &shown));
    RECT client;
    GetClientRect(w.window(), &client);
    EXPECT_GT(client.right, MulDiv(470, dpi, 96)); // 328 dialog units of an 8-point font
    EXPECT_LT(client.right, MulDiv(700, dpi, 96));
    // The arrows' font: "-->" as high and as wide as the system font draws
    // it at 96 DPI (16 pixels high), scaled by the DPI. The stock font keeps
    // its width of 96 DPI, so its dashes shrank to dots.
    HFONT arrows = (HFONT)SendMessageA(w.Item(IDC_INPUT_PICK), WM_GETFONT, 0, 0);
    ASSERT_NE(arrows, nullptr);
    EXPECT_EQ((HFONT)SendMessageA(w.Item(IDC_MASK_PICK), WM_GETFONT, 0, 0), arrows);
    EXPECT_EQ((HFONT)SendMessageA(w.Item(IDC_NOMASK_PICK), WM_GETFONT, 0, 0), arrows);
    LOGFONTA at96;
    ASSERT_NE(GetObjectA(GetStockObject(SYSTEM_FONT), sizeof at96, &at96), 0);
    at96.lfHeight = 16;
    HFONT reference = CreateFontIndirectA(&at96);
    HDC measure = GetDC(nullptr);
    HGDIOBJ previous = SelectObject(measure, reference);
    SIZE arrow96;
    GetTextExtentPoint32A(measure, "-->", 3, &arrow96);
    SelectObject(measure, arrows);
    TEXTMETRICA metrics;
    GetTextMetricsA(measure, &metrics);
    SIZE arrow;
    GetTextExtentPoint32A(measure, "-->", 3, &arrow);
    SelectObject(measure, previous);
    ReleaseDC(nullptr, measure);
    DeleteObject(reference);
    EXPECT_NEAR(metrics.tmHeight, MulDiv(16, dpi, 96), 2);
    EXPECT_NEAR(arrow.cx, MulDiv(arrow96.cx, dpi, 96), 3);
    EXPECT_GE(metrics.tmWeight, FW_BOLD);
    RECT button;
    GetClientRect(w.Item(IDC_INPUT_PICK), &button);
    EXPECT_LE(arrow.cx, button.right); // "-->" fits its button
    CreateDirectoryA((StartFolder() + "screenshots").c_str(), nullptr);
    EXPECT_TRUE(SaveWindowPicture(w.window(), StartFolder() + "screenshots\\dpi-main.bmp"));

    PostMessageA(w.window(), WM_RBUTTONUP, 0, MAKELPARAM(5, 5));
    HWND box = w.WaitForOwnedDialog(w.window());
    ASSERT_NE(box, nullptr);
    ASSERT_NE(GetObjectA((HFONT)SendDlgItemMessageA(box, IDC_ABOUT_FACE_TITLE, WM_GETFONT, 0, 0), sizeof font, &font), 0);
    EXPECT_EQ(font.lfHeight, MulDiv(24, dpi, 96));
    RECT r;
    GetWindowRect(box, &r);
    Sleep(300);
    EXPECT_TRUE(SaveScreenBmp(r, (StartFolder() + "screenshots\\dpi-about.bmp").c_str()));
    PostMessageA(box, WM_COMMAND, IDOK, 0);
    EXPECT_TRUE(WaitGone(box));

    // The window made the font; it deletes it when it goes.
    INT_PTR result = -2;
    PostMessageA(w.window(), WM_CLOSE, 0, 0);
    ASSERT_TRUE(w.WaitClosed(&result));
    EXPECT_EQ(GetObjectType(arrows), 0u);
}

bool FocusOn(const WindowDriver& w, int id)
{
    w.Answers(1000);
    Sleep(100); // the control paints what the focus changed
    return w.Focus() == w.Item(id);
}

// The set switch has no text, where a check box draws its focus mark; tabbed
// to, it shows one all the same, checked or not ("0-127" beside it draws its
// own around its text).
TEST(MainWindow, TheSetSwitchShowsTheFocusWhenTabbedTo)
{
    WindowDriver w;
    SetForegroundWindow(w.window());
    RECT r;
    GetWindowRect(w.Item(IDC_SET_SWITCH), &r);
    for (bool checked : {false, true}) {
        SCOPED_TRACE(checked ? "checked" : "not checked");
        SendMessageA(w.window(), WM_NEXTDLGCTL, (WPARAM)w.Item(IDC_ASCII_RANGE), TRUE);
        ASSERT_TRUE(FocusOn(w, IDC_ASCII_RANGE));
        std::vector<DWORD> away = ReadScreen(r);
        PressKey(VK_TAB);
        ASSERT_TRUE(FocusOn(w, IDC_SET_SWITCH));
        std::vector<DWORD> focused = ReadScreen(r);
        // The mark runs round the control's edge, a dotted line: about every
        // other pixel of that ring changes.
        const int width = r.right - r.left, height = r.bottom - r.top;
        size_t ring = 0, differ = 0;
        for (int y = 0; y < height; y++)
            for (int x = 0; x < width; x++)
                if (x == 0 || y == 0 || x == width - 1 || y == height - 1) {
                    ring++;
                    differ += away[(size_t)y * width + x] != focused[(size_t)y * width + x];
                }
        EXPECT_GE(differ * 3, ring) << "no focus mark: " << differ << " of " << ring;
        if (!checked) {
            RECT row = r;
            InflateRect(&row, 40, 6);
            CreateDirectoryA((StartFolder() + "screenshots").c_str(), nullptr);
            EXPECT_TRUE(SaveScreenBmp(row, (StartFolder() + "screenshots\\set-switch-focus.bmp").c_str()));
            PressKey(VK_SPACE); // checked, the focus stays
            ASSERT_TRUE(FocusOn(w, IDC_SET_SWITCH));
            ASSERT_TRUE(w.Checked(IDC_SET_SWITCH));
        }
        // Away again, the mark goes.
        PressKey(VK_TAB, false);
        SendMessageA(w.window(), WM_NEXTDLGCTL, (WPARAM)w.Item(IDC_ASCII_RANGE), TRUE);
        ASSERT_TRUE(FocusOn(w, IDC_ASCII_RANGE));
        std::vector<DWORD> after = ReadScreen(r);
        if (!checked)
            EXPECT_TRUE(after != focused);
        else
            EXPECT_TRUE(after == away);
    }
}


// The access key of a caption: the letter after a lone '&', 0 for none.
char AccessKey(const std::string& text)
{
    for (size_t i = 0; i + 1 < text.size(); i++) {
        if (text[i] != '&')
            continue;
        if (text[i + 1] != '&')
            return (char)toupper((unsigned char)text[i + 1]);
        i++; // "&&" is an ampersand
    }
    return 0;
}

// Every group box and button bears a key, "Stop" (the running "Go!")
// included; only the arrows, the list's "..." and the Min and Max labels bear none; no two
// share one.
TEST(MainWindow, EveryGroupAndButtonHasItsOwnAccessKey)
{
    WindowDriver w;
    std::vector<std::pair<std::string, char>> keys;
    for (HWND child = GetWindow(w.window(), GW_CHILD); child; child = GetWindow(child, GW_HWNDNEXT)) {
        int id = GetDlgCtrlID(child);
        char className[16] = "";
        GetClassNameA(child, className, sizeof className);
        std::string text = w.Text(id);
        if (lstrcmpiA(className, "Edit") == 0 || text.empty()) // fields: their text is the user's
            continue;
        char key = AccessKey(text);
        bool keyless = text == "-->" || text == "<--" || text == "..." || id == IDC_MIN_LABEL || id == IDC_MAX_LABEL;
        EXPECT_EQ(key == 0, keyless) << text;
        if (key)
            keys.push_back({text, key});
    }
    keys.push_back({"S&top", AccessKey("S&top")});
    EXPECT_EQ(keys.size(), 21u);
    for (size_t i = 0; i < keys.size(); i++)
        for (size_t j = i + 1; j < keys.size(); j++)
            EXPECT_NE(keys[i].second, keys[j].second) << keys[i].first << " and " << keys[j].first;
}

// Alt and the key, typed: a group box's key takes the focus to its first
// control that takes it, a button's key presses the button.
TEST(MainWindow, AltAndEachAccessKeyActs)
{
    WindowDriver w;
    SetForegroundWindow(w.window());
    w.SetText(IDC_INPUT, StartFolder() + "no such input.txt");
    ASSERT_TRUE(FocusOn(w, IDC_INPUT)); // the first focus
    struct Step {
        char key;
        int focus;
        std::function<bool()> done;
    } steps[] = {
        {'M', IDC_MASK_REWRITE, [&] { return w.Checked(IDC_MASK_REWRITE); }}, // the group's checked mode
        {'P', IDC_MASK_APPEND, [&] { return w.Checked(IDC_MASK_APPEND) && !w.Checked(IDC_MASK_REWRITE); }},
        {'O', IDC_MASK_NONE, [&] { return w.Checked(IDC_MASK_NONE) && !w.Enabled(IDC_MASK); }},
        {'R', IDC_MASK_REWRITE, [&] { return w.Checked(IDC_MASK_REWRITE) && w.Enabled(IDC_MASK); }},
        {'N', IDC_NOMASK_REWRITE, [&] { return w.Checked(IDC_NOMASK_REWRITE); }},
        {'D', IDC_NOMASK_APPEND, [&] { return w.Checked(IDC_NOMASK_APPEND) && !w.Checked(IDC_NOMASK_REWRITE); }},
        {'E', IDC_NOMASK_NONE, [&] { return w.Checked(IDC_NOMASK_NONE) && !w.Enabled(IDC_NOMASK); }},
        {'W', IDC_NOMASK_REWRITE, [&] { return w.Checked(IDC_NOMASK_REWRITE) && w.Enabled(IDC_NOMASK); }},
        {'I', IDC_INPUT, [&] { return true; }},
        {'F', IDC_ALLOWED, [&] { return w.Checked(IDC_ALLOWED); }},
        {'0', IDC_ASCII_RANGE, [&] { return !w.Checked(IDC_ASCII_RANGE); }},
        {'Y', IDC_STAY_ON_TOP, [&] { return w.Checked(IDC_STAY_ON_TOP) && w.Topmost(); }},
        {'S', IDC_SUBSTRING, [&] { return w.Checked(IDC_SUBSTRING) && w.Visible(IDC_SUBSTRING_TEXT); }},
        {'L', IDC_LENGTH, [&] { return w.Checked(IDC_LENGTH) && w.Visible(IDC_MIN); }},
        {'2', IDC_REGEX, [&] { return w.Checked(IDC_REGEX) && w.Visible(IDC_PATTERN); }},
        {'C', IDC_CASE, [&] { return w.Checked(IDC_CASE); }},
        {'K', IDC_LIST, [&] { return w.Checked(IDC_LIST) && w.Visible(IDC_LIST_PATH) && w.Checked(IDC_CASE); }},
        {'C', IDC_CASE, [&] { return !w.Checked(IDC_CASE); }},
        {'A', IDC_ALLOWED, [&] { return w.Checked(IDC_ALLOWED) && w.Visible(IDC_ALLOWED_SET); }},
        {'C', IDC_ALLOWED, [&] { return !w.Checked(IDC_CASE) && !w.Visible(IDC_CASE); }}, // hidden: the key waits
    };
    for (const Step& step : steps) {
        SCOPED_TRACE(std::string("Alt+") + step.key);
        PressKey((WORD)step.key, true);
        EXPECT_TRUE(FocusOn(w, step.focus));
        EXPECT_TRUE(step.done());
    }
    // "Go!" runs: here it refuses the missing input, in a box.
    {
        BoxAnswerer boxes(w);
        PressKey('G', true);
        EXPECT_TRUE(WaitUntil(5000, [&] { return boxes.Count() > 0; }));
        std::vector<BoxSeen> seen = boxes.Stop();
        EXPECT_EQ(seen.size(), 1u);
    }
    SetForegroundWindow(w.window());
    ASSERT_TRUE(w.Answers(1000));
    PressKey('X', true); // "Exit" closes the window
    INT_PTR result = -2;
    EXPECT_TRUE(w.WaitClosed(&result));
    EXPECT_EQ(result, 0);
}

} // namespace
