/*
 * The filter routines that the run itself never calls, kept for whoever
 * asks about one text at a time (the filter tests, the hot-path benchmark):
 * PassesFilter, one record's answer, and FindSubstring, the positional
 * search the Substring filter is defined by. Both go through the rules'
 * files (filter_allowed.h, filter_substring.h, filter_length.h, filter_regex.h, filter_list.h), so they
 * answer exactly as the run's cutting loops do.
 */
#include <string.h>

#include "filter.h"
#include "filter_allowed.h"
#include "filter_length.h"
#include "filter_list.h"
#include "filter_regex.h"
#include "filter_substring.h"

namespace {

template <class Rule>
bool PassesAs(const PreparedFilter* filter, const uint8_t* text, size_t length, uint8_t* searchBuffer,
              size_t searchSize)
{
    if constexpr (Rule::searchesCopy) {
        if (length >= searchSize)
            return false;
        /* The search copy: the text as a NUL-terminated string. */
        memcpy(searchBuffer, text, length);
        searchBuffer[length] = 0;
        return Rule::Passes(filter, searchBuffer, length);
    }
    return Rule::Passes(filter, text, length);
}

} // namespace

bool PassesFilter(const PreparedFilter* filter, const uint8_t* text, size_t length,
                  uint8_t* searchBuffer, size_t searchSize)
{
#define VENDREL_RULE_CALL(kind, Rule) PassesAs<Rule>(filter, text, length, searchBuffer, searchSize)
    VENDREL_WITH_RULE(RuleKind(filter->kind));
#undef VENDREL_RULE_CALL
}

int32_t FindSubstring(int32_t start, const char* text, const char* pattern)
{
    int32_t textLength = (int32_t)StringLength(text);
    int32_t patternLength = (int32_t)StringLength(pattern);
    if (start < 1)
        return -2;
    if (patternLength >= textLength)
        return -1;
    int32_t lastOffset = textLength - patternLength;
    if (start - 1 > lastOffset)
        return -2;
    if (patternLength == 0)
        return start; /* no caller passes one: it occurs where the search starts */
    /* The Substring rule's own search: the leftmost occurrence that lies
     * wholly inside the text, from the start on. */
    const uint8_t* base = (const uint8_t*)text;
    const uint8_t* end = base + textLength;
    const uint8_t* at = FindPattern(base + (start - 1), end, (const uint8_t*)pattern, (size_t)patternLength);
    return at == end ? 0 : (int32_t)(at - base) + 1;
}
