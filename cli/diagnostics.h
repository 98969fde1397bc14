/*
 * Vendrel_c's one line on standard error for each refusal and failure
 * (the POSIX program; the Windows one is windowed and stays silent).
 *
 * A run's end is worded from the report the engine returns beside its
 * result (vendrel.h); running and wording are apart, so that the program
 * can decide to say nothing of a run's end.
 */
#ifndef VENDREL_CLI_DIAGNOSTICS_H
#define VENDREL_CLI_DIAGNOSTICS_H

#include <stdio.h>

#include "options.h"
#include "platform.h"
#include "results.h"
#include "vendrel.h"

/* A refused argument, with what ParseArgument said of it. */
void ReportRefusal(FILE* out, const char* argument, const ArgumentUse* use);

/* The line after a refused command line's own, as GNU tools give it. */
void ReportTryHelp(FILE* out);

/* A refusal by CheckFilterParameters. */
void ReportFilterRefusal(FILE* out, Refusal why, const CommandLineSettings* settings);

/* The list file (settings->listPath) could not be read before the run:
 * ReadFilterList's answer and the system's code. */
void ReportListNotRead(FILE* out, const CommandLineSettings* settings, RunResult result, int32_t systemCode);

/* /F=- with /I=-: both would read standard input, a refusal before the run. */
void ReportListAndInputOnStandardInput(FILE* out);

/* Both outputs on standard output: a refusal before the run. */
void ReportBothOnStandardOutput(FILE* out);

/* Flushes standard output after --help or --version: 0 when all of it was
 * written, else ExitOutputNotWritten and a line on `out`. */
uint32_t FinishStandardOutput(FILE* out);

/* One line for each file that runs which were killed left beside the
 * job's outputs (report->found), whatever the run's result. */
void ReportKilledRunsFiles(FILE* out, const RoutingJob* job, const RunReport* report);

/* The run's own line, unless it was Done: the failing step, its file, the
 * system's reason and what the run left behind. */
void ReportRunFailure(FILE* out, const RoutingJob* job, RunResult result, const RunReport* report);

/* What Vendrel_c says at a run's end: the killed runs' files, then the
 * run's own line. */
void ReportRunEnd(FILE* out, const RoutingJob* job, RunResult result, const RunReport* report);

/* /V after a run that ended done: "Vendrel_c: MaskOut 1234 records 56789
 * bytes, NoMaskOut 12 records 345 bytes, 0.52 s", "(dropped)" after the
 * name of a None output; the counts from the run's report. */
void ReportSummary(FILE* out, const RoutingJob* job, const RunReport* report, double seconds);

/* RunRoutingJob, then ReportRunEnd. */
RunResult RunAndReport(FILE* out, const RoutingJob* job);

/* The same over another file layer and chunk limit, for the tests. */
RunResult RunAndReportWith(FILE* out, const RoutingJob* job, const Platform* system, size_t chunkLimit);

#endif
