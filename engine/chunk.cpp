/*
 * Moving the carry and growing the chunk buffer (chunk.h).
 */
#include "chunk.h"

#include <string.h>

#include "checks.h"

namespace routing {

bool TakeChunk(Chunk* c, const Platform* os, FirstFailure* failure, size_t size)
{
    c->block = c->data = (uint8_t*)os->TakeBlock(os->context, size);
    c->size = size;
    c->carry = 0;
    c->carryAt = c->block;
    c->carryText = NoTextEnd;
    if (!c->block)
        NoteFailure(failure, RunResult::OutOfMemory, RunStep::Memory, FileRole::None, CallEnd::Failed, size);
    return c->block != nullptr;
}

void GiveChunk(Chunk* c, const Platform* os)
{
    if (c->block)
        os->GiveBlock(os->context, c->block, c->size);
    c->block = c->data = nullptr;
    c->carryAt = nullptr;
}

void MoveCarry(Chunk* c, uint8_t* at)
{
    VENDREL_ASSERT(at >= c->block && at + c->carry <= c->block + c->size);
#if defined(VENDREL_CHECKS)
    const uint8_t first = c->carry ? c->carryAt[0] : 0, last = c->carry ? c->carryAt[c->carry - 1] : 0;
#endif
    if (c->carry && at != c->carryAt)
        memmove(at, c->carryAt, c->carry);
    c->data = at;
    c->carryAt = at;
    /* The carry's first and last bytes arrived where they belong. */
    VENDREL_ASSERT(!c->carry || (at[0] == first && at[c->carry - 1] == last));
}

namespace {

/* The carry fills the whole block: take one twice as large, never beyond
 * what the rest of the input could need, with the carry at its front. */
bool GrowChunk(Chunk* c, const Platform* os, FirstFailure* failure, uint64_t rest)
{
    uint64_t want = (uint64_t)c->size * 2;
    if (rest != UnknownSize && want > (uint64_t)c->carry + rest)
        want = (uint64_t)c->carry + rest;
    if (want > (uint64_t)(size_t)-1 / 2 || want <= c->size) {
        /* no address space can hold it */
        NoteFailure(failure, RunResult::OutOfMemory, RunStep::Memory, FileRole::None, CallEnd::Short, want);
        return false;
    }
    size_t size = (size_t)want;
    uint8_t* bigger = (uint8_t*)os->TakeBlock(os->context, size);
    if (!bigger) {
        NoteFailure(failure, RunResult::OutOfMemory, RunStep::Memory, FileRole::None, CallEnd::Failed, size);
        return false;
    }
    memcpy(bigger, c->carryAt, c->carry);
    os->GiveBlock(os->context, c->block, c->size);
    c->block = c->data = bigger;
    c->carryAt = bigger;
    c->size = size;
    return true;
}

} // namespace

bool RollCarry(Chunk* c, const Platform* os, FirstFailure* failure, uint64_t rest)
{
    if (c->carry == c->size) {
        if (!GrowChunk(c, os, failure, rest))
            return false;
    } else {
        MoveCarry(c, c->block);
    }
    VENDREL_ASSERT(c->data == c->block && c->carryAt == c->block && c->carry < c->size);
    return true;
}

} // namespace routing
