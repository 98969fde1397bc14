// The helper threads that run on the caller's thread: see fake_threads.h.
#include "fake_threads.h"

struct PlatformWorker {
    JobFn job;
    void* argument;
    uint64_t posted = 0, done = 0;
};

namespace {

void RunOne(Worker w)
{
    w->job(w->argument);
    w->done++;
}

unsigned FourProcessors(void*) { return 4; }
unsigned TwoProcessors(void*) { return 2; }

bool Start(void*, JobFn job, void* argument, Worker* worker)
{
    *worker = new PlatformWorker{job, argument};
    return true;
}

void PostEager(void*, Worker w)
{
    w->posted++;
    while (w->done < w->posted)
        RunOne(w);
}

void PostLate(void*, Worker w) { w->posted++; }

void WaitDone(void*, Worker w, uint64_t count)
{
    while (w->done < count && w->done < w->posted)
        RunOne(w);
}

void Stop(void*, Worker w)
{
    while (w->done < w->posted)
        RunOne(w);
    delete w;
}

const Threads eager = {
    .context = nullptr,
    .Processors = FourProcessors,
    .StartWorker = Start,
    .Post = PostEager,
    .WaitDone = WaitDone,
    .StopWorker = Stop,
};
const Threads late = {
    .context = nullptr,
    .Processors = FourProcessors,
    .StartWorker = Start,
    .Post = PostLate,
    .WaitDone = WaitDone,
    .StopWorker = Stop,
};

const Threads eagerOnTwo = {
    .context = nullptr,
    .Processors = TwoProcessors,
    .StartWorker = Start,
    .Post = PostEager,
    .WaitDone = WaitDone,
    .StopWorker = Stop,
};

} // namespace

const Threads* FakeThreads(FakeOrder order, unsigned processors)
{
    if (processors <= 2)
        return &eagerOnTwo; // the run then starts writers only, and they run eagerly
    return order == FakeOrder::Eager ? &eager : &late;
}
