#include "gui/common/text_drawing.h"

#include <QFontMetrics>
#include <QGuiApplication>
#include <QHash>
#include <QPainter>

namespace {

// Lowers the pixel size until ascent plus descent (unrounded) fits the cell, as
// the height of a font is meant where fonts are asked for by cell height.
QFont Fitted(QFont font, int nCellHeight) {
    int nPixel = nCellHeight;
    font.setPixelSize(nPixel);
    while (nPixel > 4) {
        const QFontMetricsF fm(font);
        if (fm.ascent() + fm.descent() <= nCellHeight) break;
        font.setPixelSize(--nPixel);
    }
    return font;
}

}  // namespace

QFont CellHeightFont(int nCellHeight, int nWeight, bool bSmooth) {
    static QHash<int, QFont> cache;
    const int key = (nCellHeight * 1000 + nWeight) * 2 + (bSmooth ? 1 : 0);
    auto it = cache.constFind(key);
    if (it != cache.constEnd()) return *it;
    QFont font = QGuiApplication::font();
    font.setStyleHint(QFont::SansSerif, bSmooth ? QFont::PreferDefault : QFont::NoAntialias);
    font.setWeight(QFont::Weight(nWeight));
    font.setItalic(false);
    font = Fitted(font, nCellHeight);
    cache.insert(key, font);
    return font;
}

QFont FitCellHeight(const QFont& base, int nCellHeight, int nWeight) {
    static QHash<QString, QFont> cache;
    const QString key =
        base.families().join(QLatin1Char(',')) + QStringLiteral("|%1|%2|%3").arg(nCellHeight).arg(nWeight).arg(int(base.styleStrategy()));
    auto it = cache.constFind(key);
    if (it != cache.constEnd()) return *it;
    QFont font = base;
    font.setWeight(QFont::Weight(nWeight));
    font.setItalic(false);
    font = Fitted(font, nCellHeight);
    cache.insert(key, font);
    return font;
}

void DrawOpaqueText(QPainter& p, const QString& text, const QRect& box, HAlign hAlign, bool bVCenter,
                    const QColor& colBack) {
    const QFontMetrics fm(p.font());
    const int nWidth = fm.horizontalAdvance(text);
    const int nHeight = fm.height();
    int x = box.left();
    if (hAlign == HAlign::Center) x = box.left() + (box.width() - nWidth) / 2;
    if (hAlign == HAlign::Right) x = box.left() + box.width() - nWidth;
    const int y = bVCenter ? box.top() + (box.height() - nHeight) / 2 : box.top();
    p.save();
    p.setClipRect(box);
    p.fillRect(QRect(x, y, nWidth, nHeight), colBack);
    p.drawText(QPoint(x, y + fm.ascent()), text);
    p.restore();
}
