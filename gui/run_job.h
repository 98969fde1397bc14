/*
 * "Go!" in three parts, each in a file of its own: run_job.cpp reads the
 * fields into a job and hands it on; running_look.cpp runs it, with the
 * running look, its message pump, the stop request and the settling after
 * it; run_messages.cpp words every refusal and result.
 */
#ifndef VENDREL_GUI_RUN_JOB_H
#define VENDREL_GUI_RUN_JOB_H

#include <stdint.h>

#include "vendrel.h"

/* run_messages.cpp */

/* What reading the fields can refuse before the filter is checked. */
enum class FieldRefusal : uint32_t {
    Accepted,
    NotInCodePage, /* a name or text the system's code page lacks */
    PathTooLong,   /* a name longer than the path buffer */
    NoMemory,      /* no block for the substring or the pattern, or for the list's bytes */
    ListUnreadable, /* the list file could not be opened or read */
};

/* The message for a refusal of the fields or of the filter; null for
 * Accepted. A bad pattern's message has the engine's reason (when it gave
 * one) on a line under it. */
const char* FieldMessage(FieldRefusal refusal);
const char* FilterMessage(FilterRefusal refusal, const char* reason);

/* The message for a run's result, null for Done; a stopped run's names the
 * input bytes whose records the outputs hold. */
const char* ResultMessage(RunResult result, uint64_t consumed);

/* The error box, owned by the main window; returns once it is answered. */
void ShowError(const char* text);

/* running_look.cpp */

/* Runs the job (its progress members are set here) with the running look
 * from its first report on; *consumed receives the bytes last told. Input
 * that waited meanwhile is dropped, so that nothing meant for the busy
 * window acts on the idle one. */
RunResult RunWatched(RoutingJob* job, uint64_t* consumed);

/* Shows the run's message, if any, and gives the window back: at once when
 * the run ended before its first report, else once settled. */
void FinishRun(const char* message);

#endif
