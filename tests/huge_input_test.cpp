// An input of 4 GiB + 1 KiB, generated on the fly by the in-memory platform
// with outputs that keep only their length and checksum: the size's high
// half, the full reads until the remaining count fits in 32 bits, records
// across every chunk boundary and the final record without a line end.
#include <gtest/gtest.h>

#include <cstring>

#include "memory_platform.h"
#include "reference.h"
#include "run_harness.h"
#include "vendrel.h"

namespace {

// One period of the input: varied lengths and line ends; it starts with a
// text byte and ends with LF, so no record spans two periods. Its length is
// odd, so chunk boundaries fall everywhere within it; the lengths are
// chosen so that every boundary of 64 MiB chunks cuts a record, two of them
// inside a run of CR and LF bytes.
std::string Period()
{
    static const char* ends[] = {"\n", "\r\n", "\r", "\n\n", "\r\n\r\n"};
    std::string p;
    for (int i = 0; i < 97; i++) {
        p += std::string((size_t)(1 + (i * 52) % 131), (char)('a' + i % 26));
        p += ends[i % 5];
    }
    p += "last\n";
    if (p.size() % 2 == 0)
        p.insert(0, "o");
    return p;
}

// The input: `size` bytes of the period over and over; outputs that keep
// their length and checksum only.
void GenerateInput(MemoryPlatform& os, const std::string& period, uint64_t size)
{
    os.keepLog = false;
    MemoryFile& in = os.files["in"];
    in.generatedSize = size;
    in.generate = [&period](uint64_t offset, uint8_t* out, size_t count) {
        size_t at = (size_t)(offset % period.size());
        while (count) {
            size_t n = period.size() - at < count ? period.size() - at : count;
            memcpy(out, period.data() + at, n);
            out += n;
            count -= n;
            at = 0;
        }
    };
    os.files["mask"].countOnly = true;
    os.files["nomask"].countOnly = true;
}

// Each output: the period's split repeated, then the split of the partial
// period at the end (its last record has no line end).
void CheckOutputs(MemoryPlatform& os, const std::string& period, uint64_t size, const FilterSettings& filter)
{
    std::string mask, noMask, tailMask, tailNoMask;
    ReferenceSplit(period, filter, &mask, &noMask);
    const uint64_t repeats = size / period.size();
    ReferenceSplit(period.substr(0, (size_t)(size % period.size())), filter, &tailMask, &tailNoMask);
    ASSERT_FALSE(tailMask.empty() && tailNoMask.empty());
    struct {
        const char* name;
        const std::string& whole;
        const std::string& tail;
    } outputs[] = {{"mask", mask, tailMask}, {"nomask", noMask, tailNoMask}};
    for (const auto& o : outputs) {
        uint64_t a = 0, b = 0;
        for (uint64_t r = 0; r < repeats; r++)
            ChecksumUpdate(&a, &b, (const uint8_t*)o.whole.data(), o.whole.size());
        ChecksumUpdate(&a, &b, (const uint8_t*)o.tail.data(), o.tail.size());
        const MemoryFile& f = os.files[o.name];
        EXPECT_EQ(f.writtenLength, repeats * o.whole.size() + o.tail.size()) << o.name;
        EXPECT_EQ(f.sumA, a) << o.name;
        EXPECT_EQ(f.sumB, b) << o.name;
    }
}

} // namespace

TEST(HugeInput, FourGiBAndOneKiBThroughSixtyFourMiBChunks)
{
    const uint64_t size = (4ull << 30) + 1024;
    const std::string period = Period();
    const FilterSettings filter = {FilterKind::Length, false, nullptr, 0, nullptr, 1, 60, nullptr, false, false};

    MemoryPlatform os;
    GenerateInput(os, period, size);

    RoutingJob job = {"in", "mask", OutputMode::ReWrite, "nomask", OutputMode::ReWrite, filter, nullptr, nullptr};
    ASSERT_EQ(RunRoutingJobWith(&job, os.Get(), MaxChunkSize), RunResult::Done);
    EXPECT_EQ(os.openHandles, 0);
    EXPECT_EQ(os.blocksHeld, 0);
    EXPECT_EQ(os.peakBytesHeld, 3u * MaxChunkSize);

    // Reads: full chunks behind a carry shorter than any record, summing to the size.
    uint64_t total = 0;
    for (size_t i = 0; i < os.readSizes.size(); i++) {
        total += os.readSizes[i];
        if (i + 1 < os.readSizes.size()) {
            EXPECT_GT(os.readSizes[i], MaxChunkSize - period.size()) << "read " << i;
        }
    }
    EXPECT_EQ(total, size);

    // Where each read ended, a record went on: no boundary falls between
    // two records, and some fall inside a line end (which must stay whole).
    auto at = [&period](uint64_t offset) { return period[(size_t)(offset % period.size())]; };
    auto isEnd = [](char c) { return c == '\r' || c == '\n'; };
    uint64_t boundary = 0;
    int insideLineEnds = 0;
    for (size_t i = 0; i + 1 < os.readSizes.size(); i++) {
        boundary += os.readSizes[i];
        EXPECT_FALSE(isEnd(at(boundary - 1)) && !isEnd(at(boundary))) << "boundary " << boundary;
        insideLineEnds += isEnd(at(boundary - 1)) && isEnd(at(boundary));
    }
    EXPECT_GE(insideLineEnds, 1) << "no chunk boundary cuts a line end";
    EXPECT_FALSE(isEnd(at(size - 1))) << "the last line must lack a line end";

    CheckOutputs(os, period, size, filter);
}

// The same input on the pipeline, with real threads and the Linux layer's
// 1 MiB pieces: the same bytes, the same three blocks.
TEST(HugeInput, FourGiBAndOneKiBOnThePipeline)
{
    const uint64_t size = (4ull << 30) + 1024;
    const std::string period = Period();
    const FilterSettings filter = {FilterKind::Length, false, nullptr, 0, nullptr, 1, 60, nullptr, false, false};

    MemoryPlatform os;
    GenerateInput(os, period, size);
    UseRoad(os, Road::RealThreads);
    os.SetReadPiece(1 << 20);
    RoutingJob job = {"in", "mask", OutputMode::ReWrite, "nomask", OutputMode::ReWrite, filter, nullptr, nullptr};
    ASSERT_EQ(RunRoutingJobWith(&job, os.Get(true), MaxChunkSize), RunResult::Done);
    EXPECT_EQ(os.openHandles, 0);
    EXPECT_EQ(os.blocksHeld, 0);
    EXPECT_EQ(os.peakBytesHeld, 3u * MaxChunkSize);
    uint64_t total = 0;
    for (size_t asked : os.readSizes)
        total += asked;
    EXPECT_EQ(total, size);
    CheckOutputs(os, period, size, filter);
}
