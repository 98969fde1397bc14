/*
 * The reading cycles of a run on helper threads: a reader reads ahead into
 * the next slot while this thread (the caller's) cuts the current one, and
 * each written output has a writer that writes behind, in the order the
 * cycles listed their pieces. The filter, the progress observer and so the
 * Stop stay on the caller's thread, and RunRoutingJob stays one synchronous
 * call: every worker is stopped before the cycles return.
 *
 * The chunk block is cut into Slots slots of equal size. Cycle k's read goes
 * into slot k % Slots at an offset that leaves room for the carry in front
 * of it: the carry of cycle k - 1 is not known when the read is posted, but
 * it is at most that cycle's data, so the read goes that far in, and once
 * the carry is known it is copied right before the read bytes. Each output's
 * block is cut the same way, one stage region per slot, so a slot and its
 * regions are taken again only once the writers have written cycle
 * k - Slots. Where the bound leaves no room in a slot the read waits for the
 * cut instead; a carry too long for a slot drains the pipeline, and the
 * cycles then use the whole chunk (growing it, as the single-thread road
 * does) until the carry fits a slot again.
 *
 * Errors: the first failure (a read, a write) is kept; every worker skips
 * its jobs from then on, and the cutter sees it at its next hand-over (a
 * post, a wait), as zstd's fileio_asyncio does.
 *
 * Memory: no block beyond the single-thread road's. Of the chunk block each
 * slot touches about two read pieces, and of each output block each region
 * the short stretches of a cycle (the measured peak: bench/designs.md, "The
 * pipelined run").
 */
#include <atomic>
#include <string.h>

#include "run_state.h"
#include "threads.h"

namespace routing {
namespace {

const unsigned Slots = 4;
/* Pieces per write job: a cycle of 1 MiB lists a few hundred. */
const size_t JobPieces = 256;
/* Write jobs in flight per output, before the cutter waits for its writer. */
const unsigned WriteJobs = 8;
/* The read piece where the layer reads as much as it is given (Windows):
 * under Wine 1 MiB measured as fast as 4 MiB and faster than half a slot
 * (bench/designs.md, "The pipelined run"). */
const size_t WholeReadPiece = 1 << 20;

struct Pipeline;

struct WriteJob {
    uint64_t number; /* in posting order: the writer runs them in that order */
    size_t count;
    WritePiece pieces[JobPieces];
};

struct Writer {
    Pipeline* pipe;
    Output* out;
    Worker worker;
    uint64_t posted; /* jobs posted (the cutter's count) */
    uint64_t run;    /* jobs run (the worker's own count) */
    uint64_t postedBySlot[Slots]; /* jobs posted when the cycle of each slot ended */
    WriteJob jobs[WriteJobs];
};

struct Pipeline {
    RunState* run;
    const Threads* th;

    Worker reader;
    /* Two processors or fewer: no reader thread; each read is made on the
     * caller's thread where it would be posted (ahead of the cut of the
     * cycle before), since four threads on two processors measured slower
     * than three (bench/designs.md, "The pipelined run"). */
    bool readHere;
    uint64_t readsPosted;
    /* The one read in flight: written by the cutter before its post, the
     * answer by the reader before its WaitDone returns. */
    uint8_t* readAt;
    size_t readCount;
    size_t readGot;
    bool readEnds; /* the read takes the rest of a sized input */

    Writer writers[2]; /* NoMaskOut's first: it is written first where the order shows */
    unsigned writerCount;
};

bool Failed(const Pipeline* p) { return HasFailed(&p->run->failure); }

RunResult Failure(const Pipeline* p) { return FirstResult(&p->run->failure); }

/* The reader's job: the posted read, unless the run has failed. */
void ReadJob(void* argument)
{
    Pipeline* p = (Pipeline*)argument;
    p->readGot = 0;
    if (Failed(p))
        return;
    const Platform* os = p->run->os;
    size_t got = 0;
    bool ok = os->Read(os->context, p->run->input, p->readAt, p->readCount, &got);
    p->readGot = got;
    if (!ok || (got != p->readCount && !p->run->stream))
        Fail(p->run, BadFile, RunStep::Read, FileRole::Input, ok ? CallEnd::Short : CallEnd::Failed);
}

/* A writer's job: its next listed pieces, unless the run has failed. */
void WriteJobRun(void* argument)
{
    Writer* w = (Writer*)argument;
    WriteJob* job = &w->jobs[w->run % WriteJobs];
    VENDREL_ASSERT(job->number == w->run); /* the queue keeps its order */
    w->run++;
    Pipeline* p = w->pipe;
    if (Failed(p))
        return;
    WriteList(&p->run->out, w->out, job->pieces, job->count); /* a failure is noted there */
}

Writer* WriterOf(Pipeline* p, const Output* out)
{
    return p->writers[0].out == out ? &p->writers[0] : &p->writers[1];
}

/* The output's next list is the job entry after the posted ones, once the
 * job that used it last has run. */
void NextList(Pipeline* p, Writer* w)
{
    if (w->posted >= WriteJobs)
        p->th->WaitDone(p->th->context, w->worker, w->posted - WriteJobs + 1);
    WriteJob* job = &w->jobs[w->posted % WriteJobs];
    job->number = w->posted;
    w->out->pieces = job->pieces;
    w->out->pieceCapacity = JobPieces;
    w->out->pieceCount = 0;
}

/* Hand the output's listed pieces to its writer. */
bool PostPieces(Pipeline* p, Writer* w)
{
    if (Failed(p))
        return false;
    WriteJob* job = &w->jobs[w->posted % WriteJobs];
    VENDREL_ASSERT(w->out->pieces == job->pieces && job->number == w->posted);
    job->count = w->out->pieceCount;
    w->posted++;
    p->th->Post(p->th->context, w->worker);
    NextList(p, w);
    return !Failed(p);
}

bool HandOver(Outputs* o, Output* out)
{
    Pipeline* p = (Pipeline*)o->pipeline;
    return PostPieces(p, WriterOf(p, out));
}

/* Wait until the writers have written the cycle that last used the slot. */
bool WaitSlotFree(Pipeline* p, unsigned slot)
{
    for (unsigned i = 0; i < p->writerCount; i++)
        p->th->WaitDone(p->th->context, p->writers[i].worker, p->writers[i].postedBySlot[slot]);
    return !Failed(p);
}

/* Wait until every posted write has been made. */
bool DrainWriters(Pipeline* p)
{
    for (unsigned i = 0; i < p->writerCount; i++)
        p->th->WaitDone(p->th->context, p->writers[i].worker, p->writers[i].posted);
    return !Failed(p);
}

/* Post the next read: into `at`, with room for `room` bytes; a carry of
 * `carry` bytes reads at least as much again (as on the single-thread road),
 * else `piece` bytes (0: all the room). */
void PostRead(Pipeline* p, uint8_t* at, size_t room, size_t carry, size_t piece)
{
    size_t count = ReadCount(p->run, room, carry, piece, &p->readEnds);
    VENDREL_ASSERT(count > 0);
    p->readAt = at;
    p->readCount = count;
    p->readsPosted++;
    if (p->readHere)
        ReadJob(p);
    else
        p->th->Post(p->th->context, p->reader);
}

/* Wait until the posted read has been made. */
void WaitForRead(Pipeline* p)
{
    if (!p->readHere)
        p->th->WaitDone(p->th->context, p->reader, p->readsPosted);
}

struct Geometry {
    bool ring;       /* Slots slots; otherwise one, the whole chunk */
    size_t slotSize; /* each slot's size in the chunk */
    size_t piece;    /* bytes a read asks for (0: all the room) */
};

Geometry GeometryFor(const RunState* run)
{
    Geometry g;
    g.slotSize = run->chunkSize / Slots;
    g.ring = g.slotSize >= 2; /* room for a carry of a byte and a read of one */
    /* Where the layer reads as much as it is given, 1 MiB, or half a slot
     * where that is less (the other half takes the carry's room). */
    size_t half = g.slotSize / 2;
    g.piece = run->os->readPiece ? run->os->readPiece : !g.ring ? 0 : half < WholeReadPiece ? half : WholeReadPiece;
    return g;
}

uint8_t* SlotAt(const RunState* run, const Geometry& g, unsigned slot)
{
    return g.ring ? run->chunk + (size_t)slot * g.slotSize : run->chunk;
}

/* Each output copies this slot's records into its region of its block. */
void StageFor(Pipeline* p, const Geometry& g, unsigned slot)
{
    for (unsigned i = 0; i < p->writerCount; i++) {
        Output* out = p->writers[i].out;
        out->stageSize = g.ring ? out->capacity / Slots : out->capacity;
        out->stage = out->buffer + (size_t)slot * (g.ring ? out->stageSize : 0);
        out->fill = 0;
    }
}

/* The cycles themselves; every worker is still running on return. */
RunResult Cycles(Pipeline* p, const RoutingJob* job, uint64_t size)
{
    RunState* run = p->run;
    Geometry g = GeometryFor(run);
    unsigned slot = 0;        /* where the posted read goes */
    size_t readOffset = 0;    /* its offset in that slot */
    size_t carry = 0;         /* the unfinished record of the last cycle... */
    const uint8_t* carryAt = nullptr; /* ...and where it is */
    uint64_t consumed = 0;    /* input bytes whose records have all been handed out */
    bool first = true;
    /* Where the layer reads as much as it is given, the single-thread road
     * tells the observer once per chunk read: so does the pipeline, whose
     * reads are smaller (a run shorter than its chunk tells nothing).
     * Otherwise after every cycle. */
    const bool tellByChunk = run->os->readPiece == 0;
    uint64_t readSoFar = 0;
    uint64_t tellAt = tellByChunk ? run->chunkSize : 0;

    PostRead(p, SlotAt(run, g, 0), g.ring ? g.slotSize : run->chunkSize, 0, g.piece);
    for (;;) {
        WaitForRead(p);
        if (Failed(p))
            return Failure(p);
        size_t got = p->readGot;
        bool ends = p->readEnds || (p->run->stream && got < p->readCount);
        run->lastChunk = ends;
        if (first) {
            /* As on the single-thread road: a stream without a byte is
             * empty, and outputs written in place are emptied only now. */
            first = false;
            if (got == 0)
                return EmptyFile;
            if (!EmptyReWriteOutputs(run))
                return OutputNotOpened;
        }
        uint8_t* base = SlotAt(run, g, slot);
        VENDREL_ASSERT(readOffset >= carry);
        uint8_t* data = base + readOffset - carry;
        if (carry && data != carryAt)
            memmove(data, carryAt, carry);
        run->data = data;
        const unsigned current = slot;

        /* Read ahead into the next slot, as far in as this cycle's data
         * could leave a carry. */
        bool posted = false;
        if (!ends && g.ring) {
            size_t bound = carry + got;
            unsigned next = (current + 1) % Slots;
            if (bound < g.slotSize) {
                if (!WaitSlotFree(p, next))
                    return Failure(p);
                PostRead(p, SlotAt(run, g, next) + bound, g.slotSize - bound, carry, g.piece);
                slot = next;
                readOffset = bound;
                posted = true;
            }
        }

        StageFor(p, g, current);
        RunResult cut = CutAndRoute(run, carry + got, carry);
        if (cut != Done)
            return Failed(p) ? Failure(p) : cut;
        for (unsigned i = 0; i < p->writerCount; i++) {
            Writer* w = &p->writers[i];
            /* At the end NoMaskOut is written out before MaskOut. */
            if (ends && i > 0 && !DrainWriters(p))
                return Failure(p);
            if (w->out->pieceCount && !PostPieces(p, w))
                return Failure(p);
            w->postedBySlot[current] = w->posted;
        }
        consumed += carry + got - run->carry;
        carry = run->carry;
        carryAt = run->carryAt;
        if (ends)
            return DrainWriters(p) ? Done : Failure(p);
        /* Every record before the carry has been handed out. */
        readSoFar += got;
        if (job->progress && readSoFar >= tellAt) {
            tellAt = tellByChunk ? readSoFar + run->chunkSize : 0;
            if (!job->progress(job->progressContext, consumed, size)) {
                WaitForRead(p);
                return DrainWriters(p) ? Stopped : Failure(p);
            }
        }
        if (posted)
            continue;

        /* The next read could not go ahead: place it now that the carry is
         * known, in the next slot where it fits. */
        unsigned next = (current + 1) % Slots;
        if (g.ring && carry < g.slotSize) {
            if (!WaitSlotFree(p, next))
                return Failure(p);
            PostRead(p, SlotAt(run, g, next) + carry, g.slotSize - carry, carry, g.piece);
            slot = next;
            readOffset = carry;
            continue;
        }
        /* Else the whole chunk, once every write is made: the carry at its
         * front, the chunk grown when the carry fills it. */
        if (!DrainWriters(p))
            return Failure(p);
        if (carry && carryAt != run->chunk)
            memmove(run->chunk, carryAt, carry);
        if (carry == run->chunkSize && !GrowChunk(run))
            return OutOfMemory;
        VENDREL_ASSERT(carry < run->chunkSize);
        carryAt = run->chunk;
        g = GeometryFor(run);
        if (g.ring && carry >= g.slotSize)
            g.ring = false, g.piece = run->os->readPiece;
        for (unsigned i = 0; i < p->writerCount; i++)
            for (unsigned s = 0; s < Slots; s++)
                p->writers[i].postedBySlot[s] = p->writers[i].posted;
        PostRead(p, run->chunk + carry, (g.ring ? g.slotSize : run->chunkSize) - carry, carry, g.piece);
        slot = 0;
        readOffset = carry;
    }
}

} // namespace

bool ReadCyclesPipelined(RunState* run, const RoutingJob* job, uint64_t size, RunResult* result)
{
    const Threads* th = run->os->threads;
    unsigned processors = th ? th->Processors(th->context) : 1;
    if (processors < 2)
        return false;
    static_assert(Slots >= 2, "the reader needs a slot of its own");

    Pipeline p;
    memset((void*)&p, 0, sizeof p);
    p.run = run;
    p.th = th;
    p.readHere = processors <= 2;
    Output* outs[2] = {&run->out.noMask, &run->out.mask};
    for (Output* out : outs)
        if (out->mode != None) {
            Writer* w = &p.writers[p.writerCount++];
            w->pipe = &p;
            w->out = out;
        }

    /* Every helper, or none: without them the single-thread road. */
    bool ok = p.readHere || th->StartWorker(th->context, ReadJob, &p, &p.reader);
    bool readerUp = ok && !p.readHere;
    unsigned started = 0; /* writers running */
    while (ok && started < p.writerCount) {
        ok = th->StartWorker(th->context, WriteJobRun, &p.writers[started], &p.writers[started].worker);
        started += ok;
    }
    if (!ok) {
        if (readerUp)
            th->StopWorker(th->context, p.reader);
        for (unsigned i = 0; i < started; i++)
            th->StopWorker(th->context, p.writers[i].worker);
        return false;
    }

    Outputs* o = &run->out;
    o->listPieces = true;
    /* Without a gathered write every record is copied into the stage, and a
     * writer writes each region's copies in one piece. */
    o->stageBelow = run->os->WriteGather ? StagedStretch : (size_t)-1;
    o->handOver = HandOver;
    o->pipeline = &p;
    for (unsigned i = 0; i < p.writerCount; i++)
        NextList(&p, &p.writers[i]);

    RunResult r = Cycles(&p, job, size);
    if (r != Done && r != Stopped)
        NoteResult(&run->failure, r); /* the workers skip what is left */
    if (!p.readHere)
        th->StopWorker(th->context, p.reader);
    for (unsigned i = 0; i < p.writerCount; i++)
        th->StopWorker(th->context, p.writers[i].worker);

    /* The run only gives back its blocks and ends its outputs now: no
     * pointer into this frame may outlive it. */
    o->handOver = nullptr;
    o->pipeline = nullptr;
    *result = r;
    return true;
}

} // namespace routing
