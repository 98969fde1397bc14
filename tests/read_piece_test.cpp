// Reads in pieces smaller than the chunk buffer, as the Linux layer asks
// for: the split must not change, a read never asks for more than the piece
// unless a long carried record needs it, and such a record is read in
// growing steps rather than one piece at a time.
#include <gtest/gtest.h>

#include <random>

#include "enum_print.h"
#include "memory_platform.h"
#include "platform.h"
#include "reference.h"
#include "run_harness.h"
#include "vendrel.h"

namespace {

RunOutcome RunPieces(MemoryPlatform& os, const std::string& input, const FilterSettings& filter,
                     size_t chunkLimit, size_t piece, bool gathered, Road road = Road::Inline)
{
    os.SetReadPiece(piece);
    UseRoad(os, road);
    const RoutingJob job = {"in", "mask", OutputMode::ReWrite, "nomask", OutputMode::ReWrite, filter, nullptr, nullptr};
    RunOutcome out = SplitInMemory(os, job, input, chunkLimit, gathered);
    EXPECT_TRUE(out.gaveAllBack);
    return out;
}

} // namespace

TEST(ReadPieces, SplitMatchesReferenceAndReadsStayWithinThePiece)
{
    static const char alphabet[] = {'a', 'b', 'x', '\r', '\n', '\r', '\n', '\0', '\xE9', '\x80'};
    static const char setAx[] = {'a', 'x', '\0'};
    static const char list[] = "AB\r\nx\0\n\xE9";
    const FilterSettings filters[] = {
        {FilterKind::Allowed, true, nullptr, 0, nullptr, 0, 0, nullptr, false, false},
        {FilterKind::Allowed, false, (const uint8_t*)setAx, 3, nullptr, 0, 0, nullptr, false, false},
        {FilterKind::Substring, false, nullptr, 0, "ab", 0, 0, nullptr, false, false},
        {FilterKind::Length, false, nullptr, 0, nullptr, 2, 4, nullptr, false, false},
        {FilterKind::Regex, false, nullptr, 0, nullptr, 0, 0, "a.b|^x|\\xE9$", false, true},
        {FilterKind::List, false, nullptr, 0, nullptr, 0, 0, nullptr, true, true, (const uint8_t*)list, sizeof list - 1},
    };
    std::mt19937 rng(20261225);
    std::uniform_int_distribution<int> pick(0, sizeof alphabet - 1);
    for (int round = 0; round < 40; round++) {
        std::string input(1 + rng() % 400, ' ');
        for (char& c : input)
            c = alphabet[pick(rng)];
        for (const FilterSettings& filter : filters) {
            std::string mask, noMask;
            ReferenceSplit(input, filter, &mask, &noMask);
            for (size_t limit : {7, 64, 1 << 20})
                for (size_t piece : {1, 2, 3, 5, 16, 64})
                    for (bool gathered : {false, true})
                        for (Road road : {Road::Inline, Road::EagerThreads, Road::LateThreads, Road::TwoProcessors}) {
                        SCOPED_TRACE(testing::Message() << "round " << round << " kind " << filter.kind
                                                        << " limit " << limit << " piece " << piece
                                                        << " gathered " << gathered << ", " << RoadName(road));
                        MemoryPlatform os;
                        RunOutcome out = RunPieces(os, input, filter, limit, piece, gathered, road);
                        ASSERT_EQ(out.result, RunResult::Done);
                        ASSERT_EQ(out.mask, mask);
                        ASSERT_EQ(out.noMask, noMask);
                        // Longer reads only behind a carry at least as long.
                        size_t longest = 0;
                        for (const ReferenceRecord& rec : ReferenceCut(input))
                            longest = std::max(longest, rec.whole.size());
                        for (size_t asked : os.readSizes)
                            ASSERT_LE(asked, std::max(piece, longest));
                    }
        }
    }
}

// A line of 100,000 bytes with 16-byte pieces: the carry is rolled to the
// front after every read, so reading only a piece behind it would roll it
// thousands of times. Reading as much again as it holds takes a few reads.
TEST(ReadPieces, LongCarriedLineIsReadInGrowingSteps)
{
    const std::string input = std::string(100000, 'x') + "\nab\n" + std::string(50000, 'y');
    const FilterSettings length = {FilterKind::Length, false, nullptr, 0, nullptr, 3, 0, nullptr, false, false};
    for (bool gathered : {false, true})
        for (Road road : AllRoads) {
        SCOPED_TRACE(RoadName(road));
        MemoryPlatform os;
        RunOutcome out = RunPieces(os, input, length, 1 << 20, 16, gathered, road);
        ASSERT_EQ(out.result, RunResult::Done);
        EXPECT_EQ(out.mask, std::string(100000, 'x') + "\n" + std::string(50000, 'y'));
        EXPECT_EQ(out.noMask, "ab\n");
        EXPECT_LT(os.readSizes.size(), 40u) << "reads: " << os.readSizes.size();
    }
}
