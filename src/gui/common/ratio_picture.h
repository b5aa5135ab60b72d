// Pictures and drawing layers at the screen's device pixel ratio: sized in the
// window's own (logical) pixels, holding ratio times as many device pixels, so
// a ratio-2 screen gets lines and pictures at its own resolution while every
// position stays where it is at ratio 1.
#pragma once

#include <QColor>
#include <QImage>
#include <QSize>
#include <QString>

// An image of the given logical size at the ratio (its device size rounded).
QImage RatioImage(const QSize& logical, qreal dRatio, QImage::Format format);

// The SVG resource drawn over colBack (Qt::transparent for none) at the
// logical size (the picture's own size when empty) and the ratio; a null
// image when the resource cannot be read.
QImage RatioSvgPicture(const QString& strResource, const QSize& logical, qreal dRatio, const QColor& colBack,
                       QImage::Format format);

// A device pixel ratio as a key: ratios that draw alike share it.
int RatioKey(qreal dRatio);
