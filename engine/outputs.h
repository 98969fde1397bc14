/*
 * The output side of a run: records handed to MaskOut or NoMaskOut are
 * gathered into stretches and appended to each output's list of pieces,
 * which the cycles hand to the output's writer (pipeline.cpp); the writer
 * writes them in order, NoMaskOut's last ones before MaskOut's.
 *
 * Where the platform has a gathered write, a long stretch is a piece
 * straight from the chunk buffer and short ones are copied into the
 * output's buffer first, behind each other, as one piece. Otherwise every
 * stretch is copied there, and each cycle's copies go out in one Write.
 *
 * The types are shared by the SSE2 and AVX2 builds of the cutting loops;
 * the functions are internal to each file that includes this header.
 */
#ifndef VENDREL_ENGINE_OUTPUTS_H
#define VENDREL_ENGINE_OUTPUTS_H

#include <string.h>

#include "checks.h"
#include "failure.h"
#include "counts.h"
#include "platform.h"
#include "tuning.h"
#include "vendrel.h"

namespace routing {

struct Outputs;
struct Output;

/* Hands an output's listed pieces on (the pipeline's writers); false when
 * the run has failed. */
typedef bool (*HandOverFn)(Outputs* outputs, Output* out);

struct Output {
    OutputMode mode;
    FileRole role;    /* MaskOut or NoMaskOut, as the report names it */
    FileHandle file;  /* null until opened */
    uint8_t* buffer;  /* the output's block, null until taken */
    size_t capacity;  /* its size: the chunk size */
    /* Where records are copied: one region of the block per slot of the
     * chunk, or the whole block (pipeline.cpp). */
    uint8_t* stage;
    size_t stageSize;
    size_t fill;      /* bytes staged in this cycle's region */
    WritePiece* pieces; /* listed stretches, in the chunk buffer or staged: the writer's next job */
    size_t pieceCapacity;
    size_t pieceCount;
    RunReport::Count count; /* records and bytes handed to it (dropped too, for None) */
};

/* Consecutive records bound for one output, still in the chunk buffer: it
 * is appended as one piece when the destination changes or the cycle ends. */
struct Stretch {
    Output* output; /* null: none yet */
    const uint8_t* start;
    const uint8_t* end;
    uint64_t records; /* how many records [start, end) holds */
};

struct Outputs {
    const Platform* os;
    FirstFailure* failure; /* the run's: a failed write is noted there */
    size_t stageBelow;     /* stretches shorter than this are copied into the stage */
    HandOverFn handOver;   /* a full list goes to the writer */
    void* pipeline;        /* handOver's own state */
    Output mask, noMask;
    Stretch pending;
};

} // namespace routing

namespace {

using namespace routing;

/* A write that failed or came up short is noted as the run's failure. */
inline bool WriteNoted(Outputs* o, Output* out, bool ok, size_t written, size_t count)
{
    if (ok && written == count)
        return true;
    NoteFailure(o->failure, RunResult::OutputNotWritten, RunStep::Write, out->role, ok ? CallEnd::Short : CallEnd::Failed);
    return false;
}

inline bool WriteAll(Outputs* o, Output* out, const uint8_t* bytes, size_t count)
{
    size_t written = 0;
    bool ok = o->os->Write(o->os->context, out->file, bytes, count, &written);
    return WriteNoted(o, out, ok, written, count);
}

/* Pieces out in order as one stream: in one gathered write where the
 * platform has it, else one Write each (the pipeline's writers). */
inline bool WriteList(Outputs* o, Output* out, const WritePiece* pieces, size_t count)
{
    const Platform* os = o->os;
    if (os->WriteGather) {
        size_t total = 0, written = 0;
        for (size_t i = 0; i < count; i++)
            total += pieces[i].count;
        bool ok = os->WriteGather(os->context, out->file, pieces, count, &written);
        return WriteNoted(o, out, ok, written, total);
    }
    for (size_t i = 0; i < count; i++)
        if (!WriteAll(o, out, (const uint8_t*)pieces[i].bytes, pieces[i].count))
            return false;
    return true;
}

/* Append n bytes of whole records to an output's list of stretches: a
 * short stretch is copied into the stage behind the previous short ones and
 * joins their piece, a long one (or one the stage has no room for) is its
 * own piece in the chunk buffer. A full list goes to the writer first. */
inline bool Append(Outputs* o, Output* out, const uint8_t* bytes, size_t n)
{
    if (out->pieceCount == out->pieceCapacity && !o->handOver(o, out))
        return false;
    /* The staged copies of a cycle fit: they are records of the chunk,
     * never more than the stage unless the chunk grew. */
    if (n < o->stageBelow && n <= out->stageSize - out->fill) {
        uint8_t* copy = out->stage + out->fill;
        memcpy(copy, bytes, n);
        out->fill += n;
        /* The last piece ends where this copy begins: one piece. (A piece of
         * the chunk can end there only if the two blocks touch, and then its
         * bytes run on into the copy in order all the same.) */
        WritePiece* last = out->pieceCount ? &out->pieces[out->pieceCount - 1] : nullptr;
        if (last && (const uint8_t*)last->bytes + last->count == copy) {
            last->count += n;
            return true;
        }
        bytes = copy;
    }
    out->pieces[out->pieceCount].bytes = bytes;
    out->pieces[out->pieceCount].count = n;
    out->pieceCount++;
    return true;
}

/* Append the pending stretch (dropped for a None output), counted either
 * way. */
inline bool AppendPending(Outputs* o)
{
    Stretch* p = &o->pending;
    bool ok = true;
    if (p->output) {
        size_t n = (size_t)(p->end - p->start);
        p->output->count.records += p->records;
        p->output->count.bytes += n;
        if (p->output->mode != OutputMode::None)
            ok = Append(o, p->output, p->start, n);
    }
    p->output = nullptr;
    return ok;
}

/* Hand `records` consecutive whole records [start, end) with one answer to
 * the output it names; false when a write failed. */
inline bool RouteCounted(Outputs* o, bool passes, const uint8_t* start, const uint8_t* end, uint64_t records)
{
    Output* out = passes ? &o->mask : &o->noMask;
    Stretch* p = &o->pending;
    if (p->output == out) {
        p->end = end; /* records are consecutive, so the stretch just grows */
        p->records += records;
        return true;
    }
    if (!AppendPending(o))
        return false;
    p->output = out;
    p->start = start;
    p->end = end;
    p->records = records;
    return true;
}

/* Hand one whole record to the output its answer names. */
inline bool Route(Outputs* o, bool passes, const uint8_t* start, const uint8_t* end)
{
    return RouteCounted(o, passes, start, end, 1);
}

/* Hand a stretch of whole records with one answer (the sparse loop's
 * stretches between exceptions) to its output, counted (counts.h). */
inline bool RouteRecords(Outputs* o, bool passes, const uint8_t* start, const uint8_t* end)
{
    if (start == end)
        return true;
    return RouteCounted(o, passes, start, end, 1 + CountRecordStarts(start, end));
}

} // namespace

#endif
