/*
 * The routing run's state and its two cutting loops, shared by routing.cpp
 * and cut_loops_avx2.cpp: the same loops built for SSE2 and, where the
 * compiler targets x86-64 outside Windows, once more for AVX2, chosen per
 * run. A sparse loop serves the filters whose answer is nearly always the
 * same: it asks the filter's rule for the exceptions alone. A dense one
 * cuts every record and asks the rule about each. The loops know no
 * filter rule: each comes from its own file (filter_*.h).
 * The state's types are shared; every function here is internal to each
 * file that includes it, so the two builds never mix.
 */
#ifndef VENDREL_ENGINE_CUT_LOOPS_H
#define VENDREL_ENGINE_CUT_LOOPS_H

#include "filter.h"
#include "filter_allowed.h"
#include "filter_length.h"
#include "filter_substring.h"
#include "line_ends.h"
#include "outputs.h"
#include "platform.h"
#include "vendrel.h"

namespace routing {

const size_t NoTextEnd = (size_t)-1;

struct RunState {
    const Platform* os;
    bool wide; /* cut with CutAndRouteWide */
    PreparedFilter filter;

    FileHandle input;
    bool stream;        /* the input's size is unknown (UnknownSize): read until a read is short */
    uint64_t remaining; /* input bytes not yet read (not kept for a stream) */
    bool lastChunk;     /* set when a read reached the end of the input */

    uint8_t* chunk;
    size_t chunkSize; /* current capacity: grows only for a line that needs it */
    size_t carry;     /* unfinished record at the front of chunk */
    size_t carryText; /* dense loop: its text length when the text was complete, else NoTextEnd */

    uint8_t* search; /* Substring: the search buffer (chunk size + 1), left unused */
    size_t searchSize;

    Outputs out;
};

/* The cutting loops built for AVX2 (cut_loops_avx2.cpp); call it only where
 * the processor has AVX2. */
RunResult CutAndRouteWide(RunState* run, size_t dataEnd, size_t scanned);

} // namespace routing

namespace {

using namespace routing;

/* Cut the records of chunk[0, dataEnd), ask the rule about each and route
 * the complete ones; roll an unfinished one to the front. The first
 * `scanned` bytes are the carry of the previous cycle, whose text end (if
 * any) is already known.
 *
 * Per 64-byte block, the line-end mask gives two kinds of event: a text end
 * (a CR or LF byte after a text byte, or first in the data) and a record
 * start (a text byte after a CR or LF byte). They alternate, so walking
 * their bits in order cuts every record, with no loop whose length changes
 * with every line. bench/hotpath_bench, whole runs on 64 MiB of the
 * benchmark corpus, against a 16-byte scan per record: /LN /LX 35.6 ->
 * 31.9 ms (about 8 ms of it is the input's copy). Listing a window's
 * events first, eight bit positions a step, and routing only where the
 * answer changes measured slower (27 -> 33 ms). */
template <class Rule>
inline RunResult CutAndRouteDense(RunState* run, size_t dataEnd, size_t scanned)
{
    const PreparedFilter* f = &run->filter;
    uint8_t* const base = run->chunk;
    const uint8_t* const end = base + dataEnd;
    const uint8_t* rec = base;   /* the record being cut */
    const uint8_t* textEnd = end; /* its text's end, once inEnd */
    bool inEnd = run->carryText != NoTextEnd; /* past the text, in its line end */
    if (inEnd)
        textEnd = base + run->carryText;
    run->carryText = NoTextEnd;

    /* Whether the byte before the block is a CR or LF: the carry ends in its
     * line end when inEnd, in its text otherwise. */
    uint64_t before = inEnd ? 1 : 0;
    for (const uint8_t* block = base + scanned; block < end; block += 64) {
        size_t n = (size_t)(end - block) < 64 ? (size_t)(end - block) : 64;
        uint64_t ends = LineEndMask(block, n);
        uint64_t valid = n == 64 ? ~0ull : (1ull << n) - 1;
        uint64_t follows = ends << 1 | before; /* bit i: byte i - 1 is CR or LF */
        uint64_t events = (ends & ~follows) | (~ends & follows & valid);
        before = ends >> 63;
        while (events) {
            unsigned at = (unsigned)__builtin_ctzll(events);
            events &= events - 1;
            if (!inEnd) {
                textEnd = block + at;
                inEnd = true;
                continue;
            }
            const uint8_t* next = block + at;
            if (!Route(&run->out, Rule::Passes(f, rec, (size_t)(textEnd - rec)), rec, next))
                return OutputNotWritten;
            rec = next;
            inEnd = false;
        }
    }

    if (rec < end && run->lastChunk) {
        if (!inEnd)
            textEnd = end; /* the final record, without a line end */
        if (!Route(&run->out, Rule::Passes(f, rec, (size_t)(textEnd - rec)), rec, end))
            return OutputNotWritten;
        rec = end;
    }
    if (rec < end && inEnd)
        run->carryText = (size_t)(textEnd - rec);
    return RollUnfinished(&run->out, base, rec, end, &run->carry) ? Done : OutputNotWritten;
}

/* The sparse loop, for filters whose answer is almost always the same
 * (Rule::usual): it asks the rule for the next exception alone and cuts
 * just the record that holds it; each stretch between them goes out whole
 * with the usual answer.
 *
 * The chunk is cut at the start of its last record (LastRecordStart) unless
 * the input ends with it; that record is rolled to the front and looked at
 * again, whole, after the next read.
 *
 * bench/hotpath_bench, whole runs on 64 MiB, against cutting every record:
 * /A+ 22.4 -> 15.9 ms, /S=quartzite 25.7 -> 16.6, /S=the 33.4 -> 35.6 (a
 * hit in two records of three: it stays about the same). */
template <class Rule>
inline RunResult CutAndRouteSparse(RunState* run, size_t dataEnd)
{
    const PreparedFilter* f = &run->filter;
    uint8_t* const base = run->chunk;
    const uint8_t* const end = base + dataEnd;
    const uint8_t* const limit = run->lastChunk ? end : LastRecordStart(base, end);

    const uint8_t* pos = base; /* where the next record begins */
    while (pos < limit) {
        const uint8_t* at = Rule::NextException(f, pos, limit);
        if (at == limit) {
            if (!Route(&run->out, Rule::usual, pos, limit))
                return OutputNotWritten;
            break;
        }
        const uint8_t* start = RecordStart(base, pos, at);
        const uint8_t* next = PastLineEnds(FindLineEnd(Rule::ExceptionEnd(f, at), limit), limit);
        bool passes = Rule::ExceptionPasses(f, start, at, end);
        if ((start > pos && !Route(&run->out, Rule::usual, pos, start)) ||
            !Route(&run->out, passes, start, next))
            return OutputNotWritten;
        pos = next;
    }
    return RollUnfinished(&run->out, base, limit, end, &run->carry) ? Done : OutputNotWritten;
}

/* The loop for a rule: the sparse one where its exceptions are rare. */
template <class Rule>
inline RunResult CutAndRouteWith(RunState* run, size_t dataEnd, size_t scanned)
{
    if constexpr (Rule::findsExceptions)
        if (Rule::ExceptionsAreRare(&run->filter))
            return CutAndRouteSparse<Rule>(run, dataEnd);
    return CutAndRouteDense<Rule>(run, dataEnd, scanned);
}

/* The loop for the run's filter. Each file that includes this header gets
 * its own copies, compiled for its own instruction set. */
inline RunResult CutAndRouteByKind(RunState* run, size_t dataEnd, size_t scanned)
{
    switch (run->filter.kind) {
    case Allowed:
        return CutAndRouteWith<AllowedRule>(run, dataEnd, scanned);
    case Substring:
        return CutAndRouteWith<SubstringRule>(run, dataEnd, scanned);
    case Length:
        break;
    }
    return CutAndRouteWith<LengthRule>(run, dataEnd, scanned);
}

} // namespace

#endif
