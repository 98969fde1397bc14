// RE2 as each tree gets it (cmake/VendrelRe2.cmake: Debian's shared library
// natively, the static one built from Debian's source package for
// Windows): it links, its regenerated Unicode tables answer, and a failed
// allocation deep inside it reaches the caller as std::bad_alloc, which
// the one translation unit that calls RE2 turns into OutOfMemory.
// Built with exceptions (tests/CMakeLists.txt), as that unit will be.
#include <re2/re2.h>

#include <gtest/gtest.h>

#include <cstdlib>
#include <new>
#include <string>

namespace {

// The allocation with this number (counted from 0) fails; negative: none.
long fail_at = -1;

}  // namespace

void* operator new(std::size_t size) {
  if (fail_at >= 0 && fail_at-- == 0) {
    throw std::bad_alloc();
  }
  if (void* p = std::malloc(size ? size : 1)) {
    return p;
  }
  throw std::bad_alloc();
}

void operator delete(void* p) noexcept { std::free(p); }
void operator delete(void* p, std::size_t) noexcept { std::free(p); }

namespace {

RE2::Options Quiet() {
  RE2::Options options;
  options.set_log_errors(false);
  return options;
}

TEST(Re2Smoke, MatchesWithItsTables) {
  struct Case {
    const char* pattern;
    const char* text;
    bool matches;
  };
  // Each table file that Debian's tarball leaves out answers at least once:
  // perl_groups (\d, \w, [[:upper:]]), unicode_groups (\p{...}) and
  // unicode_casefold ((?i) beyond ASCII).
  const Case cases[] = {
      {"ERROR|FATAL", "12:00 FATAL disk", true},
      {"ERROR|FATAL", "12:00 WARN disk", false},
      {"^\\d{3}-\\d{4}$", "555-1234", true},
      {"^\\d{3}-\\d{4}$", "555-12345", false},
      {"^\\w+$", "snake_case_9", true},
      {"[[:upper:]]", "all lower", false},
      {"^\\p{Greek}+$", "\xce\xb1\xce\xb2\xce\xb3", true},     // αβγ
      {"\\p{Greek}", "abc", false},
      {"\\p{Lu}", "\xc3\xa9\xc3\x89", true},                   // éÉ
      {"(?i)^\xcf\x83$", "\xce\xa3", true},                    // σ matches Σ
      {"(?i)^\xcf\x83$", "\xcf\x82", true},                    // and final ς
      {"(?i)^\xcf\x83$", "s", false},
      {"(?i)^\xe1\xba\x9e$", "\xc3\x9f", true},                // ẞ matches ß
      {"^.$", "\xe2\x82\xac", true},                           // one UTF-8 character
  };
  for (const Case& c : cases) {
    RE2 re(c.pattern, Quiet());
    ASSERT_TRUE(re.ok()) << c.pattern << ": " << re.error();
    EXPECT_EQ(RE2::PartialMatch(c.text, re), c.matches) << c.pattern << " on " << c.text;
  }
  RE2 bad("(", Quiet());
  EXPECT_FALSE(bad.ok());
  EXPECT_EQ(bad.error(), "missing ): (");
}

TEST(Re2Smoke, AnAllocationFailureInsideRe2ReachesItsCaller) {
#if defined(__SANITIZE_ADDRESS__)
  GTEST_SKIP() << "RE2 leaks what it held when an allocation fails midway; the program ends then anyway";
#endif
  std::string text;
  for (int i = 0; i < 200; ++i) {
    text += "12:00 INFO request " + std::to_string(i) + " served\n";
  }
  text += "12:01 ERROR 555-1234 refused\n";
  // Fail each allocation in turn, from the first that compiling the
  // pattern makes (the process's first RE2, so its one-time set-up too) to
  // the last that the first match makes (the DFA), until a round ends
  // without one: every failure must arrive here as std::bad_alloc, and RE2
  // must work again after it, with nothing left locked.
  long failures = 0;
  long round = 0;
  for (;; ++round) {
    ASSERT_LT(round, 100000);
    bool matched = false;
    fail_at = round;
    try {
      RE2 re("(ERROR|FATAL) [0-9]{3}-[0-9]{4}", Quiet());
      matched = re.ok() && RE2::PartialMatch(text, re);
    } catch (const std::bad_alloc&) {
      ++failures;
    }
    const bool failed_none = fail_at >= 0;
    fail_at = -1;
    if (failed_none) {
      EXPECT_TRUE(matched);
      break;
    }
  }
  EXPECT_GT(round, 5);
  EXPECT_EQ(failures, round);
  RE2 again("ERROR [0-9]+-", Quiet());
  EXPECT_TRUE(RE2::PartialMatch(text, again));
}

}  // namespace
