/*
 * A filter's lifecycle: its settings checked, prepared and given back, each
 * by the rule of its kind; and the string length that the Substring rule
 * takes of its pattern. The answer for one text and FindSubstring, which
 * the run never calls, are in filter_routines.cpp.
 */
#include "filter.h"

#include <string.h>

#include "filter_allowed.h"
#include "filter_length.h"
#include "filter_list.h"
#include "filter_regex.h"
#include "filter_substring.h"

FilterRefusal CheckFilter(const FilterSettings* settings, char* reason, size_t reasonSize)
{
    if (reason && reasonSize)
        reason[0] = 0;
    if (RuleKind(settings->kind) != settings->kind)
        return FilterRefusal::SetMissing; /* no rule of the list is asked for */
#define VENDREL_RULE_CALL(kind, Rule) Rule::Check(settings, reason, reasonSize)
    VENDREL_WITH_RULE(settings->kind);
#undef VENDREL_RULE_CALL
}

RunResult PrepareFilter(const FilterSettings* settings, const Platform* os, PreparedFilter* filter)
{
    filter->kind = settings->kind;
    filter->missingBlock = 0;
#define VENDREL_RULE_CALL(kind, Rule) Rule::Prepare(settings, os, filter)
    VENDREL_WITH_RULE(RuleKind(settings->kind));
#undef VENDREL_RULE_CALL
}

void ReleaseFilter(const Platform* os, PreparedFilter* filter)
{
#define VENDREL_RULE_CALL(kind, Rule) Rule::Release(os, filter)
    VENDREL_WITH_RULE(RuleKind(filter->kind));
#undef VENDREL_RULE_CALL
}

uint32_t StringLength(const char* string)
{
    /* libc's strlen reads whole aligned words and so never crosses into an
     * unreadable page; it gives the same count as a byte-wise scan. */
    return (uint32_t)strlen(string);
}
