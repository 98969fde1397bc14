// The about box under Wine, driven like a user would: a UI thread owns a
// plain window that opens the box on a left double click or a right-button
// release (as the main window does), and the test thread sends real mouse
// and keyboard input, reads the box's pixels back through its display
// contexts and watches what the links hand to the shell.
#include "about.h"
#include "about_ids.h"
#include "about_logic.h"
#include "about_state.h"
#include "screen_bmp.h"
#include "window_search.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

namespace {

// --- The owner window, on its own thread --------------------------------

HWND g_owner;
DWORD g_uiThread;
volatile LONG g_openings;
const COLORREF OwnerGround = 0x404040;

LRESULT CALLBACK OwnerProc(HWND window, UINT message, WPARAM wParam, LPARAM lParam)
{
    switch (message) {
    case WM_LBUTTONDBLCLK:
    case WM_RBUTTONUP:
        InterlockedIncrement(&g_openings);
        ShowAboutBox(window);
        return 0;
    }
    return DefWindowProcA(window, message, wParam, lParam);
}

DWORD WINAPI UiThread(LPVOID ready)
{
    WNDCLASSA cls = {};
    cls.style = CS_DBLCLKS;
    cls.lpfnWndProc = OwnerProc;
    cls.hInstance = GetModuleHandleA(nullptr);
    cls.hCursor = LoadCursorA(nullptr, IDC_ARROW);
    cls.hbrBackground = CreateSolidBrush(OwnerGround);
    cls.lpszClassName = "AboutTestOwner";
    RegisterClassA(&cls);
    // The whole screen, so that the box's cut corners show the owner.
    g_owner = CreateWindowExA(0, "AboutTestOwner", "Owner", WS_POPUP | WS_VISIBLE, 0, 0,
                              GetSystemMetrics(SM_CXSCREEN), GetSystemMetrics(SM_CYSCREEN), nullptr, nullptr,
                              cls.hInstance, nullptr);
    SetForegroundWindow(g_owner);
    UpdateWindow(g_owner);
    SetEvent((HANDLE)ready);
    MSG msg;
    while (GetMessageA(&msg, nullptr, 0, 0) > 0) {
        TranslateMessage(&msg);
        DispatchMessageA(&msg);
    }
    return 0;
}

// --- The shell, replaced ---------------------------------------------------

struct ShellCall {
    int count;
    HWND owner;
    bool verbGiven, paramsGiven, dirGiven;
    std::string file;
    INT show;
};
ShellCall g_shell;

HINSTANCE WINAPI RecordShellOpen(HWND owner, LPCSTR verb, LPCSTR file, LPCSTR params, LPCSTR dir, INT show)
{
    ++g_shell.count;
    g_shell.owner = owner;
    g_shell.verbGiven = verb != nullptr;
    g_shell.paramsGiven = params != nullptr;
    g_shell.dirGiven = dir != nullptr;
    g_shell.file = file ? file : "(null)";
    g_shell.show = show;
    return (HINSTANCE)33; // success, as the shell reports it
}

// --- Input and waiting -----------------------------------------------------

void SendMouse(POINT at, DWORD buttons)
{
    INPUT input = {};
    input.type = INPUT_MOUSE;
    const int width = GetSystemMetrics(SM_CXSCREEN), height = GetSystemMetrics(SM_CYSCREEN);
    input.mi.dx = (at.x * 65536 + width / 2) / width;
    input.mi.dy = (at.y * 65536 + height / 2) / height;
    input.mi.dwFlags = MOUSEEVENTF_ABSOLUTE | MOUSEEVENTF_MOVE | buttons;
    SendInput(1, &input, sizeof input);
    Sleep(30);
}

void Click(POINT at, DWORD down, DWORD up)
{
    SendMouse(at, 0);
    SendMouse(at, down);
    SendMouse(at, up);
}

void LeftClick(POINT at) { Click(at, MOUSEEVENTF_LEFTDOWN, MOUSEEVENTF_LEFTUP); }
void RightClick(POINT at) { Click(at, MOUSEEVENTF_RIGHTDOWN, MOUSEEVENTF_RIGHTUP); }
void DoubleClick(POINT at)
{
    LeftClick(at);
    SendMouse(at, MOUSEEVENTF_LEFTDOWN);
    SendMouse(at, MOUSEEVENTF_LEFTUP);
}

void PressKey(WORD key)
{
    INPUT input[2] = {};
    input[0].type = input[1].type = INPUT_KEYBOARD;
    input[0].ki.wVk = input[1].ki.wVk = key;
    input[1].ki.dwFlags = KEYEVENTF_KEYUP;
    SendInput(2, input, sizeof input[0]);
}

// Lets the UI thread handle what is queued, paint included.
void Settle()
{
    for (int i = 0; i < 3; ++i) {
        DWORD_PTR ignored;
        SendMessageTimeoutA(g_owner, WM_NULL, 0, 0, SMTO_NORMAL, 2000, &ignored);
        Sleep(60);
    }
}

HWND FindBox()
{
    for (HWND w : TopLevelWindows(OfThread, g_uiThread, true))
        if (ClassName(w) == "#32770" && GetWindow(w, GW_OWNER) == g_owner)
            return w;
    return nullptr;
}

HWND WaitForBox()
{
    HWND box = nullptr;
    if (!WaitUntil(5000, [&] { return (box = FindBox()) != nullptr; }))
        return nullptr;
    Settle();
    return box;
}

bool WaitForClosed(HWND box)
{
    return WaitUntil(5000, [&] { return !IsWindow(box) && IsWindowEnabled(g_owner); });
}

POINT Centre(HWND window)
{
    RECT r;
    GetWindowRect(window, &r);
    POINT p = {(r.left + r.right) / 2, (r.top + r.bottom) / 2};
    return p;
}

POINT OwnerSurface()
{
    RECT r;
    GetWindowRect(g_owner, &r);
    POINT p = {r.left + 20, r.top + 20}; // far from where the box appears
    return p;
}

// Opens the box with a real right-button release on the owner's surface.
HWND OpenBox()
{
    SetForegroundWindow(g_owner);
    RightClick(OwnerSurface());
    return WaitForBox();
}

bool ScreenDepthHasGradient()
{
    HDC screen = GetDC(nullptr);
    const int depth = GetDeviceCaps(screen, PLANES) * GetDeviceCaps(screen, BITSPIXEL);
    ReleaseDC(nullptr, screen);
    return depth >= 15;
}

COLORREF PixelOf(HWND window, int x, int y)
{
    HDC dc = GetDC(window);
    const COLORREF colour = GetPixel(dc, x, y);
    ReleaseDC(window, dc);
    return colour;
}

// The colour the display shows for `colour`: itself at 24 bits and more,
// rounded at 16 bits, the nearest palette entry at 8.
COLORREF Shown(HWND window, COLORREF colour)
{
    HDC dc = GetDC(window);
    const COLORREF shown = GetNearestColor(dc, colour);
    ReleaseDC(window, dc);
    return shown;
}

// Writes the screen around `window` as a 24-bit BMP.
bool SaveScreenshot(HWND window, const char *path)
{
    RECT r;
    GetWindowRect(window, &r);
    InflateRect(&r, 16, 16);
    return SaveScreenBmp(r, path);
}

class AboutBox : public ::testing::Test {
protected:
    static void SetUpTestSuite()
    {
        AboutShellOpen = RecordShellOpen;
        HANDLE ready = CreateEventA(nullptr, TRUE, FALSE, nullptr);
        CreateThread(nullptr, 0, UiThread, ready, 0, &g_uiThread);
        WaitForSingleObject(ready, 10000);
        CloseHandle(ready);
        Settle();
    }

    void SetUp() override
    {
        ASSERT_NE(nullptr, g_owner);
        g_shell = ShellCall();
        box = OpenBox();
        ASSERT_NE(nullptr, box) << "no about box after a right-button release on the owner";
    }

    void TearDown() override
    {
        if (box && IsWindow(box)) {
            PostMessageA(box, WM_COMMAND, IDCANCEL, 0);
            WaitForClosed(box);
        }
    }

    HWND Item(int id) { return GetDlgItem(box, id); }

    RECT RectInBox(int id)
    {
        RECT boxRect, r;
        GetWindowRect(box, &boxRect);
        GetWindowRect(Item(id), &r);
        OffsetRect(&r, -boxRect.left, -boxRect.top);
        return r;
    }

    // A point of row `row` inside the ellipse (with a margin) that no control
    // other than the canvas and the empty line covers; x is -1 if none.
    int FreeColumn(int row)
    {
        RECT client;
        GetClientRect(box, &client);
        HRGN shape = CreateRectRgn(0, 0, 0, 0);
        GetWindowRgn(box, shape);
        int found = -1;
        for (int x = 3; x < client.right - 3 && found < 0; ++x) {
            if (!PtInRegion(shape, x - 3, row) || !PtInRegion(shape, x + 3, row))
                continue;
            bool covered = false;
            for (HWND child = GetWindow(box, GW_CHILD); child; child = GetWindow(child, GW_HWNDNEXT)) {
                const int id = GetDlgCtrlID(child);
                if (id == IDC_ABOUT_CANVAS || id == IDC_ABOUT_BLANK)
                    continue;
                RECT r = RectInBox(id);
                InflateRect(&r, 2, 2);
                POINT p = {x, row};
                covered = covered || PtInRect(&r, p);
            }
            if (!covered)
                found = x;
        }
        DeleteObject(shape);
        return found;
    }

    HWND box = nullptr;
};

TEST_F(AboutBox, OpensModallyOnAnOwnerDoubleClickToo)
{
    EXPECT_FALSE(IsWindowEnabled(g_owner)) << "the owner takes input while the box is open";
    PressKey(VK_ESCAPE);
    ASSERT_TRUE(WaitForClosed(box));

    const LONG before = g_openings;
    SetForegroundWindow(g_owner);
    DoubleClick(OwnerSurface());
    box = WaitForBox();
    ASSERT_NE(nullptr, box) << "no about box after a left double click on the owner";
    EXPECT_EQ(before + 1, g_openings);
    EXPECT_FALSE(IsWindowEnabled(g_owner));
}

TEST_F(AboutBox, IsABorderlessEllipseWithItsTexts)
{
    const LONG style = GetWindowLongA(box, GWL_STYLE);
    EXPECT_EQ(0, style & (WS_CAPTION | WS_BORDER | WS_THICKFRAME | WS_SYSMENU));
    RECT window, client;
    GetWindowRect(box, &window);
    GetClientRect(box, &client);
    ASSERT_EQ(window.right - window.left, client.right);
    ASSERT_EQ(window.bottom - window.top, client.bottom);

    // Corners of the rectangle belong to what lies behind; the middle is the box's.
    const POINT corners[] = {{window.left + 2, window.top + 2}, {window.right - 3, window.top + 2},
                             {window.left + 2, window.bottom - 3}, {window.right - 3, window.bottom - 3}};
    for (POINT p : corners) {
        HWND hit = WindowFromPoint(p);
        EXPECT_TRUE(hit != box && !IsChild(box, hit)) << "corner " << p.x << "," << p.y;
        EXPECT_EQ(g_owner, hit);
    }
    const POINT middle = Centre(box);
    HWND hit = WindowFromPoint(middle);
    EXPECT_TRUE(hit == box || IsChild(box, hit));

    // The canvas fills the client area; the pictures mirror each other.
    RECT canvas;
    GetClientRect(Item(IDC_ABOUT_CANVAS), &canvas);
    EXPECT_EQ(client.right, canvas.right);
    EXPECT_EQ(client.bottom, canvas.bottom);
    const RECT left = RectInBox(IDC_ABOUT_LEFT_PICTURE), right = RectInBox(IDC_ABOUT_RIGHT_PICTURE);
    EXPECT_EQ(32, left.right - left.left);
    EXPECT_EQ(32, left.bottom - left.top);
    EXPECT_EQ(32, right.right - right.left);
    EXPECT_EQ(32, right.bottom - right.top);
    EXPECT_EQ(left.top, right.top);
    EXPECT_EQ(left.left, client.right - right.right);
    EXPECT_TRUE(EqualRect(&right, &AboutState.pictureRect));

    // The shadow sits one pixel right of and below the face title.
    const RECT face = RectInBox(IDC_ABOUT_FACE_TITLE), shadow = RectInBox(IDC_ABOUT_SHADOW_TITLE);
    EXPECT_EQ(face.left + 1, shadow.left);
    EXPECT_EQ(face.top + 1, shadow.top);
    EXPECT_EQ(face.right - face.left, shadow.right - shadow.left);

    char text[64];
    GetDlgItemTextA(box, IDC_ABOUT_VERSION, text, sizeof text);
    EXPECT_STREQ("Version: 0.6.5.70", text);
    GetDlgItemTextA(box, IDC_ABOUT_FACE_TITLE, text, sizeof text);
    EXPECT_STREQ("Vendrel", text);

    LOGFONTA font;
    ASSERT_NE(0, GetObjectA((HFONT)SendMessageA(Item(IDC_ABOUT_SHADOW_TITLE), WM_GETFONT, 0, 0), sizeof font, &font));
    // 24 pixels at 96 DPI, scaled with the display's DPI.
    HDC screen = GetDC(nullptr);
    const int dpi = GetDeviceCaps(screen, LOGPIXELSY);
    ReleaseDC(nullptr, screen);
    if (const char *asked = std::getenv("VENDREL_TEST_DPI")) {
        EXPECT_EQ(atoi(asked), dpi);
    }
    EXPECT_EQ(MulDiv(24, dpi, 96), font.lfHeight);
    EXPECT_EQ(FW_HEAVY, font.lfWeight);
    EXPECT_STREQ("Times", font.lfFaceName);
    EXPECT_EQ(SendMessageA(Item(IDC_ABOUT_SHADOW_TITLE), WM_GETFONT, 0, 0),
              SendMessageA(Item(IDC_ABOUT_FACE_TITLE), WM_GETFONT, 0, 0));
    ASSERT_NE(0, GetObjectA((HFONT)SendMessageA(Item(IDC_ABOUT_MAIL_LINK), WM_GETFONT, 0, 0), sizeof font, &font));
    EXPECT_TRUE(font.lfUnderline);
    EXPECT_NE(FW_HEAVY, font.lfWeight);
}

// At 15 bits and more: the gradient row by row, the orange face over its navy
// shadow. Below: the flat ground and a magenta face. The same program checks
// whichever the display gives.
TEST_F(AboutBox, PaintsTheGroundForTheDisplayDepth)
{
    const bool gradient = ScreenDepthHasGradient();
    EXPECT_EQ(gradient, AboutState.colourDepth >= 15) << "depth " << AboutState.colourDepth;
    // The run on a display of its own names the depth it asked Xvfb for.
    if (const char *depth = std::getenv("VENDREL_TEST_DEPTH")) {
        EXPECT_EQ(std::strtoul(depth, nullptr, 10), AboutState.colourDepth);
    }
    RECT canvas;
    GetClientRect(Item(IDC_ABOUT_CANVAS), &canvas);
    const int height = canvas.bottom;
    HWND canvasWindow = Item(IDC_ABOUT_CANVAS);
    for (int row : {0, 1, height / 6, height / 3, height / 2, 2 * height / 3, height - 2, height - 1}) {
        const int x = FreeColumn(row);
        if (x < 0)
            continue; // the ellipse's very top or bottom row may be too narrow
        const COLORREF expected = gradient ? AboutGradientColour(row, height) : AboutFlatGround;
        EXPECT_EQ(Shown(canvasWindow, expected), PixelOf(canvasWindow, x, row)) << "row " << row << " x " << x << " of " << height;
    }
    EXPECT_NE(-1, FreeColumn(height / 2));

    // The title: pixels exactly in the face colour and exactly navy; the
    // navy ones match the face ones best when shifted one pixel right and
    // one down (glyph edges may be smoothed, so only exact colours count).
    const COLORREF faceColour = Shown(box, gradient ? 0x0066FF : 0xFF00FF), navy = Shown(box, 0x800000);
    const RECT face = RectInBox(IDC_ABOUT_FACE_TITLE);
    const int w = face.right - face.left + 4, h = face.bottom - face.top + 4;
    std::vector<char> isFace(w * h), isNavy(w * h);
    HDC dc = GetDC(box);
    int facePixels = 0, navyPixels = 0;
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x) {
            const COLORREF c = GetPixel(dc, face.left + x - 2, face.top + y - 2);
            facePixels += isFace[y * w + x] = c == faceColour;
            navyPixels += isNavy[y * w + x] = c == navy;
        }
    ReleaseDC(box, dc);
    EXPECT_GT(facePixels, 40);
    EXPECT_GT(navyPixels, 20);
    int best = -1, bestDx = 0, bestDy = 0;
    for (int dy = -2; dy <= 2; ++dy)
        for (int dx = -2; dx <= 2; ++dx) {
            int pairs = 0;
            for (int y = 2; y < h - 2; ++y)
                for (int x = 2; x < w - 2; ++x)
                    pairs += isFace[y * w + x] && isNavy[(y + dy) * w + x + dx];
            if (pairs > best) {
                best = pairs;
                bestDx = dx;
                bestDy = dy;
            }
        }
    EXPECT_EQ(1, bestDx) << best << " pairs";
    EXPECT_EQ(1, bestDy);
}

// Image 1 (the logo) first on every opening; double clicks swap, single clicks
// do not; the left picture is the icon. Pixel (16, 27): maroon in the logo,
// blue in the portrait; (16, 16) of the test icon is purple. Pixel (1, 1) is
// the ground of both bitmaps, drawn transparent.
TEST_F(AboutBox, RightPictureSwapsOnDoubleClicks)
{
    HWND right = Item(IDC_ABOUT_RIGHT_PICTURE), left = Item(IDC_ABOUT_LEFT_PICTURE);
    const COLORREF logo = Shown(right, 0x000080), portrait = Shown(right, 0xFF0000), icon = Shown(left, 0x800080);
    EXPECT_EQ(icon, PixelOf(left, 16, 16));
    EXPECT_EQ(logo, PixelOf(right, 16, 27));
    const COLORREF ground = PixelOf(right, 1, 1);
    EXPECT_NE(Shown(right, 0xC0C0C0), ground);
    EXPECT_NE(Shown(right, 0x808000), ground);
    if (ScreenDepthHasGradient()) {
        RECT client;
        GetClientRect(box, &client);
        EXPECT_EQ(Shown(right, AboutGradientColour(AboutState.pictureRect.top + 1, client.bottom)), ground);
    }

    const COLORREF sequence[] = {portrait, logo, portrait};
    for (COLORREF expected : sequence) {
        DoubleClick(Centre(right));
        Settle();
        EXPECT_EQ(expected, PixelOf(right, 16, 27));
    }
    LeftClick(Centre(right));
    Settle();
    EXPECT_EQ(portrait, PixelOf(right, 16, 27)) << "a single click swapped the picture";
    DoubleClick(Centre(left));
    Settle();
    EXPECT_EQ(portrait, PixelOf(right, 16, 27)) << "a double click on the left picture swapped the right one";
    EXPECT_EQ(icon, PixelOf(left, 16, 16));
    EXPECT_TRUE(IsWindow(box));

    PressKey(VK_RETURN);
    ASSERT_TRUE(WaitForClosed(box));
    box = OpenBox();
    ASSERT_NE(nullptr, box);
    EXPECT_EQ(logo, PixelOf(Item(IDC_ABOUT_RIGHT_PICTURE), 16, 27)) << "a new opening starts with the logo";
}

TEST_F(AboutBox, LinksShowTheHandElsewhereTheArrow)
{
    CURSORINFO info = {};
    info.cbSize = sizeof info;
    const struct { int id; LPCSTR cursor; } places[] = {
        {IDC_ABOUT_WEB_LINK, IDC_HAND}, {IDC_ABOUT_DESCRIPTION, IDC_ARROW},
        {IDC_ABOUT_MAIL_LINK, IDC_HAND}, {IDC_ABOUT_COPYRIGHT, IDC_ARROW},
    };
    for (const auto &place : places) {
        SendMouse(Centre(Item(place.id)), 0);
        Settle();
        ASSERT_TRUE(GetCursorInfo(&info));
        EXPECT_EQ(LoadCursorA(nullptr, place.cursor), info.hCursor) << "over control " << place.id;
    }
    EXPECT_EQ(0, g_shell.count) << "hovering opened a link";
}

// Each link opens its address through the shell (no owner, default verb,
// SW_RESTORE) and closes the box.
TEST_F(AboutBox, LinksGoToTheShellAndClose)
{
    const struct { int id; const char *prefix; const char *suffix; } links[] = {
        {IDC_ABOUT_WEB_LINK, "", ""},
        {IDC_ABOUT_MAIL_LINK, "mailto:", "?subject=Vendrel"},
    };
    for (const auto &link : links) {
        if (!box)
            box = OpenBox();
        ASSERT_NE(nullptr, box);
        char text[256];
        GetDlgItemTextA(box, link.id, text, sizeof text);
        ASSERT_NE('\0', text[0]);
        g_shell = ShellCall();
        LeftClick(Centre(Item(link.id)));
        ASSERT_TRUE(WaitForClosed(box)) << "link " << link.id << " left the box open";
        box = nullptr;
        EXPECT_EQ(1, g_shell.count);
        EXPECT_EQ(std::string(link.prefix) + text + link.suffix, g_shell.file);
        EXPECT_EQ(nullptr, g_shell.owner);
        EXPECT_FALSE(g_shell.verbGiven);
        EXPECT_FALSE(g_shell.paramsGiven);
        EXPECT_FALSE(g_shell.dirGiven);
        EXPECT_EQ(SW_RESTORE, g_shell.show);
    }
}

// "OK", Enter and Escape close the box; whatever the box created is live
// while it is open and released once it is closed.
TEST_F(AboutBox, ClosesEachWayAndReleasesWhatItMade)
{
    enum Way { OkLabel, Enter, Escape };
    for (Way way : {OkLabel, Enter, Escape}) {
        if (!box)
            box = OpenBox();
        ASSERT_NE(nullptr, box);
        const AboutBoxState open = AboutState;
        EXPECT_EQ(OBJ_BRUSH, GetObjectType(open.background));
        EXPECT_EQ(OBJ_FONT, GetObjectType(open.titleFont));
        EXPECT_EQ(OBJ_FONT, GetObjectType(open.linkFont));
        EXPECT_EQ(3, ImageList_GetImageCount(open.images));
        switch (way) {
        case OkLabel: LeftClick(Centre(Item(IDC_ABOUT_OK))); break;
        case Enter: PressKey(VK_RETURN); break;
        case Escape: PressKey(VK_ESCAPE); break;
        }
        ASSERT_TRUE(WaitForClosed(box)) << "way " << way;
        box = nullptr;
        EXPECT_EQ(0u, GetObjectType(open.background)) << "way " << way;
        EXPECT_EQ(0u, GetObjectType(open.titleFont));
        EXPECT_EQ(0u, GetObjectType(open.linkFont));
        EXPECT_EQ(LoadCursorA(nullptr, IDC_HAND), open.handCursor); // shared, still there
        EXPECT_EQ(0, g_shell.count);
    }
}

TEST_F(AboutBox, Screenshot)
{
    ASSERT_TRUE(SaveScreenshot(box, "about-box.bmp"));
}

} // namespace
