/*
 * The wording of every line that the POSIX Vendrel_c writes to standard
 * error.
 *
 * Refusals are told from what the parser reports. Run failures are told
 * from the record of a traced run (run_trace.h): the step, the file and
 * errno of the first failing call. A result that no noted failure explains
 * (a short read, say) gets a plain line.
 */
#include "diagnostics.h"

#include <dirent.h>
#include <errno.h>
#include <limits.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>

#include "platform.h"
#include "platform_posix.h"
#include "run_trace.h"

namespace {

const char Program[] = "Vendrel_c";

/* An argument or path as typed, with control bytes shown as \xNN so that
 * the line stays one line. */
void PutText(FILE* out, const char* text)
{
    for (const char* p = text; *p; p++) {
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
    if (c < 0x20 || c >= 0x7F)
        fprintf(out, "'\\x%02X'", c);
    else
        fprintf(out, "'%c'", c);
}

const char* RoleName(TraceRole role)
{
    switch (role) {
    case InputFile:
        return "input";
    case MaskOutFile:
        return "MaskOut";
    case NoMaskOutFile:
        return "NoMaskOut";
    }
    return "";
}

/* The system's reason, or ours where errno has none to give. */
const char* Reason(TraceStep step, const char* path, int error)
{
    struct stat st;
    if (path && !path[0])
        return "empty path";
    if ((step == OpeningInput || step == OpeningOutput) && (error == EWOULDBLOCK || error == EAGAIN))
        return "in use: another run holds it, or this run names it twice";
    if (step == SizingInput && error == 0)
        return "not a regular file (a pipe or a device)";
    if (step == WritingOutput && error == 0)
        return "the system took only part of a write";
    if (error == ECANCELED)
        return "interrupted by a signal";
    if (step == OpeningOutput && error == ENXIO && path && stat(path, &st) == 0 && S_ISFIFO(st.st_mode))
        return "a FIFO that no process reads";
    return error ? strerror(error) : "the system gave no reason";
}

/* "the MaskOut file 'path'"; for the standard streams, which the user
 * most likely named '-', what they are instead of the name they are
 * opened by. */
void PutFile(FILE* out, TraceRole role, const char* path)
{
    fprintf(out, "the %s file ", RoleName(role));
    if (path && strcmp(path, PosixStdinName) == 0 && role == InputFile) {
        fprintf(out, "(standard input)");
    } else if (path && strcmp(path, PosixStdoutName) == 0 && role != InputFile) {
        fprintf(out, "(standard output)");
    } else {
        fputc('\'', out);
        PutText(out, path ? path : "");
        fputc('\'', out);
    }
}

/* A line's start: what failed, on which file, and why; PutLeft ends it. */
void PutFileLine(FILE* out, const char* doing, TraceRole role, const char* path, const char* reason)
{
    fprintf(out, "%s: %s ", Program, doing);
    PutFile(out, role, path);
    if (reason)
        fprintf(out, ": %s", reason);
}

/* The new file that a run left beside a ReWrite output: its name is the
 * output's with a dot before it and a random end (".mask.txt.vendrel-
 * Ab12Cd"), in the folder of the file the output names. Null when none is
 * there (or more than one), and the pattern is told instead. */
bool FindNewFile(const char* path, char* found, size_t size)
{
    char* real = realpath(path, nullptr);
    if (!real)
        return false;
    char* slash = strrchr(real, '/');
    char start[512];
    PosixNewFilePrefix(slash + 1, start, sizeof start);
    *slash = 0;
    const char* folder = real[0] ? real : "/";
    int count = 0;
    if (DIR* dir = opendir(folder)) {
        while (struct dirent* e = readdir(dir)) {
            if (strncmp(e->d_name, start, strlen(start)) == 0) {
                count++;
                snprintf(found, size, "%s/%s", real, e->d_name);
            }
        }
        closedir(dir);
    }
    free(real);
    return count == 1;
}

/* Ends the line: after a failed drop or undo, the same line says what was
 * left. */
void PutLeft(FILE* out, const RunTrace* t)
{
    for (int i = 0; i < t->leftCount; i++) {
        const LeftFile* l = &t->left[i];
        fprintf(out, i == 0 ? "; left behind: " : ", and ");
        if (l->replaced) {
            fprintf(out, "the %s file '", RoleName(l->role));
            PutText(out, l->path);
            fprintf(out, "', replaced by this run, which could not be undone (%s)",
                    l->error ? strerror(l->error) : "this file system cannot exchange two names");
            continue;
        }
        if (!l->existed) {
            fprintf(out, "the %s file '", RoleName(l->role));
            PutText(out, l->path);
            fprintf(out, "', which this run made");
        } else if (l->mode == AppEnd) {
            fprintf(out, "the records appended to the %s file '", RoleName(l->role));
            PutText(out, l->path);
            fprintf(out, "', which could not be cut back");
        } else {
            char found[4096];
            if (FindNewFile(l->path, found, sizeof found)) {
                fprintf(out, "the new file '");
                PutText(out, found);
                fprintf(out, "' for the %s file", RoleName(l->role));
            } else {
                fprintf(out, "the %s file '", RoleName(l->role));
                PutText(out, l->path);
                fprintf(out, "' or a new file '.NAME.vendrel-XXXXXX' beside it");
            }
        }
        fprintf(out, " (%s)", l->error ? strerror(l->error) : "the system gave no reason");
    }
    fputc('\n', out);
}

/* The first noted failure, when it belongs to this result. */
bool Explains(const RunTrace* t, RunResult result)
{
    switch (t->step) {
    case NoStep:
        return false;
    case OpeningInput:
        return result == InputNotOpened;
    case SizingInput:
    case ReadingInput:
        return result == BadFile;
    case OpeningOutput:
    case EmptyingOutput:
        return result == OutputNotOpened;
    case WritingOutput:
    case SealingOutput:
    case KeepingOutput:
        return result == OutputNotWritten;
    case TakingMemory:
        return result == OutOfMemory;
    }
    return false;
}

} // namespace

void ReportRefusal(FILE* out, const char* a, const ArgumentUse* use)
{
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
        if (a[2] == '=')
            fprintf(out, "a text expected after '='");
        else {
            fprintf(out, "'=' and a text expected after ");
            PutByte(out, a[1]);
        }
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
        if (at) {
            fprintf(out, "unknown output mode ");
            PutByte(out, at);
        } else
            fprintf(out, "R, A or N expected after 'O%c'", a[2]);
        break;
    case NotRefused:
    case NotAnOption:
    case SetMissing:
    case BoundMissing:
    case BoundsReversed:
        fprintf(out, "refused");
        break;
    }
    fputc('\n', out);
}

void ReportFilterRefusal(FILE* out, Refusal why, const CommandLineSettings* settings)
{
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
    default:
        fprintf(out, "%s: filter settings refused\n", Program);
        break;
    }
}

void ReportBothOnStandardOutput(FILE* out)
{
    fprintf(out, "%s: MaskOut and NoMaskOut cannot both be standard output\n", Program);
}

uint32_t FinishStandardOutput(FILE* out)
{
    errno = 0;
    bool flushed = fflush(stdout) == 0;
    int error = errno;
    /* A write that failed before the flush left its mark on the stream. */
    if (flushed && !ferror(stdout))
        return 0;
    fprintf(out, "%s: cannot write standard output: %s\n", Program,
            error ? strerror(error) : "the system gave no reason");
    return ExitOutputNotWritten;
}

RunResult RunAndReport(FILE* out, const RoutingJob* job)
{
    return RunAndReportWith(out, job, SystemPlatform(), MaxChunkSize);
}

RunResult RunAndReportWith(FILE* out, const RoutingJob* job, const Platform* system, size_t chunkLimit)
{
    RunTrace record;
    RunResult result = RunTraced(job, system, chunkLimit, &record);
    if (result == Done)
        return result;

    const RunTrace* t = &record;
    if (Explains(t, result)) {
        const char* reason = Reason(t->step, t->path, t->error);
        switch (t->step) {
        case OpeningInput:
        case OpeningOutput:
            PutFileLine(out, "cannot open", t->role, t->path, reason);
            break;
        case SizingInput:
            PutFileLine(out, "cannot know the size of", t->role, t->path, reason);
            break;
        case ReadingInput:
            PutFileLine(out, "cannot read", t->role, t->path, reason);
            break;
        case EmptyingOutput:
            PutFileLine(out, "cannot start writing", t->role, t->path, reason);
            break;
        case WritingOutput:
            PutFileLine(out, "cannot write", t->role, t->path, reason);
            break;
        case SealingOutput:
            PutFileLine(out, "cannot finish writing", t->role, t->path, reason);
            break;
        case KeepingOutput:
            PutFileLine(out, "cannot replace", t->role, t->path, reason);
            break;
        case TakingMemory:
            fprintf(out, "%s: out of memory: a block of %zu bytes could not be had: %s", Program,
                    t->blockSize, Reason(t->step, nullptr, t->error));
            break;
        case NoStep:
            break;
        }
        PutLeft(out, t);
        return result;
    }
    switch (result) {
    case InputNotOpened:
        PutFileLine(out, "cannot open", InputFile, job->inputPath, nullptr);
        break;
    case BadFile:
        PutFileLine(out, "cannot read", InputFile, job->inputPath, "it ended before its size (did it shrink?)");
        break;
    case EmptyFile:
        fprintf(out, "%s: ", Program);
        PutFile(out, InputFile, job->inputPath);
        fprintf(out, " is empty; no output was changed");
        break;
    case OutputNotOpened:
        fprintf(out, "%s: cannot open an output file", Program);
        break;
    case OutputNotWritten:
        fprintf(out, "%s: cannot write an output file", Program);
        break;
    case OutOfMemory:
        fprintf(out, "%s: out of memory", Program);
        break;
    case Done:
    case Stopped: /* Vendrel_c passes no progress observer */
        break;
    }
    PutLeft(out, t);
    return result;
}
