#include "gui/common/frames.h"

#include <QPainter>

#include <algorithm>

void FrameLine(QPainter& p, int x0, int y0, int x1, int y1, const QColor& col) {
    if (y0 == y1) {
        const int l = std::min(x0, x1 + (x1 < x0 ? 1 : 0));
        const int r = std::max(x0, x1 - (x1 > x0 ? 1 : 0));
        if (x0 != x1) p.fillRect(QRect(l, y0, r - l + 1, 1), col);
    } else if (x0 == x1) {
        const int t = std::min(y0, y1 + (y1 < y0 ? 1 : 0));
        const int b = std::max(y0, y1 - (y1 > y0 ? 1 : 0));
        p.fillRect(QRect(x0, t, 1, b - t + 1), col);
    }
}

void DrawEdgeRect(QPainter& p, const QRect& rect, QColor colBottomRight, QColor colTopLeft) {
    const int l = rect.left(), t = rect.top(), r = rect.right(), b = rect.bottom();
    FrameLine(p, l, b, l, t, colTopLeft);
    FrameLine(p, l, t, r, t, colTopLeft);
    FrameLine(p, r, t, r, b, colBottomRight);
    FrameLine(p, r, b, l, b, colBottomRight);
}

void DrawBevelFrame(QPainter& p, const QRect& rect) {
    struct Ring {
        QColor topLeft, bottomRight;
    };
    static const Ring kRings[5] = {
        {QColor(192, 192, 192), QColor(0, 0, 0)},       {QColor(255, 255, 255), QColor(96, 96, 96)},
        {QColor(192, 192, 192), QColor(192, 192, 192)}, {QColor(96, 96, 96), QColor(255, 255, 255)},
        {QColor(0, 0, 0), QColor(192, 192, 192)},
    };
    QRect ring = rect;  // right() and bottom() are already the last column and row
    for (const Ring& r : kRings) {
        DrawEdgeRect(p, ring, r.bottomRight, r.topLeft);
        ring.adjust(1, 1, -1, -1);
    }
}
