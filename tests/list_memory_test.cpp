// The list filter when RE2 cannot have its memory: each allocation that
// RE2 makes for the list fails in turn, and the engine answers NoMemory
// before the run and OutOfMemory inside it, with nothing held and no
// output changed. Its own program, since it replaces operator new; built
// with exceptions, as the file that calls RE2 is.
#include <gtest/gtest.h>

#include <cstdlib>
#include <new>
#include <string>

#include "filter.h"
#include "memory_platform.h"
#include "reference.h"

namespace {

// The allocation with this number (from 0) fails; negative: none. Only
// while `armed` and outside the platform's calls, which allocate for the
// tests' bookkeeping: the engine itself never calls new, so what fails is
// RE2's.
long failAt = -1;
bool armed = false;
int inPlatform = 0;

} // namespace

void* operator new(std::size_t size)
{
    if (armed && inPlatform == 0 && failAt >= 0 && failAt-- == 0)
        throw std::bad_alloc();
    if (void* p = std::malloc(size ? size : 1))
        return p;
    throw std::bad_alloc();
}

void operator delete(void* p) noexcept { std::free(p); }
void operator delete(void* p, std::size_t) noexcept { std::free(p); }

namespace {

// Every allocation a block of this makes is the test's, not RE2's.
struct Sheltered {
    Sheltered() { inPlatform++; }
    ~Sheltered() { inPlatform--; }
};

// The memory platform's table with each call sheltered.
const Platform* inner;
Platform ShelteredTable(const Platform* of)
{
    inner = of;
    Platform p = *of;
    p.OpenInput = [](void* c, const char* path, FileHandle* f) { Sheltered s; return inner->OpenInput(c, path, f); };
    p.OpenOutput = [](void* c, const char* path, OutputMode m, FileHandle* f) {
        Sheltered s;
        return inner->OpenOutput(c, path, m, f);
    };
    p.FileSize = [](void* c, FileHandle f, uint64_t* size) { Sheltered s; return inner->FileSize(c, f, size); };
    p.SeekToEnd = [](void* c, FileHandle f) { Sheltered s; return inner->SeekToEnd(c, f); };
    p.Read = [](void* c, FileHandle f, void* b, size_t n, size_t* got) { Sheltered s; return inner->Read(c, f, b, n, got); };
    p.Write = [](void* c, FileHandle f, const void* b, size_t n, size_t* w) {
        Sheltered s;
        return inner->Write(c, f, b, n, w);
    };
    p.Close = [](void* c, FileHandle f) { Sheltered s; return inner->Close(c, f); };
    p.TakeBlock = [](void* c, size_t size) { Sheltered s; return inner->TakeBlock(c, size); };
    p.GiveBlock = [](void* c, void* b, size_t size) { Sheltered s; inner->GiveBlock(c, b, size); };
    p.EmptyOutput = [](void* c, FileHandle f) { Sheltered s; return inner->EmptyOutput(c, f); };
    p.WriteGather = nullptr;
    p.EndOutput = [](void* c, FileHandle f, OutputEnd how) { Sheltered s; return inner->EndOutput(c, f, how); };
    p.threads = nullptr; // every call on this thread, so that the count of allocations is RE2's alone
    p.ReportTo = [](void* c, RunReport* r) { Sheltered s; inner->ReportTo(c, r); };
    return p;
}

const std::string Strings = "ERROR\nFATAL\n555-1234\nrefused\n";

FilterSettings List(bool fold)
{
    FilterSettings f = {};
    f.kind = FilterKind::List;
    f.list = (const uint8_t*)Strings.data();
    f.listLength = Strings.size();
    f.caseInsensitive = fold;
    return f;
}

// Whether this round's engine call may fail an allocation.
bool failingRound = false;

// The engine's call, with the round's allocation failing inside it (only
// there: the test's own allocations around it never fail).
template <class Call>
auto Armed(Call call)
{
    armed = failingRound;
    auto answer = call();
    armed = false;
    return answer;
}

// Whether the round's allocation failed (it was reached).
bool OneFailed() { return failingRound && failAt < 0; }

// Calls step(round) with allocation `round` failing inside its Armed call,
// from the first on, until a round in which none failed; then once more
// with none failing. Returns the rounds in which one failed.
template <class Step>
long EachFailingAllocation(Step step)
{
    for (long round = 0; round <= 100000; round++) {
        failAt = round;
        failingRound = true;
        step(round);
        const bool failedNone = !OneFailed();
        failAt = -1;
        failingRound = false;
        if (failedNone) {
            step(round);
            return round;
        }
    }
    return -1;
}

} // namespace

#if defined(__SANITIZE_ADDRESS__)
#define SKIP_UNDER_ASAN() GTEST_SKIP() << "RE2 leaks what it held when an allocation fails midway"
#else
#define SKIP_UNDER_ASAN() (void)0
#endif

// Before the run: NoMemory, and then the same list is accepted.
TEST(ListMemory, CheckingAnswersNoMemory)
{
    SKIP_UNDER_ASAN();
    for (bool fold : {false, true}) {
        const FilterSettings f = List(fold);
        long failing = EachFailingAllocation([&](long round) {
            FilterRefusal refusal = Armed([&] { return CheckFilter(&f, nullptr, 0); });
            EXPECT_EQ(refusal, OneFailed() ? FilterRefusal::NoMemory : FilterRefusal::Accepted) << "round " << round;
        });
        EXPECT_GT(failing, 5);
    }
}

// Preparing inside the run: OutOfMemory with nothing held.
TEST(ListMemory, PreparingAnswersOutOfMemory)
{
    SKIP_UNDER_ASAN();
    const FilterSettings f = List(true);
    long failing = EachFailingAllocation([&](long round) {
        MemoryPlatform memory;
        const Platform table = ShelteredTable(memory.Get());
        PreparedFilter prepared = {};
        RunResult result = Armed([&] { return PrepareFilter(&f, &table, &prepared); });
        EXPECT_EQ(result, OneFailed() ? RunResult::OutOfMemory : RunResult::Done) << "round " << round;
        if (result == RunResult::OutOfMemory) {
            EXPECT_EQ(memory.blocksHeld, 0) << "round " << round;
        }
        ReleaseFilter(&table, &prepared);
        EXPECT_EQ(memory.blocksHeld, 0) << "round " << round;
    });
    EXPECT_GT(failing, 5);
}

// A whole run whose filter cannot have RE2's memory: every allocation of
// RE2's from the filter's preparation to the last answer fails in turn;
// the run ends OutOfMemory, reported as a memory step, and leaves both
// outputs as they were, or (once none failed) ends Done as the reference
// says.
TEST(ListMemory, ARunThatLosesAnAnswerChangesNoFile)
{
    SKIP_UNDER_ASAN();
    std::string input;
    for (int i = 0; i < 300; i++)
        input += "12:00 INFO request " + std::to_string(i) + (i % 7 ? " served\n" : " Refused\r\n");
    input += "12:01 ERROR 555-1234 late";
    const FilterSettings f = List(true);
    std::string mask, noMask;
    ReferenceSplit(input, f, &mask, &noMask);
    long failing = EachFailingAllocation([&](long round) {
        MemoryPlatform memory;
        memory.keepLog = false;
        memory.files["in.txt"].bytes = AsBytes(input);
        memory.files["mask.txt"].bytes = AsBytes("old mask");
        memory.files["nomask.txt"].bytes = AsBytes("old nomask");
        const Platform table = ShelteredTable(memory.Get());
        RoutingJob job = {};
        job.inputPath = "in.txt";
        job.maskOutPath = "mask.txt";
        job.noMaskOutPath = "nomask.txt";
        job.filter = f;
        RunReport report = {};
        RunResult result = Armed([&] { return RunRoutingJobWith(&job, &table, 512, &report); });
        const bool failed = OneFailed();
        EXPECT_EQ(result, failed ? RunResult::OutOfMemory : RunResult::Done) << "round " << round;
        EXPECT_EQ(report.step, failed ? RunStep::Memory : RunStep::None) << "round " << round;
        EXPECT_EQ(AsString(memory.files["mask.txt"].bytes), failed ? "old mask" : mask) << "round " << round;
        EXPECT_EQ(AsString(memory.files["nomask.txt"].bytes), failed ? "old nomask" : noMask) << "round " << round;
        EXPECT_EQ(memory.blocksHeld, 0) << "round " << round;
        EXPECT_EQ(memory.openHandles, 0) << "round " << round;
    });
    EXPECT_GT(failing, 5);
}
