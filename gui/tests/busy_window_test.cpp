// The window around a run that lasts: real clicks and keys made meanwhile,
// where the focus goes afterwards, and the floor of the window's size.
// Runs last through a slow disk: the system's file layer with a pause before
// every read, and small chunks.
#include <gtest/gtest.h>

#include <windows.h>

#include <regex>
#include <string>

#include "../../tests/file_util.h"
#include "main_window.h"
#include "platform.h"
#include "resource.h"
#include "screen_bmp.h"
#include "window_driver.h"

namespace {

Platform slowDisk;
volatile LONG readPause = 0;    // milliseconds before each chunk's worth read
volatile LONG runsStarted = 0;  // engine calls begun, and ended
volatile LONG runsEnded = 0;
size_t chunkLimit = 4096;

bool SlowRead(void* context, FileHandle file, void* buffer, size_t count, size_t* got)
{
    /* The pause is per chunk's worth of bytes: the pipeline reads in
     * smaller pieces than the inline road, and a run lasts as long on
     * either. */
    size_t share = count < chunkLimit ? count : chunkLimit;
    Sleep((DWORD)((uint64_t)readPause * share / chunkLimit));
    return SystemPlatform()->Read(context, file, buffer, count, got);
}

bool observed = true; // the window's observer is handed on to the engine

RunResult SlowRun(const RoutingJob* job)
{
    InterlockedIncrement(&runsStarted);
    slowDisk = *SystemPlatform();
    slowDisk.Read = SlowRead;
    RoutingJob copy = *job;
    if (!observed)
        copy.progress = nullptr;
    RunResult result = RunRoutingJobWith(&copy, &slowDisk, chunkLimit);
    InterlockedIncrement(&runsEnded);
    return result;
}

struct SlowEngine {
    JobRunner usual = runRoutingJob;
    SlowEngine(LONG pause, size_t chunk, bool observe = true)
    {
        readPause = pause;
        chunkLimit = chunk;
        observed = observe;
        runsStarted = runsEnded = 0;
        runRoutingJob = SlowRun;
    }
    ~SlowEngine() { runRoutingJob = usual; }
};

// Lines of 0 to 99 bytes; every third one holds a byte above 127.
std::string Lines(size_t bytes)
{
    std::string text;
    for (unsigned i = 0; text.size() < bytes; i++) {
        text.append(i % 100, (char)('a' + i % 26));
        if (i % 3 == 0)
            text += '\xe9';
        text += i % 7 == 0 ? "\r\n" : "\n";
    }
    return text;
}

// The records of text with nothing above 127, as the Allowed filter with the
// range alone passes them, and the others.
void Split(const std::string& text, std::string* pass, std::string* fail)
{
    size_t at = 0;
    while (at < text.size()) {
        size_t end = text.find_first_of("\r\n", at);
        end = end == std::string::npos ? text.size() : text.find_first_not_of("\r\n", end);
        end = end == std::string::npos ? text.size() : end;
        std::string record = text.substr(at, end - at);
        bool ascii = true;
        for (char c : record)
            ascii = ascii && (unsigned char)c < 128;
        (ascii ? pass : fail)->append(record);
        at = end;
    }
}

struct Folder {
    std::string path;
    explicit Folder(const std::string& name, const std::string& input) : path(FreshWorkFolder(name))
    {
        Spill(path + "input.txt", input);
    }
    void Aim(const WindowDriver& w) const
    {
        w.SetText(IDC_INPUT, path + "input.txt");
        w.SetText(IDC_MASK, path + "mask.txt");
        w.SetText(IDC_NOMASK, path + "nomask.txt");
    }
};

bool RunBegun(const WindowDriver&) { return runsStarted > 0; }
bool RunOver(const WindowDriver&) { return runsEnded > 0; }
bool Idle(const WindowDriver& w)
{
    return runsEnded == runsStarted && w.Enabled(IDC_GO) && w.Text(IDC_GO) == "&Go!";
}

// A click on "Go!" while a job runs, and on "Substring", real or posted,
// were meant for a busy window; acted on afterwards, the first would run
// the job again and append its records a second time. The engine here tells the window
// nothing, as in a run of one chunk, so all of it waits in the queue.
TEST(BusyWindow, InputMadeDuringARunIsNotActedOnAfterwards)
{
    std::string input = Lines(64 * 1024), pass, fail;
    Split(input, &pass, &fail);
    WindowDriver w;
    Folder folder("replay", input);
    Spill(folder.path + "mask.txt", "old\n");
    folder.Aim(w);
    w.Click(IDC_MASK_APPEND); // MaskOut AppEnd
    SetForegroundWindow(w.window());
    SlowEngine engine(200, 4096, false); // 17 chunks read: more than 3 s
    BoxAnswerer boxes(w);
    PostMessageA(w.Item(IDC_GO), BM_CLICK, 0, 0);
    ASSERT_TRUE(WaitUntil(5000, [&] { return RunBegun(w); }));
    Sleep(300);
    ClickWindow(w.Item(IDC_GO));
    ClickWindow(w.Item(IDC_SUBSTRING));
    PressKey(VK_TAB);
    // Posted as automation tools click, too.
    PostMessageA(w.Item(IDC_GO), BM_CLICK, 0, 0);
    PostMessageA(w.Item(IDC_GO), WM_LBUTTONDOWN, MK_LBUTTON, MAKELPARAM(3, 3));
    PostMessageA(w.Item(IDC_GO), WM_LBUTTONUP, 0, MAKELPARAM(3, 3));
    PostMessageA(w.Item(IDC_SUBSTRING), BM_CLICK, 0, 0);
    PostMessageA(w.window(), WM_KEYDOWN, VK_RETURN, 0);
    ASSERT_TRUE(WaitUntil(30000, [&] { return RunOver(w); }));
    ASSERT_TRUE(WaitUntil(10000, [&] { return Idle(w); }));
    // Time for anything replayed to happen.
    for (int i = 0; i < 5; i++) {
        w.Answers(2000);
        Sleep(100);
    }
    EXPECT_EQ(runsStarted, 1);
    EXPECT_TRUE(boxes.Stop().empty());
    // Compared by size first: a doubled output would flood the log.
    std::string mask = Slurp(folder.path + "mask.txt"), nomask = Slurp(folder.path + "nomask.txt");
    EXPECT_EQ(mask.size(), 4 + pass.size());
    EXPECT_TRUE(mask == "old\n" + pass);
    EXPECT_EQ(nomask.size(), fail.size());
    EXPECT_TRUE(nomask == fail);
    EXPECT_TRUE(w.Checked(IDC_ALLOWED));
    EXPECT_FALSE(w.Checked(IDC_SUBSTRING));
}

RunResult resultToGive;
RunResult GiveResult(const RoutingJob*)
{
    InterlockedIncrement(&runsStarted);
    InterlockedIncrement(&runsEnded);
    return resultToGive;
}

// After a run, a refusal or a failure, the focus is on "Go!" again, so that
// Space runs the next job and Tab goes on from there.
TEST(BusyWindow, TheFocusGoesBackToGo)
{
    WindowDriver w;
    JobRunner usual = runRoutingJob;
    runRoutingJob = GiveResult;
    resultToGive = RunResult::Done;
    runsStarted = runsEnded = 0;
    SetForegroundWindow(w.window());
    SendMessageA(w.window(), WM_NEXTDLGCTL, (WPARAM)w.Item(IDC_GO), TRUE);
    ASSERT_EQ(w.Focus(), w.Item(IDC_GO));
    PressKey(VK_SPACE);
    EXPECT_TRUE(WaitUntil(5000, [&] { return RunOver(w); }));
    EXPECT_TRUE(WaitUntil(5000, [&] { return Idle(w); }));
    EXPECT_EQ(w.Focus(), w.Item(IDC_GO));
    PressKey(VK_TAB);
    w.Answers(2000);
    EXPECT_EQ(w.Focus(), w.Item(IDC_EXIT)); // "Exit" follows "Go!"

    w.Click(IDC_ASCII_RANGE); // no range and no set: refused
    ASSERT_EQ(w.ClickAnswering(IDC_GO).size(), 1u);
    EXPECT_EQ(w.Focus(), w.Item(IDC_GO));
    w.Click(IDC_ASCII_RANGE);

    resultToGive = RunResult::BadFile;
    ASSERT_EQ(w.ClickAnswering(IDC_GO).size(), 1u);
    EXPECT_EQ(w.Focus(), w.Item(IDC_GO));
    EXPECT_EQ(runsStarted, 2);
    runRoutingJob = usual;
}

// The sizing border stays, but not below the template's size, where "Go!"
// and "Exit" would be cut off.
TEST(BusyWindow, CannotBeMadeSmallerThanItsTemplate)
{
    WindowDriver w;
    RECT before;
    GetWindowRect(w.window(), &before);
    SetWindowPos(w.window(), nullptr, 0, 0, 40, 30, SWP_NOMOVE | SWP_NOZORDER);
    RECT after;
    GetWindowRect(w.window(), &after);
    EXPECT_EQ(after.right - after.left, before.right - before.left);
    EXPECT_EQ(after.bottom - after.top, before.bottom - before.top);
    // Larger still works.
    SetWindowPos(w.window(), nullptr, 0, 0, before.right - before.left + 50, before.bottom - before.top + 40,
                 SWP_NOMOVE | SWP_NOZORDER);
    GetWindowRect(w.window(), &after);
    EXPECT_EQ(after.right - after.left, before.right - before.left + 50);
}

bool Running(const WindowDriver& w) { return w.Text(IDC_GO) == "S&top"; }

// The share in a caption "37% - Vendrel", or -1.
int Share(const WindowDriver& w)
{
    std::smatch m;
    // Asked of the window's thread, which answers between chunks.
    char text[64] = "";
    DWORD_PTR got = 0;
    SendMessageTimeoutA(w.window(), WM_GETTEXT, sizeof text, (LPARAM)text, SMTO_NORMAL, 1000, &got);
    std::string caption = text;
    if (!std::regex_match(caption, m, std::regex("([0-9]+)% - Vendrel")))
        return -1;
    return std::stoi(m[1]);
}

// The close box's middle, where the window draws its own frame.
POINT CloseBox(HWND window)
{
    RECT r;
    GetWindowRect(window, &r);
    int frame = GetSystemMetrics(SM_CXSIZEFRAME), caption = GetSystemMetrics(SM_CYCAPTION);
    POINT at = {r.right - frame - GetSystemMetrics(SM_CXSIZE) / 2 - 1, r.top + frame + caption / 2};
    return at;
}

void ClickAt(POINT at)
{
    const int width = GetSystemMetrics(SM_CXSCREEN), height = GetSystemMetrics(SM_CYSCREEN);
    INPUT input = {};
    input.type = INPUT_MOUSE;
    input.mi.dx = (at.x * 65536 + width / 2) / width;
    input.mi.dy = (at.y * 65536 + height / 2) / height;
    for (DWORD buttons : {0ul, (DWORD)MOUSEEVENTF_LEFTDOWN, (DWORD)MOUSEEVENTF_LEFTUP}) {
        input.mi.dwFlags = MOUSEEVENTF_ABSOLUTE | MOUSEEVENTF_MOVE | buttons;
        SendInput(1, &input, sizeof input);
        Sleep(30);
    }
}

// The engine's own outputs for the first n bytes of input (the command-line
// program's run, without its process).
void PrefixOutputs(const std::string& folder, const std::string& input, size_t n, std::string* mask,
                   std::string* nomask)
{
    Spill(folder + "prefix.txt", input.substr(0, n));
    std::string maskPath = folder + "prefix-mask.txt", nomaskPath = folder + "prefix-nomask.txt";
    RoutingJob job = {};
    job.inputPath = (folder + "prefix.txt").c_str();
    std::string inputPath = folder + "prefix.txt";
    job.inputPath = inputPath.c_str();
    job.maskOutPath = maskPath.c_str();
    job.noMaskOutPath = nomaskPath.c_str();
    job.filter.kind = FilterKind::Allowed;
    job.filter.asciiRange = true;
    EXPECT_EQ(RunRoutingJob(&job), n == 0 ? RunResult::EmptyFile : RunResult::Done);
    *mask = n == 0 ? "" : Slurp(maskPath);
    *nomask = n == 0 ? "" : Slurp(nomaskPath);
}

enum Way { StopClick, SpaceOnStop, EscapeKey, ExitClick, CloseBoxClick, AltF4, StopKey, ExitKey };
const char* const WayNames[] = {"a click on Stop", "Space on Stop", "Escape", "a click on Exit",
                                "a click on the close box", "Alt+F4", "Alt+T (Stop)", "Alt+X (Exit)"};

// Between chunks the window paints, answers, shows the share done and takes
// only what stops the run; each way of stopping leaves outputs that hold
// exactly the records of the first N bytes, N as the message gives it, and
// an idle window that is still open.
TEST(BusyWindow, ALongRunShowsItsShareAndStopsEachWay)
{
    const std::string input = Lines(1 << 20);
    CreateDirectoryA((StartFolder() + "screenshots").c_str(), nullptr);
    WindowDriver w;
    for (Way way : {StopClick, SpaceOnStop, EscapeKey, ExitClick, CloseBoxClick, AltF4, StopKey, ExitKey}) {
        SCOPED_TRACE(WayNames[way]);
        Folder folder("stop", input);
        folder.Aim(w);
        SetForegroundWindow(w.window());
        SlowEngine engine(20, 4096); // 257 chunks read: about 5 s
        BoxAnswerer boxes(w);
        PostMessageA(w.Item(IDC_GO), BM_CLICK, 0, 0);
        ASSERT_TRUE(WaitUntil(5000, [&] { return Running(w); }));
        EXPECT_TRUE(w.Answers(1000));
        int first = Share(w);
        Sleep(400);
        EXPECT_TRUE(w.Answers(1000));
        int later = Share(w);
        EXPECT_GE(first, 0);
        EXPECT_GT(later, first);
        EXPECT_LT(later, 100);
        EXPECT_TRUE(w.Enabled(IDC_GO));
        EXPECT_TRUE(w.Enabled(IDC_EXIT));
        for (int id : {IDC_INPUT_GROUP, IDC_INPUT, IDC_INPUT_PICK, IDC_MASK, IDC_NOMASK, IDC_ALLOWED, IDC_SUBSTRING, IDC_MASK_REWRITE, IDC_MASK_APPEND, IDC_STAY_ON_TOP, IDC_ASCII_RANGE})
            EXPECT_FALSE(w.Enabled(id)) << id;
        EXPECT_EQ(w.Focus(), w.Item(IDC_GO));
        if (way == StopClick) {
            RECT r;
            GetWindowRect(w.window(), &r);
            EXPECT_TRUE(SaveScreenBmp(r, (StartFolder() + "screenshots\\running.bmp").c_str()));
        }
        // Input for the other controls is not taken, now or afterwards.
        ClickWindow(w.Item(IDC_SUBSTRING));
        ClickWindow(w.Item(IDC_MASK_APPEND));
        PressKey(VK_TAB);
        PressKey('X');
        PressKey('S', true); // the access keys of the rest: Substring, AppEnd
        PressKey('P', true);
        EXPECT_EQ(w.Focus(), w.Item(IDC_GO));
        switch (way) {
        case StopClick: ClickWindow(w.Item(IDC_GO)); break;
        case SpaceOnStop: PressKey(VK_SPACE); break;
        case EscapeKey: PressKey(VK_ESCAPE); break;
        case ExitClick: ClickWindow(w.Item(IDC_EXIT)); break;
        case CloseBoxClick:
            ASSERT_EQ(SendMessageA(w.window(), WM_NCHITTEST, 0, MAKELPARAM(CloseBox(w.window()).x, CloseBox(w.window()).y)),
                      HTCLOSE);
            ClickAt(CloseBox(w.window()));
            break;
        case AltF4: PressKey(VK_F4, true); break;
        case StopKey: PressKey('T', true); break;
        case ExitKey: PressKey('X', true); break;
        }
        ASSERT_TRUE(WaitUntil(5000, [&] { return RunOver(w); }));
        ASSERT_TRUE(WaitUntil(5000, [&] { return Idle(w); })) << "open: " << IsWindow(w.window());
        std::vector<BoxSeen> seen = boxes.Stop();
        ASSERT_EQ(seen.size(), 1u);
        std::smatch m;
        ASSERT_TRUE(std::regex_match(seen[0].text, m,
                                     std::regex("Stopped: the outputs hold the records of the first ([0-9]+) bytes\\.")))
            << seen[0].text;
        EXPECT_TRUE(seen[0].errorIcon && seen[0].okOnly && seen[0].ownedByMain && seen[0].goDisabled);
        size_t n = std::stoull(m[1]);
        EXPECT_GT(n, 0u);
        EXPECT_LT(n, input.size());
        EXPECT_TRUE(input[n - 1] == '\n' && input[n] != '\r' && input[n] != '\n'); // a record's end
        std::string mask, nomask;
        PrefixOutputs(folder.path, input, n, &mask, &nomask);
        std::string guiMask = Slurp(folder.path + "mask.txt"), guiNomask = Slurp(folder.path + "nomask.txt");
        EXPECT_EQ(guiMask.size(), mask.size());
        EXPECT_TRUE(guiMask == mask);
        EXPECT_EQ(guiNomask.size(), nomask.size());
        EXPECT_TRUE(guiNomask == nomask);
        // Idle again, open, as before the run.
        EXPECT_TRUE(IsWindow(w.window()));
        EXPECT_EQ(WindowText(w.window()), "Vendrel");
        EXPECT_EQ(w.Focus(), w.Item(IDC_GO));
        EXPECT_TRUE(w.Checked(IDC_ALLOWED) && !w.Checked(IDC_SUBSTRING) && w.Checked(IDC_MASK_REWRITE) && !w.Checked(IDC_MASK_APPEND));
        for (int id : {IDC_INPUT_GROUP, IDC_INPUT, IDC_INPUT_PICK, IDC_MASK, IDC_NOMASK, IDC_ALLOWED, IDC_SUBSTRING, IDC_MASK_REWRITE, IDC_MASK_APPEND, IDC_STAY_ON_TOP, IDC_ASCII_RANGE, IDC_SET_SWITCH})
            EXPECT_TRUE(w.Enabled(id)) << id;
        EXPECT_FALSE(w.Enabled(IDC_ALLOWED_SET)); // as the set switch leaves it
        EXPECT_EQ(runsStarted, 1);
        if (way == StopClick) {
            RECT r;
            GetWindowRect(w.window(), &r);
            EXPECT_TRUE(SaveScreenBmp(r, (StartFolder() + "screenshots\\stopped.bmp").c_str()));
        }
    }
    // Still open after every way: closing now ends it.
    INT_PTR result = -2;
    PostMessageA(w.window(), WM_CLOSE, 0, 0);
    ASSERT_TRUE(w.WaitClosed(&result));
    EXPECT_EQ(result, 0);
}

// A run that the engine ends within its first chunk tells the window
// nothing, and the window shows nothing of the running look.
LONG observerCalls;
std::string captionDuring, goDuring;
HWND watched;
ProgressFn windowObserver;
bool CountingObserver(void* context, uint64_t consumed, uint64_t size)
{
    observerCalls++;
    return windowObserver(context, consumed, size);
}

RunResult OneChunkRun(const RoutingJob* job)
{
    RoutingJob copy = *job;
    windowObserver = job->progress;
    copy.progress = CountingObserver;
    RunResult result = RunRoutingJob(&copy);
    captionDuring = WindowText(watched);
    goDuring = WindowText(GetDlgItem(watched, IDC_GO));
    return result;
}

TEST(BusyWindow, ARunOfOneChunkChangesNothingVisible)
{
    WindowDriver w;
    Folder folder("one-chunk", Lines(100000));
    folder.Aim(w);
    JobRunner usual = runRoutingJob;
    runRoutingJob = OneChunkRun;
    watched = w.window();
    observerCalls = 0;
    EXPECT_TRUE(w.ClickAnswering(IDC_GO).empty());
    runRoutingJob = usual;
    EXPECT_EQ(observerCalls, 0);
    EXPECT_EQ(captionDuring, "Vendrel");
    EXPECT_EQ(goDuring, "&Go!");
    EXPECT_EQ(w.Focus(), w.Item(IDC_GO));
}

// Automation and accessibility tools click by posting: BM_CLICK, or the
// button's own WM_LBUTTONDOWN and WM_LBUTTONUP. During a run each such
// click on "Stop" or "Exit" stops it like a real one, and nothing of it
// acts afterwards: once it ran a second job by itself, which appended an
// AppEnd output twice.
TEST(BusyWindow, APostedClickOnStopOrExitStopsTheRunAndNothingActsAfterwards)
{
    const std::string input = Lines(1 << 20);
    WindowDriver w;
    enum Posted { BmClick, ButtonMessages, SpaceKey, ClickCommand, CloseRequest };
    struct Case {
        const char* name;
        int id;
        Posted posted;
    } cases[] = {
        {"BM_CLICK on Stop", IDC_GO, BmClick},
        {"button messages on Stop", IDC_GO, ButtonMessages},
        {"BM_CLICK on Exit", IDC_EXIT, BmClick},
        {"button messages on Exit", IDC_EXIT, ButtonMessages},
        {"Space on Stop", IDC_GO, SpaceKey},
        {"the click's command for Exit, posted to the window", IDC_EXIT, ClickCommand},
        {"WM_CLOSE, as the close box ends in", 0, CloseRequest}, // stops, and closes nothing
    };
    w.Click(IDC_MASK_APPEND);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Folder folder("posted-stop", input);
        Spill(folder.path + "mask.txt", "old\n");
        folder.Aim(w);
        SlowEngine engine(20, 4096); // 257 chunks read: about 5 s
        BoxAnswerer boxes(w);
        PostMessageA(w.Item(IDC_GO), BM_CLICK, 0, 0);
        ASSERT_TRUE(WaitUntil(5000, [&] { return Running(w); }));
        Sleep(300);
        // Posted to the other controls meanwhile: dropped.
        PostMessageA(w.Item(IDC_SUBSTRING), BM_CLICK, 0, 0);
        PostMessageA(w.Item(IDC_INPUT), WM_CHAR, 'x', 0);
        if (c.posted == ButtonMessages) {
            PostMessageA(w.Item(c.id), WM_LBUTTONDOWN, MK_LBUTTON, MAKELPARAM(3, 3));
            PostMessageA(w.Item(c.id), WM_LBUTTONUP, 0, MAKELPARAM(3, 3));
        } else if (c.posted == BmClick) {
            PostMessageA(w.Item(c.id), BM_CLICK, 0, 0);
        } else if (c.posted == SpaceKey) {
            PostMessageA(w.Item(c.id), WM_KEYDOWN, VK_SPACE, 0x00390001);
            PostMessageA(w.Item(c.id), WM_KEYUP, VK_SPACE, 0xC0390001);
        } else if (c.posted == ClickCommand) {
            PostMessageA(w.window(), WM_COMMAND, MAKEWPARAM(c.id, BN_CLICKED), (LPARAM)w.Item(c.id));
        } else {
            PostMessageA(w.window(), WM_CLOSE, 0, 0);
        }
        ASSERT_TRUE(WaitUntil(2500, [&] { return RunOver(w); })) << "not stopped";
        ASSERT_TRUE(WaitUntil(5000, [&] { return Idle(w); }));
        for (int i = 0; i < 3; i++) { // time for anything replayed to happen
            w.Answers(2000);
            Sleep(200);
        }
        EXPECT_EQ(runsStarted, 1);
        std::vector<BoxSeen> seen = boxes.Stop();
        ASSERT_EQ(seen.size(), 1u);
        std::smatch m;
        ASSERT_TRUE(std::regex_match(seen[0].text, m,
                                     std::regex("Stopped: the outputs hold the records of the first ([0-9]+) bytes\\.")))
            << seen[0].text;
        size_t n = std::stoull(m[1]);
        std::string mask, nomask;
        PrefixOutputs(folder.path, input, n, &mask, &nomask);
        EXPECT_EQ(Slurp(folder.path + "mask.txt").size(), 4 + mask.size()); // appended once
        EXPECT_EQ(Slurp(folder.path + "nomask.txt").size(), nomask.size());
        EXPECT_TRUE(IsWindow(w.window()));
        EXPECT_TRUE(w.Checked(IDC_ALLOWED) && !w.Checked(IDC_SUBSTRING));
        EXPECT_EQ(w.Text(IDC_INPUT), folder.path + "input.txt");
        EXPECT_EQ(w.Focus(), w.Item(IDC_GO));
    }
}

// The window after a run that showed "Stop": "Go!" stands where "Stop"
// stood, so a stop that comes late must start nothing. Each way below once
// started a whole new run.
TEST(BusyWindow, AStopThatComesJustAfterTheEndStartsNothing)
{
    const std::string input = Lines(96 * 1024);
    WindowDriver w;
    enum Late { ClickAfter, SpaceAcrossTheEnd, SpaceHeldLong, MouseAcrossTheEnd, PostedClickAfter, EscapeAfter,
                PostedSwitchAfter };
    struct Case {
        const char* name;
        Late late;
    } cases[] = {
        {"a click 50 ms after the end", ClickAfter},
        {"Space pressed during the run, released 100 ms after", SpaceAcrossTheEnd},
        {"Space pressed during the run, released 900 ms after", SpaceHeldLong},
        {"the mouse pressed on Stop, released 900 ms after", MouseAcrossTheEnd},
        {"a posted click 50 ms after the end", PostedClickAfter},
        {"Escape 50 ms after the end", EscapeAfter},
        // A switch checks itself on a posted click: its rule must hold once settled.
        {"a posted click on MaskOut None 50 ms after the end", PostedSwitchAfter},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Folder folder("late-stop", input);
        folder.Aim(w);
        SetForegroundWindow(w.window());
        SlowEngine engine(40, 4096); // 25 chunks read: about 1 s
        BoxAnswerer boxes(w);
        PostMessageA(w.Item(IDC_GO), BM_CLICK, 0, 0);
        ASSERT_TRUE(WaitUntil(5000, [&] { return Running(w); }));
        if (c.late == SpaceAcrossTheEnd || c.late == SpaceHeldLong)
            KeyHalf(VK_SPACE, true);
        if (c.late == MouseAcrossTheEnd)
            MouseHalf(w.Item(IDC_GO), true);
        ASSERT_TRUE(WaitUntil(10000, [&] { return RunOver(w); }));
        DWORD end = GetTickCount();
        switch (c.late) {
        case ClickAfter: Sleep(50); ClickWindow(w.Item(IDC_GO)); break;
        case SpaceAcrossTheEnd: Sleep(100); KeyHalf(VK_SPACE, false); break;
        case SpaceHeldLong: Sleep(900); KeyHalf(VK_SPACE, false); break;
        case MouseAcrossTheEnd: Sleep(900); MouseHalf(w.Item(IDC_GO), false); break;
        case PostedClickAfter: Sleep(50); PostMessageA(w.Item(IDC_GO), BM_CLICK, 0, 0); break;
        case EscapeAfter: Sleep(50); PressKey(VK_ESCAPE); break;
        case PostedSwitchAfter: Sleep(50); PostMessageA(w.Item(IDC_MASK_NONE), BM_CLICK, 0, 0); break;
        }
        if (GetTickCount() - end < 400) { // still settling
            w.Answers(1000);
            EXPECT_FALSE(w.Enabled(IDC_GO));
        }
        ASSERT_TRUE(WaitUntil(5000, [&] { return Idle(w); }));
        EXPECT_GE(GetTickCount() - end, 450u);
        for (int i = 0; i < 3; i++) {
            w.Answers(2000);
            Sleep(200);
        }
        EXPECT_EQ(runsStarted, 1);
        EXPECT_TRUE(boxes.Stop().empty());
        EXPECT_TRUE(IsWindow(w.window()));
        EXPECT_EQ(w.Focus(), w.Item(IDC_GO));
        EXPECT_TRUE(w.Enabled(IDC_EXIT) && w.Enabled(IDC_INPUT) && w.Enabled(IDC_SUBSTRING));
        bool none = c.late == PostedSwitchAfter;
        EXPECT_EQ(w.Checked(IDC_MASK_NONE), none);
        EXPECT_EQ(w.Enabled(IDC_MASK), !none);
        EXPECT_EQ(w.Enabled(IDC_MASK_PICK), !none);
        if (none)
            w.Click(IDC_MASK_REWRITE);
    }
    // Settled, "Go!" runs again.
    Folder folder("late-stop-again", input);
    folder.Aim(w);
    SlowEngine engine(0, 1 << 20);
    EXPECT_TRUE(w.ClickAnswering(IDC_GO).empty());
    EXPECT_EQ(runsStarted, 1);
    EXPECT_EQ(Slurp(folder.path + "nomask.txt").size() + Slurp(folder.path + "mask.txt").size(), input.size());
}

// A run that ends while the window is minimized: restored, the focus is on
// "Go!", not in the input field with its text selected (where one key
// would replace the path).
TEST(BusyWindow, AfterARunThatEndsMinimizedTheFocusIsOnGo)
{
    WindowDriver w;
    Folder folder("minimized", Lines(256 * 1024));
    folder.Aim(w);
    SetForegroundWindow(w.window());
    SlowEngine engine(20, 4096); // 65 chunks read: about 1.3 s
    PostMessageA(w.Item(IDC_GO), BM_CLICK, 0, 0);
    ASSERT_TRUE(WaitUntil(5000, [&] { return Running(w); }));
    ShowWindowAsync(w.window(), SW_MINIMIZE);
    for (int i = 0; i < 100 && !IsIconic(w.window()); i++)
        Sleep(10);
    ASSERT_TRUE(IsIconic(w.window()));
    ASSERT_TRUE(WaitUntil(10000, [&] { return RunOver(w); }));
    ASSERT_TRUE(WaitUntil(5000, [&] { return Idle(w); }));
    w.Answers(1000);
    ShowWindowAsync(w.window(), SW_RESTORE);
    SetForegroundWindow(w.window());
    for (int i = 0; i < 100 && IsIconic(w.window()); i++)
        Sleep(10);
    ASSERT_FALSE(IsIconic(w.window()));
    for (int i = 0; i < 5; i++) {
        w.Answers(1000);
        Sleep(100);
    }
    EXPECT_EQ(w.Focus(), w.Item(IDC_GO));
    DWORD from = 0, to = 0;
    SendMessageA(w.Item(IDC_INPUT), EM_GETSEL, (WPARAM)&from, (LPARAM)&to);
    EXPECT_EQ(from, to) << "the input field's text is selected";
    EXPECT_EQ(runsStarted, 1);
}

} // namespace
