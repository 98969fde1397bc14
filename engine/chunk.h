/*
 * The chunk buffer of a run and the unfinished record it carries from one
 * cycle to the next. Records are complete only when a byte other than CR or
 * LF follows their line end, or the input ends; anything else (the text or
 * the line end cut by the data's end) is the carry, finished by the next
 * read behind it. A carry that fills the whole buffer grows it instead, so
 * no record is ever split. This file and chunk.cpp are the only ones that
 * move the carry or change the buffer.
 */
#ifndef VENDREL_ENGINE_CHUNK_H
#define VENDREL_ENGINE_CHUNK_H

#include <stddef.h>
#include <stdint.h>

#include "checks.h"
#include "failure.h"
#include "platform.h"

namespace routing {

/* The dense loop's carryText when the carry's text is not complete yet. */
const size_t NoTextEnd = (size_t)-1;

struct Chunk {
    /* The block (TakeBlock), null until taken and after it is given back. */
    uint8_t* block;
    /* Its size: the chunk limit, or the input's size where that is less;
     * it only grows, doubling for a carry that fills it, never beyond what
     * the rest of the input could need. */
    size_t size;
    /* This cycle's bytes [data, data + carry + read): the carry first, then
     * the latest read; always inside the block. */
    uint8_t* data;
    /* The unfinished record: carry bytes at carryAt, inside the block. Set by
     * EndCycle as a cycle ends, placed before the next read by MoveCarry or
     * RollCarry. Below size, but for the moment between a cycle whose data
     * filled the whole block and the GrowChunk that follows it. */
    size_t carry;
    const uint8_t* carryAt;
    /* The dense loop: the carry's text length when its text was complete
     * (only its line end was cut), else NoTextEnd. Relative to the carry's
     * start, so it survives a move. */
    size_t carryText;
};

/* Take the block of `size` bytes (at least 1), with no carry; false
 * (OutOfMemory noted) when it cannot be had. */
bool TakeChunk(Chunk* c, const Platform* os, FirstFailure* failure, size_t size);

/* Give the block back, if taken. */
void GiveChunk(Chunk* c, const Platform* os);

/* The cycle's data ends with its unfinished record [from, end) (empty when
 * from == end): that is the carry now. */
inline void EndCycle(Chunk* c, const uint8_t* from, const uint8_t* end)
{
    VENDREL_ASSERT(from >= c->data && from <= end && end <= c->block + c->size);
    c->carry = (size_t)(end - from);
    c->carryAt = from;
}

/* The next cycle's data starts at `at`: the carry is copied there (the
 * ranges may overlap) and data points to it. */
void MoveCarry(Chunk* c, uint8_t* at);

/* Roll the carry to the block's front, growing the block (GrowChunk) when
 * the carry fills it; afterwards data == block and carry < size, so a read
 * of at least one byte fits behind it. False (OutOfMemory noted) when no
 * larger block can be had. `rest` is what the input may still hold (a
 * stream: UnknownSize). */
bool RollCarry(Chunk* c, const Platform* os, FirstFailure* failure, uint64_t rest);

} // namespace routing

#endif
