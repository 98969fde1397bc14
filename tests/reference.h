// A deliberately plain model of what a run must produce: cut the whole input
// into records at once, apply the filter byte by byte, concatenate. The
// engine's chunks, carries, buffers and scans must never change its answer.
#ifndef VENDREL_TESTS_REFERENCE_H
#define VENDREL_TESTS_REFERENCE_H

#include <string>
#include <vector>

#include "vendrel.h"

struct ReferenceRecord {
    std::string text;
    std::string whole; // text and line end
};

std::vector<ReferenceRecord> ReferenceCut(const std::string& input);
bool ReferencePasses(const FilterSettings& filter, const std::string& text);
void ReferenceSplit(const std::string& input, const FilterSettings& filter, std::string* mask,
                    std::string* noMask);
// The split of the whole input's records that lie in its first `bytes`
// bytes; false when a record of the input crosses that point.
bool ReferencePrefixSplit(const std::string& input, uint64_t bytes, const FilterSettings& filter,
                          std::string* mask, std::string* noMask);

// The split of the records that begin in [start, end) of the input (a record
// begins at offset 0 or at a byte other than CR and LF that follows one),
// each whole, however far it runs past end.
void ReferenceRangeSplit(const std::string& input, uint64_t start, uint64_t end, const FilterSettings& filter,
                         std::string* mask, std::string* noMask);

// The records and bytes of each output after a run over the input's first
// `bytes` bytes (whole records), as the run's report counts them.
void ReferenceCounts(const std::string& input, uint64_t bytes, const FilterSettings& filter,
                     RunReport::Count* mask, RunReport::Count* noMask);

#endif
