/*
 * One routing run: open everything, then run the reading cycles
 * (pipeline.cpp: read, cut and route each piece's records, write them),
 * and finish: keep the outputs when the run is done or stopped, drop them
 * on any other end. The chunk and its carry: chunk.h. A ranged run first
 * finds the bytes of its records (range.h) and runs the cycles over those
 * alone, as if they were the whole input.
 */
#include <string.h>

#include "range.h"
#include "run_state.h"

namespace {

/* A block, or null with the failure noted (Memory). */
void* Take(RunState* run, size_t size)
{
    void* block = run->os->TakeBlock(run->os->context, size);
    if (!block)
        Fail(run, RunResult::OutOfMemory, RunStep::Memory, FileRole::None, CallEnd::Failed, size);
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
    bool keep = result == RunResult::Done || result == RunResult::Stopped;
    for (Output* out : order)
        if (keep && out->file && !run->os->EndOutput(run->os->context, out->file, SealOutput)) {
            keep = false; /* the handle stays, to be dropped below */
            result = Fail(run, RunResult::OutputNotWritten, RunStep::Seal, out->role);
        }
    for (Output* out : order) {
        if (!out->file)
            continue;
        if (keep && !run->os->EndOutput(run->os->context, out->file, KeepOutput)) {
            keep = false;
            result = Fail(run, RunResult::OutputNotWritten, RunStep::Keep, out->role);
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
    run->failure.report->maskOut = run->out.mask.count;
    run->failure.report->noMaskOut = run->out.noMask.count;
    Give(run, &run->untouchedSearch, run->untouchedSearchSize);
    Give(run, &run->out.mask.buffer, run->out.mask.capacity);
    Give(run, &run->out.noMask.buffer, run->out.noMask.capacity);
    result = EndOutputs(run, result);
    GiveChunk(&run->chunk, run->os);
    if (run->input) {
        run->os->Close(run->os->context, run->input); /* nothing was written to it */
        run->input = nullptr;
    }
    ReleaseFilter(run->os, &run->filter);
    return result;
}

bool OpenOutput(RunState* run, Output* out, const char* path)
{
    if (out->mode == OutputMode::None)
        return true;
    uint32_t found = run->failure.report->foundCount;
    if (!path || !run->os->OpenOutput(run->os->context, path, out->mode, &out->file)) {
        out->file = nullptr;
        Fail(run, RunResult::OutputNotOpened, RunStep::Open, out->role, path ? CallEnd::Failed : CallEnd::Short);
        return false;
    }
    SetFoundRoles(run->failure.report, found, out->role);
    if (run->os->OutputRole)
        run->os->OutputRole(run->os->context, out->file, out->role);
    if (out->mode == OutputMode::AppEnd && !run->os->SeekToEnd(run->os->context, out->file)) {
        Fail(run, RunResult::OutputNotOpened, RunStep::Open, out->role);
        return false;
    }
    return true;
}

bool TakeOutputBuffer(RunState* run, Output* out)
{
    if (out->mode == OutputMode::None)
        return true;
    out->capacity = run->chunk.size;
    out->buffer = out->stage = (uint8_t*)Take(run, out->capacity);
    out->stageSize = out->capacity;
    return out->buffer != nullptr;
}

/* Only once the run has everything it needs and the input's first bytes:
 * a refused run, or a stream that turns out empty, leaves an output that
 * the layer writes in place alone. (A ReWrite output that the layer
 * protects is written into a new file, which starts empty.) */
bool EmptyIfReWrite(RunState* run, Output* out)
{
    if (out->mode != OutputMode::ReWrite || run->os->EmptyOutput(run->os->context, out->file))
        return true;
    Fail(run, RunResult::OutputNotOpened, RunStep::StartWriting, out->role);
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

namespace {

/* Nothing failed, nothing left or found: the entries of left[] and found[]
 * beyond their counts are never read, and stay untouched. */
void StartReport(RunReport* r)
{
    r->step = RunStep::None;
    r->role = FileRole::None;
    r->standardStream = false;
    r->systemCode = 0;
    r->blockSize = 0;
    r->leftCount = 0;
    r->foundCount = 0;
    r->foundMore = false;
}

} // namespace

RunResult RunRoutingJobWith(const RoutingJob* job, const Platform* os, size_t chunkLimit, RunReport* report)
{
    RunState run = {};
    run.os = os;
    /* The report starts empty, and the layer has it before its first call. */
    run.failure.os = os;
    run.failure.report = report ? report : &run.ownReport;
    StartReport(run.failure.report);
    if (os->ReportTo)
        os->ReportTo(os->context, run.failure.report);
    run.out.os = os;
    run.out.failure = &run.failure;
    run.wide = WideCutLoops();
    run.out.mask.mode = job->maskOutMode;
    run.out.noMask.mode = job->noMaskOutMode;
    run.out.mask.role = FileRole::MaskOut;
    run.out.noMask.role = FileRole::NoMaskOut;
    /* A rule takes what it needs through the platform: only memory can fail. */
    if (PrepareFilter(&job->filter, os, &run.filter) != RunResult::Done)
        return Release(&run, Fail(&run, RunResult::OutOfMemory, RunStep::Memory, FileRole::None, CallEnd::Failed,
                                  run.filter.missingBlock));
    if (chunkLimit == 0)
        chunkLimit = 1;

    /* Opening: every file and block is had before any output is emptied. */
    if (!job->inputPath || !os->OpenInput(os->context, job->inputPath, &run.input)) {
        run.input = nullptr;
        return Release(&run, Fail(&run, RunResult::InputNotOpened, RunStep::Open, FileRole::Input,
                                  job->inputPath ? CallEnd::Failed : CallEnd::Short));
    }
    uint64_t size = 0;
    if (!os->FileSize(os->context, run.input, &size))
        return Release(&run, Fail(&run, RunResult::BadFile, RunStep::Size, FileRole::Input));
    if (size == 0)
        return Release(&run, RunResult::EmptyFile);
    /* A stream is read in chunks of the limit until a read comes up short. */
    run.stream = size == UnknownSize;
    /* A range runs the cycles over its records' bytes alone, as if they
     * were the whole input; a stream has no offsets to range by. */
    bool noRecord = false;
    if (job->ranged) {
        if (run.stream || !os->SeekInput)
            return Release(&run, Fail(&run, RunResult::BadFile, RunStep::Size, FileRole::Input, CallEnd::Short));
        uint64_t first = 0, last = 0;
        RunResult found = FindRange(&run, job, size, chunkLimit, &first, &last);
        if (found != RunResult::Done)
            return Release(&run, found);
        size = last - first;
        noRecord = size == 0;
        if (!noRecord && !os->SeekInput(os->context, run.input, first))
            return Release(&run, Fail(&run, RunResult::BadFile, RunStep::Read, FileRole::Input));
    }

    /* A range that holds no record ends Done as soon as its outputs are
     * open: ReWrite ones become empty files, AppEnd ones stay as they were. */
    if (noRecord) {
        if (!OpenOutput(&run, &run.out.mask, job->maskOutPath) || !OpenOutput(&run, &run.out.noMask, job->noMaskOutPath))
            return Release(&run, RunResult::OutputNotOpened);
        return Release(&run, EmptyReWriteOutputs(&run) ? RunResult::Done : RunResult::OutputNotOpened);
    }
    if (!TakeChunk(&run.chunk, os, &run.failure, size < chunkLimit ? (size_t)size : chunkLimit))
        return Release(&run, RunResult::OutOfMemory);
    if (!OpenOutput(&run, &run.out.mask, job->maskOutPath))
        return Release(&run, RunResult::OutputNotOpened);
    if (!OpenOutput(&run, &run.out.noMask, job->noMaskOutPath))
        return Release(&run, RunResult::OutputNotOpened);
    if (!TakeOutputBuffer(&run, &run.out.mask) || !TakeOutputBuffer(&run, &run.out.noMask))
        return Release(&run, RunResult::OutOfMemory);
    /* The search buffer is still taken (a run holds at most four blocks,
     * this one of the chunk size + 1), though the run searches the chunk
     * itself and never writes to it: it costs address space, not memory. */
    if (run.filter.kind == FilterKind::Substring) {
        run.untouchedSearchSize = run.chunk.size + 1;
        run.untouchedSearch = (uint8_t*)Take(&run, run.untouchedSearchSize);
        if (!run.untouchedSearch)
            return Release(&run, RunResult::OutOfMemory);
    }
    run.remaining = size;

    return Release(&run, ReadCycles(&run, job, size));
}
