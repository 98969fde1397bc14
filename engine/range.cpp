/*
 * A ranged run's bounds (range.h): two forward scans for a record start,
 * each from a byte before the point it asks about. A scan crosses at most
 * the rest of the range, or the one record that runs over the range's end,
 * however long its text or its run of line ends: linear in what it reads.
 */
#include "range.h"

#include "line_ends.h"

namespace routing {
namespace {

/* Bytes per read of a scan: most scans end within a line or two, and a long
 * one is read in pieces of this through a block that small. */
const size_t ScanPiece = 64 << 10;

struct Scan {
    RunState* run;
    size_t piece;   /* the block's size and the most one read asks */
    uint8_t* block; /* taken at the first read */
};

/* The first record start in [from, limit), or limit when none lies there
 * (limit at most the input's size). A record begins at offset 0, or at a
 * byte other than CR and LF that follows one of them: the byte before from
 * is read to know which. */
RunResult NextRecordStart(Scan* s, uint64_t from, uint64_t limit, uint64_t* found)
{
    *found = limit;
    if (from >= limit)
        return RunResult::Done;
    if (from == 0) {
        *found = 0;
        return RunResult::Done;
    }
    RunState* run = s->run;
    const Platform* os = run->os;
    if (!s->block) {
        s->block = (uint8_t*)os->TakeBlock(os->context, s->piece);
        if (!s->block)
            return Fail(run, RunResult::OutOfMemory, RunStep::Memory, FileRole::None, CallEnd::Failed, s->piece);
    }
    uint64_t at = from - 1; /* the offset of the block's first byte */
    if (!os->SeekInput(os->context, run->input, at))
        return Fail(run, RunResult::BadFile, RunStep::Read, FileRole::Input);
    bool afterEnds = false; /* the byte before the scan's point is CR or LF */
    bool first = true;
    while (at < limit) {
        size_t count = limit - at < s->piece ? (size_t)(limit - at) : s->piece;
        size_t got = 0;
        if (!os->Read(os->context, run->input, s->block, count, &got))
            return Fail(run, RunResult::BadFile, RunStep::Read, FileRole::Input);
        if (got != count)
            return NoteResult(&run->failure, RunResult::BadFile); /* no call failed: the file ended before its size */
        const uint8_t* p = s->block;
        const uint8_t* end = p + count;
        if (first) {
            afterEnds = IsLineEndByte(*p++);
            first = false;
        }
        while (p < end) {
            if (!afterEnds) {
                p = FindLineEnd(p, end);
                afterEnds = p < end;
            } else {
                p = PastLineEnds(p, end);
                if (p < end) {
                    *found = at + (uint64_t)(p - s->block);
                    return RunResult::Done;
                }
            }
        }
        at += count;
    }
    return RunResult::Done;
}

} // namespace

RunResult FindRange(RunState* run, const RoutingJob* job, uint64_t size, size_t piece, uint64_t* first,
                    uint64_t* last)
{
    Scan s = {run, piece < ScanPiece ? piece : ScanPiece, nullptr};
    if (s.piece == 0)
        s.piece = 1;
    if (s.piece > size)
        s.piece = (size_t)size;
    const uint64_t end = job->rangeEnd < size ? job->rangeEnd : size;
    RunResult r = NextRecordStart(&s, job->rangeStart, end, first);
    /* No record begins in the range: it holds none, wherever the next one is. */
    *last = *first;
    if (r == RunResult::Done && *first < end)
        r = NextRecordStart(&s, end, size, last);
    if (s.block)
        run->os->GiveBlock(run->os->context, s.block, s.piece);
    return r;
}

} // namespace routing
