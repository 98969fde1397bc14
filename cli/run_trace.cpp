/*
 * The traced copy of the system file layer (run_trace.h). Members that it
 * does not wrap are copied through, so the run behaves exactly as
 * RunRoutingJob; only the record is added.
 */
#include "run_trace.h"

#include <errno.h>
#include <mutex>
#include <sys/stat.h>

namespace {

struct OpenFile {
    FileHandle handle;
    TraceRole role;
    const char* path;
    OutputMode mode;
    bool existed; /* before the run: else the run made it */
    bool open;
};

/* The layer it wraps, the files it has open and the record. The program
 * makes one run, so it is process-wide. */
struct Trace {
    const Platform* system;
    const RoutingJob* job;
    OpenFile files[3]; /* input, MaskOut, NoMaskOut */
    TraceRole keptRole; /* the output last kept, whose keep a later failure undoes; InputFile: none */
    RunTrace record;
};

Trace trace;

/* The run's reader and writers call the layer on threads of their own. */
std::mutex noting;

void Note(Trace* t, TraceStep step, TraceRole role, const char* path, int error)
{
    std::lock_guard<std::mutex> hold(noting);
    RunTrace* r = &t->record;
    /* The first failure is the one that decided the result; but where the
     * run's helpers fail at once, a transfer that only gave up because a
     * signal had asked to stop (ECANCELED) may come before the one that met
     * the cause (a closed pipe): the cause is told. */
    if (r->step != NoStep && !(r->error == ECANCELED && error != ECANCELED && error != 0))
        return;
    r->step = step;
    r->role = role;
    r->path = path;
    r->error = error;
}

void Remember(Trace* t, FileHandle handle, TraceRole role, const char* path, OutputMode mode, bool existed)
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
    TraceRole role = path == t->job->maskOutPath && !t->files[MaskOutFile].open ? MaskOutFile : NoMaskOutFile;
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

void NoteWriteFailure(Trace* t, FileHandle file, TraceStep step, int error)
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

void NoteLeft(Trace* t, const OpenFile* f, bool replaced, int error)
{
    RunTrace* r = &t->record;
    if (f && r->leftCount < 2)
        r->left[r->leftCount++] = LeftFile{f->role, f->path, f->mode, f->existed, replaced, error};
}

/* A failed seal may have lost bytes; a failed keep dropped its output and
 * undid the keep before it, and either of those, like a failed drop, may
 * have left something behind, which the line names whatever the first
 * failure was. */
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
    if (!ok && how != SealOutput && t->system->Leftovers) {
        EndLeftovers left = {};
        t->system->Leftovers(context, &left);
        if (left.kept && t->keptRole != InputFile)
            NoteLeft(t, &t->files[t->keptRole], left.keptReplaced, left.keptError);
        if (left.own)
            NoteLeft(t, f, false, left.ownError);
    } else if (!ok && how == DropOutput) {
        NoteLeft(t, f, false, error);
    }
    if (ok && how == KeepOutput && f)
        t->keptRole = f->role;
    if (f && how != SealOutput)
        t->files[f->role].open = false;
    return ok;
}

void* TracedTakeBlock(void* context, size_t size)
{
    Trace* t = &trace;
    errno = 0;
    void* block = t->system->TakeBlock(context, size);
    if (!block && t->record.step == NoStep) {
        Note(t, TakingMemory, InputFile, nullptr, errno);
        t->record.blockSize = size;
    }
    return block;
}

} // namespace

RunResult RunTraced(const RoutingJob* job, const Platform* system, size_t chunkLimit, RunTrace* record)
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
    *record = trace.record;
    return result;
}
