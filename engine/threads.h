/*
 * Helper threads for a run, as the platform offers them: the optional
 * `threads` member of Platform (null: none, and the run's workers come
 * from the engine's inline table, whose jobs run as they are posted).
 *
 * A worker is a thread that runs one function, once for every job posted
 * to it, in the order posted, one at a time. The engine keeps each job's
 * data itself, numbered in posting order, so the layer only counts: Post
 * tells the worker that one more job is ready, WaitDone waits until a given
 * number of them have run. Everything the poster wrote before Post is seen
 * by the job; everything a job wrote is seen by the caller of WaitDone that
 * waited for it. That is all the engine needs: no locks of its own.
 *
 * The run's caller never waits for a worker outside RunRoutingJob: every
 * worker is stopped (its jobs run out, its thread ended) before the call
 * returns.
 */
#ifndef VENDREL_ENGINE_THREADS_H
#define VENDREL_ENGINE_THREADS_H

#include <stddef.h>
#include <stdint.h>

typedef struct PlatformWorker* Worker; /* opaque to the engine */

typedef void (*JobFn)(void* argument);

struct Threads {
    void* context;

    /* Processors this process may run on now (its affinity); a run on one
     * takes the inline table. */
    unsigned (*Processors)(void* context);

    /* Start a worker that calls job(argument) for each posted job; false
     * when no thread can be had (the run then takes the inline
     * table for every worker). */
    bool (*StartWorker)(void* context, JobFn job, void* argument, Worker* worker);

    /* One more job is ready for the worker. */
    void (*Post)(void* context, Worker worker);

    /* Wait until the worker's first `count` posted jobs have run. */
    void (*WaitDone)(void* context, Worker worker, uint64_t count);

    /* Run out the posted jobs, end the thread, forget the worker. */
    void (*StopWorker)(void* context, Worker worker);
};

/* The operating system's threads (POSIX threads or Win32 threads, chosen by
 * the build), as the system layers' tables name them. */
const Threads* SystemThreads(void);

#endif
