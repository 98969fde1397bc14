// The filters and string routines on their own.
#include <gtest/gtest.h>

#include <random>
#include <string>

#include "filter.h"
#include "filter_settings.h"
#include "line_ends.h"
#include "memory_platform.h"
#include "reference.h"

namespace {

// One text's answer from a filter prepared through the platform and given
// back after: nothing the preparation took may stay.
bool Passes(const FilterSettings& settings, const std::string& text)
{
    MemoryPlatform memory;
    PreparedFilter f;
    EXPECT_EQ(PrepareFilter(&settings, memory.Get(), &f), RunResult::Done);
    std::string search(text.size() + 1, '?');
    bool passes = PassesFilter(&f, (const uint8_t*)text.data(), text.size(), (uint8_t*)&search[0],
                               search.size());
    ReleaseFilter(memory.Get(), &f);
    EXPECT_EQ(memory.blocksHeld, 0);
    return passes;
}

} // namespace

TEST(CheckFilter, RefusesEachBrokenRule)
{
    static const uint8_t xyz[] = {'x', 'y', 'z'};
    struct Case {
        const char* name;
        FilterSettings settings;
        FilterRefusal expected;
    } cases[] = {
        {"Allowed: ASCII range", {FilterKind::Allowed, true, nullptr, 0, nullptr, 0, 0, nullptr, false, false}, FilterRefusal::Accepted},
        {"Allowed: a set", {FilterKind::Allowed, false, xyz, 3, nullptr, 0, 0, nullptr, false, false}, FilterRefusal::Accepted},
        {"Allowed: both", {FilterKind::Allowed, true, xyz, 3, nullptr, 0, 0, nullptr, false, false}, FilterRefusal::Accepted},
        {"Allowed: neither", {FilterKind::Allowed, false, xyz, 0, nullptr, 0, 0, nullptr, false, false}, FilterRefusal::SetMissing},
        {"Allowed: neither, other rules' settings", {FilterKind::Allowed, false, nullptr, 0, "abc", 3, 5, nullptr, false, false},
         FilterRefusal::SetMissing},
        {"Substring: a text", {FilterKind::Substring, false, nullptr, 0, "abc", 0, 0, nullptr, false, false}, FilterRefusal::Accepted},
        {"Substring: one byte", {FilterKind::Substring, false, nullptr, 0, "\n", 0, 0, nullptr, false, false}, FilterRefusal::Accepted},
        {"Substring: empty", {FilterKind::Substring, true, xyz, 3, "", 0, 0, nullptr, false, false}, FilterRefusal::TextMissing},
        {"Substring: none", {FilterKind::Substring, true, nullptr, 0, nullptr, 1, 0, nullptr, false, false}, FilterRefusal::TextMissing},
        {"Length: minimum", {FilterKind::Length, false, nullptr, 0, nullptr, 1, 0, nullptr, false, false}, FilterRefusal::Accepted},
        {"Length: maximum", {FilterKind::Length, false, nullptr, 0, nullptr, 0, 1, nullptr, false, false}, FilterRefusal::Accepted},
        {"Length: equal bounds", {FilterKind::Length, false, nullptr, 0, nullptr, 7, 7, nullptr, false, false}, FilterRefusal::Accepted},
        {"Length: the largest bounds", {FilterKind::Length, false, nullptr, 0, nullptr, 0xFFFFFFFFu, 0xFFFFFFFFu, nullptr, false, false},
         FilterRefusal::Accepted},
        {"Length: minimum above no maximum", {FilterKind::Length, false, nullptr, 0, nullptr, 9, 0, nullptr, false, false},
         FilterRefusal::Accepted},
        {"Length: no bound", {FilterKind::Length, true, xyz, 3, "abc", 0, 0, nullptr, false, false}, FilterRefusal::BoundMissing},
        {"Length: minimum above the maximum", {FilterKind::Length, false, nullptr, 0, nullptr, 8, 7, nullptr, false, false},
         FilterRefusal::BoundsReversed},
        {"Length: minimum far above", {FilterKind::Length, false, nullptr, 0, nullptr, 0xFFFFFFFFu, 1, nullptr, false, false},
         FilterRefusal::BoundsReversed},
    };
    for (const Case& c : cases) {
        char reason[16] = "left over";
        EXPECT_EQ(CheckFilter(&c.settings, reason, sizeof reason), c.expected) << c.name;
        EXPECT_STREQ(reason, "") << c.name << ": no rule says why yet";
        EXPECT_EQ(CheckFilter(&c.settings, nullptr, 0), c.expected) << c.name << ", without a reason";
    }
    // A kind outside the list has no rule that could accept it.
    const FilterSettings unknown = {(FilterKind)5, true, xyz, 3, "abc", 1, 2, "abc", false, false};
    EXPECT_NE(CheckFilter(&unknown, nullptr, 0), FilterRefusal::Accepted);
}


// Each refusal of a pattern before the run, with the reason the programs
// quote: RE2's, or ours for \C.
TEST(CheckFilter, RefusesBadPatternsWithTheirReason)
{
    struct Case {
        const char* name;
        FilterSettings settings;
        FilterRefusal expected;
        const char* reason;
    } cases[] = {
        {"an alternation", RegexOf("ERROR|FATAL"), FilterRefusal::Accepted, ""},
        {"no pattern", RegexOf(nullptr), FilterRefusal::PatternMissing, ""},
        {"an empty pattern", RegexOf(""), FilterRefusal::PatternMissing, ""},
        {"an open group", RegexOf("("), FilterRefusal::BadPattern, "missing ): ("},
        {"an open class", RegexOf("a[b"), FilterRefusal::BadPattern, "missing ]: [b"},
        {"a back-reference", RegexOf("(a)\\1"), FilterRefusal::BadPattern, "invalid escape sequence: \\1"},
        {"look-ahead", RegexOf("a(?=b)"), FilterRefusal::BadPattern, "invalid perl operator: (?="},
        {"\\C", RegexOf("a\\Cb"), FilterRefusal::BadPattern, "\\C (any one byte) is not supported"},
        {"\\C in bytes too", RegexOf("\\C", false, true), FilterRefusal::BadPattern,
         "\\C (any one byte) is not supported"},
        {"a backslash and C", RegexOf("\\\\C"), FilterRefusal::Accepted, ""},
        {"\\C quoted by \\Q...\\E", RegexOf("\\Q\\C\\E"), FilterRefusal::Accepted, ""},
        {"\\C after \\Q...\\E", RegexOf("\\Qa\\E\\C"), FilterRefusal::BadPattern, "\\C (any one byte) is not supported"},
        {"\\C in a class", RegexOf("[\\C]"), FilterRefusal::BadPattern, "invalid escape sequence: \\C"},
        {"a byte that is no UTF-8", RegexOf("caf\xE9"), FilterRefusal::BadPattern, "invalid UTF-8"},
        {"the same byte in bytes", RegexOf("caf\xE9", false, true), FilterRefusal::Accepted, ""},
        {"too large for the memory limit", RegexOf("\\pL{1000}"), FilterRefusal::BadPattern,
         "pattern too large - compile failed"},
        {"too many repetitions", RegexOf("(a{9}){200}"), FilterRefusal::BadPattern, "invalid repetition size: {200}"},
    };
    for (const Case& c : cases) {
        char reason[128] = "left over";
        EXPECT_EQ(CheckFilter(&c.settings, reason, sizeof reason), c.expected) << c.name;
        EXPECT_STREQ(reason, c.reason) << c.name;
        EXPECT_EQ(CheckFilter(&c.settings, nullptr, 0), c.expected) << c.name << ", without a reason";
    }
    // A reason longer than the room is cut, and still ends.
    const FilterSettings open = RegexOf("(");
    char small[8];
    EXPECT_EQ(CheckFilter(&open, small, sizeof small), FilterRefusal::BadPattern);
    EXPECT_STREQ(small, "missing");
}

// The compiled pattern's and the list's objects are blocks of the
// platform's, had inside the run: without one Prepare fails with nothing
// held, and Release is harmless after that, on a zeroed filter and twice.
TEST(PrepareFilter, PatternsAndListsTakeTheirProgramsFromThePlatform)
{
    const struct Case {
        const char* name;
        FilterSettings settings;
        bool asksText;   /* the text "a" is asked once prepared */
        bool passesText; /* and its answer */
    } cases[] = {
        {"a pattern", RegexOf("a+b"), false, false},
        {"a list", ListOf("a\nb\n"), true, true},
        {"a list of no string", ListOf(""), true, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        MemoryPlatform failing;
        failing.failAt = 1;
        PreparedFilter f = {};
        EXPECT_EQ(PrepareFilter(&c.settings, failing.Get(), &f), RunResult::OutOfMemory);
        EXPECT_EQ(failing.blocksHeld, 0);
        EXPECT_GT(f.missingBlock, 0u);
        ReleaseFilter(failing.Get(), &f);
        ReleaseFilter(failing.Get(), &f);

        MemoryPlatform memory;
        PreparedFilter zeroed = {};
        zeroed.kind = c.settings.kind;
        ReleaseFilter(memory.Get(), &zeroed);
        ASSERT_EQ(PrepareFilter(&c.settings, memory.Get(), &f), RunResult::Done);
        EXPECT_EQ(memory.blocksHeld, 1);
        if (c.asksText) {
            EXPECT_EQ(PassesFilter(&f, (const uint8_t*)"a", 1, nullptr, 0), c.passesText);
        }
        ReleaseFilter(memory.Get(), &f);
        ReleaseFilter(memory.Get(), &f);
        EXPECT_EQ(memory.blocksHeld, 0);
    }
}

TEST(FindSubstring, PositionsAndErrorCodes)
{
    struct Case {
        int32_t start;
        const char* text;
        const char* pattern;
        int32_t expected;
    } cases[] = {
        {1, "xabcabc", "abc", 2},  {3, "xabcabc", "abc", 5}, {5, "xabcabc", "abc", 5},
        {6, "xabcabc", "abc", -2}, {0, "xabcabc", "abc", -2}, {1, "abc", "abc", -1},
        {1, "ab", "abc", -1},      {0, "ab", "abc", -2},      // start is tested first
        {1, "aaaa", "aa", 1},      {1, "abdabd", "abc", 0},   {1, "xxab", "ab", 3},
    };
    for (const Case& c : cases)
        EXPECT_EQ(FindSubstring(c.start, c.text, c.pattern), c.expected)
            << c.text << " / " << c.pattern << " from " << c.start;
}

TEST(StringLength, CountsBytesBeforeTheFirstNul)
{
    EXPECT_EQ(StringLength(""), 0u);
    EXPECT_EQ(StringLength("abc"), 3u);
    EXPECT_EQ(StringLength("ab\0cd"), 2u);
    std::string longer(1000, 'k');
    for (size_t n : {0, 1, 2, 3, 4, 5, 7, 8, 15, 16, 17, 999})
        EXPECT_EQ(StringLength(longer.substr(0, n).c_str()), n);
}

TEST(Filters, AllowedSubstringAndLengthDecisions)
{
    static const char xyz[] = {'x', 'y', 'z'};
    static const char e9[] = {'\xE9'};
    const FilterSettings asciiOnly = {FilterKind::Allowed, true, nullptr, 0, nullptr, 0, 0, nullptr, false, false};
    const FilterSettings onlyXyz = {FilterKind::Allowed, false, (const uint8_t*)xyz, 3, nullptr, 0, 0, nullptr, false, false};
    const FilterSettings asciiAndE9 = {FilterKind::Allowed, true, (const uint8_t*)e9, 1, nullptr, 0, 0, nullptr, false, false};
    const FilterSettings abc = {FilterKind::Substring, false, nullptr, 0, "abc", 0, 0, nullptr, false, false};
    const FilterSettings atLeast3 = {FilterKind::Length, false, nullptr, 0, nullptr, 3, 0, nullptr, false, false};
    const FilterSettings atMost3 = {FilterKind::Length, false, nullptr, 0, nullptr, 0, 3, nullptr, false, false};
    const FilterSettings exactly3 = {FilterKind::Length, false, nullptr, 0, nullptr, 3, 3, nullptr, false, false};
    struct Case {
        const char* name;
        const FilterSettings& filter;
        std::string text;
        bool passes;
    } cases[] = {
        {"ASCII with tab and DEL", asciiOnly, "a\tb\x7f\x01 ~", true},
        {"ASCII, a NUL is ASCII", asciiOnly, std::string("a\0b", 3), true},
        {"ASCII, one high byte fails", asciiOnly, "abcdefghijklmno\x80pq", false},
        {"ASCII, high byte past a word", asciiOnly, "abcdefghijklmnopq\xff", false},
        {"ASCII, empty passes", asciiOnly, "", true},
        {"set xyz only", onlyXyz, "xyzzy", true},
        {"set xyz, w fails", onlyXyz, "xyw", false},
        {"set xyz, ASCII off", onlyXyz, "a", false},
        {"set xyz, empty passes", onlyXyz, "", true},
        {"ASCII and E9", asciiAndE9, "caf\xE9 au lait \xE9t\xE9", true},
        {"ASCII and E9, E8 fails", asciiAndE9, "caf\xE8", false},
        {"abc", abc, "abc", true},
        {"xabc", abc, "xabc", true},
        {"abcx", abc, "abcx", true},
        {"ab", abc, "ab", false},
        {"abd", abc, "abd", false},
        {"empty", abc, "", false},
        {"xab", abc, "xab", false},
        {"after a NUL", abc, std::string("x\0abc", 5), false},
        {"before a NUL", abc, std::string("abc\0x", 5), true},
        {"min 3: 3", atLeast3, "abc", true},
        {"min 3: 2", atLeast3, "ab", false},
        {"max 3: empty", atMost3, "", true},
        {"max 3: 4", atMost3, "abcd", false},
        {"exactly 3: 3 with NUL", exactly3, std::string("a\0c", 3), true},
        {"exactly 3: 4", exactly3, "abcd", false},
    };
    for (const Case& c : cases)
        EXPECT_EQ(Passes(c.filter, c.text), c.passes) << c.name;
}

FilterSettings FoldedSubstring(const char* text)
{
    FilterSettings f = {};
    f.kind = FilterKind::Substring;
    f.substring = text;
    f.caseInsensitive = true;
    return f;
}

// /C+ with Substring folds ASCII letters only. Each text also goes in the
// middle of 40 bytes on either side, so that the 16-at-a-time search sees
// it, not only the short tail loop; each answer is also the reference's.
TEST(Filters, FoldedSubstringDecisions)
{
    const FilterSettings abc = FoldedSubstring("aBc");
    const FilterSettings at = FoldedSubstring("x@z");     /* '@' is 0x40, '`' 0x60 */
    const FilterSettings tick = FoldedSubstring("`");     /* one byte, no letter */
    const FilterSettings q = FoldedSubstring("Q");        /* one letter */
    const FilterSettings bracket = FoldedSubstring("a[");  /* '[' is 0x5B, '{' 0x7B */
    const FilterSettings high = FoldedSubstring("\xC9t\xE9"); /* 0xC9 and 0xE9 differ by 0x20 */
    const FilterSettings sensitive = {FilterKind::Substring, false, nullptr, 0, "aBc", 0, 0, nullptr, false, false};
    struct Case {
        const char* name;
        const FilterSettings& filter;
        std::string text;
        bool passes;
    } cases[] = {
        {"lower", abc, "abc", true},
        {"upper", abc, "ABC", true},
        {"mixed", abc, "xAbC", true},
        {"case-sensitive stays so", sensitive, "ABC", false},
        {"case-sensitive exact", sensitive, "aBc", true},
        {"a miss", abc, "abd", false},
        {"'@' is not '`'", at, "x`z", false},
        {"'@' is '@'", at, "X@Z", true},
        {"'`' is not '@'", tick, "@", false},
        {"'`' is '`'", tick, "`", true},
        {"one letter, other case", q, "q", true},
        {"'[' is not '{'", bracket, "A{", false},
        {"'[' is '['", bracket, "A[", true},
        {"0x80 and above exact", high, "\xE9t\xC9", false},
        {"0x80 and above, same bytes", high, "\xC9T\xE9", true},
        {"after a NUL", abc, std::string("x\0ABC", 5), false},
        {"before a NUL", abc, std::string("Abc\0x", 5), true},
        {"a NUL inside", abc, std::string("ab\0c", 4), false},
        {"shorter than the pattern", abc, "AB", false},
    };
    const std::string pad(40, '.');
    for (const Case& c : cases) {
        EXPECT_EQ(Passes(c.filter, c.text), c.passes) << c.name;
        EXPECT_EQ(ReferencePasses(c.filter, c.text), c.passes) << "reference: " << c.name;
        EXPECT_EQ(Passes(c.filter, pad + c.text + pad), c.passes) << "padded: " << c.name;
    }
}

// Random texts over the bytes that fold or nearly do, against the
// reference: the fast search's candidates and its tail.
TEST(Filters, FoldedSubstringAgreesWithTheReference)
{
    static const char bytes[] = {'a', 'A', 'b', 'B', '@', '`', '[', '{', '\xC1', '\xE1', '\0', '.'};
    std::mt19937 random(24);
    for (int round = 0; round < 3000; round++) {
        std::string pattern, text;
        for (size_t n = 1 + random() % 4; pattern.size() < n;) {
            char b = bytes[random() % sizeof bytes];
            if (b)
                pattern += b;
        }
        for (size_t n = random() % 70; text.size() < n;) {
            char b = bytes[random() % sizeof bytes];
            if (b || random() % 16 == 0) /* a NUL now and then: the search stops at it */
                text += b;
        }
        const FilterSettings f = FoldedSubstring(pattern.c_str());
        ASSERT_EQ(Passes(f, text), ReferencePasses(f, text)) << "pattern " << pattern << " text " << text;
    }
}

// The regular expression's answers, each also against the reference.
TEST(Filters, RegexDecisions)
{
    struct Case {
        const char* name;
        FilterSettings filter;
        std::string text;
        bool passes;
    } cases[] = {
        {"a match anywhere", RegexOf("ERROR|FATAL"), "10:00 FATAL x", true},
        {"no match", RegexOf("ERROR|FATAL"), "10:00 error", false},
        {"^ at the start only", RegexOf("^b"), "ab", false},
        {"$ at the end only", RegexOf("a$"), "ab", false},
        {"^$ on an empty text", RegexOf("^$"), "", true},
        {"a NUL is a byte like any other", RegexOf("^a.b$"), std::string("a\0b", 3), true},
        {"\\x00 matches it", RegexOf("a\\x00b"), std::string("xa\0b", 4), true},
        {"past a NUL", RegexOf("cd$"), std::string("ab\0cd", 5), true},
        {"^ is not after a NUL", RegexOf("^cd"), std::string("ab\0cd", 5), false},
        {"UTF-8: . is one character", RegexOf("^caf.$"), "caf\xC3\xA9", true},
        {"bytes: . is one byte", RegexOf("^caf.$", false, true), "caf\xC3\xA9", false},
        {"bytes: .. is two", RegexOf("^caf..$", false, true), "caf\xC3\xA9", true},
        {"UTF-8: \\xE9 is U+00E9", RegexOf("\\xE9"), "caf\xC3\xA9", true},
        {"UTF-8: \\xE9 is no lone byte", RegexOf("\\xE9"), "caf\xE9", false},
        {"bytes: \\xE9 is the byte", RegexOf("\\xE9", false, true), "caf\xE9", true},
        {"UTF-8: a lone byte matches no .", RegexOf("^caf.$"), "caf\xE9", false},
        {"UTF-8: nor a negated class", RegexOf("[^a]"), "\xFF\xFE", false},
        {"UTF-8: \\xFF is U+00FF, not the byte", RegexOf("^\\xFFa"), "\xFF" "a", false},
        {"UTF-8: a match beside a broken byte", RegexOf("a$"), "\xFF" "a", true},
        {"case-sensitive by default", RegexOf("error"), "ERROR", false},
        {"case-insensitive", RegexOf("error", true), "ERROR", true},
        {"case-insensitive in bytes", RegexOf("error", true, true), "Error", true},
        {"UTF-8 folding: k and the Kelvin sign", RegexOf("^k$", true), "\xE2\x84\xAA", true},
        {"UTF-8 folding: \\xE9 and \\xC9", RegexOf("\\xE9", true), "\xC3\x89", true},
        {"bytes folding: \\xE9 and \\xC9", RegexOf("\\xE9", true, true), "\xC9", true},
        {"linear: (a|aa)*b on a long line", RegexOf("(a|aa)*b"), std::string(100000, 'a'), false},
        {"linear: (x+x+)+y", RegexOf("(x+x+)+y"), std::string(100000, 'x'), false},
    };
    for (const Case& c : cases) {
        ASSERT_EQ(CheckFilter(&c.filter, nullptr, 0), FilterRefusal::Accepted) << c.name;
        EXPECT_EQ(Passes(c.filter, c.text), c.passes) << c.name;
        EXPECT_EQ(ReferencePasses(c.filter, c.text), c.passes) << "reference: " << c.name;
    }
}

// The vectorised scan must find the same line end as the byte loop at every
// offset and alignment.
TEST(FindLineEnd, AgreesWithThePlainLoop)
{
    std::mt19937 rng(7);
    std::uniform_int_distribution<int> byte(0, 255);
    for (int round = 0; round < 2000; round++) {
        std::string s(1 + round % 97, 'a');
        for (char& c : s) {
            int b = byte(rng);
            c = b < 4 ? '\r' : b < 8 ? '\n' : (char)b;
            if (c == '\r' || c == '\n')
                if (round % 3 == 0)
                    c = 'z'; // long stretches without any line end
        }
        const uint8_t* p = (const uint8_t*)s.data();
        for (size_t from = 0; from <= s.size(); from += 1 + round % 5)
            ASSERT_EQ(FindLineEnd(p + from, p + s.size()), FindLineEndPlain(p + from, p + s.size()));
    }
}
