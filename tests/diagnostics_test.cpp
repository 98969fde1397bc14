// Vendrel_c's line for a failed run, over the in-memory platform: every
// call of a run is made to fail (and every read and write to come up short)
// in turn, and each failed run must give one line that names the failing
// step and its file.
#include <gtest/gtest.h>

#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include <string>

#include "diagnostics.h"
#include "file_util.h"
#include "memory_platform.h"
#include "platform_posix.h"

namespace {

// What one run leaves for the checks: its result, the text it printed, and the log entry of the
// call chosen to fail. An empty failedCall means that the run made fewer calls than the chosen
// number, which is how the sweep knows it is finished.
struct Outcome {
    RunResult result;
    std::string said;
    std::string failedCall;
};

// Calls are counted from 1, so failAt 3 hits the third call and -1 hits none. The 22 input bytes
// are routed with a chunk limit of 8, so one run needs several reads, and the 12-byte needle
// record does not fit in a chunk.
Outcome RunWithFault(long failAt, bool shortInsteadOfFail, bool gathered)
{
    MemoryPlatform memory;
    memory.files["in.txt"].bytes = AsBytes("one\nneedle two\r\nthree\n");
    memory.files["mask.txt"].bytes = AsBytes("old\n");
    memory.failAt = failAt;
    memory.shortInsteadOfFail = shortInsteadOfFail;

    RoutingJob job = {};
    job.inputPath = "in.txt";
    job.maskOutPath = "mask.txt";
    job.maskOutMode = AppEnd; /* its SeekToEnd is a call that can fail too */
    job.noMaskOutPath = "nomask.txt";
    job.noMaskOutMode = ReWrite;
    job.filter.kind = Substring;
    job.filter.substring = "needle";

    char* text = nullptr;
    size_t size = 0;
    FILE* out = open_memstream(&text, &size);
    Outcome o;
    o.result = RunAndReportWith(out, &job, memory.Get(gathered), 8);
    // The stream must be closed before text and size are read, since open_memstream only brings
    // them up to date on a flush or close. The buffer then belongs to the caller, hence the free.
    fclose(out);
    o.said.assign(text, size);
    free(text);
    if (failAt >= 1 && (size_t)failAt <= memory.callLog.size())
        o.failedCall = memory.callLog[failAt - 1];
    return o;
}

/* What the line must begin with for a failure of this call. */
std::string ExpectedStart(const std::string& call)
{
    const std::string p = "Vendrel_c: ";
    if (call == "OpenInput")
        return p + "cannot open the input file 'in.txt'";
    if (call == "FileSize")
        return p + "cannot know the size of the input file 'in.txt'";
    if (call == "Read")
        return p + "cannot read the input file 'in.txt'";
    // SeekToEnd carries no file name in the log; it can only mean MaskOut, the one output of this
    // job that is opened with AppEnd.
    if (call == "OpenOutput mask.txt" || call == "SeekToEnd")
        return p + "cannot open the MaskOut file 'mask.txt'";
    if (call == "OpenOutput nomask.txt")
        return p + "cannot open the NoMaskOut file 'nomask.txt'";
    // Compared by prefix because the log entry goes on with the number of bytes written.
    if (call.rfind("Write mask.txt", 0) == 0)
        return p + "cannot write the MaskOut file 'mask.txt'";
    if (call.rfind("Write nomask.txt", 0) == 0)
        return p + "cannot write the NoMaskOut file 'nomask.txt'";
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
    // "TakeBlock " is 10 characters long, so the rest of the entry is the size: "TakeBlock 9"
    // expects "a block of 9 bytes".
    if (call.rfind("TakeBlock ", 0) == 0)
        return p + "out of memory: a block of " + call.substr(10) + " bytes";
    // A call without a line of its own gets a text that no report starts with, so the sweep fails
    // and shows the call's name.
    return "(a failure of " + call + " has no line)";
}

} // namespace

TEST(RunDiagnostics, EveryFailedCallGivesOneLineNamingItsFile)
{
    const Outcome clean = RunWithFault(-1, false, false);
    ASSERT_EQ(clean.result, Done);
    EXPECT_EQ(clean.said, "");

    int failedRuns = 0;
    for (bool gathered : {false, true}) {
        for (bool shortened : {false, true}) {
            // The sweep normally ends at the break below; 200 only bounds it. The break leaves
            // this loop alone, and the next combination starts again at call 1.
            for (long k = 1; k < 200; k++) {
                const Outcome o = RunWithFault(k, shortened, gathered);
                if (o.failedCall.empty())
                    break; /* past the run's last call */
                const std::string where = o.failedCall + (shortened ? " (short)" : "") + (gathered ? " gathered" : "");
                // A fault that the run gets over must not be reported either.
                if (o.result == Done) {
                    EXPECT_EQ(o.said, "") << where;
                    continue;
                }
                failedRuns++;
                ASSERT_FALSE(o.said.empty()) << where;
                // The first line feed must also be the last character, which means exactly one
                // complete line. The check for empty text has to come first: with no text, both
                // sides would wrap to the same huge value and compare equal.
                EXPECT_EQ(o.said.find('\n'), o.said.size() - 1) << where << ": " << o.said;
                if (shortened && o.failedCall == "Read") {
                    /* A short read succeeds; the run finds the input shrank. */
                    EXPECT_EQ(o.said, "Vendrel_c: cannot read the input file 'in.txt': it ended before its size "
                                      "(did it shrink?)\n")
                        << where;
                    continue;
                }
                EXPECT_EQ(o.said.rfind(ExpectedStart(o.failedCall), 0), 0u) << where << ": " << o.said;
            }
        }
    }
    // Keeps the sweep from passing without testing much, for instance if the faults stopped
    // reaching the run.
    EXPECT_GT(failedRuns, 20);
}

namespace {

// Unlike RunWithFault, this takes a finished job and any platform; the faults are set up by the
// caller. The result goes out through the pointer, as the return value is the printed text.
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

// The replacement system calls below capture nothing, so what they count or look up lives in these
// globals. Each case must set them anew before its run.
int writes;
int renames;
const char* unlinksFail; // the names whose removal fails ("": every name), or null
// Only the third call fails; the ones before and after it go to the real writev. By then the run
// has already written data that it has to take back.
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
    std::string input;
    // About 29 KB, roughly seven chunks of the 4096 bytes that Said passes, with two of every
    // three lines going to MaskOut.
    for (int i = 0; i < 3000; i++)
        input += i % 3 ? "needle " + std::to_string(i) + "\n" : "other\n";
    FilterSettings needle = {};
    needle.kind = Substring;
    needle.substring = "needle";
    enum Fault { AWriteFails, NoMaskOutsKeepFails, NoExchangeAndMaskOutsKeepFails };
    struct Case {
        const char* name;
        OutputMode maskMode;
        bool noMaskExists;
        Fault fault;
        const char* unlinksFail;
        const char* start; // how the line starts
        const char* left;  // what the line says after the failure, with DIR for the folder
    } cases[] = {
        {"a new file and a made file", ReWrite, false, AWriteFails, "", "Vendrel_c: cannot write the ",
         "; left behind: the NoMaskOut file 'DIRnomask.txt', which this run made (Permission denied), and the new "
         "file 'DIRNEW' for the MaskOut file (Permission denied)\n"},
        {"appended records", AppEnd, true, AWriteFails, nullptr, "Vendrel_c: cannot write the ",
         "; left behind: the records appended to the MaskOut file 'DIRmask.txt', which could not be cut back "
         "(Operation not permitted)\n"},
        // The failed keep dropped its new file, which could not be removed:
        // the line said nothing of it.
        {"a failed keep's own new file", ReWrite, true, NoMaskOutsKeepFails, ".nomask.txt.vendrel-",
         "Vendrel_c: cannot replace the NoMaskOut file 'DIRnomask.txt': Input/output error",
         "; left behind: the new file 'DIRNEW' for the NoMaskOut file (Permission denied)\n"},
        // Plain renames: NoMaskOut's keep cannot be undone, which was
        // reported as undone.
        {"a keep that cannot be undone", ReWrite, true, NoExchangeAndMaskOutsKeepFails, nullptr,
         "Vendrel_c: cannot replace the MaskOut file 'DIRmask.txt': Input/output error",
         "; left behind: the NoMaskOut file 'DIRnomask.txt', replaced by this run, which could not be undone "
         "(this file system cannot exchange two names)\n"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Spill(in, input);
        Spill(mask, "old mask\n");
        remove(noMask.c_str());
        if (c.noMaskExists)
            Spill(noMask, "old nomask\n");
        // Without this reset a later case would count on from the one before, and its fault would
        // come at the wrong call or not at all.
        writes = 0;
        renames = 0;
        if (c.fault == AWriteFails)
            posixCalls.writev = ThirdWritevFails;
        // NoMaskOut is kept first, so failing every rename stops the run at that file's keep.
        if (c.fault == NoMaskOutsKeepFails)
            posixCalls.renameat2 = [](int, const char*, int, const char*, unsigned) {
                errno = EIO;
                return -1;
            };
        if (c.fault == NoExchangeAndMaskOutsKeepFails)
            posixCalls.renameat2 = [](int a, const char* from, int b, const char* to, unsigned flags) {
                // A call with flags asks for an exchange and is refused with EINVAL; the short
                // circuit leaves it uncounted. Of the plain renames, the first puts NoMaskOut in
                // place and the second, MaskOut's, fails with EIO.
                if (flags != 0 || ++renames == 2) {
                    errno = flags != 0 ? EINVAL : EIO;
                    return -1;
                }
                return PosixSystemCalls.renameat2(a, from, b, to, flags);
            };
        unlinksFail = c.unlinksFail;
        posixCalls.unlinkat = [](int folder, const char* name, int flags) {
            // The names are compared by prefix, so an empty string matches every name, while
            // ".nomask.txt.vendrel-" blocks only NoMaskOut's new file and lets MaskOut's be
            // removed.
            if (!unlinksFail || strncmp(name, unlinksFail, strlen(unlinksFail)) != 0)
                return PosixSystemCalls.unlinkat(folder, name, flags);
            errno = EACCES;
            return -1;
        };
        posixCalls.ftruncate = [](int fd, off_t size) {
            // Cutting MaskOut back to the 9 bytes of "old mask" and its line feed is refused,
            // while emptying a file still works.
            if (size != 0) {
                errno = EPERM;
                return -1;
            }
            return PosixSystemCalls.ftruncate(fd, size);
        };
        RoutingJob job = {in.c_str(), mask.c_str(), c.maskMode, noMask.c_str(), ReWrite, needle, nullptr, nullptr};
        RunResult r = Done;
        std::string said = Said(job, SystemPlatform(), &r);
        // The real calls are put back before any check, so neither an early return nor the next
        // case inherits this case's faults.
        posixCalls = PosixSystemCalls;
        EXPECT_EQ(r, OutputNotWritten);
        // The new file's name is not known beforehand, so it is taken from the folder after the
        // run, as the first name listed.
        const std::string names = FolderNames(dir);
        auto fill = [&](std::string text) {
            // NEW is filled in before DIR, so that the folder's own path is never searched for it.
            size_t at = text.find("NEW");
            if (at != std::string::npos)
                text.replace(at, 3, names.substr(0, names.find(' ')));
            while ((at = text.find("DIR")) != std::string::npos)
                text.replace(at, 3, dir);
            return text;
        };
        const std::string start = fill(c.start), expected = fill(c.left);
        if (expected.find(dir + ".") != std::string::npos) {
            ASSERT_EQ(names[0], '.') << names;
        }
        EXPECT_EQ(said.rfind(start, 0), 0u) << said;
        // The line is compared from its end, because the failing file and the error in between can
        // vary. A line shorter than the expected ending is compared whole, as the subtraction
        // would wrap.
        EXPECT_EQ(said.size() >= expected.size() ? said.substr(said.size() - expected.size()) : said, expected)
            << said;
        // A rewritten MaskOut must still have its old text after every failure. The append case is
        // left out, since its records could not be cut back.
        if (c.maskMode == ReWrite) {
            EXPECT_EQ(Slurp(mask), "old mask\n");
        }
        // A new file left behind is removed here; otherwise the next case could take it for its
        // own when it looks up the first name.
        for (const std::string& name : {names.substr(0, names.find(' '))})
            if (name[0] == '.')
                remove((dir + name).c_str());
    }
}
