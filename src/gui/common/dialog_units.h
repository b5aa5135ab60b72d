// Forms are laid out in dialog units of their 8 pt face: 1.5 pixels across,
// 1.625 pixels down.
#pragma once

#include <QRect>
#include <cmath>

inline QRect Dlu(int x, int y, int w, int h) {
    const int l = static_cast<int>(std::lround(x * 1.5));
    const int t = static_cast<int>(std::lround(y * 1.625));
    const int r = static_cast<int>(std::lround((x + w) * 1.5));
    const int b = static_cast<int>(std::lround((y + h) * 1.625));
    return QRect(l, t, r - l, b - t);
}
