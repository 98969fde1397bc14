// Allocations that fail on request, for filter_workers_test.cpp: every one
// on a thread that is starved. RE2 takes its memory with new, so a match
// made there loses its answer. Built with exceptions, as the allocator
// must throw.
#include <stdlib.h>

#include <new>

namespace {
thread_local bool starved = false;
} // namespace

// This thread's allocations fail from now on...
void StarveAllocations() { starved = true; }

// ...and succeed again; the answer is whether they failed until now.
bool FeedAllocations()
{
    bool was = starved;
    starved = false;
    return was;
}

void* operator new(std::size_t size)
{
    if (starved)
        throw std::bad_alloc();
    if (void* p = malloc(size ? size : 1))
        return p;
    throw std::bad_alloc();
}

void* operator new(std::size_t size, const std::nothrow_t&) noexcept
{
    return starved ? nullptr : malloc(size ? size : 1);
}

void* operator new[](std::size_t size) { return operator new(size); }
void* operator new[](std::size_t size, const std::nothrow_t& n) noexcept { return operator new(size, n); }

// Every form of delete frees what every form of new took (a sanitizer's
// own would see a mismatch).
void operator delete(void* p) noexcept { free(p); }
void operator delete(void* p, std::size_t) noexcept { free(p); }
void operator delete(void* p, const std::nothrow_t&) noexcept { free(p); }
void operator delete[](void* p) noexcept { free(p); }
void operator delete[](void* p, std::size_t) noexcept { free(p); }
void operator delete[](void* p, const std::nothrow_t&) noexcept { free(p); }
