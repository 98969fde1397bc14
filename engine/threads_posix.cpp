/*
 * Helper threads on POSIX: one thread per worker, a mutex and a condition
 * variable to count its jobs (see threads.h).
 *
 * Workers take signals like the thread that started them: a write into a
 * closed pipe raises SIGPIPE in the worker that made it, and a program's
 * handler may pass a signal on to every live worker (InterruptWorkers), so
 * that a worker blocked in a read or write returns.
 */
#include <pthread.h>
#include <sched.h>
#include <signal.h>
#include <stdlib.h>
#include <unistd.h>

#include <atomic>

#include "threads.h"
#include "threads_posix.h"

struct PlatformWorker {
    pthread_t thread;
    pthread_mutex_t lock;
    pthread_cond_t changed; /* a job was posted or has run, or stop was asked */
    JobFn job;
    void* argument;
    uint64_t posted, done;
    bool stopping;
    int live; /* its entry among the live threads, or -1 */
    sigset_t mask; /* the starting thread's signal mask, the worker's own */
};

namespace {

/* The live workers' threads, for InterruptWorkers: a run has three. */
const unsigned MaxLive = 8;
pthread_t liveThread[MaxLive];
std::atomic<bool> liveTaken[MaxLive]; /* the entry belongs to a worker */
std::atomic<bool> liveReady[MaxLive]; /* ...and holds its thread */

int Enlist(pthread_t thread)
{
    for (unsigned i = 0; i < MaxLive; i++) {
        bool no = false;
        if (liveTaken[i].compare_exchange_strong(no, true)) {
            liveThread[i] = thread;
            liveReady[i].store(true);
            return (int)i;
        }
    }
    return -1; /* not reachable by InterruptWorkers, otherwise as any other */
}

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
    pthread_sigmask(SIG_SETMASK, &w->mask, nullptr);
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
    /* Blocked until it is listed, so that no signal passed on finds a
     * thread that is not there yet. */
    sigset_t all;
    sigfillset(&all);
    pthread_sigmask(SIG_SETMASK, &all, &w->mask);
    int started = pthread_create(&w->thread, nullptr, Loop, w);
    if (started == 0)
        w->live = Enlist(w->thread);
    pthread_sigmask(SIG_SETMASK, &w->mask, nullptr);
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
    /* Off the list before the thread goes, with this thread's signals held
     * so that its own handler cannot pass one on meanwhile. */
    sigset_t all, old;
    sigfillset(&all);
    pthread_sigmask(SIG_SETMASK, &all, &old);
    if (w->live >= 0) {
        liveReady[w->live].store(false);
        liveTaken[w->live].store(false);
    }
    pthread_join(w->thread, nullptr);
    pthread_sigmask(SIG_SETMASK, &old, nullptr);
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

void InterruptWorkers(int signal)
{
    pthread_t self = pthread_self();
    for (unsigned i = 0; i < MaxLive; i++)
        if (liveReady[i].load() && !pthread_equal(liveThread[i], self))
            pthread_kill(liveThread[i], signal);
}
