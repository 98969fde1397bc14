/*
 * Helper threads on Windows: one thread per worker, a critical section and
 * a condition variable to count its jobs (see threads.h).
 */
#include <windows.h>

#include "threads.h"

struct PlatformWorker {
    HANDLE thread;
    CRITICAL_SECTION lock;
    CONDITION_VARIABLE changed; /* a job was posted or has run, or stop was asked */
    JobFn job;
    void* argument;
    uint64_t posted, done;
    bool stopping;
};

namespace {

unsigned Processors(void*)
{
    DWORD_PTR process = 0, system = 0;
    if (GetProcessAffinityMask(GetCurrentProcess(), &process, &system) && process) {
        unsigned n = 0;
        for (; process; process &= process - 1)
            n++;
        return n;
    }
    SYSTEM_INFO info;
    GetSystemInfo(&info);
    return info.dwNumberOfProcessors ? (unsigned)info.dwNumberOfProcessors : 1;
}

DWORD WINAPI Loop(void* argument)
{
    Worker w = (Worker)argument;
    EnterCriticalSection(&w->lock);
    for (;;) {
        while (w->done == w->posted && !w->stopping)
            SleepConditionVariableCS(&w->changed, &w->lock, INFINITE);
        if (w->done == w->posted)
            break; /* stopping, and every job has run */
        LeaveCriticalSection(&w->lock);
        w->job(w->argument);
        EnterCriticalSection(&w->lock);
        w->done++;
        WakeAllConditionVariable(&w->changed);
    }
    LeaveCriticalSection(&w->lock);
    return 0;
}

bool StartWorker(void*, JobFn job, void* argument, Worker* worker)
{
    Worker w = (Worker)HeapAlloc(GetProcessHeap(), HEAP_ZERO_MEMORY, sizeof *w);
    if (!w)
        return false;
    w->job = job;
    w->argument = argument;
    InitializeCriticalSection(&w->lock);
    InitializeConditionVariable(&w->changed);
    /* A small stack: the jobs call the file layer and copy nothing big. */
    w->thread = CreateThread(nullptr, 64 * 1024, Loop, w, STACK_SIZE_PARAM_IS_A_RESERVATION, nullptr);
    if (!w->thread) {
        DeleteCriticalSection(&w->lock);
        HeapFree(GetProcessHeap(), 0, w);
        return false;
    }
    *worker = w;
    return true;
}

void Post(void*, Worker w)
{
    EnterCriticalSection(&w->lock);
    w->posted++;
    WakeAllConditionVariable(&w->changed);
    LeaveCriticalSection(&w->lock);
}

void WaitDone(void*, Worker w, uint64_t count)
{
    EnterCriticalSection(&w->lock);
    while (w->done < count)
        SleepConditionVariableCS(&w->changed, &w->lock, INFINITE);
    LeaveCriticalSection(&w->lock);
}

void StopWorker(void*, Worker w)
{
    EnterCriticalSection(&w->lock);
    w->stopping = true;
    WakeAllConditionVariable(&w->changed);
    LeaveCriticalSection(&w->lock);
    WaitForSingleObject(w->thread, INFINITE);
    CloseHandle(w->thread);
    DeleteCriticalSection(&w->lock);
    HeapFree(GetProcessHeap(), 0, w);
}

const Threads win32Threads = {
    .context = nullptr,
    .Processors = Processors,
    .StartWorker = StartWorker,
    .Post = Post,
    .WaitDone = WaitDone,
    .StopWorker = StopWorker,
};

} // namespace

const Threads* SystemThreads(void) { return &win32Threads; }
