// Differential fuzzing of Vendrel_c's command line: the input, cut at NUL
// bytes, is the argument list. A plain model of the grammar and of the
// exit codes decides, argument by argument, what must happen; the parser
// must refuse the same argument with the same code, or accept the whole
// line and leave exactly the model's settings in the job. The number parser
// is checked on its own too, against an oracle that reads numbers another
// way.
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <algorithm>
#include <string>
#include <vector>

#include "options.h"
#include "platform.h"

namespace {

[[noreturn]] void Fail(const char* what, const std::string& detail)
{
    fprintf(stderr, "options_fuzz: %s [%s]\n", what, detail.c_str());
    abort();
}

struct Model {
    std::string input = "input.txt", mask = "mask.txt", noMask = "nomask.txt";
    OutputMode maskMode = OutputMode::ReWrite, noMaskMode = OutputMode::ReWrite;
    FilterKind kind = FilterKind::Allowed;
    bool ascii = true;
    std::string text; // the Allowed set, the Substring text or the pattern; empty = none
    uint32_t min = 0, max = 0;
    bool fold = false, bytes = false; // the last /C+ or /C-, /U- or /U+, whatever the filter
    std::string list;                 // /F=: the list file's path
    ProgressChoice progress = ProgressOnTerminal;
    bool summary = false;
    bool ranged = false;
    uint64_t rangeStart = 0, rangeEnd = 0;
};

const int Accepted = -1;

bool IsLetter(char c, char upper) { return c == upper || c == (char)(upper + 32); }

// The value of the decimal digits at p, worked out on their text rather
// than by accumulating: without its leading zeros, a number of more than
// ten digits, or of ten above "4294967295", is past the largest bound and
// saturates there (2^32 must not wrap to "no bound"); any other fits.
uint32_t DecimalOracle(const char* p)
{
    std::string digits;
    for (; *p >= '0' && *p <= '9'; p++)
        if (!digits.empty() || *p != '0')
            digits += *p;
    const std::string largest = "4294967295";
    if (digits.size() > largest.size() || (digits.size() == largest.size() && digits > largest))
        return 0xFFFFFFFFu;
    return digits.empty() ? 0 : (uint32_t)strtoull(digits.c_str(), nullptr, 10);
}

// A 64-bit offset read on its text: digits, at least one, and not past
// "18446744073709551615" once leading zeros are gone. Sets *length to the
// digits' count.
bool OffsetOracle(const char* p, size_t* length, uint64_t* value)
{
    size_t n = 0;
    while (p[n] >= '0' && p[n] <= '9')
        n++;
    *length = n;
    if (n == 0)
        return false;
    std::string digits(p, n);
    digits.erase(0, std::min(digits.find_first_not_of('0'), digits.size()));
    const std::string largest = "18446744073709551615";
    if (digits.size() > largest.size() || (digits.size() == largest.size() && digits > largest))
        return false;
    *value = digits.empty() ? 0 : strtoull(digits.c_str(), nullptr, 10);
    return true;
}

// The code of a refused argument: the byte's value, or 1 where there is no
// byte or it is a control byte (its code would read as a run result).
int ByteOr1(char c) { return (uint8_t)c >= 0x20 ? (uint8_t)c : 1; }

int Apply(Model& m, const std::string& arg)
{
    const char* a = arg.c_str();
    if (a[0] != '/' && a[0] != '-')
        return 1;
    const char letter = a[1];
    if (!letter)
        return 1;
    std::string* path = IsLetter(letter, 'I')   ? &m.input
                        : IsLetter(letter, 'M') ? &m.mask
                        : IsLetter(letter, 'N') ? &m.noMask
                                                : nullptr;
    if (path) {
        if (a[2] != '=')
            return ByteOr1(letter);
        *path = a + 3;
        return Accepted;
    }
    if (IsLetter(letter, 'S')) {
        if (a[2] != '=' || !a[3])
            return ByteOr1(letter);
        m.kind = FilterKind::Substring;
        m.text = a + 3;
        return Accepted;
    }
    if (IsLetter(letter, 'E')) {
        if (a[2] != '=' || !a[3])
            return ByteOr1(letter);
        m.kind = FilterKind::Regex;
        m.text = a + 3;
        return Accepted;
    }
    if (IsLetter(letter, 'F')) {
        if (a[2] != '=' || !a[3])
            return ByteOr1(letter);
        m.kind = FilterKind::List;
        m.list = a + 3;
        return Accepted;
    }
    if (IsLetter(letter, 'P')) {
        if (a[2] != '+' && a[2] != '-')
            return 1;
        m.progress = a[2] == '+' ? ProgressAlways : ProgressNever;
        return Accepted;
    }
    if (IsLetter(letter, 'V')) {
        m.summary = true;
        return Accepted;
    }
    if (IsLetter(letter, 'R')) {
        // "=start,end" or "=start,", both 64-bit decimals, start <= end
        if (a[2] != '=')
            return 1;
        size_t n = 0;
        uint64_t start = 0, end = UnknownSize;
        if (!OffsetOracle(a + 3, &n, &start) || a[3 + n] != ',')
            return 1;
        const char* e = a + 3 + n + 1;
        if (*e) {
            if (!OffsetOracle(e, &n, &end) || e[n])
                return 1;
        }
        if (start > end)
            return 1;
        m.ranged = true;
        m.rangeStart = start;
        m.rangeEnd = end;
        return Accepted;
    }
    if (IsLetter(letter, 'C') || IsLetter(letter, 'U')) {
        if (a[2] != '+' && a[2] != '-')
            return 1;
        if (IsLetter(letter, 'C'))
            m.fold = a[2] == '+';
        else
            m.bytes = a[2] == '-';
        return Accepted;
    }
    if (IsLetter(letter, 'A')) {
        if (a[2] != '+' && a[2] != '-')
            return 1;
        m.kind = FilterKind::Allowed;
        m.ascii = a[2] == '+';
        m.text = a + 3;
        return Accepted;
    }
    if (IsLetter(letter, 'L')) {
        if (IsLetter(a[2], 'N'))
            m.min = DecimalOracle(a + 3);
        else if (IsLetter(a[2], 'X'))
            m.max = DecimalOracle(a + 3);
        else
            return ByteOr1(a[2]);
        m.kind = FilterKind::Length;
        return Accepted;
    }
    if (IsLetter(letter, 'O')) {
        OutputMode* mode = IsLetter(a[2], 'M') ? &m.maskMode : IsLetter(a[2], 'N') ? &m.noMaskMode : nullptr;
        if (!mode)
            return ByteOr1(a[2]);
        if (IsLetter(a[3], 'R'))
            *mode = OutputMode::ReWrite;
        else if (IsLetter(a[3], 'A'))
            *mode = OutputMode::AppEnd;
        else if (IsLetter(a[3], 'N'))
            *mode = OutputMode::None;
        else
            return ByteOr1(a[3]);
        return Accepted;
    }
    return ByteOr1(letter);
}

int Check(const Model& m)
{
    switch (m.kind) {
    case FilterKind::Allowed:
        return m.text.empty() && !m.ascii ? 1 : 0;
    case FilterKind::Length:
        return (m.max != 0 && m.min > m.max) || (m.min == 0 && m.max == 0) ? 1 : 0;
    case FilterKind::Substring:
        return 0; // /S= refuses an empty text before this
    case FilterKind::Regex: {
        // Whether a pattern compiles is the engine's to say (its own tests
        // hold RE2's reasons); the command line must pass it exactly.
        FilterSettings f = {};
        f.kind = FilterKind::Regex;
        f.pattern = m.text.c_str();
        f.caseInsensitive = m.fold;
        f.byteCharacters = m.bytes;
        FilterRefusal r = CheckFilter(&f, nullptr, 0);
        return r == FilterRefusal::Accepted ? 0 : r == FilterRefusal::NoMemory ? 7 : 1;
    }
    case FilterKind::List:
        return 0; // the list is read after the command line, by the program
    }
    return 1;
}

std::string Describe(const std::vector<std::string>& args)
{
    std::string s;
    for (const std::string& a : args) {
        s += '"';
        for (unsigned char c : a) {
            char hex[8];
            snprintf(hex, sizeof hex, c >= 0x20 && c < 0x7F ? "%c" : "\\x%02X", c);
            s += hex;
        }
        s += "\" ";
    }
    return s;
}

// The real number parser at every start of a run of digits in the argument
// (and at its end, where there is none), against the oracle.
void CheckDecimals(const std::string& arg)
{
    const char* a = arg.c_str();
    for (size_t k = 0; k <= arg.size(); k++) {
        const bool digit = a[k] >= '0' && a[k] <= '9';
        const bool starts = k == arg.size() || (digit && (k == 0 || a[k - 1] < '0' || a[k - 1] > '9'));
        if (!starts)
            continue;
        const uint32_t got = ParseDecimal(a + k), expected = DecimalOracle(a + k);
        if (got != expected)
            Fail(("ParseDecimal gave " + std::to_string(got) + ", expected " + std::to_string(expected)).c_str(),
                 Describe({arg.substr(k)}));
    }
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    std::vector<std::string> args;
    size_t start = 0;
    for (size_t i = 0; i <= size && args.size() < 64; i++) {
        if (i == size || data[i] == 0) {
            if (i > start || i < size)
                args.emplace_back((const char*)data + start, i - start);
            start = i + 1;
        }
    }

    Model model;
    CommandLineSettings settings;
    StartSettings(&settings);
    for (const std::string& arg : args) {
        CheckDecimals(arg);
        const int expected = Apply(model, arg);
        ArgumentUse use;
        const uint32_t byteCount = (uint32_t)arg.size() + 1;
        const int32_t got = ParseArgument(&settings, arg.c_str(), byteCount, &use);
        if (expected == Accepted) {
            if (got != ArgumentAccepted)
                Fail("an accepted argument was refused", Describe(args) + "at " + Describe({arg}));
            continue;
        }
        // Only the low 8 bits are fixed for an argument of 255 bytes or more;
        // STILL_ACTIVE (259) would tell a parent polling it that it still runs.
        const bool same = byteCount < 256 ? got == expected : (got & 0xFF) == expected && got != 0;
        if (got == ArgumentAccepted || !same || got == 259)
            Fail(("refusal code " + std::to_string(got) + ", expected " + std::to_string(expected)).c_str(),
                 Describe(args) + "at " + Describe({arg}));
        return 0;
    }

    const uint32_t expected = (uint32_t)Check(model);
    const uint32_t got = CheckFilterParameters(&settings);
    if (got != expected)
        Fail(("filter check " + std::to_string(got) + ", expected " + std::to_string(expected)).c_str(),
             Describe(args));
    if (got)
        return 0;

    const RoutingJob& job = settings.job;
    const FilterSettings& f = job.filter;
    bool same = model.input == job.inputPath && model.mask == job.maskOutPath &&
                model.noMask == job.noMaskOutPath && model.maskMode == job.maskOutMode &&
                model.noMaskMode == job.noMaskOutMode && model.kind == f.kind &&
                model.fold == f.caseInsensitive && model.bytes == f.byteCharacters &&
                model.progress == settings.progress && model.summary == settings.summary &&
                model.ranged == job.ranged;
    if (model.ranged)
        same = same && model.rangeStart == job.rangeStart && model.rangeEnd == job.rangeEnd;
    switch (model.kind) {
    case FilterKind::Allowed:
        same = same && model.ascii == f.asciiRange;
        if (model.text.empty())
            same = same && f.allowedCount == 0;
        else // the set's terminating NUL is one of its members
            same = same && f.allowedCount == model.text.size() + 1 &&
                   memcmp(f.allowedSet, model.text.c_str(), f.allowedCount) == 0;
        break;
    case FilterKind::Substring:
        same = same && f.substring && model.text == f.substring;
        break;
    case FilterKind::Length:
        same = same && model.min == f.minLength && model.max == f.maxLength;
        break;
    case FilterKind::Regex:
        same = same && f.pattern && model.text == f.pattern;
        break;
    case FilterKind::List:
        same = same && settings.listPath && model.list == settings.listPath;
        break;
    }
    if (!same)
        Fail("the job differs from the model's settings", Describe(args));
    return 0;
}
