// The benchmark's helper program.
//   vendrel_bench_tool corpus SIZE SEED mixed|cr|log PATH
//       writes exactly SIZE bytes of the synthetic text (corpus.h); the last
//       line is cut short if need be, and the file always ends with a line end.
//   vendrel_bench_tool check INPUT A B
//       exit 0 when INPUT is an interleaving of A and B, line by line, each in
//       order (a line ends at each CR or LF byte): what a split must produce.
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <fcntl.h>
#include <unistd.h>

#include <string>

#include "corpus.h"

namespace {

int Corpus(unsigned long long size, unsigned long long seed, LineEnds ends, bool log, const char* path)
{
    FILE* f = fopen(path, "wb");
    if (!f)
        return 2;
    CorpusWriter writer(seed, ends);
    LogWriter logs(seed);
    std::string block;
    unsigned long long done = 0;
    const char lineEnd = ends == LineEnds::LoneCr ? '\r' : '\n';
    while (done < size) {
        block.clear();
        if (log)
            logs.Lines(&block, 1 << 20);
        else
            writer.Lines(&block, 1 << 20);
        if (block.size() > size - done) {
            block.resize((size_t)(size - done));
            block.back() = lineEnd;
        }
        if (fwrite(block.data(), 1, block.size(), f) != block.size())
            return 3;
        done += block.size();
    }
    return fclose(f) == 0 ? 0 : 3;
}

struct Mapped {
    const char* p = nullptr;
    size_t n = 0;
    bool Open(const char* path)
    {
        int fd = open(path, O_RDONLY);
        struct stat st;
        if (fd < 0 || fstat(fd, &st) != 0)
            return false;
        n = (size_t)st.st_size;
        if (n) {
            void* m = mmap(nullptr, n, PROT_READ, MAP_PRIVATE, fd, 0);
            if (m == MAP_FAILED)
                return false;
            p = (const char*)m;
        }
        close(fd);
        return true;
    }
};

size_t LineLength(const char* p, size_t left)
{
    for (size_t i = 0; i < left; i++)
        if (p[i] == '\r' || p[i] == '\n')
            return i + 1;
    return left;
}

// Greedy merge. Two outputs of a line tool never both offer the same next
// line (the same line gets the same answer), and Vendrel's records continue
// in the output they started in, so preferring the output taken last is
// enough to follow either kind.
int Check(const char* inputPath, const char* aPath, const char* bPath)
{
    Mapped in, out[2];
    if (!in.Open(inputPath) || !out[0].Open(aPath) || !out[1].Open(bPath))
        return 2;
    size_t at = 0, pos[2] = {0, 0};
    int last = 0;
    while (at < in.n) {
        size_t n = LineLength(in.p + at, in.n - at);
        bool taken = false;
        for (int k : {last, 1 - last}) {
            if (out[k].n - pos[k] >= n && memcmp(out[k].p + pos[k], in.p + at, n) == 0) {
                pos[k] += n;
                last = k;
                taken = true;
                break;
            }
        }
        if (!taken) {
            fprintf(stderr, "mismatch at input byte %zu\n", at);
            return 1;
        }
        at += n;
    }
    if (pos[0] != out[0].n || pos[1] != out[1].n) {
        fprintf(stderr, "outputs hold bytes beyond the input\n");
        return 1;
    }
    return 0;
}

} // namespace

int main(int argc, char** argv)
{
    if (argc == 6 && strcmp(argv[1], "corpus") == 0)
        return Corpus(strtoull(argv[2], nullptr, 0), strtoull(argv[3], nullptr, 0),
                      strcmp(argv[4], "cr") == 0 ? LineEnds::LoneCr : LineEnds::Mixed,
                      strcmp(argv[4], "log") == 0, argv[5]);
    if (argc == 5 && strcmp(argv[1], "check") == 0)
        return Check(argv[2], argv[3], argv[4]);
    fprintf(stderr, "usage: vendrel_bench_tool corpus SIZE SEED mixed|cr|log PATH\n"
                    "       vendrel_bench_tool check INPUT A B\n");
    return 2;
}
