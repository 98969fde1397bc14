// Stand-ins for the platform's helper threads that run every job on the
// caller's thread, in an order fixed by the run alone, so that a run on the
// pipeline numbers its platform calls the same way every time and the
// fault sweeps can fail each one in turn. Eager runs each job as it is
// posted (a reader and writers that are never behind); Late runs jobs only
// when the run waits for them (a reader and writers as far behind as the
// run allows). They say there are four processors, or two: then the run
// reads on its own thread and starts writers only.
#ifndef VENDREL_TESTS_FAKE_THREADS_H
#define VENDREL_TESTS_FAKE_THREADS_H

#include "threads.h"

enum class FakeOrder { Eager, Late };

const Threads* FakeThreads(FakeOrder order, unsigned processors = 4);

#endif
