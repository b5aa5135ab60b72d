// The sunken and raised frames the panel's dials and buttons are drawn in.
#pragma once

#include <QColor>
#include <QRect>

class QPainter;

// A line from (x0, y0) towards (x1, y1), leaving out the end point; only
// horizontal and vertical lines.
void FrameLine(QPainter& p, int x0, int y0, int x1, int y1, const QColor& col);
// One ring of one-pixel lines: top and left in one colour, right and bottom in
// the other; right() and bottom() are the last column and row.
void DrawEdgeRect(QPainter& p, const QRect& rect, QColor colBottomRight, QColor colTopLeft);
// The dial's five-ring bevel.
void DrawBevelFrame(QPainter& p, const QRect& rect);
