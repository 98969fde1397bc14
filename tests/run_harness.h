// The shared harness of the engine's tests on the in-memory platform (the
// engine, fault, progress and hot-path tests, and the routing fuzzer): the
// one helper that runs a job over an input, what each output must hold
// afterwards, the calls of a run's log, and what a run must do when one of
// its calls fails. Checks answer with a message (null when all is well), so
// that each caller reports in its own way.
#ifndef VENDREL_TESTS_RUN_HARNESS_H
#define VENDREL_TESTS_RUN_HARNESS_H

#include <string>
#include <vector>

#include "fake_threads.h"
#include "memory_platform.h"
#include "platform.h"
#include "threads.h"
#include "vendrel.h"

// The roads a run's cycles can take: the inline road (no helper threads:
// the engine's inline table runs each job as it is posted, and the run reads
// only once a cycle is written), and helper threads, those run in a fixed
// order on the test's thread (eager or late: the call log is the same every
// time) or real ones (the calls of the reader and the writers interleave as
// they will). On two processors the run reads on the caller's thread itself.
enum class Road { Inline, EagerThreads, LateThreads, TwoProcessors, RealThreads };
const Road AllRoads[] = {Road::Inline, Road::EagerThreads, Road::LateThreads, Road::TwoProcessors,
                         Road::RealThreads};

inline const char* RoadName(Road road)
{
    switch (road) {
    case Road::Inline:
        return "inline";
    case Road::EagerThreads:
        return "pipeline, eager helpers";
    case Road::LateThreads:
        return "pipeline, late helpers";
    case Road::TwoProcessors:
        return "pipeline on two processors, eager writers";
    case Road::RealThreads:
        return "pipeline, real threads";
    }
    return "";
}

// Whether the platform calls of runs on this road come in a fixed order.
inline bool Repeatable(Road road) { return road != Road::RealThreads; }

inline void UseRoad(MemoryPlatform& os, Road road)
{
    switch (road) {
    case Road::Inline:
        os.SetThreads(nullptr);
        break;
    case Road::EagerThreads:
        os.SetThreads(FakeThreads(FakeOrder::Eager));
        break;
    case Road::LateThreads:
        os.SetThreads(FakeThreads(FakeOrder::Late));
        break;
    case Road::TwoProcessors:
        os.SetThreads(FakeThreads(FakeOrder::Eager, 2));
        break;
    case Road::RealThreads:
        os.SetThreads(SystemThreads());
        break;
    }
}

inline bool StartsWith(const std::string& s, const std::string& prefix)
{
    return s.size() >= prefix.size() && s.compare(0, prefix.size(), prefix) == 0;
}

// The calls of a log whose names start with prefix, in order.
inline std::vector<std::string> CallsNamed(const std::vector<std::string>& log, const char* prefix)
{
    std::vector<std::string> calls;
    for (const std::string& call : log)
        if (StartsWith(call, prefix))
            calls.push_back(call);
    return calls;
}

// The number (1-based, as failAt counts) of the first call named `prefix`
// in a log, or one past its end.
inline long FirstCall(const std::vector<std::string>& log, const char* prefix)
{
    for (size_t i = 0; i < log.size(); i++)
        if (StartsWith(log[i], prefix))
            return (long)i + 1;
    return (long)log.size() + 1;
}

// What a run must report when the call logged as `call` fails (or is short);
// false for a call the model does not know.
inline bool ExpectedFor(const std::string& call, RunResult* result)
{
    if (call == "OpenInput")
        *result = RunResult::InputNotOpened;
    else if (call == "FileSize" || call == "Read" || call == "SeekInput")
        *result = RunResult::BadFile;
    else if (StartsWith(call, "TakeBlock"))
        *result = RunResult::OutOfMemory;
    else if (StartsWith(call, "OpenOutput") || call == "SeekToEnd" || StartsWith(call, "EmptyOutput"))
        *result = RunResult::OutputNotOpened;
    else if (StartsWith(call, "Write") || StartsWith(call, "EndOutput seal") || StartsWith(call, "EndOutput keep"))
        *result = RunResult::OutputNotWritten; // bytes may have been lost, or the output was not replaced
    else if (call == "Close in")
        *result = RunResult::Done; // nothing was written to the input
    else
        return false;
    return true;
}

// What the run's report must say when the call logged as `call` fails:
// its step and file; `before` is the call logged before it (SeekToEnd
// names no file: it follows its output's OpenOutput). False for a call
// whose failure the report does not name.
inline bool ExpectedReportFor(const std::string& call, const std::string& before, RunStep* step, FileRole* role)
{
    // The output a call names: the word after the call's own words.
    auto output = [](const std::string& c, size_t words) {
        size_t at = 0;
        for (size_t i = 0; i < words; i++)
            at = c.find(' ', at) + 1;
        std::string name = c.substr(at, c.find(' ', at) - at);
        return name == "mask" || name == "mask.txt" ? FileRole::MaskOut : FileRole::NoMaskOut;
    };
    *role = FileRole::Input;
    if (call == "OpenInput")
        *step = RunStep::Open;
    else if (call == "FileSize")
        *step = RunStep::Size;
    else if (call == "Read" || call == "SeekInput")
        *step = RunStep::Read;
    else if (StartsWith(call, "TakeBlock"))
        *step = RunStep::Memory, *role = FileRole::None;
    else if (StartsWith(call, "OpenOutput"))
        *step = RunStep::Open, *role = output(call, 1);
    else if (call == "SeekToEnd" && StartsWith(before, "OpenOutput"))
        *step = RunStep::Open, *role = output(before, 1);
    else if (StartsWith(call, "EmptyOutput"))
        *step = RunStep::StartWriting, *role = output(call, 1);
    else if (StartsWith(call, "Write"))
        *step = RunStep::Write, *role = output(call, 1);
    else if (StartsWith(call, "EndOutput seal"))
        *step = RunStep::Seal, *role = output(call, 2);
    else if (StartsWith(call, "EndOutput keep"))
        *step = RunStep::Keep, *role = output(call, 2);
    else
        return false;
    return true;
}

// An output after a clean run: the records, behind the old bytes for AppEnd.
inline std::string ExpectedOutput(OutputMode mode, const std::string& old, const std::string& records)
{
    return mode == OutputMode::ReWrite ? records : mode == OutputMode::AppEnd ? old + records : old;
}

// An output's old bytes that stand for no file at all (as Slurp says of a
// missing file).
const std::string MissingFile = "<missing>";

struct RunOutcome {
    RunResult result;
    std::string mask, noMask; // MissingFile when there is none
    bool maskOpened, noMaskOpened;
    bool gaveAllBack;     // no handle left open, no block kept
    std::string leftOver; // the names of files besides "in", "mask" and "nomask", if any
    RunReport report;     // the run's, as it was given to the layer
};

// Runs job over input on os ("in", "mask" and "nomask"), with the outputs
// holding old bytes first (MissingFile: no such file). gathered: with the
// platform's gathered write, as the Linux program writes. A test may make
// "in" a stream first.
inline RunOutcome SplitInMemory(MemoryPlatform& os, const RoutingJob& job, const std::string& input,
                                size_t chunkLimit, bool gathered = false,
                                const std::string& oldMask = "", const std::string& oldNoMask = "")
{
    os.files["in"].bytes = AsBytes(input);
    const char* names[2] = {"mask", "nomask"};
    const std::string* olds[2] = {&oldMask, &oldNoMask};
    for (int i = 0; i < 2; i++) {
        if (*olds[i] == MissingFile)
            os.files.erase(names[i]);
        else
            os.files[names[i]].bytes = AsBytes(*olds[i]);
    }
    RunOutcome out = {};
    out.result = RunRoutingJobWith(&job, os.Get(gathered), chunkLimit, &out.report);
    out.gaveAllBack = os.openHandles == 0 && os.blocksHeld == 0;
    std::string* got[2] = {&out.mask, &out.noMask};
    bool* opened[2] = {&out.maskOpened, &out.noMaskOpened};
    for (int i = 0; i < 2; i++) {
        auto it = os.files.find(names[i]);
        *got[i] = it == os.files.end() ? MissingFile : AsString(it->second.bytes);
        *opened[i] = os.EverOpenedForWriting(names[i]);
    }
    for (const auto& f : os.files)
        if (f.first != "in" && f.first != "mask" && f.first != "nomask")
            out.leftOver += (out.leftOver.empty() ? "" : " ") + f.first;
    return out;
}

// One output after a run that ended neither Done nor Stopped: exactly as
// it was before (a missing one still missing), and never opened if None.
inline const char* FailedRunOutputProblem(OutputMode mode, bool opened, const std::string& got,
                                          const std::string& old)
{
    if (mode == OutputMode::None && opened)
        return "is None and was opened";
    if (got != old)
        return got == MissingFile ? "is gone" : old == MissingFile ? "was created and left" : "changed";
    return nullptr;
}

#endif
