// The run's fast path against the plain rules: the 64-byte line-end masks,
// the whole-chunk pattern search, and runs that write gathered stretches
// straight from the chunk buffer, each compared with a byte-by-byte model.
#include <gtest/gtest.h>

#include <random>
#include <string>
#include <vector>

#include "enum_print.h"
#include "file_util.h"
#include "filter_allowed.h"
#include "filter_substring.h"
#include "line_ends.h"
#include "memory_platform.h"
#include "platform.h"
#include "reference.h"
#include "run_harness.h"

namespace {

// A split with both outputs ReWrite and no log (the inputs are long).
RunOutcome SplitUnlogged(MemoryPlatform& os, const std::string& input, const FilterSettings& filter,
                         size_t chunkLimit, bool gathered)
{
    os.keepLog = false;
    RoutingJob job = {"in", "mask", OutputMode::ReWrite, "nomask", OutputMode::ReWrite, filter, nullptr, nullptr};
    RunOutcome out = SplitInMemory(os, job, input, chunkLimit, gathered);
    EXPECT_TRUE(out.gaveAllBack);
    return out;
}

// Few distinct bytes: long runs of CR and LF, NULs inside texts, high
// bytes, and patterns that occur often, overlap and cross line ends.
std::string RandomText(std::mt19937& rng, size_t length)
{
    static const char alphabet[] = {'a', 'b', 'a', 'b', 'x', '\r', '\n', '\n', '\0', '\xE9', '\x80'};
    std::uniform_int_distribution<int> pick(0, sizeof alphabet - 1);
    std::string s(length, ' ');
    for (char& c : s)
        c = alphabet[pick(rng)];
    return s;
}

} // namespace

TEST(HotPath, LineEndMaskMarksEveryLineEndAndHighByte)
{
    std::mt19937 rng(11);
    std::uniform_int_distribution<int> byte(0, 255);
    for (int round = 0; round < 3000; round++) {
        uint8_t block[64];
        for (uint8_t& b : block) {
            int v = byte(rng);
            b = v < 20 ? '\r' : v < 40 ? '\n' : (uint8_t)v;
        }
        size_t n = round % 65;
        uint64_t ends = LineEndMask(block, n);
        uint64_t tops = HighMask64(block);
        for (size_t i = 0; i < 64; i++) {
            bool inside = i < n;
            ASSERT_EQ((ends >> i) & 1, (uint64_t)(inside && IsLineEndByte(block[i]))) << n << " " << i;
            ASSERT_EQ((tops >> i) & 1, (uint64_t)(block[i] >= 0x80)) << i;
        }
    }
}

// FindPattern gives the first occurrence that lies wholly inside the range,
// whatever the range's length, its alignment and the pattern's length.
TEST(HotPath, FindPatternFindsTheFirstWholeOccurrence)
{
    std::mt19937 rng(5);
    for (int round = 0; round < 400; round++) {
        std::string text = RandomText(rng, 1 + round % 150);
        std::string pattern = RandomText(rng, 1 + round % 6);
        if (round % 4 == 0) // certainly present, maybe more than once
            text.insert(text.size() / 2, pattern);
        const uint8_t* t = (const uint8_t*)text.data();
        const uint8_t* pat = (const uint8_t*)pattern.data();
        for (size_t from = 0; from <= text.size(); from += 1 + round % 3) {
            for (size_t to = from; to <= text.size(); to += 7) {
                size_t expected = text.substr(from, to - from).find(pattern);
                const uint8_t* found = FindPattern(t + from, t + to, pat, pattern.size());
                size_t got = found == t + to ? std::string::npos : (size_t)(found - (t + from));
                ASSERT_EQ(got, expected) << round << " " << from << ".." << to;
            }
        }
    }
}

// Gathered writes and the whole-chunk search give each output exactly the
// reference's bytes, at chunk limits from 1 byte up, for every filter,
// including patterns that hold a CR (never found) or occur across a line
// end, and sets holding NUL.
TEST(GatheredRun, MatchesReferenceAtEveryChunkLimit)
{
    static const uint8_t setE9[] = {0xE9};
    static const uint8_t setAx0[] = {'a', 'x', '\0'};
    const FilterSettings filters[] = {
        {FilterKind::Allowed, true, nullptr, 0, nullptr, 0, 0, nullptr, false, false},
        {FilterKind::Allowed, true, setE9, 1, nullptr, 0, 0, nullptr, false, false},
        {FilterKind::Allowed, false, setAx0, 3, nullptr, 0, 0, nullptr, false, false},
        {FilterKind::Substring, false, nullptr, 0, "a", 0, 0, nullptr, false, false},
        {FilterKind::Substring, false, nullptr, 0, "ab", 0, 0, nullptr, false, false},
        {FilterKind::Substring, false, nullptr, 0, "aba", 0, 0, nullptr, false, false},
        {FilterKind::Substring, false, nullptr, 0, "b\na", 0, 0, nullptr, false, false},
        {FilterKind::Substring, false, nullptr, 0, "x\r", 0, 0, nullptr, false, false},
        {FilterKind::Substring, false, nullptr, 0, "abxbaab", 0, 0, nullptr, false, false},
        {FilterKind::Substring, false, nullptr, 0, "\xE9", 0, 0, nullptr, false, false},
        {FilterKind::Length, false, nullptr, 0, nullptr, 2, 0, nullptr, false, false},
        {FilterKind::Length, false, nullptr, 0, nullptr, 1, 3, nullptr, false, false},
    };
    std::mt19937 rng(3);
    for (int round = 0; round < 30; round++) {
        std::string input = RandomText(rng, (size_t)(round * 13 + 1));
        if (round % 3 == 0) // a line far longer than the small chunks
            input += std::string(100 + round, 'a') + "ab\r\n" + RandomText(rng, 20);
        for (const FilterSettings& filter : filters) {
            std::string mask, noMask;
            ReferenceSplit(input, filter, &mask, &noMask);
            for (size_t limit : {1, 2, 3, 5, 8, 13, 31, 64, 65, 200, 4096}) {
                MemoryPlatform os;
                RunOutcome out = SplitUnlogged(os, input, filter, limit, true);
                ASSERT_EQ(out.result, RunResult::Done);
                ASSERT_EQ(out.mask, mask) << "round " << round << " limit " << limit;
                ASSERT_EQ(out.noMask, noMask) << "round " << round << " limit " << limit;
            }
        }
    }
}

// Text shaped like real files: lines of up to 300 bytes, so that the
// scans around a rare high byte or hit cross many 64-byte blocks in both
// directions and the chunk's last record is cut at every kind of place;
// NULs now and then before a hit, and line ends of every mix. Both ways of
// writing give the reference's bytes.
TEST(GatheredRun, RareExceptionsInLongLinesMatchTheReference)
{
    static const uint8_t setE9[] = {0xE9};
    const FilterSettings filters[] = {
        {FilterKind::Allowed, true, nullptr, 0, nullptr, 0, 0, nullptr, false, false},
        {FilterKind::Allowed, true, setE9, 1, nullptr, 0, 0, nullptr, false, false},
        {FilterKind::Substring, false, nullptr, 0, "needle", 0, 0, nullptr, false, false},
        {FilterKind::Substring, false, nullptr, 0, "e", 0, 0, nullptr, false, false},
        {FilterKind::Substring, false, nullptr, 0, "ee", 0, 0, nullptr, false, false},
        {FilterKind::Length, false, nullptr, 0, nullptr, 40, 120, nullptr, false, false},
    };
    static const char* const ends[] = {"\n", "\r\n", "\r", "\n\n", "\r\r\n", "\n\r"};
    std::mt19937 rng(29);
    std::uniform_int_distribution<int> lineLength(0, 300), oneIn(0, 999), letter('a', 'z'),
        end(0, 5);
    for (int round = 0; round < 12; round++) {
        std::string input;
        if (round % 4 == 1)
            input += "\r\n"; // a first record with an empty text
        while (input.size() < 6000) {
            int n = lineLength(rng);
            for (int i = 0; i < n; i++) {
                int r = oneIn(rng);
                input += r < 2 ? '\xE9' : r < 3 ? '\x80' : r < 5 ? '\0' : r < 8 ? "needle"[0] : (char)letter(rng);
                if (r >= 5 && r < 8)
                    input += "eedle";
            }
            input += ends[end(rng)];
        }
        if (round % 2)
            input.resize(input.size() - 1); // the last line without (all of) its line end
        for (const FilterSettings& filter : filters) {
            std::string mask, noMask;
            ReferenceSplit(input, filter, &mask, &noMask);
            for (size_t limit : {63, 64, 100, 333, 1000, 4096, 1 << 20}) {
                SCOPED_TRACE(testing::Message() << "round " << round << " limit " << limit
                                                << " kind " << filter.kind);
                for (bool gathered : {true, false}) {
                    MemoryPlatform os;
                    RunOutcome out = SplitUnlogged(os, input, filter, limit, gathered);
                    ASSERT_EQ(out.result, RunResult::Done) << (gathered ? "gathered" : "buffered");
                    ASSERT_EQ(out.mask, mask) << (gathered ? "gathered" : "buffered");
                    ASSERT_EQ(out.noMask, noMask) << (gathered ? "gathered" : "buffered");
                }
            }
        }
    }
}

// More stretches in one chunk than one gathered write takes, with records
// that alternate between the outputs; and a failed gathered write.
TEST(GatheredRun, ManyStretchesPerChunkAndAFailedWrite)
{
    std::string input;
    for (int i = 0; i < 5000; i++)
        input += i % 3 ? "ascii " + std::to_string(i) + "\n" : "caf\xE9 " + std::to_string(i) + "\r\n";
    const FilterSettings ascii = {FilterKind::Allowed, true, nullptr, 0, nullptr, 0, 0, nullptr, false, false};
    std::string mask, noMask;
    ReferenceSplit(input, ascii, &mask, &noMask);
    for (size_t limit : {input.size(), (size_t)4096}) {
        MemoryPlatform os;
        RunOutcome out = SplitUnlogged(os, input, ascii, limit, true);
        ASSERT_EQ(out.result, RunResult::Done);
        EXPECT_EQ(out.mask, mask);
        EXPECT_EQ(out.noMask, noMask);
    }

    // The first write's call number, from a logged run.
    MemoryPlatform probe;
    RoutingJob job = {"in", "mask", OutputMode::ReWrite, "nomask", OutputMode::ReWrite, ascii, nullptr, nullptr};
    ASSERT_EQ(SplitInMemory(probe, job, input, 4096, true).result, RunResult::Done);
    long firstWrite = FirstCall(probe.callLog, "Write");
    ASSERT_LE(firstWrite, (long)probe.callLog.size());
    for (bool shortWrite : {false, true}) {
        MemoryPlatform os;
        os.failAt = firstWrite;
        os.shortInsteadOfFail = shortWrite;
        RunOutcome out = SplitUnlogged(os, input, ascii, 4096, true);
        EXPECT_EQ(out.result, RunResult::OutputNotWritten) << (shortWrite ? "short write" : "failed write");
    }
}

// The system's gathered write (where there is one) puts the pieces into the
// file in order: empty pieces, more pieces than one system call takes, and
// pieces of every size.
TEST(SystemPlatform, GatheredWriteWritesEveryPieceInOrder)
{
    const Platform* os = SystemPlatform();
    WriteGatherFn gather = os->WriteGather;
    if (!gather)
        GTEST_SKIP() << "this system layer copies into output buffers instead";
    std::string path = FreshFolder("write_gather") + "out.txt";
    std::string source;
    std::mt19937 rng(9);
    for (int i = 0; i < 3000; i++)
        source += RandomText(rng, (size_t)(i % 7 == 0 ? 0 : i % 300));
    std::vector<WritePiece> pieces;
    std::string expected;
    size_t at = 0;
    for (int i = 0; at < source.size(); i++) {
        size_t n = std::min(source.size() - at, (size_t)(i % 5 == 0 ? 0 : 1 + (i * 37) % 200));
        pieces.push_back({source.data() + at, n});
        expected.append(source, at, n);
        at += n;
    }
    ASSERT_GT(pieces.size(), 2048u);
    FileHandle file = nullptr;
    ASSERT_TRUE(os->OpenOutput(os->context, path.c_str(), OutputMode::ReWrite, &file));
    ASSERT_TRUE(os->EmptyOutput(os->context, file));
    size_t written = 0;
    EXPECT_TRUE(gather(os->context, file, pieces.data(), pieces.size(), &written));
    EXPECT_EQ(written, expected.size());
    EXPECT_TRUE(os->EndOutput(os->context, file, SealOutput));
    EXPECT_TRUE(os->EndOutput(os->context, file, KeepOutput));
    EXPECT_EQ(Slurp(path), expected);
}
