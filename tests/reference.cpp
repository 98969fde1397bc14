// The reference model of cutting and filtering: see reference.h.
#include "reference.h"

#include "filter.h"

static bool IsEnd(char c) { return c == '\r' || c == '\n'; }

std::vector<ReferenceRecord> ReferenceCut(const std::string& input)
{
    std::vector<ReferenceRecord> records;
    size_t i = 0;
    while (i < input.size()) {
        size_t textEnd = i;
        while (textEnd < input.size() && !IsEnd(input[textEnd]))
            textEnd++;
        size_t end = textEnd;
        while (end < input.size() && IsEnd(input[end]))
            end++;
        records.push_back({input.substr(i, textEnd - i), input.substr(i, end - i)});
        i = end;
    }
    return records;
}

// One function per rule of the engine's list, each written from the rule's
// definition alone.
static bool ReferenceAllowed(const FilterSettings& f, const std::string& text)
{
    for (unsigned char b : text) {
        if (f.asciiRange && b <= 0x7F)
            continue;
        bool member = false;
        for (uint32_t k = 0; k < f.allowedCount; k++)
            member = member || f.allowedSet[k] == b;
        if (!member)
            return false;
    }
    return true;
}

static bool ReferenceSubstring(const FilterSettings& f, const std::string& text)
{
    std::string searched = text.substr(0, text.find('\0'));
    return searched.find(f.substring) != std::string::npos;
}

static bool ReferenceLength(const FilterSettings& f, const std::string& text)
{
    if (f.minLength && text.size() < f.minLength)
        return false;
    if (f.maxLength && text.size() > f.maxLength)
        return false;
    return true;
}

bool ReferencePasses(const FilterSettings& f, const std::string& text)
{
    // The list names the rules; a rule without a function here does not
    // compile.
#define VENDREL_RULE_CALL(kind, Rule) Reference##kind(f, text)
    VENDREL_WITH_RULE(RuleKind(f.kind));
#undef VENDREL_RULE_CALL
}

void ReferenceSplit(const std::string& input, const FilterSettings& filter, std::string* mask,
                    std::string* noMask)
{
    mask->clear();
    noMask->clear();
    for (const ReferenceRecord& r : ReferenceCut(input))
        (ReferencePasses(filter, r.text) ? mask : noMask)->append(r.whole);
}

bool ReferencePrefixSplit(const std::string& input, uint64_t bytes, const FilterSettings& filter,
                          std::string* mask, std::string* noMask)
{
    mask->clear();
    noMask->clear();
    uint64_t at = 0;
    for (const ReferenceRecord& r : ReferenceCut(input)) {
        if (at == bytes)
            return true;
        (ReferencePasses(filter, r.text) ? mask : noMask)->append(r.whole);
        at += r.whole.size();
    }
    return at == bytes;
}
