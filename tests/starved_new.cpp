// Allocations that fail on request, for filter_workers_test.cpp: on a
// thread whose flag is up, every one, or with failOnce only the next of 256
// bytes and more. RE2 takes its memory with new, so a match made there
// loses its answer. Built with exceptions, as the allocator must throw.
#include <stdlib.h>

#include <new>

namespace {
thread_local bool failAllocations = false;
thread_local bool failOnce = false;
} // namespace

// This thread's allocations fail from now on (once: only the next large one).
void StarveAllocations(bool once)
{
    failAllocations = true;
    failOnce = once;
}

// ...and succeed again.
void FeedAllocations() { failAllocations = failOnce = false; }

void* operator new(std::size_t size)
{
    if (failAllocations && (!failOnce || size >= 256)) {
        if (failOnce)
            failAllocations = failOnce = false;
        throw std::bad_alloc();
    }
    if (void* p = malloc(size ? size : 1))
        return p;
    throw std::bad_alloc();
}

void operator delete(void* p) noexcept { free(p); }
void operator delete(void* p, std::size_t) noexcept { free(p); }
