// The run's cycles on helper threads: reading runs ahead of the cut and
// writing behind it, the inline road wherever helpers cannot be had, no
// more memory than that road, long lines and many cycles on real threads.
// (Every road also goes through every sweep: engine_test.cpp,
// fault_test.cpp, read_piece_test.cpp and the routing fuzzer.)
#include <gtest/gtest.h>

#include <random>

#include "enum_print.h"
#include "memory_platform.h"
#include "reference.h"
#include "run_harness.h"
#include "threads.h"
#include "vendrel.h"

namespace {

const FilterSettings Ascii = {FilterKind::Allowed, true, nullptr, 0, nullptr, 0, 0, nullptr, false, false};
const FilterSettings Key = {FilterKind::Substring, false, nullptr, 0, "key", 0, 0, nullptr, false, false};
const FilterSettings Length2To5 = {FilterKind::Length, false, nullptr, 0, nullptr, 2, 5, nullptr, false, false};
const FilterSettings OnlyAbk = {FilterKind::Allowed, false, (const uint8_t*)"abk", 3, nullptr, 0, 0, nullptr, false, false};
// Every record cut and asked, by a matcher compiled in the run.
const FilterSettings KeyOrBb = {FilterKind::Regex, false, nullptr, 0, nullptr, 0, 0, "k.y|bb$", false, false};
const char KeysList[] = "KEY\r\naa\xE9\n";
const FilterSettings Keys = {FilterKind::List, false, nullptr, 0, nullptr, 0, 0, nullptr, true, true,
                             (const uint8_t*)KeysList, sizeof KeysList - 1};

RoutingJob Job(const FilterSettings& filter)
{
    return {"in", "mask", OutputMode::ReWrite, "nomask", OutputMode::ReWrite, filter, nullptr, nullptr};
}

// Lines of 0 to 11 bytes with mixed line ends, some with "key" or a byte
// above 0x7F.
std::string Lines(size_t count, uint32_t seed)
{
    std::mt19937 rng(seed);
    const char* ends[] = {"\n", "\r\n", "\r", "\n\n"};
    std::string s;
    for (size_t i = 0; i < count; i++) {
        s += std::string(rng() % 9, (char)('a' + rng() % 3));
        if (rng() % 5 == 0)
            s += "key";
        if (rng() % 7 == 0)
            s += "\xE9";
        s += ends[rng() % 4];
    }
    return s;
}

// Helper threads that can be refused: StartWorker fails from the n-th call
// on (and every worker started must be stopped again), or the layer says
// there is one processor. Jobs run as they are posted.
struct Refusing {
    int refuseFrom = 1 << 30; // 1-based
    unsigned processors = 4;
    int started = 0, stopped = 0, asked = 0;
    Threads table;

    struct Job {
        JobFn fn;
        void* argument;
    };
    static Refusing* Of(void* c) { return (Refusing*)c; }
    static unsigned Processors(void* c) { return Of(c)->processors; }
    static bool Start(void* c, JobFn fn, void* argument, Worker* worker)
    {
        if (++Of(c)->asked >= Of(c)->refuseFrom)
            return false;
        Of(c)->started++;
        *worker = (Worker) new Job{fn, argument};
        return true;
    }
    static void Post(void*, Worker w)
    {
        Job* job = (Job*)w;
        job->fn(job->argument);
    }
    static void Wait(void*, Worker, uint64_t) {}
    static void Stop(void* c, Worker w)
    {
        Of(c)->stopped++;
        delete (Job*)w;
    }

    Refusing()
    {
        table = {
            .context = this,
            .Processors = Processors,
            .StartWorker = Start,
            .Post = Post,
            .WaitDone = Wait,
            .StopWorker = Stop,
        };
    }
};

} // namespace

// With helpers, the second read is made before the first write: the reader
// is ahead of the cut and the writers behind it (the inline road writes
// each cycle before it reads the next). At the end NoMaskOut's last bytes
// are written before MaskOut's, as on the inline road.
TEST(Pipeline, ReadsAheadOfTheCutAndWritesBehindIt)
{
    const std::string input = Lines(200, 1);
    for (Road road : {Road::EagerThreads, Road::LateThreads, Road::TwoProcessors}) {
        SCOPED_TRACE(RoadName(road));
        MemoryPlatform os;
        UseRoad(os, road);
        os.SetReadPiece(64);
        RunOutcome out = SplitInMemory(os, Job(Ascii), input, 1024, true);
        ASSERT_EQ(out.result, RunResult::Done);
        std::string mask, noMask;
        ReferenceSplit(input, Ascii, &mask, &noMask);
        EXPECT_EQ(out.mask, mask);
        EXPECT_EQ(out.noMask, noMask);
        long firstWrite = FirstCall(os.callLog, "Write");
        ASSERT_LE(firstWrite, (long)os.callLog.size());
        EXPECT_GE(CallsNamed(std::vector<std::string>(os.callLog.begin(), os.callLog.begin() + firstWrite), "Read")
                      .size(),
                  2u)
            << "no read ahead of the first write";
        // The inline road reads only once the first cycle is written.
        MemoryPlatform inlined;
        inlined.SetReadPiece(64);
        SplitInMemory(inlined, Job(Ascii), input, 1024, true);
        long inlineWrite = FirstCall(inlined.callLog, "Write");
        EXPECT_EQ(CallsNamed(std::vector<std::string>(inlined.callLog.begin(), inlined.callLog.begin() + inlineWrite),
                             "Read")
                      .size(),
                  1u);
        long lastNoMask = 0, lastMask = 0;
        for (size_t i = 0; i < os.callLog.size(); i++) {
            if (StartsWith(os.callLog[i], "Write nomask"))
                lastNoMask = (long)i + 1;
            if (StartsWith(os.callLog[i], "Write mask"))
                lastMask = (long)i + 1;
        }
        ASSERT_GT(lastNoMask, 0);
        EXPECT_LT(lastNoMask, lastMask) << "MaskOut's last bytes went out before NoMaskOut's";
    }
}

// No helper, one processor, or a helper refused at any point: the run takes
// the inline road from its start, call for call, and every helper started
// is stopped again.
TEST(Pipeline, TakesTheInlineRoadWhereHelpersCannotBeHad)
{
    const std::string input = Lines(120, 2);
    MemoryPlatform inlined;
    inlined.SetReadPiece(16);
    RunOutcome expected = SplitInMemory(inlined, Job(Key), input, 256);
    ASSERT_EQ(expected.result, RunResult::Done);

    struct Case {
        const char* name;
        int refuseFrom;
        unsigned processors;
    } cases[] = {
        {"one processor", 1 << 30, 1},
        {"the reader refused", 1, 4},
        {"the first writer refused", 2, 4},
        {"the second writer refused", 3, 4},
        {"two processors, the second writer refused", 2, 2},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Refusing threads;
        threads.refuseFrom = c.refuseFrom;
        threads.processors = c.processors;
        MemoryPlatform os;
        os.SetReadPiece(16);
        os.SetThreads(&threads.table);
        RunOutcome out = SplitInMemory(os, Job(Key), input, 256);
        EXPECT_EQ(out.result, RunResult::Done);
        EXPECT_EQ(out.mask, expected.mask);
        EXPECT_EQ(out.noMask, expected.noMask);
        EXPECT_EQ(os.callLog, inlined.callLog);
        EXPECT_EQ(threads.started, threads.stopped);
        EXPECT_TRUE(out.gaveAllBack);
    }

    // And with every helper granted, the same bytes by the other road.
    Refusing granted;
    MemoryPlatform os;
    os.SetReadPiece(16);
    os.SetThreads(&granted.table);
    RunOutcome out = SplitInMemory(os, Job(Key), input, 256);
    EXPECT_EQ(out.mask, expected.mask);
    EXPECT_EQ(out.noMask, expected.noMask);
    EXPECT_EQ(granted.started, 3);
    EXPECT_EQ(granted.stopped, 3);
    EXPECT_NE(os.callLog, inlined.callLog);

    // On two processors the run reads on its own thread: writers only.
    Refusing two;
    two.processors = 2;
    MemoryPlatform onTwo;
    onTwo.SetReadPiece(16);
    onTwo.SetThreads(&two.table);
    out = SplitInMemory(onTwo, Job(Key), input, 256);
    EXPECT_EQ(out.mask, expected.mask);
    EXPECT_EQ(out.noMask, expected.noMask);
    EXPECT_EQ(two.started, 2);
    EXPECT_EQ(two.stopped, 2);
    EXPECT_EQ(onTwo.callLog, os.callLog) << "the same calls as with a reader that is never behind";
}

// Helper threads cut the blocks the inline road takes into slots: they take
// the same blocks, of the same sizes, and no others.
TEST(Pipeline, HoldsTheInlineRoadsBlocks)
{
    const std::string input = Lines(400, 3);
    for (const FilterSettings& filter : {Ascii, Key}) {
        MemoryPlatform inlined, piped;
        UseRoad(piped, Road::EagerThreads);
        inlined.SetReadPiece(32);
        piped.SetReadPiece(32);
        SplitInMemory(inlined, Job(filter), input, 512, true);
        SplitInMemory(piped, Job(filter), input, 512, true);
        EXPECT_EQ(CallsNamed(piped.callLog, "TakeBlock"), CallsNamed(inlined.callLog, "TakeBlock"));
        EXPECT_EQ(piped.peakBytesHeld, inlined.peakBytesHeld);
    }
}

// A line longer than a slot, and one longer than the whole chunk, are
// routed whole: the pipeline gives the whole chunk to such a line (growing
// it) and goes back to its slots after it.
TEST(Pipeline, LinesLongerThanASlotOrTheChunkStayWhole)
{
    const std::string input = Lines(50, 4) + std::string(300, 'k') + "ey\n" + Lines(50, 5) +
                              std::string(5000, 'a') + "\r\n" + Lines(50, 6) + std::string(700, 'b');
    for (Road road : {Road::EagerThreads, Road::LateThreads, Road::TwoProcessors, Road::RealThreads})
        for (const FilterSettings& filter : {Ascii, Key, Length2To5, OnlyAbk, KeyOrBb, Keys})
            for (size_t piece : {0, 8, 100})
                for (bool gathered : {false, true}) {
                    SCOPED_TRACE(testing::Message() << RoadName(road) << ", kind " << filter.kind << ", piece "
                                                    << piece << (gathered ? ", gathered" : ""));
                    MemoryPlatform os;
                    UseRoad(os, road);
                    os.SetReadPiece(piece);
                    RunOutcome out = SplitInMemory(os, Job(filter), input, 1024, gathered);
                    ASSERT_EQ(out.result, RunResult::Done);
                    std::string mask, noMask;
                    ReferenceSplit(input, filter, &mask, &noMask);
                    EXPECT_EQ(out.mask, mask);
                    EXPECT_EQ(out.noMask, noMask);
                    EXPECT_TRUE(out.gaveAllBack);
                }
}

// Real threads over thousands of cycles, each filter, buffered and
// gathered: the outputs are byte for byte the inline road's.
TEST(Pipeline, RealThreadsOverManyCyclesGiveTheInlineRoadsBytes)
{
    const std::string input = Lines(60000, 7); // about 400 KiB
    for (const FilterSettings& filter : {Ascii, Key, Length2To5, OnlyAbk, KeyOrBb, Keys})
        for (bool gathered : {false, true})
            for (size_t piece : {64, 4096}) {
                SCOPED_TRACE(testing::Message() << "kind " << filter.kind << ", piece " << piece
                                                << (gathered ? ", gathered" : ""));
                MemoryPlatform inlined, piped;
                inlined.SetReadPiece(piece);
                piped.SetReadPiece(piece);
                UseRoad(piped, Road::RealThreads);
                RunOutcome a = SplitInMemory(inlined, Job(filter), input, 1 << 16, gathered);
                RunOutcome b = SplitInMemory(piped, Job(filter), input, 1 << 16, gathered);
                ASSERT_EQ(a.result, RunResult::Done);
                ASSERT_EQ(b.result, RunResult::Done);
                EXPECT_TRUE(b.mask == a.mask) << "MaskOut differs";
                EXPECT_TRUE(b.noMask == a.noMask) << "NoMaskOut differs";
                EXPECT_EQ(CallsNamed(piped.callLog, "Read").size(), CallsNamed(inlined.callLog, "Read").size());
            }
}
