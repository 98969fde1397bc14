/*
 * The state of one routing run, shared by the run (routing.cpp), its
 * pipeline (pipeline.cpp) and both builds of the cutting loops
 * (cut_loops.h, cut_loops_avx2.cpp).
 */
#ifndef VENDREL_ENGINE_RUN_STATE_H
#define VENDREL_ENGINE_RUN_STATE_H

#include <stddef.h>
#include <stdint.h>

#include "checks.h"
#include "failure.h"
#include "filter.h"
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
    /* This cycle's data: [carry][bytes of the latest read]. The single-thread
     * road keeps it at the chunk's front (data == chunk); the pipeline in
     * one of its slots. */
    uint8_t* data;
    size_t carry;     /* unfinished record at the front of data */
    size_t carryText; /* dense loop: its text length when the text was complete, else NoTextEnd */
    const uint8_t* carryAt; /* pipeline: where the cycle left its unfinished record */

    /* Substring: the search buffer of one text's answer (chunk size + 1).
     * The run still takes it, so that it holds what it always held and a
     * failure to have it is OutOfMemory as before; but the cutting loops
     * search the chunk itself, and nothing ever touches it. */
    uint8_t* untouchedSearch;
    size_t untouchedSearchSize;

    Outputs out;
    FirstFailure failure; /* the run's result once a call failed, and its report */
    RunReport ownReport;  /* the report when the caller gave none */
};

/* A failing call of the run's own thread, noted (failure.h): the run's
 * first failure, this one or an earlier one. */
inline RunResult Fail(RunState* run, RunResult result, RunStep step, FileRole role,
                      CallEnd end = CallEnd::Failed, uint64_t blockSize = 0)
{
    return NoteFailure(&run->failure, result, step, role, end, blockSize);
}

/* Cut and route data[0, dataEnd), the first `scanned` bytes being the
 * previous cycle's carry, with the loops built for this processor
 * (cut_loops.cpp). */
RunResult CutAndRoute(RunState* run, size_t dataEnd, size_t scanned);

/* The cutting loops built for AVX2 (cut_loops_avx2.cpp); call it only where
 * the processor has AVX2. */
RunResult CutAndRouteWide(RunState* run, size_t dataEnd, size_t scanned);

/* The carried record fills the whole chunk buffer (carry == chunkSize):
 * take one twice as large, never beyond what the rest of the input could
 * need, and move the carry over (routing.cpp); false when none can be had. */
bool GrowChunk(RunState* run);

/* How many bytes the next read asks for, with room bytes free behind a
 * carry of carry: at most the piece (0: no limit), but as much again as a
 * longer carry holds, which keeps its rolls linear in its length; and
 * never past a file's end, which *ends then tells (routing.cpp). The count
 * is taken off run->remaining (a stream has no remaining to take from). */
size_t ReadCount(RunState* run, size_t room, size_t carry, size_t piece, bool* ends);

/* Empty the ReWrite outputs that the layer writes in place, once the run
 * has everything it needs and the input's first bytes (routing.cpp); false
 * when one cannot be emptied (OutputNotOpened). */
bool EmptyReWriteOutputs(RunState* run);

/* The reading cycles on helper threads (pipeline.cpp), for a run whose
 * platform offers them; false (with nothing read) when the run should take
 * the single-thread road instead. Otherwise *result is Done or Stopped with
 * every routed record written, or the failure that ended the run. */
bool ReadCyclesPipelined(RunState* run, const RoutingJob* job, uint64_t size, RunResult* result);

} // namespace routing

#endif
