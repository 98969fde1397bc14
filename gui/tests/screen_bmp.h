// A rectangle of the screen written as a 24-bit BMP, for pictures a person
// looks at after the tests.
#ifndef VENDREL_GUI_TESTS_SCREEN_BMP_H
#define VENDREL_GUI_TESTS_SCREEN_BMP_H

#include <windows.h>

#include <stdio.h>

#include <vector>

// The pixels of a rectangle of the screen, row by row (0x00RRGGBB).
inline std::vector<DWORD> ReadScreen(const RECT& r)
{
    const int width = r.right - r.left, height = r.bottom - r.top;
    std::vector<DWORD> pixels((size_t)width * height);
    BITMAPINFO info = {};
    info.bmiHeader = {sizeof(BITMAPINFOHEADER), width, -height, 1, 32, BI_RGB, 0, 0, 0, 0, 0};
    void* bits = nullptr;
    HDC screen = GetDC(nullptr);
    HDC memory = CreateCompatibleDC(screen);
    HBITMAP shot = CreateDIBSection(screen, &info, DIB_RGB_COLORS, &bits, nullptr, 0);
    HGDIOBJ previous = SelectObject(memory, shot);
    if (BitBlt(memory, 0, 0, width, height, screen, r.left, r.top, SRCCOPY)) {
        GdiFlush();
        memcpy(pixels.data(), bits, pixels.size() * sizeof(DWORD));
    }
    SelectObject(memory, previous);
    DeleteDC(memory);
    ReleaseDC(nullptr, screen);
    DeleteObject(shot);
    return pixels;
}

inline bool SaveScreenBmp(const RECT& r, const char* path)
{
    const int width = r.right - r.left, height = r.bottom - r.top;
    BITMAPINFO info = {};
    info.bmiHeader = {sizeof(BITMAPINFOHEADER), width, height, 1, 24, BI_RGB, 0, 0, 0, 0, 0};
    void* bits = nullptr;
    HDC screen = GetDC(nullptr);
    HDC memory = CreateCompatibleDC(screen);
    HBITMAP shot = CreateDIBSection(screen, &info, DIB_RGB_COLORS, &bits, nullptr, 0);
    HGDIOBJ previous = SelectObject(memory, shot);
    bool copied = BitBlt(memory, 0, 0, width, height, screen, r.left, r.top, SRCCOPY) != 0;
    GdiFlush();
    SelectObject(memory, previous);
    DeleteDC(memory);
    ReleaseDC(nullptr, screen);
    const DWORD stride = (width * 3 + 3) & ~3u, size = stride * height;
    BITMAPFILEHEADER file = {};
    file.bfType = 0x4D42;
    file.bfOffBits = sizeof file + sizeof info.bmiHeader;
    file.bfSize = file.bfOffBits + size;
    FILE* out = fopen(path, "wb");
    bool written = copied && out && fwrite(&file, sizeof file, 1, out) == 1 &&
                   fwrite(&info.bmiHeader, sizeof info.bmiHeader, 1, out) == 1 &&
                   fwrite(bits, size, 1, out) == 1;
    if (out)
        written = fclose(out) == 0 && written;
    DeleteObject(shot);
    return written;
}

#endif
