/*
 * Vendrel_c's one line on standard error for each refusal and failure
 * (the POSIX program; the Windows one is windowed and stays silent).
 *
 * The engine says only which step failed. To name the file and the
 * system's reason, the run goes through a traced copy of the system file
 * layer (run_trace.h) that notes the first failure and its errno; the
 * words are this file's.
 */
#ifndef VENDREL_CLI_DIAGNOSTICS_H
#define VENDREL_CLI_DIAGNOSTICS_H

#include <stdio.h>

#include "options.h"
#include "platform.h"

/* A refused argument, with what ParseArgument said of it. */
void ReportRefusal(FILE* out, const char* argument, const ArgumentUse* use);

/* A refusal by CheckFilterParameters. */
void ReportFilterRefusal(FILE* out, Refusal why, const CommandLineSettings* settings);

/* Both outputs on standard output: a refusal before the run. */
void ReportBothOnStandardOutput(FILE* out);

/* Flushes standard output after --help or --version: 0 when all of it was
 * written, else ExitOutputNotWritten and a line on `out`. */
uint32_t FinishStandardOutput(FILE* out);

/* RunRoutingJob, and a line on `out` unless the run was Done. */
RunResult RunAndReport(FILE* out, const RoutingJob* job);

/* The same over another file layer and chunk limit, for the tests. */
RunResult RunAndReportWith(FILE* out, const RoutingJob* job, const Platform* system, size_t chunkLimit);

#endif
