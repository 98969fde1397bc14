/*
 * A ranged run's bounds: the records that begin in [rangeStart, rangeEnd)
 * of an input are the bytes [first, last) of it, where first is the first
 * record start at or after rangeStart and last the first at or after
 * rangeEnd (or the input's end). Found before the cycles by positioned
 * reads through the platform, so that the cycles then run over those bytes
 * as if they were the whole input: a record start at first makes the
 * first record's cut right, and last being a record start ends the last
 * record exactly.
 */
#ifndef VENDREL_ENGINE_RANGE_H
#define VENDREL_ENGINE_RANGE_H

#include <stddef.h>
#include <stdint.h>

#include "run_state.h"

namespace routing {

/* The bounds of job's range in an input of `size` bytes (neither 0 nor
 * UnknownSize) into [*first, *last): *first == *last when no record begins
 * in the range. Reads in pieces of at most `piece` bytes (the chunk
 * limit, and never more than 64 KiB) through one block of that size, given
 * back before it returns, so that the run's blocks stay as they are; leaves
 * the input's position anywhere. Done, or the failure noted (a seek, a
 * read, a short read, the block). */
RunResult FindRange(RunState* run, const RoutingJob* job, uint64_t size, size_t piece, uint64_t* first,
                    uint64_t* last);

} // namespace routing

#endif
