// Ranged runs on the in-memory platform: a run takes only the records that
// begin in [start, end), whole, and the ranges of any cut points, run one
// after the other, give exactly one whole run's outputs.
#include <gtest/gtest.h>

#include <algorithm>
#include <random>
#include <string>
#include <vector>

#include "enum_print.h"
#include "memory_platform.h"
#include "reference.h"
#include "run_harness.h"
#include "vendrel.h"

namespace {

FilterSettings Allowed(bool ascii, const char* set = nullptr, uint32_t count = 0)
{
    return {FilterKind::Allowed, ascii, (const uint8_t*)set, count, nullptr, 0, 0, nullptr, false, false};
}
FilterSettings Substring(const char* text) { return {FilterKind::Substring, false, nullptr, 0, text, 0, 0, nullptr, false, false}; }
FilterSettings Length(uint32_t min, uint32_t max) { return {FilterKind::Length, false, nullptr, 0, nullptr, min, max, nullptr, false, false}; }
FilterSettings Regex(const char* pattern, bool fold = false, bool bytes = false)
{
    return {FilterKind::Regex, false, nullptr, 0, nullptr, 0, 0, pattern, fold, bytes};
}

RoutingJob Ranged(const FilterSettings& filter, uint64_t start, uint64_t end, OutputMode mask = OutputMode::ReWrite,
                  OutputMode noMask = OutputMode::ReWrite)
{
    RoutingJob job = {"in", "mask", mask, "nomask", noMask, filter, nullptr, nullptr};
    job.ranged = true;
    job.rangeStart = start;
    job.rangeEnd = end;
    return job;
}

// How a run of the sweep reads and writes: the chunk limit, the road, the
// writes and the read piece turn with every run, so that each range meets
// each of them somewhere.
struct Setting {
    size_t chunkLimit;
    Road road;
    bool gathered;
    size_t readPiece;
};

Setting SettingFor(unsigned n)
{
    static const size_t limits[] = {1, 2, 3, 5, 16, 64, 1 << 20};
    static const Road roads[] = {Road::Inline, Road::EagerThreads, Road::LateThreads, Road::TwoProcessors};
    Setting s = {limits[n % 7], roads[n / 7 % 4], n % 3 == 1, n % 5 == 2 ? (size_t)2 : 0};
    if (n % 97 == 0)
        s.road = Road::RealThreads; // a share: a thread start per helper and run
    if (s.road == Road::Inline)
        s.gathered = false;
    return s;
}

RunOutcome RunWith(MemoryPlatform& os, const Setting& s, const RoutingJob& job, const std::string& input,
                   const std::string& oldMask = "", const std::string& oldNoMask = "")
{
    UseRoad(os, s.road);
    os.SetReadPiece(s.readPiece);
    RunOutcome out = SplitInMemory(os, job, input, s.chunkLimit, s.gathered, oldMask, oldNoMask);
    EXPECT_TRUE(out.gaveAllBack) << "a handle was left open or a block was not given back";
    return out;
}

std::string RandomInput(std::mt19937& rng, size_t maxLength)
{
    // Few distinct bytes: line ends cluster into long runs of CR and LF.
    static const char alphabet[] = {'a', 'b', 'x', '\r', '\n', '\r', '\n', '\0', '\xE9', 'A'};
    std::uniform_int_distribution<size_t> length(1, maxLength);
    std::uniform_int_distribution<int> pick(0, sizeof alphabet - 1);
    std::string s(length(rng), ' ');
    for (char& c : s)
        c = alphabet[pick(rng)];
    return s;
}

// The middle of the input's longest run of line ends and of its longest
// text: where a cut is hardest.
std::vector<uint64_t> HardCuts(const std::string& input)
{
    size_t bestEnds = 0, endsAt = 0, bestText = 0, textAt = 0;
    for (size_t i = 0; i < input.size();) {
        bool end = input[i] == '\r' || input[i] == '\n';
        size_t j = i;
        while (j < input.size() && (input[j] == '\r' || input[j] == '\n') == end)
            j++;
        size_t& best = end ? bestEnds : bestText;
        if (j - i > best) {
            best = j - i;
            (end ? endsAt : textAt) = i + (j - i) / 2;
        }
        i = j;
    }
    std::vector<uint64_t> cuts;
    for (size_t at : {endsAt, textAt})
        if (at > 0 && at < input.size())
            cuts.push_back(at);
    return cuts;
}

// Runs the ranges between the cuts (0 and the size at the ends) and checks
// each against the reference's records that begin in it and, joined in
// order, against the whole run's; chained runs append each range to the
// outputs of the one before (as a job over several machines joins them).
void CheckCuts(const std::string& input, const FilterSettings& filter, std::vector<uint64_t> cuts, unsigned* n,
               bool chained)
{
    std::sort(cuts.begin(), cuts.end());
    cuts.erase(std::unique(cuts.begin(), cuts.end()), cuts.end());
    std::string wholeMask, wholeNoMask, joinedMask, joinedNoMask;
    ReferenceSplit(input, filter, &wholeMask, &wholeNoMask);
    uint64_t start = 0;
    for (size_t i = 0; i <= cuts.size(); i++) {
        bool last = i == cuts.size();
        // The last range ends at the size, at the input's end, or past both.
        uint64_t end = !last ? cuts[i] : *n % 3 == 0 ? UnknownSize : input.size() + (*n % 3 == 1 ? 0 : 7);
        Setting s = SettingFor((*n)++);
        OutputMode mode = chained ? OutputMode::AppEnd : OutputMode::ReWrite;
        MemoryPlatform os;
        RunOutcome out = RunWith(os, s, Ranged(filter, start, end, mode, mode), input,
                                 chained ? joinedMask : "old|", chained ? joinedNoMask : "old|");
        std::string mask, noMask;
        ReferenceRangeSplit(input, start, end, filter, &mask, &noMask);
        SCOPED_TRACE(testing::Message() << "range [" << start << ", " << end << ") of " << input.size()
                                        << " bytes, kind " << filter.kind << ", chunk limit " << s.chunkLimit
                                        << ", " << RoadName(s.road) << (s.gathered ? ", gathered" : "")
                                        << ", read piece " << s.readPiece << (chained ? ", chained" : ""));
        ASSERT_EQ(out.result, RunResult::Done);
        ASSERT_EQ(out.mask, (chained ? joinedMask : "") + mask);
        ASSERT_EQ(out.noMask, (chained ? joinedNoMask : "") + noMask);
        ASSERT_EQ(out.leftOver, "");
        joinedMask += mask;
        joinedNoMask += noMask;
        start = end;
    }
    ASSERT_EQ(joinedMask, wholeMask) << "the ranges' MaskOut records are not the whole run's";
    ASSERT_EQ(joinedNoMask, wholeNoMask) << "the ranges' NoMaskOut records are not the whole run's";
}

const FilterSettings& AsciiFilter()
{
    static const FilterSettings f = Allowed(true);
    return f;
}

// Where the first record at or after `from` begins (the size if none does),
// from the definition.
uint64_t FirstRecordStart(const std::string& input, uint64_t from)
{
    auto end = [&](uint64_t at) { return input[at] == '\r' || input[at] == '\n'; };
    for (uint64_t at = from; at < input.size(); at++)
        if (at == 0 || (!end(at) && end(at - 1)))
            return at;
    return input.size();
}

// The range's bytes: from its first record to the end of its last.
std::string RangeBytes(const std::string& input, uint64_t start, uint64_t end)
{
    uint64_t first = FirstRecordStart(input, start);
    if (first >= end || first >= input.size())
        return "";
    return input.substr(first, FirstRecordStart(input, end < input.size() ? end : input.size()) - first);
}

} // namespace

// The property that matters: for any cut points 0 = c0 < c1 < ... < ck =
// size, the ranges [c_i, c_i+1) give one whole run's outputs, for every
// filter and line-end layout: single cuts at every offset of short inputs,
// every byte a range of its own, cuts inside the longest run of CR and LF
// and the longest text, and random sets of cuts.
TEST(Ranges, CutPointsJoinToTheWholeRunsOutputs)
{
    static const char setAx0[] = {'a', 'x', '\0'};
    const FilterSettings filters[] = {
        Allowed(true),
        Allowed(false, setAx0, 3),
        Substring("a"),
        Substring("ab"),
        Length(2, 0),
        Length(0, 3),
        Regex("^a|b$"),
        Regex("a[^b]b", false, true),
        Regex("(A|\\xE9)X", true, true),
    };
    std::vector<std::string> inputs = {
        "\r\n\r\n\r\nab\r\n\r\n\r\ncd\r\r\r\n\n\n",
        "x\n" + std::string(300, 'a') + "\r\n" + "b",
        "abc",
        "\n\n\n\r",
        "a",
        "\n",
        "aa\nbb\r\n\r\ncc\ndd",
    };
    std::mt19937 rng(20270102);
    for (int round = 0; round < 50; round++)
        inputs.push_back(RandomInput(rng, round < 35 ? 24 : 300));
    unsigned n = 0;
    for (const std::string& input : inputs) {
        const uint64_t size = input.size();
        for (const FilterSettings& filter : filters) {
            bool chained = n % 2 == 1;
            CheckCuts(input, filter, HardCuts(input), &n, chained);
            CheckCuts(input, filter, {}, &n, !chained); // one range: the whole input
            std::uniform_int_distribution<uint64_t> at(1, size > 1 ? size - 1 : 1);
            for (int set = 0; set < 3 && size > 1; set++) {
                std::vector<uint64_t> cuts(1 + rng() % 5);
                for (uint64_t& c : cuts)
                    c = at(rng);
                CheckCuts(input, filter, cuts, &n, (set + n) % 2 == 0);
            }
            if (::testing::Test::HasFatalFailure())
                return;
        }
        if (size <= 24) {
            // Every single cut, and every byte a range of its own.
            std::vector<uint64_t> every;
            for (uint64_t c = 1; c < size; c++) {
                CheckCuts(input, filters[c % 9], {c}, &n, c % 2 == 0);
                every.push_back(c);
            }
            CheckCuts(input, filters[size % 9], every, &n, size % 2 == 0);
            if (::testing::Test::HasFatalFailure())
                return;
        }
    }
}

// The records a range takes, by hand: the byte before start decides, a cut
// inside a text or a run of line ends moves on to the next record start,
// and the last record taken runs whole past end.
TEST(Ranges, ARangeTakesTheRecordsThatBeginInIt)
{
    // a a \n b b \r \n \r \n c c \n d d
    // 0 1 2  3 4 5  6  7  8  9 10 11 12 13
    const std::string input = "aa\nbb\r\n\r\ncc\ndd";
    struct Case {
        uint64_t start, end;
        std::string records;
    } cases[] = {
        {0, 1, "aa\n"},
        {0, 3, "aa\n"},
        {1, 3, ""},                 // the record at 3 is the next range's
        {1, 4, "bb\r\n\r\n"},       // it runs on past end, through its line ends
        {3, 4, "bb\r\n\r\n"},
        {4, 9, ""},                 // inside bb: the next record begins at end
        {6, 10, "cc\n"},            // inside the CR LF run after bb
        {8, 9, ""},
        {9, 9, ""},                 // an empty range
        {2, 13, "bb\r\n\r\ncc\ndd"},
        {12, UnknownSize, "dd"},
        {13, UnknownSize, ""},      // inside the last record
        {14, UnknownSize, ""},      // at the size
        {100, 200, ""},             // past it
        {0, UnknownSize, input},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << "[" << c.start << ", " << c.end << ")");
        std::string mask, noMask;
        ReferenceRangeSplit(input, c.start, c.end, AsciiFilter(), &mask, &noMask);
        EXPECT_EQ(mask, c.records) << "the reference";
        for (size_t limit : {1, 4, 64}) {
            MemoryPlatform os;
            RunOutcome out = RunWith(os, {limit, Road::Inline, false, 0}, Ranged(AsciiFilter(), c.start, c.end), input,
                                     "old m", "old n");
            EXPECT_EQ(out.result, RunResult::Done);
            EXPECT_EQ(out.mask, c.records) << "chunk limit " << limit;
            EXPECT_EQ(out.noMask, "");
        }
    }
    // Leading line ends are a record of an empty text, at offset 0.
    std::string mask, noMask;
    MemoryPlatform os;
    RunOutcome out = RunWith(os, {2, Road::Inline, false, 0}, Ranged(Length(1, 0), 0, 1), "\n\nx\r\n");
    EXPECT_EQ(out.noMask, "\n\n");
    EXPECT_EQ(out.mask, "");
    MemoryPlatform os2;
    out = RunWith(os2, {2, Road::Inline, false, 0}, Ranged(Length(1, 0), 1, 3), "\n\nx\r\n");
    EXPECT_EQ(out.mask, "x\r\n");
    EXPECT_EQ(out.noMask, "");
}

// A stream has no offsets: a range on one is refused before any output is
// opened, as is a range on a layer that cannot position its inputs. An
// empty input is still EmptyFile; a non-empty one whose range holds no
// record ends Done: ReWrite outputs replaced by empty files (one written in
// place emptied), AppEnd and None ones as they were.
TEST(Ranges, StreamsEmptyInputsAndRangesWithoutARecord)
{
    for (bool seekable : {true, false}) {
        MemoryPlatform os;
        os.files["in"].stream = seekable;
        os.SetSeekable(seekable);
        RunOutcome out = RunWith(os, {64, Road::Inline, false, 0}, Ranged(AsciiFilter(), 0, UnknownSize), "abc\n",
                                 "old m", "old n");
        SCOPED_TRACE(seekable ? "a stream" : "a layer without SeekInput");
        EXPECT_EQ(out.result, RunResult::BadFile);
        EXPECT_EQ(out.report.step, RunStep::Size);
        EXPECT_EQ(out.report.role, FileRole::Input);
        EXPECT_EQ(out.report.systemCode, 0);
        EXPECT_FALSE(out.maskOpened || out.noMaskOpened) << "an output was opened";
        EXPECT_EQ(out.mask, "old m");
        EXPECT_EQ(out.noMask, "old n");
        EXPECT_EQ(os.CallsSoFar("Read"), 0u);
    }

    MemoryPlatform empty;
    RunOutcome out = RunWith(empty, {64, Road::Inline, false, 0}, Ranged(AsciiFilter(), 0, 5), "", "old m", "old n");
    EXPECT_EQ(out.result, RunResult::EmptyFile);
    EXPECT_FALSE(out.maskOpened || out.noMaskOpened);

    const OutputMode modes[][2] = {{OutputMode::ReWrite, OutputMode::ReWrite},
                                   {OutputMode::ReWrite, OutputMode::AppEnd},
                                   {OutputMode::None, OutputMode::ReWrite},
                                   {OutputMode::AppEnd, OutputMode::None}};
    const std::string input = "first line\r\n" + std::string(50, 'z') + "\nlast";
    const uint64_t noRecord[][2] = {{3, 12}, {13, 20}, {13, 63}, {64, UnknownSize}, {input.size(), UnknownSize},
                                    {1000, 2000}, {5, 5}};
    for (const auto& mode : modes)
        for (const auto& range : noRecord)
            for (bool inPlace : {false, true})
                for (bool missing : {false, true}) {
                    SCOPED_TRACE(testing::Message() << "[" << range[0] << ", " << range[1] << "), modes " << mode[0]
                                                    << mode[1] << (inPlace ? ", MaskOut in place" : "")
                                                    << (missing ? ", NoMaskOut missing" : ""));
                    MemoryPlatform os;
                    os.files["mask"].inPlace = inPlace;
                    const std::string oldNoMask = missing ? MissingFile : "old n";
                    RunOutcome r = RunWith(os, {4, Road::EagerThreads, true, 0},
                                           Ranged(AsciiFilter(), range[0], range[1], mode[0], mode[1]), input,
                                           "old m", oldNoMask);
                    ASSERT_EQ(r.result, RunResult::Done);
                    auto expected = [](OutputMode m, const std::string& old) {
                        return m == OutputMode::ReWrite ? "" : m == OutputMode::AppEnd && old == MissingFile ? "" : old;
                    };
                    EXPECT_EQ(r.mask, expected(mode[0], "old m"));
                    EXPECT_EQ(r.noMask, expected(mode[1], oldNoMask));
                    EXPECT_FALSE(mode[0] == OutputMode::None && r.maskOpened);
                    EXPECT_FALSE(mode[1] == OutputMode::None && r.noMaskOpened);
                    EXPECT_EQ(r.leftOver, "");
                }
}

namespace {

// Lines of many lengths and line ends, a run of line ends longer than a
// chunk and a text much longer than one, both cut by the range's ends.
std::string RangeFaultInput()
{
    return "ab\r\nxyz\n\xE9\xE9\r\n" + std::string(9, '\n') + "key line\n" + std::string(30, 'L') + "\r\nend\r\nlast";
}

} // namespace

// Every call of a ranged run fails once, and comes up short where it can:
// the run ends with the result of that call, gives back everything, names
// the call in its report and leaves every output as it was; a run that
// still ends Done holds the range's records.
TEST(Ranges, EveryCallOfARangedRunFailsOnce)
{
    const std::string input = RangeFaultInput();
    const FilterSettings key = Substring("key");
    const uint64_t ranges[][2] = {{5, 40}, {0, 20}, {30, UnknownSize}, {2, 3}};
    for (const auto& range : ranges)
        for (Road road : {Road::Inline, Road::EagerThreads, Road::LateThreads})
            for (bool gathered : {false, true}) {
                if (road == Road::Inline && gathered)
                    continue;
                SCOPED_TRACE(testing::Message() << "[" << range[0] << ", " << range[1] << "), " << RoadName(road)
                                                << (gathered ? ", gathered" : ""));
                const Setting s = {4, road, gathered, 0};
                const RoutingJob job = Ranged(key, range[0], range[1], OutputMode::ReWrite, OutputMode::AppEnd);
                MemoryPlatform clean;
                RunOutcome ok = RunWith(clean, s, job, input, "old m", "old n");
                ASSERT_EQ(ok.result, RunResult::Done);
                std::string mask, noMask;
                ReferenceRangeSplit(input, range[0], range[1], key, &mask, &noMask);
                ASSERT_EQ(ok.mask, mask);
                ASSERT_EQ(ok.noMask, "old n" + noMask);
                ASSERT_GE(clean.CallsSoFar("SeekInput"), 1u);
                for (size_t k = 1; k <= clean.callLog.size(); k++) {
                    const std::string call = clean.callLog[k - 1];
                    for (bool shortCall : {false, true}) {
                        if (shortCall && call != "Read" && !StartsWith(call, "Write"))
                            continue;
                        SCOPED_TRACE(testing::Message() << "call " << k << " " << call << (shortCall ? ", short" : ""));
                        MemoryPlatform os;
                        os.failAt = (long)k;
                        os.shortInsteadOfFail = shortCall;
                        os.faultCode = 29;
                        RunOutcome out = RunWith(os, s, job, input, "old m", "old n");
                        RunResult expected = RunResult::Done;
                        ASSERT_TRUE(ExpectedFor(call, &expected)) << "unknown call";
                        EXPECT_EQ(out.result, expected);
                        if (out.result == RunResult::Done) {
                            EXPECT_EQ(out.mask, ok.mask);
                            EXPECT_EQ(out.noMask, ok.noMask);
                            continue;
                        }
                        EXPECT_EQ(out.mask, "old m");
                        EXPECT_EQ(out.noMask, "old n");
                        EXPECT_EQ(out.leftOver, "");
                        RunStep step;
                        FileRole role;
                        ASSERT_TRUE(ExpectedReportFor(call, k > 1 ? clean.callLog[k - 2] : "", &step, &role));
                        if (shortCall && step == RunStep::Read)
                            step = RunStep::None, role = FileRole::None;
                        EXPECT_EQ(out.report.step, step);
                        EXPECT_EQ(out.report.role, role);
                        EXPECT_EQ(out.report.systemCode, shortCall ? 0 : 29);
                    }
                }
            }
}

namespace {

struct Told {
    long stopAt = -1;
    long calls = 0;
    uint64_t last = 0, size = 0;
    bool ordered = true;
    static bool Tell(void* context, uint64_t consumed, uint64_t size)
    {
        Told* t = (Told*)context;
        t->ordered = t->ordered && consumed >= t->last && consumed < size && (t->calls == 0 || size == t->size);
        t->calls++;
        t->last = consumed;
        t->size = size;
        return t->calls != t->stopAt;
    }
};

} // namespace

// Progress counts over the range's bytes (from the first record it takes to
// the end of the last), and a stop after any cycle leaves each output with
// exactly the records of the range's first bytes it was told about.
TEST(Ranges, AStoppedRangeHoldsAPrefixOfItsRecords)
{
    const std::string input = RangeFaultInput();
    const FilterSettings key = Substring("key");
    const uint64_t ranges[][2] = {{5, 40}, {1, UnknownSize}, {0, 60}};
    for (const auto& range : ranges)
        for (Road road : {Road::Inline, Road::EagerThreads, Road::LateThreads, Road::TwoProcessors})
            for (size_t piece : {(size_t)0, (size_t)3}) {
                SCOPED_TRACE(testing::Message() << "[" << range[0] << ", " << range[1] << "), " << RoadName(road)
                                                << ", read piece " << piece);
                const Setting s = {4, road, road != Road::Inline, piece};
                RoutingJob job = Ranged(key, range[0], range[1], OutputMode::AppEnd, OutputMode::ReWrite);
                Told all;
                job.progress = Told::Tell;
                job.progressContext = &all;
                MemoryPlatform clean;
                ASSERT_EQ(RunWith(clean, s, job, input, "old m", "old n").result, RunResult::Done);
                const std::string bytes = RangeBytes(input, range[0], range[1]);
                ASSERT_GE(all.calls, 2) << "the case needs several told cycles";
                EXPECT_TRUE(all.ordered);
                EXPECT_EQ(all.size, bytes.size());
                for (long stopAt = 1; stopAt <= all.calls; stopAt++) {
                    SCOPED_TRACE(testing::Message() << "stopped at call " << stopAt);
                    Told t;
                    t.stopAt = stopAt;
                    job.progressContext = &t;
                    MemoryPlatform os;
                    RunOutcome out = RunWith(os, s, job, input, "old m", "old n");
                    EXPECT_EQ(out.result, RunResult::Stopped);
                    std::string prefixMask, prefixNoMask;
                    ASSERT_TRUE(ReferencePrefixSplit(bytes, t.last, key, &prefixMask, &prefixNoMask))
                        << "told " << t.last << ", inside a record";
                    EXPECT_EQ(out.mask, "old m" + prefixMask);
                    EXPECT_EQ(out.noMask, prefixNoMask);
                    EXPECT_EQ(out.leftOver, "");
                }
            }
}

// Finding the bounds reads forward in pieces: across a text far longer than
// a chunk and a long run of line ends it reads each byte about once, and a
// small range of a large input takes blocks of the range's size, not the
// chunk limit's.
TEST(Ranges, BoundsAreFoundLinearlyAndBlocksFitTheRange)
{
    const std::string longText(200000, 'q'), longEnds(100000, '\n');
    const std::string input = "x\n" + longText + "\r\n" + longEnds + "tail\n";
    struct Case {
        uint64_t start, end;
        const char* name;
    } cases[] = {
        {1, 10, "the end inside the long text"},
        {10, 300000, "the start inside the long text, the end inside the run of line ends"},
        {200003, 200010, "both inside the run of line ends"},
    };
    for (const Case& c : cases)
        for (size_t limit : {(size_t)1, (size_t)4096, (size_t)MaxChunkSize}) {
            SCOPED_TRACE(testing::Message() << c.name << ", chunk limit " << limit);
            MemoryPlatform os;
            RunOutcome out = RunWith(os, {limit, Road::Inline, false, 0}, Ranged(AsciiFilter(), c.start, c.end), input);
            ASSERT_EQ(out.result, RunResult::Done);
            std::string mask, noMask;
            ReferenceRangeSplit(input, c.start, c.end, AsciiFilter(), &mask, &noMask);
            ASSERT_EQ(out.mask, mask);
            // The range's records once, and the scans at most once more with
            // the bytes before them (from start - 1 to the last record's
            // end), each scan's last piece reaching on by up to 64 KiB.
            const uint64_t last = FirstRecordStart(input, c.end);
            EXPECT_LE(os.bytesRead, mask.size() + (last - c.start + 1) + 2 * (64u << 10))
                << "the scans read bytes more than twice";
            if (limit == 1)
                continue;
            // Reads of a piece at least (or all that is left): no byte loop of reads.
            EXPECT_LE(os.readSizes.size(), 2 * (os.bytesRead / 4096 + 4)) << "reads too small";
        }

    // 4 MiB of short lines, a range of a few of them: blocks of about its size.
    std::string many;
    while (many.size() < (4u << 20))
        many += "line " + std::to_string(many.size()) + "\n";
    MemoryPlatform os;
    RunOutcome out = RunWith(os, {MaxChunkSize, Road::EagerThreads, true, 0},
                             Ranged(AsciiFilter(), 2000000, 2000100), many);
    ASSERT_EQ(out.result, RunResult::Done);
    std::string mask, noMask;
    ReferenceRangeSplit(many, 2000000, 2000100, AsciiFilter(), &mask, &noMask);
    ASSERT_EQ(out.mask, mask);
    EXPECT_LE(os.peakBytesHeld, 64u << 10) << "the blocks were taken for the input, not the range";
    EXPECT_LE(os.bytesRead, 3 * (64u << 10)) << "read more than the range and a scan's piece at each edge";
}
