/*
 * Filter workers: where the filter's answers cost far more than cutting
 * the records (a rule whose `costly` is true, served by the dense loop),
 * the cutter hands each cycle's data out in ranges of whole records to
 * helper threads, which ask the rule about every record of their range and
 * note each answer in order in a plain array; the cutter takes the first
 * range itself. Then it cuts the cycle as always, routing each record by
 * the answer noted for it, so records still go out in input order, and
 * Stop and progress come between cycles as before.
 *
 * The workers are the platform's helper threads, started beside the
 * pipeline's reader and writers (pipeline.cpp): one for each processor
 * past two, and one on two processors, where the cutter reads and the
 * asking is still the work that waits (measured: bench/designs.md, "Filter
 * workers on two processors"). Without threads, on one processor, or where
 * none can be started, the dense loop asks every record on the cutter's
 * thread, as before. The answers' block is had with
 * the run's other blocks; a cycle whose data outgrows it (a chunk grown
 * for a long record) is asked on the cutter's thread too.
 */
#ifndef VENDREL_ENGINE_FILTER_WORKERS_H
#define VENDREL_ENGINE_FILTER_WORKERS_H

#include <stddef.h>
#include <stdint.h>

#include "filter.h"
#include "threads.h"
#include "tuning.h"

namespace routing {

struct RunState;
struct FilterRange;

/* Asks the rule about every record of one range (the cutting loops'
 * DecideRange, built for the run's rule and instruction set). */
typedef void (*DecideFn)(FilterRange* range);

/* One range of a cycle's data and the answers for its records. The
 * complete records that start in [begin, end) are answered: those that the
 * next record's start ends inside the range, the last one too where
 * `closes` (a record starts at end) or the input ends at end. */
struct FilterRange {
    const PreparedFilter* filter;
    DecideFn decide;
    const uint8_t* begin;    /* a record's start */
    const uint8_t* scanFrom; /* where the cut begins: past the carry's bytes already seen */
    const uint8_t* end;
    const uint8_t* textEnd;  /* the first record's text end where already known, else null */
    bool closes;
    bool lastChunk;
    uint8_t* answers; /* 1: MaskOut; room for (end - begin) / 2 + 2 of them */
    size_t count;     /* answers noted */
};

struct FilterWorkers {
    const Threads* th;
    unsigned count; /* workers running: ranges[1 + i] is worker i's */
    Worker workers[FilterWorkersMost];
    uint64_t posted[FilterWorkersMost]; /* ranges posted to each */
    FilterRange ranges[FilterWorkersMost + 1];
    PreparedFilter filters[FilterWorkersMost]; /* each worker's copy of the run's filter */
    uint8_t* answers;   /* the run's block of answers, null without workers */
    size_t answersSize;
};

/* Whether the run's filter is served by the dense loop and is costly
 * (cut_loops.cpp). */
bool FilterWantsWorkers(const RunState* run);

/* A worker's copy of the run's filter, where its rule makes one (its
 * `Copy`; otherwise the same filter): Done, or OutOfMemory with
 * copy->missingBlock (cut_loops.cpp). ReleaseWorkerFilter gives it back. */
RunResult CopyFilterForWorker(const RunState* run, PreparedFilter* copy);
void ReleaseWorkerFilter(const RunState* run, PreparedFilter* copy);

/* For a run on th, which may run on `processors`: the answers' block for
 * chunks of the run's chunk size, then up to processors - 2 workers, each
 * with its copy of the filter, fewer where no more threads can be had.
 * Without a worker nothing is held and the run goes on as before; false
 * when the block or a copy cannot be had (OutOfMemory, noted as the run's
 * failure, and nothing held). */
bool StartFilterWorkers(FilterWorkers* fw, RunState* run, const Threads* th, unsigned processors);

/* Stops the workers and gives the block back (nothing for a zeroed one). */
void StopFilterWorkers(FilterWorkers* fw, RunState* run);

/* ranges[0, rangeCount) decided, rangeCount at most count + 1: the first
 * on this thread, each other one by its worker. */
void DecideRanges(FilterWorkers* fw, unsigned rangeCount);

/* The bytes of a cycle per range handed out: FilterRangeLeast. */
size_t FilterRangeBytes();

/* For the tests: ranges of at least `least` bytes from now on (0: the
 * default), so that short inputs are shared out too. The programs never
 * call it. */
void UseFilterRangesOf(size_t least);

} // namespace routing

#endif
