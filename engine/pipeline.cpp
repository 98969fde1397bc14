/*
 * The reading cycles of every run. A reader reads ahead into the next slot
 * while this thread (the caller's) cuts the current one, and each written
 * output has a writer that writes behind, in the order the cycles listed
 * their pieces. The filter, the progress observer and so the Stop stay on
 * the caller's thread, and RunRoutingJob stays one synchronous call: every
 * worker is stopped before the cycles return. A costly filter that asks
 * every record also has filter workers beside them, which answer for
 * ranges of each cycle's records while the cut waits (filter_workers.h).
 *
 * The workers are the platform's helper threads where it has them, the
 * process may run on more than one processor and every helper can be
 * started; otherwise they come from the inline table below, whose jobs run
 * at once, on the caller's thread, as they are posted. The inline road
 * reads only once a cycle is written, into the whole chunk behind its
 * carry: with no one to overlap, the slots would only touch more memory.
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
 * cycles then use the whole chunk (growing it) until the carry fits a slot
 * again.
 *
 * Errors: the first failure (a read, a write, on whichever thread) is noted
 * (failure.h); every worker skips its jobs from then on, and the cutter
 * sees it at its next hand-over (a post, a wait).
 *
 * Memory: no block beyond the run's chunk, output and search blocks. Of the
 * chunk block each slot touches about two read pieces, and of each output
 * block each region the short stretches of a cycle (the measured peak:
 * bench/designs.md, "The pipelined run").
 */
#include <string.h>

#include "filter_workers.h"
#include "run_state.h"
#include "threads.h"

namespace routing {
namespace {

const unsigned Slots = 4;
/* Pieces per write job: as many as one gathered write takes, so that a
 * cycle of 1 MiB, which lists a few hundred, is one job per output. */
const size_t JobPieces = GatherPieces;
/* Write jobs per output on helper threads, before the cutter waits for its
 * writer: one for each slot's cycle and the one being listed (the inline
 * road needs one: each runs as it is posted). */
const unsigned WriteJobs = Slots + 1;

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
    WriteJob* jobs; /* jobCount of them, not cleared: each is filled as it is listed */
};

/* The inline table's workers: a job runs when it is posted, so there is
 * never one to wait for. */
struct InlineWorker {
    JobFn job;
    void* argument;
};

struct InlinePool {
    InlineWorker workers[3]; /* a reader and two writers at most */
    unsigned used;
};

unsigned InlineProcessors(void*) { return 1; }

bool InlineStart(void* context, JobFn job, void* argument, Worker* worker)
{
    InlinePool* pool = (InlinePool*)context;
    if (pool->used == sizeof pool->workers / sizeof pool->workers[0])
        return false;
    InlineWorker* w = &pool->workers[pool->used++];
    w->job = job;
    w->argument = argument;
    *worker = (Worker)(void*)w;
    return true;
}

void InlinePost(void*, Worker worker)
{
    InlineWorker* w = (InlineWorker*)(void*)worker;
    w->job(w->argument);
}

void InlineWaitDone(void*, Worker, uint64_t) {}

void InlineStop(void*, Worker) {}

struct Pipeline {
    RunState* run;
    const Threads* th;
    bool inlined; /* th is the inline table */
    InlinePool pool;
    Threads inlineTable;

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
    unsigned jobCount; /* write jobs per writer */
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
    if (!ok)
        Fail(p->run, RunResult::BadFile, RunStep::Read, FileRole::Input);
    else if (got != p->readCount && !p->run->stream)
        NoteResult(&p->run->failure, RunResult::BadFile); /* no call failed: the file ended before its size */
}

/* A writer's job: its next listed pieces, unless the run has failed. */
void WriteJobRun(void* argument)
{
    Writer* w = (Writer*)argument;
    WriteJob* job = &w->jobs[w->run % w->pipe->jobCount];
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
    if (w->posted >= p->jobCount)
        p->th->WaitDone(p->th->context, w->worker, w->posted - p->jobCount + 1);
    WriteJob* job = &w->jobs[w->posted % p->jobCount];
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
    WriteJob* job = &w->jobs[w->posted % p->jobCount];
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
 * `carry` bytes reads at least as much again,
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

/* The slots where helpers read ahead; the whole chunk on the inline road
 * and for a carry too long for a slot. */
Geometry GeometryFor(const Pipeline* p)
{
    const RunState* run = p->run;
    Geometry g;
    g.slotSize = run->chunk.size / Slots;
    /* Room for a carry of a byte and a read of one. */
    g.ring = !p->inlined && g.slotSize >= 2 && run->chunk.carry < g.slotSize;
    /* Where the layer reads as much as it is given, the read piece, or half
     * a slot where that is less (the other half takes the carry's room);
     * the whole chunk reads all its room there. */
    size_t half = g.slotSize / 2;
    g.piece = run->os->readPiece ? run->os->readPiece : !g.ring ? 0 : half < ReadPiece ? half : ReadPiece;
    return g;
}

uint8_t* SlotAt(const RunState* run, const Geometry& g, unsigned slot)
{
    return g.ring ? run->chunk.block + (size_t)slot * g.slotSize : run->chunk.block;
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
    Chunk* chunk = &run->chunk;
    Geometry g = GeometryFor(p);
    unsigned slot = 0;        /* where the posted read goes */
    size_t readOffset = 0;    /* its offset in that slot */
    uint64_t consumed = 0;    /* input bytes whose records have all been handed out */
    bool first = true;
    /* Where the layer reads as much as it is given, the observer is told
     * once per chunk's worth read (a run shorter than its chunk tells
     * nothing); otherwise after every cycle. */
    const bool tellByChunk = run->os->readPiece == 0;
    uint64_t readSoFar = 0;
    uint64_t tellAt = tellByChunk ? chunk->size : 0;

    PostRead(p, SlotAt(run, g, 0), g.ring ? g.slotSize : chunk->size, 0, g.piece);
    for (;;) {
        WaitForRead(p);
        if (Failed(p))
            return Failure(p);
        size_t got = p->readGot;
        bool ends = p->readEnds || (run->stream && got < p->readCount);
        run->lastChunk = ends;
        if (first) {
            /* A stream without a byte is empty, and outputs written in
             * place are emptied only now. */
            first = false;
            if (got == 0)
                return RunResult::EmptyFile;
            if (!EmptyReWriteOutputs(run))
                return RunResult::OutputNotOpened;
        }
        /* The carry goes right before the bytes just read. */
        const size_t carry = chunk->carry;
        VENDREL_ASSERT(readOffset >= carry);
        MoveCarry(chunk, SlotAt(run, g, slot) + readOffset - carry);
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
        if (cut != RunResult::Done)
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
        consumed += carry + got - chunk->carry;
        VENDREL_ASSERT(!ends || chunk->carry == 0); /* the input's last record is routed too */
        if (ends)
            return DrainWriters(p) ? RunResult::Done : Failure(p);
        /* Every record before the carry has been handed out. */
        readSoFar += got;
        if (job->progress && readSoFar >= tellAt) {
            tellAt = tellByChunk ? readSoFar + chunk->size : 0;
            if (!job->progress(job->progressContext, consumed, size)) {
                WaitForRead(p);
                return DrainWriters(p) ? RunResult::Stopped : Failure(p);
            }
        }
        if (posted)
            continue;

        /* The next read could not go ahead: place it now that the carry is
         * known, in the next slot where it fits. */
        unsigned next = (current + 1) % Slots;
        if (g.ring && chunk->carry < g.slotSize) {
            if (!WaitSlotFree(p, next))
                return Failure(p);
            PostRead(p, SlotAt(run, g, next) + chunk->carry, g.slotSize - chunk->carry, chunk->carry, g.piece);
            slot = next;
            readOffset = chunk->carry;
            continue;
        }
        /* Else the whole chunk, once every write is made: the carry at its
         * front, the chunk grown when the carry fills it. */
        if (!DrainWriters(p))
            return Failure(p);
        if (!RollCarry(chunk, run->os, &run->failure, Rest(run)))
            return RunResult::OutOfMemory;
        g = GeometryFor(p);
        for (unsigned i = 0; i < p->writerCount; i++)
            for (unsigned s = 0; s < Slots; s++)
                p->writers[i].postedBySlot[s] = p->writers[i].posted;
        PostRead(p, chunk->block + chunk->carry, (g.ring ? g.slotSize : chunk->size) - chunk->carry, chunk->carry,
                 g.piece);
        slot = 0;
        readOffset = chunk->carry;
    }
}

/* Start a reader (unless the run reads here) and a writer per written
 * output on th; false, with every one started stopped again, when one
 * cannot be had. */
bool StartWorkers(Pipeline* p, const Threads* th)
{
    p->th = th;
    unsigned processors = th->Processors(th->context);
    p->readHere = processors <= 2;
    bool ok = p->readHere || th->StartWorker(th->context, ReadJob, p, &p->reader);
    bool readerUp = ok && !p->readHere;
    unsigned started = 0; /* writers running */
    while (ok && started < p->writerCount) {
        ok = th->StartWorker(th->context, WriteJobRun, &p->writers[started], &p->writers[started].worker);
        started += ok;
    }
    if (ok)
        return true;
    if (readerUp)
        th->StopWorker(th->context, p->reader);
    for (unsigned i = 0; i < started; i++)
        th->StopWorker(th->context, p->writers[i].worker);
    return false;
}

} // namespace

RunResult ReadCycles(RunState* run, const RoutingJob* job, uint64_t size)
{
    static_assert(Slots >= 2, "the reader needs a slot of its own");

    Pipeline p;
    memset((void*)&p, 0, sizeof p);
    p.run = run;
    /* The write jobs' lists, outside the cleared record: only the pieces a
     * run lists are ever touched. */
    WriteJob jobs[2][WriteJobs];
    Output* outs[2] = {&run->out.noMask, &run->out.mask};
    for (Output* out : outs)
        if (out->mode != OutputMode::None) {
            Writer* w = &p.writers[p.writerCount];
            w->pipe = &p;
            w->out = out;
            w->jobs = jobs[p.writerCount++];
        }

    /* The platform's helpers, all of them, or the inline table's. */
    const Threads* th = run->os->threads;
    p.jobCount = WriteJobs;
    if (!th || th->Processors(th->context) < 2 || !StartWorkers(&p, th)) {
        p.jobCount = 1;
        p.inlineTable = Threads{&p.pool, InlineProcessors, InlineStart, InlinePost, InlineWaitDone, InlineStop};
        p.inlined = true;
        bool started = StartWorkers(&p, &p.inlineTable);
        VENDREL_ASSERT(started);
        (void)started;
    }
    const Threads* workers = p.th;

    /* A costly filter is asked by workers of its own beside them. */
    FilterWorkers filterWorkers = {};
    if (!p.inlined && !StartFilterWorkers(&filterWorkers, run, workers, workers->Processors(workers->context))) {
        if (!p.readHere)
            workers->StopWorker(workers->context, p.reader);
        for (unsigned i = 0; i < p.writerCount; i++)
            workers->StopWorker(workers->context, p.writers[i].worker);
        return RunResult::OutOfMemory;
    }
    run->filterWorkers = filterWorkers.count ? &filterWorkers : nullptr;

    Outputs* o = &run->out;
    /* Without a gathered write every record is copied into the stage, and a
     * writer writes each region's copies in one piece. */
    o->stageBelow = run->os->WriteGather ? StagedStretch : (size_t)-1;
    o->handOver = HandOver;
    o->pipeline = &p;
    for (unsigned i = 0; i < p.writerCount; i++)
        NextList(&p, &p.writers[i]);

    RunResult r = Cycles(&p, job, size);
    if (r != RunResult::Done && r != RunResult::Stopped)
        r = NoteResult(&run->failure, r); /* the workers skip what is left */
    if (!p.readHere)
        workers->StopWorker(workers->context, p.reader);
    for (unsigned i = 0; i < p.writerCount; i++)
        workers->StopWorker(workers->context, p.writers[i].worker);
    StopFilterWorkers(&filterWorkers, run);
    run->filterWorkers = nullptr;

    /* The run only gives back its blocks and ends its outputs now: no
     * pointer into this frame may outlive it. */
    o->handOver = nullptr;
    o->pipeline = nullptr;
    return r;
}

} // namespace routing
