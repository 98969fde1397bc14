/*
 * The routing engine's public face: one job in, one result out.
 *
 * RunRoutingJob reads the input, cuts it into records (a line's text plus
 * its whole run of CR and LF bytes), asks the job's filter about each text
 * and appends the record unchanged to MaskOut (passes) or NoMaskOut (fails).
 * The caller owns the job and every string it points to for the length of
 * the call; the engine owns every handle and block it takes and gives all
 * of them back before it returns, on every path. Outputs change only when a
 * run ends Done or Stopped; any other result leaves every output as it was
 * (but those the system layer writes in place, platform.h).
 */
#ifndef VENDREL_ENGINE_VENDREL_H
#define VENDREL_ENGINE_VENDREL_H

#include <stddef.h>
#include <stdint.h>

enum class OutputMode : uint32_t {
    ReWrite = 0, /* replaced by the run's records, or created */
    AppEnd = 1,  /* opened or created; writing starts at its end */
    None = 2,    /* never opened: records bound for it are dropped */
};

enum class FilterKind : uint32_t {
    Allowed = 0,   /* every byte of the text is allowed */
    Substring = 1, /* the text (up to its first NUL) holds the substring */
    Length = 2,    /* the text's length lies within the bounds */
    Regex = 3,     /* the whole text holds a match of the regular expression */
    List = 4,      /* the whole text holds any of the list's strings */
};

enum class RunResult : uint32_t {
    Done = 0,
    InputNotOpened,
    BadFile,          /* size unknown, a read failed or came up short */
    EmptyFile,
    OutputNotOpened,
    OutputNotWritten, /* a write failed or came up short, or an output could not be sealed or replaced */
    OutOfMemory,      /* a block could not be had */
    Stopped,          /* the progress observer said stop; see ProgressFn */
};

/* The filter's settings as the caller validated them: Allowed needs the
 * ASCII range or a set; Substring a non-empty NUL-terminated text; Length
 * at least one bound and, with both, minimum <= maximum; Regex a
 * non-empty NUL-terminated pattern that compiles (CheckFilter says); List
 * the list's bytes (ReadFilterList, list_file.h), which may hold no string. */
struct FilterSettings {
    FilterKind kind;
    bool asciiRange;           /* Allowed: bytes 0..127 pass */
    const uint8_t* allowedSet; /* Allowed: each of allowedCount bytes is a member */
    uint32_t allowedCount;     /* 0 = no set */
    const char* substring;     /* Substring */
    uint32_t minLength;        /* Length: 0 = no lower bound */
    uint32_t maxLength;        /* Length: 0 = no upper bound */
    const char* pattern;       /* Regex: RE2's syntax */
    bool caseInsensitive;      /* Regex, List: RE2's case folding; Substring: ASCII letters only */
    bool byteCharacters;       /* Regex, List: each byte is one character (else UTF-8) */
    /* List: the list file's bytes, one string per line (its line ends
     * stripped, empty lines ignored); null with 0 is a list of no string. */
    const uint8_t* list;
    size_t listLength;
};

/* Called on the caller's thread after a chunk cycle has been routed and its
 * records handed to the outputs (not after the last one): after every
 * cycle where the layer reads in pieces, else once per chunk's worth read.
 * It is told the input bytes whose records have all been handed out, and
 * the input's size. False stops the run: it writes out what it holds,
 * closes and returns Stopped, and each output then holds exactly the
 * records of the input's first `consumed` bytes (as last told). */
typedef bool (*ProgressFn)(void* context, uint64_t consumed, uint64_t size);

struct RoutingJob {
    const char* inputPath;
    const char* maskOutPath; /* read only when maskOutMode is not None */
    OutputMode maskOutMode;
    const char* noMaskOutPath; /* read only when noMaskOutMode is not None */
    OutputMode noMaskOutMode;
    FilterSettings filter;
    ProgressFn progress;   /* null: no one is told, nothing stops the run */
    void* progressContext; /* handed to progress untouched */
    /* Only the records that begin in [rangeStart, rangeEnd) of the input,
     * when ranged: a record begins at offset 0 or at a byte that is not CR
     * or LF and follows a CR or LF byte. rangeEnd UnknownSize (all ones) is
     * the input's end. A stream input cannot be ranged (BadFile). */
    bool ranged;
    uint64_t rangeStart, rangeEnd;
};

/* The largest chunk the programs read at once, and so the size of each of
 * a run's blocks for inputs of this size and more. */
enum : uint32_t { MaxChunkSize = 0x4000000 };

/* What a run that did not end Done or Stopped says of its end, beside its
 * RunResult: the first failing call, as the engine made it (step, role)
 * and as the layer saw it (the system's code), and what the layer could not
 * give back as it was, by its real name. Filled on every run; a Done run
 * has step None and may still list files found (found). */
enum class RunStep : uint32_t { None, Open, Size, Read, StartWriting, Write, Seal, Keep, Drop, Memory };
enum class FileRole : uint32_t { None, Input, MaskOut, NoMaskOut };
enum class LeftKind : uint32_t {
    NewFile,  /* the new file beside a ReWrite output */
    Appended, /* records appended to an AppEnd output, not cut back */
    Made,     /* a file the run created where none was */
    Replaced, /* an output kept by the run whose keep could not be undone */
};

enum : uint32_t { ReportNameSize = 4096 };

struct LeftBehind {
    FileRole role;
    LeftKind kind;
    int32_t systemCode; /* why it stayed; 0 when the system gave none */
    char name[ReportNameSize]; /* the file's real name, NUL-terminated */
};

struct RunReport {
    RunStep step;        /* None when no call failed */
    FileRole role;       /* the file of that call; None for Memory */
    bool standardStream; /* that file is standard input or output */
    int32_t systemCode;  /* errno or GetLastError right after that call; 0 when none */
    uint64_t blockSize;  /* Memory: the size of the block that could not be had */
    LeftBehind left[2];
    uint32_t leftCount;
    /* Files left beside an output by runs that were killed, which this run
     * kept and did not touch: the output's role and the file's name as the
     * user reaches it (the output path's folder part and the file's name). */
    struct Found {
        FileRole role;
        char name[ReportNameSize];
    } found[4];
    uint32_t foundCount;
    bool foundMore; /* more than found[] holds */
    /* The records and bytes handed to each output (a None output's too, which
     * were dropped), whatever the end; after Stopped, those of the prefix. */
    struct Count {
        uint64_t records, bytes;
    } maskOut, noMaskOut;
};

struct Platform;

/* One run with the system's file services and 64 MiB chunks; *report (when
 * given) is filled as the run ends. */
RunResult RunRoutingJob(const RoutingJob* job, RunReport* report = nullptr);

/* The same run on another platform layer and with another chunk limit
 * (at least 1), so that tests can cross every boundary with tiny chunks
 * and inject faults. */
RunResult RunRoutingJobWith(const RoutingJob* job, const Platform* platform,
                            size_t chunkLimit, RunReport* report = nullptr);

/* Why CheckFilter refuses a job's filter settings. */
enum class FilterRefusal : uint32_t {
    Accepted,
    SetMissing,     /* Allowed without the ASCII range and without a set */
    TextMissing,    /* Substring without a text */
    BoundMissing,   /* Length without a bound */
    BoundsReversed, /* Length with the minimum above a non-zero maximum */
    PatternMissing, /* Regex without a pattern */
    BadPattern,     /* Regex whose pattern does not compile, is too large or uses \C: the reason says which */
    NoMemory,       /* Regex, List: compiling could not have the memory it needs */
    BadList,        /* List too large for the memory limit: the reason says so */
};

/* Validates the settings before any file is opened; both programs only put
 * the answer into words. A rule that can say why writes a NUL-terminated
 * reason into reason[0, reasonSize) (an empty text otherwise); reason may be
 * null when reasonSize is 0. */
FilterRefusal CheckFilter(const FilterSettings* settings, char* reason, size_t reasonSize);

#endif
