#include "gui/common/ratio_picture.h"

#include <QPainter>
#include <QSvgRenderer>
#include <cmath>

QImage RatioImage(const QSize& logical, qreal dRatio, QImage::Format format) {
    if (!(dRatio > 0)) dRatio = 1.0;
    QImage img(qRound(logical.width() * dRatio), qRound(logical.height() * dRatio), format);
    img.setDevicePixelRatio(dRatio);
    return img;
}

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

int RatioKey(qreal dRatio) { return dRatio > 0 ? static_cast<int>(std::lround(dRatio * 100)) : 100; }
