// The list filter on its own: its answers, its refusals, and the reading
// of its file through the platform layer.
#include <gtest/gtest.h>

#include <errno.h>
#include <random>
#include <string>

#include "filter.h"
#include "filter_settings.h"
#include "list_file.h"
#include "memory_platform.h"
#include "reference.h"

namespace {


// One text's answer from a list prepared through the platform and given
// back after: nothing the preparation took may stay.
bool Passes(const FilterSettings& settings, const std::string& text)
{
    // A platform of its own for this one call, so the count of held blocks at the end speaks of
    // this preparation and nothing else.
    MemoryPlatform memory;
    PreparedFilter f = {};
    // EXPECT rather than ASSERT: gtest's fatal assertions return without a value, so they do not
    // compile in a function that returns bool.
    EXPECT_EQ(PrepareFilter(&settings, memory.Get(), &f), RunResult::Done);
    // The length goes along with the bytes, so a NUL inside the text does not end it. The answer
    // is taken before the release, after which the prepared filter must not be asked.
    bool passes = PassesFilter(&f, (const uint8_t*)text.data(), text.size(), nullptr, 0);
    ReleaseFilter(memory.Get(), &f);
    EXPECT_EQ(memory.blocksHeld, 0);
    return passes;
}

// Random strings of `length` capital letters, one a line.
std::string RandomList(size_t strings, size_t length, uint32_t seed)
{
    // The standard fixes the sequence mt19937 gives for a seed, so a list refused or accepted
    // today is the same list on another machine.
    std::mt19937 random(seed);
    std::string list;
    for (size_t i = 0; i < strings; i++) {
        for (size_t k = 0; k < length; k++)
            list += (char)('A' + random() % 26);
        list += '\n';
    }
    return list;
}

} // namespace

// Tries each row on the engine and on ReferencePasses. The hand-written answers thus pin down the
// reference too, which the random test below relies on as its judge.
TEST(Filters, ListDecisions)
{
    // U+212A, three bytes long, yet it folds to the one-byte k: a match under UTF-8 folding may
    // differ in length from the string in the list.
    const std::string kelvin = "\xE2\x84\xAA";
    struct Case {
        const char* name;
        // A std::string and not a char pointer, because some rows hold a NUL: "a\0b\n" is given
        // with its length 4, where a plain literal would stop after the a.
        std::string list;
        bool fold, bytes;
        std::string text;
        bool passes;
    } cases[] = {
        {"any string, anywhere", "ERROR\nFATAL\n", false, false, "10:00 FATAL x", true},
        {"none of them", "ERROR\nFATAL\n", false, false, "10:00 error", false},
        {"the whole string only", "FATAL\n", false, false, "FATA", false},
        {"the last line without its line end", "x\nlast", false, false, "the last", true},
        {"a dot is a dot", "a.c\n", false, false, "abc", false},
        {"a dot matches itself", "a.c\n", false, false, "xa.c", true},
        {"no character is special", "(x|y\n[z\n\\d+\n^a$\n", false, false, "a(x|y", true},
        {"a backslash is a backslash", "\\d+\n", false, false, "7", false},
        {"CR LF line ends are stripped", "foo\r\nbar\r\n", false, false, "xbar", true},
        {"the CR is not part of a string", "foo\r\n", false, false, "foo", true},
        {"a lone CR ends a line too", "foo\rbar", false, false, "bar", true},
        {"empty lines name nothing", "\r\n\n\r\nfoo\n\n", false, false, "", false},
        {"no string at all", "", false, false, "", false},
        {"only line ends", "\n\r\n\r", false, false, "anything", false},
        {"a NUL in the text is a byte", "cd\n", false, false, std::string("ab\0cd", 5), true},
        {"a NUL in a string", std::string("a\0b\n", 4), false, false, std::string("xa\0by", 5), true},
        {"that NUL is not skipped", std::string("a\0b\n", 4), false, false, "ab", false},
        {"a string longer than the text", "abcdef\n", false, false, "abc", false},
        {"case-sensitive by default", "error\n", false, false, "ERROR", false},
        {"case-insensitive", "error\n", true, false, "An Error", true},
        {"case-insensitive in bytes", "error\n", true, true, "ERROR", true},
        {"UTF-8 folding: k and the Kelvin sign", "k\n", true, false, kelvin, true},
        {"UTF-8 folding: \xC3\xA9 and \xC3\x89", "caf\xC3\xA9\n", true, false, "CAF\xC3\x89", true},
        {"bytes folding: \xE9 and \xC9", "caf\xE9\n", true, true, "CAF\xC9", true},
        {"bytes: the string's bytes exactly", "\xE9t\xE9\n", false, true, "\xE9t\xE9", true},
        {"UTF-8: a string beside a broken byte", "\xC3\xA9\n", false, false, "\xFF\xC3\xA9", true},
        {"UTF-8: a lone byte is no character", "\xC3\xA9\n", false, false, "\xC3", false},
    };
    for (const Case& c : cases) {
        const FilterSettings f = ListOf(c.list, c.fold, c.bytes);
        // Acceptance comes first and is fatal: a row whose list were refused would say nothing
        // about matching.
        ASSERT_EQ(CheckFilter(&f, nullptr, 0), FilterRefusal::Accepted) << c.name;
        EXPECT_EQ(Passes(f, c.text), c.passes) << c.name;
        EXPECT_EQ(ReferencePasses(f, c.text), c.passes) << "reference: " << c.name;
    }
}

// Random lists of a few short strings over letters that fold and bytes
// that are or are not UTF-8, against the reference, in all four modes.
TEST(Filters, ListAgreesWithTheReference)
{
    // Letters that fold onto each other (a and A; k, K and the Kelvin sign; s and the long s; the
    // accented e in both cases), the single bytes E9 and C9, which are no UTF-8 by themselves,
    // characters special to regular expressions, line ends and a NUL.
    static const char* const pieces[] = {"a", "A", "k", "K", "s", "\xC3\xA9", "\xC3\x89", "\xE9", "\xC9",
                                         "\xE2\x84\xAA", "\xC5\xBF", ".", "\\", "\r", "\n", "\0"};
    std::mt19937 random(70);
    int asked = 0, passed = 0;
    // Draws one piece. Without lineEnds it draws again until the piece is neither CR nor LF; 14 of
    // the 16 pieces qualify, so the loop soon ends.
    auto piece = [&](bool lineEnds) {
        for (;;) {
            std::string p(pieces[random() % (sizeof pieces / sizeof pieces[0])]);
            // The "\0" entry arrives here as an empty string, since the constructor stops at the
            // first NUL; it is turned back into a single NUL byte.
            if (p.empty())
                p.assign(1, '\0');
            if (lineEnds || (p != "\r" && p != "\n"))
                return p;
        }
    };
    for (int round = 0; round < 2000; round++) {
        // The two low bits of the round choose the mode: round 0 is plain UTF-8, 1 folds, 2 is
        // bytes, 3 is both. 2000 rounds give 500 to each.
        const bool fold = round & 1, bytes = round & 2;
        std::string list, text;
        // 0 to 4 lines of 1 to 3 pieces, so the empty list occurs too. The test reads n before
        // lowering it, so a count of 0 skips the body and the unsigned wrap does no harm.
        for (size_t n = random() % 5; n-- > 0;) {
            // These pieces may be line ends themselves, so one line drawn here can become several
            // strings or hold empty lines.
            for (size_t k = 1 + random() % 3; k-- > 0;)
                list += piece(true);
            list += random() % 2 ? "\n" : "\r\n";
        }
        for (size_t n = random() % 12; n-- > 0;)
            text += piece(false);
        const FilterSettings f = ListOf(list, fold, bytes);
        // In UTF-8 mode an E9 or C9 piece spoils the list, as no piece starts with a continuation
        // byte that could complete it. The same list in bytes mode must be taken.
        if (CheckFilter(&f, nullptr, 0) != FilterRefusal::Accepted) {
            ASSERT_FALSE(bytes) << "bytes mode takes any list";
            continue; // a string that is no UTF-8
        }
        const bool passes = Passes(f, text);
        ASSERT_EQ(passes, ReferencePasses(f, text)) << "round " << round << " fold " << fold << " bytes " << bytes;
        asked++;
        passed += passes;
    }
    // The 1000 rounds in bytes mode are all asked, so more than 1200 means that over 200 of the
    // 1000 UTF-8 rounds were accepted as well.
    EXPECT_GT(asked, 1200) << "too few lists were UTF-8";
    // Guards against a test that agrees because nearly every answer is the same: with 1500 texts
    // asked, between 151 and 1349 must pass.
    EXPECT_GT(passed, asked / 10) << "too few texts held a string";
    EXPECT_LT(passed, asked * 9 / 10) << "too few texts held none";
}

// Refusals before the run, each with its reason; a list of 10,000 strings
// is well within the limit.
TEST(CheckFilter, RefusesBadListsWithTheirReason)
{
    const std::string tenThousand = RandomList(10000, 10, 1);
    // 40,000 lines of 11 bytes are 440,000 bytes, far below the limit on the file's size, so what
    // refuses this list is the memory limit.
    const std::string tooLarge = RandomList(40000, 10, 2);
    // 300,002 line ends, more lines than the 150,001 strings refused below. It is accepted because
    // empty lines do not count as strings.
    const std::string tooMany(150001 * 2, '\n');
    // The same string on every line: the reason still speaks of 150001 strings, so repeats are
    // counted and not merged.
    std::string tooManyStrings;
    for (int i = 0; i < 150001; i++)
        tooManyStrings += "x\n";
    struct Case {
        const char* name;
        std::string list;
        bool fold, bytes;
        FilterRefusal expected;
        const char* reason;
    } cases[] = {
        {"10,000 strings", tenThousand, false, false, FilterRefusal::Accepted, ""},
        {"10,000 strings, folded", tenThousand, true, false, FilterRefusal::Accepted, ""},
        {"no string", "", false, false, FilterRefusal::Accepted, ""},
        {"only line ends, however many", tooMany, false, false, FilterRefusal::Accepted, ""},
        {"no UTF-8, its line counted", "ok\r\n\r\nbad\xFF\n", false, false, FilterRefusal::BadList,
         "line 3: invalid UTF-8"},
        {"a lone CR counts as a line", "a\rb\r\r\xC3(\n", false, false, FilterRefusal::BadList,
         "line 4: invalid UTF-8"},
        {"the same bytes in bytes mode", "ok\r\n\r\nbad\xFF\n", false, true, FilterRefusal::Accepted, ""},
        {"too large for the memory limit", tooLarge, false, false, FilterRefusal::BadList,
         "the list of 40000 strings is too large for the memory limit of 16 MiB"},
        {"too many strings to try", tooManyStrings, false, false, FilterRefusal::BadList,
         "the list of 150001 strings is too large for the memory limit of 16 MiB"},
    };
    for (const Case& c : cases) {
        const FilterSettings f = ListOf(c.list, c.fold, c.bytes);
        // Filled beforehand, so an accepted list passes only if CheckFilter empties the reason
        // itself.
        char reason[128] = "left over";
        EXPECT_EQ(CheckFilter(&f, reason, sizeof reason), c.expected) << c.name;
        EXPECT_STREQ(reason, c.reason) << c.name;
        // The reason is optional: asking without a buffer must not change the verdict.
        EXPECT_EQ(CheckFilter(&f, nullptr, 0), c.expected) << c.name << ", without a reason";
    }
    // The list's bytes past what ReadFilterList takes: refused unread.
    const std::string x = "x";
    // Only the length is raised, far past the one byte the list has. The refusal must come from
    // the length alone, since looking at the bytes would run beyond them.
    FilterSettings longest = ListOf(x);
    longest.listLength = ListFileLimit + 1;
    char reason[64];
    EXPECT_EQ(CheckFilter(&longest, reason, sizeof reason), FilterRefusal::BadList);
    EXPECT_STREQ(reason, "the list file is larger than 64 MiB");
}

namespace {

// A file of `size` bytes whose byte k is k's low 7 bits, and every 50th a
// line end.
MemoryFile Numbered(size_t size, bool stream)
{
    MemoryFile file;
    // Bytes run from '0' to 'Z' and the pattern repeats after 43 * 50 = 2150 bytes. 64 KiB is no
    // multiple of that, so a piece of that size stored twice or in the wrong place shows up in a
    // comparison.
    for (size_t k = 0; k < size; k++)
        file.bytes.push_back(k % 50 == 49 ? '\n' : (uint8_t)('0' + k % 43));
    // For a stream the platform's FileSize answers UnknownSize, so the reader cannot know
    // beforehand how large a block it needs.
    file.stream = stream;
    return file;
}

} // namespace

// The whole file, a file or a stream of any size, in one block that the
// caller gives back; an empty one in none.
TEST(ReadFilterList, ReadsTheWholeFileIntoOneBlock)
{
    for (bool stream : {false, true}) {
        for (size_t size : {(size_t)0, (size_t)1, (size_t)5000, (size_t)(64 << 10), (size_t)(64 << 10) + 1,
                            (size_t)300000}) {
            MemoryPlatform memory;
            memory.files["ids.txt"] = Numbered(size, stream);
            // The pointer 1 is no block: the reader must overwrite it and not give it back. For
            // the empty file, the null pointer expected below shows that it was cleared.
            FilterList list = {(uint8_t*)1, 7, 7}; // emptied first
            int32_t code = -1;
            ASSERT_EQ(ReadFilterList(memory.Get(), "ids.txt", &list, &code), RunResult::Done)
                << size << (stream ? " stream" : "");
            EXPECT_EQ(code, 0);
            EXPECT_EQ(list.length, size);
            EXPECT_EQ(std::string((const char*)list.bytes, list.length), AsString(memory.files["ids.txt"].bytes));
            EXPECT_EQ(list.bytes == nullptr, size == 0);
            // One block however the bytes came in: a block outgrown on the way must have been
            // given back by now.
            EXPECT_EQ(memory.blocksHeld, size ? 1 : 0);
            EXPECT_EQ(memory.openHandles, 0);
            ReleaseFilterList(memory.Get(), &list);
            // The second release must do nothing. GiveBlock lowers the count at each call, so
            // giving the block back twice would leave it off 0.
            ReleaseFilterList(memory.Get(), &list);
            EXPECT_EQ(memory.blocksHeld, 0);
            EXPECT_EQ(list.bytes, nullptr);
        }
    }
}

// A fault at each call of the read: the failing call's answer and system
// code, and nothing held or open afterwards. A short read of a file ends
// it early (BadFile, no code), while a stream simply ends there.
TEST(ReadFilterList, AFaultAtEveryCallLeavesNothingHeld)
{
    for (bool stream : {false, true}) {
        for (bool shortened : {false, true}) {
            // The platform counts its calls from 1 and fails the one numbered failAt. The loop
            // moves the fault one call further each time and has no bound of its own; it ends once
            // the fault lies beyond the last call made.
            for (long at = 1;; at++) {
                MemoryPlatform memory;
                memory.files["ids.txt"] = Numbered(200000, stream);
                memory.failAt = at;
                memory.faultCode = EIO;
                memory.shortInsteadOfFail = shortened;
                FilterList list = {};
                int32_t code = -1;
                const RunResult result = ReadFilterList(memory.Get(), "ids.txt", &list, &code);
                const std::string what = "call " + std::to_string(at) + (stream ? " stream" : " file") +
                                         (shortened ? " short" : "");
                EXPECT_EQ(memory.openHandles, 0) << what;
                // Compared after the read, because a fault changes how many calls follow it. In
                // this last round nothing failed, so the plain result is checked.
                if (at > memory.calls) { // no call failed
                    ASSERT_EQ(result, RunResult::Done) << what;
                    ReleaseFilterList(memory.Get(), &list);
                    EXPECT_EQ(memory.blocksHeld, 0) << what;
                    break;
                }
                // The log counts from 0, the calls from 1. An entry for TakeBlock also carries the
                // size asked for, which is why it is matched by its beginning below.
                const std::string call = memory.callLog[(size_t)at - 1];
                RunResult expected = RunResult::Done;
                if (call == "OpenInput")
                    expected = RunResult::InputNotOpened;
                else if (call == "FileSize")
                    expected = RunResult::BadFile;
                else if (call.rfind("TakeBlock", 0) == 0)
                    expected = RunResult::OutOfMemory;
                else if (call == "Read")
                    expected = shortened && stream ? RunResult::Done : RunResult::BadFile;
                else if (call == "Close")
                    expected = RunResult::Done; // every byte is in already
                EXPECT_EQ(result, expected) << what << ": " << call;
                if (result == RunResult::Done) {
                    if (call == "Read" && shortened && stream)
                        EXPECT_LT(list.length, 200000u) << what;
                    else
                        EXPECT_EQ(list.length, 200000u) << what;
                    ReleaseFilterList(memory.Get(), &list);
                } else {
                    // A failed read leaves the list empty, so the caller has nothing to release;
                    // the count of held blocks below confirms it.
                    EXPECT_EQ(list.bytes, nullptr) << what;
                    EXPECT_EQ(list.length, 0u) << what;
                    // Only a transfer comes up short, and then the system
                    // has no code for it; other calls just fail.
                    if (!shortened) {
                        EXPECT_EQ(code, EIO) << what << ": " << call;
                    } else if (call == "Read") {
                        // The platform sets no code for a short transfer, and the thread's last
                        // error may still be the EIO of an earlier round. The 0 must therefore
                        // come from the reader, not from LastError.
                        EXPECT_EQ(code, 0) << what;
                    }
                }
                EXPECT_EQ(memory.blocksHeld, 0) << what;
            }
        }
    }
}

TEST(ReadFilterList, AMissingFileIsNotOpened)
{
    MemoryPlatform memory;
    FilterList list = {};
    // Starts at 0, so ENOENT can only be there if the reader wrote it.
    int32_t code = 0;
    EXPECT_EQ(ReadFilterList(memory.Get(), "ids.txt", &list, &code), RunResult::InputNotOpened);
    EXPECT_EQ(code, ENOENT);
    // An empty path is refused like a missing file, and the code may be left out by passing null.
    EXPECT_EQ(ReadFilterList(memory.Get(), "", &list, nullptr), RunResult::InputNotOpened);
    EXPECT_EQ(memory.blocksHeld, 0);
    EXPECT_EQ(memory.openHandles, 0);
}

// A list without end (a stream of 64 MiB and more) is read only one byte
// past the limit, which the rule then refuses; a file of that size the
// same, without reading the rest.
TEST(ReadFilterList, AListPastTheLimitIsCutThereAndRefused)
{
    for (bool stream : {false, true}) {
        MemoryPlatform memory;
        MemoryFile& endless = memory.files["ids.txt"];
        endless.generatedSize = (uint64_t)ListFileLimit * 3;
        // The bytes are made on demand, so the platform stores none of them, and without a line
        // end they form one endless string.
        endless.generate = [](uint64_t, uint8_t* out, size_t count) { memset(out, 'x', count); };
        endless.stream = stream;
        FilterList list = {};
        // Done, not a refusal: the reader merely stops, and the judgement on size is left to
        // CheckFilter.
        ASSERT_EQ(ReadFilterList(memory.Get(), "ids.txt", &list, nullptr), RunResult::Done);
        // The one extra byte tells a list cut short from one that is exactly as long as the limit.
        EXPECT_EQ(list.length, ListFileLimit + 1);
        // Leaves room for an old and a new block held together while a stream's buffer grows, but
        // not for the source's three times the limit.
        EXPECT_LE(memory.peakBytesHeld, 2 * (ListFileLimit + 1));
        FilterSettings f = {};
        f.kind = FilterKind::List;
        // The settings borrow the block that the list owns, so the release has to wait until
        // CheckFilter has answered.
        f.list = list.bytes;
        f.listLength = list.length;
        EXPECT_EQ(CheckFilter(&f, nullptr, 0), FilterRefusal::BadList);
        ReleaseFilterList(memory.Get(), &list);
        EXPECT_EQ(memory.blocksHeld, 0);
    }
}
