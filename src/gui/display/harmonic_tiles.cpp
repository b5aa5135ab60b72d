#include "gui/display/harmonic_tiles.h"

#include <array>

namespace {

// 5 x 7 digits, '#' set.
const char* const kDigit2[7] = {".###.", "#...#", "....#", "...#.", "..#..", ".#...", "#####"};
const char* const kDigit3[7] = {".###.", "#...#", "....#", "..##.", "....#", "#...#", ".###."};
const char* const kDigit4[7] = {"...#.", "..##.", ".#.#.", "#..#.", "#####", "...#.", "...#."};
const char* const kDigit5[7] = {"#####", "#....", "####.", "....#", "....#", "#...#", ".###."};

struct TileLook {
    int nDigit;
    bool bOuter;  // green (outer string) or red (inner string)
    bool bFilled;
};

// Pictures 150..163 in order.
constexpr TileLook kLooks[14] = {
    {5, false, false}, {3, false, false}, {2, false, true}, {5, true, false}, {3, true, false},
    {2, true, true},   {4, true, false},  {4, false, false}, {3, true, true}, {3, false, true},
    {4, true, true},   {4, false, true},  {5, true, true},   {5, false, true},
};

QImage MakeTile(const TileLook& look) {
    const QRgb colour = look.bOuter ? qRgb(0, 255, 0) : qRgb(255, 0, 0);
    const QRgb white = qRgb(255, 255, 255);
    QImage img(TILE_SIZE, TILE_SIZE, QImage::Format_RGB32);
    img.fill(look.bFilled ? colour : white);
    if (!look.bFilled) {
        for (int i = 0; i < TILE_SIZE; ++i) {
            img.setPixel(i, 0, colour);
            img.setPixel(i, TILE_SIZE - 1, colour);
            img.setPixel(0, i, colour);
            img.setPixel(TILE_SIZE - 1, i, colour);
        }
    }
    const char* const* glyph = look.nDigit == 2 ? kDigit2 : look.nDigit == 3 ? kDigit3 : look.nDigit == 4 ? kDigit4 : kDigit5;
    const QRgb ink = look.bFilled ? white : colour;
    for (int row = 0; row < 7; ++row)
        for (int col = 0; col < 5; ++col)
            if (glyph[row][col] == '#') img.setPixel(3 + col, 2 + row, ink);
    return img;
}

}  // namespace

const QImage& HarmonicTile(int nId) {
    static const std::array<QImage, 14> tiles = [] {
        std::array<QImage, 14> a;
        for (int i = 0; i < 14; ++i) a[i] = MakeTile(kLooks[i]);
        return a;
    }();
    static const QImage none;
    if (nId < TILE_FIRST || nId > TILE_LAST) return none;
    return tiles[nId - TILE_FIRST];
}
