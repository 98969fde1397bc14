/*
 * Every call into RE2 (see regex_calls.h). This file is built with
 * exceptions: each entry catches std::bad_alloc from RE2's allocations and
 * answers OutOfMemory (or NoMemory, or a lost answer) instead, so that no
 * exception reaches the engine, which is built without them.
 *
 * The options: logging off (the programs word every refusal themselves),
 * max_mem set to RegexMemory, no captures (only whether a match exists is
 * asked), and ^ and $ at the text's ends only (RE2's default, since the
 * text never holds a line end). UTF-8 or Latin-1, where each byte is one
 * character.
 */
#include "regex_calls.h"

#include <new>
#include <string.h>

#include <atomic>

#include <re2/filtered_re2.h>
#include <re2/re2.h>

#include "tuning.h"

struct RegexProgram {
    RE2 re;
    /* Set by whichever filter worker lost an answer; read once they are done. */
    std::atomic<bool> lostAnswer;
    /* A literal every match holds (RegexLiteral), in lower case; none when 0. */
    uint8_t literal[RegexLiteralMost];
    size_t literalLength;
    RegexProgram(const re2::StringPiece& pattern, const RE2::Options& options)
        : re(pattern, options), lostAnswer(false), literalLength(0)
    {
    }
};

namespace {

RE2::Options OptionsFor(const FilterSettings* settings)
{
    RE2::Options options;
    options.set_log_errors(false);
    options.set_max_mem(RegexMemory);
    options.set_never_capture(true);
    options.set_case_sensitive(!settings->caseInsensitive);
    options.set_encoding(settings->byteCharacters ? RE2::Options::EncodingLatin1 : RE2::Options::EncodingUTF8);
    return options;
}

/* Whether the pattern uses \C, one byte whatever the characters are: in
 * UTF-8 it would match half a character. Escapes are read pairwise; text
 * quoted by \Q...\E is literal. Inside a class RE2 refuses \C itself. */
bool UsesAnyByte(const char* p)
{
    bool quoted = false;
    for (; *p; p++) {
        if (*p != '\\' || !p[1])
            continue;
        if (quoted) {
            if (p[1] == 'E') {
                quoted = false;
                p++;
            }
            continue;
        }
        if (p[1] == 'C')
            return true;
        if (p[1] == 'Q')
            quoted = true;
        p++;
    }
    return false;
}

void Say(char* reason, size_t reasonSize, const char* text, size_t length)
{
    if (!reason || reasonSize == 0)
        return;
    if (length >= reasonSize)
        length = reasonSize - 1;
    memcpy(reason, text, length);
    reason[length] = 0;
}

} // namespace

FilterRefusal CheckRegex(const FilterSettings* settings, char* reason, size_t reasonSize)
{
    try {
        RE2 re(settings->pattern, OptionsFor(settings));
        if (!re.ok()) {
            const std::string& error = re.error();
            Say(reason, reasonSize, error.data(), error.size());
            return FilterRefusal::BadPattern;
        }
    } catch (const std::bad_alloc&) {
        return FilterRefusal::NoMemory;
    }
    if (UsesAnyByte(settings->pattern)) {
        static const char anyByte[] = "\\C (any one byte) is not supported";
        Say(reason, reasonSize, anyByte, sizeof anyByte - 1);
        return FilterRefusal::BadPattern;
    }
    return FilterRefusal::Accepted;
}

namespace {

/* A program of the pattern in a platform block (CompileRegex, CopyRegex). */
RunResult MakeProgram(const re2::StringPiece& pattern, const RE2::Options& options, const Platform* os,
                      RegexProgram** program, uint64_t* missing)
{
    *program = nullptr;
    *missing = sizeof(RegexProgram);
    void* block = os->TakeBlock(os->context, sizeof(RegexProgram));
    if (!block)
        return RunResult::OutOfMemory;
    *missing = (uint64_t)RegexMemory;
    RegexProgram* made = nullptr;
    try {
        made = new (block) RegexProgram(pattern, options);
    } catch (const std::bad_alloc&) {
        os->GiveBlock(os->context, block, sizeof(RegexProgram));
        return RunResult::OutOfMemory;
    }
    /* Only a pattern that CheckFilter accepted comes here; one that does
     * not compile after all has no answer to give. */
    if (!made->re.ok()) {
        made->~RegexProgram();
        os->GiveBlock(os->context, block, sizeof(RegexProgram));
        return RunResult::OutOfMemory;
    }
    *program = made;
    *missing = 0;
    return RunResult::Done;
}

} // namespace

RunResult CompileRegex(const FilterSettings* settings, const Platform* os, RegexProgram** program,
                       uint64_t* missing)
{
    return MakeProgram(settings->pattern, OptionsFor(settings), os, program, missing);
}

RunResult CopyRegex(const RegexProgram* from, const Platform* os, RegexProgram** copy, uint64_t* missing)
{
    RunResult made = MakeProgram(from->re.pattern(), from->re.options(), os, copy, missing);
    if (made == RunResult::Done) {
        memcpy((*copy)->literal, from->literal, from->literalLength);
        (*copy)->literalLength = from->literalLength;
    }
    return made;
}

void FreeRegex(const Platform* os, RegexProgram** program)
{
    if (!*program)
        return;
    (*program)->~RegexProgram();
    os->GiveBlock(os->context, *program, sizeof(RegexProgram));
    *program = nullptr;
}

bool RegexMatches(RegexProgram* program, const uint8_t* text, size_t length)
{
    try {
        return program->re.Match(re2::StringPiece((const char*)text, length), 0, length, RE2::UNANCHORED,
                                 nullptr, 0);
    } catch (const std::bad_alloc&) {
        program->lostAnswer.store(true, std::memory_order_relaxed);
        return false;
    }
}

bool RegexLostAnswer(const RegexProgram* program)
{
    return program && program->lostAnswer.load(std::memory_order_relaxed);
}

/* The required literal (the prefilter). RE2's FilteredRE2 reduces a
 * pattern to an AND-OR tree of lower-cased atoms; an atom is required when
 * the tree fails with every other atom present. Only the atom's bytes that
 * an ASCII-folded search finds wherever a match lies are kept: its ASCII
 * bytes, but neither CR nor LF (no text holds one), and in UTF-8 neither k
 * nor s, whose lower case is also that of K (U+212A) and U+017F. Latin-1 atoms
 * are lowered in A-Z only, so there a case-sensitive pattern keeps its
 * other bytes too. Of those runs the longest is the literal. */
namespace {

/* The longest run of bytes of atom that the search may look for. */
void LongestSearchable(const std::string& atom, const FilterSettings* settings, size_t* from, size_t* length)
{
    *from = 0;
    *length = 0;
    size_t start = 0;
    for (size_t i = 0; i <= atom.size(); i++) {
        bool keep = i < atom.size();
        if (keep) {
            uint8_t b = (uint8_t)atom[i];
            bool ascii = b < 0x80;
            if (b == '\r' || b == '\n')
                keep = false;
            else if (!settings->byteCharacters)
                keep = ascii && b != 'k' && b != 's';
            else if (settings->caseInsensitive)
                keep = ascii;
        }
        if (keep)
            continue;
        if (i - start > *length) {
            *from = start;
            *length = i - start;
        }
        start = i + 1;
    }
}

} // namespace

void FindRegexLiteral(const FilterSettings* settings, RegexProgram* program)
{
    program->literalLength = 0;
    try {
        re2::FilteredRE2 filter(RegexLiteralLeast);
        int id = 0;
        if (filter.Add(settings->pattern, OptionsFor(settings), &id) != RE2::NoError)
            return;
        std::vector<std::string> atoms;
        filter.Compile(&atoms);
        std::vector<int> others, potential;
        for (size_t a = 0; a < atoms.size(); a++) {
            others.clear();
            for (size_t o = 0; o < atoms.size(); o++)
                if (o != a)
                    others.push_back((int)o);
            filter.AllPotentials(others, &potential);
            if (!potential.empty())
                continue; /* the pattern may match without this atom */
            size_t from = 0, length = 0;
            LongestSearchable(atoms[a], settings, &from, &length);
            if (length > RegexLiteralMost)
                length = RegexLiteralMost; /* a part of a required literal is required too */
            if (length >= RegexLiteralLeast && length > program->literalLength) {
                memcpy(program->literal, atoms[a].data() + from, length);
                program->literalLength = length;
            }
        }
    } catch (const std::bad_alloc&) {
        program->literalLength = 0; /* no prefilter: every text is asked */
    }
}

const uint8_t* RegexLiteral(const RegexProgram* program, size_t* length)
{
    *length = program ? program->literalLength : 0;
    return program ? program->literal : nullptr;
}
