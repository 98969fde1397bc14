/*
 * What each RunResult means to Vendrel_c, said once for both of its
 * programs: the exit code, and the line the POSIX program writes when the
 * run's report names no failing call (the Windows program says nothing).
 */
#ifndef VENDREL_CLI_RESULTS_H
#define VENDREL_CLI_RESULTS_H

#include <stdint.h>

#include "options.h"
#include "vendrel.h"

/* The line is "Vendrel_c: " + before + the file (when `file` is not None:
 * "the input file 'in.txt'") + after. */
struct ResultEnd {
    RunResult result;
    ExitCode code;
    const char* before;
    FileRole file;
    const char* after;
};

/* The entry of a result (a failure's for a value outside the enum). */
const ResultEnd* EndFor(RunResult result);

uint32_t ExitCodeFor(RunResult result);

#endif
