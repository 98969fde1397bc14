// Ranged runs on real files through the system's file layer (POSIX
// natively, the Win32 one under Wine): the ranges of cut points join to the
// whole run's outputs, offsets past 4 GiB position the input, and a seek
// that fails changes nothing.
#include <gtest/gtest.h>

#include <cstdio>
#include <string>

#include "file_util.h"
#include "platform.h"
#include "reference.h"
#include "vendrel.h"

#if !defined(_WIN32)
#include <errno.h>
#include <unistd.h>

#include "platform_posix.h"
#endif

namespace {

const FilterSettings AsciiOnly = {FilterKind::Allowed, true, nullptr, 0, nullptr, 0, 0, nullptr, false, false};

struct RangeFiles {
    std::string dir, in, mask, noMask;
    explicit RangeFiles(const char* name)
        : dir(FreshFolder(name)), in(dir + "in.txt"), mask(dir + "mask.txt"), noMask(dir + "nomask.txt")
    {
    }
    RoutingJob Job(uint64_t start, uint64_t end, OutputMode mode = OutputMode::ReWrite) const
    {
        RoutingJob job = {in.c_str(), mask.c_str(), mode, noMask.c_str(), mode, AsciiOnly, nullptr, nullptr};
        job.ranged = true;
        job.rangeStart = start;
        job.rangeEnd = end;
        return job;
    }
};

} // namespace

// Cuts inside CR LF runs, inside a text longer than the chunk, at 0 and at
// the end: each range appended in turn gives the whole run's outputs, on
// the system's layer with its helper threads and reads in pieces.
TEST(RangeFiles, RangesAppendedInTurnAreTheWholeRun)
{
    RangeFiles f("ranges");
    std::string input = "plain\r\n\r\ncaf\xE9\n\n\n" + std::string(5000, 'L') + "\r\nmore\r\r\n\xFF\nlast";
    Spill(f.in, input);
    std::string mask, noMask;
    ReferenceSplit(input, AsciiOnly, &mask, &noMask);
    const uint64_t size = input.size();
    const uint64_t cutSets[][6] = {{0, size, 0}, {0, 8, 17, 2000, size, 0}, {0, 1, 15, 16, size, 0}};
    for (const auto& cuts : cutSets)
        for (size_t limit : {(size_t)64, (size_t)MaxChunkSize}) {
            SCOPED_TRACE(testing::Message() << "cut at " << cuts[1] << ", chunk limit " << limit);
            Spill(f.mask, "OLD-M|");
            Spill(f.noMask, "OLD-N|");
            for (size_t i = 0; i + 1 < 6 && cuts[i + 1] != 0; i++) {
                RoutingJob job = f.Job(cuts[i], cuts[i + 1] == size ? UnknownSize : cuts[i + 1], OutputMode::AppEnd);
                ASSERT_EQ(RunRoutingJobWith(&job, SystemPlatform(), limit), RunResult::Done) << "range " << i;
            }
            EXPECT_EQ(Slurp(f.mask), "OLD-M|" + mask);
            EXPECT_EQ(Slurp(f.noMask), "OLD-N|" + noMask);
            EXPECT_EQ(FolderNames(f.dir), "in.txt mask.txt nomask.txt");
        }
}

// A sparse input of more than 4 GiB: a range near its end seeks there with
// the whole 64-bit offset, reads only its edges and its records, and a
// range without a record replaces a ReWrite output by an empty file.
TEST(RangeFiles, OffsetsPast4GiB)
{
    RangeFiles f("ranges_4g");
    const uint64_t far = (5ull << 30) + 3;
    {
        FILE* file = fopen(f.in.c_str(), "wb");
        ASSERT_NE(file, nullptr);
#if defined(_WIN32)
        ASSERT_EQ(_fseeki64(file, (long long)far, SEEK_SET), 0);
#else
        ASSERT_EQ(fseeko(file, (off_t)far, SEEK_SET), 0);
#endif
        fputs("\nfar\r\nfar\xE9\nend", file);
        ASSERT_EQ(fclose(file), 0);
    }
    Spill(f.mask, "OLD-M");
    Spill(f.noMask, "OLD-N");
    RoutingJob job = f.Job(far - 10, UnknownSize);
    ASSERT_EQ(RunRoutingJob(&job), RunResult::Done);
    EXPECT_EQ(Slurp(f.mask), "far\r\nend");
    EXPECT_EQ(Slurp(f.noMask), "far\xE9\n");

    job = f.Job(far + 2, far + 4); // inside "far": the next record begins past end
    ASSERT_EQ(RunRoutingJob(&job), RunResult::Done);
    EXPECT_EQ(Slurp(f.mask), "");
    EXPECT_EQ(Slurp(f.noMask), "");
    EXPECT_EQ(FolderNames(f.dir), "in.txt mask.txt nomask.txt");
    remove(f.in.c_str()); // sparse here, but not in every copy of the folder
}

#if !defined(_WIN32)

namespace {

// The input's positioning fails at the offset asked (EIO).
off_t failAt = -1;
off_t FailingSeek(int fd, off_t offset, int whence)
{
    if (whence == SEEK_SET && offset == failAt) {
        errno = EIO;
        return -1;
    }
    return PosixSystemCalls.lseek(fd, offset, whence);
}

} // namespace

// A seek that fails, on the scan for the range's first record or on the
// way to it, ends the run BadFile with the system's reason and every
// output as it was.
TEST(RangeFiles, AFailedSeekChangesNothing)
{
    RangeFiles f("ranges_seek");
    Spill(f.in, "one\ntwo\nthree\n");
    for (off_t at : {(off_t)5, (off_t)8}) { // the bytes before start and before end
        SCOPED_TRACE(testing::Message() << "lseek to " << at << " fails");
        Spill(f.mask, "OLD-M");
        Spill(f.noMask, "OLD-N");
        failAt = at;
        posixCalls.lseek = FailingSeek;
        RoutingJob job = f.Job(6, 9);
        RunReport report = {};
        RunResult result = RunRoutingJob(&job, &report);
        posixCalls = PosixSystemCalls;
        EXPECT_EQ(result, RunResult::BadFile);
        EXPECT_EQ(report.step, RunStep::Read);
        EXPECT_EQ(report.role, FileRole::Input);
        EXPECT_EQ(report.systemCode, EIO);
        EXPECT_EQ(Slurp(f.mask), "OLD-M");
        EXPECT_EQ(Slurp(f.noMask), "OLD-N");
        EXPECT_EQ(FolderNames(f.dir), "in.txt mask.txt nomask.txt");
    }
    // Without the fault the same range takes "three\n".
    RoutingJob job = f.Job(6, 9);
    ASSERT_EQ(RunRoutingJob(&job), RunResult::Done);
    EXPECT_EQ(Slurp(f.mask), "three\n");
}

#endif
