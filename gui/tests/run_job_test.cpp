// "Go!": refusals and failures as message boxes of one form, with the window
// idle again after each; real jobs compared with the command-line program's
// output for the same settings.
#include <gtest/gtest.h>

#include <windows.h>

#include <shlobj.h>

#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include "../../tests/enum_print.h"
#include "../../tests/file_util.h"
#include "list_file.h"
#include "main_window.h"
#include "resource.h"
#include "window_driver.h"

namespace {

// Eight lines that mix CR LF and LF ends, with one byte beyond ASCII, an empty line of each kind,
// and a last line without an end. The expected outputs below are cut from this text, so a change
// here changes them too.
const std::string Input = "plain line\r\nnon-ascii \xe9\nabc\nabcde\n\n\r\nxyz\nlast-no-eol";
// Known old contents tell the three outcomes apart: a rewritten file loses them, an appended one
// starts with them, an unused one equals them.
const std::string OldMask = "old mask\n", OldNoMask = "old nomask\n";

// A folder with the input and old outputs, and the window's fields on them.
struct JobFolder {
    std::string path;
    // The path must end in a separator, since file names are appended to it directly here and in
    // the tests.
    explicit JobFolder(const std::string& name) : path(FreshWorkFolder(name))
    {
        Spill(path + "input.txt", Input);
        Spill(path + "mask.txt", OldMask);
        Spill(path + "nomask.txt", OldNoMask);
    }
    // Reset leaves these three fields alone, so each case that writes files has to call this with
    // its own folder first.
    void Aim(const WindowDriver& w) const
    {
        w.SetText(IDC_INPUT, path + "input.txt");
        w.SetText(IDC_MASK, path + "mask.txt");
        w.SetText(IDC_NOMASK, path + "nomask.txt");
    }
    size_t Entries() const
    {
        size_t n = 0;
        // Not recursive: a subfolder counts as one entry, whatever it holds.
        for (auto& entry : std::filesystem::directory_iterator(path)) {
            (void)entry;
            n++;
        }
        return n;
    }
    bool Untouched() const
    {
        // The count of 3 catches what the contents cannot show, such as a new output or a
        // temporary file left beside the old ones.
        return Slurp(path + "input.txt") == Input && Slurp(path + "mask.txt") == OldMask
            && Slurp(path + "nomask.txt") == OldNoMask && Entries() == 3;
    }
};

// Stands in for takeSubstringBlock and fails every request, which brings about the out-of-memory
// refusals without using up memory.
void* NoBlock(SIZE_T)
{
    return nullptr;
}

struct Refusal {
    const char* name;
    // Runs after Aim, so it may replace any of the three paths as well as choose a filter.
    std::function<void(const WindowDriver&, const JobFolder&)> set;
    const char* message;
    bool touchesNothing; // every file as it was afterwards, and no other file made
};

// Appended to a folder path of 21 characters or more, this gives at least 261, the length that the
// input case below expects to be refused.
const std::string Long = std::string(240, 'L');

// The flag is false where files may change: "empty input" adds empty.txt itself, making four
// entries, and the output failures marked so check the input alone. In the 261-character case, 9
// stands for "input.txt": a folder path of 30 characters gets 222 times x, and 30 + 9 + 222 is
// 261.
const Refusal Refusals[] = {
    {"no range and no set", [](auto& w, auto&) { w.Click(IDC_ASCII_RANGE); }, "No Allowed", true},
    {"the set switch over an empty field",
     [](auto& w, auto&) { w.Click(IDC_ASCII_RANGE); w.Click(IDC_SET_SWITCH); }, "No Allowed", true},
    {"minimum above maximum",
     [](auto& w, auto&) { w.Click(IDC_LENGTH); w.SetText(IDC_MIN, "7"); w.SetText(IDC_MAX, "5"); }, "Min>Max", true},
    {"no bound", [](auto& w, auto&) { w.Click(IDC_LENGTH); }, "Min=0\r\nMax=0", true},
    {"emptied bounds count as 0",
     [](auto& w, auto&) { w.Click(IDC_LENGTH); w.SetText(IDC_MIN, ""); w.SetText(IDC_MAX, ""); }, "Min=0\r\nMax=0", true},
    {"empty substring", [](auto& w, auto&) { w.Click(IDC_SUBSTRING); }, "Substring is empty!", true},
    {"no substring buffer",
     [](auto& w, auto&) { w.Click(IDC_SUBSTRING); w.SetText(IDC_SUBSTRING_TEXT, "abc"); takeSubstringBlock = NoBlock; },
     "Out of memory!", true},
    {"empty pattern", [](auto& w, auto&) { w.Click(IDC_REGEX); }, "Pattern is empty!", true},
    // RE2's reason under the message, as the engine gives it.
    {"pattern that does not compile",
     [](auto& w, auto&) { w.Click(IDC_REGEX); w.SetText(IDC_PATTERN, "ERROR|(FATAL"); },
     "Bad pattern!\r\nmissing ): ERROR|(FATAL", true},
    {"pattern with a bad repetition",
     [](auto& w, auto&) { w.Click(IDC_REGEX); w.SetText(IDC_PATTERN, "a**"); }, "Bad pattern!\r\nbad repetition operator: **", true},
    {"pattern with any one byte",
     [](auto& w, auto&) { w.Click(IDC_REGEX); w.SetText(IDC_PATTERN, "a\\Cb"); },
     "Bad pattern!\r\n\\C (any one byte) is not supported", true},
    {"no pattern buffer",
     [](auto& w, auto&) { w.Click(IDC_REGEX); w.SetText(IDC_PATTERN, "abc"); takeSubstringBlock = NoBlock; },
     "Out of memory!", true},
    {"missing list file",
     [](auto& w, auto& f) { w.Click(IDC_LIST); w.SetText(IDC_LIST_PATH, f.path + "missing.txt"); },
     "Cannot read the list file!", true},
    {"list file is a folder",
     [](auto& w, auto& f) { w.Click(IDC_LIST); w.SetText(IDC_LIST_PATH, f.path); }, "Cannot read the list file!", true},
    {"empty list field",
     [](auto& w, auto&) { w.Click(IDC_LIST); w.SetText(IDC_LIST_PATH, ""); }, "Cannot read the list file!", true},
    // No list of that size could be compiled within RE2's memory limit.
    {"list file too large",
     [](auto& w, auto&) {
         // The list lies in a folder of its own, so the job's folder keeps its three entries and
         // Untouched can hold.
         std::string folder = FreshWorkFolder("large-list");
         // One byte over the limit is enough to be refused.
         Spill(folder + "large.txt", std::string(ListFileLimit + 1, 'k'));
         w.Click(IDC_LIST);
         w.SetText(IDC_LIST_PATH, folder + "large.txt");
     },
     "List is too large!", true},
    {"list path too long",
     [](auto& w, auto& f) { w.Click(IDC_LIST); w.SetText(IDC_LIST_PATH, f.path + Long); }, "Path is too long!", true},
    {"input path of 261 characters",
     [](auto& w, auto& f) { w.SetText(IDC_INPUT, f.path + "input.txt" + std::string(261 - f.path.size() - 9, 'x')); },
     "Path is too long!", true},
    {"MaskOut path cut would be another file",
     [](auto& w, auto& f) { w.SetText(IDC_MASK, f.path + Long); }, "Path is too long!", true},
    {"NoMaskOut path too long",
     [](auto& w, auto& f) { w.SetText(IDC_NOMASK, f.path + Long); }, "Path is too long!", true},
    {"missing input",
     [](auto& w, auto& f) { w.SetText(IDC_INPUT, f.path + "missing.txt"); }, "Cannot open the input file!", true},
    {"empty input field", [](auto& w, auto&) { w.SetText(IDC_INPUT, ""); }, "Cannot open the input file!", true},
    {"input is a folder",
     [](auto& w, auto& f) { w.SetText(IDC_INPUT, f.path); }, "Cannot open the input file!", true},
    {"empty input",
     [](auto& w, auto& f) { Spill(f.path + "empty.txt", ""); w.SetText(IDC_INPUT, f.path + "empty.txt"); },
     "File is empty!", false},
    {"MaskOut is a folder", [](auto& w, auto& f) { w.SetText(IDC_MASK, f.path); }, "Cannot open an output file!", false},
    {"both outputs one file",
     [](auto& w, auto& f) { w.SetText(IDC_NOMASK, f.path + "mask.txt"); }, "Cannot open an output file!", false},
    {"empty output field", [](auto& w, auto&) { w.SetText(IDC_NOMASK, ""); }, "Cannot open an output file!", false},
    // A device is no file on a disk: refused, MaskOut as it was.
    {"NoMaskOut names the null device",
     [](auto& w, auto& f) { w.SetText(IDC_NOMASK, f.path + "nul.txt"); }, "Cannot open an output file!", true},
    // Wine's Z: drive reaches /dev/full: every write fails, nothing changes.
    {"NoMaskOut refuses every write",
     [](auto& w, auto&) { w.SetText(IDC_NOMASK, "Z:\\dev\\full"); }, "Cannot write an output file!", true},
};

// Back to the settings of a fresh window, for the next case.
void Reset(const WindowDriver& w)
{
    // One window serves many cases, so anything a case may have set has to be undone here. A new
    // control used by a case needs a line in this function.
    w.Click(IDC_ALLOWED);
    w.Click(IDC_MASK_REWRITE);
    w.Click(IDC_NOMASK_REWRITE);
    // A click toggles a check box, so its state is read first; a blind click would turn the range
    // off after every case that had left it on.
    if (!w.Checked(IDC_ASCII_RANGE))
        w.Click(IDC_ASCII_RANGE);
    if (w.Checked(IDC_SET_SWITCH))
        w.Click(IDC_SET_SWITCH);
    w.SetText(IDC_ALLOWED_SET, "");
    w.SetText(IDC_SUBSTRING_TEXT, "");
    w.SetText(IDC_MIN, "0");
    w.SetText(IDC_MAX, "0");
    w.SetText(IDC_PATTERN, "");
    // The name a fresh window shows. Unlike the other texts it is not empty, so clearing it would
    // not restore the start.
    w.SetText(IDC_LIST_PATH, "keywords.txt");
    if (w.Checked(IDC_CASE))
        w.Click(IDC_CASE);
}

void ExpectErrorBox(const BoxSeen& box, const std::string& message)
{
    // EXPECT and not ASSERT throughout, so that one wrong box reports all its differences at once.
    // The two disabled flags describe the window while the box was up, not after it.
    EXPECT_EQ(box.text, message);
    EXPECT_EQ(box.title, "Error");
    EXPECT_TRUE(box.errorIcon);
    EXPECT_TRUE(box.okOnly);
    EXPECT_TRUE(box.ownedByMain);
    EXPECT_TRUE(box.mainDisabled);
    EXPECT_TRUE(box.goDisabled);
}

TEST(Go, EveryRefusalAndFailureShowsOneErrorBoxAndReturnsToIdle)
{
    // The same window goes through all the cases, so a refusal that left it in a bad state would
    // also fail the next one.
    WindowDriver w;
    // Two cases replace this global with NoBlock, so the usual source is kept to put back after
    // each click.
    const BlockSource usualSource = takeSubstringBlock;
    for (const Refusal& r : Refusals) {
        SCOPED_TRACE(r.name);
        JobFolder folder("refusal");
        folder.Aim(w);
        r.set(w, folder);
        // Taken after the case has set its own texts, so the comparison below is with what was on
        // screen at the click, not with what Aim wrote.
        std::string fields[3] = {w.Text(IDC_INPUT), w.Text(IDC_MASK), w.Text(IDC_NOMASK)};
        std::vector<BoxSeen> seen = w.ClickAnswering(IDC_GO);
        // Restored before the first ASSERT, which may leave the test: later tests would otherwise
        // inherit the failing source.
        takeSubstringBlock = usualSource;
        ASSERT_EQ(seen.size(), 1u);
        ExpectErrorBox(seen[0], r.message);
        // Idle again, the fields as the user left them.
        EXPECT_TRUE(w.Enabled(IDC_GO));
        EXPECT_TRUE(IsWindowEnabled(w.window()));
        EXPECT_EQ(w.Text(IDC_INPUT), fields[0]);
        EXPECT_EQ(w.Text(IDC_MASK), fields[1]);
        EXPECT_EQ(w.Text(IDC_NOMASK), fields[2]);
        // Where outputs may have been opened or emptied before the failure, the input must still
        // be whole.
        if (r.touchesNothing)
            EXPECT_TRUE(folder.Untouched());
        else
            EXPECT_EQ(Slurp(folder.path + "input.txt"), Input);
        Reset(w);
    }
    // A pipe: its size cannot be known.
    {
        SCOPED_TRACE("a pipe as the input");
        const char* pipeName = "\\\\.\\pipe\\vendrel-gui-test";
        // Outbound for the server means that the client end can be opened for reading, so opening
        // is not what fails. The handle has to stay open until the click has returned.
        HANDLE pipe = CreateNamedPipeA(pipeName, PIPE_ACCESS_OUTBOUND, PIPE_TYPE_BYTE, 1, 4096, 4096, 0, nullptr);
        ASSERT_NE(pipe, INVALID_HANDLE_VALUE);
        JobFolder folder("pipe");
        folder.Aim(w);
        w.SetText(IDC_INPUT, pipeName);
        std::vector<BoxSeen> seen = w.ClickAnswering(IDC_GO);
        CloseHandle(pipe);
        ASSERT_EQ(seen.size(), 1u);
        // This is the text for RunResult::BadFile, distinct from that of an input that could not
        // be opened.
        ExpectErrorBox(seen[0], "Bad file!");
        EXPECT_TRUE(w.Enabled(IDC_GO));
        Reset(w);
    }
    // A list file that another program holds open and shares with no one.
    {
        SCOPED_TRACE("a list file held by another program");
        JobFolder folder("held-list");
        folder.Aim(w);
        // A separate folder again, so that the list does not count as a fourth entry of the job's
        // folder.
        std::string held = FreshWorkFolder("held-list-file") + "ids.txt";
        Spill(held, "abc\n");
        // Share mode 0 makes every other attempt to open the file fail until this handle is
        // closed.
        HANDLE holder = CreateFileA(held.c_str(), GENERIC_READ | GENERIC_WRITE, 0, nullptr, OPEN_EXISTING, 0, nullptr);
        ASSERT_NE(holder, INVALID_HANDLE_VALUE);
        w.Click(IDC_LIST);
        w.SetText(IDC_LIST_PATH, held);
        std::vector<BoxSeen> seen = w.ClickAnswering(IDC_GO);
        // Closed before the asserts, so an early exit leaks nothing, and before the second click,
        // which must be able to read the file.
        CloseHandle(holder);
        ASSERT_EQ(seen.size(), 1u);
        ExpectErrorBox(seen[0], "Cannot read the list file!");
        EXPECT_TRUE(folder.Untouched());
        // Let go, the same file is read.
        EXPECT_TRUE(w.ClickAnswering(IDC_GO).empty());
        // "abc" is found in abc and abcde. The two empty lines after abcde come along because an
        // empty line goes where the line before it went.
        EXPECT_EQ(Slurp(folder.path + "mask.txt"), "abc\nabcde\n\n\r\n");
        Reset(w);
    }
}

// What the engine was given, copied while the call lasted.
struct JobSeen {
    int calls;
    std::string input, maskOut, noMaskOut;
    // Kept apart from the strings, because an absent path and an empty one would both be recorded
    // as "".
    bool maskOutPath, noMaskOutPath;
    OutputMode maskOutMode, noMaskOutMode;
    FilterKind kind;
    bool asciiRange;
    bool waitCursor, goDisabled; // the window was busy during the run
    std::string set;
    bool setPointer;
    std::string substring;
    uint32_t minLength, maxLength;
    std::string pattern, list;
    bool caseInsensitive, byteCharacters;
};
// RecordJob has the signature of the engine's entry and takes no context, so its record, its
// answer and the window reach it through these three globals.
JobSeen jobSeen;
RunResult resultToGive;
HWND jobWindow;

// Put in place of runRoutingJob, this touches no file: it copies the job and returns the result
// chosen by the test. Calls add up, while the other fields show the latest job alone.
RunResult RecordJob(const RoutingJob* job)
{
    JobSeen& j = jobSeen;
    j.calls++;
    // LoadCursor returns the same shared handle for a system cursor each time, so comparing
    // handles is enough.
    j.waitCursor = GetCursor() == LoadCursorA(nullptr, (LPCSTR)IDC_WAIT); // on the window's thread
    j.goDisabled = !IsWindowEnabled(GetDlgItem(jobWindow, IDOK));
    j.input = job->inputPath;
    j.maskOutPath = job->maskOutPath != nullptr;
    j.noMaskOutPath = job->noMaskOutPath != nullptr;
    j.maskOut = job->maskOutPath ? job->maskOutPath : "";
    j.noMaskOut = job->noMaskOutPath ? job->noMaskOutPath : "";
    j.maskOutMode = job->maskOutMode;
    j.noMaskOutMode = job->noMaskOutMode;
    j.kind = job->filter.kind;
    j.asciiRange = job->filter.asciiRange;
    j.setPointer = job->filter.allowedSet != nullptr;
    // The length comes from the count and not from a NUL, so a terminator counted by mistake would
    // show up in the copy.
    j.set.assign((const char*)job->filter.allowedSet, job->filter.allowedSet ? job->filter.allowedCount : 0);
    // Read only when the kind says that it is in use; for any other kind the record holds an empty
    // string. The pattern below is treated the same way.
    j.substring = job->filter.kind == FilterKind::Substring ? job->filter.substring : "";
    j.minLength = job->filter.minLength;
    j.maxLength = job->filter.maxLength;
    j.pattern = job->filter.kind == FilterKind::Regex ? job->filter.pattern : "";
    j.list.assign((const char*)job->filter.list, job->filter.list ? job->filter.listLength : 0);
    j.caseInsensitive = job->filter.caseInsensitive;
    j.byteCharacters = job->filter.byteCharacters;
    return resultToGive;
}

// Swaps the engine for as long as the object lives. The member initialiser saves the usual runner
// before the constructor's body replaces it, and the destructor puts it back even when an ASSERT
// leaves the test early.
struct RecordingEngine {
    JobRunner usual = runRoutingJob;
    RecordingEngine(RunResult result, HWND window)
    {
        jobWindow = window;
        // A new object starts the call count at 0 again, which is why each case below can expect
        // exactly 1.
        jobSeen = JobSeen{};
        resultToGive = result;
        runRoutingJob = RecordJob;
    }
    ~RecordingEngine() { runRoutingJob = usual; }
};

TEST(Go, EachResultOfTheEngineHasItsMessageAndSuccessHasNone)
{
    WindowDriver w;
    struct Case {
        RunResult result;
        // Null means that no box may appear.
        const char* message;
    } cases[] = {
        {RunResult::Done, nullptr},
        {RunResult::InputNotOpened, "Cannot open the input file!"},
        {RunResult::BadFile, "Bad file!"},
        {RunResult::EmptyFile, "File is empty!"},
        {RunResult::OutputNotOpened, "Cannot open an output file!"},
        {RunResult::OutputNotWritten, "Cannot write an output file!"},
        {RunResult::OutOfMemory, "Out of memory!"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.result);
        RecordingEngine engine(c.result, w.window());
        std::vector<BoxSeen> seen = w.ClickAnswering(IDC_GO);
        EXPECT_EQ(jobSeen.calls, 1);
        EXPECT_TRUE(jobSeen.waitCursor);
        EXPECT_TRUE(jobSeen.goDisabled);
        if (!c.message) {
            EXPECT_TRUE(seen.empty());
        } else {
            ASSERT_EQ(seen.size(), 1u);
            ExpectErrorBox(seen[0], c.message);
        }
        EXPECT_TRUE(w.Enabled(IDC_GO));
    }
}

TEST(Go, TheJobIsBuiltFromTheControls)
{
    WindowDriver w;
    // One recorder lasts for the whole test, and there is no Reset between the steps: each builds
    // on the controls as the step before left them, and the calls add up to the count checked at
    // the end.
    RecordingEngine engine(RunResult::Done, w.window());
    // Allowed: the range switch, and the set only while its switch is on.
    w.SetText(IDC_ALLOWED_SET, "abc");
    w.ClickAnswering(IDC_GO);
    EXPECT_EQ(jobSeen.kind, FilterKind::Allowed);
    EXPECT_TRUE(jobSeen.asciiRange);
    // The field already holds "abc", but with its switch off the job gets no set at all.
    EXPECT_FALSE(jobSeen.setPointer);
    // Aim was not called, so these are the names a fresh window shows.
    EXPECT_EQ(jobSeen.input, "input.txt");
    EXPECT_EQ(jobSeen.maskOut, "mask.txt");
    EXPECT_EQ(jobSeen.noMaskOut, "nomask.txt");
    EXPECT_EQ(jobSeen.maskOutMode, OutputMode::ReWrite);
    EXPECT_EQ(jobSeen.noMaskOutMode, OutputMode::ReWrite);
    w.Click(IDC_ASCII_RANGE);
    w.Click(IDC_SET_SWITCH);
    w.Click(IDC_MASK_APPEND);
    w.Click(IDC_NOMASK_NONE);
    w.ClickAnswering(IDC_GO);
    EXPECT_FALSE(jobSeen.asciiRange);
    EXPECT_EQ(jobSeen.set, "abc"); // no terminator in the count
    EXPECT_EQ(jobSeen.maskOutMode, OutputMode::AppEnd);
    EXPECT_EQ(jobSeen.noMaskOutMode, OutputMode::None);
    // The field still reads "nomask.txt"; mode None alone makes the path null.
    EXPECT_FALSE(jobSeen.noMaskOutPath);
    // Length: the fields' numbers, unsigned, 9 digits at most.
    w.Click(IDC_LENGTH);
    w.Click(IDC_NOMASK_REWRITE);
    w.Click(IDC_MASK_NONE);
    // Nine digits always fit in 32 bits. The maximum of 0 means no upper bound, so 999999999 over
    // 0 goes through, whereas 7 over 5 is refused as Min>Max.
    w.SetText(IDC_MIN, "999999999");
    w.SetText(IDC_MAX, "0");
    w.ClickAnswering(IDC_GO);
    EXPECT_EQ(jobSeen.kind, FilterKind::Length);
    EXPECT_EQ(jobSeen.minLength, 999999999u);
    EXPECT_EQ(jobSeen.maxLength, 0u);
    EXPECT_FALSE(jobSeen.maskOutPath);
    EXPECT_EQ(jobSeen.noMaskOut, "nomask.txt");
    // Substring: the whole field.
    w.Click(IDC_SUBSTRING);
    // 5009 characters, so a fixed buffer of path size anywhere on the way would cut the text and
    // fail the comparison.
    std::string needle = "a needle " + std::string(5000, 'n');
    w.SetText(IDC_SUBSTRING_TEXT, needle);
    w.ClickAnswering(IDC_GO);
    EXPECT_EQ(jobSeen.kind, FilterKind::Substring);
    EXPECT_EQ(jobSeen.substring, needle);
    EXPECT_FALSE(jobSeen.caseInsensitive);
    // The case box: read for the filters that show it, not for Length.
    w.Click(IDC_CASE);
    w.ClickAnswering(IDC_GO);
    EXPECT_TRUE(jobSeen.caseInsensitive);
    // The case box stays ticked underneath: Length must ignore it, and Regex further down finds it
    // still on.
    w.Click(IDC_LENGTH);
    w.SetText(IDC_MIN, "1");
    w.ClickAnswering(IDC_GO);
    EXPECT_EQ(jobSeen.kind, FilterKind::Length);
    EXPECT_FALSE(jobSeen.caseInsensitive);
    // Regex: the whole field, its characters bytes in a code page that is
    // not UTF-8 (as Vendrel_c.exe takes them).
    w.Click(IDC_REGEX);
    std::string pattern = "^(ERROR|FATAL) [0-9]{3}-[0-9]{4}" + std::string(3000, 'p');
    w.SetText(IDC_PATTERN, pattern);
    w.ClickAnswering(IDC_GO);
    EXPECT_EQ(jobSeen.kind, FilterKind::Regex);
    EXPECT_EQ(jobSeen.pattern, pattern);
    EXPECT_TRUE(jobSeen.caseInsensitive);
    EXPECT_EQ(jobSeen.byteCharacters, GetACP() != CP_UTF8);
    // List: the file's bytes as they are, read before the run.
    std::string folder = FreshWorkFolder("list-job");
    // Mixed line ends, an empty line, high bytes and a lone CR at the end: any trimming or
    // splitting by the window would alter the copy.
    std::string list = "id-1\r\nid-2\n\n\xe9t\xe9\r";
    Spill(folder + "ids.txt", list);
    w.Click(IDC_LIST);
    // Turns the box off again, as it had been on since the substring step.
    w.Click(IDC_CASE);
    w.SetText(IDC_LIST_PATH, folder + "ids.txt");
    w.ClickAnswering(IDC_GO);
    EXPECT_EQ(jobSeen.kind, FilterKind::List);
    EXPECT_EQ(jobSeen.list, list);
    EXPECT_FALSE(jobSeen.caseInsensitive);
    // One call for each click above, so no click ran the engine twice or not at all.
    EXPECT_EQ(jobSeen.calls, 8);
}

// Runs the command-line program in folder; returns its exit code.
DWORD RunCommandLine(const std::string& folder, const std::vector<std::string>& args)
{
    // The quoted program path takes the place of the first argument. The others are added as they
    // are, so one that contains a space must bring its own quotes, as the "ascii .$" row does.
    std::string command = "\"" VENDREL_C_EXE "\"";
    for (const std::string& a : args)
        command += " " + a;
    STARTUPINFOA start = {};
    start.cb = sizeof start;
    PROCESS_INFORMATION process = {};
    // The folder becomes the working directory, so relative names such as keywords.txt are found
    // there without being passed as full paths.
    if (!CreateProcessA(VENDREL_C_EXE, &command[0], nullptr, nullptr, FALSE, 0, nullptr, folder.c_str(), &start,
                        &process))
        return 0xDEAD;
    // After a timeout the exit code read below is STILL_ACTIVE (259), which is not 0, so the
    // caller's check fails instead of comparing half-written files.
    WaitForSingleObject(process.hProcess, 60000);
    DWORD code = 0xDEAD;
    GetExitCodeProcess(process.hProcess, &code);
    CloseHandle(process.hProcess);
    CloseHandle(process.hThread);
    return code;
}

struct Job {
    const char* name;
    // Must ask for the same job as args do; nothing but the comparison of the outputs ties the two
    // together.
    std::function<void(const WindowDriver&)> set;
    std::vector<std::string> args;
    const char* list; // the list file's bytes, beside the input as keywords.txt; null for none
    const char* mask; // MaskOut as it must be, where both programs could be wrong alike; null: not checked
};

// Rows that leave out list and mask get null for both. In the expected texts an empty line follows
// the line before it: with "ABC" and case ignored, abcde passes and takes both empty lines along,
// while with case kept nothing passes and neither do they. In the "list" row bcd finds abcde and
// xyz finds xyz; the empty entry matches nothing, or all eight lines would pass.
const Job Jobs[] = {
    {"ASCII range", [](auto&) {}, {}},
    {"ASCII range and a high byte",
     [](auto& w) { w.Click(IDC_SET_SWITCH); w.SetText(IDC_ALLOWED_SET, "\xe9"); }, {"/A+\xe9"}},
    {"a set alone", [](auto& w) { w.Click(IDC_ASCII_RANGE); w.Click(IDC_SET_SWITCH); w.SetText(IDC_ALLOWED_SET, "xyz"); }, {"/A-xyz"}},
    {"the set switch over an empty field: the range alone", [](auto& w) { w.Click(IDC_SET_SWITCH); }, {}},
    {"substring", [](auto& w) { w.Click(IDC_SUBSTRING); w.SetText(IDC_SUBSTRING_TEXT, "abc"); }, {"/S=abc"}},
    {"exactly 5", [](auto& w) { w.Click(IDC_LENGTH); w.SetText(IDC_MIN, "5"); w.SetText(IDC_MAX, "5"); }, {"/LN5", "/LX5"}},
    {"at least 5", [](auto& w) { w.Click(IDC_LENGTH); w.SetText(IDC_MIN, "5"); }, {"/LN5"}},
    {"at most 3", [](auto& w) { w.Click(IDC_LENGTH); w.SetText(IDC_MAX, "3"); }, {"/LX3"}},
    {"MaskOut appended, NoMaskOut None", [](auto& w) { w.Click(IDC_MASK_APPEND); w.Click(IDC_NOMASK_NONE); }, {"/OMA", "/ONN"}},
    {"MaskOut None, NoMaskOut appended",
     [](auto& w) { w.Click(IDC_MASK_NONE); w.Click(IDC_NOMASK_APPEND); w.Click(IDC_SUBSTRING); w.SetText(IDC_SUBSTRING_TEXT, "e"); }, {"/OMN", "/ONA", "/S=e"}},
    {"substring, case ignored",
     [](auto& w) { w.Click(IDC_SUBSTRING); w.SetText(IDC_SUBSTRING_TEXT, "ABC"); w.Click(IDC_CASE); }, {"/S=ABC", "/C+"},
     nullptr, "abc\nabcde\n\n\r\n"},
    {"substring, case kept", [](auto& w) { w.Click(IDC_SUBSTRING); w.SetText(IDC_SUBSTRING_TEXT, "ABC"); }, {"/S=ABC"}, nullptr, ""},
    {"regex with anchors",
     [](auto& w) { w.Click(IDC_REGEX); w.SetText(IDC_PATTERN, "^a.c|z$|^$"); }, {"/E=^a.c|z$|^$"}},
    {"regex, case ignored",
     [](auto& w) { w.Click(IDC_REGEX); w.SetText(IDC_PATTERN, "^(PLAIN|XYZ)"); w.Click(IDC_CASE); }, {"/E=^(PLAIN|XYZ)", "/C+"},
     nullptr, "plain line\r\nxyz\n"},
    // The code page's characters are bytes: "." is the one byte of the é.
    {"regex over a byte beyond ASCII",
     [](auto& w) { w.Click(IDC_REGEX); w.SetText(IDC_PATTERN, "ascii .$"); }, {"\"/E=ascii .$\""}, nullptr, "non-ascii \xe9\n"},
    {"list", [](auto& w) { w.Click(IDC_LIST); }, {"/F=keywords.txt"}, "xyz\r\n\nbcd\nno such\n", "abcde\n\n\r\nxyz\n"},
    {"list, case ignored",
     [](auto& w) { w.Click(IDC_LIST); w.Click(IDC_CASE); }, {"/F=keywords.txt", "/C+"}, "XYZ\nLAST", "xyz\nlast-no-eol"},
    {"empty list: nothing passes", [](auto& w) { w.Click(IDC_LIST); }, {"/F=keywords.txt"}, "", ""},
};

TEST(Go, JobsWriteWhatTheCommandLineProgramWrites)
{
    WindowDriver w;
    for (const Job& job : Jobs) {
        SCOPED_TRACE(job.name);
        // Two folders with the same start, one for each program, so neither sees what the other
        // wrote.
        JobFolder gui("job-gui"), cli("job-cli");
        gui.Aim(w);
        if (job.list) {
            Spill(gui.path + "keywords.txt", job.list);
            Spill(cli.path + "keywords.txt", job.list);
            // Set before the row's own settings, which only choose the list filter and rely on
            // this path. The command line finds its copy by the relative name.
            w.SetText(IDC_LIST_PATH, gui.path + "keywords.txt");
        }
        job.set(w);
        EXPECT_TRUE(w.ClickAnswering(IDC_GO).empty()); // success shows nothing
        EXPECT_TRUE(w.Enabled(IDC_GO) || (w.Checked(IDC_MASK_NONE) && w.Checked(IDC_NOMASK_NONE)));
        std::vector<std::string> args = job.args;
        ASSERT_EQ(RunCommandLine(cli.path, args), 0u);
        // Holds for an output set to None as well: both sides then keep their old contents.
        EXPECT_EQ(Slurp(gui.path + "mask.txt"), Slurp(cli.path + "mask.txt"));
        EXPECT_EQ(Slurp(gui.path + "nomask.txt"), Slurp(cli.path + "nomask.txt"));
        EXPECT_EQ(Slurp(gui.path + "input.txt"), Input);
        // An empty string is a real expectation, an empty MaskOut; only null skips the check.
        if (job.mask) {
            EXPECT_EQ(Slurp(gui.path + "mask.txt"), job.mask);
        }
        // Equal files would also result if neither program had written anything, so at least one
        // output must differ from its old contents.
        EXPECT_NE(Slurp(gui.path + "mask.txt") + Slurp(gui.path + "nomask.txt"), OldMask + OldNoMask);
        Reset(w);
    }
}

TEST(Go, TheWindowsSetHoldsTheFieldAloneAndAllOfIt)
{
    WindowDriver w;
    JobFolder folder("set");
    // The NUL is added as a char, since inside a literal it would end the text. The lines are xyz,
    // x NUL y, z and q.
    std::string withNul = std::string("xyz\nx") + '\0' + "y\nz\nq\n";
    Spill(folder.path + "input.txt", withNul);
    folder.Aim(w);
    w.Click(IDC_ASCII_RANGE);
    w.Click(IDC_SET_SWITCH);
    // 255 characters: the last one, z, counts too. No NUL byte is a member,
    // unlike the command-line program's sets.
    w.SetText(IDC_ALLOWED_SET, std::string(253, 'x') + "yz");
    EXPECT_EQ(w.Text(IDC_ALLOWED_SET).size(), 255u);
    EXPECT_TRUE(w.ClickAnswering(IDC_GO).empty());
    // xyz and z consist of members only. The second line fails on its NUL and q is not in the set,
    // so both go to NoMaskOut.
    EXPECT_EQ(Slurp(folder.path + "mask.txt"), "xyz\nz\n");
    EXPECT_EQ(Slurp(folder.path + "nomask.txt"), std::string("x") + '\0' + "y\nq\n");
}

TEST(Go, ANoneOutputsFieldIsNotRead)
{
    WindowDriver w;
    JobFolder folder("none-field");
    folder.Aim(w);
    w.SetText(IDC_NOMASK, folder.path + Long); // too long, but never used
    w.Click(IDC_NOMASK_NONE);
    EXPECT_TRUE(w.ClickAnswering(IDC_GO).empty());
    // None leaves the file on disk alone: it is neither emptied nor deleted.
    EXPECT_EQ(Slurp(folder.path + "nomask.txt"), OldNoMask);
    // The whole input but for the line with the byte beyond ASCII, which the range turns away and
    // which is written nowhere.
    EXPECT_EQ(Slurp(folder.path + "mask.txt"), "plain line\r\nabc\nabcde\n\n\r\nxyz\nlast-no-eol");
}

TEST(Go, ADroppedNameTooLongForThePathBufferIsRefusedWhole)
{
    WindowDriver w;
    JobFolder folder("dropped");
    folder.Aim(w);
    std::string name = folder.path + Long; // its first 260 characters name a file that could be made
    w.Drop(IDC_MASK_GROUP, {name});
    // The drop puts the full name in the field, so the refusal comes at the click, when the job is
    // built. A name cut to fit would have made a fourth file, which Untouched would notice.
    EXPECT_EQ(w.Text(IDC_MASK), name);
    std::vector<BoxSeen> seen = w.ClickAnswering(IDC_GO);
    ASSERT_EQ(seen.size(), 1u);
    EXPECT_EQ(seen[0].text, "Path is too long!");
    EXPECT_TRUE(folder.Untouched());
}

std::wstring Wide(const std::string& text)
{
    // The extra character keeps the buffer from being empty, so &wide[0] is valid for an empty
    // text too. The source length is passed without a terminator, and the result is cut to what
    // was converted; a failed conversion gives an empty string.
    std::wstring wide(text.size() + 1, L'\0');
    int n = MultiByteToWideChar(CP_ACP, 0, text.c_str(), (int)text.size(), &wide[0], (int)wide.size());
    wide.resize(n > 0 ? n : 0);
    return wide;
}

size_t EntriesUnder(const std::string& folder)
{
    size_t n = 0;
    // Recursive, so a file that slipped into the subfolder is counted as well.
    for (auto& entry : std::filesystem::recursive_directory_iterator(folder)) {
        (void)entry;
        n++;
    }
    return n;
}

struct Unrepresentable {
    const char* name;
    // Takes the folder in wide form, since the names built on it cannot be written in the code
    // page.
    std::function<void(const WindowDriver&, const std::wstring& folder)> set;
};

// Converted with the system's best fit, each of these would be a look-alike
// in the code page: another file ("a.txt"), a way out of the folder, a
// different substring ("?") or set ("abc").
const Unrepresentable Unrepresentables[] = {
    {"MaskOut \u0101.txt beside a.txt", [](auto& w, auto& f) { w.SetTextW(IDC_MASK, f + L"\u0101.txt"); }},
    {"NoMaskOut \u0101.txt dropped", [](auto& w, auto& f) { w.DropW(IDC_NOMASK_GROUP, f + L"\u0101.txt"); }},
    {"input \u0101.txt", [](auto& w, auto& f) { w.SetTextW(IDC_INPUT, f + L"\u0101.txt"); }},
    {"full-width dots and slash",
     [](auto& w, auto& f) { w.SetTextW(IDC_MASK, f + L"sub\\\uFF0E\uFF0E\uFF0Fescaped.txt"); }},
    {"division slash", [](auto& w, auto& f) { w.SetTextW(IDC_NOMASK, f + L"sub\u2215x.txt"); }},
    {"substring \u0416", [](auto& w, auto&) { w.Click(IDC_SUBSTRING); w.SetTextW(IDC_SUBSTRING_TEXT, L"\u0416"); }},
    {"allowed set \u0101bc", [](auto& w, auto&) { w.Click(IDC_ASCII_RANGE); w.Click(IDC_SET_SWITCH); w.SetTextW(IDC_ALLOWED_SET, L"\u0101bc"); }},
    {"pattern \u0416+", [](auto& w, auto&) { w.Click(IDC_REGEX); w.SetTextW(IDC_PATTERN, L"\u0416+"); }},
    {"list file \u0101.txt beside a.txt",
     [](auto& w, auto& f) { w.Click(IDC_LIST); w.SetTextW(IDC_LIST_PATH, f + L"\u0101.txt"); }},
};

TEST(Go, NamesAndTextsOutsideTheCodePageAreRefusedAndTouchNothing)
{
    // Under a UTF-8 code page nothing here would be refused, so the test stops instead of
    // reporting false failures.
    ASSERT_NE(GetACP(), (UINT)CP_UTF8) << "UTF-8 holds every one of these names";
    WindowDriver w;
    for (const Unrepresentable& c : Unrepresentables) {
        SCOPED_TRACE(c.name);
        JobFolder folder("code-page");
        Spill(folder.path + "a.txt", "keep a\n");
        // The paths through "sub" need a real folder: with look-alike dots and slash converted,
        // sub\../escaped.txt would then land in the job's own folder.
        CreateDirectoryA((folder.path + "sub").c_str(), nullptr);
        folder.Aim(w);
        c.set(w, Wide(folder.path));
        std::vector<BoxSeen> seen = w.ClickAnswering(IDC_GO);
        // EXPECT with a guarded index, not ASSERT: after a wrong count the file checks, Reset and
        // the remaining cases still run.
        EXPECT_EQ(seen.size(), 1u);
        if (seen.size() == 1)
            ExpectErrorBox(seen[0], "Name or text not in the system's code page!");
        EXPECT_EQ(Slurp(folder.path + "a.txt"), "keep a\n");
        EXPECT_EQ(Slurp(folder.path + "mask.txt"), OldMask);
        EXPECT_EQ(Slurp(folder.path + "nomask.txt"), OldNoMask);
        // The input, the two outputs, a.txt and sub make 5, so one stray file at either level
        // gives 6.
        EXPECT_EQ(EntriesUnder(folder.path), 5u);
        EXPECT_TRUE(w.Enabled(IDC_GO));
        Reset(w);
    }
    // What the code page holds goes through, beyond ASCII too.
    JobFolder folder("code-page-held");
    folder.Aim(w);
    w.SetTextW(IDC_MASK, Wide(folder.path) + L"caf\u00e9.txt");
    w.Click(IDC_SUBSTRING);
    w.SetTextW(IDC_SUBSTRING_TEXT, L"\u00e9");
    EXPECT_TRUE(w.ClickAnswering(IDC_GO).empty());
    // The name's last letter and the substring each become the single byte E9, which the name read
    // here and the input both use. Only the second line contains it.
    EXPECT_EQ(Slurp(folder.path + "caf\xe9.txt"), "non-ascii \xe9\n");
}

} // namespace
