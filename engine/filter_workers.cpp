/*
 * Starting, feeding and stopping the filter workers (filter_workers.h).
 */
#include "filter_workers.h"

#include "run_state.h"

namespace routing {
namespace {

size_t rangeLeast = 0; /* set by tests alone, before their runs */

void RangeJob(void* argument)
{
    FilterRange* range = (FilterRange*)argument;
    range->decide(range);
}

} // namespace

bool StartFilterWorkers(FilterWorkers* fw, RunState* run, const Threads* th, unsigned processors)
{
    *fw = FilterWorkers{};
    if (processors < 2 || !FilterWantsWorkers(run))
        return true;
    /* A record takes two bytes but for the first and last of a range. */
    fw->answersSize = run->chunk.size / 2 + 2 * (FilterWorkersMost + 1);
    fw->answers = (uint8_t*)run->os->TakeBlock(run->os->context, fw->answersSize);
    if (!fw->answers) {
        Fail(run, RunResult::OutOfMemory, RunStep::Memory, FileRole::None, CallEnd::Failed, fw->answersSize);
        fw->answersSize = 0;
        return false;
    }
    /* Two processors are left to the reader and the writers, but on two
     * there is no reader thread and the writers mostly wait: one worker. */
    unsigned spare = processors > 2 ? processors - 2 : 1;
    unsigned wanted = spare < FilterWorkersMost ? spare : FilterWorkersMost;
    fw->th = th;
    while (fw->count < wanted) {
        PreparedFilter* copy = &fw->filters[fw->count];
        if (CopyFilterForWorker(run, copy) != RunResult::Done) {
            Fail(run, RunResult::OutOfMemory, RunStep::Memory, FileRole::None, CallEnd::Failed, copy->missingBlock);
            ReleaseWorkerFilter(run, copy);
            StopFilterWorkers(fw, run);
            return false;
        }
        if (!th->StartWorker(th->context, RangeJob, &fw->ranges[1 + fw->count], &fw->workers[fw->count])) {
            ReleaseWorkerFilter(run, copy);
            break;
        }
        fw->count++;
    }
    if (fw->count == 0)
        StopFilterWorkers(fw, run);
    return true;
}

void StopFilterWorkers(FilterWorkers* fw, RunState* run)
{
    for (unsigned i = 0; i < fw->count; i++) {
        fw->th->StopWorker(fw->th->context, fw->workers[i]);
        ReleaseWorkerFilter(run, &fw->filters[i]);
    }
    fw->count = 0;
    if (fw->answers)
        run->os->GiveBlock(run->os->context, fw->answers, fw->answersSize);
    fw->answers = nullptr;
    fw->answersSize = 0;
}

void DecideRanges(FilterWorkers* fw, unsigned rangeCount)
{
    VENDREL_ASSERT(rangeCount >= 1 && rangeCount <= fw->count + 1);
    for (unsigned i = 0; i + 1 < rangeCount; i++) {
        fw->posted[i]++;
        fw->th->Post(fw->th->context, fw->workers[i]);
    }
    fw->ranges[0].decide(&fw->ranges[0]);
    for (unsigned i = 0; i + 1 < rangeCount; i++)
        fw->th->WaitDone(fw->th->context, fw->workers[i], fw->posted[i]);
}

size_t FilterRangeBytes() { return rangeLeast ? rangeLeast : FilterRangeLeast; }

void UseFilterRangesOf(size_t least) { rangeLeast = least; }

} // namespace routing
