// The benchmark's synthetic text, reproducible from a seed: lines of 0 to
// 200 bytes made of words (some lines empty), mostly LF with some CR LF (or
// only lone CRs), mostly ASCII with a few bytes of 0x80 and above.
//
// What the filters see in it, so that the benchmark's cases mean something:
// - "the" is frequent (about two lines in three hold it), "quartzite" rare
//   (about one line in 2,500);
// - about 4 % of the non-empty lines hold a two-byte UTF-8 letter (C3 A9 or
//   C3 BC), about 0.5 % a lone Latin-1 0xE9: the ASCII range alone fails
//   both, the set C3 A9 BC lets the UTF-8 ones pass.
#ifndef VENDREL_BENCH_CORPUS_H
#define VENDREL_BENCH_CORPUS_H

#include <stddef.h>
#include <stdint.h>

#include <string>

enum class LineEnds { Mixed, LoneCr };

class CorpusWriter {
public:
    CorpusWriter(uint64_t seed, LineEnds ends) : state_(seed * 0x9E3779B97F4A7C15ull + 1), ends_(ends) {}

    // Appends whole lines to out until it holds at least `want` more bytes;
    // the last line may run past `want` (at most one line of 202 bytes).
    void Lines(std::string* out, size_t want)
    {
        size_t stop = out->size() + want;
        while (out->size() < stop)
            Line(out);
    }

private:
    uint64_t Next()
    {
        // splitmix64: fast, and the same sequence on every system.
        uint64_t z = (state_ += 0x9E3779B97F4A7C15ull);
        z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9ull;
        z = (z ^ (z >> 27)) * 0x94D049BB133111EBull;
        return z ^ (z >> 31);
    }
    uint32_t Below(uint32_t n) { return (uint32_t)((Next() >> 32) * n >> 32); }

    void Line(std::string* out)
    {
        static const char* const words[] = {
            "the",   "of",    "and",   "to",     "in",     "is",    "that",  "it",
            "was",   "for",   "on",    "are",    "as",     "with",  "his",   "they",
            "at",    "be",    "this",  "from",   "have",   "or",    "by",    "one",
            "had",   "not",   "but",   "what",   "all",    "were",  "when",  "we",
            "there", "can",   "an",    "your",   "which",  "their", "said",  "if",
            "do",    "will",  "each",  "about",  "how",    "up",    "out",   "them",
            "record","line",  "byte",  "filter", "output", "input", "chunk", "buffer",
            "42",    "1999",  "x-ray", "(note)", "e.g.",   "cafe",  "mode",  "split",
        };
        uint32_t length = Below(8) == 0 ? 0 : Below(201);
        size_t start = out->size();
        while (out->size() - start < length) {
            const char* w = Below(4000 * 12) == 0 ? "quartzite" : words[Below(64)];
            out->append(w);
            out->push_back(Below(16) == 0 ? '\t' : ' ');
        }
        out->resize(start + length);
        if (length >= 4) {
            uint32_t pick = Below(1000);
            size_t at = start + Below(length - 2);
            if (pick < 40) {
                (*out)[at] = (char)0xC3;
                (*out)[at + 1] = (char)(pick < 20 ? 0xA9 : 0xBC);
            } else if (pick < 45) {
                (*out)[at] = (char)0xE9;
            }
        }
        if (ends_ == LineEnds::LoneCr)
            out->push_back('\r');
        else if (Below(10) == 0)
            out->append("\r\n");
        else
            out->push_back('\n');
    }

    uint64_t state_;
    LineEnds ends_;
};

#endif
