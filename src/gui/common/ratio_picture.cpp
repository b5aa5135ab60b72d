#include "gui/common/ratio_picture.h"

#include <QPainter>
#ifndef SELVANE_NO_QT_SVG
#include <QSvgRenderer>
#endif
#include <cmath>

QImage RatioImage(const QSize& logical, qreal dRatio, QImage::Format format) {
    if (!(dRatio > 0)) dRatio = 1.0;
    QImage img(qRound(logical.width() * dRatio), qRound(logical.height() * dRatio), format);
    img.setDevicePixelRatio(dRatio);
    return img;
}

#ifdef SELVANE_NO_QT_SVG
// Built without Qt SVG (Windows): each picture comes rendered at four times
// its size beside its name, and is scaled down smoothly.
QImage RatioSvgPicture(const QString& strResource, const QSize& logical, qreal dRatio, const QColor& colBack,
                       QImage::Format format) {
    const QImage src(strResource + QStringLiteral("@4x.png"));
    if (src.isNull()) return QImage();
    const QSize size = logical.isEmpty() ? src.size() / 4 : logical;
    QImage img = RatioImage(size, dRatio, format);
    img.fill(colBack);
    QPainter p(&img);
    p.setRenderHint(QPainter::SmoothPixmapTransform);
    p.drawImage(QRectF(0, 0, size.width(), size.height()), src);
    return img;
}
#else
QImage RatioSvgPicture(const QString& strResource, const QSize& logical, qreal dRatio, const QColor& colBack,
                       QImage::Format format) {
    QSvgRenderer svg(strResource);
    if (!svg.isValid()) return QImage();
    const QSize size = logical.isEmpty() ? svg.defaultSize() : logical;
    QImage img = RatioImage(size, dRatio, format);
    img.fill(colBack);
    QPainter p(&img);
    svg.render(&p, QRectF(0, 0, size.width(), size.height()));
    return img;
}
#endif

int RatioKey(qreal dRatio) { return dRatio > 0 ? static_cast<int>(std::lround(dRatio * 100)) : 100; }
