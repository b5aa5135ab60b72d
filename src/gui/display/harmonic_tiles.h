// The small numbered tiles that mark the natural harmonics along the open
// strings: 11 x 11 pixels, green for the outer string, red for the inner one,
// outlined (coloured border, white inside, coloured digit) or filled (colour
// throughout, white digit). Drawn pixel by pixel so they stay crisp.
#pragma once

#include <QImage>

constexpr int TILE_SIZE = 11;
constexpr int TILE_FIRST = 150;
constexpr int TILE_LAST = 163;

// The tile with the given picture number (150..163); a null image for any other.
const QImage& HarmonicTile(int nId);
