/*
 * One routing run: open everything, then read the input in chunks, cut and
 * route each chunk's records (cut_loops.h), and finish: keep the outputs
 * when the run is done or stopped, drop them on any other end.
 *
 * The chunk buffer always holds [carry][bytes of the latest read]. Records
 * are complete only when a byte other than CR or LF follows their line end,
 * or the input ends; anything else (the text or the line end cut by the
 * chunk's end) is rolled to the front and finished by the next read. A
 * record that fills the whole buffer grows it instead, so no line is ever
 * split; only when memory runs out does the run end (OutOfMemory).
 */
#include <string.h>

#include "run_state.h"

namespace {

/* A block, or null with the failure noted (Memory). */
void* Take(RunState* run, size_t size)
{
    void* block = run->os->TakeBlock(run->os->context, size);
    if (!block)
        Fail(run, OutOfMemory, RunStep::Memory, FileRole::None, CallEnd::Failed, size);
    return block;
}

void Give(RunState* run, uint8_t** block, size_t size)
{
    if (*block) {
        run->os->GiveBlock(run->os->context, *block, size);
        *block = nullptr;
    }
}

/* End the outputs as the run ends, NoMaskOut first as they were written.
 * A Done or Stopped run seals each output and keeps them all only when
 * every seal held, so the outputs change together or not at all; a failed
 * seal makes it OutputNotWritten. Every other result drops them: each
 * output is as it was before the run. A keep that fails drops the outputs
 * not yet kept (and the layer puts back the ones it kept, where it can). */
RunResult EndOutputs(RunState* run, RunResult result)
{
    Output* order[2] = {&run->out.noMask, &run->out.mask};
    bool keep = result == Done || result == Stopped;
    for (Output* out : order)
        if (keep && out->file && !run->os->EndOutput(run->os->context, out->file, SealOutput)) {
            keep = false; /* the handle stays, to be dropped below */
            result = Fail(run, OutputNotWritten, RunStep::Seal, out->role);
        }
    for (Output* out : order) {
        if (!out->file)
            continue;
        if (keep && !run->os->EndOutput(run->os->context, out->file, KeepOutput)) {
            keep = false;
            result = Fail(run, OutputNotWritten, RunStep::Keep, out->role);
        } else if (!keep && !run->os->EndOutput(run->os->context, out->file, DropOutput)) {
            Fail(run, result, RunStep::Drop, out->role); /* never the first: a drop follows a failure */
        }
        out->file = nullptr;
    }
    return result;
}

/* Give back everything in the order of a clean finish, ending the outputs
 * as the result says (EndOutputs) and closing the input. */
RunResult Release(RunState* run, RunResult result)
{
    Give(run, &run->untouchedSearch, run->untouchedSearchSize);
    Give(run, &run->out.mask.buffer, run->out.mask.capacity);
    Give(run, &run->out.noMask.buffer, run->out.noMask.capacity);
    result = EndOutputs(run, result);
    Give(run, &run->chunk, run->chunkSize);
    if (run->input) {
        run->os->Close(run->os->context, run->input); /* nothing was written to it */
        run->input = nullptr;
    }
    ReleaseFilter(run->os, &run->filter);
    return result;
}

/* Write out what the outputs hold, then give back everything; `result`
 * stands unless a write fails. */
RunResult Finish(RunState* run, RunResult result)
{
    if (!WriteHeld(&run->out))
        return Release(run, OutputNotWritten); /* noted by the write */
    return Release(run, result);
}

bool OpenOutput(RunState* run, Output* out, const char* path)
{
    if (out->mode == None)
        return true;
    uint32_t found = run->failure.report->foundCount;
    if (!path || !run->os->OpenOutput(run->os->context, path, out->mode, &out->file)) {
        out->file = nullptr;
        Fail(run, OutputNotOpened, RunStep::Open, out->role, path ? CallEnd::Failed : CallEnd::Short);
        return false;
    }
    SetFoundRoles(run->failure.report, found, out->role);
    if (run->os->OutputRole)
        run->os->OutputRole(run->os->context, out->file, out->role);
    if (out->mode == AppEnd && !run->os->SeekToEnd(run->os->context, out->file)) {
        Fail(run, OutputNotOpened, RunStep::Open, out->role);
        return false;
    }
    return true;
}

bool TakeOutputBuffer(RunState* run, Output* out)
{
    if (out->mode == None)
        return true;
    out->capacity = run->chunkSize;
    out->buffer = out->stage = (uint8_t*)Take(run, out->capacity);
    out->stageSize = out->capacity;
    return out->buffer != nullptr;
}

} // namespace

/* The carried record fills the whole buffer: double it, but never beyond
 * what the rest of the input could need (a stream's rest is unknown). */
bool routing::GrowChunk(RunState* run)
{
    uint64_t want = (uint64_t)run->chunkSize * 2;
    if (!run->stream && want > (uint64_t)run->carry + run->remaining)
        want = (uint64_t)run->carry + run->remaining;
    if (want > (uint64_t)(size_t)-1 / 2 || want <= run->chunkSize) {
        /* no address space can hold it */
        Fail(run, OutOfMemory, RunStep::Memory, FileRole::None, CallEnd::Short, want);
        return false;
    }
    size_t size = (size_t)want;
    uint8_t* bigger = (uint8_t*)Take(run, size);
    if (!bigger)
        return false;
    memcpy(bigger, run->chunk, run->carry);
    Give(run, &run->chunk, run->chunkSize);
    run->chunk = run->data = bigger;
    run->chunkSize = size;
    VENDREL_ASSERT(run->carry < run->chunkSize);
    return true;
}

namespace {

/* Only once the run has everything it needs and the input's first bytes:
 * a refused run, or a stream that turns out empty, leaves an output that
 * the layer writes in place alone. (A ReWrite output that the layer
 * protects is written into a new file, which starts empty.) */
bool EmptyIfReWrite(RunState* run, Output* out)
{
    if (out->mode != ReWrite || run->os->EmptyOutput(run->os->context, out->file))
        return true;
    Fail(run, OutputNotOpened, RunStep::StartWriting, out->role);
    return false;
}

} // namespace

size_t routing::ReadCount(RunState* run, size_t room, size_t carry, size_t piece, bool* ends)
{
    size_t count = room;
    if (piece) {
        size_t want = carry > piece ? carry : piece;
        if (want < count)
            count = want;
    }
    *ends = false;
    if (!run->stream) {
        if (run->remaining <= count) {
            count = (size_t)run->remaining;
            *ends = true;
        }
        run->remaining -= count;
    }
    return count;
}

bool routing::EmptyReWriteOutputs(RunState* run)
{
    return EmptyIfReWrite(run, &run->out.mask) && EmptyIfReWrite(run, &run->out.noMask);
}

RunResult RunRoutingJobWith(const RoutingJob* job, const Platform* os, size_t chunkLimit, RunReport* report)
{
    RunState run = {};
    run.os = os;
    /* The report starts empty, and the layer has it before its first call. */
    run.failure.os = os;
    run.failure.report = report ? report : &run.ownReport;
    memset(run.failure.report, 0, sizeof *run.failure.report);
    if (os->ReportTo)
        os->ReportTo(os->context, run.failure.report);
    run.out.os = os;
    run.out.failure = &run.failure;
    run.out.gather = os->WriteGather;
    run.out.listPieces = os->WriteGather != nullptr;
    run.out.stageBelow = StagedStretch;
    run.out.mask.pieces = run.out.mask.ownPieces;
    run.out.noMask.pieces = run.out.noMask.ownPieces;
    run.out.mask.pieceCapacity = run.out.noMask.pieceCapacity = GatherPieces;
#if defined(VENDREL_WIDE_CUT)
    run.wide = __builtin_cpu_supports("avx2");
#endif
    run.carryText = NoTextEnd;
    run.out.mask.mode = job->maskOutMode;
    run.out.noMask.mode = job->noMaskOutMode;
    run.out.mask.role = FileRole::MaskOut;
    run.out.noMask.role = FileRole::NoMaskOut;
    /* A rule takes what it needs through the platform: only memory can fail. */
    if (PrepareFilter(&job->filter, os, &run.filter) != Done)
        return Release(&run, Fail(&run, OutOfMemory, RunStep::Memory, FileRole::None));
    if (chunkLimit == 0)
        chunkLimit = 1;

    /* Opening: every file and block is had before any output is emptied. */
    if (!job->inputPath || !os->OpenInput(os->context, job->inputPath, &run.input)) {
        run.input = nullptr;
        return Release(&run, Fail(&run, InputNotOpened, RunStep::Open, FileRole::Input,
                                  job->inputPath ? CallEnd::Failed : CallEnd::Short));
    }
    uint64_t size = 0;
    if (!os->FileSize(os->context, run.input, &size))
        return Release(&run, Fail(&run, BadFile, RunStep::Size, FileRole::Input));
    if (size == 0)
        return Release(&run, EmptyFile);
    /* A stream is read in chunks of the limit until a read comes up short. */
    run.stream = size == UnknownSize;

    run.chunkSize = size < chunkLimit ? (size_t)size : chunkLimit;
    run.chunk = run.data = (uint8_t*)Take(&run, run.chunkSize);
    if (!run.chunk)
        return Release(&run, OutOfMemory);
    if (!OpenOutput(&run, &run.out.mask, job->maskOutPath))
        return Release(&run, OutputNotOpened);
    if (!OpenOutput(&run, &run.out.noMask, job->noMaskOutPath))
        return Release(&run, OutputNotOpened);
    if (!TakeOutputBuffer(&run, &run.out.mask) || !TakeOutputBuffer(&run, &run.out.noMask))
        return Release(&run, OutOfMemory);
    /* The search buffer is still taken (a run holds at most four blocks,
     * this one of the chunk size + 1), though the run searches the chunk
     * itself and never writes to it: it costs address space, not memory. */
    if (run.filter.kind == Substring) {
        run.untouchedSearchSize = run.chunkSize + 1;
        run.untouchedSearch = (uint8_t*)Take(&run, run.untouchedSearchSize);
        if (!run.untouchedSearch)
            return Release(&run, OutOfMemory);
    }
    run.remaining = size;

    /* Where the platform offers helper threads, the pipeline reads ahead and
     * writes behind while this thread cuts. */
    RunResult piped = Done;
    if (ReadCyclesPipelined(&run, job, size, &piped))
        return Release(&run, piped);

    /* Reading: one read per cycle behind the carry, as large as the free
     * space allows or the platform's read piece. */
    uint64_t readSoFar = 0;
    while (!run.lastChunk) {
        if (run.carry == run.chunkSize && !GrowChunk(&run))
            return Release(&run, OutOfMemory);
        size_t count = ReadCount(&run, run.chunkSize - run.carry, run.carry, os->readPiece, &run.lastChunk);
        size_t got = 0;
        if (!os->Read(os->context, run.input, run.chunk + run.carry, count, &got))
            return Release(&run, Fail(&run, BadFile, RunStep::Read, FileRole::Input));
        if (got != count) {
            /* A file shorter than its size was cut by someone else: what
             * was read cannot be the whole input. A stream has ended. */
            if (!run.stream)
                return Release(&run, Fail(&run, BadFile, RunStep::Read, FileRole::Input, CallEnd::Short));
            count = got;
            run.lastChunk = true;
        }
        if (readSoFar == 0) {
            if (count == 0)
                return Release(&run, EmptyFile); /* a stream without a byte */
            if (!EmptyReWriteOutputs(&run))
                return Release(&run, OutputNotOpened);
        }
        readSoFar += count;
        size_t scanned = run.carry;
        RunResult cut = CutAndRoute(&run, scanned + count, scanned);
        if (cut != Done)
            return Release(&run, cut);
        /* Every record before the carry has been handed out. */
        if (!run.lastChunk && job->progress &&
            !job->progress(job->progressContext, readSoFar - run.carry, size))
            return Finish(&run, Stopped);
    }
    return Finish(&run, Done);
}
