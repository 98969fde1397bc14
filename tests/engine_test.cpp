// The routing run on the in-memory platform: records, filters, modes, chunk
// boundaries, results and the blocks a run holds.
#include <gtest/gtest.h>

#include <random>

#include "enum_print.h"
#include "filter_settings.h"
#include "memory_platform.h"
#include "run_harness.h"
#include "reference.h"
#include "vendrel.h"

namespace {

FilterSettings AsciiOnly() { return {FilterKind::Allowed, true, nullptr, 0, nullptr, 0, 0, nullptr, false, false}; }
FilterSettings AllowedSet(bool ascii, const char* set, uint32_t count)
{
    return {FilterKind::Allowed, ascii, (const uint8_t*)set, count, nullptr, 0, 0, nullptr, false, false};
}
FilterSettings SubstringOf(const char* text) { return {FilterKind::Substring, false, nullptr, 0, text, 0, 0, nullptr, false, false}; }
FilterSettings LengthBetween(uint32_t min, uint32_t max) { return {FilterKind::Length, false, nullptr, 0, nullptr, min, max, nullptr, false, false}; }

RoutingJob Job(FilterSettings filter, OutputMode mask = OutputMode::ReWrite, OutputMode noMask = OutputMode::ReWrite)
{
    return {"in", "mask", mask, "nomask", noMask, filter, nullptr, nullptr};
}

// One split on the in-memory platform, buffered unless asked (the gathered
// writes have their own tests in hotpath_test.cpp), on the inline road
// unless asked; every run must give back all it took.
RunOutcome Split(MemoryPlatform& os, const std::string& input, const RoutingJob& job, size_t chunkLimit,
                 const std::string& oldMask = "", const std::string& oldNoMask = "",
                 Road road = Road::Inline, bool gathered = false)
{
    UseRoad(os, road);
    RunOutcome out = SplitInMemory(os, job, input, chunkLimit, gathered, oldMask, oldNoMask);
    EXPECT_TRUE(out.gaveAllBack) << "a handle was left open or a block was not given back";
    return out;
}

std::string RandomInput(std::mt19937& rng, size_t maxLength)
{
    // Few distinct bytes, so that line ends cluster, runs of CR and LF are
    // long, and substrings occur often.
    static const char alphabet[] = {'a', 'b', 'x', '\r', '\n', '\r', '\n', '\0', '\xE9', '\x80'};
    std::uniform_int_distribution<size_t> length(0, maxLength);
    std::uniform_int_distribution<int> pick(0, sizeof alphabet - 1);
    std::string s(length(rng), ' ');
    for (char& c : s)
        c = alphabet[pick(rng)];
    return s;
}

} // namespace

// Every filter, every chunk limit from 1 byte up, every output mode, both
// roads (buffered and gathered on the pipeline): each output equals the
// reference and, with both written, together they are the input byte for
// byte.
TEST(RoutingRun, MatchesReferenceAcrossChunkLimitsFiltersAndModes)
{
    static const char setAx0[] = {'a', 'x', '\0'};
    static const char setE9[] = {'\xE9'};
    const FilterSettings filters[] = {
        AsciiOnly(),
        AllowedSet(false, setAx0, 3),
        AllowedSet(true, setE9, 1),
        SubstringOf("a"),
        SubstringOf("ab"),
        SubstringOf("x\xE9"),
        LengthBetween(2, 0),
        LengthBetween(0, 3),
        LengthBetween(2, 4),
        RegexOf("^a|b$"),
        RegexOf("x\\x00|^$"),
        RegexOf("a[^b]b", false, true),
        RegexOf("(A|\\xE9)X", true, true),
        ListOf("ab\nx\0\r\n\n\xC3\xA9"),
        ListOf("A\r\xE9x\n", true, true),
    };
    const OutputMode modes[][2] = {{OutputMode::ReWrite, OutputMode::ReWrite}, {OutputMode::AppEnd, OutputMode::ReWrite}, {OutputMode::ReWrite, OutputMode::AppEnd},
                                   {OutputMode::None, OutputMode::ReWrite},    {OutputMode::ReWrite, OutputMode::None},   {OutputMode::None, OutputMode::None}};
    std::mt19937 rng(20261222);
    for (int round = 0; round < 60; round++) {
        std::string input = RandomInput(rng, round < 40 ? 24 : 300);
        if (input.empty())
            continue;
        for (const FilterSettings& filter : filters) {
            std::string mask, noMask;
            ReferenceSplit(input, filter, &mask, &noMask);
            ASSERT_EQ(mask.size() + noMask.size(), input.size());
            for (size_t limit : {1, 2, 3, 4, 5, 7, 16, 64, 1 << 20}) {
                for (const auto& mode : modes)
                    for (Road road : AllRoads)
                        for (bool gathered : {false, true}) {
                            if (road == Road::Inline && gathered)
                                continue; // hotpath_test.cpp
                            // Real threads cost a thread start per helper and run: a share
                            // of the sweep (the helpers in a fixed order take all of it).
                            if (road == Road::RealThreads && (round % 6 != 0 || (limit != 5 && limit != 64)))
                                continue;
                            MemoryPlatform os;
                            RunOutcome out = Split(os, input, Job(filter, mode[0], mode[1]), limit,
                                                   "old-mask|", "old-nomask|", road, gathered);
                            SCOPED_TRACE(testing::Message() << "round " << round << " limit " << limit
                                                            << " kind " << filter.kind << " modes "
                                                            << mode[0] << mode[1] << ", " << RoadName(road)
                                                            << (gathered ? ", gathered" : ""));
                            ASSERT_EQ(out.result, RunResult::Done);
                            ASSERT_EQ(out.mask, ExpectedOutput(mode[0], "old-mask|", mask));
                            ASSERT_EQ(out.noMask, ExpectedOutput(mode[1], "old-nomask|", noMask));
                        }
            }
        }
    }
}

// The reference itself is checked on cases whose records are known by hand.
TEST(RoutingRun, CutsRecordsAsLineEndRunsSay)
{
    struct Case {
        const char* name;
        std::string input;
        FilterSettings filter;
        std::string mask, noMask;
    } cases[] = {
        {"abc without line end is one record", "abc", LengthBetween(3, 3), "abc", ""},
        {"empty lines join the line before", std::string("a\r\n\r\nb\n"), LengthBetween(1, 1),
         "a\r\n\r\nb\n", ""},
        {"leading line ends form an empty text", "\n\nx", LengthBetween(1, 0), "x", "\n\n"},
        {"only CR LF is one empty record", "\r\n", LengthBetween(1, 0), "", "\r\n"},
        {"CR CR LF LF CR is one line end", "ab\r\r\n\n\rcd", SubstringOf("c"), "cd", "ab\r\r\n\n\r"},
        {"NUL ends the searched part", std::string("ab\0cd\nxcd\n", 10), SubstringOf("cd"), "xcd\n",
         std::string("ab\0cd\n", 6)},
        {"length counts NUL, not the line end", std::string("a\0c\r\nabcd\r\n", 11),
         LengthBetween(3, 3), std::string("a\0c\r\n", 5), "abcd\r\n"},
        {"tab and DEL are ASCII, 0x80 is not", "\t\x7f\n\x80\n", AsciiOnly(), "\t\x7f\n", "\x80\n"},
        {"a pattern sees past a NUL", std::string("ab\0cd\nxcd\n", 10), RegexOf("^ab.cd$"),
         std::string("ab\0cd\n", 6), "xcd\n"},
        {"^ and $ at the text's ends, whatever the line end", "ab\r\r\nb\rba\n", RegexOf("^b|b$"),
         "ab\r\r\nb\rba\n", ""},
        {"$ is not before a CR", "ab\rcd\n", RegexOf("b$\\r"), "", "ab\rcd\n"},
        {"an empty text matches ^$", "\r\nx\n", RegexOf("^$"), "\r\n", "x\n"},
    };
    for (const Case& c : cases) {
        for (size_t limit : {1, 2, 3, 1 << 20}) {
            MemoryPlatform os;
            RunOutcome out = Split(os, c.input, Job(c.filter), limit);
            EXPECT_EQ(out.result, RunResult::Done) << c.name;
            EXPECT_EQ(out.mask, c.mask) << c.name << ", chunk limit " << limit;
            EXPECT_EQ(out.noMask, c.noMask) << c.name << ", chunk limit " << limit;
            std::string refMask, refNoMask;
            ReferenceSplit(c.input, c.filter, &refMask, &refNoMask);
            EXPECT_EQ(refMask, c.mask) << "reference: " << c.name;
        }
    }
}

// A CR LF pair that a chunk's end cuts in two stays with its record: the
// filter never sees an empty text that the input does not have.
TEST(RoutingRun, LineEndCutByChunkEndStaysWithItsRecord)
{
    MemoryPlatform os;
    // Chunks of 4: "ab\r" | "\nxy" ... the pair straddles the boundary.
    RunOutcome out = Split(os, "abc\r\nxy\r\n", Job(LengthBetween(1, 0)), 4);
    EXPECT_EQ(out.mask, "abc\r\nxy\r\n");
    EXPECT_EQ(out.noMask, "");
}

TEST(RoutingRun, ReadsTheWholeInputWithFullReadsBehindTheCarry)
{
    MemoryPlatform os;
    // A 3-byte input is one read of 3 bytes into a block of exactly 3.
    Split(os, "abc", Job(AsciiOnly()), 64);
    EXPECT_EQ(os.readSizes, std::vector<size_t>({3}));
    EXPECT_EQ(os.peakBytesHeld, 3u * 3u);

    // 17 bytes, chunks of 8: each read fills what the carry leaves free.
    MemoryPlatform os2;
    RunOutcome out = Split(os2, "abcdefgh\nab\ncdefg", Job(AsciiOnly()), 8);
    ASSERT_EQ(out.result, RunResult::Done);
    EXPECT_EQ(out.mask, "abcdefgh\nab\ncdefg");
    size_t total = 0;
    for (size_t n : os2.readSizes)
        total += n;
    EXPECT_EQ(total, 17u);
}

// What a run holds is bounded by its chunk limit, whatever the input's
// length: at most four blocks of about the chunk size. Only a line longer
// than a chunk grows the chunk buffer, and it is then routed whole, never
// cut, carried forever or lost.
TEST(RoutingRun, MemoryIsBoundedByTheChunkAndGrowsOnlyForALongLine)
{
    for (const FilterSettings& filter : {SubstringOf("1"), AsciiOnly(), LengthBetween(2, 9)}) {
        size_t peak = 0;
        for (int lines : {50, 500, 5000}) {
            MemoryPlatform os;
            std::string input;
            for (int i = 0; i < lines; i++)
                input += "line " + std::to_string(i) + "\n";
            ASSERT_EQ(Split(os, input, Job(filter), 32).result, RunResult::Done);
            EXPECT_LE(os.peakBytesHeld, 4u * 32u + 1u) << lines << " lines";
            if (peak) {
                EXPECT_EQ(os.peakBytesHeld, peak) << "memory grew with the input: " << lines << " lines";
            }
            peak = os.peakBytesHeld;
        }
    }

    MemoryPlatform big;
    std::string longLine(1000, 'q');
    std::string text = "short\n" + longLine + "1\r\nend1";
    RunOutcome out = Split(big, text, Job(SubstringOf("1")), 16);
    ASSERT_EQ(out.result, RunResult::Done);
    EXPECT_EQ(out.mask, longLine + "1\r\nend1");
    EXPECT_EQ(out.noMask, "short\n");
    EXPECT_GT(big.peakBytesHeld, 1000u) << "the chunk did not grow for the long line";

    // Even when every record is one long line and the buffer must double
    // many times, nothing changes in the output.
    MemoryPlatform huge;
    std::string one(100000, 'z');
    out = Split(huge, one, Job(LengthBetween(100000, 100000)), 1);
    EXPECT_EQ(out.mask, one);
}

// Whichever block cannot be had, the run ends OutOfMemory, gives back
// everything it took and leaves every output as it was.
TEST(RoutingRun, OutOfMemoryIsReportedAndEverythingGivenBack)
{
    const std::string input = "abc\n\xE9\ndef\n";
    for (const FilterSettings& filter : {AsciiOnly(), SubstringOf("e")}) {
        MemoryPlatform probe;
        ASSERT_EQ(Split(probe, input, Job(filter), 4, "old mask", "old nomask").result, RunResult::Done);
        int blocks = 0;
        for (size_t k = 1; k <= probe.callLog.size(); k++) {
            if (!StartsWith(probe.callLog[k - 1], "TakeBlock"))
                continue;
            blocks++;
            SCOPED_TRACE(probe.callLog[k - 1]);
            MemoryPlatform os;
            os.failAt = (long)k;
            RunOutcome out = Split(os, input, Job(filter), 4, "old mask", "old nomask");
            EXPECT_EQ(out.result, RunResult::OutOfMemory);
            EXPECT_EQ(out.mask, "old mask");
            EXPECT_EQ(out.noMask, "old nomask");
            EXPECT_EQ(out.leftOver, "");
        }
        EXPECT_GE(blocks, 3) << "the chunk and both output buffers";
    }
}

// A caller that wants no report gets none, and the layer still has one to
// write into (the run's own), given before its first call.
TEST(RoutingRun, ARunWithoutAReportStillGivesTheLayerOne)
{
    MemoryPlatform os;
    os.files["in"].bytes = AsBytes("abc\n");
    os.failAt = 1;
    RoutingJob job = Job(AsciiOnly());
    EXPECT_EQ(RunRoutingJobWith(&job, os.Get(), 64, nullptr), RunResult::InputNotOpened);
    EXPECT_EQ(os.reportsGiven, 1);
    EXPECT_NE(os.reportGiven, nullptr);
    EXPECT_EQ(os.callsBeforeReport, 0);
}

TEST(RoutingRun, FailedOrShortWriteIsNeverDone)
{
    std::string input;
    for (int i = 0; i < 40; i++)
        input += (i % 3 ? "keep\n" : "\xE9\n");
    for (bool shortWrite : {false, true}) {
        MemoryPlatform probe;
        Split(probe, input, Job(AsciiOnly()), 8);
        // Fail the first write of the run, whichever output it goes to.
        long firstWrite = FirstCall(probe.callLog, "Write");
        ASSERT_LE(firstWrite, (long)probe.callLog.size());
        MemoryPlatform os;
        os.failAt = firstWrite;
        os.shortInsteadOfFail = shortWrite;
        RunOutcome out = Split(os, input, Job(AsciiOnly()), 8);
        EXPECT_EQ(out.result, RunResult::OutputNotWritten) << (shortWrite ? "short write" : "failed write");
    }
}

TEST(RoutingRun, ShortReadIsABadFile)
{
    MemoryPlatform probe;
    Split(probe, "abcdef\n", Job(AsciiOnly()), 64);
    long firstRead = FirstCall(probe.callLog, "Read");
    ASSERT_LE(firstRead, (long)probe.callLog.size());
    MemoryPlatform os;
    os.failAt = firstRead;
    os.shortInsteadOfFail = true;
    RunOutcome out = Split(os, "abcdef\n", Job(AsciiOnly()), 64);
    EXPECT_EQ(out.result, RunResult::BadFile);
}

TEST(RoutingRun, ResultsBeforeAnyOutputIsTouched)
{
    struct Case {
        const char* name;
        bool inputExists;
        std::string input;
        const char* inputPath;
        RunResult expected;
    } cases[] = {
        {"missing input", false, "", "in", RunResult::InputNotOpened},
        {"empty path", true, "abc", "", RunResult::InputNotOpened},
        {"empty input", true, "", "in", RunResult::EmptyFile},
    };
    for (const Case& c : cases) {
        MemoryPlatform os;
        if (c.inputExists)
            os.files["in"].bytes = AsBytes(c.input);
        os.files["mask"].bytes = AsBytes("keep me");
        RoutingJob job = Job(AsciiOnly());
        job.inputPath = c.inputPath;
        EXPECT_EQ(RunRoutingJobWith(&job, os.Get(), 64), c.expected) << c.name;
        EXPECT_EQ(AsString(os.files["mask"].bytes), "keep me") << c.name;
        EXPECT_FALSE(os.files["mask"].everOpenedForWriting) << c.name;
        EXPECT_FALSE(os.files["nomask"].everOpenedForWriting) << c.name;
        EXPECT_EQ(os.openHandles, 0);
        EXPECT_EQ(os.blocksHeld, 0);
    }
}

TEST(RoutingRun, OutputsThatCannotBeOpened)
{
    // An output naming the input: the input is open and shared for reading only.
    MemoryPlatform os;
    RoutingJob job = Job(AsciiOnly());
    job.noMaskOutPath = "in";
    RunOutcome out = Split(os, "abc\n", job, 64);
    EXPECT_EQ(out.result, RunResult::OutputNotOpened);
    EXPECT_EQ(AsString(os.files["in"].bytes), "abc\n");

    // Both outputs one file: the second open fails before MaskOut, opened
    // first, is emptied.
    MemoryPlatform same;
    same.files["both"].bytes = AsBytes("old");
    job = Job(AsciiOnly());
    job.maskOutPath = job.noMaskOutPath = "both";
    same.files["in"].bytes = AsBytes("abc\n");
    EXPECT_EQ(RunRoutingJobWith(&job, same.Get(), 64), RunResult::OutputNotOpened);
    EXPECT_EQ(AsString(same.files["both"].bytes), "old");
    EXPECT_EQ(same.openHandles, 0);
    EXPECT_EQ(same.blocksHeld, 0);

    // An empty output path cannot be opened.
    MemoryPlatform empty;
    job = Job(AsciiOnly());
    job.maskOutPath = "";
    EXPECT_EQ(Split(empty, "abc\n", job, 64).result, RunResult::OutputNotOpened);
}

// None is never opened, whatever its path names; the records bound for it
// are still tested and dropped.
TEST(RoutingRun, NoneOutputIsNeverTouched)
{
    MemoryPlatform os;
    RoutingJob job = Job(AsciiOnly(), OutputMode::ReWrite, OutputMode::None);
    job.noMaskOutPath = "in"; // would be refused if it were opened
    RunOutcome out = Split(os, "a\n\xE9\nb", job, 2);
    EXPECT_EQ(out.result, RunResult::Done);
    EXPECT_EQ(out.mask, "a\nb");
    EXPECT_FALSE(os.files["nomask"].everOpenedForWriting);

    MemoryPlatform neither;
    out = Split(neither, "a\n\xE9\nb", Job(AsciiOnly(), OutputMode::None, OutputMode::None), 2);
    EXPECT_EQ(out.result, RunResult::Done);
    EXPECT_FALSE(neither.files["mask"].everOpenedForWriting);
    EXPECT_FALSE(neither.files["nomask"].everOpenedForWriting);
}

// Writes: an output buffer that fills exactly is written only when the next
// record for it arrives or at the end, and at the end NoMaskOut goes first.
TEST(RoutingRun, WritesFullBuffersLateAndNoMaskOutFirst)
{
    MemoryPlatform os;
    // One chunk of 12 bytes; the MaskOut records fill its 12-byte buffer.
    RunOutcome out = Split(os, "abc\ndef\nghi\n", Job(AsciiOnly()), 12);
    ASSERT_EQ(out.mask, "abc\ndef\nghi\n");
    EXPECT_EQ(CallsNamed(os.callLog, "Write"), std::vector<std::string>({"Write mask 12"}));

    MemoryPlatform both;
    out = Split(both, "a\n\xE9\n", Job(AsciiOnly()), 64);
    EXPECT_EQ(CallsNamed(both.callLog, "Write"), std::vector<std::string>({"Write nomask 2", "Write mask 2"}));
}

// A stream (its size unknown) is read in chunks of the limit until a read
// comes up short, which is its end and no fault: the split is the
// reference's, the blocks stay of the chunk size unless a line is longer,
// and an empty stream is EmptyFile with every output as it was.
TEST(RoutingRun, StreamIsReadUntilAReadComesUpShort)
{
    const std::string longLine(40, 'w');
    struct Case {
        const char* name;
        std::string input;
        RunResult expected;
        bool longLine; // a line longer than the chunk: the buffer grows
    } cases[] = {
        {"empty", "", RunResult::EmptyFile, false},
        {"shorter than a chunk", "ab\n\xE9", RunResult::Done, false},
        {"exactly one chunk: the second read finds nothing", "abc\r\ndx", RunResult::Done, false},
        {"a CR LF cut by the chunk's end", "ab\nabcd\r\nxyz\xE9\n", RunResult::Done, false},
        {"many chunks, the last line without a line end", "one\ntwo\r\nthr\xE9\nfour\nfive\r\nsix", RunResult::Done, false},
        {"a line longer than a chunk", "a\n" + longLine + "\r\nb\xE9\n", RunResult::Done, true},
    };
    const size_t chunk = 8;
    for (const Case& c : cases) {
        for (bool inPlace : {false, true}) {
            SCOPED_TRACE(testing::Message() << c.name << (inPlace ? ", MaskOut written in place" : ""));
            MemoryPlatform os;
            os.files["in"].stream = true;
            os.files["mask"].inPlace = inPlace;
            RunOutcome out = Split(os, c.input, Job(AsciiOnly(), OutputMode::ReWrite, OutputMode::AppEnd), chunk, "old m", "old n");
            ASSERT_EQ(out.result, c.expected);
            EXPECT_EQ(out.leftOver, "");
            if (c.expected == RunResult::EmptyFile) {
                EXPECT_EQ(out.mask, "old m");
                EXPECT_EQ(out.noMask, "old n");
                EXPECT_EQ(CallsNamed(os.callLog, "EmptyOutput").size(), 0u) << "emptied before a byte was read";
                continue;
            }
            std::string mask, noMask;
            ReferenceSplit(c.input, AsciiOnly(), &mask, &noMask);
            EXPECT_EQ(out.mask, mask);
            EXPECT_EQ(out.noMask, "old n" + noMask);
            size_t total = 0;
            for (size_t asked : os.readSizes)
                total += asked;
            EXPECT_GT(total, c.input.size()) << "the last read must have asked for more than was left";
            if (!c.longLine) {
                EXPECT_EQ(os.peakBytesHeld, 3 * chunk);
                for (size_t asked : os.readSizes)
                    EXPECT_LE(asked, chunk);
            }
        }
    }
}

// A run ends its outputs together, NoMaskOut first: seals both, then keeps
// both; a failed run only drops them. An output written in place is
// emptied only once the first read has brought bytes, so a failed first
// read leaves even that one as it was.
TEST(RoutingRun, OutputsAreSealedThenKeptOrDropped)
{
    MemoryPlatform os;
    RunOutcome out = Split(os, "a\n\xE9\n", Job(AsciiOnly()), 64, "old m", "old n");
    ASSERT_EQ(out.result, RunResult::Done);
    EXPECT_EQ(CallsNamed(os.callLog, "EndOutput"),
              std::vector<std::string>({"EndOutput seal nomask", "EndOutput seal mask", "EndOutput keep nomask",
                                        "EndOutput keep mask"}));
    EXPECT_LT(FirstCall(os.callLog, "Read"), FirstCall(os.callLog, "EmptyOutput"));

    MemoryPlatform failed;
    failed.failAt = FirstCall(os.callLog, "Read");
    failed.files["mask"].inPlace = true;
    out = Split(failed, "a\n\xE9\n", Job(AsciiOnly()), 64, "old m", "old n");
    EXPECT_EQ(out.result, RunResult::BadFile);
    EXPECT_EQ(CallsNamed(failed.callLog, "EndOutput"),
              std::vector<std::string>({"EndOutput drop nomask", "EndOutput drop mask"}));
    EXPECT_EQ(out.mask, "old m");
    EXPECT_EQ(out.noMask, "old n");
}
