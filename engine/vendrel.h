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

enum OutputMode : uint32_t {
    ReWrite = 0, /* replaced by the run's records, or created */
    AppEnd = 1,  /* opened or created; writing starts at its end */
    None = 2,    /* never opened: records bound for it are dropped */
};

enum FilterKind : uint32_t {
    Allowed = 0,   /* every byte of the text is allowed */
    Substring = 1, /* the text (up to its first NUL) holds the substring */
    Length = 2,    /* the text's length lies within the bounds */
};

enum RunResult : uint32_t {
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
 * at least one bound and, with both, minimum <= maximum. */
struct FilterSettings {
    FilterKind kind;
    bool asciiRange;           /* Allowed: bytes 0..127 pass */
    const uint8_t* allowedSet; /* Allowed: each of allowedCount bytes is a member */
    uint32_t allowedCount;     /* 0 = no set */
    const char* substring;     /* Substring */
    uint32_t minLength;        /* Length: 0 = no lower bound */
    uint32_t maxLength;        /* Length: 0 = no upper bound */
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
};

/* The largest chunk the programs read at once, and so the size of each of
 * a run's blocks for inputs of this size and more. */
enum : uint32_t { MaxChunkSize = 0x4000000 };

struct Platform;

/* One run with the system's file services and 64 MiB chunks. */
RunResult RunRoutingJob(const RoutingJob* job);

/* The same run on another platform layer and with another chunk limit
 * (at least 1), so that tests can cross every boundary with tiny chunks
 * and inject faults. */
RunResult RunRoutingJobWith(const RoutingJob* job, const Platform* platform,
                            size_t chunkLimit);

#endif
