/*
 * The about box's arithmetic and texts, kept free of Windows so that the
 * native tests check exactly what the Windows build draws and sends.
 */
#ifndef VENDREL_GUI_ABOUT_LOGIC_H
#define VENDREL_GUI_ABOUT_LOGIC_H

#include <cstdint>

/* Byte limits of the texts the box reads from its controls. */
enum {
    AboutVersionTextLimit = 48, /* version text: at most 47 characters */
    AboutVersionLineSize = 9 + 47 + 1, /* "Version: ", the text, NUL */
    AboutLinkTextLimit = 256, /* a link's text: at most 255 characters */
    AboutMailAddressSize = 7 + 255 + 9 + 7 + 1 /* 279: "mailto:", text, "?subject=", "Vendrel", NUL */
};

/* Colour depths from this one up get the gradient; below it the flat ground. */
const std::uint32_t AboutGradientDepth = 15;
const std::uint32_t AboutGradientGround = 0xFFA040; /* 0x00BBGGRR */
const std::uint32_t AboutFlatGround = 0xFF8000;

/* The background colour for a colour depth (planes times bits per pixel). */
std::uint32_t AboutBackgroundColour(std::uint32_t depth);

/*
 * The gradient's colour (0x00BBGGRR) of row `row` of a canvas `height`
 * pixels high; rows run from 0 to height inclusive. A height of 0 gives
 * the top colour rather than dividing by zero.
 */
std::uint32_t AboutGradientColour(std::uint32_t row, std::uint32_t height);

/*
 * "Version: " followed by the first 47 characters of `version`, into `line`
 * of AboutVersionLineSize bytes.
 */
void BuildVersionLine(const char *version, char *line);

/*
 * "mailto:" + the first 255 characters of `mail` + "?subject=" + "Vendrel",
 * into `address` of AboutMailAddressSize bytes.
 */
void BuildMailAddress(const char *mail, char *address);

#endif
