// Text as the drawing layers want it: fonts chosen by cell height (ascent plus
// descent) and weight, and single-line text placed on whole pixels in a box
// with its cell filled in the background colour first.
#pragma once

#include <QColor>
#include <QFont>
#include <QRect>
#include <QString>

class QPainter;

// A font in the default sans face whose cell is at most nCellHeight pixels;
// made once per combination. bSmooth false draws without antialiasing.
QFont CellHeightFont(int nCellHeight, int nWeight, bool bSmooth = true);
// The same for a given font (its families and style kept): the pixel size is
// lowered until the cell fits. Made once per combination.
QFont FitCellHeight(const QFont& font, int nCellHeight, int nWeight);

enum class HAlign { Left, Center, Right };

// Single-line text in a box, its cell filled with colBack first and
// everything clipped to the box.
void DrawOpaqueText(QPainter& p, const QString& text, const QRect& box, HAlign hAlign, bool bVCenter,
                    const QColor& colBack = QColor(255, 255, 255));
