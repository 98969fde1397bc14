// Every platform call of a run fails once, at every point: a clean run on
// the in-memory platform numbers the calls, then the run is repeated with
// call k failing (and, for reads and writes, coming up short) for every k.
// Each time the result must follow from the kind of call that failed, the
// run must stop at once and give back everything, a None output must stay
// closed, nothing may reach for an output before the input's size is
// known, and every output must be exactly as it was before the run (a
// missing one still missing) with no new file left beside it: a run ends
// Done or Stopped, or changes nothing. Both sweeps run on every road: the
// inline road and helper threads, whose helpers in a fixed order keep
// the calls numbered alike from run to run; with real threads the call
// that failed is read from the faulted run's own log.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "run_harness.h"
#include "memory_platform.h"
#include "platform.h"
#include "reference.h"
#include "vendrel.h"

namespace {

const std::string OldMask = "old mask bytes|", OldNoMask = "old nomask bytes|";

struct Scenario {
    const char* name;
    std::string input;
    FilterSettings filter;
    OutputMode maskMode, noMaskMode;
    size_t chunkLimit;
    bool stream = false; // the input's size is unknown
    std::string oldMask = OldMask, oldNoMask = OldNoMask;
};

RunOutcome SplitScenario(MemoryPlatform& os, const Scenario& s, bool gathered, const RoutingJob& job, Road road)
{
    UseRoad(os, road);
    os.files["in"].stream = s.stream;
    return SplitInMemory(os, job, s.input, s.chunkLimit, gathered, s.oldMask, s.oldNoMask);
}

RunOutcome SplitScenario(MemoryPlatform& os, const Scenario& s, bool gathered, Road road)
{
    RoutingJob job = {"in", "mask", s.maskMode, "nomask", s.noMaskMode, s.filter, nullptr, nullptr};
    return SplitScenario(os, s, gathered, job, road);
}

RunResult ExpectedFor(const std::string& call)
{
    RunResult r = RunResult::Done;
    if (!::ExpectedFor(call, &r))
        ADD_FAILURE() << "unknown call " << call;
    return r;
}

// After a run that ended neither Done nor Stopped: every output as it was.
void CheckUnchanged(const Scenario& s, const RunOutcome& out)
{
    struct {
        const char* name;
        OutputMode mode;
        bool opened;
        const std::string &got, &old;
    } outputs[] = {{"MaskOut", s.maskMode, out.maskOpened, out.mask, s.oldMask},
                   {"NoMaskOut", s.noMaskMode, out.noMaskOpened, out.noMask, s.oldNoMask}};
    for (const auto& o : outputs) {
        const char* problem = FailedRunOutputProblem(o.mode, o.opened, o.got, o.old);
        EXPECT_EQ(problem, nullptr) << o.name << " " << problem << " (" << o.got.size() << " bytes)";
    }
    EXPECT_EQ(out.leftOver, "") << "a new file was left";
}

// The clean run's outputs: the reference's split, behind the old bytes for AppEnd.
void CheckClean(const Scenario& s, const RunOutcome& ok)
{
    std::string refMask, refNoMask;
    ReferenceSplit(s.input, s.filter, &refMask, &refNoMask);
    auto expected = [](OutputMode mode, const std::string& old, const std::string& records) {
        return mode == OutputMode::None ? old : ExpectedOutput(mode, old == MissingFile ? "" : old, records);
    };
    EXPECT_EQ(ok.mask, expected(s.maskMode, s.oldMask, refMask));
    EXPECT_EQ(ok.noMask, expected(s.noMaskMode, s.oldNoMask, refNoMask));
    EXPECT_EQ(ok.leftOver, "");
}

// The report of a run whose call `call` (logged after `before`) failed or
// came up short: its step, its file, the layer's code for a failed call
// (none for a short one, which no system call refused) and the size of a
// block that could not be had; nothing for a run that ended Done, nor for
// a read that came up short, which failed no call (the input ended early).
void CheckReport(const RunOutcome& out, const std::string& call, const std::string& before, int32_t code,
                 bool shortCall = false)
{
    const RunReport& r = out.report;
    RunStep step = RunStep::None;
    FileRole role = FileRole::None;
    if (out.result == RunResult::Done) {
        EXPECT_EQ(r.step, RunStep::None) << "a Done run with a failure in its report";
        return;
    }
    ASSERT_TRUE(ExpectedReportFor(call, before, &step, &role)) << "no report known for " << call;
    if (shortCall && step == RunStep::Read)
        step = RunStep::None, role = FileRole::None;
    EXPECT_EQ(r.step, step) << "after " << call;
    EXPECT_EQ(r.role, role) << "after " << call;
    EXPECT_EQ(r.systemCode, code) << "after " << call;
    EXPECT_EQ(r.blockSize, step == RunStep::Memory ? std::stoull(call.substr(10)) : 0u) << "after " << call;
    EXPECT_FALSE(r.standardStream);
}

void FaultEveryCall(const Scenario& s, bool gathered, Road road)
{
    SCOPED_TRACE(testing::Message() << s.name << (gathered ? ", gathered writes" : ", buffered writes") << ", "
                                    << RoadName(road));
    MemoryPlatform clean;
    RunOutcome ok = SplitScenario(clean, s, gathered, road);
    ASSERT_EQ(ok.result, RunResult::Done);
    ASSERT_EQ(clean.openHandles, 0);
    ASSERT_EQ(clean.blocksHeld, 0);
    EXPECT_EQ(ok.report.step, RunStep::None);
    CheckClean(s, ok);

    // Nothing reaches for an output before the size is known.
    const std::vector<std::string>& log = clean.callLog;
    size_t sizeAt = 0;
    while (sizeAt < log.size() && log[sizeAt] != "FileSize")
        sizeAt++;
    ASSERT_LT(sizeAt, log.size());
    for (size_t i = 0; i < sizeAt; i++)
        EXPECT_FALSE(StartsWith(log[i], "OpenOutput") || StartsWith(log[i], "Write")) << log[i];

    // The scenario must reach every kind of call it is meant to test.
    size_t reads = CallsNamed(log, "Read").size(), writes = CallsNamed(log, "Write").size();
    if (s.chunkLimit < s.input.size()) {
        ASSERT_GE(reads, 2u) << "the scenario needs several chunks";
    }
    if (s.maskMode != OutputMode::None || s.noMaskMode != OutputMode::None) {
        ASSERT_GE(writes, 1u);
        ASSERT_GE(CallsNamed(log, "EndOutput keep").size(), 1u);
    }

    for (bool shortCall : {false, true}) {
        for (long k = 1; k <= (long)log.size(); k++) {
            const std::string& cleanCall = log[(size_t)k - 1];
            if (Repeatable(road) && shortCall && cleanCall != "Read" && !StartsWith(cleanCall, "Write"))
                continue; // only transfers can come up short
            if (shortCall && s.stream && (!Repeatable(road) || cleanCall == "Read"))
                continue; // a stream's short read is its end, not a fault
            SCOPED_TRACE(testing::Message() << (shortCall ? "short " : "failed ") << "call " << k
                                            << " (" << cleanCall << " in the clean run)");
            MemoryPlatform os;
            os.failAt = k;
            os.shortInsteadOfFail = shortCall;
            os.faultCode = 1000 + (int32_t)k;
            RunOutcome out = SplitScenario(os, s, gathered, road);
            ASSERT_GE(os.callLog.size(), (size_t)k);
            const std::string& call = os.callLog[(size_t)k - 1];
            if (shortCall && call != "Read" && !StartsWith(call, "Write"))
                continue; // real threads put another call there: it was no transfer

            EXPECT_EQ(out.result, ExpectedFor(call)) << "after " << call;
            CheckReport(out, call, k >= 2 ? os.callLog[(size_t)k - 2] : "", shortCall ? 0 : os.faultCode, shortCall);
            EXPECT_EQ(os.reportsGiven, 1);
            EXPECT_EQ(os.reportGiven, &out.report) << "the layer was not given the caller's report";
            EXPECT_EQ(os.callsBeforeReport, 0) << "the layer had its report only after its first call";
            EXPECT_EQ(os.openHandles, 0) << "a handle was left open";
            EXPECT_EQ(os.blocksHeld, 0) << "a block was not given back";
            if (Repeatable(road)) {
                EXPECT_EQ(call, cleanCall) << "the run is not repeatable";
                // After the failure the run only drops its outputs and closes its input.
                for (size_t i = (size_t)k; i < os.callLog.size(); i++)
                    EXPECT_TRUE(StartsWith(os.callLog[i], "EndOutput drop") || os.callLog[i] == "Close in")
                        << "after the fault: " << os.callLog[i];
            }
            if (k <= (long)sizeAt + 1) {
                EXPECT_FALSE(out.maskOpened || out.noMaskOpened)
                    << "an output was opened although the size was not known";
            }
            if (out.result == RunResult::Done) {
                EXPECT_EQ(out.mask, ok.mask);
                EXPECT_EQ(out.noMask, ok.noMask);
                EXPECT_EQ(out.leftOver, "");
            } else {
                CheckUnchanged(s, out);
            }
        }
    }
}

// Lines of every length, a line longer than any chunk, CR LF pairs and
// longer runs, bytes above 0x7F, and a last line without a line end.
std::string MixedInput()
{
    std::string s;
    const char* ends[] = {"\n", "\r\n", "\r", "\r\n\r\n", "\n\n\r"};
    for (int i = 0; i < 14; i++) {
        s += std::string((size_t)(i * 5 % 11), (char)('a' + i));
        if (i % 4 == 1)
            s += "\xE9";
        if (i % 3 == 0)
            s += "key";
        s += ends[i % 5];
    }
    s += std::string(40, 'L') + "key\r\n"; // longer than the chunk: the buffer grows
    s += "tail key";
    return s;
}


// The progress observer stops the run after its n-th call; it checks what
// each call is told.
struct Observer {
    long stopAt;
    MemoryPlatform* os = nullptr; // the run's layer, to count its reads at the stop
    long calls = 0;
    uint64_t last = 0, size = 0;
    size_t readsAtStop = 0;
    bool ordered = true; // each call told at least as much as the one before, below the size

    static bool Tell(void* context, uint64_t consumed, uint64_t size)
    {
        Observer* o = (Observer*)context;
        if (o->os && o->calls + 1 == o->stopAt)
            o->readsAtStop = o->os->CallsSoFar("Read");
        o->ordered = o->ordered && consumed >= o->last && consumed < size &&
                     (o->calls == 0 || size == o->size);
        o->calls++;
        o->last = consumed;
        o->size = size;
        return o->calls != o->stopAt;
    }
};

// Stopped after each cycle in turn, the run reports Stopped, reads no more,
// gives everything back, and each output holds exactly the records of the
// input's first N bytes (N as the observer was last told), behind the old
// bytes for AppEnd.
void StopAfterEveryCycle(const Scenario& s, bool gathered, Road road)
{
    SCOPED_TRACE(testing::Message() << s.name << (gathered ? ", gathered writes" : ", buffered writes") << ", "
                                    << RoadName(road));
    MemoryPlatform clean;
    Observer all = {-1};
    RoutingJob job = {"in", "mask", s.maskMode, "nomask", s.noMaskMode, s.filter, Observer::Tell, &all};
    RunOutcome ok = SplitScenario(clean, s, gathered, job, road);
    ASSERT_EQ(ok.result, RunResult::Done);
    EXPECT_TRUE(all.ordered);
    long reads = (long)CallsNamed(clean.callLog, "Read").size();
    // A layer that reads as much as it is given is told once per chunk's
    // worth read: at most once per cycle but the last.
    EXPECT_LE(all.calls, reads - 1) << "at most once per cycle but the last";
    if (s.chunkLimit < s.input.size()) {
        ASSERT_GE(all.calls, 2) << "the scenario needs several told cycles";
    } else if (!s.stream) {
        EXPECT_EQ(all.calls, 0) << "a run of one cycle tells nothing";
    }
    const std::string oldMask = s.oldMask == MissingFile ? "" : s.oldMask;
    const std::string oldNoMask = s.oldNoMask == MissingFile ? "" : s.oldNoMask;

    for (long stopAt = 1; stopAt <= all.calls; stopAt++) {
        SCOPED_TRACE(testing::Message() << "stopped at call " << stopAt);
        MemoryPlatform os;
        Observer o = {stopAt, &os};
        job.progressContext = &o;
        RunOutcome out = SplitScenario(os, s, gathered, job, road);
        EXPECT_EQ(out.result, RunResult::Stopped);
        EXPECT_EQ(out.report.step, RunStep::None);
        EXPECT_EQ(o.calls, stopAt);
        EXPECT_EQ(o.size, s.stream ? UnknownSize : s.input.size());
        EXPECT_EQ(os.openHandles, 0);
        EXPECT_EQ(os.blocksHeld, 0);
        EXPECT_EQ(out.leftOver, "");
        // The pipeline's reader is at most one read ahead of the cut.
        EXPECT_LE(CallsNamed(os.callLog, "Read").size(), o.readsAtStop + (road == Road::Inline ? 0 : 1))
            << "the run read on after the stop";
        std::string mask, noMask;
        ASSERT_TRUE(ReferencePrefixSplit(s.input, o.last, s.filter, &mask, &noMask))
            << "told " << o.last << ", inside a record";
        EXPECT_EQ(out.mask, s.maskMode == OutputMode::None ? s.oldMask : ExpectedOutput(s.maskMode, oldMask, mask));
        EXPECT_EQ(out.noMask, s.noMaskMode == OutputMode::None ? s.oldNoMask : ExpectedOutput(s.noMaskMode, oldNoMask, noMask));
        // The report counts the prefix's records, a None output's too.
        RunReport::Count maskCount, noMaskCount;
        ReferenceCounts(s.input, o.last, s.filter, &maskCount, &noMaskCount);
        EXPECT_EQ(out.report.maskOut.records, maskCount.records);
        EXPECT_EQ(out.report.maskOut.bytes, maskCount.bytes);
        EXPECT_EQ(out.report.noMaskOut.records, noMaskCount.records);
        EXPECT_EQ(out.report.noMaskOut.bytes, noMaskCount.bytes);
    }

    // A stopped run whose output then fails to seal may have lost bytes, and
    // one whose output cannot be replaced did not keep it: neither may say
    // that the outputs hold the prefix, and both leave them as they were.
    if (all.calls == 0)
        return;
    MemoryPlatform stopped;
    Observer first = {1};
    job.progressContext = &first;
    SplitScenario(stopped, s, gathered, job, road);
    for (const char* end : {"EndOutput seal mask", "EndOutput seal nomask", "EndOutput keep nomask",
                            "EndOutput keep mask"}) {
        long k = FirstCall(stopped.callLog, end);
        if (k > (long)stopped.callLog.size())
            continue; // a None output is never opened
        SCOPED_TRACE(end);
        MemoryPlatform os;
        os.failAt = k;
        os.faultCode = 77;
        Observer o = {1};
        job.progressContext = &o;
        RunOutcome out = SplitScenario(os, s, gathered, job, road);
        EXPECT_EQ(out.result, RunResult::OutputNotWritten);
        CheckReport(out, end, "", 77);
        EXPECT_EQ(os.openHandles, 0);
        EXPECT_EQ(os.blocksHeld, 0);
        CheckUnchanged(s, out);
    }
}

const FilterSettings Ascii = {FilterKind::Allowed, true, nullptr, 0, nullptr, 0, 0, nullptr, false, false};
const char SetE9[] = {'\xE9', '\0'};
const FilterSettings SetWithE9 = {FilterKind::Allowed, true, (const uint8_t*)SetE9, 2, nullptr, 0, 0, nullptr, false, false};
const FilterSettings Key = {FilterKind::Substring, false, nullptr, 0, "key", 0, 0, nullptr, false, false};
const FilterSettings Length3To9 = {FilterKind::Length, false, nullptr, 0, nullptr, 3, 9, nullptr, false, false};
const FilterSettings OnlyAbc = {FilterKind::Allowed, false, (const uint8_t*)"abc", 3, nullptr, 0, 0, nullptr, false, false};
// Every record cut and asked, its compiled pattern made in the run.
const FilterSettings KeyOrEnd = {FilterKind::Regex, false, nullptr, 0, nullptr, 0, 0, "K.y|^a|\\xE9$", true, true};
// The same for a list of strings, its set compiled in the run.
const char KeysList[] = "KEY\r\n\r\nggg\xE9\n";
const FilterSettings Keys = {FilterKind::List, false, nullptr, 0, nullptr, 0, 0, nullptr, true, true,
                             (const uint8_t*)KeysList, sizeof KeysList - 1};

std::vector<Scenario> Scenarios()
{
    const std::string input = MixedInput();
    const FilterSettings& ascii = Ascii;
    const FilterSettings& set = SetWithE9;
    const FilterSettings& key = Key;
    const FilterSettings& length = Length3To9;
    Scenario missingMask = {"MaskOut missing, Allowed, chunks of 11", input, ascii, OutputMode::ReWrite, OutputMode::AppEnd, 11};
    missingMask.oldMask = MissingFile;
    Scenario missingBoth = {"both missing, AppEnd and ReWrite, chunks of 8", input, key, OutputMode::AppEnd, OutputMode::ReWrite, 8};
    missingBoth.oldMask = missingBoth.oldNoMask = MissingFile;
    Scenario stream = {"a stream, both ReWrite, Allowed, chunks of 16", input, ascii, OutputMode::ReWrite, OutputMode::ReWrite, 16};
    stream.stream = true;
    Scenario streamAppEnd = {"a stream, AppEnd and None, Length, chunks of 5", input, length, OutputMode::AppEnd, OutputMode::None, 5};
    streamAppEnd.stream = true;
    // A stream whose length is a multiple of the chunk: the last read finds nothing.
    Scenario streamRegex = {"a stream, AppEnd and ReWrite, Regex, chunks of 6", input, KeyOrEnd, OutputMode::AppEnd, OutputMode::ReWrite,
                            6};
    streamRegex.stream = true;
    Scenario streamEven = {"a stream ending on a chunk's end, chunks of 4", "abc\nd\xE9\r\n", set, OutputMode::ReWrite,
                           OutputMode::AppEnd, 4};
    streamEven.stream = true;
    std::vector<Scenario> scenarios = {
        {"both ReWrite, Allowed, chunks of 16", input, ascii, OutputMode::ReWrite, OutputMode::ReWrite, 16},
        {"both AppEnd, Substring, chunks of 16", input, key, OutputMode::AppEnd, OutputMode::AppEnd, 16},
        {"AppEnd and ReWrite, Length, chunks of 7", input, length, OutputMode::AppEnd, OutputMode::ReWrite, 7},
        {"MaskOut None, Substring, chunks of 5", input, key, OutputMode::None, OutputMode::ReWrite, 5},
        {"NoMaskOut None, Allowed with a set, chunks of 9", input, set, OutputMode::ReWrite, OutputMode::None, 9},
        {"NoMaskOut None, AppEnd, Length, chunks of 3", input, length, OutputMode::AppEnd, OutputMode::None, 3},
        {"both None, Substring, chunks of 4", input, key, OutputMode::None, OutputMode::None, 4},
        {"chunks of 1", "ab\r\ncd\n\xE9", ascii, OutputMode::ReWrite, OutputMode::ReWrite, 1},
        {"one chunk, whole input", input, key, OutputMode::ReWrite, OutputMode::AppEnd, 1 << 20},
        {"Allowed without the ASCII range, chunks of 6", input, OnlyAbc, OutputMode::ReWrite, OutputMode::AppEnd, 6},
        missingMask,
        missingBoth,
        stream,
        streamAppEnd,
        streamEven,
    };
    scenarios.push_back({"both ReWrite, Regex, chunks of 16", input, KeyOrEnd, OutputMode::ReWrite, OutputMode::ReWrite, 16});
    scenarios.push_back({"MaskOut None, Regex, chunks of 3", input, KeyOrEnd, OutputMode::None, OutputMode::AppEnd, 3});
    scenarios.push_back(streamRegex);
    Scenario streamList = {"a stream, ReWrite and AppEnd, List, chunks of 7", input, Keys, OutputMode::ReWrite,
                           OutputMode::AppEnd, 7};
    streamList.stream = true;
    scenarios.push_back({"AppEnd and None, List, chunks of 16", input, Keys, OutputMode::AppEnd, OutputMode::None, 16});
    scenarios.push_back(streamList);
    return scenarios;
}

} // namespace

TEST(Faults, EveryCallOfARunFailsOnceAtEveryPoint)
{
    for (Road road : AllRoads)
        for (const Scenario& s : Scenarios())
            for (bool gathered : {false, true})
                FaultEveryCall(s, gathered, road);
}

TEST(Progress, StopAfterEveryCycleLeavesRecordExactPrefixes)
{
    for (Road road : AllRoads)
        for (const Scenario& s : Scenarios())
            for (bool gathered : {false, true})
                StopAfterEveryCycle(s, gathered, road);
}
