// The about box's gradient, background and texts: the same code the
// Windows build draws and hands to the shell.
#include "about_logic.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>

namespace {

// Colours keep red in the low byte, green in the second and blue in the third. Red is 0x14 plus v:
// row 67 gives 0x53, which is 63 more, and row 68 gives 0x54, which is 64 more. Row 107 is
// halfway, so its red is 0x14 plus 100, or 0x78.
TEST(AboutGradient, WorkedRowsOfA214PixelCanvas)
{
    struct Row { std::uint32_t row; std::uint32_t colour; };
    // Row 67 is the last before the green bend (v 63), row 68 the first after (v 64).
    const Row rows[] = {
        {0, 0xDC7114}, {67, 0xACBF53}, {68, 0xACC054}, {107, 0x91B278}, {214, 0x468DDC},
    };
    for (const Row &r : rows)
        EXPECT_EQ(r.colour, AboutGradientColour(r.row, 214)) << "row " << r.row;
}

TEST(AboutGradient, StaysInByteRangeAndEndsFixedForEveryHeight)
{
    for (std::uint32_t height = 1; height <= 1200; ++height) {
        EXPECT_EQ(0xDC7114u, AboutGradientColour(0, height));
        EXPECT_EQ(0x468DDCu, AboutGradientColour(height, height));
        std::uint32_t lastRed = 0;
        // The row equal to the height is a valid argument and has the exact bottom colour, so this
        // loop includes it.
        for (std::uint32_t row = 0; row <= height; ++row) {
            const std::uint32_t c = AboutGradientColour(row, height);
            // Blue is the highest channel in use, so a blue above 255 would show up in these top
            // bits.
            ASSERT_EQ(0u, c >> 24) << "height " << height << " row " << row;
            const std::uint32_t red = c & 0xFF;
            // Equal neighbours are allowed: red has only 201 values from 0x14 to 0xDC, so a canvas
            // taller than 200 rows must repeat some.
            ASSERT_GE(red, lastRed) << "red falls at height " << height << " row " << row;
            lastRed = red;
        }
    }
}

TEST(AboutGradient, ZeroHeightGivesTheTopColour)
{
    // Row 0 is both the first and the last row here; the top colour must win, and the height
    // cannot be used as a divisor.
    EXPECT_EQ(0xDC7114u, AboutGradientColour(0, 0));
}

TEST(AboutBackground, FifteenBitsIsTheFirstGradientDepth)
{
    struct Case { std::uint32_t depth; std::uint32_t colour; };
    const Case cases[] = {
        {1, 0xFF8000}, {4, 0xFF8000}, {8, 0xFF8000}, {14, 0xFF8000},
        {15, 0xFFA040}, {16, 0xFFA040}, {24, 0xFFA040}, {32, 0xFFA040},
    };
    for (const Case &c : cases)
        EXPECT_EQ(c.colour, AboutBackgroundColour(c.depth)) << "depth " << c.depth;
}

TEST(AboutTexts, VersionLineKeepsAtMost47Characters)
{
    // The eight spare bytes are a guard zone: the builder is not told the array's size, so only an
    // untouched 'x' shows that it stopped in time.
    char line[AboutVersionLineSize + 8];
    std::memset(line, 'x', sizeof line);
    BuildVersionLine("0.6.5.70", line);
    EXPECT_STREQ("Version: 0.6.5.70", line);

    BuildVersionLine("", line);
    EXPECT_STREQ("Version: ", line);

    const std::string longText(60, '7');
    std::memset(line, 'x', sizeof line);
    BuildVersionLine(longText.c_str(), line);
    EXPECT_EQ("Version: " + std::string(47, '7'), std::string(line));
    EXPECT_EQ('x', line[AboutVersionLineSize]); // nothing past the line's bound
}

// The full length is 7 for "mailto:", 255 for the address and 16 for "?subject=Vendrel", which
// makes 278 characters and a terminator.
TEST(AboutTexts, MailAddressCarriesTheSubjectAndFitsIts279Bytes)
{
    char address[AboutMailAddressSize + 8];
    BuildMailAddress("team@vendrel.example.org", address);
    EXPECT_STREQ("mailto:team@vendrel.example.org?subject=Vendrel", address);

    BuildMailAddress("", address);
    EXPECT_STREQ("mailto:?subject=Vendrel", address);

    // The longest text a link gives (255 characters) fills the buffer exactly;
    // a longer one is cut to the same 255.
    for (std::size_t length : {std::size_t(255), std::size_t(400)}) {
        // Refilled on each pass, so that the guard byte checked below cannot be left over from the
        // pass before.
        std::memset(address, 'x', sizeof address);
        const std::string mail(length, 'm');
        BuildMailAddress(mail.c_str(), address);
        EXPECT_EQ("mailto:" + std::string(255, 'm') + "?subject=Vendrel", std::string(address));
        EXPECT_EQ(std::size_t(AboutMailAddressSize - 1), std::strlen(address));
        EXPECT_EQ('x', address[AboutMailAddressSize]);
    }
}

} // namespace
