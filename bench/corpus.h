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

// splitmix64: fast, and the same sequence on every system.
class SplitMix {
public:
    explicit SplitMix(uint64_t state) : state_(state) {}
    uint64_t Next()
    {
        uint64_t z = (state_ += 0x9E3779B97F4A7C15ull);
        z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9ull;
        z = (z ^ (z >> 27)) * 0x94D049BB133111EBull;
        return z ^ (z >> 31);
    }
    // A number below n, from the high bits.
    uint32_t Below(uint32_t n) { return (uint32_t)((Next() >> 32) * n >> 32); }

private:
    uint64_t state_;
};

class CorpusWriter {
public:
    CorpusWriter(uint64_t seed, LineEnds ends) : random_(seed * 0x9E3779B97F4A7C15ull + 1), ends_(ends) {}

    // Appends whole lines to out until it holds at least `want` more bytes;
    // the last line may run past `want` (at most one line of 202 bytes).
    void Lines(std::string* out, size_t want)
    {
        size_t stop = out->size() + want;
        while (out->size() < stop)
            Line(out);
    }

private:
    uint32_t Below(uint32_t n) { return random_.Below(n); }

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

    SplitMix random_;
    LineEnds ends_;
};

// Log-like lines for the pattern filters, LF only (so that grep and
// ripgrep, which keep a CR in the line, split them as Vendrel does):
//   LEVEL 2027-01-02 06:12:33.123 [worker-7] component: words ...
// of 50 to 200 bytes. About one line in 45 starts with ERROR and one in 200
// with FATAL; 2 % end with "failed", 1.5 % hold "timeout", 1 % "refused",
// 0.7 % "denied", 1 % a number like 555-0142 and 2 % "Warning" or
// "warning". All ASCII.
class LogWriter {
public:
    explicit LogWriter(uint64_t seed) : random_(seed * 0x9E3779B97F4A7C15ull + 7) {}

    void Lines(std::string* out, size_t want)
    {
        size_t stop = out->size() + want;
        while (out->size() < stop)
            Line(out);
    }

private:
    uint32_t Below(uint32_t n) { return random_.Below(n); }

    void Number(std::string* out, uint32_t value, int digits)
    {
        char b[12];
        for (int i = digits - 1; i >= 0; i--, value /= 10)
            b[i] = (char)('0' + value % 10);
        out->append(b, (size_t)digits);
    }

    void Line(std::string* out)
    {
        static const char* const words[] = {
            "request", "served",  "user",    "session", "opened", "closed",  "cache",  "miss",
            "hit",     "retry",   "queue",   "length",  "bytes",  "sent",    "to",     "from",
            "upstream", "client", "id=4711", "ms",      "in",     "the",     "job",    "done",
            "commit",  "rollback", "lock",   "held",    "by",     "pool",    "slot",   "ok",
        };
        static const char* const parts[] = {"auth", "db", "http", "cache", "queue", "billing", "sched", "mail"};
        uint32_t level = Below(1000);
        out->append(level < 5 ? "FATAL " : level < 27 ? "ERROR " : level < 72 ? "WARN " : level < 152 ? "DEBUG " : "INFO ");
        out->append("2027-01-02 ");
        uint32_t ms = Below(86400000);
        Number(out, ms / 3600000, 2);
        out->push_back(':');
        Number(out, ms / 60000 % 60, 2);
        out->push_back(':');
        Number(out, ms / 1000 % 60, 2);
        out->push_back('.');
        Number(out, ms % 1000, 3);
        out->append(" [worker-");
        Number(out, Below(16), 2);
        out->append("] ");
        out->append(parts[Below(8)]);
        out->append(":");
        for (uint32_t n = 3 + Below(16); n > 0; n--) {
            out->push_back(' ');
            uint32_t pick = Below(10000);
            if (pick < 15)
                out->append("timeout");
            else if (pick < 25)
                out->append("refused");
            else if (pick < 32)
                out->append("denied");
            else if (pick < 42) {
                Number(out, 100 + Below(900), 3);
                out->push_back('-');
                Number(out, Below(10000), 4);
            } else if (pick < 52)
                out->append(pick < 47 ? "Warning" : "warning");
            else
                out->append(words[Below(32)]);
        }
        if (Below(50) == 0)
            out->append(" failed");
        out->push_back('\n');
    }

    SplitMix random_;
};

#endif
