/*
 * A run of Vendrel_c through a traced copy of the system file layer: each
 * file and memory call is passed on unchanged and, when it fails, notes the
 * step, the file and errno, taken right after the failing call. Only the
 * first failure is kept, since it decided the run's result; a drop or an
 * undone keep that could not give an output back as it was is noted
 * besides. The wording of the lines made from this record is
 * diagnostics.cpp's.
 */
#ifndef VENDREL_CLI_RUN_TRACE_H
#define VENDREL_CLI_RUN_TRACE_H

#include <stddef.h>
#include <stdint.h>

#include "platform.h"
#include "vendrel.h"

enum TraceStep : uint32_t { NoStep, OpeningInput, SizingInput, ReadingInput, OpeningOutput, EmptyingOutput,
                            WritingOutput, SealingOutput, KeepingOutput, TakingMemory };
enum TraceRole : uint32_t { InputFile, MaskOutFile, NoMaskOutFile };

/* An output that a drop or an undone keep could not give back as it was. */
struct LeftFile {
    TraceRole role;
    const char* path;
    OutputMode mode;
    bool existed;  /* before the run: else the run made it */
    bool replaced; /* kept by the run, and the keep could not be undone */
    int error;     /* 0: none given (for replaced: the names cannot be exchanged back) */
};

/* What a traced run noted. */
struct RunTrace {
    TraceStep step; /* NoStep when no call failed */
    TraceRole role;
    const char* path; /* the job's own path of that file; null when none */
    int error;        /* errno after the call, 0 when it set none */
    size_t blockSize; /* TakingMemory: the block that could not be had */
    LeftFile left[2];
    int leftCount;
};

/* RunRoutingJobWith over `system`, each call noted into *trace. */
RunResult RunTraced(const RoutingJob* job, const Platform* system, size_t chunkLimit, RunTrace* trace);

#endif
