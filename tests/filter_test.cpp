// The filters and string routines on their own.
#include <gtest/gtest.h>

#include <random>
#include <string>

#include "filter.h"
#include "line_ends.h"
#include "memory_platform.h"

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
        {"Allowed: ASCII range", {FilterKind::Allowed, true, nullptr, 0, nullptr, 0, 0}, FilterRefusal::Accepted},
        {"Allowed: a set", {FilterKind::Allowed, false, xyz, 3, nullptr, 0, 0}, FilterRefusal::Accepted},
        {"Allowed: both", {FilterKind::Allowed, true, xyz, 3, nullptr, 0, 0}, FilterRefusal::Accepted},
        {"Allowed: neither", {FilterKind::Allowed, false, xyz, 0, nullptr, 0, 0}, FilterRefusal::SetMissing},
        {"Allowed: neither, other rules' settings", {FilterKind::Allowed, false, nullptr, 0, "abc", 3, 5},
         FilterRefusal::SetMissing},
        {"Substring: a text", {FilterKind::Substring, false, nullptr, 0, "abc", 0, 0}, FilterRefusal::Accepted},
        {"Substring: one byte", {FilterKind::Substring, false, nullptr, 0, "\n", 0, 0}, FilterRefusal::Accepted},
        {"Substring: empty", {FilterKind::Substring, true, xyz, 3, "", 0, 0}, FilterRefusal::TextMissing},
        {"Substring: none", {FilterKind::Substring, true, nullptr, 0, nullptr, 1, 0}, FilterRefusal::TextMissing},
        {"Length: minimum", {FilterKind::Length, false, nullptr, 0, nullptr, 1, 0}, FilterRefusal::Accepted},
        {"Length: maximum", {FilterKind::Length, false, nullptr, 0, nullptr, 0, 1}, FilterRefusal::Accepted},
        {"Length: equal bounds", {FilterKind::Length, false, nullptr, 0, nullptr, 7, 7}, FilterRefusal::Accepted},
        {"Length: the largest bounds", {FilterKind::Length, false, nullptr, 0, nullptr, 0xFFFFFFFFu, 0xFFFFFFFFu},
         FilterRefusal::Accepted},
        {"Length: minimum above no maximum", {FilterKind::Length, false, nullptr, 0, nullptr, 9, 0},
         FilterRefusal::Accepted},
        {"Length: no bound", {FilterKind::Length, true, xyz, 3, "abc", 0, 0}, FilterRefusal::BoundMissing},
        {"Length: minimum above the maximum", {FilterKind::Length, false, nullptr, 0, nullptr, 8, 7},
         FilterRefusal::BoundsReversed},
        {"Length: minimum far above", {FilterKind::Length, false, nullptr, 0, nullptr, 0xFFFFFFFFu, 1},
         FilterRefusal::BoundsReversed},
    };
    for (const Case& c : cases) {
        char reason[16] = "left over";
        EXPECT_EQ(CheckFilter(&c.settings, reason, sizeof reason), c.expected) << c.name;
        EXPECT_STREQ(reason, "") << c.name << ": no rule says why yet";
        EXPECT_EQ(CheckFilter(&c.settings, nullptr, 0), c.expected) << c.name << ", without a reason";
    }
    // A kind outside the list has no rule that could accept it.
    const FilterSettings unknown = {(FilterKind)3, true, xyz, 3, "abc", 1, 2};
    EXPECT_NE(CheckFilter(&unknown, nullptr, 0), FilterRefusal::Accepted);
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
    const FilterSettings asciiOnly = {FilterKind::Allowed, true, nullptr, 0, nullptr, 0, 0};
    const FilterSettings onlyXyz = {FilterKind::Allowed, false, (const uint8_t*)xyz, 3, nullptr, 0, 0};
    const FilterSettings asciiAndE9 = {FilterKind::Allowed, true, (const uint8_t*)e9, 1, nullptr, 0, 0};
    const FilterSettings abc = {FilterKind::Substring, false, nullptr, 0, "abc", 0, 0};
    const FilterSettings atLeast3 = {FilterKind::Length, false, nullptr, 0, nullptr, 3, 0};
    const FilterSettings atMost3 = {FilterKind::Length, false, nullptr, 0, nullptr, 0, 3};
    const FilterSettings exactly3 = {FilterKind::Length, false, nullptr, 0, nullptr, 3, 3};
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
