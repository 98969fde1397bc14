/*
 * The run's first failure: its result and what the run's report says of it
 * (vendrel.h, RunReport). Every failing platform call of a run is noted
 * here, right after it and on the thread that made it (the reader and the
 * writers on theirs), so that the layer's code (Platform::LastError) is
 * that call's. Only the first note counts, whichever thread makes it: it
 * is the run's result and fills the report; later ones, mostly the run's
 * helpers giving up behind it, change nothing.
 */
#ifndef VENDREL_ENGINE_FAILURE_H
#define VENDREL_ENGINE_FAILURE_H

#include <atomic>
#include <stdint.h>

#include "platform.h"
#include "vendrel.h"

namespace routing {

struct FirstFailure {
    const Platform* os;
    RunReport* report;               /* never null: the caller's, or the run's own */
    std::atomic<uint32_t> result;    /* Done until the first note */
};

/* How the noted call failed: it said so (the layer has a code for it), or
 * it came up short or was never made (no code). */
enum class CallEnd { Failed, Short };

/* Note a failure of `step` on the file of `role` with `result`; answers the
 * run's first failure, this one or an earlier one. */
inline RunResult NoteFailure(FirstFailure* f, RunResult result, RunStep step, FileRole role, CallEnd end,
                             uint64_t blockSize = 0)
{
    const Platform* os = f->os;
    int32_t code = end == CallEnd::Failed && os->LastError ? os->LastError(os->context) : 0;
    uint32_t none = (uint32_t)RunResult::Done;
    if (!f->result.compare_exchange_strong(none, (uint32_t)result, std::memory_order_acq_rel))
        return (RunResult)none;
    RunReport* r = f->report;
    r->step = step;
    r->role = role;
    r->systemCode = code;
    r->blockSize = blockSize;
    return result;
}

/* A failure that no call made (a stream without a byte): the run's result
 * when it is the first, with nothing in the report. */
inline RunResult NoteResult(FirstFailure* f, RunResult result)
{
    uint32_t none = (uint32_t)RunResult::Done;
    return f->result.compare_exchange_strong(none, (uint32_t)result, std::memory_order_acq_rel) ? result
                                                                                                : (RunResult)none;
}

/* The killed runs' files that the layer found while opening the output of
 * `role` (those listed from `from` on) belong to it. */
inline void SetFoundRoles(RunReport* report, uint32_t from, FileRole role)
{
    uint32_t listed = sizeof report->found / sizeof report->found[0];
    for (uint32_t i = from; i < report->foundCount && i < listed; i++)
        report->found[i].role = role;
}

inline bool HasFailed(const FirstFailure* f) { return f->result.load(std::memory_order_acquire) != (uint32_t)RunResult::Done; }

inline RunResult FirstResult(const FirstFailure* f) { return (RunResult)f->result.load(std::memory_order_acquire); }

} // namespace routing

#endif
