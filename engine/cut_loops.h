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
#include "filter_workers.h"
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

/* Where a cut stands: the record being cut and, once inEnd (past its
 * text, in its line end), its text's end. */
struct CutPlace {
    const uint8_t* rec;
    const uint8_t* textEnd;
    bool inEnd;
};

/* Walk the records of [from, end) on from the place: onRecord(rec, textEnd,
 * next) for every record that the start of the next one ends, stopping
 * when it answers false (then false). The place is where the walk stands
 * at end.
 *
 * Per 64-byte block, the line-end mask gives two kinds of event: a text end
 * (a CR or LF byte after a text byte, or first in the data) and a record
 * start (a text byte after a CR or LF byte). They alternate, so walking
 * their bits in order cuts every record, with no loop whose length changes
 * with every line. (Measured against a scan per record and against listing
 * the events first: bench/designs.md, "Measurements moved out of the code".) */
template <class OnRecord>
inline bool WalkRecords(CutPlace* place, const uint8_t* from, const uint8_t* end, OnRecord onRecord)
{
    const uint8_t* rec = place->rec;
    const uint8_t* textEnd = place->textEnd;
    bool inEnd = place->inEnd;
    /* Whether the byte before the block is a CR or LF: the record so far
     * ends in its line end when inEnd, in its text otherwise. */
    uint64_t before = inEnd ? 1 : 0;
    for (const uint8_t* block = from; block < end; block += 64) {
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
            if (!onRecord(rec, textEnd, next))
                return false;
            rec = next;
            inEnd = false;
        }
    }
    *place = CutPlace{rec, textEnd, inEnd};
    return true;
}

/* Cut the records of data[0, dataEnd), route the complete ones by
 * answer(text, length) and leave an unfinished one as the carry. The first
 * `scanned` bytes are the carry of the previous cycle, whose text end (if
 * any) is already known. */
template <class Answer>
inline RunResult CutAndRouteDenseBy(RunState* run, size_t dataEnd, size_t scanned, Answer answer)
{
    uint8_t* const base = run->chunk.data;
    const uint8_t* const end = base + dataEnd;
    CutPlace place = {base, end, run->chunk.carryText != NoTextEnd};
    if (place.inEnd)
        place.textEnd = base + run->chunk.carryText;
    run->chunk.carryText = NoTextEnd;

    if (!WalkRecords(&place, base + scanned, end, [&](const uint8_t* rec, const uint8_t* textEnd, const uint8_t* next) {
            return Route(&run->out, answer(rec, (size_t)(textEnd - rec)), rec, next);
        }))
        return RunResult::OutputNotWritten;

    const uint8_t* rec = place.rec;
    if (rec < end && run->lastChunk) {
        const uint8_t* textEnd = place.inEnd ? place.textEnd : end; /* the final record, maybe without a line end */
        if (!Route(&run->out, answer(rec, (size_t)(textEnd - rec)), rec, end))
            return RunResult::OutputNotWritten;
        rec = end;
    }
    if (rec < end && place.inEnd)
        run->chunk.carryText = (size_t)(place.textEnd - rec);
    return EndCycle(run, rec, end);
}

/* The dense loop: every record cut and its rule asked, here. */
template <class Rule>
inline RunResult CutAndRouteDense(RunState* run, size_t dataEnd, size_t scanned)
{
    const PreparedFilter* f = &run->filter;
    return CutAndRouteDenseBy(run, dataEnd, scanned,
                              [f](const uint8_t* text, size_t length) { return Rule::Passes(f, text, length); });
}

/* Whether a rule's answers cost far more than cutting its records: its
 * optional member `static constexpr bool costly` (false without one). */
template <class Rule, class = void>
struct CostlyRule {
    static constexpr bool value = false;
};
template <class Rule>
struct CostlyRule<Rule, decltype((void)Rule::costly)> {
    static constexpr bool value = Rule::costly;
};

/* Whether a rule makes each filter worker a copy of its prepared part: its
 * optional member
 *   RunResult Copy(const PreparedFilter* f, const Platform*, PreparedFilter* copy)
 * (Done, or OutOfMemory with copy->missingBlock; Release gives a copy back).
 * Without one the workers share the cutter's, which the rule only reads. */
template <class Rule, class = void>
struct CopyingRule {
    static constexpr bool value = false;
};
template <class Rule>
struct CopyingRule<Rule, decltype((void)&Rule::Copy)> {
    static constexpr bool value = true;
};

template <class Rule>
inline RunResult CopyForWorker(const PreparedFilter* f, const Platform* os, PreparedFilter* copy)
{
    if constexpr (CopyingRule<Rule>::value)
        return Rule::Copy(f, os, copy);
    (void)os;
    *copy = *f;
    return RunResult::Done;
}

template <class Rule>
inline void ReleaseWorkerCopy(const Platform* os, PreparedFilter* copy)
{
    if constexpr (CopyingRule<Rule>::value)
        Rule::Release(os, copy);
    (void)os;
    (void)copy;
}

/* Whether the run's rule takes the dense loop and is costly: then the
 * filter workers ask it (filter_workers.h). */
template <class Rule>
inline bool WantsWorkers(const PreparedFilter* f)
{
    if constexpr (!CostlyRule<Rule>::value)
        return false;
    if constexpr (Rule::findsExceptions)
        if (Rule::ExceptionsAreRare(f))
            return false;
    (void)f;
    return true;
}

/* A filter worker's job: the answers for the range's records, in order
 * (filter_workers.h says which), cut as the dense loop cuts them. */
template <class Rule>
void DecideRange(FilterRange* r)
{
    const PreparedFilter* f = r->filter;
    uint8_t* const answers = r->answers;
    size_t n = 0;
    CutPlace place = {r->begin, r->textEnd ? r->textEnd : r->end, r->textEnd != nullptr};
    WalkRecords(&place, r->scanFrom, r->end, [&](const uint8_t* rec, const uint8_t* textEnd, const uint8_t*) {
        answers[n++] = Rule::Passes(f, rec, (size_t)(textEnd - rec));
        return true;
    });
    if (place.rec < r->end && (r->closes || r->lastChunk)) {
        VENDREL_ASSERT(place.inEnd || !r->closes); /* a record starts at end: this one's line end is there */
        const uint8_t* textEnd = place.inEnd ? place.textEnd : r->end;
        answers[n++] = Rule::Passes(f, place.rec, (size_t)(textEnd - place.rec));
    }
    r->count = n;
}

/* The dense loop with the filter workers: the cycle's data is cut into
 * ranges at record starts, the workers answer for the records of each,
 * and the cut then routes every record by its answer, in order. Data too
 * short to share, or too long for the answers' block, is asked here. */
template <class Rule>
inline RunResult CutAndRouteShared(RunState* run, size_t dataEnd, size_t scanned)
{
    FilterWorkers* fw = run->filterWorkers;
    size_t wanted = dataEnd / FilterRangeBytes();
    if (wanted > fw->count + 1)
        wanted = fw->count + 1;
    if (wanted < 2 || dataEnd / 2 + 2 * wanted > fw->answersSize)
        return CutAndRouteDense<Rule>(run, dataEnd, scanned);

    uint8_t* const base = run->chunk.data;
    const uint8_t* const end = base + dataEnd;
    const uint8_t* const scanFrom = base + scanned;
    FilterRange* first = &fw->ranges[0];
    *first = FilterRange{};
    first->filter = &run->filter;
    first->decide = DecideRange<Rule>;
    first->begin = base;
    first->scanFrom = scanFrom;
    first->textEnd = run->chunk.carryText != NoTextEnd ? base + run->chunk.carryText : nullptr;
    first->answers = fw->answers;
    unsigned ranges = 1;
    for (unsigned i = 1; i < wanted; i++) {
        /* The next record start at or past the even share's bound (never
         * inside the carry, which holds none). */
        const uint8_t* bound = base + dataEnd / wanted * i;
        if (bound < scanFrom)
            bound = scanFrom;
        const uint8_t* start = PastLineEnds(FindLineEnd(bound, end), end);
        FilterRange* before = &fw->ranges[ranges - 1];
        if (start >= end || start <= before->begin)
            continue;
        before->end = start;
        before->closes = true;
        FilterRange* r = &fw->ranges[ranges];
        *r = *first;
        r->begin = r->scanFrom = start;
        r->textEnd = nullptr;
        r->filter = &fw->filters[ranges - 1]; /* the worker's own copy */
        r->answers = fw->answers + (size_t)(start - base) / 2 + 2 * ranges;
        ranges++;
    }
    FilterRange* last = &fw->ranges[ranges - 1];
    last->end = end;
    last->closes = false;
    last->lastChunk = run->lastChunk;
    DecideRanges(fw, ranges);

    unsigned at = 0; /* the range of the next answer */
    size_t next = 0;  /* its answer there */
    RunResult result = CutAndRouteDenseBy(run, dataEnd, scanned, [&](const uint8_t*, size_t) {
        while (next == fw->ranges[at].count) {
            at++;
            next = 0;
            VENDREL_ASSERT(at < ranges); /* the ranges answered every record the cut routes */
        }
        return fw->ranges[at].answers[next++] != 0;
    });
    /* ...and no more. */
    size_t unused = fw->ranges[at].count - next;
    for (unsigned i = at + 1; i < ranges; i++)
        unused += fw->ranges[i].count;
    VENDREL_ASSERT(result != RunResult::Done || unused == 0);
    (void)unused;
    return result;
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

/* Whether an answer was lost for want of memory, here or in a worker. */
template <class Rule>
inline bool LostAnAnswer(const RunState* run)
{
    if (Rule::LostAnswer(&run->filter))
        return true;
    if (const FilterWorkers* fw = run->filterWorkers)
        for (unsigned i = 0; i < fw->count; i++)
            if (Rule::LostAnswer(&fw->filters[i]))
                return true;
    return false;
}

/* The loop for a rule: the sparse one where its exceptions are rare, the
 * filter workers' where it is costly and they are there. */
template <class Rule>
inline RunResult CutAndRouteLoop(RunState* run, size_t dataEnd, size_t scanned)
{
    if constexpr (Rule::findsExceptions)
        if (Rule::ExceptionsAreRare(&run->filter))
            return CutAndRouteSparse<Rule>(run, dataEnd);
    if (CostlyRule<Rule>::value && run->filterWorkers)
        return CutAndRouteShared<Rule>(run, dataEnd, scanned);
    return CutAndRouteDense<Rule>(run, dataEnd, scanned);
}

template <class Rule>
inline RunResult CutAndRouteWith(RunState* run, size_t dataEnd, size_t scanned)
{
    RunResult result = CutAndRouteLoop<Rule>(run, dataEnd, scanned);
    /* An answer lost for want of memory may have sent a record to the
     * wrong output: the run fails, and so changes no file. */
    if (result == RunResult::Done && LostAnAnswer<Rule>(run))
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

/* Whether the run's rule wants the filter workers. */
inline bool WantsWorkersByKind(const RunState* run)
{
#define VENDREL_RULE_CALL(kind, Rule) WantsWorkers<Rule>(&run->filter)
    VENDREL_WITH_RULE(RuleKind(run->filter.kind));
#undef VENDREL_RULE_CALL
}

inline RunResult CopyForWorkerByKind(const RunState* run, PreparedFilter* copy)
{
#define VENDREL_RULE_CALL(kind, Rule) CopyForWorker<Rule>(&run->filter, run->os, copy)
    VENDREL_WITH_RULE(RuleKind(run->filter.kind));
#undef VENDREL_RULE_CALL
}

inline void ReleaseWorkerCopyByKind(const RunState* run, PreparedFilter* copy)
{
#define VENDREL_RULE_CALL(kind, Rule) ReleaseWorkerCopy<Rule>(run->os, copy)
    VENDREL_WITH_RULE(RuleKind(run->filter.kind));
#undef VENDREL_RULE_CALL
}

} // namespace

#endif
