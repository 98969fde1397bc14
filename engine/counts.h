/*
 * Counting the records of a stretch that the sparse loop hands out whole
 * (outputs.h): past its first record, a record begins exactly where a byte
 * that is neither CR nor LF follows one that is.
 *
 * The starts are summed byte by byte in vector registers (a byte counter
 * per position, folded into 64-bit sums before it can overflow), with no
 * bit mask and no popcount: the SSE2 build has no popcount instruction, and
 * the 32-bit Windows build no 64-bit register either. Static, like
 * line_ends.h, so that the SSE2 and AVX2 builds never stand in for each
 * other.
 */
#ifndef VENDREL_ENGINE_COUNTS_H
#define VENDREL_ENGINE_COUNTS_H

#include <stddef.h>
#include <stdint.h>

#include "line_ends.h"

/* The record starts in (p, end): the bytes after p that are neither CR nor
 * LF and follow a CR or LF byte. */
static inline uint64_t CountRecordStarts(const uint8_t* p, const uint8_t* end)
{
    const uint8_t* const first = p;
    uint64_t starts = 0;
    bool before = false; /* p itself is no start counted here */
#if defined(__AVX2__)
    if (end - p >= 32) {
        const __m256i cr = _mm256_set1_epi8('\r');
        const __m256i lf = _mm256_set1_epi8('\n');
        const __m256i zero = _mm256_setzero_si256();
        __m256i lastEnds = zero; /* the line-end bytes of the 32 before */
        __m256i sums = zero;
        while (end - p >= 32) {
            __m256i counts = zero;
            for (int k = 0; k < 255 && end - p >= 32; k++, p += 32) {
                __m256i v = _mm256_loadu_si256((const __m256i*)p);
                __m256i ends = _mm256_or_si256(_mm256_cmpeq_epi8(v, cr), _mm256_cmpeq_epi8(v, lf));
                /* Byte i: whether byte i - 1 is a line end. */
                __m256i follows = _mm256_alignr_epi8(ends, _mm256_permute2x128_si256(lastEnds, ends, 0x21), 15);
                counts = _mm256_sub_epi8(counts, _mm256_andnot_si256(ends, follows));
                lastEnds = ends;
            }
            sums = _mm256_add_epi64(sums, _mm256_sad_epu8(counts, zero));
        }
        uint64_t lanes[4];
        _mm256_storeu_si256((__m256i*)lanes, sums);
        starts = lanes[0] + lanes[1] + lanes[2] + lanes[3];
        before = IsLineEndByte(p[-1]);
    }
#elif defined(__SSE2__)
    if (end - p >= 16) {
        const __m128i cr = _mm_set1_epi8('\r');
        const __m128i lf = _mm_set1_epi8('\n');
        const __m128i zero = _mm_setzero_si128();
        __m128i lastEnds = zero;
        __m128i sums = zero;
        while (end - p >= 16) {
            __m128i counts = zero;
            for (int k = 0; k < 255 && end - p >= 16; k++, p += 16) {
                __m128i v = _mm_loadu_si128((const __m128i*)p);
                __m128i ends = _mm_or_si128(_mm_cmpeq_epi8(v, cr), _mm_cmpeq_epi8(v, lf));
                __m128i follows = _mm_or_si128(_mm_slli_si128(ends, 1), _mm_srli_si128(lastEnds, 15));
                counts = _mm_sub_epi8(counts, _mm_andnot_si128(ends, follows));
                lastEnds = ends;
            }
            sums = _mm_add_epi64(sums, _mm_sad_epu8(counts, zero));
        }
        uint64_t lanes[2];
        _mm_storeu_si128((__m128i*)lanes, sums);
        starts = lanes[0] + lanes[1];
        before = IsLineEndByte(p[-1]);
    }
#endif
    /* The last bytes from the 64 that end the stretch, those counted
     * already masked off (the first of the 64 never is a fresh one). */
    if (p < end && end - first >= 64) {
        uint64_t ends = LineEndMask(end - 64, 64);
        uint64_t fresh = ~0ull << (64 - (unsigned)(end - p));
        return starts + (uint64_t)__builtin_popcountll(~ends & ends << 1 & fresh);
    }
    for (; p < end; p++) {
        bool isEnd = IsLineEndByte(*p);
        starts += !isEnd && before;
        before = isEnd;
    }
    return starts;
}

#endif
