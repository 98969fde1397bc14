/*
 * The wording of every line that the POSIX Vendrel_c writes to standard
 * error.
 *
 * Refusals are told from what the parser reports. A run's end is told from
 * the report the engine returns beside its result: the failing step and
 * its file as the engine made the call, the system's code as the layer saw
 * it, and what was left behind by its real name. Where the report names no
 * failing call (a short read, an empty input), the result's own line
 * (results.h) is said.
 */
#include "diagnostics.h"

#include <errno.h>
#include <inttypes.h>
#include <string.h>
#include <sys/stat.h>

#include "platform_posix.h"
#include "results.h"

namespace {

const char Program[] = "Vendrel_c";

/* An argument or path as typed, with control bytes shown as \xNN so that
 * the line stays one line. */
void PutText(FILE* out, const char* text)
{
    for (const char* p = text; *p; p++) {
        // The cast matters where char is signed: without it a byte such as 0xC3 would be negative,
        // test below 0x20 and be escaped. Bytes of 0x80 and above go out unchanged, so a UTF-8
        // path stays readable.
        unsigned char c = (unsigned char)*p;
        if (c < 0x20 || c == 0x7F)
            fprintf(out, "\\x%02X", c);
        else
            fputc(c, out);
    }
}

/* One byte in quotes; outside printable ASCII as \xNN. */
void PutByte(FILE* out, char byte)
{
    unsigned char c = (unsigned char)byte;
    // Stricter than PutText: a byte of 0x80 or above is escaped too, because one byte cut out of a
    // UTF-8 letter is no character by itself. 0xC3 comes out as '\xC3'.
    if (c < 0x20 || c >= 0x7F)
        fprintf(out, "'\\x%02X'", c);
    else
        fprintf(out, "'%c'", c);
}

const char* RoleName(FileRole role)
{
    static const char* const names[] = {"", "input", "MaskOut", "NoMaskOut"}; /* in FileRole's order */
    // Breaks the build when a role is inserted before NoMaskOut without a name here. One added
    // after it passes this check, and the range test below then yields "" instead of reading past
    // the table.
    static_assert(sizeof names / sizeof names[0] == (uint32_t)FileRole::NoMaskOut + 1, "a name per role");
    return (uint32_t)role < sizeof names / sizeof names[0] ? names[(uint32_t)role] : "";
}

/* The job's own path of a file: what the user typed (or "-" turned into the
 * standard stream's name). Null for no file. */
const char* PathOf(const RoutingJob* job, FileRole role)
{
    // Without a default, a compiler that warns about unhandled enumerators points here when a role
    // is added. A value outside the cases falls through to null, which callers must expect.
    switch (role) {
    case FileRole::Input:
        return job->inputPath;
    case FileRole::MaskOut:
        return job->maskOutPath;
    case FileRole::NoMaskOut:
        return job->noMaskOutPath;
    case FileRole::None:
        break;
    }
    return nullptr;
}

/* What failed, per step; Memory has a line of its own. */
const char* Doing(RunStep step)
{
    // Each phrase is completed by PutFile, as in "cannot open the input file 'a.txt'".
    // ReportRunFailure deals with None and Memory before it calls this, so "cannot use" is only a
    // fallback.
    switch (step) {
    case RunStep::Open:
        return "cannot open";
    case RunStep::Size:
        return "cannot know the size of";
    case RunStep::Read:
        return "cannot read";
    case RunStep::StartWriting:
        return "cannot start writing";
    case RunStep::Write:
        return "cannot write";
    case RunStep::Seal:
        return "cannot finish writing";
    case RunStep::Keep:
        return "cannot replace";
    case RunStep::Drop:
        return "cannot restore";
    case RunStep::None:
    case RunStep::Memory:
        break;
    }
    return "cannot use";
}

const char* SystemReason(int32_t code)
{
    // Zero means that no code was recorded; strerror(0) would describe success in the middle of a
    // failure line.
    return code ? strerror(code) : "the system gave no reason";
}

/* The system's reason, or ours where its code has none to give: a call that
 * failed without one says what the layer found instead. */
const char* Reason(RunStep step, FileRole role, const char* path, int32_t code)
{
    struct stat st;
    // An empty path is tested first, whatever the step or code, since it explains the failure
    // better than the system's words. A null path goes on to the tests below.
    if (path && !path[0])
        return "empty path";
    // The two names are one number on Linux, but POSIX lets them differ, so both are tested.
    if (step == RunStep::Open && (code == EWOULDBLOCK || code == EAGAIN))
        return "in use: another run holds it, or this run names it twice";
    // For this step and for Write below, a zero code carries meaning. Both tests must come before
    // SystemReason, which would only say that no reason was given.
    if (step == RunStep::Size && code == 0)
        return "not a regular file (a pipe or a device)";
    if (step == RunStep::Write && code == 0)
        return "the system took only part of a write";
    if (code == ECANCELED)
        return "interrupted by a signal";
    // ENXIO is what opening a FIFO for writing without blocking gives when nobody reads it, but
    // devices can give it too. So stat confirms the file type before the line claims a FIFO; if
    // stat fails, the system's own text is used.
    if (step == RunStep::Open && role != FileRole::Input && code == ENXIO && path && stat(path, &st) == 0 &&
        S_ISFIFO(st.st_mode))
        return "a FIFO that no process reads";
    return SystemReason(code);
}

void PutQuoted(FILE* out, const char* text)
{
    fputc('\'', out);
    PutText(out, text);
    fputc('\'', out);
}

/* "the MaskOut file 'path'"; for the standard streams, which the user
 * most likely named '-', what they are instead of the name they are
 * opened by. */
void PutFile(FILE* out, FileRole role, const char* path)
{
    if (role == FileRole::None) {
        fprintf(out, "a file");
        return;
    }
    fprintf(out, "the %s file ", RoleName(role));
    // The stream names count only in the matching direction: an output whose path equals
    // PosixStdinName is still shown as a quoted path.
    if (path && strcmp(path, PosixStdinName) == 0 && role == FileRole::Input) {
        fprintf(out, "(standard input)");
    } else if (path && strcmp(path, PosixStdoutName) == 0 && role != FileRole::Input) {
        fprintf(out, "(standard output)");
    } else {
        PutQuoted(out, path ? path : "");
    }
}

/* A file left behind by its real name; the job's path where the layer gave
 * none. */
const char* LeftName(const RoutingJob* job, const LeftBehind* l)
{
    if (l->name[0])
        return l->name;
    // PathOf returns null for FileRole::None, and PutText would dereference it, hence the empty
    // string.
    const char* path = PathOf(job, l->role);
    return path ? path : "";
}

/* Ends the run's line: after a failed drop or undo, the same line says what
 * was left, so that the user can clean up. */
void PutLeft(FILE* out, const RoutingJob* job, const RunReport* report)
{
    // Reads at most two entries, however large leftCount is. With a count of zero only the newline
    // at the end is written, so the caller can call this after every failure.
    uint32_t count = report->leftCount < 2 ? report->leftCount : 2;
    for (uint32_t i = 0; i < count; i++) {
        const LeftBehind* l = &report->left[i];
        const char* role = RoleName(l->role);
        fprintf(out, i == 0 ? "; left behind: " : ", and ");
        switch (l->kind) {
        case LeftKind::Replaced:
            fprintf(out, "the %s file ", role);
            PutQuoted(out, LeftName(job, l));
            // Zero has its own meaning for this kind, so SystemReason is bypassed. With a code the
            // parentheses hold the system's text, without one they say that the two names could
            // not be exchanged.
            fprintf(out, ", replaced by this run, which could not be undone (%s)",
                    l->systemCode ? strerror(l->systemCode) : "this file system cannot exchange two names");
            // Goes on to the next entry of the for loop, past the shared reason after the switch;
            // a break would print a second pair of parentheses.
            continue;
        case LeftKind::Made:
            fprintf(out, "the %s file ", role);
            PutQuoted(out, LeftName(job, l));
            fprintf(out, ", which this run made");
            break;
        case LeftKind::Appended:
            fprintf(out, "the records appended to the %s file ", role);
            PutQuoted(out, LeftName(job, l));
            fprintf(out, ", which could not be cut back");
            break;
        case LeftKind::NewFile:
            // Without a real name the leftover may be either of two files, so the line names both
            // the job's path and the pattern of the new file's name.
            if (l->name[0]) {
                fprintf(out, "the new file ");
                PutQuoted(out, l->name);
                fprintf(out, " for the %s file", role);
            } else {
                fprintf(out, "the %s file ", role);
                PutQuoted(out, LeftName(job, l));
                fprintf(out, " or a new file '.NAME.vendrel-XXXXXX' beside it");
            }
            break;
        }
        fprintf(out, " (%s)", SystemReason(l->systemCode));
    }
    // Ends the line that ReportRunFailure began; none of its branches writes a newline itself.
    fputc('\n', out);
}

} // namespace

void ReportRefusal(FILE* out, const char* a, const ArgumentUse* use)
{
    // The index may stand on the terminating NUL when the argument stops too early. at is then 0,
    // which the bound, output and mode cases below use to tell a missing letter from a wrong one.
    const char at = a[use->at];
    fprintf(out, "%s: ", Program);
    if (use->refusal == NotAnOption) {
        fputc('\'', out);
        PutText(out, a);
        fprintf(out, "': not an option (an option begins with '/' or '-')\n");
        return;
    }
    PutText(out, a);
    fprintf(out, ": ");
    switch (use->refusal) {
    case LetterMissing:
        fprintf(out, "option letter missing");
        break;
    case UnknownLetter:
        fprintf(out, "unknown option ");
        PutByte(out, at);
        break;
    case PathExpected:
        fprintf(out, "'=' and a path expected after ");
        PutByte(out, a[1]);
        break;
    case TextExpected:
        // Tells a missing '=' from an empty text after it. Reading a[2] needs a[1] to exist: it is
        // then at worst the terminating NUL.
        if (a[2] == '=')
            fprintf(out, "a text expected after '='");
        else {
            fprintf(out, "'=' and a text expected after ");
            PutByte(out, a[1]);
        }
        break;
    case PatternExpected:
        // "/E=" gives "a pattern expected after '='", while "/E" gives "'=' and a pattern expected
        // after 'E'".
        if (a[2] == '=')
            fprintf(out, "a pattern expected after '='");
        else {
            fprintf(out, "'=' and a pattern expected after ");
            PutByte(out, a[1]);
        }
        break;
    case ListPathExpected:
        if (a[2] == '=')
            fprintf(out, "a list file's path expected after '='");
        else {
            fprintf(out, "'=' and a list file's path expected after ");
            PutByte(out, a[1]);
        }
        break;
    case RangeExpected:
        fprintf(out, "a range expected: =start,end or =start, in bytes, start not above end");
        break;
    case SignExpected:
        fprintf(out, "'+' or '-' expected after ");
        PutByte(out, a[1]);
        break;
    case BoundExpected:
        if (at) {
            fprintf(out, "unknown length bound ");
            PutByte(out, at);
        } else
            fprintf(out, "N or X expected after 'L'");
        break;
    case OutputExpected:
        if (at) {
            fprintf(out, "unknown output ");
            PutByte(out, at);
        } else
            fprintf(out, "M or N expected after 'O'");
        break;
    case ModeExpected:
        // For "/OM" with the index on the NUL the line reads "R, A or N expected after 'OM'"; with
        // "/OMZ" and the index on Z it reads "unknown output mode 'Z'".
        if (at) {
            fprintf(out, "unknown output mode ");
            PutByte(out, at);
        } else
            fprintf(out, "R, A or N expected after 'O%c'", a[2]);
        break;
    // NotAnOption has already returned above, and the refusals from SetMissing on have their
    // wording in ReportFilterRefusal. They are listed so that the switch names them without a
    // default.
    case NotRefused:
    case NotAnOption:
    case SetMissing:
    case BoundMissing:
    case BoundsReversed:
    case BadPattern:
    case PatternNoMemory:
    case BadList:
        fprintf(out, "refused");
        break;
    }
    fputc('\n', out);
}

void ReportTryHelp(FILE* out)
{
    fprintf(out, "Try '%s --help' for more information.\n", Program);
}

void ReportFilterRefusal(FILE* out, Refusal why, const CommandLineSettings* settings)
{
    // These refusals concern the settings as a whole, so the lines quote values from the job's
    // filter and not a position in one argument.
    const FilterSettings* f = &settings->job.filter;
    switch (why) {
    case SetMissing:
        fprintf(out, "%s: Allowed filter with neither the ASCII range (/A+) nor a set\n", Program);
        break;
    case BoundMissing:
        fprintf(out, "%s: Length filter without a bound (/LNn or /LXn, n above 0)\n", Program);
        break;
    case BoundsReversed:
        fprintf(out, "%s: Length filter with the minimum %lu above the maximum %lu\n", Program,
                (unsigned long)f->minLength, (unsigned long)f->maxLength);
        break;
    case BadPattern:
    case PatternNoMemory:
        fprintf(out, "%s: ", Program);
        // A list can fail to compile just as a pattern can, so the filter's kind picks which
        // option is quoted. The option as typed is preferred; "/F" or "/E" stands in when none was
        // kept.
        if (f->kind == FilterKind::List)
            PutText(out, settings->listOption ? settings->listOption : "/F");
        else
            PutText(out, settings->textOption ? settings->textOption : "/E");
        if (why == BadPattern) {
            fprintf(out, ": bad pattern: ");
            PutText(out, settings->filterReason);
        } else
            fprintf(out, ": not enough memory to compile the %s", f->kind == FilterKind::List ? "list" : "pattern");
        fputc('\n', out);
        break;
    case BadList:
        fprintf(out, "%s: ", Program);
        PutText(out, settings->listOption ? settings->listOption : "/F");
        fprintf(out, ": ");
        PutText(out, settings->filterReason);
        fputc('\n', out);
        break;
    default:
        fprintf(out, "%s: filter settings refused\n", Program);
        break;
    }
}

void ReportListNotRead(FILE* out, const CommandLineSettings* settings, RunResult result, int32_t systemCode)
{
    const char* path = settings->listPath ? settings->listPath : "";
    fprintf(out, "%s: ", Program);
    // Only a prefix: the rest of the line still names the list file and the system's reason.
    if (result == RunResult::OutOfMemory)
        fprintf(out, "out of memory: ");
    fprintf(out, "cannot read the list file ");
    // Both spellings are accepted, so it does not matter whether "-" has already been turned into
    // the stream's name.
    if (strcmp(path, "-") == 0 || strcmp(path, PosixStdinName) == 0)
        fprintf(out, "(standard input)");
    else
        PutQuoted(out, path);
    // BadFile without a system code is a short read: no call failed, so there is no system text to
    // show.
    if (result == RunResult::BadFile && systemCode == 0)
        fprintf(out, ": it ended before the size it had when it was opened\n");
    else
        fprintf(out, ": %s\n", SystemReason(systemCode));
}

void ReportListAndInputOnStandardInput(FILE* out)
{
    fprintf(out, "%s: the list file and the input cannot both be standard input\n", Program);
}

void ReportBothOnStandardOutput(FILE* out)
{
    fprintf(out, "%s: MaskOut and NoMaskOut cannot both be standard output\n", Program);
}

uint32_t FinishStandardOutput(FILE* out)
{
    // Cleared so that a code left by some earlier call is not reported as the reason for this
    // failure.
    errno = 0;
    bool flushed = fflush(stdout) == 0;
    // Saved at once, because later library calls may change errno. If the flush succeeds and only
    // the stream's mark shows a failure, this can be 0, and the line then says that the system
    // gave no reason.
    int error = errno;
    /* A write that failed before the flush left its mark on the stream. */
    if (flushed && !ferror(stdout))
        return 0;
    fprintf(out, "%s: cannot write standard output: %s\n", Program, SystemReason(error));
    return ExitOutputNotWritten;
}

void ReportKilledRunsFiles(FILE* out, const RoutingJob* job, const RunReport* report)
{
    const uint32_t room = sizeof report->found / sizeof report->found[0];
    // foundCount may exceed the entries kept, so it is cut to the array's size before the loop
    // indexes it.
    uint32_t count = report->foundCount < room ? report->foundCount : room;
    for (uint32_t i = 0; i < count; i++) {
        const char* path = PathOf(job, report->found[i].role);
        fprintf(out, "%s: a file left by a run that was killed: ", Program);
        PutQuoted(out, report->found[i].name);
        fprintf(out, " (it holds the old or the new bytes of ");
        PutQuoted(out, path ? path : "");
        fprintf(out, "; delete it when you no longer need it)\n");
    }
    if (report->foundMore)
        fprintf(out, "%s: and more files left by runs that were killed, named '.NAME.vendrel-XXXXXX' beside the "
                     "outputs\n",
                Program);
}

void ReportRunFailure(FILE* out, const RoutingJob* job, RunResult result, const RunReport* report)
{
    // Success writes nothing, not even the newline from PutLeft.
    if (result == RunResult::Done)
        return;
    const RunStep step = report->step;
    fprintf(out, "%s: ", Program);
    // Tested before the other steps because a failed allocation belongs to no file: the line gives
    // the block's size instead of a path.
    if (step == RunStep::Memory) {
        fprintf(out, "out of memory: a block of %" PRIu64 " bytes could not be had: %s", report->blockSize,
                SystemReason(report->systemCode));
    } else if (step != RunStep::None) {
        const char* path = PathOf(job, report->role);
        fprintf(out, "%s ", Doing(step));
        PutFile(out, report->role, path);
        fprintf(out, ": %s", Reason(step, report->role, path, report->systemCode));
    } else {
        // No step is recorded here, so the line is put together from the result's text before the
        // file, the file if there is one, and the text after it. The space is added only after a
        // non-empty first part, so a line may begin with the file.
        const ResultEnd* end = EndFor(result);
        fputs(end->before, out);
        if (end->file != FileRole::None) {
            if (end->before[0])
                fputc(' ', out);
            PutFile(out, end->file, PathOf(job, end->file));
        }
        fputs(end->after, out);
    }
    PutLeft(out, job, report);
}

void ReportRunEnd(FILE* out, const RoutingJob* job, RunResult result, const RunReport* report)
{
    // Comes first and for every result, Done included: files from killed runs are worth telling
    // after a success too. These are whole lines, so they cannot split the failure line that
    // follows.
    ReportKilledRunsFiles(out, job, report);
    ReportRunFailure(out, job, result, report);
}

void ReportSummary(FILE* out, const RoutingJob* job, const RunReport* report, double seconds)
{
    const bool maskDropped = job->maskOutMode == OutputMode::None;
    const bool noMaskDropped = job->noMaskOutMode == OutputMode::None;
    // The counts are printed for a dropped output as well, marked "(dropped)", so records that
    // were written nowhere still show. A negative time is shown as 0.00.
    fprintf(out, "%s: MaskOut %s%" PRIu64 " records %" PRIu64 " bytes, NoMaskOut %s%" PRIu64 " records %" PRIu64
                 " bytes, %.2f s\n",
            Program, maskDropped ? "(dropped) " : "", report->maskOut.records, report->maskOut.bytes,
            noMaskDropped ? "(dropped) " : "", report->noMaskOut.records, report->noMaskOut.bytes,
            seconds < 0 ? 0.0 : seconds);
}

RunResult RunAndReport(FILE* out, const RoutingJob* job)
{
    return RunAndReportWith(out, job, SystemPlatform(), MaxChunkSize);
}

RunResult RunAndReportWith(FILE* out, const RoutingJob* job, const Platform* system, size_t chunkLimit)
{
    // Zeroed before the run, because the report is read whatever the result: counts and steps that
    // the engine does not fill in then read as none.
    RunReport report = {};
    RunResult result = RunRoutingJobWith(job, system, chunkLimit, &report);
    ReportRunEnd(out, job, result, &report);
    return result;
}
