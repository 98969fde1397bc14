// Differential fuzzing of a whole routing run on the in-memory platform.
//
// The first bytes choose the job: filter and its settings, both output
// modes, a chunk limit from 1 byte up, a read piece, buffered or gathered
// writes, a file or a stream (size unknown) as input, outputs that exist or
// are missing, the inline road or helper threads (on helpers that run
// in a fixed order, eager or late, or on two processors), and optionally one platform call to
// fail or cut short; the rest is the input. A clean run must give exactly the reference's split
// (behind the old bytes for AppEnd), the records must together be the
// input, and everything taken must be given back. With a fault the result
// must follow from the failed call and, unless it is Done, every output
// must be exactly as it was before the run, with no new file left.
// A run stopped by its progress observer must hold exactly the records of
// the input's first bytes that the observer was told about. Each input is
// also cut at a few points picked from its hash, and the ranges between
// them must each hold the records that begin in them and together the
// whole run's; one of them runs again with a fault or a stop.
#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <utility>
#include <vector>

#include "filter_workers.h"
#include "run_harness.h"
#include "memory_platform.h"
#include "platform.h"
#include "reference.h"
#include "vendrel.h"

namespace {

struct Reader {
    const uint8_t* p;
    size_t left;
    uint8_t Byte()
    {
        if (!left)
            return 0;
        left--;
        return *p++;
    }
    uint32_t Word() { return Byte() | (uint32_t)Byte() << 8; }
};

[[noreturn]] void Fail(const char* what, const std::string& detail = "")
{
    fprintf(stderr, "routing_fuzz: %s %s\n", what, detail.c_str());
    abort();
}

// What the outputs hold before each run of the current input (MissingFile:
// no such file), and that input's read piece (0: one read of all the free
// space per cycle) and whether it is a stream.
std::string OldMask, OldNoMask;
size_t readPiece;
bool stream;
// The road of every run of the current input: the inline road, or
// helpers that run in a fixed order (real threads would
// make a run's calls differ from one try to the next).
Road road;

RunOutcome Split(MemoryPlatform& os, const RoutingJob& job, const std::string& input, size_t chunkLimit,
                 bool gathered)
{
    os.SetReadPiece(readPiece);
    UseRoad(os, road);
    os.files["in"].stream = stream;
    RunOutcome out = SplitInMemory(os, job, input, chunkLimit, gathered, OldMask, OldNoMask);
    if (!out.gaveAllBack)
        Fail("a handle was left open or a block was not given back");
    return out;
}

// A missing output's old bytes, for the records to follow.
std::string Old(const std::string& old) { return old == MissingFile ? "" : old; }

// An output after a clean or stopped run.
std::string Expected(OutputMode mode, const std::string& old, const std::string& records)
{
    return mode == OutputMode::None ? old : ExpectedOutput(mode, Old(old), records);
}

void CheckUnchanged(const RoutingJob& job, const RunOutcome& out)
{
    if (const char* problem = FailedRunOutputProblem(job.maskOutMode, out.maskOpened, out.mask, OldMask))
        Fail("MaskOut after a failed run", problem);
    if (const char* problem = FailedRunOutputProblem(job.noMaskOutMode, out.noMaskOpened, out.noMask, OldNoMask))
        Fail("NoMaskOut after a failed run", problem);
    if (!out.leftOver.empty())
        Fail("a failed run left a file", out.leftOver);
}

// The progress observer: counts its calls, remembers what it was last
// told, and says stop on call stopAt.
struct Stopper {
    long stopAt = -1;
    long calls = 0;
    uint64_t last = 0;
    static bool Tell(void* context, uint64_t consumed, uint64_t size)
    {
        Stopper* s = (Stopper*)context;
        if (consumed < s->last || consumed >= size || (stream && size != UnknownSize))
            Fail("the observer was told bytes out of order or beyond the input");
        s->calls++;
        s->last = consumed;
        return s->calls != s->stopAt;
    }
};

// The report counts each output's records and bytes as the reference cuts
// the input's first `bytes` bytes (a None output's too).
bool CountsAreRight(const RunReport& report, const std::string& input, uint64_t bytes, const FilterSettings& filter)
{
    RunReport::Count mask, noMask;
    ReferenceCounts(input, bytes, filter, &mask, &noMask);
    return report.maskOut.records == mask.records && report.maskOut.bytes == mask.bytes &&
           report.noMaskOut.records == noMask.records && report.noMaskOut.bytes == noMask.bytes;
}

// Stopped after cycle stopAt (of the `cycles` a clean run tells), the run
// reports Stopped and each output holds exactly the records of the first
// bytes it was told about.
void CheckStop(RoutingJob job, const std::string& input, size_t chunkLimit, bool gathered, long stopAt,
               long cycles)
{
    if (stopAt > cycles)
        return;
    Stopper stopper;
    stopper.stopAt = stopAt;
    job.progressContext = &stopper;
    MemoryPlatform os;
    RunOutcome out = Split(os, job, input, chunkLimit, gathered);
    if (out.result != RunResult::Stopped || stopper.calls != stopAt)
        Fail("a stop was not obeyed", std::to_string((uint32_t)out.result));
    std::string mask, noMask;
    if (!ReferencePrefixSplit(input, stopper.last, job.filter, &mask, &noMask))
        Fail("the observer was told a point inside a record", std::to_string(stopper.last));
    if (out.mask != Expected(job.maskOutMode, OldMask, mask) ||
        out.noMask != Expected(job.noMaskOutMode, OldNoMask, noMask) || !out.leftOver.empty())
        Fail("a stopped run's outputs are no record-exact prefix");
    if (!CountsAreRight(out.report, input, stopper.last, job.filter))
        Fail("a stopped run's counts are not its prefix's");
}

// A pattern of the reference's grammar, one piece per byte: an atom, maybe
// in a group with a second one, maybe repeated, maybe after a "|".
std::string PatternFrom(const std::string& bytes)
{
    static const char* const atoms[] = {"a", "b", "x", "\\x00", "\\xE9", ".", "[ab]", "[^a]", "[a-x]", "^", "$"};
    static const char* const repeats[] = {"", "*", "+", "?"};
    const size_t count = sizeof atoms / sizeof atoms[0];
    std::string pattern;
    for (unsigned char b : bytes) {
        if ((b & 0x80) && !pattern.empty())
            pattern += '|';
        std::string atom = atoms[b % count];
        if (b & 0x40)
            atom = "(" + atom + "|" + atoms[(b >> 3) % count] + ")";
        else if (atom == "^" || atom == "$")
            b &= 0xCF; // an anchor alone is not repeated
        pattern += atom + repeats[(b >> 4) & 3];
    }
    return pattern.empty() ? "a" : pattern;
}

// A generator of the ranges' cut points and faults (splitmix64), seeded
// by the whole fuzz input, so that its bytes keep their meaning above.
uint64_t NextRandom(uint64_t* state)
{
    uint64_t z = (*state += 0x9E3779B97F4A7C15ull);
    z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9ull;
    z = (z ^ (z >> 27)) * 0x94D049BB133111EBull;
    return z ^ (z >> 31);
}

uint64_t Seed(const uint8_t* data, size_t size)
{
    uint64_t h = 0xCBF29CE484222325ull; /* FNV-1a */
    for (size_t i = 0; i < size; i++)
        h = (h ^ data[i]) * 0x100000001B3ull;
    return h;
}

// Where the first record at or after `from` begins (the size if none does).
size_t FirstRecordStart(const std::string& input, uint64_t from)
{
    auto end = [&](size_t at) { return input[at] == '\r' || input[at] == '\n'; };
    for (size_t at = (size_t)from; at < input.size(); at++)
        if (at == 0 || (!end(at) && end(at - 1)))
            return at;
    return input.size();
}

// An output after a clean ranged run, given what it held before (an AppEnd
// output of a chain holds the ranges before it).
std::string ExpectedAfter(OutputMode mode, const std::string& before, const std::string& records)
{
    if (mode == OutputMode::None)
        return before;
    return mode == OutputMode::ReWrite ? records : Old(before) + records;
}

// Ranges: a stream cannot be ranged (BadFile, nothing changed). Otherwise
// the input is cut at a few random points (inside line-end runs and long
// lines as they fall) and each range [c_i, c_i+1) run in turn, AppEnd
// outputs chained onto the range before: each range holds the records that
// begin in it, and together they are the whole run's. Then one range runs
// again with one of its calls failing, or stopped after a cycle.
void CheckRanges(const RoutingJob& whole, const std::string& input, size_t chunkLimit, bool gathered,
                 uint64_t seed)
{
    RoutingJob job = whole;
    job.progress = nullptr;
    job.ranged = true;
    if (stream) {
        job.rangeStart = 0;
        job.rangeEnd = UnknownSize;
        MemoryPlatform os;
        RunOutcome out = Split(os, job, input, chunkLimit, gathered);
        if (out.result != RunResult::BadFile || out.maskOpened || out.noMaskOpened)
            Fail("a ranged stream was not refused before its outputs");
        CheckUnchanged(job, out);
        return;
    }
    const uint64_t size = input.size();
    std::vector<uint64_t> cuts = {0};
    for (uint64_t n = NextRandom(&seed) % 5; n > 0 && size > 1; n--)
        cuts.push_back(1 + NextRandom(&seed) % (size - 1));
    std::sort(cuts.begin(), cuts.end());
    cuts.erase(std::unique(cuts.begin(), cuts.end()), cuts.end());
    // The last range ends at the size, at the input's end, or past both.
    const uint64_t lastEnd[] = {size, UnknownSize, size + 1 + NextRandom(&seed) % 9};
    cuts.push_back(lastEnd[NextRandom(&seed) % 3]);

    std::string mask, noMask, joinedMask, joinedNoMask;
    std::string beforeMask = OldMask, beforeNoMask = OldNoMask;
    for (size_t i = 0; i + 1 < cuts.size(); i++) {
        job.rangeStart = cuts[i];
        job.rangeEnd = cuts[i + 1];
        MemoryPlatform os;
        os.SetReadPiece(readPiece);
        UseRoad(os, road);
        RunOutcome out = SplitInMemory(os, job, input, chunkLimit, gathered, beforeMask, beforeNoMask);
        if (!out.gaveAllBack)
            Fail("a ranged run left a handle open or a block taken");
        ReferenceRangeSplit(input, job.rangeStart, job.rangeEnd, job.filter, &mask, &noMask);
        const std::string range = std::to_string(job.rangeStart) + "," + std::to_string(job.rangeEnd);
        if (out.result != RunResult::Done || !out.leftOver.empty())
            Fail("a clean ranged run failed", range);
        if (out.mask != ExpectedAfter(job.maskOutMode, beforeMask, mask) ||
            out.noMask != ExpectedAfter(job.noMaskOutMode, beforeNoMask, noMask))
            Fail("a range's outputs are not the records that begin in it", range);
        joinedMask += mask;
        joinedNoMask += noMask;
        if (job.maskOutMode == OutputMode::AppEnd)
            beforeMask = out.mask;
        if (job.noMaskOutMode == OutputMode::AppEnd)
            beforeNoMask = out.noMask;
    }
    ReferenceSplit(input, job.filter, &mask, &noMask);
    if (joinedMask != mask || joinedNoMask != noMask)
        Fail("the ranges' records joined are not the whole run's");

    // One range once more, with one fault or a stop.
    const size_t pick = (size_t)(NextRandom(&seed) % (cuts.size() - 1));
    job.rangeStart = cuts[pick];
    job.rangeEnd = cuts[pick + 1];
    ReferenceRangeSplit(input, job.rangeStart, job.rangeEnd, job.filter, &mask, &noMask);
    MemoryPlatform clean;
    Stopper told;
    job.progress = Stopper::Tell;
    job.progressContext = &told;
    RunOutcome ok = Split(clean, job, input, chunkLimit, gathered);
    if (ok.result != RunResult::Done)
        Fail("a clean ranged run failed");
    const long k = (long)(NextRandom(&seed) % (uint64_t)(clean.calls + told.calls + 1));
    if (k == 0)
        return;
    if (k > clean.calls) {
        // Stopped: the records of the range's first bytes it was told about.
        Stopper stopper;
        stopper.stopAt = k - clean.calls;
        job.progressContext = &stopper;
        MemoryPlatform os;
        RunOutcome out = Split(os, job, input, chunkLimit, gathered);
        std::string prefixMask, prefixNoMask;
        const std::string bytes = input.substr(FirstRecordStart(input, job.rangeStart), mask.size() + noMask.size());
        if (out.result != RunResult::Stopped || stopper.calls != stopper.stopAt ||
            !ReferencePrefixSplit(bytes, stopper.last, job.filter, &prefixMask, &prefixNoMask) ||
            out.mask != Expected(job.maskOutMode, OldMask, prefixMask) ||
            out.noMask != Expected(job.noMaskOutMode, OldNoMask, prefixNoMask) || !out.leftOver.empty())
            Fail("a stopped range's outputs are no record-exact prefix of its records");
        return;
    }
    const std::string call = clean.callLog[(size_t)k - 1];
    const bool shortCall = (NextRandom(&seed) & 1) && (call == "Read" || StartsWith(call, "Write"));
    MemoryPlatform os;
    os.failAt = k;
    os.shortInsteadOfFail = shortCall;
    os.faultCode = 9;
    Stopper faultedTold;
    job.progressContext = &faultedTold;
    RunOutcome out = Split(os, job, input, chunkLimit, gathered);
    RunResult expected = RunResult::Done;
    if (!ExpectedFor(call, &expected))
        Fail("unknown call", call);
    if (out.result != expected)
        Fail("wrong result for a fault in a ranged run at", call + " -> " + std::to_string((uint32_t)out.result));
    if (out.result == RunResult::Done) {
        if (out.mask != ok.mask || out.noMask != ok.noMask || !out.leftOver.empty())
            Fail("a ranged run that reports Done lost bytes");
        return;
    }
    CheckUnchanged(job, out);
    RunStep step = RunStep::None;
    FileRole role = FileRole::None;
    bool known = ExpectedReportFor(call, k >= 2 ? clean.callLog[(size_t)k - 2] : "", &step, &role);
    if (shortCall && step == RunStep::Read)
        step = RunStep::None, role = FileRole::None;
    if (!known || out.report.step != step || out.report.role != role ||
        out.report.systemCode != (shortCall ? 0 : 9))
        Fail("the report of a ranged run does not name the failed call", call);
}

// A list of a few strings from the parameter's bytes: pieces that fold or
// nearly do, a NUL, a character of two bytes in UTF-8 (one in bytes mode),
// and the line ends that part the strings (CR LF, a lone CR, empty lines).
std::string ListFrom(const std::string& bytes, bool byteCharacters)
{
    static const char* const pieces[] = {"a", "A", "b", "x", "\xE9", "\xC9", "", "\n", "\r\n", "\r", "\n\n"};
    const size_t count = sizeof pieces / sizeof pieces[0];
    std::string list;
    for (unsigned char b : bytes) {
        std::string piece = pieces[b % count];
        if (piece.empty())
            piece.assign(1, '\0');
        else if (!byteCharacters && (piece == "\xE9" || piece == "\xC9"))
            piece = piece == "\xE9" ? "\xC3\xA9" : "\xC3\x89";
        list += piece;
    }
    return list;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    Reader r = {data, size};
    const uint8_t flags = r.Byte();
    const bool gathered = flags & 0x80;
    stream = flags & 0x08;
    road = !(flags & 0x40) ? Road::Inline : flags & 0x01 ? Road::EagerThreads : Road::LateThreads;
    // A costly filter's records are shared out among its workers in ranges
    // of 1 to 8 bytes and up, so that these short inputs are cut into many.
    routing::UseFilterRangesOf((size_t)1 << ((flags >> 1) & 3));
    OldMask = flags & 0x10 ? MissingFile : "OLD-M\n";
    OldNoMask = flags & 0x20 ? MissingFile : "OLD-N\r";
    const OutputMode maskMode = (OutputMode)(r.Byte() % 3);
    const OutputMode noMaskMode = (OutputMode)(r.Byte() % 3);
    const uint32_t limitWord = r.Word();
    // Mostly tiny chunks; the top bit asks for the programs' own 64 MiB.
    const size_t chunkLimit = limitWord & 0x8000 ? MaxChunkSize : 1 + limitWord % 300;
    // Reads of a few bytes at most, as the Linux layer's pieces are to its
    // chunk, or (0) one read of all the free space.
    readPiece = (limitWord >> 10) & 0x1F;
    const size_t paramLength = r.Byte() % 9;
    std::string param;
    for (size_t i = 0; i < paramLength; i++)
        param += (char)r.Byte();
    const uint32_t minWord = r.Word();
    const uint32_t minLength = minWord % 400, maxLength = r.Word() % 400;
    const uint32_t faultWord = r.Word();
    const std::string input((const char*)r.p, r.left);

    // Only settings that the programs let through reach a run.
    FilterSettings filter = {};
    std::string substring;
    switch (flags % 3) {
    case 0:
        filter.kind = FilterKind::Allowed;
        filter.asciiRange = flags & 4;
        filter.allowedSet = (const uint8_t*)param.data();
        filter.allowedCount = (uint32_t)param.size();
        if (!filter.asciiRange && filter.allowedCount == 0)
            filter.asciiRange = true;
        break;
    case 1:
        filter.kind = FilterKind::Substring;
        substring = param.substr(0, param.find('\0'));
        if (substring.empty())
            substring = "a";
        filter.substring = substring.c_str();
        filter.caseInsensitive = minWord & 0x2000;
        break;
    default:
        filter.kind = FilterKind::Length;
        filter.minLength = minLength;
        filter.maxLength = maxLength;
        if (filter.minLength == 0 && filter.maxLength == 0)
            filter.minLength = 1;
        if (filter.maxLength != 0 && filter.minLength > filter.maxLength)
            std::swap(filter.minLength, filter.maxLength);
        break;
    }
    // A quarter of the inputs take a regular expression instead, from a
    // small grammar over the parameter's bytes.
    std::string pattern;
    if ((minWord & 0xC000) == 0xC000) {
        filter = FilterSettings{};
        filter.kind = FilterKind::Regex;
        filter.caseInsensitive = minWord & 0x2000;
        filter.byteCharacters = minWord & 0x1000;
        pattern = PatternFrom(param);
        filter.pattern = pattern.c_str();
        if (CheckFilter(&filter, nullptr, 0) != FilterRefusal::Accepted)
            Fail("the grammar made a pattern that does not compile", pattern);
    }
    // And a quarter a list of strings.
    std::string list;
    if ((minWord & 0xC000) == 0x8000) {
        filter = FilterSettings{};
        filter.kind = FilterKind::List;
        filter.caseInsensitive = minWord & 0x2000;
        filter.byteCharacters = minWord & 0x1000;
        list = ListFrom(param, filter.byteCharacters);
        filter.list = (const uint8_t*)list.data();
        filter.listLength = list.size();
        if (CheckFilter(&filter, nullptr, 0) != FilterRefusal::Accepted)
            Fail("the pieces made a list that is refused", list);
    }
    // The clean run counts the cycles it tells the observer about.
    Stopper told;
    const RoutingJob job = {"in", "mask", maskMode, "nomask", noMaskMode, filter, Stopper::Tell, &told};

    MemoryPlatform clean;
    RunOutcome ok = Split(clean, job, input, chunkLimit, gathered);
    if (input.empty()) {
        // A stream's emptiness shows only once its outputs are open.
        if (ok.result != RunResult::EmptyFile || (!stream && (ok.maskOpened || ok.noMaskOpened)))
            Fail("an empty input must open no output");
        CheckUnchanged(job, ok);
        return 0;
    }
    if (ok.result != RunResult::Done)
        Fail("a clean run failed", std::to_string((uint32_t)ok.result));

    std::string mask, noMask, whole;
    ReferenceSplit(input, filter, &mask, &noMask);
    for (const ReferenceRecord& rec : ReferenceCut(input))
        whole += rec.whole;
    if (whole != input || mask.size() + noMask.size() != input.size())
        Fail("the reference's records are not the input");
    if (ok.mask != Expected(maskMode, OldMask, mask))
        Fail("MaskOut differs from the reference");
    if (ok.noMask != Expected(noMaskMode, OldNoMask, noMask))
        Fail("NoMaskOut differs from the reference");
    if (!CountsAreRight(ok.report, input, input.size(), filter))
        Fail("the report's counts differ from the reference");
    if (!ok.leftOver.empty())
        Fail("a clean run left a file", ok.leftOver);
    if ((maskMode == OutputMode::None && ok.maskOpened) || (noMaskMode == OutputMode::None && ok.noMaskOpened))
        Fail("a None output was opened");

    CheckRanges(job, input, chunkLimit, gathered, Seed(data, size));

    // One fault: call k of the same run fails (or, bit 15, comes up short);
    // a k past the run's calls stops it instead, after cycle k - calls.
    const long k = (long)(faultWord & 0x7FFF);
    if (k > clean.calls) {
        CheckStop(job, input, chunkLimit, gathered, k - clean.calls, told.calls);
        return 0;
    }
    if (k == 0)
        return 0;
    const std::string call = clean.callLog[(size_t)k - 1];
    // A stream's short read is its end, not a fault.
    const bool shortCall = (faultWord & 0x8000) && ((call == "Read" && !stream) || StartsWith(call, "Write"));
    MemoryPlatform os;
    os.failAt = k;
    os.shortInsteadOfFail = shortCall;
    os.faultCode = 7;
    Stopper faultedTold;
    RoutingJob faulted = job;
    faulted.progressContext = &faultedTold;
    RunOutcome out = Split(os, faulted, input, chunkLimit, gathered);
    RunResult expected = RunResult::Done;
    if (!ExpectedFor(call, &expected))
        Fail("unknown call", call);
    if (out.result != expected)
        Fail("wrong result for a fault at", call + " -> " + std::to_string((uint32_t)out.result));
    for (size_t i = (size_t)k; i < os.callLog.size(); i++)
        if (!StartsWith(os.callLog[i], "EndOutput drop") && os.callLog[i] != "Close in")
            Fail("the run went on after a fault with", os.callLog[i]);
    if (out.result == RunResult::Done) {
        if (out.mask != ok.mask || out.noMask != ok.noMask || !out.leftOver.empty())
            Fail("a run that reports Done lost bytes");
        if (out.report.step != RunStep::None)
            Fail("a Done run's report names a failure");
    } else {
        CheckUnchanged(job, out);
        // The report names the failed call, with its code unless it was
        // short; a short read failed no call and names none.
        RunStep step = RunStep::None;
        FileRole role = FileRole::None;
        const std::string before = k >= 2 ? clean.callLog[(size_t)k - 2] : "";
        bool known = ExpectedReportFor(call, before, &step, &role);
        if (shortCall && step == RunStep::Read)
            step = RunStep::None, role = FileRole::None;
        if (!known || out.report.step != step || out.report.role != role ||
            out.report.systemCode != (shortCall ? 0 : 7))
            Fail("the report does not name the failed call", call);
    }
    return 0;
}
