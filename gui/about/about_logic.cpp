#include "about_logic.h"

namespace {

/* Appends at most `limit` characters of `text` at `out`; returns the new end. */
char *AppendText(char *out, const char *text, unsigned limit)
{
    while (limit > 0 && *text != '\0') {
        *out++ = *text++;
        --limit;
    }
    return out;
}

} // namespace

std::uint32_t AboutBackgroundColour(std::uint32_t depth)
{
    return depth >= AboutGradientDepth ? AboutGradientGround : AboutFlatGround;
}

std::uint32_t AboutGradientColour(std::uint32_t row, std::uint32_t height)
{
    const std::uint32_t v = height == 0 ? 0 : (200 * row + height / 2) / height;
    const std::uint32_t red = v + 20;
    const std::uint32_t green = v < 64 ? v + 113 + v / 4 : 216 - v / 2 + v / 8;
    const std::uint32_t blue = 220 - v + v / 4;
    return red | (green << 8) | (blue << 16);
}

void BuildVersionLine(const char *version, char *line)
{
    char *end = AppendText(line, "Version: ", 9);
    end = AppendText(end, version, AboutVersionTextLimit - 1);
    *end = '\0';
}

void BuildMailAddress(const char *mail, char *address)
{
    char *end = AppendText(address, "mailto:", 7);
    end = AppendText(end, mail, AboutLinkTextLimit - 1);
    end = AppendText(end, "?subject=", 9);
    end = AppendText(end, "Vendrel", 7);
    *end = '\0';
}
