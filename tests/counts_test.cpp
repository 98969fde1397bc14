// The records and bytes a run's report counts for each output, against the
// reference model: every line-end layout, every filter (the dense loop
// counts per record, the sparse one over whole stretches), chunk limits
// that cut records, line ends and 64-byte blocks anywhere, every road.
#include <gtest/gtest.h>

#include <random>
#include <string>

#include "counts.h"
#include "enum_print.h"
#include "memory_platform.h"
#include "reference.h"
#include "run_harness.h"
#include "vendrel.h"

namespace {

// Lines of random texts joined by one layout's line ends; "mixed" draws
// each from all of them, with runs of empty lines and leading line ends.
std::string LaidOut(std::mt19937& rng, const char* layout, size_t lines, size_t maxText)
{
    static const char* const mixed[] = {"\n", "\r\n", "\r", "\n\n", "\r\n\r\n", "\r\r\n", "\n\r"};
    static const char text[] = {'a', 'b', 'x', '\0', '\xE9', ' '};
    std::uniform_int_distribution<size_t> length(0, maxText);
    std::uniform_int_distribution<int> pick(0, sizeof text - 1), end(0, 6), coin(0, 3);
    std::string s;
    if (std::string(layout) == "mixed" && coin(rng) == 0)
        s += "\r\n\n"; // an empty first text
    for (size_t i = 0; i < lines; i++) {
        for (size_t n = length(rng); n > 0; n--)
            s += text[pick(rng)];
        s += std::string(layout) == "mixed" ? mixed[end(rng)] : layout;
    }
    if (coin(rng) == 0)
        s += "tail"; // no final line end
    return s;
}

std::string Repeated(const std::string& s, size_t times)
{
    std::string out;
    for (size_t i = 0; i < times; i++)
        out += s;
    return out;
}

const char SetAx[] = {'a', 'x', '\0'};
const FilterSettings Filters[] = {
    {FilterKind::Allowed, true, nullptr, 0, nullptr, 0, 0, nullptr, false, false},               // sparse
    {FilterKind::Substring, false, nullptr, 0, "ab", 0, 0, nullptr, false, false},               // sparse
    {FilterKind::Allowed, false, (const uint8_t*)SetAx, 3, nullptr, 0, 0, nullptr, false, false}, // dense
    {FilterKind::Length, false, nullptr, 0, nullptr, 2, 5, nullptr, false, false},               // dense
    {FilterKind::Regex, false, nullptr, 0, nullptr, 0, 0, "^a|b$", false, true},                 // dense
};

} // namespace

TEST(RunCounts, MatchTheReferenceForEveryLayoutFilterAndChunk)
{
    const char* const layouts[] = {"\n", "\r\n", "\r", "\n\n\n", "mixed"};
    const OutputMode modes[][2] = {{OutputMode::ReWrite, OutputMode::ReWrite},
                                   {OutputMode::None, OutputMode::AppEnd},
                                   {OutputMode::ReWrite, OutputMode::None}};
    std::mt19937 rng(20270102);
    for (const char* layout : layouts)
        for (int round = 0; round < 6; round++) {
            // Short texts cross 64-byte blocks often; long ones leave the
            // sparse loop long stretches.
            std::string input = LaidOut(rng, layout, round < 3 ? 40 : 200, round % 2 ? 150 : 6);
            for (const FilterSettings& filter : Filters) {
                RunReport::Count mask, noMask;
                ReferenceCounts(input, input.size(), filter, &mask, &noMask);
                ASSERT_EQ(mask.bytes + noMask.bytes, input.size());
                for (size_t limit : {1, 3, 7, 64, 100, 1 << 20})
                    for (const auto& mode : modes)
                        for (Road road : {Road::Inline, Road::EagerThreads, Road::TwoProcessors})
                            for (bool gathered : {false, true}) {
                                MemoryPlatform os;
                                UseRoad(os, road);
                                RoutingJob job = {"in", "mask", mode[0], "nomask", mode[1], filter, nullptr, nullptr};
                                RunOutcome out = SplitInMemory(os, job, input, limit, gathered);
                                SCOPED_TRACE(testing::Message()
                                             << "layout " << testing::PrintToString(std::string(layout)) << " round "
                                             << round << " kind " << filter.kind << " limit " << limit << " modes "
                                             << mode[0] << mode[1] << ", " << RoadName(road)
                                             << (gathered ? ", gathered" : ""));
                                ASSERT_EQ(out.result, RunResult::Done);
                                ASSERT_EQ(out.report.maskOut.records, mask.records);
                                ASSERT_EQ(out.report.maskOut.bytes, mask.bytes);
                                ASSERT_EQ(out.report.noMaskOut.records, noMask.records);
                                ASSERT_EQ(out.report.noMaskOut.bytes, noMask.bytes);
                            }
            }
        }
}

// Cases whose counts are known by hand: the rule that empty lines belong to
// the record before them, and the empty first text.
TEST(RunCounts, CountRecordsAsLineEndRunsSay)
{
    const FilterSettings ascii = Filters[0];
    struct Case {
        const char* name;
        std::string input;
        uint64_t maskRecords, noMaskRecords;
    } cases[] = {
        {"one record without a line end", "abc", 1, 0},
        {"empty lines join the line before", "a\n\n\nb\r\n\r\n", 2, 0},
        {"leading line ends are one record", "\n\r\nx\n", 2, 0},
        {"only line ends", "\r\n\r\n\n", 1, 0},
        {"lone CRs", "a\rb\rc", 3, 0},
        {"a failing record between passing ones", "a\n\xE9\n\nb\n", 2, 1},
        // Stretches of thousands of records with no exception: the sparse
        // loop counts each whole, past the vector counters' fold.
        {"long stretches", Repeated("x\n\nyy\r\n\r\rz", 4000) + "\xE9\n" + Repeated("\n\nab", 3000), 11000, 1},
    };
    for (const Case& c : cases)
        for (size_t limit : {1, 2, 4096, 1 << 20}) {
            if (limit < 4096 && c.input.size() > 4096)
                continue; // a byte-sized chunk makes every record its own stretch
            MemoryPlatform os;
            RoutingJob job = {"in", "mask", OutputMode::ReWrite, "nomask", OutputMode::ReWrite, ascii, nullptr, nullptr};
            RunOutcome out = SplitInMemory(os, job, c.input, limit);
            EXPECT_EQ(out.report.maskOut.records, c.maskRecords) << c.name << ", limit " << limit;
            EXPECT_EQ(out.report.noMaskOut.records, c.noMaskRecords) << c.name << ", limit " << limit;
            EXPECT_EQ(out.report.maskOut.bytes + out.report.noMaskOut.bytes, c.input.size()) << c.name;
        }
}

// The vector count against a byte loop, at every offset and length around
// the vectors' widths and their counters' fold.
TEST(RunCounts, RecordStartsMatchAByteLoop)
{
    std::mt19937 rng(7);
    std::uniform_int_distribution<int> pick(0, 5);
    const char bytes[] = {'a', '\r', '\n', 'b', '\n', '\x80'};
    std::string data(20000, ' ');
    for (char& c : data)
        c = bytes[pick(rng)];
    const uint8_t* base = (const uint8_t*)data.data();
    for (size_t from : {0, 1, 15, 17, 31, 33})
        for (size_t length : {0, 1, 2, 15, 16, 17, 31, 32, 33, 63, 64, 65, 8159, 8160, 8161, 8192, 16320, 16353, 19000}) {
            uint64_t expected = 0;
            for (size_t i = from + 1; i < from + length; i++)
                expected += !IsLineEndByte(base[i]) && IsLineEndByte(base[i - 1]);
            EXPECT_EQ(CountRecordStarts(base + from, base + from + length), expected)
                << "from " << from << ", length " << length;
        }
}
