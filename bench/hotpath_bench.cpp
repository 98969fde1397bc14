// The in-memory hot path, without the file system: the CR/LF scan, the
// filters over every record, and whole runs on a platform that reads from
// memory and throws the outputs away. Bytes per second are of the input.
//   build/native/bench/hotpath_bench [--benchmark_filter=...]
#include <benchmark/benchmark.h>

#include <stdlib.h>
#include <string.h>

#include <string>

#include "corpus.h"
#include "filter.h"
#include "line_ends.h"
#include "platform.h"
#include "vendrel.h"

namespace {

const std::string& Text(LineEnds ends)
{
    // 64 MiB: one full chunk, far beyond the caches, as in a real run.
    static std::string mixed, cr;
    std::string& s = ends == LineEnds::Mixed ? mixed : cr;
    if (s.empty()) {
        CorpusWriter writer(1, ends);
        writer.Lines(&s, 64u << 20);
    }
    return s;
}

const uint8_t highSet[] = {0xC3, 0xA9, 0xBC, 0};

/* The printable ASCII bytes, as `/A-` with them gives. */
const uint8_t* PrintableSet()
{
    static uint8_t set[0x5f];
    for (int b = 0x20; b < 0x7f; b++)
        set[b - 0x20] = (uint8_t)b;
    return set;
}

FilterSettings Settings(int which)
{
    switch (which) {
    case 0: return {FilterKind::Allowed, true, nullptr, 0, nullptr, 0, 0, nullptr, false, false};
    case 1: return {FilterKind::Allowed, true, highSet, 4, nullptr, 0, 0, nullptr, false, false};
    case 2: return {FilterKind::Substring, false, nullptr, 0, "the", 0, 0, nullptr, false, false};
    case 3: return {FilterKind::Substring, false, nullptr, 0, "quartzite", 0, 0, nullptr, false, false};
    case 5: return {FilterKind::Allowed, false, PrintableSet(), 0x5f, nullptr, 0, 0, nullptr, false, false};
    default: return {FilterKind::Length, false, nullptr, 0, nullptr, 40, 120, nullptr, false, false};
    }
}
const char* const settingNames[] = {"ascii", "ascii+set", "substring-frequent",
                                    "substring-rare", "length", "printable set"};

template <const uint8_t* (*Find)(const uint8_t*, const uint8_t*)>
void Cut(benchmark::State& state)
{
    const std::string& s = Text(state.range(0) ? LineEnds::LoneCr : LineEnds::Mixed);
    const uint8_t* begin = (const uint8_t*)s.data();
    const uint8_t* end = begin + s.size();
    for (auto _ : state) {
        size_t records = 0;
        for (const uint8_t* p = begin; p < end; records++) {
            p = Find(p, end);
            while (p < end && IsLineEndByte(*p))
                p++;
        }
        benchmark::DoNotOptimize(records);
    }
    state.SetBytesProcessed((int64_t)state.iterations() * (int64_t)s.size());
}
BENCHMARK_TEMPLATE(Cut, FindLineEnd)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond);
BENCHMARK_TEMPLATE(Cut, FindLineEndPlain)->Arg(0)->Unit(benchmark::kMillisecond);

// The filter over every record's text, cut as a run cuts.
void Filter(benchmark::State& state)
{
    const std::string& s = Text(LineEnds::Mixed);
    FilterSettings settings = Settings((int)state.range(0));
    Platform blocks = {};
    blocks.TakeBlock = [](void*, size_t size) { return malloc(size); };
    blocks.GiveBlock = [](void*, void* block, size_t) { free(block); };
    PreparedFilter f;
    if (PrepareFilter(&settings, &blocks, &f) != RunResult::Done)
        state.SkipWithError("the filter could not be prepared");
    std::string search(s.size() + 1, '\0');
    const uint8_t* begin = (const uint8_t*)s.data();
    const uint8_t* end = begin + s.size();
    for (auto _ : state) {
        size_t passed = 0;
        for (const uint8_t* p = begin; p < end;) {
            const uint8_t* t = FindLineEnd(p, end);
            passed += PassesFilter(&f, p, (size_t)(t - p), (uint8_t*)&search[0], search.size());
            p = t;
            while (p < end && IsLineEndByte(*p))
                p++;
        }
        benchmark::DoNotOptimize(passed);
    }
    ReleaseFilter(&blocks, &f);
    state.SetLabel(settingNames[state.range(0)]);
    state.SetBytesProcessed((int64_t)state.iterations() * (int64_t)s.size());
}
BENCHMARK(Filter)->DenseRange(0, 5)->Unit(benchmark::kMillisecond);

// A whole run: input read from memory, outputs counted and dropped.
struct MemoryRun {
    const std::string* input;
    size_t at;
    uint64_t written;
};

bool OpenIn(void* c, const char*, FileHandle* f)
{
    ((MemoryRun*)c)->at = 0;
    *f = (FileHandle)(intptr_t)1;
    return true;
}
bool OpenOut(void*, const char* path, OutputMode, FileHandle* f)
{
    *f = (FileHandle)(intptr_t)(path[0] == 'm' ? 2 : 3);
    return true;
}
bool Size(void* c, FileHandle, uint64_t* size)
{
    *size = ((MemoryRun*)c)->input->size();
    return true;
}
bool Seek(void*, FileHandle) { return true; }
bool Empty(void*, FileHandle) { return true; }
bool Read(void* c, FileHandle, void* buffer, size_t count, size_t* got)
{
    MemoryRun* m = (MemoryRun*)c;
    memcpy(buffer, m->input->data() + m->at, count);
    m->at += count;
    *got = count;
    return true;
}
bool Write(void* c, FileHandle, const void*, size_t count, size_t* written)
{
    ((MemoryRun*)c)->written += count;
    *written = count;
    return true;
}
bool Gather(void* c, FileHandle, const WritePiece* pieces, size_t count, size_t* written)
{
    size_t n = 0;
    for (size_t i = 0; i < count; i++)
        n += pieces[i].count;
    ((MemoryRun*)c)->written += n;
    *written = n;
    return true;
}
bool Close(void*, FileHandle) { return true; }
bool End(void*, FileHandle, OutputEnd) { return true; }
// Blocks are kept from one iteration to the next, so that a run's cost is
// measured without the page faults of fresh memory (a real run pays those
// once per block, not once per chunk).
struct Pool {
    void* block[8];
    size_t size[8];
    int count;
} pool;
void* Take(void*, size_t size)
{
    for (int i = 0; i < pool.count; i++)
        if (pool.size[i] == size) {
            void* b = pool.block[i];
            pool.block[i] = pool.block[--pool.count];
            pool.size[i] = pool.size[pool.count];
            return b;
        }
    void* b = malloc(size);
    if (b)
        memset(b, 0, size);
    return b;
}
void Give(void*, void* block, size_t size)
{
    if (pool.count == 8) {
        free(block);
        return;
    }
    pool.block[pool.count] = block;
    pool.size[pool.count++] = size;
}

// range(1): 1 writes as the system layer does (gathered, straight from the
// chunk), 0 copies into the output buffers (platforms without it).
void Run(benchmark::State& state)
{
    MemoryRun m = {&Text(LineEnds::Mixed), 0, 0};
    const Platform os = {
        .context = &m,
        .OpenInput = OpenIn,
        .OpenOutput = OpenOut,
        .FileSize = Size,
        .SeekToEnd = Seek,
        .Read = Read,
        .Write = Write,
        .Close = Close,
        .TakeBlock = Take,
        .GiveBlock = Give,
        .EmptyOutput = Empty,
        .WriteGather = state.range(1) ? Gather : nullptr,
        .readPiece = 0,
        .EndOutput = End,
        .threads = nullptr, /* the cut alone, on this thread */
        .LastError = nullptr,
        .ReportTo = nullptr,
        .OutputRole = nullptr,
    };
    RoutingJob job = {"in", "mask", OutputMode::ReWrite, "nomask", OutputMode::ReWrite, Settings((int)state.range(0)), nullptr, nullptr};
    for (auto _ : state) {
        m.written = 0;
        if (RunRoutingJobWith(&job, &os, MaxChunkSize) != RunResult::Done ||
            m.written != m.input->size())
            state.SkipWithError("the run failed or lost bytes");
    }
    state.SetLabel(settingNames[state.range(0)]);
    state.SetBytesProcessed((int64_t)state.iterations() * (int64_t)m.input->size());
}
BENCHMARK(Run)->ArgsProduct({{0, 1, 2, 3, 4, 5}, {1, 0}})->Unit(benchmark::kMillisecond);

} // namespace

BENCHMARK_MAIN();
