// The command-line program's number and length helpers.
#include <gtest/gtest.h>

#include <string.h>

#include <vector>

#include "options.h"

TEST(ParseDecimal, DigitsUntilTheFirstNonDigitAndNoWrap)
{
    struct Case {
        const char* text;
        uint32_t value;
    } cases[] = {
        {"", 0},
        {"5", 5},
        {"=5", 0}, // "=" is no digit
        {"12abc", 12},
        {"007", 7},
        {"4294967295", 4294967295u},
        {"4294967296", 4294967295u}, // saturates: a wrap would mean "no bound"
        {"99999999999", 4294967295u},
        {"-3", 0},
        {" 3", 0},
    };
    for (const auto& c : cases)
        EXPECT_EQ(ParseDecimal(c.text), c.value) << c.text;
}

TEST(BoundedLength, CountsTheNulButNeverPastTheLimit)
{
    EXPECT_EQ(BoundedLength("abc", 100), 4u);
    EXPECT_EQ(BoundedLength("", 100), 1u);
    EXPECT_EQ(BoundedLength("abc", 2), 2u);
    EXPECT_EQ(BoundedLength("abc", 4), 4u);
    EXPECT_EQ(BoundedLength("abc", 0), 0u);
}

// The set given on the command line includes its terminating NUL.
TEST(CheckFilterParameters, SetCountIncludesTheNul)
{
    CommandLineSettings s;
    StartSettings(&s);
    ArgumentUse use;
    ASSERT_EQ(ParseArgument(&s, "/A-xyz", 7, &use), ArgumentAccepted);
    EXPECT_EQ(use.slot, TextSlot);
    EXPECT_TRUE(use.keepsText);
    ASSERT_EQ(CheckFilterParameters(&s), 0u);
    EXPECT_EQ(s.job.filter.allowedCount, 4u);
    EXPECT_EQ(s.job.filter.allowedSet[3], 0);
    EXPECT_FALSE(s.job.filter.asciiRange);
}

// The list's bytes that the program read become the filter's, and the
// engine's refusal of them is 1 with its reason; no list read is a list of
// no string. A list that is no longer the filter is not looked at.
TEST(CheckFilterParameters, TheListReadBecomesTheFilters)
{
    static uint8_t bytes[] = {'a', '\n', 0xFF, '\n'};
    const FilterList utf8Refused = {bytes, sizeof bytes, sizeof bytes};
    const FilterList fine = {bytes, 2, sizeof bytes};
    struct Case {
        std::vector<const char*> arguments;
        const FilterList* list;
        uint32_t code;
        Refusal why;
        const char* reason;
    } cases[] = {
        {{"/F=ids.txt"}, &fine, 0, NotRefused, ""},
        {{"/F=ids.txt"}, nullptr, 0, NotRefused, ""},
        {{"/F=ids.txt"}, &utf8Refused, 1, BadList, "line 2: invalid UTF-8"},
        {{"/F=ids.txt", "/U-"}, &utf8Refused, 0, NotRefused, ""},
        {{"/F=ids.txt", "/S=x"}, &utf8Refused, 0, NotRefused, ""},
    };
    for (const Case& c : cases) {
        CommandLineSettings s;
        StartSettings(&s);
        ArgumentUse use;
        for (const char* a : c.arguments)
            ASSERT_EQ(ParseArgument(&s, a, (uint32_t)strlen(a) + 1, &use), ArgumentAccepted) << a;
        Refusal why = NotRefused;
        EXPECT_EQ(CheckFilterParameters(&s, &why, c.list), c.code) << c.arguments.size();
        EXPECT_EQ(why, c.why);
        EXPECT_STREQ(s.filterReason, c.reason);
        if (s.job.filter.kind == FilterKind::List) {
            EXPECT_EQ(s.job.filter.list, c.list ? c.list->bytes : nullptr);
            EXPECT_EQ(s.job.filter.listLength, c.list ? c.list->length : 0u);
        }
    }
}

// Only the low 8 bits of an exit code survive on some systems: the byte.
TEST(ParseArgument, LongArgumentKeepsItsByteInTheLowBits)
{
    CommandLineSettings s;
    StartSettings(&s);
    ArgumentUse use;
    std::string arg = "/OMX" + std::string(300, 'y');
    int32_t code = ParseArgument(&s, arg.c_str(), (uint32_t)arg.size() + 1, &use);
    EXPECT_EQ(code & 0xFF, 'X');
    EXPECT_EQ(code & ~0xFF, (int32_t)((arg.size() + 1) & ~0xFFu));
}
