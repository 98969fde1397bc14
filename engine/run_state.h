/*
 * The state of one routing run, shared by the run (routing.cpp), its
 * cycles (pipeline.cpp) and both builds of the cutting loops (cut_loops.h,
 * cut_loops_avx2.cpp).
 */
#ifndef VENDREL_ENGINE_RUN_STATE_H
#define VENDREL_ENGINE_RUN_STATE_H

#include <stddef.h>
#include <stdint.h>

#include "checks.h"
#include "chunk.h"
#include "failure.h"
#include "filter.h"
#include "outputs.h"
#include "platform.h"
#include "vendrel.h"

namespace routing {

struct FilterWorkers; /* filter_workers.h */

struct RunState {
    const Platform* os;
    bool wide; /* cut with CutAndRouteWide */
    PreparedFilter filter;
    FilterWorkers* filterWorkers; /* the cycles' filter workers, null without them */

    FileHandle input;
    bool stream;        /* the input's size is unknown (UnknownSize): read until a read is short */
    uint64_t remaining; /* input bytes not yet read (not kept for a stream) */
    bool lastChunk;     /* set when a read reached the end of the input */

    Chunk chunk;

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

/* Cut and route chunk.data[0, dataEnd), the first `scanned` bytes being
 * the previous cycle's carry, with the loops built for this processor
 * (cut_loops.cpp); the cycle's unfinished record is the chunk's carry
 * afterwards. */
RunResult CutAndRoute(RunState* run, size_t dataEnd, size_t scanned);

/* The cutting loops built for AVX2 (cut_loops_avx2.cpp); call it only where
 * WideCutLoops says so. */
RunResult CutAndRouteWide(RunState* run, size_t dataEnd, size_t scanned);

/* Whether a run now cuts with the AVX2 loops: where they are built, the
 * processor has AVX2 and no test asked for the plain ones (cut_loops.cpp). */
bool WideCutLoops();

/* For the tests: every later run cuts with the plain (SSE2) loops, or again
 * with the loops the processor has. The programs never call it. */
void UsePlainCutLoops(bool plain);

/* What the rest of the input may still hold: for RollCarry. */
inline uint64_t Rest(const RunState* run) { return run->stream ? UnknownSize : run->remaining; }

/* How many bytes the next read asks for, with room bytes free behind a
 * carry of carry: at most the piece (0: no limit), but as much again as a
 * longer carry holds, which keeps its rolls linear in its length; and
 * never past a file's end, which *ends then tells (routing.cpp). The count
 * is taken off run->remaining (a stream has no remaining to take from). */
size_t ReadCount(RunState* run, size_t room, size_t carry, size_t piece, bool* ends);

/* Empty the ReWrite outputs that the layer writes in place, once the run
 * has everything it needs and the input's first bytes (routing.cpp); false
 * when one cannot be emptied (OutputNotOpened, noted). */
bool EmptyReWriteOutputs(RunState* run);

/* The reading cycles (pipeline.cpp): Done or Stopped with every routed
 * record written, or the failure that ended the run. */
RunResult ReadCycles(RunState* run, const RoutingJob* job, uint64_t size);

} // namespace routing

#endif
