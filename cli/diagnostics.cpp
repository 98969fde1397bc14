/*
 * The lines that the POSIX Vendrel_c writes to standard error.
 *
 * Refusals are told from what the parser reports. Run failures come from a
 * copy of the system file layer whose file and memory calls note the first
 * failure: the step, the file and errno, taken right after the failing
 * call. Members that this file does not wrap are copied through, so the
 * run behaves exactly as RunRoutingJob; only the words are added. A result
 * that no noted failure explains (a short read, say) gets a plain line.
 */
#include "diagnostics.h"

#include <dirent.h>
#include <errno.h>
#include <limits.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>

#include "platform.h"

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

enum Step : uint32_t { NoStep, OpeningInput, SizingInput, ReadingInput, OpeningOutput, EmptyingOutput, WritingOutput,
                       SealingOutput, KeepingOutput, TakingMemory };
enum Role : uint32_t { InputFile, MaskOutFile, NoMaskOutFile };

const char* RoleName(Role role)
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

struct OpenFile {
    FileHandle handle;
    Role role;
    const char* path;
    OutputMode mode;
    bool existed; /* before the run: else the run made it */
    bool open;
};

/* An output that a drop could not give back as it was. */
struct LeftFile {
    Role role;
    const char* path;
    OutputMode mode;
    bool existed;
    int error;
};

/* The run's record: the system layer it wraps and the first failure. The
 * program makes one run, so it is process-wide. */
struct Trace {
    const Platform* system;
    const RoutingJob* job;
    OpenFile files[3]; /* input, MaskOut, NoMaskOut */
    Step step;
    Role role;
    const char* path;
    int error;
    size_t blockSize;
    LeftFile left[2];
    int leftCount;
};

Trace trace;

void Note(Trace* t, Step step, Role role, const char* path, int error)
{
    if (t->step != NoStep)
        return; /* the first failure is the one that decided the result */
    t->step = step;
    t->role = role;
    t->path = path;
    t->error = error;
}

void Remember(Trace* t, FileHandle handle, Role role, const char* path, OutputMode mode, bool existed)
{
    t->files[role] = OpenFile{handle, role, path, mode, existed, true};
}

const OpenFile* Find(Trace* t, FileHandle handle)
{
    for (const OpenFile& f : t->files)
        if (f.open && f.handle == handle)
            return &f;
    return nullptr;
}

bool TracedOpenInput(void* context, const char* path, FileHandle* file)
{
    Trace* t = &trace;
    errno = 0;
    if (!t->system->OpenInput(context, path, file)) {
        int error = errno;
        struct stat st;
        /* The layer refuses a folder after opening it, with no errno. */
        if (error == 0 && path[0] && stat(path, &st) == 0 && S_ISDIR(st.st_mode))
            error = EISDIR;
        Note(t, OpeningInput, InputFile, path, error);
        return false;
    }
    Remember(t, *file, InputFile, path, None, true);
    return true;
}

bool TracedOpenOutput(void* context, const char* path, OutputMode mode, FileHandle* file)
{
    Trace* t = &trace;
    /* The job's own pointers tell the two outputs apart, even when both
     * name one file. */
    Role role = path == t->job->maskOutPath && !t->files[MaskOutFile].open ? MaskOutFile : NoMaskOutFile;
    struct stat st;
    bool existed = stat(path, &st) == 0;
    errno = 0;
    if (!t->system->OpenOutput(context, path, mode, file)) {
        Note(t, OpeningOutput, role, path, errno);
        return false;
    }
    Remember(t, *file, role, path, mode, existed);
    return true;
}

bool TracedFileSize(void* context, FileHandle file, uint64_t* size)
{
    Trace* t = &trace;
    errno = 0;
    if (!t->system->FileSize(context, file, size)) {
        Note(t, SizingInput, InputFile, t->files[InputFile].path, errno);
        return false;
    }
    return true;
}

bool TracedRead(void* context, FileHandle file, void* buffer, size_t count, size_t* got)
{
    Trace* t = &trace;
    errno = 0;
    if (!t->system->Read(context, file, buffer, count, got)) {
        Note(t, ReadingInput, InputFile, t->files[InputFile].path, errno);
        return false;
    }
    return true;
}

void NoteWriteFailure(Trace* t, FileHandle file, Step step, int error)
{
    const OpenFile* f = Find(t, file);
    Note(t, step, f ? f->role : MaskOutFile, f ? f->path : nullptr, error);
}

bool TracedSeekToEnd(void* context, FileHandle file)
{
    Trace* t = &trace;
    errno = 0;
    if (!t->system->SeekToEnd(context, file)) {
        NoteWriteFailure(t, file, OpeningOutput, errno);
        return false;
    }
    return true;
}

/* A write that reports success with fewer bytes is a failure too: the run
 * gives up on it. */
bool TracedWrite(void* context, FileHandle file, const void* buffer, size_t count, size_t* written)
{
    Trace* t = &trace;
    errno = 0;
    bool ok = t->system->Write(context, file, buffer, count, written);
    if (!ok || *written < count)
        NoteWriteFailure(t, file, WritingOutput, errno);
    return ok;
}

bool TracedWriteGather(void* context, FileHandle file, const WritePiece* pieces, size_t count,
                       size_t* written)
{
    Trace* t = &trace;
    size_t total = 0;
    for (size_t i = 0; i < count; i++)
        total += pieces[i].count;
    errno = 0;
    bool ok = t->system->WriteGather(context, file, pieces, count, written);
    if (!ok || *written < total)
        NoteWriteFailure(t, file, WritingOutput, errno);
    return ok;
}

bool TracedEmptyOutput(void* context, FileHandle file)
{
    Trace* t = &trace;
    errno = 0;
    if (!t->system->EmptyOutput(context, file)) {
        NoteWriteFailure(t, file, EmptyingOutput, errno);
        return false;
    }
    return true;
}

bool TracedClose(void* context, FileHandle file)
{
    Trace* t = &trace;
    const OpenFile* f = Find(t, file);
    bool closed = t->system->Close(context, file);
    if (f)
        t->files[f->role].open = false;
    return closed; /* only the input is closed: nothing was written to it */
}

/* A failed seal may have lost bytes, a failed keep left the output as it
 * was; a failed drop left something behind, which the line names
 * whatever the first failure was. */
bool TracedEndOutput(void* context, FileHandle file, OutputEnd how)
{
    Trace* t = &trace;
    const OpenFile* f = Find(t, file);
    errno = 0;
    bool ok = t->system->EndOutput(context, file, how);
    int error = errno;
    if (!ok && how == SealOutput)
        NoteWriteFailure(t, file, SealingOutput, error);
    if (!ok && how == KeepOutput)
        NoteWriteFailure(t, file, KeepingOutput, error);
    if (!ok && how == DropOutput && f && t->leftCount < 2)
        t->left[t->leftCount++] = LeftFile{f->role, f->path, f->mode, f->existed, error};
    if (f && how != SealOutput)
        t->files[f->role].open = false;
    return ok;
}

void* TracedTakeBlock(void* context, size_t size)
{
    Trace* t = &trace;
    errno = 0;
    void* block = t->system->TakeBlock(context, size);
    if (!block && t->step == NoStep) {
        Note(t, TakingMemory, InputFile, nullptr, errno);
        t->blockSize = size;
    }
    return block;
}

/* The system's reason, or ours where errno has none to give. */
const char* Reason(Step step, const char* path, int error)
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

/* A line's start: what failed, on which file, and why; PutLeft ends it. */
void PutFileLine(FILE* out, const char* doing, Role role, const char* path, const char* reason)
{
    fprintf(out, "%s: %s the %s file '", Program, doing, RoleName(role));
    PutText(out, path ? path : "");
    fprintf(out, "'");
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
    snprintf(start, sizeof start, ".%.*s.vendrel-", NAME_MAX - 16, slash + 1); /* as the layer shortens it */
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

/* Ends the line: after a failed drop, the same line says what was left. */
void PutLeft(FILE* out, const Trace* t)
{
    for (int i = 0; i < t->leftCount; i++) {
        const LeftFile* l = &t->left[i];
        fprintf(out, i == 0 ? "; left behind: " : ", and ");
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
bool Explains(const Trace* t, RunResult result)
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

RunResult RunAndReport(FILE* out, const RoutingJob* job)
{
    return RunAndReportWith(out, job, SystemPlatform(), MaxChunkSize);
}

RunResult RunAndReportWith(FILE* out, const RoutingJob* job, const Platform* system, size_t chunkLimit)
{
    trace = Trace{};
    trace.system = system;
    trace.job = job;

    /* Anything not wrapped here passes through, and every call, wrapped or
     * not, gets the system layer's own context: the record of this run is
     * the one process-wide `trace`. */
    Platform traced = *system;
    traced.OpenInput = TracedOpenInput;
    traced.OpenOutput = TracedOpenOutput;
    traced.FileSize = TracedFileSize;
    traced.SeekToEnd = TracedSeekToEnd;
    traced.Read = TracedRead;
    traced.Write = TracedWrite;
    traced.Close = TracedClose;
    traced.TakeBlock = TracedTakeBlock;
    traced.EmptyOutput = TracedEmptyOutput;
    traced.WriteGather = system->WriteGather ? TracedWriteGather : nullptr;
    traced.EndOutput = TracedEndOutput;

    RunResult result = RunRoutingJobWith(job, &traced, chunkLimit);
    if (result == Done)
        return result;

    const Trace* t = &trace;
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
        fprintf(out, "%s: the input file '", Program);
        PutText(out, job->inputPath);
        fprintf(out, "' is empty; no output was changed");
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
