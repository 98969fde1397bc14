// Runs on real files through the system's file layer (POSIX natively, the
// Win32 one under Wine): modes, sharing, results and what stays untouched.
#include <gtest/gtest.h>

#include "file_util.h"
#include "second_run.h"
#include "vendrel.h"

namespace {

const FilterSettings AsciiOnly = {FilterKind::Allowed, true, nullptr, 0, nullptr, 0, 0, nullptr, false, false};

#if defined(_WIN32)
const char* const NullDevice = "NUL";
#else
const char* const NullDevice = "/dev/null";
#endif

struct Files {
    std::string dir, in, mask, noMask;
    explicit Files(const char* name)
        : dir(FreshFolder(name)), in(dir + "in.txt"), mask(dir + "mask.txt"),
          noMask(dir + "nomask.txt")
    {
    }
    RoutingJob Job(OutputMode m = OutputMode::ReWrite, OutputMode n = OutputMode::ReWrite) const
    {
        return {in.c_str(), mask.c_str(), m, noMask.c_str(), n, AsciiOnly, nullptr, nullptr};
    }
};

const std::string Sample = "plain\r\ncaf\xE9\nmore ascii\r\r\n\xFF\xFE\nlast";
const std::string SampleMask = "plain\r\nmore ascii\r\r\nlast";
const std::string SampleNoMask = "caf\xE9\n\xFF\xFE\n";

} // namespace

TEST(Files, ReWriteAppEndAndNone)
{
    Files f("modes");
    Spill(f.in, Sample);
    Spill(f.mask, "OLD-MASK\n");
    Spill(f.noMask, "OLD-NOMASK\n");

    RoutingJob job = f.Job(OutputMode::ReWrite, OutputMode::AppEnd);
    ASSERT_EQ(RunRoutingJob(&job), RunResult::Done);
    EXPECT_EQ(Slurp(f.mask), SampleMask);
    EXPECT_EQ(Slurp(f.noMask), "OLD-NOMASK\n" + SampleNoMask);

    // AppEnd on a missing file creates it.
    remove(f.mask.c_str());
    job = f.Job(OutputMode::AppEnd, OutputMode::None);
    ASSERT_EQ(RunRoutingJob(&job), RunResult::Done);
    EXPECT_EQ(Slurp(f.mask), SampleMask);
    EXPECT_EQ(Slurp(f.noMask), "OLD-NOMASK\n" + SampleNoMask) << "None must not touch it";

    // None on a path that does not exist creates nothing.
    remove(f.noMask.c_str());
    job = f.Job(OutputMode::ReWrite, OutputMode::None);
    ASSERT_EQ(RunRoutingJob(&job), RunResult::Done);
    EXPECT_FALSE(Exists(f.noMask));

    job = f.Job(OutputMode::None, OutputMode::None);
    remove(f.mask.c_str());
    ASSERT_EQ(RunRoutingJob(&job), RunResult::Done);
    EXPECT_FALSE(Exists(f.mask));
    EXPECT_FALSE(Exists(f.noMask));
}

TEST(Files, RefusedRunsLeaveEveryFileAsItWas)
{
    Files f("refused");
    Spill(f.mask, "KEEP-M");
    Spill(f.noMask, "KEEP-N");

    RoutingJob job = f.Job();
    EXPECT_EQ(RunRoutingJob(&job), RunResult::InputNotOpened) << "missing input";
    Spill(f.in, "");
    EXPECT_EQ(RunRoutingJob(&job), RunResult::EmptyFile);
    job.inputPath = "";
    EXPECT_EQ(RunRoutingJob(&job), RunResult::InputNotOpened) << "empty path";
    job.inputPath = f.dir.c_str();
    EXPECT_NE(RunRoutingJob(&job), RunResult::Done) << "a folder is no input";
    EXPECT_EQ(Slurp(f.mask), "KEEP-M");
    EXPECT_EQ(Slurp(f.noMask), "KEEP-N");
}

TEST(Files, OutputNamingTheInputIsRefusedAndTheInputKeepsItsBytes)
{
    Files f("same");
    Spill(f.in, Sample);
    for (OutputMode mode : {OutputMode::ReWrite, OutputMode::AppEnd}) {
        RoutingJob job = f.Job(OutputMode::ReWrite, mode);
        job.noMaskOutPath = f.in.c_str();
        EXPECT_EQ(RunRoutingJob(&job), RunResult::OutputNotOpened);
        EXPECT_EQ(Slurp(f.in), Sample);
        job = f.Job(mode, OutputMode::ReWrite);
        job.maskOutPath = f.in.c_str();
        EXPECT_EQ(RunRoutingJob(&job), RunResult::OutputNotOpened);
        EXPECT_EQ(Slurp(f.in), Sample);
    }
}

// A NoMaskOut that cannot be opened refuses the run before MaskOut, opened
// first, is emptied: MaskOut keeps "OLD" in either mode.
TEST(Files, NoMaskOutThatCannotBeOpenedLeavesMaskOutAlone)
{
    Files f("nomask-refused");
    Spill(f.in, Sample);
    const std::string missingFolder = f.dir + "missing/x.txt";
    const struct {
        const char* name;
        std::string noMask;
    } cases[] = {
        {"an empty path", ""},
        {"a missing folder", missingFolder},
        {"a folder", f.dir},
        {"MaskOut's own name", f.mask},
        {"the input itself", f.in},
    };
    for (const auto& c : cases) {
        for (OutputMode mode : {OutputMode::ReWrite, OutputMode::AppEnd}) {
            Spill(f.mask, "OLD");
            RoutingJob job = f.Job(mode, OutputMode::ReWrite);
            job.noMaskOutPath = c.noMask.c_str();
            EXPECT_EQ(RunRoutingJob(&job), RunResult::OutputNotOpened) << c.name;
            EXPECT_EQ(Slurp(f.mask), "OLD") << c.name << (mode == OutputMode::ReWrite ? ", ReWrite" : ", AppEnd");
            EXPECT_EQ(Slurp(f.in), Sample) << c.name;
        }
    }
    EXPECT_FALSE(Exists(missingFolder));
}

// An input that is no file on a disk (the null device) has no size to
// know: BadFile, and no output is touched.
// The null device as input changes nothing: on Windows it is no file on a
// disk (a bad file); on Linux it is a stream that ends at once (empty).
TEST(Files, NullDeviceAsInputChangesNothing)
{
    Files f("null-input");
    Spill(f.mask, "OLD");
    RoutingJob job = f.Job();
    job.inputPath = NullDevice;
#if defined(_WIN32)
    EXPECT_EQ(RunRoutingJob(&job), RunResult::BadFile);
#else
    EXPECT_EQ(RunRoutingJob(&job), RunResult::EmptyFile);
#endif
    EXPECT_EQ(Slurp(f.mask), "OLD");
    EXPECT_FALSE(Exists(f.noMask));
}

// Several chunks through the real layer: 64 MiB + 10 bytes, the last line
// without a line end.
TEST(Files, InputLargerThanOneChunk)
{
    Files f("large");
    std::string big;
    big.reserve(MaxChunkSize + 10);
    for (size_t i = 0; big.size() < MaxChunkSize - 100; i++)
        big += (i % 7 == 0) ? "\xE9t\xE9\r\n" : "line of text\n";
    big.resize(MaxChunkSize - 3, 'x');
    big += "tail-13bytes!"; // a record across the chunk boundary, no line end
    ASSERT_EQ(big.size(), (size_t)MaxChunkSize + 10);
    Spill(f.in, big);
    RoutingJob job = f.Job();
    ASSERT_EQ(RunRoutingJob(&job), RunResult::Done);
    std::string mask = Slurp(f.mask), noMask = Slurp(f.noMask);
    EXPECT_EQ(mask.size() + noMask.size(), big.size());
    const std::string last = big.substr(big.find_last_of("\r\n") + 1);
    ASSERT_GT(last.size(), 13u);
    ASSERT_GE(mask.size(), last.size());
    EXPECT_EQ(mask.substr(mask.size() - last.size()), last);
    EXPECT_EQ(noMask.substr(0, 5), "\xE9t\xE9\r\n");
}

// A second run while the first holds its files, through the system's own
// sharing (share modes on Windows, advisory locks on POSIX).
TEST(Files, SecondRunCannotOpenWhatTheFirstHoldsAndTakesNothingFromIt)
{
    SharedFiles f("second-run");
    Spill(f.in, SharedInput());
    Spill(f.mask, "old mask");
    Spill(f.noMask, "old nomask");
    bool ran = false;
    WriteHook hook(3, [&] {
        ran = true;
        SecondRunsWhileTheFirstHolds(f);
    });
    RoutingJob job = {f.in.c_str(), f.mask.c_str(), OutputMode::ReWrite, f.noMask.c_str(), OutputMode::ReWrite, SharedFilter(), nullptr, nullptr};
    EXPECT_EQ(RunRoutingJobWith(&job, hook.Get(), 256), RunResult::Done);
    ASSERT_TRUE(ran) << "the first run wrote fewer than 3 times";
    FirstRunLostNothing(f);
}
