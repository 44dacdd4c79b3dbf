// The updater's three icon images drawn for real on a coloured background:
// the background shows through around the artwork, and the artwork keeps
// its colours.
#include <string>

#include "fixture.h"

namespace {

const COLORREF background = RGB(255, 0, 255);
const COLORREF navy = RGB(0, 0, 128);

struct icon_case {
    int id;       // the RT_ICON resource, in the group's order
    int size;
    POINT inside; // a pixel of the box's navy face
};

const icon_case icon_cases[] = {
    { 1, 16, { 3, 12 } },  // 16x16, 16 colours
    { 2, 16, { 3, 12 } },  // 16x16, 256 colours
    { 3, 32, { 5, 26 } },  // 32x32, 16 colours
};

// Draws one image of the image's icon resources on a surface filled with
// the background colour and returns the surface's pixels, rows top first.
std::vector<COLORREF> draw_icon(HMODULE image, int id, int size)
{
    std::vector<COLORREF> pixels;
    HRSRC found = FindResourceA(image, MAKEINTRESOURCEA(id), MAKEINTRESOURCEA(3)); // RT_ICON
    HGLOBAL loaded = found ? LoadResource(image, found) : NULL;
    BYTE *bits = loaded ? (BYTE *)LockResource(loaded) : NULL;
    if (!bits)
        return pixels;
    HICON icon = CreateIconFromResourceEx(bits, SizeofResource(image, found), TRUE, 0x00030000,
                                          size, size, LR_DEFAULTCOLOR);
    if (!icon)
        return pixels;
    BITMAPINFO info = {};
    info.bmiHeader.biSize = sizeof info.bmiHeader;
    info.bmiHeader.biWidth = size;
    info.bmiHeader.biHeight = -size;
    info.bmiHeader.biPlanes = 1;
    info.bmiHeader.biBitCount = 32;
    void *surface = NULL;
    HDC dc = CreateCompatibleDC(NULL);
    HBITMAP bitmap = CreateDIBSection(dc, &info, DIB_RGB_COLORS, &surface, NULL, 0);
    HGDIOBJ old = SelectObject(dc, bitmap);
    RECT all = { 0, 0, size, size };
    HBRUSH brush = CreateSolidBrush(background);
    FillRect(dc, &all, brush);
    DeleteObject(brush);
    if (DrawIconEx(dc, 0, 0, icon, size, size, 0, NULL, DI_NORMAL)) {
        GdiFlush();
        const DWORD *p = (const DWORD *)surface;
        for (int i = 0; i < size * size; i++) // 0x00RRGGBB in the DIB
            pixels.push_back(RGB((p[i] >> 16) & 0xFF, (p[i] >> 8) & 0xFF, p[i] & 0xFF));
    }
    SelectObject(dc, old);
    DeleteObject(bitmap);
    DeleteDC(dc);
    DestroyIcon(icon);
    return pixels;
}

TEST(icon, background_shows_around_the_artwork)
{
    HMODULE image = LoadLibraryExA(bare_updater().c_str(), NULL, LOAD_LIBRARY_AS_DATAFILE);
    ASSERT_TRUE(image != NULL);
    for (const icon_case &c : icon_cases) {
        std::vector<COLORREF> pixels = draw_icon(image, c.id, c.size);
        ASSERT_EQ(pixels.size(), (size_t)(c.size * c.size)) << "icon image " << c.id << " could not be drawn";
        auto at = [&](int x, int y) { return pixels[y * c.size + x]; };
        const int last = c.size - 1;
        for (POINT corner : { POINT{ 0, 0 }, POINT{ last, 0 }, POINT{ 0, last }, POINT{ last, last } })
            EXPECT_EQ(at(corner.x, corner.y), background)
                << "icon image " << c.id << ": corner " << corner.x << "," << corner.y << " is not transparent";
        EXPECT_EQ(at(c.inside.x, c.inside.y), navy) << "icon image " << c.id << ": the box keeps its colour";
        int shown = 0;
        for (COLORREF p : pixels)
            shown += p != background;
        EXPECT_GT(shown, c.size * c.size / 4) << "icon image " << c.id << ": the artwork is drawn";
    }
    FreeLibrary(image);
}

} // namespace
