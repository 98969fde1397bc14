/*
 * The two cutting loops, included by cut_loops.cpp and cut_loops_avx2.cpp:
 * the same loops built for SSE2 and, where the compiler targets x86-64
 * outside Windows, once more for AVX2, chosen per run (cut_loops.cpp; the
 * run's state is run_state.h). A sparse loop serves the filters whose
 * answer is nearly always the same: it asks the filter's rule for the
 * exceptions alone. A dense one cuts every record and asks the rule about
 * each. The loops know no filter rule: each comes from its own file
 * (filter_*.h).
 * Every function here is internal to each file that includes it, so the
 * two builds never mix.
 */
#ifndef VENDREL_ENGINE_CUT_LOOPS_H
#define VENDREL_ENGINE_CUT_LOOPS_H

#include "filter_allowed.h"
#include "filter_length.h"
#include "filter_list.h"
#include "filter_regex.h"
#include "filter_substring.h"
#include "line_ends.h"
#include "outputs.h"
#include "run_state.h"
#include "tuning.h"


namespace {

using namespace routing;

/* End a cycle whose unfinished record (if any) is [from, end): every record
 * before it goes to its output, and it is the chunk's carry, left where it
 * is (the cycles place it before the next read). */
inline RunResult EndCycle(RunState* run, const uint8_t* from, const uint8_t* end)
{
    EndCycle(&run->chunk, from, end);
    return AppendPending(&run->out) ? RunResult::Done : RunResult::OutputNotWritten;
}

/* Cut the records of data[0, dataEnd), ask the rule about each and route
 * the complete ones; an unfinished one is the carry. The first
 * `scanned` bytes are the carry of the previous cycle, whose text end (if
 * any) is already known.
 *
 * Per 64-byte block, the line-end mask gives two kinds of event: a text end
 * (a CR or LF byte after a text byte, or first in the data) and a record
 * start (a text byte after a CR or LF byte). They alternate, so walking
 * their bits in order cuts every record, with no loop whose length changes
 * with every line. (Measured against a scan per record and against listing
 * the events first: bench/designs.md, "Measurements moved out of the code".) */
template <class Rule>
inline RunResult CutAndRouteDense(RunState* run, size_t dataEnd, size_t scanned)
{
    const PreparedFilter* f = &run->filter;
    uint8_t* const base = run->chunk.data;
    const uint8_t* const end = base + dataEnd;
    const uint8_t* rec = base;   /* the record being cut */
    const uint8_t* textEnd = end; /* its text's end, once inEnd */
    bool inEnd = run->chunk.carryText != NoTextEnd; /* past the text, in its line end */
    if (inEnd)
        textEnd = base + run->chunk.carryText;
    run->chunk.carryText = NoTextEnd;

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
                return RunResult::OutputNotWritten;
            rec = next;
            inEnd = false;
        }
    }

    if (rec < end && run->lastChunk) {
        if (!inEnd)
            textEnd = end; /* the final record, without a line end */
        if (!Route(&run->out, Rule::Passes(f, rec, (size_t)(textEnd - rec)), rec, end))
            return RunResult::OutputNotWritten;
        rec = end;
    }
    if (rec < end && inEnd)
        run->chunk.carryText = (size_t)(textEnd - rec);
    return EndCycle(run, rec, end);
}

/* The sparse loop, for filters whose answer is almost always the same
 * (Rule::usual): it asks the rule for the next exception alone and cuts
 * just the record that holds it; each stretch between them goes out whole
 * with the usual answer.
 *
 * The data is cut at the start of its last record (LastRecordStart) unless
 * the input ends with it; that record is the carry, looked at again, whole,
 * after the next read.
 *
 * (Measured against cutting every record: bench/designs.md, "Measurements
 * moved out of the code".) */
template <class Rule>
inline RunResult CutAndRouteSparse(RunState* run, size_t dataEnd)
{
    const PreparedFilter* f = &run->filter;
    uint8_t* const base = run->chunk.data;
    const uint8_t* const end = base + dataEnd;
    const uint8_t* const limit = run->lastChunk ? end : LastRecordStart(base, end);

    const uint8_t* pos = base; /* where the next record begins */
    while (pos < limit) {
        const uint8_t* at = Rule::NextException(f, pos, limit);
        if (at == limit) {
            if (!RouteRecords(&run->out, Rule::usual, pos, limit))
                return RunResult::OutputNotWritten;
            break;
        }
        const uint8_t* start = RecordStart(base, pos, at);
        const uint8_t* next = PastLineEnds(FindLineEnd(Rule::ExceptionEnd(f, at), limit), limit);
        bool passes = Rule::ExceptionPasses(f, start, at, end);
        if ((start > pos && !RouteRecords(&run->out, Rule::usual, pos, start)) ||
            !Route(&run->out, passes, start, next))
            return RunResult::OutputNotWritten;
        pos = next;
    }
    return EndCycle(run, limit, end);
}

/* The loop for a rule: the sparse one where its exceptions are rare. */
template <class Rule>
inline RunResult CutAndRouteWith(RunState* run, size_t dataEnd, size_t scanned)
{
    if constexpr (Rule::findsExceptions)
        if (Rule::ExceptionsAreRare(&run->filter))
            return CutAndRouteSparse<Rule>(run, dataEnd);
    RunResult result = CutAndRouteDense<Rule>(run, dataEnd, scanned);
    /* An answer lost for want of memory may have sent a record to the
     * wrong output: the run fails, and so changes no file. */
    if (result == RunResult::Done && Rule::LostAnswer(&run->filter))
        return Fail(run, RunResult::OutOfMemory, RunStep::Memory, FileRole::None, CallEnd::Short, (uint64_t)RegexMemory);
    return result;
}

/* The loop for the run's filter. Each file that includes this header gets
 * its own copies, compiled for its own instruction set. */
inline RunResult CutAndRouteByKind(RunState* run, size_t dataEnd, size_t scanned)
{
#define VENDREL_RULE_CALL(kind, Rule) CutAndRouteWith<Rule>(run, dataEnd, scanned)
    VENDREL_WITH_RULE(RuleKind(run->filter.kind));
#undef VENDREL_RULE_CALL
}

} // namespace

#endif
