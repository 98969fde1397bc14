/*
 * Vendrel_c's entry on POSIX systems: the arguments already are byte
 * strings, and they live until the process ends, so the job can point
 * straight into them. Every refusal and failure gets one line on standard
 * error (a refused command line one more, the pointer to --help); beside
 * them go only the progress line (progress.h) and /V's counts. Standard
 * output carries only --help, --version and an output named /dev/stdout.
 *
 * SIGINT, SIGTERM, SIGHUP, SIGPIPE and SIGQUIT end a run as a failure, so
 * that it changes nothing, and then the program by that same signal, so
 * that the shell sees it (SIGQUIT still dumps core). The handler notes the
 * signal and asks the file layer to stop (PosixAskToStop); its opens,
 * reads, writes and seals (interrupted, as the handler is installed
 * without SA_RESTART) then fail, and the run drops its outputs. Once the
 * first keep has begun the layer finishes the keeps, so that no signal
 * lands between the two renames, and the program ends by the signal after
 * them. A run ended by SIGPIPE says nothing unless it left something
 * behind: its reader went away, as for cat or grep.
 * SIGXFSZ is ignored: a file size limit is then a failed write.
 */
#include <atomic>
#include <errno.h>
#include <signal.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <unistd.h>

#include "diagnostics.h"
#include "list_file.h"
#include "options.h"
#include "platform.h"
#include "platform_posix.h"
#include "progress.h"
#include "threads_posix.h"
#include "vendrel_version.h"

namespace {

const int StopSignals[] = {SIGINT, SIGTERM, SIGHUP, SIGPIPE, SIGQUIT};

/* The first signal that asked to stop, or 0. Atomic, not only
 * sig_atomic_t: the handler may run on a helper thread of the run while the
 * others read it (a lock-free atomic is safe in a handler). */
std::atomic<int> stopSignal{0};
static_assert(std::atomic<int>::is_always_lock_free, "the handler needs a lock-free flag");

void OnStopSignal(int signal)
{
    int none = 0;
    if (stopSignal.compare_exchange_strong(none, signal)) {
        PosixAskToStop(true);
        /* A run's helper threads may be blocked in a read or write: they
         * return too, and fail as the file layer's transfers now do.
         * (SIGPIPE comes to the thread whose write met the closed pipe.) */
        if (signal != SIGPIPE)
            InterruptWorkers(signal);
    }
}

sigset_t StopSet()
{
    sigset_t set;
    sigemptyset(&set);
    for (int signal : StopSignals)
        sigaddset(&set, signal);
    return set;
}

void CatchStopSignals()
{
    struct sigaction action;
    memset(&action, 0, sizeof action);
    action.sa_handler = OnStopSignal;
    sigemptyset(&action.sa_mask);
    action.sa_flags = 0; /* no SA_RESTART: a blocked read or write returns */
    for (int signal : StopSignals) {
        struct sigaction old;
        /* A signal ignored by whoever started the program stays ignored. */
        if (sigaction(signal, nullptr, &old) == 0 && old.sa_handler == SIG_IGN)
            continue;
        sigaction(signal, &action, nullptr);
    }
    signal(SIGXFSZ, SIG_IGN);
}

/* Ends the program by the signal that stopped the run. */
[[noreturn]] void EndBySignal(int signal, int code)
{
    fflush(stderr);
    struct sigaction action;
    memset(&action, 0, sizeof action);
    action.sa_handler = SIG_DFL;
    sigaction(signal, &action, nullptr);
    sigset_t set = StopSet();
    sigprocmask(SIG_UNBLOCK, &set, nullptr);
    raise(signal);
    exit(code); /* not reached: the default action ends the process */
}

const char Usage[] =
    "Usage: Vendrel_c [option]...\n"
    "Split the records (a line and its line end) of a file into two files by one\n"
    "filter, byte for byte: MaskOut gets those that pass, NoMaskOut the others.\n"
    "\n"
    "Input and outputs:\n"
    "  /I=path          input file (default input.txt)\n"
    "  /M=path          MaskOut file, records that pass (default mask.txt)\n"
    "  /N=path          NoMaskOut file, records that fail (default nomask.txt)\n"
    "                   A path of '-' is standard input for /I=- and standard\n"
    "                   output for /M=- or /N=- (not both); ./- is a file '-'.\n"
    "\n"
    "Modes:\n"
    "  /OMR /OMA /OMN   MaskOut mode: ReWrite (default), AppEnd, None (dropped)\n"
    "  /ONR /ONA /ONN   NoMaskOut mode, the same\n"
    "\n"
    "Filters (the last one given holds):\n"
    "  /A+set           Allowed: bytes 0 to 127 and the bytes of set (default)\n"
    "  /A-set           Allowed: only the bytes of set (and NUL)\n"
    "  /S=text          Substring: records whose text holds text\n"
    "  /LNn /LXn        Length: at least n, at most n bytes (0 = no bound)\n"
    "  /E=pattern       regular expression (RE2 syntax): records that hold a match\n"
    "  /F=path          list file, one string per line: records that hold any one\n"
    "  /C+ /C-          /S=, /E=, /F=: case-insensitive, case-sensitive (default)\n"
    "                   (/S= folds ASCII letters only)\n"
    "  /U+ /U-          /E=, /F=: characters are UTF-8 (default) or single bytes\n"
    "\n"
    "Other options:\n"
    "  /R=start,end     only the records that begin in this byte range of the input\n"
    "                   (/R=start, to the input's end)\n"
    "  /P+ /P-          progress line on standard error: always, never (default:\n"
    "                   on a terminal, once a run has lasted a second)\n"
    "  /V               one line of counts on standard error after a run that ends\n"
    "                   done\n"
    "  --help           show this help and exit\n"
    "  --version        show the version and exit\n"
    "\n"
    "Each argument is one option: '/' or '-', a letter in either case, and its\n"
    "continuation. The exit code tells the outcome: 0 done, 1 or a byte's code\n"
    "for a refused command line, 2 to 7 for a failed run; see Vendrel_c(1).\n"
    "\n"
    "Examples:\n"
    "  The lines of a log that say ERROR or FATAL, and the rest:\n"
    "    Vendrel_c /I=app.log '/E=ERROR|FATAL' /M=bad.log /N=rest.log\n"
    "  The records that hold one of the IDs listed in ids.txt, the rest dropped:\n"
    "    Vendrel_c /I=orders.csv /F=ids.txt /M=found.csv /ONN\n"
    "  Case-insensitively, with the counts of both outputs:\n"
    "    Vendrel_c /I=app.log /C+ /S=timeout /M=timeouts.log /N=rest.log /V\n"
    "  The filter inverted: the records without DEBUG to standard output:\n"
    "    Vendrel_c /I=app.log /S=DEBUG /OMN /N=- > quiet.log\n"
    "  Only the counts, no file written:\n"
    "    Vendrel_c /I=app.log '/E=ERROR|FATAL' /OMN /ONN /V\n"
    "  A compressed log through the standard streams:\n"
    "    zcat app.log.gz | Vendrel_c /I=- /S=ERROR /M=- /ONN | less\n";

/* "-" is the standard stream, as for most tools on this system; the file
 * layer opens these names as duplicates of descriptors 0 and 1. Only the
 * exact path "-" is one ("./-" is a file of that name), and only here: the
 * Windows programs have no console, so there "-" stays a file name. */

bool IsDash(const char* path)
{
    return path[0] == '-' && path[1] == '\0';
}

bool IsStandardOutput(OutputMode mode, const char* path)
{
    return mode != OutputMode::None && (IsDash(path) || strcmp(path, PosixStdoutName) == 0);
}

/* Both outputs on standard output (by either name) would interleave
 * MaskOut and NoMaskOut into one stream that no one could split again. */
bool TakeStandardStreams(RoutingJob* job)
{
    bool maskOut = IsStandardOutput(job->maskOutMode, job->maskOutPath);
    bool noMaskOut = IsStandardOutput(job->noMaskOutMode, job->noMaskOutPath);
    if (maskOut && noMaskOut)
        return false;
    if (IsDash(job->inputPath))
        job->inputPath = PosixStdinName;
    if (maskOut)
        job->maskOutPath = PosixStdoutName;
    if (noMaskOut)
        job->noMaskOutPath = PosixStdoutName;
    return true;
}

bool IsStandardInput(const char* path) { return IsDash(path) || strcmp(path, PosixStdinName) == 0; }

/* The list is read whole before the filter is checked and before any
 * other file is opened; "-" is standard input here too, which the input
 * cannot then be. 0, or the exit code after its line: 1 for both on
 * standard input, 7 for want of memory, 2 for a list not read. */
uint32_t ReadList(CommandLineSettings* settings, FilterList* list)
{
    if (IsStandardInput(settings->listPath) && IsStandardInput(settings->job.inputPath)) {
        ReportListAndInputOnStandardInput(stderr);
        return ExitRefused;
    }
    const char* path = IsDash(settings->listPath) ? PosixStdinName : settings->listPath;
    int32_t code = 0;
    RunResult read = ReadFilterList(SystemPlatform(), path, list, &code);
    if (read == RunResult::Done)
        return 0;
    ReportListNotRead(stderr, settings, read, code);
    return read == RunResult::OutOfMemory ? ExitOutOfMemory : ExitInputNotOpened;
}

/* After the first line, as GNU tools give theirs. */
const char VersionNotice[] =
    "Copyright (C) 2026 The Vendrel team\n"
    "License MIT: <https://opensource.org/licenses/MIT>.\n"
    "This is free software: you are free to change and redistribute it.\n"
    "There is NO WARRANTY, to the extent permitted by law.\n";

bool WritesStandardOutput(OutputMode mode, const char* path)
{
    return mode != OutputMode::None && strcmp(path, PosixStdoutName) == 0;
}

/* Whether the run shows the progress line: where standard error is a
 * terminal, unless /P- or an output is standard output on a terminal too
 * (the line would be drawn over its records); anywhere with /P+. */
bool ShowsProgress(ProgressChoice choice, const RoutingJob* job, bool errorIsTerminal)
{
    if (choice != ProgressOnTerminal)
        return choice == ProgressAlways;
    bool recordsToTerminal = isatty(1) && (WritesStandardOutput(job->maskOutMode, job->maskOutPath) ||
                                           WritesStandardOutput(job->noMaskOutMode, job->noMaskOutPath));
    return errorIsTerminal && !recordsToTerminal;
}

} // namespace

int main(int argc, char** argv)
{
    CommandLineSettings settings;
    StartSettings(&settings);
    for (int i = 1; i < argc; i++) {
        if (strcmp(argv[i], "--help") == 0) {
            fputs(Usage, stdout);
            return (int)FinishStandardOutput(stderr);
        }
        if (strcmp(argv[i], "--version") == 0) {
            printf("Vendrel_c %s (%s)\n", VENDREL_PRODUCT_VERSION, VENDREL_C_FILE_VERSION);
            fputs(VersionNotice, stdout);
            return (int)FinishStandardOutput(stderr);
        }
        ArgumentUse use;
        int32_t code = ParseArgument(&settings, argv[i], (uint32_t)strlen(argv[i]) + 1, &use);
        if (code != ArgumentAccepted) {
            ReportRefusal(stderr, argv[i], &use);
            ReportTryHelp(stderr);
            exit(code);
        }
    }
    /* Before the run opens a file, not before --help: a closed standard
     * output is its failure to report. */
    PosixHoldStandardStreams();
    FilterList list = {};
    if (settings.job.filter.kind == FilterKind::List)
        if (uint32_t failed = ReadList(&settings, &list)) {
            if (failed == ExitRefused)
                ReportTryHelp(stderr); /* /F=- with /I=-: the command line to mend */
            exit((int)failed);
        }
    Refusal why;
    uint32_t refused = CheckFilterParameters(&settings, &why, &list);
    if (refused) {
        ReportFilterRefusal(stderr, why, &settings);
        if (refused == ExitRefused)
            ReportTryHelp(stderr); /* not after a lack of memory: nothing to mend on the command line */
        exit((int)refused);
    }
    if (!TakeStandardStreams(&settings.job)) {
        ReportBothOnStandardOutput(stderr);
        exit((int)ExitOutputNotOpened);
    }
    CatchStopSignals();
    ProgressLine progress;
    const bool errorIsTerminal = isatty(2);
    StartProgress(&progress, 2, errorIsTerminal ? ProgressInPlace : ProgressLines);
    if (ShowsProgress(settings.progress, &settings.job, errorIsTerminal)) {
        settings.job.progress = TellProgress;
        settings.job.progressContext = &progress;
    }
    RunReport report = {};
    RunResult result = RunRoutingJob(&settings.job, &report);
    EndProgress(&progress);
    if (stopSignal.load() != SIGPIPE || report.leftCount)
        ReportRunEnd(stderr, &settings.job, result, &report);
    ReleaseFilterList(SystemPlatform(), &list);
    if (settings.summary && result == RunResult::Done && !stopSignal.load())
        ReportSummary(stderr, &settings.job, &report, (double)(ProgressClock() - progress.start) / 1e9);
    int code = (int)ExitCodeFor(result);
    if (int signal = stopSignal.load())
        EndBySignal(signal, code);
    exit(code);
}
