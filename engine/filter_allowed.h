/*
 * The Allowed filter's rule: a text passes when every one of its bytes is
 * allowed (bytes 0 to 127 with the ASCII range on, and the set's bytes).
 * Prepare turns that into one table lookup per byte; a text fails
 * at its first refused byte. With the ASCII range on only bytes of 0x80 and
 * above can be refused, so the run looks for those alone (the sparse loop)
 * and cuts just the records around them.
 *
 * Static, like line_ends.h: built once for SSE2 and once for AVX2.
 */
#ifndef VENDREL_ENGINE_FILTER_ALLOWED_H
#define VENDREL_ENGINE_FILTER_ALLOWED_H

#include <string.h>

#include "filter.h"
#include "line_ends.h"

#if defined(__AVX2__)
/* The bytes among the 32 at p that the table refuses, one bit each: a
 * byte's low nibble picks a row of allowed high nibbles, its high nibble
 * the bit in that row, and its top bit which half of the table. */
static inline uint32_t RefusedMask32(const PreparedFilter* f, const uint8_t* p)
{
    const uint8_t* rows = f->allowed.nibbleRows;
    const __m256i rowsLow = _mm256_broadcastsi128_si256(_mm_loadu_si128((const __m128i*)rows));
    const __m256i rowsHigh = _mm256_broadcastsi128_si256(_mm_loadu_si128((const __m128i*)(rows + 16)));
    const __m256i bits = _mm256_setr_epi8(1, 2, 4, 8, 16, 32, 64, (char)128, 1, 2, 4, 8, 16, 32, 64,
                                          (char)128, 1, 2, 4, 8, 16, 32, 64, (char)128, 1, 2, 4, 8, 16,
                                          32, 64, (char)128);
    const __m256i nibble = _mm256_set1_epi8(0x0F);
    __m256i v = _mm256_loadu_si256((const __m256i*)p);
    __m256i low = _mm256_and_si256(v, nibble);
    __m256i high = _mm256_and_si256(_mm256_srli_epi16(v, 4), nibble);
    __m256i row = _mm256_blendv_epi8(_mm256_shuffle_epi8(rowsLow, low),
                                     _mm256_shuffle_epi8(rowsHigh, low), v);
    __m256i bit = _mm256_shuffle_epi8(bits, high);
    return ~(uint32_t)_mm256_movemask_epi8(_mm256_cmpeq_epi8(_mm256_and_si256(row, bit), bit));
}
#endif

/* The bytes of 0x80 and above among the 64 at p, one bit each. */
static inline uint64_t HighMask64(const uint8_t* p)
{
#if defined(__AVX2__)
    return (uint64_t)(uint32_t)_mm256_movemask_epi8(_mm256_loadu_si256((const __m256i*)p)) |
           (uint64_t)(uint32_t)_mm256_movemask_epi8(_mm256_loadu_si256((const __m256i*)(p + 32)))
               << 32;
#elif defined(__SSE2__)
    uint64_t tops = 0;
    for (int k = 0; k < 4; k++)
        tops |= (uint64_t)(uint32_t)_mm_movemask_epi8(_mm_loadu_si128((const __m128i*)(p + 16 * k)))
                << (16 * k);
    return tops;
#else
    uint64_t tops = 0;
    for (int i = 0; i < 64; i++)
        tops |= (uint64_t)(p[i] >> 7) << i;
    return tops;
#endif
}

namespace {

struct AllowedRule {
    static FilterRefusal Check(const FilterSettings* settings, char*, size_t)
    {
        return settings->asciiRange || settings->allowedCount ? FilterRefusal::Accepted
                                                              : FilterRefusal::SetMissing;
    }

    /* One lookup per byte gives the same answers as testing the ASCII range
     * first and then searching the set linearly. */
    static RunResult Prepare(const FilterSettings* settings, const Platform*, PreparedFilter* f)
    {
        AllowedPrepared* a = &f->allowed;
        *a = AllowedPrepared{};
        a->asciiRange = settings->asciiRange;
        if (settings->asciiRange)
            memset(a->table, 1, 0x80);
        for (uint32_t i = 0; i < settings->allowedCount; i++)
            a->table[settings->allowedSet[i]] = 1;
        /* The same table by nibbles, for lookups 32 bytes at a time. */
        for (int b = 0; b < 256; b++)
            if (a->table[b])
                a->nibbleRows[(b >> 7) * 16 + (b & 15)] |= (uint8_t)(1u << ((b >> 4) & 7));
        return RunResult::Done;
    }

    /* The tables are the prepared filter's own. */
    static void Release(const Platform*, PreparedFilter*) {}

    /* The answers need no memory. */
    static bool LostAnswer(const PreparedFilter*) { return false; }

    static constexpr bool searchesCopy = false;

    /* Without the ASCII range most texts could go either way: every record
     * is cut and asked (the dense loop). */
    static constexpr bool findsExceptions = true;
    static bool ExceptionsAreRare(const PreparedFilter* f) { return f->allowed.asciiRange; }

    /* A text passes unless it holds a refused byte. */
    static const bool usual = true;

    /* The first byte in [p, end) that the table refuses, or end. With the
     * ASCII range only bytes of 0x80 and above are looked up. */
    static const uint8_t* NextException(const PreparedFilter* f, const uint8_t* p, const uint8_t* end)
    {
        if (f->allowed.asciiRange) {
            for (; end - p >= 64; p += 64)
                for (uint64_t high = HighMask64(p); high; high &= high - 1) {
                    unsigned at = (unsigned)__builtin_ctzll(high);
                    if (!f->allowed.table[p[at]])
                        return p + at;
                }
        }
        for (; p < end; p++)
            if (!f->allowed.table[*p])
                return p;
        return end;
    }

    /* The exception is one byte: its text goes on from there. */
    static const uint8_t* ExceptionEnd(const PreparedFilter*, const uint8_t* at) { return at; }

    /* A text that holds a refused byte fails. */
    static bool ExceptionPasses(const PreparedFilter*, const uint8_t* /*text*/,
                                const uint8_t* /*at*/, const uint8_t* /*readable*/)
    {
        return false;
    }

    /* Without the ASCII range (the dense loop asks for every record), the
     * AVX2 build looks up 32 bytes a step, the last step overlapping the one
     * before; texts under 32 bytes go by the table (measured against the
     * table alone: bench/designs.md, "Measurements moved out of the code"). */
    static bool Passes(const PreparedFilter* f, const uint8_t* text, size_t length)
    {
#if defined(__AVX2__)
        if (!f->allowed.asciiRange && length >= 32) {
            size_t i = 0;
            for (; i + 32 <= length; i += 32)
                if (RefusedMask32(f, text + i))
                    return false;
            return i == length || RefusedMask32(f, text + length - 32) == 0;
        }
#endif
        return PassesByExceptions<AllowedRule>(f, text, length);
    }
};

} // namespace

#endif
