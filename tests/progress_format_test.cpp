// The progress line's text and pace, on a clock and a window of the test's
// own (the line on a real terminal: progress_test.py).
#include <gtest/gtest.h>

#include <fcntl.h>
#include <unistd.h>

#include <string>

#include "platform.h"
#include "progress.h"

namespace {

const uint64_t Second = 1000000000ull;
const uint64_t MiB = 1048576;

std::string Format(uint64_t consumed, uint64_t size, uint64_t elapsed, unsigned columns)
{
    char text[512];
    size_t n = FormatProgress(text, sizeof text, consumed, size, elapsed, columns);
    EXPECT_EQ(n, strlen(text));
    return text;
}

uint64_t fakeNow;
unsigned fakeColumns;
uint64_t FakeClock() { return fakeNow; }
unsigned FakeColumns(int) { return fakeColumns; }

// What the line wrote to a pipe, read back whole.
std::string Drain(int fd)
{
    std::string got;
    char buffer[4096];
    ssize_t n;
    while ((n = read(fd, buffer, sizeof buffer)) > 0)
        got.append(buffer, (size_t)n);
    return got;
}

} // namespace

TEST(ProgressLine, SaysShareBytesRateAndTimes)
{
    struct Case {
        uint64_t consumed, size, elapsed;
        unsigned columns;
        const char* line;
    } cases[] = {
        {512 * MiB, 2048 * MiB, 4 * Second, 0, "Vendrel_c: 25% 512.0 MiB of 2.0 GiB, 128.0 MiB/s, 0:04 elapsed, 0:12 left"},
        {100, 1000, 2 * Second, 0, "Vendrel_c: 10% 100 B of 1000 B, 50 B/s, 0:02 elapsed, 0:18 left"},
        // Just short of the end is not 100% yet.
        {999999, 1000000, Second, 0, "Vendrel_c: 99% 976.6 KiB of 976.6 KiB, 976.6 KiB/s, 0:01 elapsed, 0:00 left"},
        {3 * MiB, 3 * MiB * 3600, 2 * Second, 0,
         "Vendrel_c: 0% 3.0 MiB of 10.5 GiB, 1.5 MiB/s, 0:02 elapsed, 1:59:58 left"},
        // A stream: no share and no time left.
        {5 * MiB, UnknownSize, 2 * Second, 0, "Vendrel_c: 5.0 MiB, 2.5 MiB/s, 0:02 elapsed"},
        // Nothing done yet: no time left to guess.
        {0, 1000, Second, 0, "Vendrel_c: 0% 0 B of 1000 B, 0 B/s, 0:01 elapsed"},
        // A narrow window: the program's name goes first, then the elapsed
        // time, the rate, the time left, and then the text is cut.
        {512 * MiB, 2048 * MiB, 4 * Second, 80, "Vendrel_c: 25% 512.0 MiB of 2.0 GiB, 128.0 MiB/s, 0:04 elapsed, 0:12 left"},
        {512 * MiB, 2048 * MiB, 4 * Second, 70, "25% 512.0 MiB of 2.0 GiB, 128.0 MiB/s, 0:04 elapsed, 0:12 left"},
        {512 * MiB, 2048 * MiB, 4 * Second, 50, "25% 512.0 MiB of 2.0 GiB, 128.0 MiB/s, 0:12 left"},
        {512 * MiB, 2048 * MiB, 4 * Second, 40, "25% 512.0 MiB of 2.0 GiB, 0:12 left"},
        {512 * MiB, 2048 * MiB, 4 * Second, 30, "25% 512.0 MiB of 2.0 GiB"},
        {512 * MiB, 2048 * MiB, 4 * Second, 12, "25% 512.0 M"},
    };
    for (const Case& c : cases) {
        std::string line = Format(c.consumed, c.size, c.elapsed, c.columns);
        EXPECT_EQ(line, c.line) << "columns " << c.columns;
        if (c.columns) {
            EXPECT_LT(line.size(), c.columns);
        }
    }
}

// Silent for the first second; then in place at most ten times a second,
// each draw over the whole of the one before, and blanked across the
// window at the end; as lines, at most one a second and never a CR.
TEST(ProgressLine, KeepsItsPace)
{
    for (ProgressStyle style : {ProgressInPlace, ProgressLines}) {
        int pipeFds[2];
        ASSERT_EQ(pipe(pipeFds), 0);
        fcntl(pipeFds[0], F_SETFL, O_NONBLOCK);
        fakeNow = 5 * Second;
        fakeColumns = 60;
        ProgressLine line;
        StartProgress(&line, pipeFds[1], style, FakeClock, FakeColumns);
        int told = 0;
        // Every 20 ms for three seconds.
        for (uint64_t t = 0; t <= 3 * Second; t += Second / 50) {
            fakeNow = 5 * Second + t;
            EXPECT_TRUE(TellProgress(&line, told++ * MiB, t == 2 * Second ? UnknownSize : 1000 * MiB));
        }
        EndProgress(&line);
        close(pipeFds[1]);
        std::string said = Drain(pipeFds[0]);
        close(pipeFds[0]);
        if (style == ProgressInPlace) {
            size_t draws = 0;
            for (char ch : said)
                draws += ch == '\r';
            // Two seconds of ten draws, the first at one second; the blank's two CRs.
            EXPECT_EQ(draws, 21u + 2u) << said;
            EXPECT_EQ(said.find('\n'), std::string::npos);
            EXPECT_EQ(said.substr(said.size() - 61), "\r" + std::string(59, ' ') + "\r");
            // A short draw after a longer one covers all of it.
            size_t at = said.find("\rVendrel_c: 100.0 MiB, ");
            ASSERT_NE(at, std::string::npos) << said;
            size_t end = said.find('\r', at + 1);
            size_t before = at - said.rfind('\r', at - 1) - 1;
            EXPECT_GE(end - at - 1, before) << said;
        } else {
            size_t lines = 0;
            for (char ch : said)
                lines += ch == '\n';
            EXPECT_EQ(lines, 3u) << said; // at one, two and three seconds
            EXPECT_EQ(said.find('\r'), std::string::npos);
            EXPECT_EQ(said.substr(0, 15), "Vendrel_c: 5% 5") << said;
        }
    }
}
