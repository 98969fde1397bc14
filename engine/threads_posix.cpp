/*
 * Helper threads on POSIX: one thread per worker, a mutex and a condition
 * variable to count its jobs (see threads.h).
 */
#include <pthread.h>
#include <sched.h>
#include <signal.h>
#include <stdlib.h>
#include <unistd.h>

#include "threads.h"

struct PlatformWorker {
    pthread_t thread;
    pthread_mutex_t lock;
    pthread_cond_t changed; /* a job was posted or has run, or stop was asked */
    JobFn job;
    void* argument;
    uint64_t posted, done;
    bool stopping;
};

namespace {

unsigned Processors(void*)
{
#ifdef CPU_COUNT
    cpu_set_t set;
    if (sched_getaffinity(0, sizeof set, &set) == 0)
        return (unsigned)CPU_COUNT(&set);
#endif
    long n = sysconf(_SC_NPROCESSORS_ONLN);
    return n > 0 ? (unsigned)n : 1;
}

void* Loop(void* argument)
{
    Worker w = (Worker)argument;
    pthread_mutex_lock(&w->lock);
    for (;;) {
        while (w->done == w->posted && !w->stopping)
            pthread_cond_wait(&w->changed, &w->lock);
        if (w->done == w->posted)
            break; /* stopping, and every job has run */
        pthread_mutex_unlock(&w->lock);
        w->job(w->argument);
        pthread_mutex_lock(&w->lock);
        w->done++;
        pthread_cond_broadcast(&w->changed);
    }
    pthread_mutex_unlock(&w->lock);
    return nullptr;
}

bool StartWorker(void*, JobFn job, void* argument, Worker* worker)
{
    Worker w = (Worker)calloc(1, sizeof *w);
    if (!w)
        return false;
    w->job = job;
    w->argument = argument;
    if (pthread_mutex_init(&w->lock, nullptr) != 0) {
        free(w);
        return false;
    }
    if (pthread_cond_init(&w->changed, nullptr) != 0) {
        pthread_mutex_destroy(&w->lock);
        free(w);
        return false;
    }
    /* A run's signals (SIGINT and the like) belong to the caller's thread:
     * the worker starts with all of them blocked. */
    sigset_t all, old;
    sigfillset(&all);
    pthread_sigmask(SIG_SETMASK, &all, &old);
    int started = pthread_create(&w->thread, nullptr, Loop, w);
    pthread_sigmask(SIG_SETMASK, &old, nullptr);
    if (started != 0) {
        pthread_cond_destroy(&w->changed);
        pthread_mutex_destroy(&w->lock);
        free(w);
        return false;
    }
    *worker = w;
    return true;
}

void Post(void*, Worker w)
{
    pthread_mutex_lock(&w->lock);
    w->posted++;
    pthread_cond_broadcast(&w->changed);
    pthread_mutex_unlock(&w->lock);
}

void WaitDone(void*, Worker w, uint64_t count)
{
    pthread_mutex_lock(&w->lock);
    while (w->done < count)
        pthread_cond_wait(&w->changed, &w->lock);
    pthread_mutex_unlock(&w->lock);
}

void StopWorker(void*, Worker w)
{
    pthread_mutex_lock(&w->lock);
    w->stopping = true;
    pthread_cond_broadcast(&w->changed);
    pthread_mutex_unlock(&w->lock);
    pthread_join(w->thread, nullptr);
    pthread_cond_destroy(&w->changed);
    pthread_mutex_destroy(&w->lock);
    free(w);
}

const Threads posixThreads = {
    .context = nullptr,
    .Processors = Processors,
    .StartWorker = StartWorker,
    .Post = Post,
    .WaitDone = WaitDone,
    .StopWorker = StopWorker,
};

} // namespace

const Threads* SystemThreads(void) { return &posixThreads; }
