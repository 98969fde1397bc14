// What the POSIX layer does in place of share modes, and the files that
// only POSIX systems make easy: links, devices, pipes, other lockers.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <string.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include "file_util.h"
#include "second_run.h"
#include "vendrel.h"

namespace {

const FilterSettings AsciiOnly = {FilterKind::Allowed, true, nullptr, 0, nullptr, 0, 0, nullptr, false, false};
const std::string Sample = "one\r\ntw\xF6\nthree";

} // namespace

// An output that reaches the input through a symbolic or a hard link is
// refused before anything is truncated.
TEST(PosixFiles, OutputThroughALinkToTheInputIsRefused)
{
    std::string dir = FreshFolder("links");
    std::string in = dir + "in.txt", sym = dir + "sym.txt", hard = dir + "hard.txt", n = dir + "n.txt";
    Spill(in, Sample);
    ASSERT_EQ(symlink(in.c_str(), sym.c_str()), 0);
    ASSERT_EQ(link(in.c_str(), hard.c_str()), 0);
    for (const std::string* alias : {&sym, &hard}) {
        for (OutputMode mode : {OutputMode::ReWrite, OutputMode::AppEnd}) {
            RoutingJob job = {in.c_str(), alias->c_str(), mode, n.c_str(), OutputMode::ReWrite, AsciiOnly, nullptr, nullptr};
            EXPECT_EQ(RunRoutingJob(&job), RunResult::OutputNotOpened) << *alias;
            EXPECT_EQ(Slurp(in), Sample);
        }
    }
}

// Another program holding a file (flock or fcntl lock) keeps this run from
// writing it, and from emptying it.
TEST(PosixFiles, OutputLockedByAnotherHolderIsNotOpened)
{
    std::string dir = FreshFolder("locked");
    std::string in = dir + "in.txt", out = dir + "out.txt", n = dir + "n.txt";
    Spill(in, Sample);
    Spill(out, "held by someone else");
    int fd = open(out.c_str(), O_RDONLY);
    ASSERT_GE(fd, 0);
    ASSERT_EQ(flock(fd, LOCK_SH), 0);
    RoutingJob job = {in.c_str(), out.c_str(), OutputMode::ReWrite, n.c_str(), OutputMode::ReWrite, AsciiOnly, nullptr, nullptr};
    EXPECT_EQ(RunRoutingJob(&job), RunResult::OutputNotOpened);
    EXPECT_EQ(Slurp(out), "held by someone else");
    close(fd);
    EXPECT_EQ(RunRoutingJob(&job), RunResult::Done);
    EXPECT_EQ(Slurp(out), "one\r\nthree");
}

TEST(PosixFiles, DevicesPipesAndFolders)
{
    std::string dir = FreshFolder("devices");
    std::string in = dir + "in.txt";
    Spill(in, Sample);
    // Both outputs on /dev/null: nothing to lock or empty there.
    RoutingJob job = {in.c_str(), "/dev/null", OutputMode::ReWrite, "/dev/null", OutputMode::AppEnd, AsciiOnly, nullptr, nullptr};
    EXPECT_EQ(RunRoutingJob(&job), RunResult::Done);

    std::string fifo = dir + "fifo";
    ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
    // The job points into these: they must outlive every run below.
    const std::string m = dir + "m.txt", n = dir + "n.txt";
    job = {fifo.c_str(), m.c_str(), OutputMode::ReWrite, n.c_str(), OutputMode::ReWrite, AsciiOnly, nullptr, nullptr};
    // A FIFO's writer that comes later is waited for (it was read as
    // empty); one that writes nothing gives an empty input.
    for (const char* sent : {"one\r\ncaf\xE9\n", ""}) {
        pid_t writer = fork();
        ASSERT_GE(writer, 0);
        if (writer == 0) {
            usleep(200 * 1000);
            int fd = open(fifo.c_str(), O_WRONLY);
            _exit(fd >= 0 && write(fd, sent, strlen(sent)) == (ssize_t)strlen(sent) ? 0 : 1);
        }
        RunResult r = RunRoutingJob(&job);
        int status = 0;
        waitpid(writer, &status, 0);
        EXPECT_EQ(status, 0);
        if (sent[0]) {
            EXPECT_EQ(r, RunResult::Done);
            EXPECT_EQ(Slurp(m), "one\r\n");
            EXPECT_EQ(Slurp(n), "caf\xE9\n");
            remove(m.c_str());
            remove(n.c_str());
        } else {
            EXPECT_EQ(r, RunResult::EmptyFile);
            EXPECT_FALSE(Exists(m)) << "an output made for the run stays when it fails";
            EXPECT_FALSE(Exists(n));
        }
    }

    job.inputPath = dir.c_str();
    EXPECT_EQ(RunRoutingJob(&job), RunResult::InputNotOpened) << "a folder cannot be opened as input";

    job = {in.c_str(), dir.c_str(), OutputMode::ReWrite, n.c_str(), OutputMode::ReWrite, AsciiOnly, nullptr, nullptr};
    EXPECT_EQ(RunRoutingJob(&job), RunResult::OutputNotOpened) << "a folder cannot be an output";
}

// Two processes at once: the first run, in a child, stops after a few of
// its writes and waits while the parent makes the second runs.
TEST(PosixFiles, TwoProcessesAtOnceOnTheSameFiles)
{
    SharedFiles f("two-processes");
    Spill(f.in, SharedInput());
    Spill(f.mask, "old mask");
    Spill(f.noMask, "old nomask");
    int ready[2], go[2];
    ASSERT_EQ(pipe(ready), 0);
    ASSERT_EQ(pipe(go), 0);
    pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        WriteHook hook(3, [&] {
            char c = 'r';
            if (write(ready[1], &c, 1) != 1 || read(go[0], &c, 1) != 1)
                _exit(100);
        });
        RoutingJob job = {f.in.c_str(), f.mask.c_str(), OutputMode::ReWrite, f.noMask.c_str(), OutputMode::ReWrite, SharedFilter(), nullptr, nullptr};
        _exit((int)RunRoutingJobWith(&job, hook.Get(), 256));
    }
    char c = 0;
    close(ready[1]);
    ASSERT_EQ(read(ready[0], &c, 1), 1) << "the first run never reached its third write";
    SecondRunsWhileTheFirstHolds(f);
    ASSERT_EQ(write(go[1], "g", 1), 1);
    int status = 0;
    ASSERT_EQ(waitpid(child, &status, 0), child);
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), (int)RunResult::Done);
    FirstRunLostNothing(f);
    close(ready[0]);
    close(go[0]);
    close(go[1]);
}

// A device that refuses every write: the system layer's failed write must
// surface as OutputNotWritten, never as Done, for either output and mode.
TEST(PosixFiles, WritesThatTheSystemRefusesAreNotWritten)
{
    if (!Exists("/dev/full"))
        GTEST_SKIP() << "no /dev/full here";
    std::string dir = FreshFolder("full");
    const std::string in = dir + "in.txt", n = dir + "n.txt", m = dir + "m.txt";
    Spill(in, Sample);
    const RoutingJob jobs[] = {
        {in.c_str(), "/dev/full", OutputMode::ReWrite, n.c_str(), OutputMode::ReWrite, AsciiOnly, nullptr, nullptr},
        {in.c_str(), m.c_str(), OutputMode::ReWrite, "/dev/full", OutputMode::AppEnd, AsciiOnly, nullptr, nullptr},
        {in.c_str(), "/dev/full", OutputMode::AppEnd, n.c_str(), OutputMode::None, AsciiOnly, nullptr, nullptr},
    };
    for (const RoutingJob& job : jobs)
        EXPECT_EQ(RunRoutingJob(&job), RunResult::OutputNotWritten) << job.maskOutPath << " " << job.noMaskOutPath;
}

namespace {

// The system's layer with a hook after its first read, for a run through
// the gathered writes and read pieces of the Linux program.
const Platform* hookedSystem;
void (*afterFirstRead)(const char* path, off_t size);
const char* hookedPath;
off_t hookedSize;
int readsSoFar;

bool ReadThenHook(void* c, FileHandle f, void* b, size_t n, size_t* got)
{
    bool ok = hookedSystem->Read(c, f, b, n, got);
    if (++readsSoFar == 1)
        afterFirstRead(hookedPath, hookedSize);
    return ok;
}

// In a second process, as another program would.
void TruncateInChild(const char* path, off_t size)
{
    pid_t child = fork();
    if (child == 0)
        _exit(truncate(path, size) == 0 ? 0 : 1);
    int status = 0;
    waitpid(child, &status, 0);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << "the truncation failed";
}

// Lines of 0 to 199 bytes, some holding a byte above 0x7F, LF and CR LF ends.
std::string ManyLines(size_t size)
{
    std::string s;
    uint32_t x = 12345;
    while (s.size() < size) {
        x = x * 1103515245 + 12345;
        size_t n = (x >> 8) % 200;
        for (size_t i = 0; i < n; i++)
            s += (char)('a' + (x + i * 7) % 26);
        if ((x >> 4) % 9 == 0 && n)
            s[s.size() - n / 2 - 1] = (char)0xE9;
        s += (x >> 20) % 4 ? "\n" : "\r\n";
    }
    return s;
}

} // namespace

// Another process cuts the input short while a run reads it: the run ends
// with BadFile, never with a signal, and changes nothing: each output keeps
// its old bytes (ReWrite and AppEnd alike), and no new file is left.
TEST(PosixFiles, InputTruncatedByAnotherProcessMidRun)
{
    std::string dir = FreshFolder("truncated");
    const std::string in = dir + "in.txt", m = dir + "m.txt", n = dir + "n.txt";
    const std::string input = ManyLines(6 << 20);
    const FilterSettings substring = {FilterKind::Substring, false, nullptr, 0, "ab", 0, 0, nullptr, false, false};
    const FilterSettings length = {FilterKind::Length, false, nullptr, 0, nullptr, 40, 120, nullptr, false, false};
    struct Case {
        const char* name;
        off_t keep; // the input's size after the cut
        FilterSettings filter;
        OutputMode maskMode, noMaskMode;
    } cases[] = {
        {"cut inside the unread rest", (off_t)input.size() / 2 + 17, AsciiOnly, OutputMode::ReWrite, OutputMode::ReWrite},
        {"cut inside the unread rest, AppEnd", (off_t)input.size() / 2 + 17, substring, OutputMode::AppEnd, OutputMode::AppEnd},
        {"cut inside the unread rest, a mix", (off_t)input.size() / 2 + 17, length, OutputMode::AppEnd, OutputMode::ReWrite},
        {"cut to nothing", 0, length, OutputMode::ReWrite, OutputMode::AppEnd},
        {"cut inside the first read", 1000, AsciiOnly, OutputMode::ReWrite, OutputMode::ReWrite},
    };
    Platform hooked = *SystemPlatform();
    hooked.Read = ReadThenHook;
    hookedSystem = SystemPlatform();
    afterFirstRead = TruncateInChild;
    for (const Case& c : cases) {
        Spill(in, input);
        Spill(m, "old mask\n");
        Spill(n, "old nomask\n");
        readsSoFar = 0;
        hookedPath = in.c_str();
        hookedSize = c.keep;
        RoutingJob job = {in.c_str(), m.c_str(), c.maskMode, n.c_str(), c.noMaskMode, c.filter, nullptr, nullptr};
        EXPECT_EQ(RunRoutingJobWith(&job, &hooked, MaxChunkSize), RunResult::BadFile) << c.name;
        EXPECT_GT(readsSoFar, 1) << c.name << ": the run never read after the cut";
        EXPECT_EQ(Slurp(m), "old mask\n") << c.name;
        EXPECT_EQ(Slurp(n), "old nomask\n") << c.name;
        EXPECT_EQ(FolderNames(dir), "in.txt m.txt n.txt") << c.name;
    }
}

// In a second process: another file renamed over the input's path.
void ReplaceInChild(const char* path, off_t)
{
    pid_t child = fork();
    if (child == 0) {
        std::string other = std::string(path) + ".new";
        Spill(other, "another file\n");
        _exit(rename(other.c_str(), path) == 0 ? 0 : 1);
    }
    int status = 0;
    waitpid(child, &status, 0);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << "the replacement failed";
}

// A file renamed over the input mid-run changes nothing: the run reads the
// file it opened to its end.
TEST(PosixFiles, InputReplacedByAnotherProcessMidRunIsReadToItsEnd)
{
    std::string dir = FreshFolder("replaced");
    const std::string in = dir + "in.txt", m = dir + "m.txt", n = dir + "n.txt";
    const std::string input = ManyLines(3 << 20);
    Spill(in, input);
    Platform hooked = *SystemPlatform();
    hooked.Read = ReadThenHook;
    hookedSystem = SystemPlatform();
    afterFirstRead = ReplaceInChild;
    readsSoFar = 0;
    hookedPath = in.c_str();
    RoutingJob job = {in.c_str(), m.c_str(), OutputMode::ReWrite, n.c_str(), OutputMode::ReWrite, AsciiOnly, nullptr, nullptr};
    EXPECT_EQ(RunRoutingJobWith(&job, &hooked, MaxChunkSize), RunResult::Done);
    EXPECT_GT(readsSoFar, 1);
    std::string mask, noMask;
    ReferenceSplit(input, AsciiOnly, &mask, &noMask);
    EXPECT_EQ(Slurp(m), mask);
    EXPECT_EQ(Slurp(n), noMask);
    EXPECT_EQ(Slurp(in), "another file\n");
}
