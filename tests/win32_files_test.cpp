// What only the Win32 layer meets: inputs that open like files yet are no
// file on a disk, and the ends of a run on real files under Wine: a failed
// run changes no output and leaves no new file, a kept one is replaced with
// its attributes, links and other holders.
#include <gtest/gtest.h>

#include <windows.h>

#include "file_util.h"
#include "platform.h"
#include "reference.h"
#include "second_run.h"
#include "vendrel.h"

namespace {

const FilterSettings AsciiOnly = {FilterKind::Allowed, true, nullptr, 0, nullptr, 0, 0, nullptr, false, false};

bool UnderWine() { return GetProcAddress(GetModuleHandleA("ntdll.dll"), "wine_get_version") != nullptr; }

// Z:\a\b -> /a/b: Wine's Z: drive is the Linux root.
std::string UnixPath(const std::string& path)
{
    std::string unixPath = path.substr(2);
    for (char& c : unixPath)
        if (c == '\\')
            c = '/';
    return unixPath;
}

} // namespace

// A named pipe opens as an input (the run connects as its client), but
// GetFileSize answers 0 for it: it is a BadFile, not an empty file, and
// MaskOut keeps its bytes.
TEST(Win32Files, NamedPipeAsInputIsABadFile)
{
    std::string dir = FreshFolder("pipe-input");
    const std::string mask = dir + "mask.txt", noMask = dir + "nomask.txt";
    Spill(mask, "OLD");
    const char* name = "\\\\.\\pipe\\vendrel-files-test";
    HANDLE server = CreateNamedPipeA(name, PIPE_ACCESS_OUTBOUND, PIPE_TYPE_BYTE | PIPE_WAIT, 1, 4096,
                                     4096, 0, nullptr);
    ASSERT_NE(server, INVALID_HANDLE_VALUE);
    RoutingJob job = {name, mask.c_str(), OutputMode::ReWrite, noMask.c_str(), OutputMode::ReWrite, AsciiOnly, nullptr, nullptr};
    EXPECT_EQ(RunRoutingJob(&job), RunResult::BadFile);
    EXPECT_EQ(Slurp(mask), "OLD");
    EXPECT_FALSE(Exists(noMask));
    CloseHandle(server);
}

// Starts a POSIX program under Wine (start /unix), waiting for it when asked.
bool StartPosix(std::string command, bool wait = false)
{
    command = std::string("start.exe ") + (wait ? "/wait " : "") + "/unix " + command;
    STARTUPINFOA si = {};
    si.cb = sizeof si;
    PROCESS_INFORMATION pi = {};
    if (!CreateProcessA(nullptr, &command[0], nullptr, nullptr, FALSE, 0, nullptr, nullptr, &si, &pi))
        return false;
    if (wait)
        WaitForSingleObject(pi.hProcess, 30000);
    CloseHandle(pi.hThread);
    CloseHandle(pi.hProcess);
    return true;
}

// Runs a shell command line as a POSIX program and waits until it has
// finished: start /wait does not wait for a Unix program, so the command
// leaves a mark in `folder` that is waited for (at most 30 s).
bool RunPosix(const std::string& folder, const std::string& command)
{
    const std::string mark = folder + "posix-done.mark";
    remove(mark.c_str());
    if (!StartPosix("/bin/sh -c \"" + command + "; touch " + UnixPath(mark) + "\""))
        return false;
    for (int i = 0; i < 3000 && !Exists(mark); i++)
        Sleep(10);
    return remove(mark.c_str()) == 0;
}

// Under Wine a POSIX FIFO reached through the Z: drive opens like a file,
// and GetFileSize answers 0 for it without an error: without the
// file-type check it would be an empty file. The FIFO is made and removed
// by POSIX programs (Wine starts them with start /unix): FreshFolder's
// calls wait on a FIFO left inside its folder, so it lies beside it.
TEST(Win32Files, PosixFifoUnderWineIsABadFile)
{
    if (!UnderWine())
        GTEST_SKIP() << "not under Wine: there are no POSIX FIFOs to reach";
    std::string dir = FreshFolder("fifo-input");
    const std::string mask = dir + "mask.txt", noMask = dir + "nomask.txt";
    const std::string fifo = dir.substr(0, dir.size() - 1) + "-fifo";
    Spill(mask, "OLD");
    // Z:\a\b -> /a/b
    ASSERT_TRUE(fifo.size() > 2 && (fifo[0] == 'Z' || fifo[0] == 'z') && fifo[1] == ':') << fifo;
    std::string unixPath = UnixPath(fifo);
    ASSERT_TRUE(StartPosix("/bin/sh -c \"rm -f " + unixPath + " && mkfifo " + unixPath + "\"", true));
    // A writer, as a program feeding the FIFO would be: without one Wine
    // cannot open it. It is let go (and the FIFO removed) at the end.
    ASSERT_TRUE(StartPosix("/bin/sh -c \"echo data > " + unixPath + "\""));
    RoutingJob job = {fifo.c_str(), mask.c_str(), OutputMode::ReWrite, noMask.c_str(), OutputMode::ReWrite, AsciiOnly, nullptr, nullptr};
    // The writer starts on its own time: until it holds the FIFO, the run
    // cannot open its input.
    RunResult result = RunResult::InputNotOpened;
    for (int i = 0; i < 100 && result == RunResult::InputNotOpened; i++)
        if ((result = RunRoutingJob(&job)) == RunResult::InputNotOpened)
            Sleep(50);
    EXPECT_EQ(result, RunResult::BadFile);
    EXPECT_EQ(Slurp(mask), "OLD");
    EXPECT_FALSE(Exists(noMask));
    StartPosix("/bin/sh -c \"timeout 5 cat " + unixPath + " > /dev/null; rm -f " + unixPath + "\"", true);
}

namespace {

// The system's layer whose writes fail from the n-th on (0: none fails),
// with what `first` does before the first write.
class FailingWrites {
public:
    explicit FailingWrites(int from, std::function<void()> first = nullptr) : from_(from), first_(std::move(first))
    {
        table_ = *SystemPlatform(); // the system's members ignore their context
        table_.context = this;
        // The inline road: there the n-th write is the same write
        // every time (the pipeline's writers would race for the count).
        table_.threads = nullptr;
        table_.Write = [](void* c, FileHandle f, const void* b, size_t n, size_t* written) {
            FailingWrites* self = (FailingWrites*)c;
            if (self->writes++ == 0 && self->first_)
                self->first_();
            if (self->from_ && self->writes >= self->from_) {
                *written = 0;
                return false;
            }
            return SystemPlatform()->Write(nullptr, f, b, n, written);
        };
    }
    const Platform* Get() const { return &table_; }
    int writes = 0;

private:
    int from_;
    std::function<void()> first_;
    Platform table_;
};

// Each output's mode, and whether it exists before the run (a missing one
// is created by the run and must be gone again after a failure).
struct Mix {
    const char* name;
    OutputMode mask, noMask;
    bool maskExists, noMaskExists;
};
const Mix Mixes[] = {
    {"ReWrite both", OutputMode::ReWrite, OutputMode::ReWrite, true, true},
    {"AppEnd both", OutputMode::AppEnd, OutputMode::AppEnd, true, true},
    {"ReWrite, AppEnd to a missing file", OutputMode::ReWrite, OutputMode::AppEnd, true, false},
    {"AppEnd, ReWrite to a missing file", OutputMode::AppEnd, OutputMode::ReWrite, false, true},
    {"ReWrite, None", OutputMode::ReWrite, OutputMode::None, true, true},
    {"None, AppEnd", OutputMode::None, OutputMode::AppEnd, true, true},
};

const std::string OldMask = "old mask\r\n", OldNoMask = "old nomask\n";

struct MixFiles {
    std::string dir, in, mask, noMask;
    const Mix& mix;
    MixFiles(const char* name, const Mix& m)
        : dir(FreshFolder(name)), in(dir + "in.txt"), mask(dir + "mask.txt"), noMask(dir + "nomask.txt"), mix(m)
    {
        Spill(in, SharedInput());
        if (mix.maskExists)
            Spill(mask, OldMask);
        if (mix.noMaskExists)
            Spill(noMask, OldNoMask);
    }
    RoutingJob Job() const
    {
        return {in.c_str(), mask.c_str(), mix.mask, noMask.c_str(), mix.noMask, SharedFilter(), nullptr, nullptr};
    }
    // Every output as it was before the run, and no other file in the folder.
    void ExpectUnchanged(const std::string& when) const
    {
        EXPECT_EQ(Slurp(mask), mix.maskExists ? OldMask : "<missing>") << when;
        EXPECT_EQ(Slurp(noMask), mix.noMaskExists ? OldNoMask : "<missing>") << when;
        EXPECT_EQ(FolderNames(dir), std::string("in.txt") + (mix.maskExists ? " mask.txt" : "") +
                                        (mix.noMaskExists ? " nomask.txt" : ""))
            << when;
    }
    // Each written output holds the records of the input's first `bytes`.
    void ExpectKept(uint64_t bytes, const std::string& when) const
    {
        std::string m, n;
        ASSERT_TRUE(ReferencePrefixSplit(Slurp(in), bytes, SharedFilter(), &m, &n)) << when;
        auto expected = [](OutputMode mode, bool exists, const std::string& old, const std::string& records) {
            if (mode == OutputMode::None)
                return exists ? old : std::string("<missing>");
            return (mode == OutputMode::AppEnd && exists ? old : std::string()) + records;
        };
        EXPECT_EQ(Slurp(mask), expected(mix.mask, mix.maskExists, OldMask, m)) << when;
        EXPECT_EQ(Slurp(noMask), expected(mix.noMask, mix.noMaskExists, OldNoMask, n)) << when;
        bool maskThere = mix.maskExists || mix.mask != OutputMode::None, noMaskThere = mix.noMaskExists || mix.noMask != OutputMode::None;
        EXPECT_EQ(FolderNames(dir),
                  std::string("in.txt") + (maskThere ? " mask.txt" : "") + (noMaskThere ? " nomask.txt" : ""))
            << when;
    }
};

// Stops the run at its first report, noting how far it had come.
bool StopAtOnce(void* context, uint64_t consumed, uint64_t)
{
    *(uint64_t*)context = consumed;
    return false;
}

} // namespace

// A write that fails at any point of a run (every write in turn, in every
// mix of modes): OutputNotWritten, and every output as it was, the new file
// deleted, an AppEnd output cut back, a file the run created deleted. The
// sweep ends with the first run whose writes all succeed.
TEST(Win32Files, AFailedWriteChangesNoOutputInAnyMix)
{
    for (const Mix& mix : Mixes) {
        bool done = false;
        for (int from = 1; !done && from < 200; from++) {
            MixFiles f("failed-write", mix);
            FailingWrites layer(from);
            RoutingJob job = f.Job();
            RunResult result = RunRoutingJobWith(&job, layer.Get(), 256);
            std::string when = std::string(mix.name) + ", writes failing from " + std::to_string(from);
            if ((done = result == RunResult::Done))
                f.ExpectKept(SharedInput().size(), when);
            else {
                EXPECT_EQ(result, RunResult::OutputNotWritten) << when;
                f.ExpectUnchanged(when);
            }
        }
        EXPECT_TRUE(done) << mix.name;
    }
}

// A run that ends Done or Stopped replaces or appends to every written
// output (a stopped one with exactly the records of its first bytes) and
// leaves no new file.
TEST(Win32Files, DoneAndStoppedRunsKeepTheirRecords)
{
    for (const Mix& mix : Mixes) {
        MixFiles f("kept", mix);
        RoutingJob job = f.Job();
        uint64_t consumed = 0;
        job.progress = StopAtOnce;
        job.progressContext = &consumed;
        ASSERT_EQ(RunRoutingJobWith(&job, SystemPlatform(), 256), RunResult::Stopped) << mix.name;
        EXPECT_GT(consumed, 0u);
        f.ExpectKept(consumed, std::string(mix.name) + ", stopped");

        MixFiles g("kept", mix);
        job = g.Job();
        ASSERT_EQ(RunRoutingJob(&job), RunResult::Done) << mix.name;
        g.ExpectKept(SharedInput().size(), std::string(mix.name) + ", done");
    }
}

// Another program cuts the input short while the run reads it (under Wine
// a Linux program may, whatever the share modes): BadFile, and every output
// as it was, though records had been written.
TEST(Win32Files, AnInputCutShortMidRunIsABadFileAndChangesNothing)
{
    if (!UnderWine())
        GTEST_SKIP() << "not under Wine: share modes keep every other program from cutting the input";
    for (const Mix& mix : Mixes) {
        MixFiles f("cut-short", mix);
        const std::string cut = "truncate -s " + std::to_string(SharedInput().size() / 2) + " " + UnixPath(f.in);
        const std::string elsewhere = FreshFolder("cut-short-marks");
        WriteHook hook(2, [&] { ASSERT_TRUE(RunPosix(elsewhere, cut)); });
        RoutingJob job = f.Job();
        EXPECT_EQ(RunRoutingJobWith(&job, hook.Get(), 256), RunResult::BadFile) << mix.name;
        EXPECT_GE(hook.writes, 2) << mix.name;
        Spill(f.in, SharedInput()); // the input as it was, for the comparison of the folder
        f.ExpectUnchanged(mix.name);
    }
}

// ReplaceFileW keeps what the old output carried (Wine's keeps no
// attributes: the layer gives them to the new file). A read-only output is
// refused as Windows refuses it, also for root under Wine.
TEST(Win32Files, AReplacedOutputKeepsItsAttributesAndAReadOnlyOneIsRefused)
{
    MixFiles f("attributes", Mixes[0]);
    const DWORD marks = FILE_ATTRIBUTE_HIDDEN | FILE_ATTRIBUTE_SYSTEM;
    ASSERT_TRUE(SetFileAttributesA(f.mask.c_str(), marks));
    RoutingJob job = f.Job();
    ASSERT_EQ(RunRoutingJob(&job), RunResult::Done);
    f.ExpectKept(SharedInput().size(), "done");
    EXPECT_EQ(GetFileAttributesA(f.mask.c_str()) & marks, marks);
    EXPECT_EQ(GetFileAttributesA(f.noMask.c_str()) & marks, 0u);

    ASSERT_TRUE(SetFileAttributesA(f.mask.c_str(), FILE_ATTRIBUTE_NORMAL));
    Spill(f.mask, OldMask);
    Spill(f.noMask, OldNoMask);
    for (const std::string* output : {&f.mask, &f.noMask}) {
        ASSERT_TRUE(SetFileAttributesA(output->c_str(), FILE_ATTRIBUTE_READONLY));
        for (OutputMode mode : {OutputMode::ReWrite, OutputMode::AppEnd}) {
            job = f.Job();
            job.maskOutMode = job.noMaskOutMode = mode;
            EXPECT_EQ(RunRoutingJob(&job), RunResult::OutputNotOpened) << *output;
            f.ExpectUnchanged(*output);
        }
        SetFileAttributesA(output->c_str(), FILE_ATTRIBUTE_NORMAL);
    }
}

// A new file would part a hard link from its other names: the output is
// written in place, and every name shows the run's records.
TEST(Win32Files, AHardLinkedOutputIsWrittenInPlace)
{
    MixFiles f("hard-link", Mixes[0]);
    const std::string other = f.dir + "other-name.txt";
    ASSERT_TRUE(CreateHardLinkA(other.c_str(), f.mask.c_str(), nullptr));
    RoutingJob job = f.Job();
    ASSERT_EQ(RunRoutingJob(&job), RunResult::Done);
    std::string m, n;
    ReferenceSplit(SharedInput(), SharedFilter(), &m, &n);
    EXPECT_EQ(Slurp(f.mask), m);
    EXPECT_EQ(Slurp(other), m);
    EXPECT_EQ(FolderNames(f.dir), "in.txt mask.txt nomask.txt other-name.txt");
}

// A symbolic link (a Linux one, under Wine) stays a link: its target is
// replaced, and the new file was made beside the target; a link to no file
// gets its file made through it.
TEST(Win32Files, ASymlinkedOutputStaysALink)
{
    if (!UnderWine())
        GTEST_SKIP() << "not under Wine: no Linux links to make";
    MixFiles f("symlink", Mixes[0]);
    const std::string targets = FreshFolder("symlink-targets");
    Spill(targets + "real.txt", OldMask);
    // Removed as a Linux program removes it: Wine's delete of a link left by
    // an earlier run of this test removes the file it points to instead.
    ASSERT_TRUE(RunPosix(targets, "rm -f " + UnixPath(f.mask) + " && ln -s " + UnixPath(targets) + "real.txt " +
                                      UnixPath(f.mask)));
    RoutingJob job = f.Job();
    ASSERT_EQ(RunRoutingJob(&job), RunResult::Done);
    std::string m, n;
    ReferenceSplit(SharedInput(), SharedFilter(), &m, &n);
    EXPECT_EQ(Slurp(targets + "real.txt"), m);
    EXPECT_EQ(FolderNames(targets), "real.txt");
    const std::string mark = targets + "is-a-link";
    ASSERT_TRUE(RunPosix(targets, "test -L " + UnixPath(f.mask) + " && touch " + UnixPath(mark)));
    EXPECT_TRUE(Exists(mark)) << "mask.txt is no link any more";

    // A link to a file that is not there: the run makes it through the link.
    remove(mark.c_str());
    ASSERT_TRUE(DeleteFileA((targets + "real.txt").c_str()));
    ASSERT_EQ(RunRoutingJob(&job), RunResult::Done);
    EXPECT_EQ(Slurp(targets + "real.txt"), m);
    EXPECT_EQ(FolderNames(targets), "real.txt");
    ASSERT_TRUE(RunPosix(targets, "test -L " + UnixPath(f.mask) + " && touch " + UnixPath(mark)));
    EXPECT_TRUE(Exists(mark)) << "mask.txt is no link any more";
}

// A reader that did not allow deletion (as many programs open a file) holds
// a ReWrite output when the run ends: that output cannot be replaced, and
// the other one, kept just before, is given back its old bytes. Once the
// reader is gone the same run is done.
TEST(Win32Files, AnOutputThatCannotBeReplacedUndoesTheOtherOnesKeep)
{
    const Mix reWriteAppEnd = {"ReWrite, AppEnd", OutputMode::ReWrite, OutputMode::AppEnd, true, true};
    const struct {
        const char* name;
        const Mix& mix;
        bool holdMask;
    } cases[] = {
        {"MaskOut held: NoMaskOut's replacement undone", Mixes[0], true},
        {"MaskOut held: NoMaskOut's appended records cut back", reWriteAppEnd, true},
        {"MaskOut held: NoMaskOut, created, deleted", Mixes[2], true},
        {"NoMaskOut held, kept first: MaskOut dropped", Mixes[0], false},
    };
    for (const auto& c : cases) {
        MixFiles f("held", c.mix);
        const std::string& held = c.holdMask ? f.mask : f.noMask;
        HANDLE reader = CreateFileA(held.c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr,
                                    OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
        ASSERT_NE(reader, INVALID_HANDLE_VALUE) << c.name;
        RoutingJob job = f.Job();
        EXPECT_EQ(RunRoutingJob(&job), RunResult::OutputNotWritten) << c.name;
        f.ExpectUnchanged(c.name);
        CloseHandle(reader);
        EXPECT_EQ(RunRoutingJob(&job), RunResult::Done) << c.name;
        f.ExpectKept(SharedInput().size(), c.name);
    }
}

// A full disk (a 1 MiB tmpfs, mounted where this process may mount one):
// a ReWrite run needs room for the old and the new outputs at once, an
// AppEnd run for what it appends. Without it the run fails (6) and every
// output keeps its old bytes; with it the same run is done.
TEST(Win32Files, AFullDiskKeepsTheOldOutputs)
{
    if (!UnderWine())
        GTEST_SKIP() << "not under Wine: no tmpfs to mount";
    const std::string disk = FreshFolder("full-disk"), marks = FreshFolder("full-disk-marks");
    ASSERT_TRUE(RunPosix(marks, "mount -t tmpfs -o size=1m tmpfs " + UnixPath(disk) + " && touch " +
                                    UnixPath(marks) + "mounted"));
    if (!Exists(marks + "mounted"))
        GTEST_SKIP() << "cannot mount a tmpfs here";
    struct Unmount {
        const std::string &disk, &marks;
        ~Unmount() { RunPosix(marks, "umount " + UnixPath(disk)); }
    } unmount{disk, marks};

    std::string big;
    while (big.size() < (700u << 10))
        big += SharedInput() + "\n";
    const std::string in = marks + "in.txt", small = marks + "small.txt";
    Spill(in, big);
    Spill(small, SharedInput());
    const std::string mask = disk + "mask.txt", noMask = disk + "nomask.txt";
    const std::string oldMask = OldMask + std::string(300u << 10, 'm'), oldNoMask = OldNoMask + std::string(300u << 10, 'n');
    for (const Mix& mix : {Mixes[0], Mixes[1], Mixes[4]}) {
        Spill(mask, oldMask);
        Spill(noMask, oldNoMask);
        RoutingJob job = {in.c_str(), mask.c_str(), mix.mask, noMask.c_str(), mix.noMask, SharedFilter(), nullptr, nullptr};
        EXPECT_EQ(RunRoutingJob(&job), RunResult::OutputNotWritten) << mix.name;
        EXPECT_TRUE(Slurp(mask) == oldMask) << mix.name << ": MaskOut changed";
        EXPECT_TRUE(Slurp(noMask) == oldNoMask) << mix.name << ": NoMaskOut changed";
        EXPECT_EQ(FolderNames(disk), "mask.txt nomask.txt") << mix.name;

        job.inputPath = small.c_str();
        EXPECT_EQ(RunRoutingJob(&job), RunResult::Done) << mix.name << ", with room";
        EXPECT_EQ(FolderNames(disk), "mask.txt nomask.txt") << mix.name;
    }
}

// A second run in the same process, done while the first still writes
// (the layer's undo of keeps belongs to one run's end): the first run's
// failure later leaves the second run's outputs as it made them, and they
// are closed at once.
TEST(Win32Files, AFailedRunUndoesNoKeepOfAnotherRun)
{
    MixFiles f("two-runs", Mixes[0]);
    const std::string otherMask = f.dir + "other-mask.txt", otherNoMask = f.dir + "other-nomask.txt";
    Spill(otherMask, OldMask);
    FailingWrites layer(3, [&] {
        RoutingJob other = {f.in.c_str(), otherMask.c_str(), OutputMode::ReWrite, otherNoMask.c_str(), OutputMode::AppEnd, SharedFilter(), nullptr, nullptr};
        EXPECT_EQ(RunRoutingJob(&other), RunResult::Done);
        HANDLE h = CreateFileA(otherMask.c_str(), GENERIC_WRITE, FILE_SHARE_READ, nullptr, OPEN_EXISTING, 0, nullptr);
        EXPECT_NE(h, INVALID_HANDLE_VALUE) << "the second run still holds its MaskOut";
        CloseHandle(h);
    });
    RoutingJob job = f.Job();
    EXPECT_EQ(RunRoutingJobWith(&job, layer.Get(), 256), RunResult::OutputNotWritten);
    std::string m, n;
    ReferenceSplit(SharedInput(), SharedFilter(), &m, &n);
    EXPECT_EQ(Slurp(otherMask), m);
    EXPECT_EQ(Slurp(otherNoMask), n);
    EXPECT_EQ(Slurp(f.mask), OldMask);
    EXPECT_EQ(Slurp(f.noMask), OldNoMask);
    EXPECT_EQ(FolderNames(f.dir), "in.txt mask.txt nomask.txt other-mask.txt other-nomask.txt");
}

// A folder where no file can be made (an immutable folder under Wine; a
// read-only one on Windows) still lets its files be written: the output is
// written in place, unprotected, rather than refused.
TEST(Win32Files, AnOutputInAFolderThatTakesNoNewFileIsWrittenInPlace)
{
    if (!UnderWine())
        GTEST_SKIP() << "not under Wine: no chattr";
    const std::string frozen = FreshFolder("frozen"), marks = FreshFolder("frozen-marks");
    const std::string in = marks + "in.txt", mask = frozen + "mask.txt", noMask = marks + "nomask.txt";
    Spill(in, SharedInput());
    Spill(mask, OldMask);
    ASSERT_TRUE(RunPosix(marks, "chattr +i " + UnixPath(frozen)));
    struct Thaw {
        const std::string &frozen, &marks;
        ~Thaw() { RunPosix(marks, "chattr -i " + UnixPath(frozen)); }
    } thaw{frozen, marks};
    const std::string probe = frozen + "probe.txt";
    HANDLE h = CreateFileA(probe.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_NEW, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (h != INVALID_HANDLE_VALUE) {
        CloseHandle(h);
        DeleteFileA(probe.c_str());
        GTEST_SKIP() << "chattr +i is not allowed here";
    }
    RoutingJob job = {in.c_str(), mask.c_str(), OutputMode::ReWrite, noMask.c_str(), OutputMode::ReWrite, SharedFilter(), nullptr, nullptr};
    ASSERT_EQ(RunRoutingJob(&job), RunResult::Done);
    std::string m, n;
    ReferenceSplit(SharedInput(), SharedFilter(), &m, &n);
    EXPECT_EQ(Slurp(mask), m);
    EXPECT_EQ(FolderNames(frozen), "mask.txt");
}

namespace {

// The one file in dir whose name begins with prefix, or "".
std::string OnlyFileLike(const std::string& dir, const std::string& prefix)
{
    WIN32_FIND_DATAA found;
    HANDLE search = FindFirstFileA((dir + prefix + "*").c_str(), &found);
    if (search == INVALID_HANDLE_VALUE)
        return "";
    std::string name = found.cFileName;
    bool more = FindNextFileA(search, &found) != 0;
    FindClose(search);
    return more ? "" : name;
}

} // namespace

// Another program (a Linux one under Wine, which no share mode stops) puts
// its own file at the name of a file the run made, while the run writes:
// the failed run removes only its own file, and the other one stays. By
// name, the run deleted the other program's file.
TEST(Win32Files, AFailedRunRemovesOnlyTheFilesItMade)
{
    if (!UnderWine())
        GTEST_SKIP() << "not under Wine: share modes keep every other program from renaming onto the run's files";
    const struct {
        const char* name;
        const Mix& mix;
        std::string swapped; // the name swapped, or a prefix of the one name that begins so
        bool created;        // an output the run made; else the new file beside MaskOut
    } cases[] = {
        {"NoMaskOut made by the run (AppEnd)", Mixes[2], "nomask.txt", true},
        {"MaskOut made by the run (ReWrite)", Mixes[3], "mask.txt", true},
        {"the new file beside MaskOut", Mixes[0], ".mask.txt.vendrel-", false},
    };
    const std::string other = "another program's\n";
    for (const auto& c : cases) {
        MixFiles f("swapped", c.mix);
        const std::string marks = FreshFolder("swapped-marks");
        Spill(marks + "other.txt", other);
        std::string swapped;
        FailingWrites layer(3, [&] {
            swapped = c.created ? c.swapped : OnlyFileLike(f.dir, c.swapped);
            ASSERT_NE(swapped, "") << c.name;
            ASSERT_TRUE(RunPosix(marks, "mv " + UnixPath(marks + "other.txt") + " " + UnixPath(f.dir + swapped)));
        });
        RoutingJob job = f.Job();
        EXPECT_EQ(RunRoutingJobWith(&job, layer.Get(), 256), RunResult::OutputNotWritten) << c.name;
        ASSERT_NE(swapped, "") << c.name;
        EXPECT_EQ(Slurp(f.dir + swapped), other) << c.name << ": the other program's file is gone";
        // Everything else as it was before the run.
        EXPECT_EQ(Slurp(f.mask), c.mix.maskExists ? OldMask : swapped == "mask.txt" ? other : "<missing>") << c.name;
        EXPECT_EQ(Slurp(f.noMask), c.mix.noMaskExists ? OldNoMask : swapped == "nomask.txt" ? other : "<missing>")
            << c.name;
        const std::string outputs = std::string(c.created ? "" : swapped + " ") + "in.txt mask.txt nomask.txt";
        EXPECT_EQ(FolderNames(f.dir), outputs) << c.name;
    }
}

namespace {

// The system's layer, told the run's report at its start (as the engine
// does, for a report the test reads), that has a program open NoMaskOut
// for reading, without allowing deletion, once NoMaskOut has been kept.
struct ReaderAfterTheFirstKeep {
    Platform table = *SystemPlatform();
    RunReport* report;
    std::string noMask;
    HANDLE reader = INVALID_HANDLE_VALUE;
    static ReaderAfterTheFirstKeep* self;

    ReaderAfterTheFirstKeep(RunReport* r, const std::string& held) : report(r), noMask(held)
    {
        self = this;
        table.OpenInput = [](void* c, const char* path, FileHandle* file) {
            SystemPlatform()->ReportTo(c, self->report);
            return SystemPlatform()->OpenInput(c, path, file);
        };
        table.EndOutput = [](void* c, FileHandle file, OutputEnd how) {
            bool ok = SystemPlatform()->EndOutput(c, file, how);
            if (how == KeepOutput && ok && self->reader == INVALID_HANDLE_VALUE)
                self->reader = CreateFileA(self->noMask.c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE,
                                           nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
            return ok;
        };
    }
    ~ReaderAfterTheFirstKeep()
    {
        if (reader != INVALID_HANDLE_VALUE)
            CloseHandle(reader);
    }
};
ReaderAfterTheFirstKeep* ReaderAfterTheFirstKeep::self;

std::string Normal(std::string path)
{
    for (char& c : path)
        c = c == '/' ? '\\' : (char)tolower((unsigned char)c);
    return path;
}

} // namespace

// MaskOut cannot be replaced (a reader holds it without allowing deletion),
// and NoMaskOut, kept just before, cannot be given back its old file, as a
// reader now holds it too: the layer names in the run's report what it
// left, with its role, kind and the system's code; LastError is that of
// the keep that failed.
TEST(Win32Files, TheReportNamesWhatAFailedEndLeft)
{
    MixFiles f("report", Mixes[0]);
    HANDLE maskReader = CreateFileA(f.mask.c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr,
                                    OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
    ASSERT_NE(maskReader, INVALID_HANDLE_VALUE);
    RunReport report = {};
    ReaderAfterTheFirstKeep layer(&report, f.noMask);
    RoutingJob job = f.Job();
    RunResult result = RunRoutingJobWith(&job, &layer.table, 256, &report);
    int32_t keepError = SystemPlatform()->LastError(nullptr);
    CloseHandle(maskReader);
    EXPECT_EQ(result, RunResult::OutputNotWritten);
    ASSERT_NE(layer.reader, INVALID_HANDLE_VALUE) << "NoMaskOut was never kept";
    EXPECT_NE(keepError, 0);
    ASSERT_EQ(report.leftCount, 1u);
    const LeftBehind& left = report.left[0];
    EXPECT_EQ(left.role, FileRole::NoMaskOut);
    EXPECT_EQ(left.kind, LeftKind::Replaced);
    EXPECT_NE(left.systemCode, 0);
    EXPECT_EQ(Normal(left.name), Normal(f.noMask));
    EXPECT_EQ(Slurp(f.mask), OldMask);
    std::string m, n;
    ReferenceSplit(SharedInput(), SharedFilter(), &m, &n);
    EXPECT_EQ(Slurp(f.noMask), n) << "the report says NoMaskOut stays replaced";
}

namespace {

struct Failure {
    const char* name;
    std::function<bool()> call;
    int32_t code;
};

DWORD WINAPI FailOnAnotherThread(void*)
{
    FileHandle file;
    SystemPlatform()->OpenInput(nullptr, "Z:\\no such folder\\in.txt", &file);
    return (DWORD)SystemPlatform()->LastError(nullptr);
}

} // namespace

// LastError answers with the code of this thread's last failing call, as it
// was at that call: neither the clean-up after it, nor a later code of the
// system, nor another thread's failure changes it, nor a call that succeeds.
TEST(Win32Files, LastErrorIsThisThreadsLastFailingCall)
{
    const Platform* os = SystemPlatform();
    const std::string dir = FreshFolder("last-error"), readOnly = dir + "read-only.txt", in = dir + "in.txt";
    Spill(readOnly, "x");
    Spill(in, "x\n");
    ASSERT_TRUE(SetFileAttributesA(readOnly.c_str(), FILE_ATTRIBUTE_READONLY));
    FileHandle file = nullptr;
    const Failure failures[] = {
        {"a missing input", [&] { return os->OpenInput(nullptr, (dir + "missing.txt").c_str(), &file); },
         ERROR_FILE_NOT_FOUND},
        {"an input in a missing folder", [&] { return os->OpenInput(nullptr, (dir + "none\\in.txt").c_str(), &file); },
         ERROR_PATH_NOT_FOUND},
        {"an output naming a device", [&] { return os->OpenOutput(nullptr, (dir + "nul.txt").c_str(), OutputMode::ReWrite, &file); },
         ERROR_INVALID_NAME},
        // Opened, then refused and closed again.
        {"a read-only output", [&] { return os->OpenOutput(nullptr, readOnly.c_str(), OutputMode::AppEnd, &file); },
         ERROR_ACCESS_DENIED},
        {"the size of a device", [&] {
             FileHandle device;
             if (!os->OpenInput(nullptr, "NUL", &device))
                 return true;
             uint64_t size;
             bool known = os->FileSize(nullptr, device, &size);
             os->Close(nullptr, device);
             return known;
         },
         0},
    };
    for (const Failure& f : failures) {
        SCOPED_TRACE(f.name);
        ASSERT_FALSE(f.call());
        SetLastError(ERROR_INVALID_FUNCTION);
        EXPECT_EQ(os->LastError(nullptr), f.code);
    }
    ASSERT_FALSE(os->OpenInput(nullptr, (dir + "missing.txt").c_str(), &file));
    HANDLE other = CreateThread(nullptr, 0, FailOnAnotherThread, nullptr, 0, nullptr);
    ASSERT_NE(other, nullptr);
    WaitForSingleObject(other, INFINITE);
    DWORD otherCode = 0;
    GetExitCodeThread(other, &otherCode);
    CloseHandle(other);
    EXPECT_EQ(otherCode, (DWORD)ERROR_PATH_NOT_FOUND);
    ASSERT_TRUE(os->OpenInput(nullptr, in.c_str(), &file));
    EXPECT_TRUE(os->Close(nullptr, file));
    EXPECT_EQ(os->LastError(nullptr), ERROR_FILE_NOT_FOUND);
    SetFileAttributesA(readOnly.c_str(), FILE_ATTRIBUTE_NORMAL);
}
