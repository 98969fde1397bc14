/*
 * The routing run's state and its cutting loop, shared by routing.cpp and
 * routing_avx2.cpp: the same loop built for SSE2 and, where the compiler
 * targets x86-64 outside Windows, once more for AVX2, chosen per run.
 * The state's types are shared; every function here is internal to each
 * file that includes it, so the two builds never mix.
 */
#ifndef VENDREL_ENGINE_ROUTING_CUT_H
#define VENDREL_ENGINE_ROUTING_CUT_H

#include <string.h>

#include "filter.h"
#include "platform.h"
#include "vendrel.h"

namespace routing {

const size_t NoTextEnd = (size_t)-1;

/* Stretches per gathered write: 1024 is the most one writev takes. On the
 * 1 GiB benchmark corpus (/A+ sends stretches of about 2 KiB to MaskOut)
 * 256 measured the same within this machine's noise (0.96 to 1.22 s for
 * either, medians of 5), so the fewest calls it is. */
const size_t GatherPieces = 1024;

struct Output {
    OutputMode mode;
    FileHandle file;  /* null until opened */
    uint8_t* buffer;  /* null until taken */
    size_t capacity;  /* the chunk size */
    size_t fill;      /* bytes in buffer not yet written; only whole records */
    WritePiece pieces[GatherPieces]; /* gathered stretches, all in the chunk buffer */
    size_t pieceCount;
};

/* A stretch of consecutive records bound for one output, still in the
 * chunk buffer: it is appended as one piece when the destination changes,
 * the cycle ends, or the run finishes. */
struct PendingRun {
    Output* output;
    const uint8_t* start;
    const uint8_t* end;
};

struct Run {
    const Platform* os;
    WriteGatherFn gather; /* null: copy into the output buffers */
    bool wide;            /* cut with CutAndRouteWide */
    PreparedFilter filter;

    FileHandle input;
    uint64_t remaining; /* input bytes not yet read */
    bool lastChunk;     /* set when a read reached the end of the input */

    uint8_t* chunk;
    size_t chunkSize; /* current capacity: grows only for a line that needs it */
    size_t carry;     /* unfinished record at the front of chunk */
    size_t carryText; /* its text length when the text was complete, else NoTextEnd */

    uint8_t* search; /* Substring: the search buffer (chunk size + 1), left unused */
    size_t searchSize;

    Output mask, noMask;
    PendingRun pending;
};

/* The cutting loop built for AVX2 (routing_avx2.cpp); call it only where
 * the processor has AVX2. */
RunResult CutAndRouteWide(Run* run, size_t dataEnd, size_t scanned);

} // namespace routing

namespace {

using namespace routing;

inline bool WriteAll(Run* run, Output* out, const uint8_t* bytes, size_t count)
{
    size_t written = 0;
    return run->os->Write(run->os->context, out->file, bytes, count, &written) &&
           written == count;
}

inline bool WritePieces(Run* run, Output* out)
{
    size_t total = 0, written = 0;
    for (size_t i = 0; i < out->pieceCount; i++)
        total += out->pieces[i].count;
    bool ok = run->gather(run->os->context, out->file, out->pieces, out->pieceCount, &written) &&
              written == total;
    out->pieceCount = 0;
    return ok;
}

/* Before the chunk buffer is overwritten: the gathered stretches go out. */
inline bool WriteGathered(Run* run)
{
    Output* order[2] = {&run->noMask, &run->mask};
    for (Output* out : order)
        if (out->pieceCount && !WritePieces(run, out))
            return false;
    return true;
}

/* Append n bytes of whole records to an output. With a gathered write they
 * join the output's list of stretches. Otherwise the buffer is written only
 * when the bytes would overflow it; a piece larger than the whole buffer is
 * written straight from the chunk buffer after it. */
inline bool Append(Run* run, Output* out, const uint8_t* bytes, size_t n)
{
    if (run->gather) {
        if (out->pieceCount == GatherPieces && !WritePieces(run, out))
            return false;
        out->pieces[out->pieceCount].bytes = bytes;
        out->pieces[out->pieceCount].count = n;
        out->pieceCount++;
        return true;
    }
    if (n <= out->capacity - out->fill) {
        memcpy(out->buffer + out->fill, bytes, n);
        out->fill += n;
        return true;
    }
    if (out->fill) {
        if (!WriteAll(run, out, out->buffer, out->fill))
            return false;
        out->fill = 0;
    }
    if (n > out->capacity)
        return WriteAll(run, out, bytes, n);
    memcpy(out->buffer, bytes, n);
    out->fill = n;
    return true;
}

inline bool FlushPending(Run* run)
{
    PendingRun* p = &run->pending;
    bool ok = true;
    if (p->output && p->output->mode != None)
        ok = Append(run, p->output, p->start, (size_t)(p->end - p->start));
    p->output = nullptr;
    return ok;
}

/* Route one whole record; false when a write failed. */
inline bool Route(Run* run, bool passes, const uint8_t* start, const uint8_t* end)
{
    Output* out = passes ? &run->mask : &run->noMask;
    PendingRun* p = &run->pending;
    if (p->output == out) {
        p->end = end; /* records are consecutive, so the stretch just grows */
        return true;
    }
    if (!FlushPending(run))
        return false;
    p->output = out;
    p->start = start;
    p->end = end;
    return true;
}

/* Whether [p, stop) holds a NUL byte; the bytes up to end may be read.
 * Inline and 16 at a time, for the few bytes before a record's hit: with
 * SameBytes (filter.h) instead of memchr and memcmp calls, the user time
 * of /S=the on the 1 GiB benchmark corpus went from 0.49 and 0.50 s to
 * 0.46 and 0.45 (medians of 5; /S=quartzite 0.29 and 0.28 to 0.31 and
 * 0.30, within the noise). */
inline bool HasNul(const uint8_t* p, const uint8_t* stop, const uint8_t* end)
{
#if defined(__SSE2__)
    const __m128i zero = _mm_setzero_si128();
    for (; end - p >= 16; p += 16) {
        uint32_t nuls = (uint32_t)_mm_movemask_epi8(
            _mm_cmpeq_epi8(_mm_loadu_si128((const __m128i*)p), zero));
        if (stop - p <= 16)
            return (nuls & ((1u << (stop - p)) - 1)) != 0;
        if (nuls)
            return true;
    }
#endif
    for (; p < stop; p++)
        if (*p == 0)
            return true;
    return false;
}

/* The filter's answer for one complete text. The first record of a cycle
 * may begin with carried bytes that this cycle's scan did not see (exact),
 * so Allowed looks at all of its bytes. Substring keeps `hit`, the first
 * occurrence at or after where it last searched (end: none), so a rare
 * pattern costs one search over the chunk, not one per record; a hit
 * counts for the record only when it lies wholly inside the text and no
 * NUL comes before it, which is exactly when the record's search copy (the
 * text up to its first NUL) holds the pattern. */
template <FilterKind Kind, bool Ascii>
inline bool Passes(const PreparedFilter* f, const uint8_t* rec, const uint8_t* textEnd,
                   bool high, bool exact, const uint8_t** hit, const uint8_t* end)
{
    size_t length = (size_t)(textEnd - rec);
    if (Kind == Allowed) {
        if (Ascii && !exact && !high)
            return true;
        return PassesAllowedTable<Ascii>(f, rec, length);
    }
    if (Kind == Length)
        return PassesLengthBounds(f, length);
    if (f->patternHasLineEnd)
        return false;
    const size_t m = f->patternLength;
    if (!*hit || *hit < rec)
        *hit = FindPattern(rec, end, (const uint8_t*)f->pattern, m);
    return *hit <= textEnd && (size_t)(textEnd - *hit) >= m && !HasNul(rec, *hit, end);
}

/* Cut the records of chunk[0, dataEnd) and route the complete ones; roll an
 * unfinished one to the front. The first `scanned` bytes are the carry of
 * the previous cycle, whose text end (if any) is already known.
 *
 * Per 64-byte block, the line-end mask gives two kinds of event: a text end
 * (a CR or LF byte after a text byte, or first in the data) and a record
 * start (a text byte after a CR or LF byte). They alternate, so walking
 * their bits in order cuts every record, with no loop whose length changes
 * with every line. bench/hotpath_bench, whole runs on 64 MiB of the
 * benchmark corpus, against a 16-byte scan per record: /A+ 30.5 -> 29.0 ms,
 * /A+set 36.8 -> 29.4, /S=the 55.4 -> 47.1, /S=quartzite 40.2 -> 34.6,
 * /LN /LX 35.6 -> 31.9 (about 8 ms of each is the input's copy). */
template <FilterKind Kind, bool Ascii>
inline RunResult CutAndRoute(Run* run, size_t dataEnd, size_t scanned)
{
    uint8_t* const base = run->chunk;
    const uint8_t* const end = base + dataEnd;
    const uint8_t* rec = base;   /* the record being cut */
    const uint8_t* textEnd = end; /* its text's end, once inEnd */
    const uint8_t* hit = nullptr; /* Substring: not searched yet */
    bool inEnd = run->carryText != NoTextEnd; /* past the text, in its line end */
    bool exact = scanned != 0; /* the record holds bytes this scan did not see */
    bool high = false;         /* Ascii: a byte of 0x80 or above in the text so far */
    if (inEnd)
        textEnd = base + run->carryText;
    run->carry = 0;
    run->carryText = NoTextEnd;

    /* Whether the byte before the block is a CR or LF: the carry ends in its
     * line end when inEnd, in its text otherwise. */
    uint64_t before = inEnd ? 1 : 0;
    for (const uint8_t* block = base + scanned; block < end; block += 64) {
        size_t n = (size_t)(end - block) < 64 ? (size_t)(end - block) : 64;
        uint64_t tops = 0;
        uint64_t ends = LineEndMask<Ascii>(block, n, &tops);
        uint64_t valid = n == 64 ? ~0ull : (1ull << n) - 1;
        uint64_t follows = ends << 1 | before; /* bit i: byte i - 1 is CR or LF */
        uint64_t events = (ends & ~follows) | (~ends & follows & valid);
        before = ends >> 63;
        unsigned from = 0; /* where the current text's part of this block begins */
        while (events) {
            unsigned at = (unsigned)__builtin_ctzll(events);
            events &= events - 1;
            if (!inEnd) {
                if (Ascii && (tops & ((1ull << at) - 1) & ~((1ull << from) - 1)))
                    high = true;
                textEnd = block + at;
                inEnd = true;
                continue;
            }
            const uint8_t* next = block + at;
            if (!Route(run, Passes<Kind, Ascii>(&run->filter, rec, textEnd, high, exact, &hit, end),
                       rec, next))
                return OutputNotWritten;
            rec = next;
            inEnd = false;
            high = exact = false;
            from = at;
        }
        if (Ascii && !inEnd && (tops & ~((1ull << from) - 1)))
            high = true;
    }

    if (rec < end) {
        if (!run->lastChunk) {
            if (inEnd)
                run->carryText = (size_t)(textEnd - rec);
            goto unfinished;
        }
        if (!inEnd)
            textEnd = end; /* the final record, without a line end */
        if (!Route(run, Passes<Kind, Ascii>(&run->filter, rec, textEnd, high, exact, &hit, end),
                   rec, end))
            return OutputNotWritten;
    }
    if (!FlushPending(run) || (run->gather && !WriteGathered(run)))
        return OutputNotWritten;
    return Done;

unfinished:
    /* The pending stretch lies before rec and must leave the buffer before
     * the roll overwrites it. */
    if (!FlushPending(run) || (run->gather && !WriteGathered(run)))
        return OutputNotWritten;
    run->carry = (size_t)(end - rec);
    memmove(base, rec, run->carry);
    return Done;
}

/* The loop for the run's filter. Each file that includes this header gets
 * its own copies, compiled for its own instruction set. */
inline RunResult CutAndRouteByKind(Run* run, size_t dataEnd, size_t scanned)
{
    switch (run->filter.kind) {
    case Allowed:
        if (run->filter.asciiRange)
            return CutAndRoute<Allowed, true>(run, dataEnd, scanned);
        return CutAndRoute<Allowed, false>(run, dataEnd, scanned);
    case Substring:
        return CutAndRoute<Substring, false>(run, dataEnd, scanned);
    case Length:
        return CutAndRoute<Length, false>(run, dataEnd, scanned);
    }
    return CutAndRoute<Length, false>(run, dataEnd, scanned);
}

} // namespace

#endif
