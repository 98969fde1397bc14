// Vendrel_c's lines at a run's end. The wording of each report the engine
// can return, built by hand; then real runs: over the in-memory platform,
// every call of a run is made to fail (and every read and write to come up
// short) in turn, and each failed run must give one line that names the
// failing step and its file; over the POSIX layer, what a failed drop left.
#include <gtest/gtest.h>

#include <errno.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>

#include <algorithm>
#include <string>

#include "diagnostics.h"
#include "file_util.h"
#include "memory_platform.h"
#include "platform_posix.h"

namespace {

// A job as the program makes it: the user's paths, or "-" turned into the
// standard streams' names.
enum JobKind { Files, Streams, EmptyPaths };

// Paths follow the kind, except that MaskOut stays "mask.txt" for Streams. The filter is left
// zeroed, which is enough for wording; a test that runs the job must set one first, as the last
// tests of real runs do.
RoutingJob JobOf(JobKind kind)
{
    RoutingJob job = {};
    job.inputPath = kind == Streams ? PosixStdinName : kind == EmptyPaths ? "" : "in.txt";
    job.maskOutPath = kind == EmptyPaths ? "" : "mask.txt";
    job.maskOutMode = OutputMode::ReWrite;
    job.noMaskOutPath = kind == Streams ? PosixStdoutName : kind == EmptyPaths ? "" : "nomask.txt";
    job.noMaskOutMode = OutputMode::ReWrite;
    return job;
}

// Everything not passed in stays zero: no files left behind, none found and a block size of 0. The
// line built from such a report therefore ends after the reason, unless the test adds entries with
// Leave or Find.
RunReport FailedAt(RunStep step, FileRole role, int32_t code)
{
    RunReport report = {};
    report.step = step;
    report.role = role;
    report.systemCode = code;
    return report;
}

// Runs say on a stream that writes to memory. The text and its size are only dependable after
// fclose, so the string is built after it, and the buffer belongs to the caller, hence the free.
// Building from pointer and size keeps zero bytes that a plain C string would end at.
template <typename Say>
std::string Captured(Say say)
{
    char* text = nullptr;
    size_t size = 0;
    FILE* out = open_memstream(&text, &size);
    say(out);
    fclose(out);
    std::string said(text, size);
    free(text);
    return said;
}

// Goes through the same reporting function for every hand-built case, so what is compared is the
// whole output: lines about killed runs' files, the run's own line and its line end.
std::string SaidAtEnd(const RoutingJob& job, RunResult result, const RunReport& report)
{
    return Captured([&](FILE* out) { ReportRunEnd(out, &job, result, &report); });
}

// Appends one entry in the order of the calls, which is also the order the line lists them in. The
// count is not compared with the array's room here, so a caller must stay within it. The name is
// copied, cut when too long and always ended by a zero.
void Leave(RunReport* report, FileRole role, LeftKind kind, int32_t code, const char* name)
{
    LeftBehind* l = &report->left[report->leftCount++];
    l->role = role;
    l->kind = kind;
    l->systemCode = code;
    snprintf(l->name, sizeof l->name, "%s", name);
}

// The counterpart of Leave for files of killed runs: a found entry has no kind or code, because
// its line gives no reason, only the name and the output it lies beside.
void Find(RunReport* report, FileRole role, const char* name)
{
    RunReport::Found* f = &report->found[report->foundCount++];
    f->role = role;
    snprintf(f->name, sizeof f->name, "%s", name);
}

} // namespace

// Each step, file and code a report can carry, as the line says it.
TEST(RunWording, TheFailingCallsStepFileAndReason)
{
    const std::string p = "Vendrel_c: ";
    // The expected text has no line end; the loop adds it. The tables of the list tests hold
    // theirs with the line end included.
    struct Case {
        JobKind job;
        RunResult result;
        RunStep step;
        FileRole role;
        // The meaning of a code depends on the step. EWOULDBLOCK at Open reads "in use", while
        // EAGAIN, the same number on Linux, reads as the system's own words at Write. A 0 reads
        // "not a regular file" at Size, "took only part of a write" at Write and "gave no reason"
        // at Read or Keep.
        int32_t code;
        std::string said;
    } cases[] = {
        {Files, RunResult::InputNotOpened, RunStep::Open, FileRole::Input, ENOENT,
         p + "cannot open the input file 'in.txt': No such file or directory"},
        {Files, RunResult::InputNotOpened, RunStep::Open, FileRole::Input, EISDIR,
         p + "cannot open the input file 'in.txt': Is a directory"},
        {Files, RunResult::OutputNotOpened, RunStep::Open, FileRole::MaskOut, EWOULDBLOCK,
         p + "cannot open the MaskOut file 'mask.txt': in use: another run holds it, or this run names it twice"},
        {Files, RunResult::InputNotOpened, RunStep::Open, FileRole::Input, EWOULDBLOCK,
         p + "cannot open the input file 'in.txt': in use: another run holds it, or this run names it twice"},
        // The lock is taken only at the open: elsewhere the code is the system's.
        {Files, RunResult::OutputNotWritten, RunStep::Write, FileRole::MaskOut, EAGAIN,
         p + "cannot write the MaskOut file 'mask.txt': " + strerror(EAGAIN)},
        {EmptyPaths, RunResult::InputNotOpened, RunStep::Open, FileRole::Input, ENOENT,
         p + "cannot open the input file '': empty path"},
        {EmptyPaths, RunResult::OutputNotOpened, RunStep::Open, FileRole::NoMaskOut, ENOENT,
         p + "cannot open the NoMaskOut file '': empty path"},
        {Files, RunResult::BadFile, RunStep::Size, FileRole::Input, 0,
         p + "cannot know the size of the input file 'in.txt': not a regular file (a pipe or a device)"},
        {Files, RunResult::BadFile, RunStep::Size, FileRole::Input, EOVERFLOW,
         p + "cannot know the size of the input file 'in.txt': " + strerror(EOVERFLOW)},
        {Files, RunResult::BadFile, RunStep::Read, FileRole::Input, EIO, p + "cannot read the input file 'in.txt': Input/output error"},
        {Files, RunResult::BadFile, RunStep::Read, FileRole::Input, 0,
         p + "cannot read the input file 'in.txt': the system gave no reason"},
        {Streams, RunResult::BadFile, RunStep::Read, FileRole::Input, ECANCELED,
         p + "cannot read the input file (standard input): interrupted by a signal"},
        {Files, RunResult::OutputNotOpened, RunStep::StartWriting, FileRole::NoMaskOut, EFBIG,
         p + "cannot start writing the NoMaskOut file 'nomask.txt': File too large"},
        {Files, RunResult::OutputNotWritten, RunStep::Write, FileRole::MaskOut, 0,
         p + "cannot write the MaskOut file 'mask.txt': the system took only part of a write"},
        {Files, RunResult::OutputNotWritten, RunStep::Write, FileRole::NoMaskOut, ECANCELED,
         p + "cannot write the NoMaskOut file 'nomask.txt': interrupted by a signal"},
        {Streams, RunResult::OutputNotWritten, RunStep::Write, FileRole::NoMaskOut, EPIPE,
         p + "cannot write the NoMaskOut file (standard output): Broken pipe"},
        {Files, RunResult::OutputNotWritten, RunStep::Seal, FileRole::NoMaskOut, ENOSPC,
         p + "cannot finish writing the NoMaskOut file 'nomask.txt': No space left on device"},
        {Files, RunResult::OutputNotWritten, RunStep::Keep, FileRole::MaskOut, EIO,
         p + "cannot replace the MaskOut file 'mask.txt': Input/output error"},
        {Files, RunResult::OutputNotWritten, RunStep::Keep, FileRole::NoMaskOut, 0,
         p + "cannot replace the NoMaskOut file 'nomask.txt': the system gave no reason"},
        // No report names a step: the result's own line.
        {Files, RunResult::InputNotOpened, RunStep::None, FileRole::None, 0, p + "cannot open the input file 'in.txt'"},
        // A read that came up short failed no call: the input shrank.
        {Files, RunResult::BadFile, RunStep::None, FileRole::None, 0,
         p + "cannot read the input file 'in.txt': it ended before its size (did it shrink?)"},
        {Files, RunResult::EmptyFile, RunStep::None, FileRole::None, 0,
         p + "the input file 'in.txt' is empty; no output was changed"},
        {Streams, RunResult::EmptyFile, RunStep::None, FileRole::None, 0,
         p + "the input file (standard input) is empty; no output was changed"},
        {Files, RunResult::OutputNotOpened, RunStep::None, FileRole::None, 0, p + "cannot open an output file"},
        {Files, RunResult::OutputNotWritten, RunStep::None, FileRole::None, 0, p + "cannot write an output file"},
        {Files, RunResult::OutOfMemory, RunStep::None, FileRole::None, 0, p + "out of memory"},
    };
    for (const Case& c : cases) {
        // The job is made anew from the case's kind, so the same step and role can be worded with
        // a path, with a standard stream's name or with an empty path.
        const RoutingJob job = JobOf(c.job);
        EXPECT_EQ(SaidAtEnd(job, c.result, FailedAt(c.step, c.role, c.code)), c.said + "\n");
    }
}

TEST(RunWording, OutOfMemoryNamesTheBlock)
{
    const RoutingJob job = JobOf(Files);
    RunReport report = FailedAt(RunStep::Memory, FileRole::None, ENOMEM);
    // 2^32 + 64, a size that would come out as 64 if it were cut to 32 bits on its way to the
    // line.
    report.blockSize = 4294967296 + 64;
    EXPECT_EQ(SaidAtEnd(job, RunResult::OutOfMemory, report),
              "Vendrel_c: out of memory: a block of 4294967360 bytes could not be had: Cannot allocate memory\n");
    // The same report again with no code: the block's size must still be named, and only the
    // reason after it changes.
    report.systemCode = 0;
    report.blockSize = 1048576;
    EXPECT_EQ(SaidAtEnd(job, RunResult::OutOfMemory, report),
              "Vendrel_c: out of memory: a block of 1048576 bytes could not be had: the system gave no reason\n");
}

// The list file read before the run, failing at each of its calls in turn
// over the in-memory platform: one line naming the list file and why.
TEST(ListWording, AListNotReadNamesItsFile)
{
    struct Case {
        const char* path;
        const char* failing; // the call that fails, or null for none
        bool shortened;
        const char* line;
    } cases[] = {
        {"missing.txt", nullptr, false,
         "Vendrel_c: cannot read the list file 'missing.txt': No such file or directory\n"},
        {"ids.txt", "OpenInput", false, "Vendrel_c: cannot read the list file 'ids.txt': Input/output error\n"},
        {"ids.txt", "FileSize", false, "Vendrel_c: cannot read the list file 'ids.txt': Input/output error\n"},
        {"ids.txt", "Read", false, "Vendrel_c: cannot read the list file 'ids.txt': Input/output error\n"},
        {"ids.txt", "Read", true,
         "Vendrel_c: cannot read the list file 'ids.txt': it ended before the size it had when it was opened\n"},
        {"ids.txt", "TakeBlock", false,
         "Vendrel_c: out of memory: cannot read the list file 'ids.txt': Input/output error\n"},
        {"-", "Read", false, "Vendrel_c: cannot read the list file (standard input): Input/output error\n"},
        {PosixStdinName, "Read", false, "Vendrel_c: cannot read the list file (standard input): Input/output error\n"},
    };
    for (const Case& c : cases) {
        // A new platform for each case, since the log, the fault and the files of one case must
        // not reach the next.
        MemoryPlatform memory;
        memory.files[c.path].bytes = AsBytes("abc\nxyz\n");
        // The file was just put in under every path; this case takes it out again, so the open
        // fails by itself with ENOENT and needs no fault.
        if (strcmp(c.path, "missing.txt") == 0)
            memory.files.clear();
        // Faults are placed by a call's number, not its name. A dry read of the same files gives
        // the log, and the first entry that begins with the name gives the number: found at index
        // 2, it becomes failAt 3, because the log counts from 0 and failAt from 1.
        if (c.failing) {
            // Which call that is: the log of a read that does not fail.
            MemoryPlatform dry;
            dry.files = memory.files;
            FilterList list = {};
            // The dry read has to succeed, or its log would stop early and might not hold the call
            // looked for.
            ASSERT_EQ(ReadFilterList(dry.Get(), c.path, &list, nullptr), RunResult::Done);
            ReleaseFilterList(dry.Get(), &list);
            // The match is on the beginning only, since an entry may carry more than the call's
            // name, as "TakeBlock" does with its size. Once failAt is set, the second condition
            // keeps later calls of the same name from moving it.
            for (size_t k = 0; k < dry.callLog.size(); k++)
                if (dry.callLog[k].rfind(c.failing, 0) == 0 && memory.failAt < 0)
                    memory.failAt = (long)k + 1;
            // If a call is renamed or no longer made, the case stops here and names it, rather
            // than going on with no fault set.
            ASSERT_GT(memory.failAt, 0) << c.failing;
        }
        // The code that failing calls give, and so the "Input/output error" of the expected lines.
        // The missing file does not depend on it.
        memory.faultCode = EIO;
        // With this set, the chosen Read succeeds with too few bytes instead of failing, which
        // must be told as a list that ended early and not as a system error.
        memory.shortInsteadOfFail = c.shortened;
        // The settings serve only the wording. The read below gets its path directly, while the
        // report takes the path from here, so both must be given the same one.
        CommandLineSettings settings;
        StartSettings(&settings);
        settings.job.filter.kind = FilterKind::List;
        settings.listPath = c.path;
        FilterList list = {};
        int32_t code = 0;
        // The result and the code go on to the report together: the result tells an unreadable
        // list from a lack of memory, the code supplies the reason.
        RunResult result = ReadFilterList(memory.Get(), c.path, &list, &code);
        ASSERT_NE(result, RunResult::Done) << c.line;
        EXPECT_EQ(Captured([&](FILE* out) { ReportListNotRead(out, &settings, result, code); }), c.line);
    }
    // Takes no settings, as the line names neither path nor option.
    EXPECT_EQ(Captured([](FILE* out) { ReportListAndInputOnStandardInput(out); }),
              "Vendrel_c: the list file and the input cannot both be standard input\n");
}

// A list refused before the run is named by its option as typed.
TEST(ListWording, ARefusedListNamesItsOption)
{
    CommandLineSettings settings;
    StartSettings(&settings);
    settings.job.filter.kind = FilterKind::List;
    settings.listPath = "ids.txt";
    // The refusal's line begins with this text, option and path together, and not with the list
    // path set above.
    settings.listOption = "-f=ids.txt";
    strcpy(settings.filterReason, "line 3: invalid UTF-8");
    EXPECT_EQ(Captured([&](FILE* out) { ReportFilterRefusal(out, BadList, &settings); }),
              "Vendrel_c: -f=ids.txt: line 3: invalid UTF-8\n");
    // The reason set above is still in the settings. It must not show here, because lack of memory
    // has its own wording.
    EXPECT_EQ(Captured([&](FILE* out) { ReportFilterRefusal(out, PatternNoMemory, &settings); }),
              "Vendrel_c: -f=ids.txt: not enough memory to compile the list\n");
}

// The open of a FIFO for writing fails with ENXIO when no process reads it;
// the system's words for that ("No such device or address") mislead.
TEST(RunWording, AFifoThatNoProcessReads)
{
    // The names below are appended directly, so the folder's name has to end with a separator.
    const std::string dir = FreshFolder("fifo-wording");
    const std::string fifo = dir + "fifo", file = dir + "file";
    // A real FIFO is needed even though nothing opens it: both reports below carry ENXIO, and only
    // what lies at the path can tell them apart.
    ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
    Spill(file, "old\n");
    RoutingJob job = JobOf(Files);
    job.maskOutPath = fifo.c_str();
    job.noMaskOutPath = file.c_str();
    EXPECT_EQ(SaidAtEnd(job, RunResult::OutputNotOpened, FailedAt(RunStep::Open, FileRole::MaskOut, ENXIO)),
              "Vendrel_c: cannot open the MaskOut file '" + fifo + "': a FIFO that no process reads\n");
    // The same code for a plain file keeps the system's words, so the FIFO wording cannot spread
    // to every ENXIO.
    EXPECT_EQ(SaidAtEnd(job, RunResult::OutputNotOpened, FailedAt(RunStep::Open, FileRole::NoMaskOut, ENXIO)),
              "Vendrel_c: cannot open the NoMaskOut file '" + file + "': " + strerror(ENXIO) + "\n");
}

// What a failed drop or undo left, by the names the layer gave, ends the
// same line.
TEST(RunWording, WhatWasLeftBehindEndsTheLine)
{
    const RoutingJob job = JobOf(Files);
    // The failure's own line, which must stay unchanged in front; each case appends to it only
    // what follows the semicolon.
    const std::string write = "Vendrel_c: cannot write the MaskOut file 'mask.txt': Input/output error";
    struct Case {
        const char* name;
        // Two places in each array, of which count says how many are used. A case with one entry
        // leaves the second zeroed, and the loop never reads it.
        LeftKind kinds[2];
        FileRole roles[2];
        // A 0 is worded by kind: a replaced file reads "this file system cannot exchange two
        // names", a made file "the system gave no reason".
        int32_t codes[2];
        // An empty name makes the line fall back on the job: a made file is called by its output's
        // path, and a new file is described by that path and the pattern of its name. A control
        // byte is shown as \x0A, since printed raw it would break the one line in two.
        const char* names[2];
        uint32_t count;
        std::string said;
    } cases[] = {
        {"a new file", {LeftKind::NewFile}, {FileRole::MaskOut}, {EACCES}, {"/d/.mask.txt.vendrel-Ab12Cd"}, 1,
         write + "; left behind: the new file '/d/.mask.txt.vendrel-Ab12Cd' for the MaskOut file (Permission denied)"},
        {"a new file the layer could not name", {LeftKind::NewFile}, {FileRole::NoMaskOut}, {EACCES}, {""}, 1,
         write + "; left behind: the NoMaskOut file 'nomask.txt' or a new file '.NAME.vendrel-XXXXXX' beside it "
                 "(Permission denied)"},
        {"a made file and a new file", {LeftKind::Made, LeftKind::NewFile}, {FileRole::NoMaskOut, FileRole::MaskOut},
         {EACCES, EACCES}, {"/d/nomask.txt", "/d/.mask.txt.vendrel-Ab12Cd"}, 2,
         write + "; left behind: the NoMaskOut file '/d/nomask.txt', which this run made (Permission denied), and the "
                 "new file '/d/.mask.txt.vendrel-Ab12Cd' for the MaskOut file (Permission denied)"},
        {"appended records", {LeftKind::Appended}, {FileRole::MaskOut}, {EPERM}, {"/d/mask.txt"}, 1,
         write + "; left behind: the records appended to the MaskOut file '/d/mask.txt', which could not be cut back "
                 "(Operation not permitted)"},
        {"a made file without a reason or a name", {LeftKind::Made}, {FileRole::MaskOut}, {0}, {""}, 1,
         write + "; left behind: the MaskOut file 'mask.txt', which this run made (the system gave no reason)"},
        {"a keep that cannot be undone", {LeftKind::Replaced}, {FileRole::NoMaskOut}, {0}, {"/d/nomask.txt"}, 1,
         write + "; left behind: the NoMaskOut file '/d/nomask.txt', replaced by this run, which could not be undone "
                 "(this file system cannot exchange two names)"},
        {"a keep whose undo failed", {LeftKind::Replaced}, {FileRole::NoMaskOut}, {EIO}, {"/d/nomask.txt"}, 1,
         write + "; left behind: the NoMaskOut file '/d/nomask.txt', replaced by this run, which could not be undone "
                 "(Input/output error)"},
        {"a control byte in a name", {LeftKind::NewFile}, {FileRole::MaskOut}, {EACCES}, {"/d/.a\nb.vendrel-Ab12Cd"}, 1,
         write + "; left behind: the new file '/d/.a\\x0Ab.vendrel-Ab12Cd' for the MaskOut file (Permission denied)"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // The failure is the same in every case, so any difference between two lines comes from
        // the entries added next.
        RunReport report = FailedAt(RunStep::Write, FileRole::MaskOut, EIO);
        for (uint32_t i = 0; i < c.count; i++)
            Leave(&report, c.roles[i], c.kinds[i], c.codes[i], c.names[i]);
        EXPECT_EQ(SaidAtEnd(job, RunResult::OutputNotWritten, report), c.said + "\n");
    }
    // Behind the result's own line too.
    RunReport report = {};
    // This report names no step, so the line starts with the result's general wording and must
    // still end with what was left.
    Leave(&report, FileRole::MaskOut, LeftKind::Appended, EPERM, "/d/mask.txt");
    EXPECT_EQ(SaidAtEnd(job, RunResult::OutputNotWritten, report),
              "Vendrel_c: cannot write an output file; left behind: the records appended to the MaskOut file "
              "'/d/mask.txt', which could not be cut back (Operation not permitted)\n");
}

// A killed run's file beside an output gets a line of its own, before the
// run's line, and whether or not the run was done.
TEST(RunWording, KilledRunsFilesComeFirst)
{
    const RoutingJob job = JobOf(Files);
    const std::string killed = "Vendrel_c: a file left by a run that was killed: ";
    RunReport report = {};
    // The entry holds only the leftover file's name. The "mask.txt" in the expected line comes
    // from the job, looked up by role.
    Find(&report, FileRole::MaskOut, ".mask.txt.vendrel-Ab12Cd");
    EXPECT_EQ(SaidAtEnd(job, RunResult::Done, report),
              killed + "'.mask.txt.vendrel-Ab12Cd' (it holds the old or the new bytes of 'mask.txt'; delete it when "
                       "you no longer need it)\n");

    RoutingJob inFolder = job;
    // The escape ends at the dot, which is no hex digit, so the name holds the single byte 0x7F.
    // It must be shown as \x7F in both places where the line has a name: the leftover file and the
    // output.
    inFolder.noMaskOutPath = "out/n\x7f.txt";
    RunReport failed = FailedAt(RunStep::Write, FileRole::MaskOut, ENOSPC);
    // NoMaskOut's file is added first and is expected first: the lines keep the order of the
    // entries, not that of the outputs.
    Find(&failed, FileRole::NoMaskOut, "out/.n\x7f.txt.vendrel-Zz9900");
    Find(&failed, FileRole::MaskOut, ".mask.txt.vendrel-Ab12Cd");
    // A file left by this run is not mixed with those of killed runs. It ends the run's own line,
    // after both lines about the others.
    Leave(&failed, FileRole::MaskOut, LeftKind::NewFile, EACCES, "/d/.mask.txt.vendrel-Xy34Zw");
    EXPECT_EQ(SaidAtEnd(inFolder, RunResult::OutputNotWritten, failed),
              killed + "'out/.n\\x7F.txt.vendrel-Zz9900' (it holds the old or the new bytes of 'out/n\\x7F.txt'; "
                       "delete it when you no longer need it)\n" +
                  killed + "'.mask.txt.vendrel-Ab12Cd' (it holds the old or the new bytes of 'mask.txt'; delete it "
                           "when you no longer need it)\n"
                           "Vendrel_c: cannot write the MaskOut file 'mask.txt': No space left on device; left "
                           "behind: the new file '/d/.mask.txt.vendrel-Xy34Zw' for the MaskOut file (Permission "
                           "denied)\n");

    // The program may leave out the run's own line (a run ended by SIGPIPE
    // with nothing left), never the killed runs' files.
    EXPECT_EQ(Captured([&](FILE* out) { ReportKilledRunsFiles(out, &inFolder, &failed); }),
              SaidAtEnd(inFolder, RunResult::Done, failed));

    RunReport many = {};
    for (int i = 0; i < 4; i++)
        Find(&many, FileRole::MaskOut, ".mask.txt.vendrel-Ab12Cd");
    // Says that there were more files than entries. It adds one closing line, so four entries give
    // five line ends; the result is Done and adds none.
    many.foundMore = true;
    const std::string said = SaidAtEnd(job, RunResult::Done, many);
    EXPECT_EQ(std::count(said.begin(), said.end(), '\n'), 5) << said;
    EXPECT_NE(said.find("\nVendrel_c: and more files left by runs that were killed"), std::string::npos) << said;
}

// Whatever the result, a run that was not done exits with a code that is
// not 0 and says one line.
TEST(RunWording, EveryResultButDoneFailsWithOneLine)
{
    const RoutingJob job = JobOf(Files);
    EXPECT_EQ(ExitCodeFor(RunResult::Done), 0u);
    EXPECT_EQ(SaidAtEnd(job, RunResult::Done, RunReport{}), "");
    // Goes one past Stopped, so that a number beyond the named results is also seen to give a
    // failing code and a line.
    for (uint32_t r = (uint32_t)RunResult::InputNotOpened; r <= (uint32_t)RunResult::Stopped + 1; r++) {
        const std::string said = SaidAtEnd(job, (RunResult)r, RunReport{});
        EXPECT_NE(ExitCodeFor((RunResult)r), 0u) << r;
        EXPECT_EQ(said.rfind("Vendrel_c: ", 0), 0u) << r << ": " << said;
        // The first line end being the last character means there is exactly one. For an empty
        // text both sides would wrap to the same value, so it is the check of the beginning above
        // that catches a missing line.
        EXPECT_EQ(said.find('\n'), said.size() - 1) << r << ": " << said;
    }
}

namespace {

// What one faulted run gave. An empty failedCall means that the run made fewer calls than the
// number asked for, which ends the loop over call numbers.
struct Outcome {
    RunResult result;
    std::string said;
    std::string failedCall;
};

// Runs one small job with its call number failAt failing, counted from 1; -1 fails none. Files and
// platform are new each time, so raising failAt by one moves the fault one call further through
// the same job.
Outcome RunWithFault(long failAt, bool shortInsteadOfFail, bool gathered)
{
    MemoryPlatform memory;
    // One record holds the needle and two do not, so both outputs receive bytes and the writes of
    // each can be made to fail.
    memory.files["in.txt"].bytes = AsBytes("one\nneedle two\r\nthree\n");
    memory.files["mask.txt"].bytes = AsBytes("old\n");
    memory.failAt = failAt;
    memory.shortInsteadOfFail = shortInsteadOfFail;

    RoutingJob job = {};
    job.inputPath = "in.txt";
    job.maskOutPath = "mask.txt";
    job.maskOutMode = OutputMode::AppEnd; /* its SeekToEnd is a call that can fail too */
    job.noMaskOutPath = "nomask.txt";
    job.noMaskOutMode = OutputMode::ReWrite;
    job.filter.kind = FilterKind::Substring;
    job.filter.substring = "needle";

    char* text = nullptr;
    size_t size = 0;
    FILE* out = open_memstream(&text, &size);
    Outcome o;
    o.result = RunAndReportWith(out, &job, memory.Get(gathered), 8);
    fclose(out);
    o.said.assign(text, size);
    free(text);
    // The log is read after the run, from the run that had the fault. The bounds keep out -1 and
    // numbers past the last call; failAt 1 is entry 0.
    if (failAt >= 1 && (size_t)failAt <= memory.callLog.size())
        o.failedCall = memory.callLog[failAt - 1];
    return o;
}

/* What the line must begin with for a failure of this call. */
std::string ExpectedStart(const std::string& call)
{
    const std::string p = "Vendrel_c: ";
    // The log's entries are compared whole where they are fixed, and by their beginning where more
    // text follows, as for writes and blocks.
    if (call == "OpenInput")
        return p + "cannot open the input file 'in.txt'";
    if (call == "FileSize")
        return p + "cannot know the size of the input file 'in.txt'";
    if (call == "Read")
        return p + "cannot read the input file 'in.txt'";
    // Moving to the end counts as part of opening. Only MaskOut is appended to in this job, so the
    // entry needs no name to tell which file is meant.
    if (call == "OpenOutput mask.txt" || call == "SeekToEnd")
        return p + "cannot open the MaskOut file 'mask.txt'";
    if (call == "OpenOutput nomask.txt")
        return p + "cannot open the NoMaskOut file 'nomask.txt'";
    if (call.rfind("Write mask.txt", 0) == 0)
        return p + "cannot write the MaskOut file 'mask.txt'";
    if (call.rfind("Write nomask.txt", 0) == 0)
        return p + "cannot write the NoMaskOut file 'nomask.txt'";
    // Only the rewritten output is expected here; MaskOut is appended to and keeps its old bytes.
    if (call == "EmptyOutput nomask.txt")
        return p + "cannot start writing the NoMaskOut file 'nomask.txt'";
    if (call == "EndOutput seal mask.txt")
        return p + "cannot finish writing the MaskOut file 'mask.txt'";
    if (call == "EndOutput seal nomask.txt")
        return p + "cannot finish writing the NoMaskOut file 'nomask.txt'";
    if (call == "EndOutput keep mask.txt")
        return p + "cannot replace the MaskOut file 'mask.txt'";
    if (call == "EndOutput keep nomask.txt")
        return p + "cannot replace the NoMaskOut file 'nomask.txt'";
    // The size is taken from the entry itself: "TakeBlock 4096" without its first ten characters
    // gives "4096", so the line must name the very block that was refused.
    if (call.rfind("TakeBlock ", 0) == 0)
        return p + "out of memory: a block of " + call.substr(10) + " bytes";
    // No line begins with this text, so a call that is new to the log fails the caller's
    // comparison until it gets wording and an entry here.
    return "(a failure of " + call + " has no line)";
}

} // namespace

// Walks a fault through the whole run: k rises from 1 until the run has no call of that number,
// for failed and shortened calls and for both kinds of platform. A call added to the engine is
// thus covered without a change to the loop.
TEST(RunDiagnostics, EveryFailedCallGivesOneLineNamingItsFile)
{
    // The same job without a fault must finish silently, or a line seen below could come from the
    // job and not from the fault.
    const Outcome clean = RunWithFault(-1, false, false);
    ASSERT_EQ(clean.result, RunResult::Done);
    EXPECT_EQ(clean.said, "");

    int failedRuns = 0;
    for (bool gathered : {false, true}) {
        for (bool shortened : {false, true}) {
            // The limit only stops a loop that would not end by itself; the break on an empty
            // failedCall is the usual way out.
            for (long k = 1; k < 200; k++) {
                const Outcome o = RunWithFault(k, shortened, gathered);
                if (o.failedCall.empty())
                    break; /* past the run's last call */
                const std::string where = o.failedCall + (shortened ? " (short)" : "") + (gathered ? " gathered" : "");
                // Not every fault has to spoil the run. One that the run gets over must leave no
                // line, and it does not count as a failed run.
                if (o.result == RunResult::Done) {
                    EXPECT_EQ(o.said, "") << where;
                    continue;
                }
                failedRuns++;
                // Must come before the next check, which an empty text would pass.
                ASSERT_FALSE(o.said.empty()) << where;
                EXPECT_EQ(o.said.find('\n'), o.said.size() - 1) << where << ": " << o.said;
                if (shortened && o.failedCall == "Read") {
                    /* A short read succeeds; the run finds the input shrank. */
                    EXPECT_EQ(o.said, "Vendrel_c: cannot read the input file 'in.txt': it ended before its size "
                                      "(did it shrink?)\n")
                        << where;
                    continue;
                }
                // Only the beginning is compared, because the reason after it depends on the fault
                // and on the step.
                EXPECT_EQ(o.said.rfind(ExpectedStart(o.failedCall), 0), 0u) << where << ": " << o.said;
            }
        }
    }
    // Guards the loops themselves: if faults stopped being set or the log stayed empty, the checks
    // above would be skipped and the test would pass without having tested anything.
    EXPECT_GT(failedRuns, 20);
}

namespace {

// Runs the job over the given platform and returns what was said; result must point to a place for
// the run's result. The text is read only after the stream is closed.
std::string Said(const RoutingJob& job, const Platform* os, RunResult* result)
{
    char* text = nullptr;
    size_t size = 0;
    FILE* out = open_memstream(&text, &size);
    *result = RunAndReportWith(out, &job, os, 4096);
    fclose(out);
    std::string said(text, size);
    free(text);
    return said;
}

// The replaced system calls are plain function pointers and cannot carry state of their own, so
// their counters and the name to refuse live here. The test sets them again before each case.
int writes;
int renames;
const char* unlinksFail; // the names whose removal fails ("": every name), or null
// Lets two writes through, fails the third with EIO and passes later ones on. The failure thus
// comes when output has already been written and there is something to give back.
ssize_t ThirdWritevFails(int fd, const struct iovec* v, int n)
{
    if (++writes == 3) {
        errno = EIO;
        return -1;
    }
    return PosixSystemCalls.writev(fd, v, n);
}

} // namespace

// A drop, a failed keep's own drop or an undo of the keep before it that
// cannot give a file back: the one line names the first failure and then
// each file left behind, so that the user can clean up.
TEST(RunDiagnostics, TheLineNamesWhatADropLeftBehind)
{
    std::string dir = FreshFolder("left-behind");
    const std::string in = dir + "in.txt", mask = dir + "mask.txt", noMask = dir + "nomask.txt";
    // 3000 lines, every third one "other" (0, 3, 6 and so on), make about 29000 bytes, some seven
    // times the 4096 given to the run. That leaves room for a third write; with a much smaller
    // input the fault might never come.
    std::string input;
    for (int i = 0; i < 3000; i++)
        input += i % 3 ? "needle " + std::to_string(i) + "\n" : "other\n";
    FilterSettings needle = {};
    needle.kind = FilterKind::Substring;
    needle.substring = "needle";
    enum Fault { AWriteFails, NoMaskOutsKeepFails, NoExchangeAndMaskOutsKeepFails };
    struct Case {
        const char* name;
        OutputMode maskMode;
        bool noMaskExists;
        Fault fault;
        // Compared as the beginning of a name, since the end of a new file's name differs from run
        // to run.
        const char* unlinksFail;
        // For a failing write it stops before the file's name, so it holds whichever output the
        // third write belongs to.
        const char* start; // how the line starts
        // NEW stands for the new file's name, which is known only after the run.
        const char* left;  // what the line says after the failure, with DIR for the folder
    } cases[] = {
        {"a new file and a made file", OutputMode::ReWrite, false, AWriteFails, "", "Vendrel_c: cannot write the ",
         "; left behind: the NoMaskOut file 'DIRnomask.txt', which this run made (Permission denied), and the new "
         "file 'DIRNEW' for the MaskOut file (Permission denied)\n"},
        {"appended records", OutputMode::AppEnd, true, AWriteFails, nullptr, "Vendrel_c: cannot write the ",
         "; left behind: the records appended to the MaskOut file 'DIRmask.txt', which could not be cut back "
         "(Operation not permitted)\n"},
        // The failed keep dropped its new file, which could not be removed:
        // the line said nothing of it.
        {"a failed keep's own new file", OutputMode::ReWrite, true, NoMaskOutsKeepFails, ".nomask.txt.vendrel-",
         "Vendrel_c: cannot replace the NoMaskOut file 'DIRnomask.txt': Input/output error",
         "; left behind: the new file 'DIRNEW' for the NoMaskOut file (Permission denied)\n"},
        // Plain renames: NoMaskOut's keep cannot be undone, which was
        // reported as undone.
        {"a keep that cannot be undone", OutputMode::ReWrite, true, NoExchangeAndMaskOutsKeepFails, nullptr,
         "Vendrel_c: cannot replace the MaskOut file 'DIRmask.txt': Input/output error",
         "; left behind: the NoMaskOut file 'DIRnomask.txt', replaced by this run, which could not be undone "
         "(this file system cannot exchange two names)\n"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // All three files are put back to a known state, as the case before may have replaced,
        // extended or made them.
        Spill(in, input);
        Spill(mask, "old mask\n");
        remove(noMask.c_str());
        if (c.noMaskExists)
            Spill(noMask, "old nomask\n");
        writes = 0;
        renames = 0;
        if (c.fault == AWriteFails)
            posixCalls.writev = ThirdWritevFails;
        // Every rename fails, yet the expected line names NoMaskOut, because its keep comes first.
        // Only its new file is refused removal; MaskOut's can still be dropped.
        if (c.fault == NoMaskOutsKeepFails)
            posixCalls.renameat2 = [](int, const char*, int, const char*, unsigned) {
                errno = EIO;
                return -1;
            };
        // A rename with flags is refused with EINVAL, as by a file system without exchange, and is
        // not counted because the first condition already decides. Of the plain renames, the first
        // passes (NoMaskOut's keep) and the second fails with EIO (MaskOut's), when the first can
        // no longer be undone.
        if (c.fault == NoExchangeAndMaskOutsKeepFails)
            posixCalls.renameat2 = [](int a, const char* from, int b, const char* to, unsigned flags) {
                if (flags != 0 || ++renames == 2) {
                    errno = flags != 0 ? EINVAL : EIO;
                    return -1;
                }
                return PosixSystemCalls.renameat2(a, from, b, to, flags);
            };
        unlinksFail = c.unlinksFail;
        posixCalls.unlinkat = [](int folder, const char* name, int flags) {
            // An empty prefix has length 0 and matches every name, so all removals fail; null lets
            // all of them through.
            if (!unlinksFail || strncmp(name, unlinksFail, strlen(unlinksFail)) != 0)
                return PosixSystemCalls.unlinkat(folder, name, flags);
            errno = EACCES;
            return -1;
        };
        posixCalls.ftruncate = [](int fd, off_t size) {
            // Only a cut to a size other than 0 is refused. Undoing the append means cutting back
            // to the 9 bytes of "old mask" and its line end, which fails here, while emptying a
            // file still works.
            if (size != 0) {
                errno = EPERM;
                return -1;
            }
            return PosixSystemCalls.ftruncate(fd, size);
        };
        // The job holds only pointers into the strings declared above, so these must stay
        // unchanged until the run is over.
        RoutingJob job = {in.c_str(), mask.c_str(), c.maskMode, noMask.c_str(), OutputMode::ReWrite, needle, nullptr, nullptr};
        RunResult r = RunResult::Done;
        std::string said = Said(job, SystemPlatform(), &r);
        // The real calls return before the first check, so that an assertion that leaves the test
        // early cannot leave the failing ones in place for later tests.
        posixCalls = PosixSystemCalls;
        EXPECT_EQ(r, RunResult::OutputNotWritten);
        const std::string names = FolderNames(dir);
        // Puts the real names into an expected text. NEW goes first, so "DIRNEW" becomes the
        // folder followed by the first name in it; a new file's name starts with a dot and is
        // expected at the front of the list.
        auto fill = [&](std::string text) {
            size_t at = text.find("NEW");
            if (at != std::string::npos)
                text.replace(at, 3, names.substr(0, names.find(' ')));
            while ((at = text.find("DIR")) != std::string::npos)
                text.replace(at, 3, dir);
            return text;
        };
        const std::string start = fill(c.start), expected = fill(c.left);
        // Only a text that names a new file depends on that order, so only then must the first
        // name start with a dot.
        if (expected.find(dir + ".") != std::string::npos) {
            ASSERT_EQ(names[0], '.') << names;
        }
        EXPECT_EQ(said.rfind(start, 0), 0u) << said;
        // Compares the end of the line. A text shorter than the expected one is compared whole, as
        // the subtraction would otherwise wrap and substr would throw.
        EXPECT_EQ(said.size() >= expected.size() ? said.substr(said.size() - expected.size()) : said, expected)
            << said;
        // In these cases the run fails before MaskOut's own keep is done, so its old bytes must be
        // there still. The append case is left out, because its records stay behind by design of
        // the fault.
        if (c.maskMode == OutputMode::ReWrite) {
            EXPECT_EQ(Slurp(mask), "old mask\n");
        }
        // Clears away the new file that the case left on purpose; otherwise the next case would
        // find it in the folder list and could take it for its own.
        for (const std::string& name : {names.substr(0, names.find(' '))})
            if (name[0] == '.')
                remove((dir + name).c_str());
    }
}

namespace {

// A layer that has found a killed run's file beside MaskOut, as the POSIX
// layer tells it: through the report it is handed first in the run.
void ReportsAKilledRunsFile(void*, RunReport* report)
{
    Find(report, FileRole::MaskOut, ".mask.txt.vendrel-Ab12Cd");
}

} // namespace

// Runs once without a fault and once with the first call failing. The found file must be told in
// both, which shows that its line does not depend on how the run ends.
TEST(RunDiagnostics, KilledRunsFilesThatTheLayerFoundAreNamedFirst)
{
    const std::string killed = "Vendrel_c: a file left by a run that was killed: '.mask.txt.vendrel-Ab12Cd' (it "
                               "holds the old or the new bytes of 'mask.txt'; delete it when you no longer need it)\n";
    for (long failAt : {-1L, 1L}) {
        SCOPED_TRACE(failAt);
        MemoryPlatform memory;
        memory.files["in.txt"].bytes = AsBytes("one\nneedle two\n");
        memory.failAt = failAt;
        // A copy of the platform's record with one function exchanged. The other calls still work
        // on memory, which therefore has to outlive the run.
        Platform layer = *memory.Get();
        layer.ReportTo = ReportsAKilledRunsFile;
        RoutingJob job = JobOf(Files);
        job.filter.kind = FilterKind::Substring;
        job.filter.substring = "needle";
        RunResult result = RunResult::Done;
        // Captured returns only the text, so the result leaves the lambda through the reference.
        const std::string said = Captured([&](FILE* out) { result = RunAndReportWith(out, &job, &layer, 8); });
        if (failAt < 0) {
            EXPECT_EQ(result, RunResult::Done);
            EXPECT_EQ(said, killed);
        } else {
            EXPECT_EQ(result, RunResult::InputNotOpened);
            // Checks the order as well: the run's own line has to follow directly after the killed
            // run's line.
            EXPECT_EQ(said.rfind(killed + "Vendrel_c: cannot open the input file 'in.txt'", 0), 0u) << said;
        }
    }
}

// /V's line, as scripts read it: plain digits, "(dropped)" after a None
// output's name, two decimals of seconds.
TEST(RunDiagnostics, SummaryNamesCountsAndDroppedOutputs)
{
    RunReport report = {};
    // Records first, then bytes, the same order in which the line prints them.
    report.maskOut = {1234, 56789};
    report.noMaskOut = {12, 345};
    RoutingJob job = JobOf(Files);
    // 0.5151 seconds are rounded to 0.52, not cut to 0.51.
    EXPECT_EQ(Captured([&](FILE* out) { ReportSummary(out, &job, &report, 0.5151); }),
              "Vendrel_c: MaskOut 1234 records 56789 bytes, NoMaskOut 12 records 345 bytes, 0.52 s\n");
    job.maskOutMode = OutputMode::None;
    // A dropped output still has its counts printed. The record count does not fit 32 bits, and
    // the byte count is the largest unsigned 64-bit number, which a signed conversion would print
    // as -1.
    report.maskOut = {10000000000ull, 18446744073709551615ull};
    // 61 seconds stay seconds and keep both decimals, so a script can read the field the same way
    // for every length of run.
    EXPECT_EQ(Captured([&](FILE* out) { ReportSummary(out, &job, &report, 61.0); }),
              "Vendrel_c: MaskOut (dropped) 10000000000 records 18446744073709551615 bytes, NoMaskOut 12 records 345 "
              "bytes, 61.00 s\n");
}
