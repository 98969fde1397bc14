/*
 * The one table of run results (results.h).
 */
#include "results.h"

namespace {

const ResultEnd Ends[] = {
    {RunResult::Done, ExitDone, "", FileRole::None, ""},
    {RunResult::InputNotOpened, ExitInputNotOpened, "cannot open", FileRole::Input, ""},
    /* No call failed: a read came up short of the size the file had. */
    {RunResult::BadFile, ExitBadFile, "cannot read", FileRole::Input, ": it ended before its size (did it shrink?)"},
    {RunResult::EmptyFile, ExitEmptyFile, "", FileRole::Input, " is empty; no output was changed"},
    {RunResult::OutputNotOpened, ExitOutputNotOpened, "cannot open an output file", FileRole::None, ""},
    {RunResult::OutputNotWritten, ExitOutputNotWritten, "cannot write an output file", FileRole::None, ""},
    {RunResult::OutOfMemory, ExitOutOfMemory, "out of memory", FileRole::None, ""},
    /* Vendrel_c passes no progress observer, so no run of it ends so; a
     * result that is neither done nor a failure must not read as done. */
    {RunResult::Stopped, ExitBadFile, "the run was stopped before its end", FileRole::None, ""},
};
static_assert(sizeof Ends / sizeof Ends[0] == (size_t)RunResult::Stopped + 1, "one entry per RunResult");

/* A value no engine of this build returns: a failure all the same. */
const ResultEnd Unknown = {RunResult::Stopped, ExitBadFile, "the run ended with an unknown result", FileRole::None, ""};

} // namespace

const ResultEnd* EndFor(RunResult result)
{
    for (const ResultEnd& end : Ends)
        if (end.result == result)
            return &end;
    return &Unknown;
}

uint32_t ExitCodeFor(RunResult result)
{
    return EndFor(result)->code;
}
