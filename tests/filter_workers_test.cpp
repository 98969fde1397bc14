// The costly filter on every core and the regular expression's prefilter:
// which runs hand their records to filter workers, that the ranges they
// are given answer for exactly the records the cut routes (at every record
// start, across carries and chunk ends, on every road), and which literal
// a pattern's prefilter searches for, so that no text that holds a match
// is passed over.
#include <gtest/gtest.h>

#include <map>
#include <mutex>
#include <random>

#include "enum_print.h"
#include "filter.h"
#include "filter_settings.h"
#include "filter_workers.h"
#include "memory_platform.h"
#include "reference.h"
#include "regex_calls.h"
#include "run_harness.h"
#include "threads.h"
#include "vendrel.h"

namespace {


RoutingJob Job(const FilterSettings& filter)
{
    return {"in", "mask", OutputMode::ReWrite, "nomask", OutputMode::ReWrite, filter, nullptr, nullptr};
}

// Every engine case runs its threaded roads with ranges of a byte and up,
// so that the short inputs of the sweeps are shared out among the filter
// workers too (the default leaves inputs under 64 KiB to the cutter).
class SmallRanges : public testing::Environment {
public:
    void SetUp() override { routing::UseFilterRangesOf(1); }
};
testing::Environment* const smallRanges = testing::AddGlobalTestEnvironment(new SmallRanges);

// Restores the tests' ranges when a case that wanted others ends.
struct RangesOf {
    explicit RangesOf(size_t least) { routing::UseFilterRangesOf(least); }
    ~RangesOf() { routing::UseFilterRangesOf(1); }
};

// Log-like lines with mixed line ends.
std::string LogLines(size_t count, uint32_t seed)
{
    std::mt19937 rng(seed);
    const char* words[] = {"INFO", "WARN", "ERROR", "FATAL", "login", "failed", "ok", "555-1234", "Kelvin", ""};
    const char* ends[] = {"\n", "\r\n", "\r", "\n\n", "\r\r\n"};
    std::string s;
    for (size_t i = 0; i < count; i++) {
        for (unsigned w = rng() % 5; w > 0; w--) {
            s += words[rng() % 10];
            s += rng() % 4 ? " " : "";
        }
        s += ends[rng() % 5];
    }
    return s;
}

// The system's threads, counted: which workers a run starts and how many
// jobs each is given, under a processor count of the test's choice.
struct CountedThreads {
    unsigned processors = 8;
    std::mutex lock;
    std::vector<Worker> started;
    std::map<Worker, uint64_t> posts;
    Threads table;

    static CountedThreads* Of(void* c) { return (CountedThreads*)c; }
    static const Threads* System() { return SystemThreads(); }
    static unsigned Processors(void* c) { return Of(c)->processors; }
    static bool Start(void* c, JobFn job, void* argument, Worker* worker)
    {
        if (!System()->StartWorker(System()->context, job, argument, worker))
            return false;
        std::lock_guard<std::mutex> held(Of(c)->lock);
        Of(c)->started.push_back(*worker);
        return true;
    }
    static void Post(void* c, Worker w)
    {
        {
            std::lock_guard<std::mutex> held(Of(c)->lock);
            Of(c)->posts[w]++;
        }
        System()->Post(System()->context, w);
    }
    static void Wait(void*, Worker w, uint64_t count) { System()->WaitDone(System()->context, w, count); }
    static void Stop(void*, Worker w) { System()->StopWorker(System()->context, w); }

    CountedThreads()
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

// A costly filter that every record is asked about gets processors - 2
// workers beside the reader and the two writers, each with a program of
// its own (a block each, beside the run's chunk, two output blocks, the
// answers' block and the cutter's program), and each of them is given
// ranges; on two processors, where the cutter reads (no reader thread),
// one worker beside the writers. A pattern with a literal (the sparse
// loop) and the byte filters get none. Every output still equals the
// reference.
TEST(FilterWorkers, AskTheCostlyFilterWhereEveryRecordIsAsked)
{
    RangesOf defaultRanges(0);
    const std::string input = LogLines(200000, 7); // about 3 MiB: cycles of half a slot
    ASSERT_GT(input.size(), 8 * routing::FilterRangeBytes());
    const FilterSettings substring = {FilterKind::Substring, false, nullptr, 0, "ERROR", 0, 0, nullptr, false, false};
    const FilterSettings length = {FilterKind::Length, false, nullptr, 0, nullptr, 3, 20, nullptr, false, false};
    struct Case {
        const char* name;
        FilterSettings filter;
        unsigned processors;
        unsigned filterWorkers;
        size_t blocks;
    } cases[] = {
        {"an alternation: no one literal", RegexOf("ERROR|FATAL"), 8, 6, 3 + 2 + 6},
        {"a class: no literal", RegexOf("[0-9][0-9][0-9]-[0-9]"), 8, 6, 3 + 2 + 6},
        {"an alternation on two processors", RegexOf("ERROR|FATAL"), 2, 1, 3 + 2 + 1},
        {"a literal: the sparse loop", RegexOf("failed$"), 8, 0, 3 + 1},
        {"Substring", substring, 8, 0, 3 + 1},
        {"Length", length, 8, 0, 3},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        CountedThreads threads;
        threads.processors = c.processors;
        MemoryPlatform os;
        os.SetThreads(&threads.table);
        RunOutcome out = SplitInMemory(os, Job(c.filter), input, 4 << 20, true);
        ASSERT_EQ(out.result, RunResult::Done);
        EXPECT_TRUE(out.gaveAllBack);
        std::string mask, noMask;
        ReferenceSplit(input, c.filter, &mask, &noMask);
        EXPECT_EQ(out.mask, mask);
        EXPECT_EQ(out.noMask, noMask);
        EXPECT_EQ(CallsNamed(os.callLog, "TakeBlock").size(), c.blocks);
        const size_t helpers = c.processors > 2 ? 3 : 2; // a reader (not on two processors), two writers
        ASSERT_EQ(threads.started.size(), helpers + c.filterWorkers);
        for (size_t i = helpers; i < threads.started.size(); i++)
            EXPECT_GT(threads.posts[threads.started[i]], 0u) << "filter worker " << i - helpers << " was given no range";
    }
}

// Ranges of every size from a byte up, over inputs whose records are cut
// by chunk ends, carries with and without a known text end, CR LF pairs
// across bounds, empty first texts and a last record without a line end:
// on every road the outputs are the reference's (the cut asserts in the
// checked builds that it used every answer and no more).
TEST(FilterWorkers, RangesAnswerForExactlyTheRecordsTheCutRoutes)
{
    static const char alphabet[] = {'a', 'b', 'x', '\r', '\n', '\r', '\n', '\0', 'E'};
    std::mt19937 rng(20270102);
    const FilterSettings filters[] = {RegexOf("^a|b$"), RegexOf("x\\x00|^$"), RegexOf("e.*a", true)};
    for (int round = 0; round < 40; round++) {
        std::string input(1 + rng() % 200, ' ');
        for (char& ch : input)
            ch = alphabet[rng() % sizeof alphabet];
        for (const FilterSettings& filter : filters) {
            std::string mask, noMask;
            ReferenceSplit(input, filter, &mask, &noMask);
            for (size_t least : {1, 2, 3, 7, 40})
                for (size_t limit : {3, 8, 16, 64, 1 << 20})
                    for (Road road : {Road::EagerThreads, Road::LateThreads, Road::RealThreads}) {
                        if (road == Road::RealThreads && round % 4)
                            continue;
                        RangesOf ranges(least);
                        MemoryPlatform os;
                        UseRoad(os, road);
                        RunOutcome out = SplitInMemory(os, Job(filter), input, limit, round % 2 == 0);
                        SCOPED_TRACE(testing::Message() << "round " << round << " pattern " << filter.pattern
                                                        << " ranges " << least << " limit " << limit << ", "
                                                        << RoadName(road));
                        ASSERT_EQ(out.result, RunResult::Done);
                        ASSERT_EQ(out.mask, mask);
                        ASSERT_EQ(out.noMask, noMask);
                    }
        }
    }
}

// The literal a pattern's prefilter looks for: required by every match,
// lower case, and only bytes that an ASCII-folded search finds wherever a
// match lies.
TEST(Prefilter, TakesALiteralThatEveryMatchHolds)
{
    struct Case {
        const char* name;
        FilterSettings filter;
        std::string literal; // "" for none
    } cases[] = {
        {"a word, lowered", RegexOf("ERROR"), "error"},
        {"anchored at the start", RegexOf("^ERROR"), "error"},
        {"anchored at the end", RegexOf("failed$"), "failed"},
        {"the longest of two required", RegexOf("a.*bcd.*efgh"), "efgh"},
        {"an alternation has none", RegexOf("ERROR|FATAL|WARN"), ""},
        {"a class has none", RegexOf("[0-9]{3}-[0-9]{4}"), ""},
        {"shorter than three bytes", RegexOf("ab"), ""},
        {"case-insensitive", RegexOf("TimeOut", true), "timeout"},
        // In UTF-8, k and s are also the lower case of K (U+212A) and
        // U+017F, which the search would not find.
        {"UTF-8: no k", RegexOf("\\x{212A}elvin"), "elvin"},
        {"UTF-8: no s", RegexOf("session"), "ion"},
        {"UTF-8: no byte above 0x7F", RegexOf("caf\\x{E9}teria"), "teria"},
        {"bytes: k and s stay", RegexOf("session", false, true), "session"},
        {"bytes, case-sensitive: 0xE9 stays", RegexOf("caf\\xE9t", false, true), "caf\xE9t"},
        {"bytes, case-insensitive: 0xE9 or 0xC9, two atoms, neither required", RegexOf("caf\\xE9t", true, true), ""},
        {"no CR or LF", RegexOf("abc\\ndefg"), "defg"},
        {"a NUL is a byte", RegexOf("ab\\x00cd"), std::string("ab\0cd", 5)},
        {"cut to 32 bytes", RegexOf("abcdefghijabcdefghijabcdefghijabcdefghij"), "abcdefghijabcdefghijabcdefghijab"},
    };
    MemoryPlatform os;
    for (const Case& c : cases) {
        ASSERT_EQ(CheckFilter(&c.filter, nullptr, 0), FilterRefusal::Accepted) << c.name;
        RegexProgram* program = nullptr;
        uint64_t missing = 0;
        ASSERT_EQ(CompileRegex(&c.filter, os.Get(), &program, &missing), RunResult::Done) << c.name;
        FindRegexLiteral(&c.filter, program);
        size_t length = 0;
        const uint8_t* literal = RegexLiteral(program, &length);
        EXPECT_EQ(std::string((const char*)literal, length), c.literal) << c.name;
        FreeRegex(os.Get(), &program);
    }
}

// Texts that hold a match in another case or another spelling of the
// literal than the pattern's, each run on each road split as known by
// hand.
TEST(Prefilter, PassesOverNoTextThatHoldsAMatch)
{
    struct Case {
        const char* name;
        FilterSettings filter;
        std::string input, mask;
    } cases[] = {
        {"upper case found by the lower-case literal", RegexOf("ERROR"), "an ERROR\nan error\nERRORS\r\n",
         "an ERROR\nERRORS\r\n"},
        {"^ and $ decided by the expression", RegexOf("^ERROR|^FATAL x$"), "ERROR a\nx ERROR\nFATAL x\nFATAL xy\n",
         "ERROR a\nFATAL x\n"},
        {"the Kelvin sign", RegexOf("\xE2\x84\xAA" "elvin"), "\xE2\x84\xAA" "elvin\nkelvin\n", "\xE2\x84\xAA" "elvin\n"},
        {"the Kelvin sign, folded", RegexOf("kelvin", true), "\xE2\x84\xAA" "ELVIN\nKELVIN\nkelvi\n",
         "\xE2\x84\xAA" "ELVIN\nKELVIN\n"},
        {"the long s, folded", RegexOf("session", true), "\xC5\xBF" "e\xC5\xBF\xC5\xBFion\nSESSION\nsesion\n",
         "\xC5\xBF" "e\xC5\xBF\xC5\xBFion\nSESSION\n"},
        {"bytes, folded", RegexOf("caf\\xE9t", true, true), "CAF\xC9T\ncaf\xE9t\ncafet\n", "CAF\xC9T\ncaf\xE9t\n"},
        {"bytes, case-sensitive", RegexOf("caf\\xE9t", false, true), "CAF\xC9T\ncaf\xE9t\nxcaf\xE9t\n",
         "caf\xE9t\nxcaf\xE9t\n"},
        {"past a NUL", RegexOf("cd\\x00efg$"), std::string("ab\0cd\0efg\ncd\0efgh\n\0cd\0efg", 25),
         std::string("ab\0cd\0efg\n\0cd\0efg", 17)},
        {"a literal at the input's end", RegexOf("failed$"), "ok\nlogin failed", "login failed"},
        {"one record per line end kind", RegexOf("a+bcd"), "aabcd\r\rbcd\r\nabcd\n\nabc", "aabcd\r\rabcd\n\n"},
    };
    for (const Case& c : cases) {
        std::string noMask;
        size_t m = 0;
        for (const ReferenceRecord& r : ReferenceCut(c.input))
            if (c.mask.compare(m, r.whole.size(), r.whole) == 0)
                m += r.whole.size();
            else
                noMask += r.whole;
        ASSERT_EQ(m, c.mask.size()) << c.name << ": the mask is not made of the input's records";
        for (Road road : AllRoads)
            for (size_t limit : {2, 5, 1 << 20}) {
                MemoryPlatform os;
                UseRoad(os, road);
                RunOutcome out = SplitInMemory(os, Job(c.filter), c.input, limit);
                SCOPED_TRACE(testing::Message() << c.name << ", limit " << limit << ", " << RoadName(road));
                ASSERT_EQ(out.result, RunResult::Done);
                EXPECT_EQ(out.mask, c.mask);
                EXPECT_EQ(out.noMask, noMask);
            }
    }
}

// starved_new.cpp: this thread's allocations fail, and succeed again.
void StarveAllocations();
bool FeedAllocations();

namespace {

// Allocations succeed while one lives, as they did before it.
struct Fed {
    bool was = FeedAllocations();
    ~Fed()
    {
        if (was)
            StarveAllocations();
    }
};

// The tests' layer with every call fed (it takes strings and maps), so
// that on a starved thread only RE2's allocations fail.
struct FedPlatform {
    static Platform inner;
    Platform table;
    explicit FedPlatform(const Platform* os)
    {
        inner = *os;
        table = *os;
#define VENDREL_FED(member) \
    if (inner.member)       \
        table.member = [](auto... a) { Fed fed; return inner.member(a...); };
        VENDREL_FED(OpenInput)
        VENDREL_FED(OpenOutput)
        VENDREL_FED(FileSize)
        VENDREL_FED(SeekToEnd)
        VENDREL_FED(Read)
        VENDREL_FED(Write)
        VENDREL_FED(Close)
        VENDREL_FED(TakeBlock)
        VENDREL_FED(GiveBlock)
        VENDREL_FED(EmptyOutput)
        VENDREL_FED(WriteGather)
        VENDREL_FED(EndOutput)
        VENDREL_FED(LastError)
        VENDREL_FED(ReportTo)
        VENDREL_FED(OutputRole)
        VENDREL_FED(SeekInput)
#undef VENDREL_FED
    }
};
Platform FedPlatform::inner;

// The system's threads, eight processors, each call fed, where the filter
// workers (the workers started after a reader and two writers) are
// starved, or the caller's thread is from its first post on (after the
// filter is prepared, before the first cut).
struct StarvedThreads {
    bool starveWorkers = false;
    bool starveCaller = false;
    unsigned started = 0;
    struct Trampoline {
        JobFn job;
        void* argument;
    };
    Trampoline trampolines[32];
    Threads table;

    static StarvedThreads* Of(void* c) { return (StarvedThreads*)c; }
    static const Threads* System() { return SystemThreads(); }
    static unsigned Processors(void*) { return 8; }
    static void Starved(void* argument)
    {
        Trampoline* t = (Trampoline*)argument;
        StarveAllocations();
        t->job(t->argument);
        FeedAllocations();
    }
    static bool Start(void* c, JobFn job, void* argument, Worker* worker)
    {
        Fed fed;
        StarvedThreads* self = Of(c);
        if (self->started >= 3 && self->starveWorkers && self->started < 32) {
            self->trampolines[self->started] = {job, argument};
            job = Starved;
            argument = &self->trampolines[self->started];
        }
        self->started++;
        return System()->StartWorker(System()->context, job, argument, worker);
    }
    static void Post(void* c, Worker w)
    {
        {
            Fed fed;
            System()->Post(System()->context, w);
        }
        if (Of(c)->starveCaller) {
            Of(c)->starveCaller = false;
            StarveAllocations();
        }
    }
    static void Wait(void*, Worker w, uint64_t count)
    {
        Fed fed;
        System()->WaitDone(System()->context, w, count);
    }
    static void Stop(void*, Worker w)
    {
        Fed fed;
        System()->StopWorker(System()->context, w);
    }

    StarvedThreads()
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

// An answer that RE2 could not give for want of memory, in a filter
// worker's own program or on the cutter's thread in the sparse loop, ends
// the run out of memory with every output as it was: a record may have
// gone to the wrong output.
TEST(FilterWorkers, AnAnswerLostForWantOfMemoryFailsTheRun)
{
    const std::string input = LogLines(2000, 3);
    struct Case {
        const char* name;
        FilterSettings filter;
        bool workers;
    } cases[] = {
        {"in the filter workers", RegexOf("ERROR|FATAL"), true},
        {"on the cutter's thread, matching the prefilter's hits", RegexOf("^ERROR"), false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        StarvedThreads threads;
        threads.starveWorkers = c.workers;
        threads.starveCaller = !c.workers;
        MemoryPlatform os;
        os.SetThreads(&threads.table);
        os.files["in"].bytes = AsBytes(input);
        os.files["mask"].bytes = AsBytes("old mask");
        os.files["nomask"].bytes = AsBytes("old nomask");
        FedPlatform fed(os.Get(true));
        RunReport report = {};
        const RoutingJob job = Job(c.filter);
        RunResult result = RunRoutingJobWith(&job, &fed.table, 1 << 20, &report);
        EXPECT_EQ(FeedAllocations(), !c.workers) << "the caller's thread was never starved";
        EXPECT_EQ(result, RunResult::OutOfMemory);
        EXPECT_EQ(report.step, RunStep::Memory);
        EXPECT_EQ(AsString(os.files["mask"].bytes), "old mask");
        EXPECT_EQ(AsString(os.files["nomask"].bytes), "old nomask");
        EXPECT_EQ(os.openHandles, 0);
        EXPECT_EQ(os.blocksHeld, 0);
    }
}
