// How the POSIX layer ends its outputs, on real files: a ReWrite output
// replaced by a new file only when the run is done (keeping its mode, owner
// and symlink), an AppEnd output cut back and a created one removed when it
// fails, the outputs it cannot protect written in place; the system calls
// handed EINTR, short counts and errors through the layer's table; streams
// read from a real pipe.
#include <gtest/gtest.h>

#include <errno.h>
#include <fcntl.h>
#include <signal.h>
#include <grp.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstring>
#include <functional>
#include <string>

#include "enum_print.h"
#include "file_util.h"
#include "platform.h"
#include "platform_posix.h"
#include "reference.h"
#include "vendrel.h"

namespace {

const FilterSettings AsciiOnly = {FilterKind::Allowed, true, nullptr, 0, nullptr, 0, 0, nullptr, false, false};
const std::string OldMask = "old mask\n", OldNoMask = "old nomask\n";

// Lines of both kinds, so that a run with small chunks writes often.
std::string Lines(int count)
{
    std::string s;
    for (int i = 0; i < count; i++)
        s += (i % 4 ? "line " + std::to_string(i) + "\r\n" : "caf\xE9 " + std::to_string(i) + "\n");
    return s + "last";
}

struct Outputs {
    std::string dir, in, mask, noMask;
    explicit Outputs(const char* name)
        : dir(FreshFolder(name)), in(dir + "in.txt"), mask(dir + "mask.txt"), noMask(dir + "nomask.txt")
    {
    }
    // Old outputs (MissingOld: no such file) and the input.
    void Prepare(const std::string& input, const char* oldMask = OldMask.c_str(),
                 const char* oldNoMask = OldNoMask.c_str()) const
    {
        Spill(in, input);
        remove(mask.c_str());
        remove(noMask.c_str());
        if (oldMask)
            Spill(mask, oldMask);
        if (oldNoMask)
            Spill(noMask, oldNoMask);
    }
    // On the inline road: the layer's calls then come in one order,
    // so that the n-th of a kind is the same call every time. (The pipeline
    // over the system's layer runs in files_test.cpp, cli_cases.py and
    // failed_runs.py.)
    RunResult Run(OutputMode m, OutputMode n, size_t chunkLimit = 4096) const
    {
        RoutingJob job = {in.c_str(), mask.c_str(), m, noMask.c_str(), n, AsciiOnly, nullptr, nullptr};
        Platform single = *SystemPlatform();
        single.threads = nullptr;
        return RunRoutingJobWith(&job, &single, chunkLimit);
    }
};

ino_t Inode(const std::string& path)
{
    struct stat st;
    return lstat(path.c_str(), &st) == 0 ? st.st_ino : 0;
}

// The layer's system calls, replaced for one test and put back after it.
struct FaultyCalls {
    FaultyCalls() { posixCalls = PosixSystemCalls; }
    ~FaultyCalls() { posixCalls = PosixSystemCalls; }
};

// Counters and plans of the replacement calls.
int calls;
int failAt;      // the call (1-based) that fails, of the kind a test replaced
int failErrno;

bool FailsNow()
{
    if (++calls != failAt)
        return false;
    errno = failErrno;
    return true;
}

ssize_t FailingRead(int fd, void* b, size_t n) { return FailsNow() ? -1 : PosixSystemCalls.read(fd, b, n); }
ssize_t FailingWritev(int fd, const struct iovec* v, int n) { return FailsNow() ? -1 : PosixSystemCalls.writev(fd, v, n); }
int FailingRename(int a, const char* from, int b, const char* to, unsigned flags)
{
    return FailsNow() ? -1 : PosixSystemCalls.renameat2(a, from, b, to, flags);
}
// Counts only the opens that make a file (the layer also opens folders).
int FailingCreateAt(int dir, const char* name, int flags, mode_t mode)
{
    return (flags & O_CREAT) && FailsNow() ? -1 : PosixSystemCalls.openat(dir, name, flags, mode);
}

// Every other call interrupted before it moves a byte, the others short.
int interruptions;
ssize_t ChoppyRead(int fd, void* b, size_t n)
{
    if (++interruptions % 2) {
        errno = EINTR;
        return -1;
    }
    return PosixSystemCalls.read(fd, b, n < 777 ? n : 777);
}
ssize_t ChoppyWrite(int fd, const void* b, size_t n)
{
    if (++interruptions % 2) {
        errno = EINTR;
        return -1;
    }
    return PosixSystemCalls.write(fd, b, n > 1 ? n / 2 : n);
}
ssize_t ChoppyWritev(int fd, const struct iovec* v, int n)
{
    if (++interruptions % 2) {
        errno = EINTR;
        return -1;
    }
    // Only part of the first piece.
    struct iovec first = v[0];
    if (first.iov_len > 1)
        first.iov_len /= 2;
    return PosixSystemCalls.writev(fd, &first, n ? 1 : 0);
}

} // namespace

// Done: each mode and mix, with existing and missing outputs, leaves
// exactly the outputs and no other file; a ReWrite output that existed is a
// new file (another inode), an AppEnd one the same file.
TEST(PosixOutputs, EachModeAndMixLeavesOnlyItsOutputs)
{
    const std::string input = Lines(3000);
    std::string mask, noMask;
    ReferenceSplit(input, AsciiOnly, &mask, &noMask);
    struct Case {
        OutputMode m, n;
        bool existing;
    } cases[] = {{OutputMode::ReWrite, OutputMode::ReWrite, true}, {OutputMode::AppEnd, OutputMode::AppEnd, true}, {OutputMode::ReWrite, OutputMode::AppEnd, true}, {OutputMode::AppEnd, OutputMode::None, true},
                 {OutputMode::None, OutputMode::ReWrite, true}, {OutputMode::ReWrite, OutputMode::ReWrite, false}, {OutputMode::AppEnd, OutputMode::ReWrite, false}};
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << "modes " << c.m << " " << c.n << (c.existing ? "" : ", missing outputs"));
        Outputs o("posix-modes");
        o.Prepare(input, c.existing ? OldMask.c_str() : nullptr, c.existing ? OldNoMask.c_str() : nullptr);
        ino_t maskBefore = Inode(o.mask);
        ASSERT_EQ(o.Run(c.m, c.n), RunResult::Done);
        const std::string old[2] = {c.existing ? OldMask : "", c.existing ? OldNoMask : ""};
        const std::string records[2] = {mask, noMask};
        const OutputMode modes[2] = {c.m, c.n};
        const std::string* paths[2] = {&o.mask, &o.noMask};
        const char* fileNames[2] = {" mask.txt", " nomask.txt"};
        std::string names = "in.txt";
        for (int i = 0; i < 2; i++) {
            if (modes[i] == OutputMode::None) {
                EXPECT_EQ(Slurp(*paths[i]), c.existing ? old[i] : "<missing>");
            } else {
                EXPECT_EQ(Slurp(*paths[i]), (modes[i] == OutputMode::AppEnd ? old[i] : "") + records[i]);
            }
            if (c.existing || modes[i] != OutputMode::None)
                names += fileNames[i];
        }
        EXPECT_EQ(FolderNames(o.dir), names);
        if (c.existing && c.m == OutputMode::ReWrite) {
            EXPECT_NE(Inode(o.mask), maskBefore) << "a ReWrite output is replaced by a new file";
        }
        if (c.existing && c.m == OutputMode::AppEnd) {
            EXPECT_EQ(Inode(o.mask), maskBefore) << "an AppEnd output is the same file";
        }
    }
}

// Reads and writes interrupted by signals (EINTR) and cut short, every
// other call: the layer carries on and the outputs are whole.
TEST(PosixOutputs, InterruptedAndShortSystemCallsLoseNothing)
{
    const std::string input = Lines(2000);
    std::string mask, noMask;
    ReferenceSplit(input, AsciiOnly, &mask, &noMask);
    FaultyCalls faulty;
    posixCalls.read = ChoppyRead;
    posixCalls.write = ChoppyWrite;
    posixCalls.writev = ChoppyWritev;
    for (OutputMode m : {OutputMode::ReWrite, OutputMode::AppEnd}) {
        Outputs o("choppy");
        o.Prepare(input);
        interruptions = 0;
        ASSERT_EQ(o.Run(m, OutputMode::ReWrite), RunResult::Done);
        EXPECT_GT(interruptions, 100);
        EXPECT_EQ(Slurp(o.mask), (m == OutputMode::AppEnd ? OldMask : "") + mask);
        EXPECT_EQ(Slurp(o.noMask), noMask);
        EXPECT_EQ(FolderNames(o.dir), "in.txt mask.txt nomask.txt");
    }
}

// A system call that fails at any point of a run: the result follows from
// it, and every output is as it was (a missing one still missing), with no
// new file left; for a failed second keep, the first keep is exchanged back.
TEST(PosixOutputs, FailedSystemCallsChangeNothing)
{
    const std::string input = Lines(3000);
    struct Case {
        const char* name;
        std::function<void()> install;
        int at;
        int error;
        RunResult expected;
    } cases[] = {
        {"the first read", [] { posixCalls.read = FailingRead; }, 1, EIO, RunResult::BadFile},
        {"a later read", [] { posixCalls.read = FailingRead; }, 4, EIO, RunResult::BadFile},
        {"the first gathered write", [] { posixCalls.writev = FailingWritev; }, 1, ENOSPC, RunResult::OutputNotWritten},
        {"a later gathered write", [] { posixCalls.writev = FailingWritev; }, 7, EIO, RunResult::OutputNotWritten},
        {"NoMaskOut's rename", [] { posixCalls.renameat2 = FailingRename; }, 1, EIO, RunResult::OutputNotWritten},
        {"MaskOut's rename, after NoMaskOut's", [] { posixCalls.renameat2 = FailingRename; }, 2, EIO,
         RunResult::OutputNotWritten},
        {"a new file with no room", [] { posixCalls.openat = FailingCreateAt; }, 2, ENOSPC, RunResult::OutputNotOpened},
    };
    const struct {
        OutputMode m, n;
        bool existing;
    } mixes[] = {{OutputMode::ReWrite, OutputMode::ReWrite, true}, {OutputMode::AppEnd, OutputMode::ReWrite, true}, {OutputMode::ReWrite, OutputMode::AppEnd, true},
                 {OutputMode::ReWrite, OutputMode::ReWrite, false}};
    for (const Case& c : cases) {
        for (const auto& mix : mixes) {
            SCOPED_TRACE(testing::Message() << c.name << ", modes " << mix.m << " " << mix.n
                                            << (mix.existing ? "" : ", missing outputs"));
            Outputs o("failed-call");
            o.Prepare(input, mix.existing ? OldMask.c_str() : nullptr, mix.existing ? OldNoMask.c_str() : nullptr);
            FaultyCalls faulty;
            c.install();
            calls = 0;
            failAt = c.at;
            failErrno = c.error;
            RunResult r = o.Run(mix.m, mix.n);
            posixCalls = PosixSystemCalls;
            if (calls < c.at) {
                // This mix never makes that call (a missing output is written
                // where it is made, an AppEnd one is never renamed).
                EXPECT_EQ(r, RunResult::Done);
                continue;
            }
            EXPECT_EQ(r, c.expected);
            EXPECT_EQ(Slurp(o.mask), mix.existing ? OldMask : "<missing>");
            EXPECT_EQ(Slurp(o.noMask), mix.existing ? OldNoMask : "<missing>");
            EXPECT_EQ(FolderNames(o.dir), mix.existing ? "in.txt mask.txt nomask.txt" : "in.txt");
        }
    }
}

// Where the file system cannot exchange two names, the keeps are plain
// renames: the run is done all the same.
TEST(PosixOutputs, PlainRenamesWhereNamesCannotBeExchanged)
{
    FaultyCalls faulty;
    posixCalls.renameat2 = [](int a, const char* from, int b, const char* to, unsigned flags) {
        if (flags) {
            errno = EINVAL;
            return -1;
        }
        return PosixSystemCalls.renameat2(a, from, b, to, flags);
    };
    Outputs o("no-exchange");
    const std::string input = Lines(500);
    o.Prepare(input);
    ASSERT_EQ(o.Run(OutputMode::ReWrite, OutputMode::ReWrite), RunResult::Done);
    std::string mask, noMask;
    ReferenceSplit(input, AsciiOnly, &mask, &noMask);
    EXPECT_EQ(Slurp(o.mask), mask);
    EXPECT_EQ(Slurp(o.noMask), noMask);
    EXPECT_EQ(FolderNames(o.dir), "in.txt mask.txt nomask.txt");
}

// A drop that cannot remove the new file or cut an AppEnd output back
// says so (false), and leaves exactly that behind; the other output is
// still as it was.
TEST(PosixOutputs, ADropThatCannotUndoLeavesOnlyThat)
{
    const std::string input = Lines(3000);
    for (OutputMode m : {OutputMode::ReWrite, OutputMode::AppEnd}) {
        SCOPED_TRACE(m == OutputMode::ReWrite ? "ReWrite" : "AppEnd");
        Outputs o("drop-fails");
        o.Prepare(input);
        FaultyCalls faulty;
        calls = 0;
        failAt = 3;
        failErrno = EIO;
        posixCalls.writev = FailingWritev;
        posixCalls.unlinkat = [](int dir, const char* name, int flags) {
            if (strncmp(name, ".mask.txt.vendrel-", 18) == 0) {
                errno = EACCES;
                return -1;
            }
            return PosixSystemCalls.unlinkat(dir, name, flags);
        };
        posixCalls.ftruncate = [](int fd, off_t size) {
            if (size != 0) {
                errno = EPERM; // the cut back of an AppEnd output
                return -1;
            }
            return PosixSystemCalls.ftruncate(fd, size);
        };
        ASSERT_EQ(o.Run(m, OutputMode::ReWrite), RunResult::OutputNotWritten);
        posixCalls = PosixSystemCalls;
        EXPECT_EQ(Slurp(o.noMask), OldNoMask);
        std::string names = FolderNames(o.dir);
        if (m == OutputMode::ReWrite) {
            EXPECT_EQ(Slurp(o.mask), OldMask);
            EXPECT_EQ(names.rfind(".mask.txt.vendrel-", 0), 0u) << names;
            EXPECT_EQ(names.size(), std::string(".mask.txt.vendrel-XXXXXX in.txt mask.txt nomask.txt").size());
        } else {
            EXPECT_EQ(Slurp(o.mask).rfind(OldMask, 0), 0u);
            EXPECT_GT(Slurp(o.mask).size(), OldMask.size()) << "the appended records could not be cut back";
            EXPECT_EQ(names, "in.txt mask.txt nomask.txt");
        }
    }
}

// Another program puts its own file at a name the run made while the run
// is under way: the failed run must leave that file alone (it removed the
// name, and with it the other program's file).
namespace {
std::string intruderFile, intrudedName; // renamed over the folder's name that starts intrudedName
bool intruded;

bool WriteThenIntrude(void* c, FileHandle f, const void* b, size_t n, size_t* w)
{
    bool ok = SystemPlatform()->Write(c, f, b, n, w);
    if (!intruded) {
        intruded = true;
        std::string dir = intruderFile.substr(0, intruderFile.rfind('/') + 1);
        std::string names = FolderNames(dir) + " ";
        size_t at = names.find(intrudedName);
        EXPECT_NE(at, std::string::npos) << names;
        std::string whole = names.substr(at, names.find(' ', at) - at);
        EXPECT_EQ(rename(intruderFile.c_str(), (dir + whole).c_str()), 0);
    }
    return ok;
}

bool ReadUnlessIntruded(void* c, FileHandle f, void* b, size_t n, size_t* got)
{
    if (intruded) {
        *got = 0;
        errno = EIO;
        return false;
    }
    return SystemPlatform()->Read(c, f, b, n, got);
}
} // namespace

TEST(PosixOutputs, AFailedRunRemovesOnlyItsOwnFiles)
{
    struct Case {
        const char* what;
        const char* oldNoMask; // null: missing at the start
        const char* intruded;  // the name the other program's file takes
        const char* left;      // the folder afterwards
    } cases[] = {
        {"a created output", nullptr, "nomask.txt", "in.txt mask.txt nomask.txt"},
        {"a new file", "old nomask\n", ".nomask.txt.vendrel-", ".nomask.txt.vendrel-XXXXXX in.txt mask.txt nomask.txt"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        Outputs o("intruder");
        o.Prepare(Lines(3000), OldMask.c_str(), c.oldNoMask);
        intruderFile = o.dir + "other";
        intrudedName = c.intruded;
        intruded = false;
        Spill(intruderFile, "OTHER\n");
        RoutingJob job = {o.in.c_str(), o.mask.c_str(), OutputMode::ReWrite, o.noMask.c_str(), OutputMode::ReWrite, AsciiOnly, nullptr, nullptr};
        Platform hooked = *SystemPlatform();
        hooked.threads = nullptr;
        hooked.WriteGather = nullptr;
        hooked.Write = WriteThenIntrude;
        hooked.Read = ReadUnlessIntruded;
        ASSERT_EQ(RunRoutingJobWith(&job, &hooked, 4096), RunResult::BadFile);
        ASSERT_TRUE(intruded);
        EXPECT_EQ(Slurp(o.mask), OldMask);
        std::string names = FolderNames(o.dir);
        EXPECT_EQ(names.size(), strlen(c.left)) << names;
        size_t at = names.find(c.intruded);
        ASSERT_NE(at, std::string::npos) << names;
        std::string whole = names.substr(at, names.find(' ', at) - at);
        EXPECT_EQ(Slurp(o.dir + whole), "OTHER\n") << "the other program's file at " << whole;
        if (c.oldNoMask) {
            EXPECT_EQ(Slurp(o.noMask), c.oldNoMask);
        }
    }
}

// What a replaced file keeps: its permission bits, its owner and group
// (here as root), and a symlink stays a link whose target is replaced, the
// new file made beside the target.
TEST(PosixOutputs, ReplacedFileKeepsModeOwnerAndSymlink)
{
    Outputs o("keeps");
    const std::string input = Lines(200);
    std::string mask, noMask;
    ReferenceSplit(input, AsciiOnly, &mask, &noMask);
    for (mode_t mode : {0640, 0604, 02750}) {
        o.Prepare(input);
        bool root = geteuid() == 0;
        if (root) {
            ASSERT_EQ(chown(o.mask.c_str(), 1234, 5678), 0);
        }
        ASSERT_EQ(chmod(o.mask.c_str(), mode), 0); // after chown, which clears the set-ID bits
        ASSERT_EQ(o.Run(OutputMode::ReWrite, OutputMode::ReWrite), RunResult::Done);
        struct stat st;
        ASSERT_EQ(stat(o.mask.c_str(), &st), 0);
        EXPECT_EQ(st.st_mode & 07777, mode);
        if (root) {
            EXPECT_EQ(st.st_uid, 1234u);
            EXPECT_EQ(st.st_gid, 5678u);
        }
        EXPECT_EQ(Slurp(o.mask), mask);
    }

    std::string targets = FreshFolder("keeps-targets");
    std::string target = targets + "real.txt";
    Spill(target, OldMask);
    ASSERT_EQ(chmod(target.c_str(), 0612), 0);
    remove(o.mask.c_str());
    ASSERT_EQ(symlink(target.c_str(), o.mask.c_str()), 0);
    ASSERT_EQ(o.Run(OutputMode::ReWrite, OutputMode::ReWrite), RunResult::Done);
    struct stat st;
    ASSERT_EQ(lstat(o.mask.c_str(), &st), 0);
    EXPECT_TRUE(S_ISLNK(st.st_mode)) << "the link must stay a link";
    EXPECT_EQ(Slurp(target), mask);
    ASSERT_EQ(stat(target.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 07777, 0612u);
    EXPECT_EQ(FolderNames(targets), "real.txt");
    EXPECT_EQ(FolderNames(o.dir), "in.txt mask.txt nomask.txt");

    // A failed run through the link leaves the target and both folders as they were.
    Spill(target, OldMask);
    FaultyCalls faulty;
    calls = 0;
    failAt = 2;
    failErrno = EIO;
    posixCalls.writev = FailingWritev;
    EXPECT_EQ(o.Run(OutputMode::ReWrite, OutputMode::ReWrite), RunResult::OutputNotWritten);
    posixCalls = PosixSystemCalls;
    EXPECT_EQ(Slurp(target), OldMask);
    EXPECT_EQ(FolderNames(targets), "real.txt");
    EXPECT_EQ(FolderNames(o.dir), "in.txt mask.txt nomask.txt");
}

// Outputs that cannot be protected are written in place (the same inode):
// a file with a second hard link (both names see the records), one whose
// owner this process cannot give a new file, one in a folder where it
// cannot make a file.
TEST(PosixOutputs, UnprotectableOutputsAreWrittenInPlace)
{
    const std::string input = Lines(300);
    std::string mask, noMask;
    ReferenceSplit(input, AsciiOnly, &mask, &noMask);
    struct Case {
        const char* name;
        std::function<void(const Outputs&)> prepare;
    } cases[] = {
        {"a second hard link",
         [](const Outputs& o) { ASSERT_EQ(link(o.mask.c_str(), (o.dir + "other-name.txt").c_str()), 0); }},
        {"an owner that cannot be kept (another owner, as only root can make it)",
         [](const Outputs&) {
             posixCalls.fchown = [](int, uid_t, gid_t) {
                 errno = EPERM;
                 return -1;
             };
         }},
        {"a folder without room for a file", [](const Outputs&) {
             posixCalls.openat = [](int, const char*, int, mode_t) {
                 errno = EACCES;
                 return -1;
             };
         }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        if (geteuid() != 0 && strstr(c.name, "owner")) {
            fprintf(stderr, "skipped without root: %s\n", c.name);
            continue;
        }
        Outputs o("in-place");
        o.Prepare(input);
        if (geteuid() == 0) {
            ASSERT_EQ(chown(o.mask.c_str(), 1234, 5678), 0); // another owner, so that fchown is asked
        }
        FaultyCalls faulty;
        c.prepare(o);
        ino_t before = Inode(o.mask);
        ASSERT_EQ(o.Run(OutputMode::ReWrite, OutputMode::None), RunResult::Done);
        posixCalls = PosixSystemCalls;
        EXPECT_EQ(Inode(o.mask), before) << "written in place";
        EXPECT_EQ(Slurp(o.mask), mask);
        if (Exists(o.dir + "other-name.txt")) {
            EXPECT_EQ(Slurp(o.dir + "other-name.txt"), mask);
        }
        EXPECT_EQ(FolderNames(o.dir).find(".vendrel-"), std::string::npos);
    }
}

// A refused run makes no file: an output that names the input through a
// link, or the other output, is refused before any new file exists, and a
// missing output it made is gone again.
TEST(PosixOutputs, RefusedRunsMakeNoFile)
{
    Outputs o("posix-refused");
    o.Prepare(Lines(100));
    ASSERT_EQ(symlink(o.in.c_str(), (o.dir + "link.txt").c_str()), 0);
    const std::string link = o.dir + "link.txt", missing = o.dir + "missing.txt";
    struct Case {
        const char *mask, *noMask;
    } cases[] = {{o.mask.c_str(), link.c_str()},
                 {missing.c_str(), o.in.c_str()},
                 {missing.c_str(), missing.c_str()},
                 {o.mask.c_str(), o.mask.c_str()}};
    for (const Case& c : cases) {
        for (OutputMode mode : {OutputMode::ReWrite, OutputMode::AppEnd}) {
            RoutingJob job = {o.in.c_str(), c.mask, mode, c.noMask, OutputMode::ReWrite, AsciiOnly, nullptr, nullptr};
            EXPECT_EQ(RunRoutingJob(&job), RunResult::OutputNotOpened) << c.mask << " " << c.noMask;
            EXPECT_EQ(FolderNames(o.dir), "in.txt link.txt mask.txt nomask.txt") << c.mask << " " << c.noMask;
            EXPECT_EQ(Slurp(o.mask), OldMask);
        }
    }
}

// An output FIFO that no process reads is refused at once (it would wait
// for a reader for ever), and the other output stays as it was.
TEST(PosixOutputs, FifoWithoutAReaderIsRefused)
{
    Outputs o("fifo-output");
    o.Prepare(Lines(100));
    std::string fifo = o.dir + "fifo";
    ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
    for (bool fifoIsMask : {true, false}) {
        RoutingJob job = {o.in.c_str(), fifoIsMask ? fifo.c_str() : o.mask.c_str(), OutputMode::ReWrite,
                          fifoIsMask ? o.noMask.c_str() : fifo.c_str(), OutputMode::AppEnd, AsciiOnly, nullptr, nullptr};
        EXPECT_EQ(RunRoutingJob(&job), RunResult::OutputNotOpened);
        EXPECT_EQ(Slurp(o.mask), OldMask);
        EXPECT_EQ(Slurp(o.noMask), OldNoMask);
        EXPECT_EQ(FolderNames(o.dir), "fifo in.txt mask.txt nomask.txt");
    }
}

namespace {

// Writes `bytes` into fd in pieces of `piece` bytes from a child process,
// then closes it; returns the child.
pid_t WriteInChild(int fd, const std::string& bytes, size_t piece)
{
    pid_t child = fork();
    if (child == 0) {
        for (size_t at = 0; at < bytes.size(); at += piece) {
            size_t n = std::min(piece, bytes.size() - at);
            if (write(fd, bytes.data() + at, n) != (ssize_t)n)
                _exit(1);
            usleep(200);
        }
        _exit(0);
    }
    return child;
}

// A standard descriptor (0 or 1) moved to fd for a scope, then put back,
// also when an assertion ends the test early.
struct Redirected {
    int target, saved;
    bool moved;
    Redirected(int fd, int to) : target(to), saved(dup(to)), moved(dup2(fd, to) == to) { close(fd); }
    ~Redirected()
    {
        dup2(saved, target);
        close(saved);
    }
};

void Reap(pid_t child)
{
    int status = 0;
    ASSERT_EQ(waitpid(child, &status, 0), child);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
}

} // namespace

// Standard input as a pipe ("/dev/stdin"), and a named FIFO: read in chunks
// until the writer closes it, with lines that span the writer's pieces and
// the run's chunks; an empty stream changes no output.
TEST(PosixOutputs, StreamsFromARealPipe)
{
    const std::string input = Lines(3000) + std::string(9000, 'w') + "\nend"; // one line longer than the chunk
    std::string mask, noMask;
    ReferenceSplit(input, AsciiOnly, &mask, &noMask);
    Outputs o("streams");
    std::string fifo = o.dir + "fifo";
    ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
    for (const std::string& bytes : {input, std::string()}) {
        for (bool standard : {true, false}) {
            SCOPED_TRACE(testing::Message() << (standard ? "/dev/stdin" : "a FIFO") << ", " << bytes.size()
                                            << " bytes");
            o.Prepare("unused");
            pid_t child;
            RoutingJob job = {standard ? "/dev/stdin" : fifo.c_str(), o.mask.c_str(), OutputMode::ReWrite, o.noMask.c_str(),
                              OutputMode::AppEnd, AsciiOnly, nullptr, nullptr};
            RunResult r;
            if (standard) {
                int ends[2];
                ASSERT_EQ(pipe(ends), 0);
                Redirected in(ends[0], 0);
                ASSERT_TRUE(in.moved);
                child = WriteInChild(ends[1], bytes, 1000);
                close(ends[1]);
                r = RunRoutingJobWith(&job, SystemPlatform(), 4096);
            } else {
                // The writer's open waits for the run's, and the run's for
                // the writer: they meet whichever comes first. (A writer
                // that another reader let in early could write, leave and
                // be missed, as on a real FIFO.)
                child = fork();
                if (child == 0) {
                    int fd = open(fifo.c_str(), O_WRONLY);
                    if (fd < 0)
                        _exit(1);
                    for (size_t at = 0; at < bytes.size(); at += 1000) {
                        size_t n = std::min((size_t)1000, bytes.size() - at);
                        if (write(fd, bytes.data() + at, n) != (ssize_t)n)
                            _exit(1);
                    }
                    _exit(0);
                }
                r = RunRoutingJobWith(&job, SystemPlatform(), 4096);
            }
            Reap(child);
            if (bytes.empty()) {
                EXPECT_EQ(r, RunResult::EmptyFile);
                EXPECT_EQ(Slurp(o.mask), OldMask);
                EXPECT_EQ(Slurp(o.noMask), OldNoMask);
            } else {
                EXPECT_EQ(r, RunResult::Done);
                EXPECT_EQ(Slurp(o.mask), mask);
                EXPECT_EQ(Slurp(o.noMask), OldNoMask + noMask);
            }
            EXPECT_EQ(FolderNames(o.dir), "fifo in.txt mask.txt nomask.txt");
        }
    }
}

// Standard input redirected from a file that the run also names as an
// output: unlocked, an AppEnd run read its own appended records back and
// never ended; it is refused like any output that names the input.
TEST(PosixOutputs, StandardInputThatIsAnOutputIsRefused)
{
    Outputs o("stdin-is-output");
    for (OutputMode mode : {OutputMode::AppEnd, OutputMode::ReWrite}) {
        SCOPED_TRACE(mode == OutputMode::AppEnd ? "AppEnd" : "ReWrite");
        o.Prepare(Lines(50));
        int fd = open(o.mask.c_str(), O_RDONLY);
        ASSERT_GE(fd, 0);
        RoutingJob job = {"/dev/stdin", o.mask.c_str(), mode, o.noMask.c_str(), mode, AsciiOnly, nullptr, nullptr};
        RunResult r;
        {
            Redirected in(fd, 0);
            ASSERT_TRUE(in.moved);
            r = RunRoutingJobWith(&job, SystemPlatform(), 4096);
        }
        EXPECT_EQ(r, RunResult::OutputNotOpened);
        EXPECT_EQ(Slurp(o.mask), OldMask);
        EXPECT_EQ(Slurp(o.noMask), OldNoMask);
        EXPECT_EQ(FolderNames(o.dir), "in.txt mask.txt nomask.txt");
    }
}

// Standard output redirected to the input or to the other output: unlocked,
// `>> in.txt` appended the run's records to its own input and `>> out`
// lost MaskOut's records to the inode that NoMaskOut's rename discarded;
// it is refused like any output that names one of those files.
TEST(PosixOutputs, StandardOutputThatIsTheInputOrTheOtherOutputIsRefused)
{
    Outputs o("stdout-is-taken");
    for (bool isInput : {true, false}) {
        SCOPED_TRACE(isInput ? "the input" : "the other output");
        const std::string input = Lines(50);
        o.Prepare(input);
        fflush(stdout);
        int fd = open((isInput ? o.in : o.noMask).c_str(), O_WRONLY | O_APPEND);
        ASSERT_GE(fd, 0);
        RoutingJob job = {o.in.c_str(), "/dev/stdout", OutputMode::ReWrite, o.noMask.c_str(), OutputMode::ReWrite, AsciiOnly, nullptr, nullptr};
        RunResult r;
        {
            Redirected out(fd, 1);
            ASSERT_TRUE(out.moved);
            r = RunRoutingJobWith(&job, SystemPlatform(), 4096);
        }
        EXPECT_EQ(r, RunResult::OutputNotOpened);
        EXPECT_EQ(Slurp(o.in), input);
        EXPECT_EQ(Slurp(o.mask), OldMask);
        EXPECT_EQ(Slurp(o.noMask), OldNoMask);
        EXPECT_EQ(FolderNames(o.dir), "in.txt mask.txt nomask.txt");
    }
}

// ---- The run's own record, the stop request, the report ----
namespace {

// The layer with a hook after each of its calls of one kind.
struct Hooked {
    Platform table;
    PosixRun run;
    static std::function<void()> afterWrite;
    static std::function<void(OutputEnd, bool)> afterEnd;
    static const Platform* base;
    explicit Hooked(bool ownRecord = true)
    {
        if (ownRecord)
            PosixRunPlatform(&run, &table);
        else
            table = *SystemPlatform();
        base = &table;
        table.threads = nullptr; // one order of calls
        table.WriteGather = nullptr;
        table.Write = [](void* c, FileHandle f, const void* b, size_t n, size_t* w) {
            bool ok = SystemPlatform()->Write(c, f, b, n, w);
            if (afterWrite)
                afterWrite();
            return ok;
        };
        table.EndOutput = [](void* c, FileHandle f, OutputEnd how) {
            bool ok = SystemPlatform()->EndOutput(c, f, how);
            if (afterEnd)
                afterEnd(how, ok);
            return ok;
        };
    }
    ~Hooked()
    {
        afterWrite = nullptr;
        afterEnd = nullptr;
        PosixAskToStop(false);
    }
    RunResult Run(const Outputs& o, OutputMode m, OutputMode n, RunReport* report = nullptr)
    {
        RoutingJob job = {o.in.c_str(), o.mask.c_str(), m, o.noMask.c_str(), n, AsciiOnly, nullptr, nullptr};
        if (report)
            table.ReportTo(table.context, report);
        return RunRoutingJobWith(&job, &table, 4096, report);
    }
};
std::function<void()> Hooked::afterWrite;
std::function<void(OutputEnd, bool)> Hooked::afterEnd;
const Platform* Hooked::base;

std::string NewFileIn(const std::string& dir, const std::string& output)
{
    std::string names = " " + FolderNames(dir) + " ";
    size_t at = names.find(" ." + output + ".vendrel-");
    return at == std::string::npos ? "" : names.substr(at + 1, names.find(' ', at + 1) - at - 1);
}

} // namespace

// A run made while another is under way in the same process and on the
// same thread: the first run's failure must not undo the second's keeps
// (with the bookkeeping in globals, the first run's drop exchanged the
// second run's outputs back).
TEST(PosixOutputs, TwoRunsInOneProcessShareNothing)
{
    for (bool ownRecord : {true, false}) {
        SCOPED_TRACE(ownRecord ? "a record of its own" : "SystemPlatform()'s table");
        Outputs first("posix-first-run"), second("posix-second-run");
        first.Prepare(Lines(3000));
        second.Prepare(Lines(500));
        std::string mask, noMask;
        ReferenceSplit(Lines(500), AsciiOnly, &mask, &noMask);
        Hooked hooked(ownRecord);
        FaultyCalls faulty;
        bool ran = false;
        Hooked::afterWrite = [&] {
            if (ran)
                return;
            ran = true;
            RoutingJob job = {second.in.c_str(), second.mask.c_str(), OutputMode::ReWrite, second.noMask.c_str(), OutputMode::ReWrite,
                              AsciiOnly, nullptr, nullptr};
            EXPECT_EQ(RunRoutingJob(&job), RunResult::Done);
            calls = 0;
            failAt = 1;
            failErrno = EIO;
            posixCalls.read = FailingRead; // the first run's next read fails
        };
        EXPECT_EQ(hooked.Run(first, OutputMode::ReWrite, OutputMode::ReWrite), RunResult::BadFile);
        posixCalls = PosixSystemCalls;
        EXPECT_EQ(Slurp(first.mask), OldMask);
        EXPECT_EQ(Slurp(first.noMask), OldNoMask);
        EXPECT_EQ(Slurp(second.mask), mask) << "the second run's keep was undone";
        EXPECT_EQ(Slurp(second.noMask), noMask);
        EXPECT_EQ(FolderNames(second.dir), "in.txt mask.txt nomask.txt");
    }
}

// A stop asked before the first keep fails the run and changes nothing; one
// asked once the first keep has begun lets the keeps finish (none lands
// between the two renames), and the run is done.
TEST(PosixOutputs, AStopFailsTheRunUntilTheFirstKeep)
{
    const std::string input = Lines(3000);
    std::string mask, noMask;
    ReferenceSplit(input, AsciiOnly, &mask, &noMask);
    struct Case {
        const char* when;
        std::function<void(Hooked&)> install;
        RunResult expected;
        bool kept;
    } cases[] = {
        // The next read or write fails, whichever of the run's threads comes first.
        {"mid-run, after a write",
         [](Hooked&) { Hooked::afterWrite = [] { PosixAskToStop(true); }; }, RunResult::BadFile, false},
        {"after the seals",
         [](Hooked&) { Hooked::afterEnd = [](OutputEnd how, bool) { if (how == SealOutput) PosixAskToStop(true); }; },
         RunResult::OutputNotWritten, false},
        {"after the first keep",
         [](Hooked&) { Hooked::afterEnd = [](OutputEnd how, bool) { if (how == KeepOutput) PosixAskToStop(true); }; },
         RunResult::Done, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.when);
        Outputs o("stop");
        o.Prepare(input);
        Hooked hooked;
        c.install(hooked);
        RunResult r = hooked.Run(o, OutputMode::ReWrite, OutputMode::ReWrite);
        PosixAskToStop(false);
        if (c.expected == RunResult::BadFile)
            EXPECT_TRUE(r == RunResult::BadFile || r == RunResult::OutputNotWritten) << r;
        else
            EXPECT_EQ(r, c.expected);
        EXPECT_EQ(Slurp(o.mask), c.kept ? mask : OldMask);
        EXPECT_EQ(Slurp(o.noMask), c.kept ? noMask : OldNoMask);
        EXPECT_EQ(FolderNames(o.dir), "in.txt mask.txt nomask.txt");
    }
}

// LastError answers the failing call's errno on its thread; a drop that
// cannot remove the new file puts it into the report by its real name.
TEST(PosixOutputs, LastErrorAndWhatADropLeftInTheReport)
{
    Outputs o("report-left");
    o.Prepare(Lines(3000));
    Hooked hooked;
    FaultyCalls faulty;
    calls = 0;
    failAt = 2;
    failErrno = ENOSPC;
    posixCalls.write = [](int fd, const void* b, size_t n) -> ssize_t {
        return FailsNow() ? -1 : PosixSystemCalls.write(fd, b, n);
    };
    posixCalls.unlinkat = [](int dir, const char* name, int flags) {
        if (strncmp(name, ".mask.txt.vendrel-", 18) == 0) {
            errno = EROFS;
            return -1;
        }
        return PosixSystemCalls.unlinkat(dir, name, flags);
    };
    bool noted = false;
    Hooked::afterWrite = [&] {
        if (calls == 2 && !noted) {
            noted = true;
            EXPECT_EQ(hooked.table.LastError(hooked.table.context), ENOSPC);
        }
    };
    RunReport report = {};
    EXPECT_EQ(hooked.Run(o, OutputMode::ReWrite, OutputMode::ReWrite, &report), RunResult::OutputNotWritten);
    posixCalls = PosixSystemCalls;
    EXPECT_TRUE(noted);
    EXPECT_EQ(Slurp(o.mask), OldMask);
    std::string left = NewFileIn(o.dir, "mask.txt");
    ASSERT_FALSE(left.empty()) << FolderNames(o.dir);
    ASSERT_EQ(report.leftCount, 1u);
    EXPECT_EQ(report.left[0].kind, LeftKind::NewFile);
    EXPECT_EQ(report.left[0].systemCode, EROFS);
    char* real = realpath(o.dir.c_str(), nullptr);
    EXPECT_EQ(std::string(report.left[0].name), std::string(real) + "/" + left);
    free(real);
}

// A live run holds the lock on its new file until the keep (the seal
// closed it, and the lock with it); a later run finds a killed run's new
// file beside its output, reports it, and keeps it. A new file that some
// process holds locked, or a name that only looks alike, is not reported.
TEST(PosixOutputs, KilledRunsFilesAreReportedAndKept)
{
    Outputs o("killed-runs");
    o.Prepare(Lines(3000));
    // `other` is NoMaskOut's, left by a killed run too.
    const std::string dead = ".mask.txt.vendrel-Ab12Cd", alive = ".mask.txt.vendrel-Zz99zz",
                      alike = ".mask.txt.vendrel-Ab12C", other = ".nomask.txt.vendrel-Qq11Qq";
    for (const std::string& name : {dead, alive, alike, other})
        Spill(o.dir + name, "old bytes\n");
    int holder = open((o.dir + alive).c_str(), O_RDONLY);
    ASSERT_GE(holder, 0);
    ASSERT_EQ(flock(holder, LOCK_EX), 0); // as a live run holds its new file

    Hooked hooked;
    bool looked = false;
    std::string dir = o.dir;
    Hooked::afterEnd = [&](OutputEnd how, bool) {
        if (how != SealOutput || looked)
            return;
        looked = true; // NoMaskOut sealed: its new file is still locked
        std::string names = " " + FolderNames(dir) + " ";
        size_t at = names.find(" .nomask.txt.vendrel-");
        if (names.compare(at + 1, other.size(), other) == 0)
            at = names.find(" .nomask.txt.vendrel-", at + 1);
        ASSERT_NE(at, std::string::npos) << names;
        std::string fresh = names.substr(at + 1, names.find(' ', at + 1) - at - 1);
        int fd = open((dir + fresh).c_str(), O_RDONLY);
        ASSERT_GE(fd, 0);
        EXPECT_NE(flock(fd, LOCK_SH | LOCK_NB), 0) << "the sealed new file is no longer locked";
        close(fd);
    };
    RunReport report = {};
    EXPECT_EQ(hooked.Run(o, OutputMode::ReWrite, OutputMode::ReWrite, &report), RunResult::Done);
    close(holder);
    EXPECT_TRUE(looked);
    // MaskOut's when MaskOut is opened, then NoMaskOut's.
    ASSERT_EQ(report.foundCount, 2u);
    EXPECT_FALSE(report.foundMore);
    EXPECT_EQ(std::string(report.found[0].name), o.dir + dead);
    EXPECT_EQ(std::string(report.found[1].name), o.dir + other);
    for (const std::string& name : {dead, alive, alike, other})
        EXPECT_EQ(Slurp(o.dir + name), "old bytes\n") << name << " must be kept";
    EXPECT_EQ(FolderNames(o.dir), ".mask.txt.vendrel-Ab12C " + dead + " " + alive + " " + other +
                                      " in.txt mask.txt nomask.txt");
}

// A user other than root replaces an output with set-user-ID or
// set-group-ID bits: the writes clear them on the new file, and the layer
// sets them again before the rename. Where fchmod drops set-group-ID
// silently (the file's group, inherited from a set-group-ID folder, is not
// one of the user's), the output is written in place instead of losing it.
TEST(PosixOutputs, SetIdBitsSurviveAUserOtherThanRoot)
{
    if (geteuid() != 0)
        GTEST_SKIP() << "needs root, to run the split as another user";
    const uid_t user = 65534;
    const gid_t group = 65534;
    char dirTemplate[] = "/tmp/vendrel-set-id-XXXXXX";
    ASSERT_NE(mkdtemp(dirTemplate), nullptr);
    const std::string dir = std::string(dirTemplate) + "/";
    ASSERT_EQ(chmod(dirTemplate, 0755), 0);
    const std::string input = Lines(3000);
    std::string mask, noMask;
    ReferenceSplit(input, AsciiOnly, &mask, &noMask);
    struct Case {
        mode_t mode;
        gid_t fileGroup;
        bool setGroupFolder; // the folder passes its group on to new files
        bool replaced;       // else written in place
    } cases[] = {
        {04755, group, false, true},
        {02755, group, false, true},
        {06755, group, false, true},
        {02755, 0, true, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::to_string(c.mode) + (c.setGroupFolder ? " in a set-group-ID folder of another group" : ""));
        const std::string folder = dir + "out/", out = folder + "out", in = dir + "in.txt";
        std::filesystem::remove_all(folder);
        ASSERT_EQ(mkdir(folder.c_str(), 0755), 0);
        ASSERT_EQ(chown(folder.c_str(), user, c.setGroupFolder ? 0 : group), 0);
        if (c.setGroupFolder) {
            ASSERT_EQ(chmod(folder.c_str(), 02775), 0);
        }
        Spill(in, input);
        Spill(out, OldMask);
        ASSERT_EQ(chown(out.c_str(), user, c.fileGroup), 0);
        ASSERT_EQ(chmod(out.c_str(), c.mode), 0);
        ino_t before = Inode(out);
        pid_t child = fork();
        ASSERT_GE(child, 0);
        if (child == 0) {
            if (setgroups(0, nullptr) != 0 || setgid(group) != 0 || setuid(user) != 0)
                _exit(100);
            RoutingJob job = {in.c_str(), out.c_str(), OutputMode::ReWrite, "", OutputMode::None, AsciiOnly, nullptr, nullptr};
            _exit((int)RunRoutingJob(&job));
        }
        int status = 0;
        ASSERT_EQ(waitpid(child, &status, 0), child);
        ASSERT_TRUE(WIFEXITED(status));
        ASSERT_EQ(WEXITSTATUS(status), (int)RunResult::Done);
        EXPECT_EQ(Slurp(out), mask);
        EXPECT_EQ(Inode(out) != before, c.replaced);
        struct stat st;
        ASSERT_EQ(stat(out.c_str(), &st), 0);
        if (c.replaced) {
            EXPECT_EQ(st.st_mode & 07777, c.mode);
            EXPECT_EQ(st.st_uid, user);
            EXPECT_EQ(st.st_gid, c.fileGroup);
        }
        EXPECT_EQ(FolderNames(folder), "out");
    }
    std::filesystem::remove_all(dir);
}

namespace {
// What a shell command printed, "<failed>" when it failed.
std::string Said(const std::string& command)
{
    FILE* p = popen((command + " 2>/dev/null").c_str(), "r");
    if (!p)
        return "<failed>";
    std::string out;
    char buffer[4096];
    for (size_t n; (n = fread(buffer, 1, sizeof buffer, p)) > 0;)
        out.append(buffer, n);
    return pclose(p) == 0 ? out : "<failed>";
}
} // namespace

// The ACL and the extended attributes go over to the new file (the ACL's
// mask was copied in as the group bits, and the owning group went from no
// access to read and write); a folder's default ACL gives a file that had
// none no wider access; a file capability, which the writes remove, is set
// again; and an attribute that cannot be set has the output written in
// place rather than replaced by a file with other access.
TEST(PosixOutputs, AclAndExtendedAttributesAreCarriedOver)
{
    if (geteuid() != 0 || Said("command -v setfacl && command -v setfattr") == "<failed>")
        GTEST_SKIP() << "needs root, setfacl and setfattr (Debian's acl and attr)";
    const std::string input = Lines(300);
    std::string mask, noMask;
    ReferenceSplit(input, AsciiOnly, &mask, &noMask);
    struct Case {
        const char* what;
        const char* prepare; // on the old MaskOut file f, in its folder d
        bool attributesRefused;
        bool replaced;
    } cases[] = {
        {"a named user's ACL entry", "chmod 600 \"$f\" && setfacl -m u:1234:rw \"$f\"", false, true},
        {"user and security attributes",
         "setfattr -n user.note -v hello \"$f\" && setfattr -n security.capability "
         "-v 0x0100000200200000000000000000000000000000 \"$f\"",
         false, true},
        {"a folder's default ACL, a file without one",
         "chmod 640 \"$f\" && setfacl -d -m u:1234:rwx \"$d\"", false, true},
        {"an attribute that cannot be set", "setfattr -n user.note -v hello \"$f\"", true, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        Outputs o("attributes");
        o.Prepare(input);
        const std::string env = "f='" + o.mask + "' d='" + o.dir + "' ";
        ASSERT_NE(Said(env + "sh -c '" + std::string(c.prepare) + "' "), "<failed>")
            << "the file system here takes no ACL or attribute";
        const std::string look = "getfacl -cp '" + o.mask + "'; getfattr -d -m - -e hex '" + o.mask + "'";
        const std::string before = Said(look);
        ino_t inode = Inode(o.mask);
        FaultyCalls faulty;
        if (c.attributesRefused)
            posixCalls.fsetxattr = [](int, const char*, const void*, size_t, int) {
                errno = EPERM;
                return -1;
            };
        ASSERT_EQ(o.Run(OutputMode::ReWrite, OutputMode::ReWrite), RunResult::Done);
        posixCalls = PosixSystemCalls;
        EXPECT_EQ(Slurp(o.mask), mask);
        EXPECT_EQ(Inode(o.mask) != inode, c.replaced);
        EXPECT_EQ(Said(look), before);
        EXPECT_EQ(FolderNames(o.dir), "in.txt mask.txt nomask.txt");
    }
}

// The folder of the file an output names is found by following each link
// from the link's own folder (no realpath): a chain of relative links, and
// a path through a linked folder, lead to the real file, whose folder gets
// the new file; a failed run leaves every folder as it was.
TEST(PosixOutputs, ChainsOfRelativeLinksLeadToTheRealFolder)
{
    Outputs o("link-chain");
    const std::string input = Lines(300);
    std::string mask, noMask;
    ReferenceSplit(input, AsciiOnly, &mask, &noMask);
    o.Prepare(input);
    const std::string real = FreshFolder("link-chain-real"), hop = FreshFolder("link-chain-hop");
    Spill(real + "target.txt", OldMask);
    remove(o.mask.c_str());
    // mask.txt -> ../link-chain-hop/middle -> ../link-chain-real/target.txt
    ASSERT_EQ(symlink("../link-chain-real/target.txt", (hop + "middle").c_str()), 0);
    ASSERT_EQ(symlink("../link-chain-hop/middle", o.mask.c_str()), 0);
    // nomask.txt through a linked folder: hop/folder -> ../link-chain-real
    remove(o.noMask.c_str());
    Spill(real + "other.txt", OldNoMask);
    ASSERT_EQ(symlink("../link-chain-real", (hop + "folder").c_str()), 0);
    const std::string noMaskPath = hop + "folder/other.txt";
    RoutingJob job = {o.in.c_str(), o.mask.c_str(), OutputMode::ReWrite, noMaskPath.c_str(), OutputMode::ReWrite, AsciiOnly, nullptr, nullptr};
    Platform single = *SystemPlatform();
    single.threads = nullptr;
    {
        FaultyCalls faulty;
        calls = 0;
        failAt = 2;
        failErrno = EIO;
        posixCalls.writev = FailingWritev;
        EXPECT_EQ(RunRoutingJobWith(&job, &single, 4096), RunResult::OutputNotWritten);
    }
    EXPECT_EQ(Slurp(real + "target.txt"), OldMask);
    EXPECT_EQ(Slurp(real + "other.txt"), OldNoMask);
    EXPECT_EQ(FolderNames(real), "other.txt target.txt");
    EXPECT_EQ(RunRoutingJobWith(&job, &single, 4096), RunResult::Done);
    EXPECT_EQ(Slurp(real + "target.txt"), mask);
    EXPECT_EQ(Slurp(real + "other.txt"), noMask);
    EXPECT_EQ(FolderNames(real), "other.txt target.txt");
    EXPECT_EQ(FolderNames(hop), "folder middle");
    EXPECT_EQ(FolderNames(o.dir), "in.txt mask.txt");
    struct stat st;
    ASSERT_EQ(lstat(o.mask.c_str(), &st), 0);
    EXPECT_TRUE(S_ISLNK(st.st_mode));
}
