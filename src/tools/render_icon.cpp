// Renders the program's icon from its SVG to a square PNG of a given size, with
// the same renderer the program draws its pictures with. Used by the build for
// the desktop icon theme's sizes, and for the Windows build, where the pictures
// travel pre-rendered (xSCALE: the picture's own size times SCALE).
//
//   selvane-render-icon IN.svg SIZE OUT.png
//   selvane-render-icon IN.svg xSCALE OUT.png
#include <QImage>
#include <QPainter>
#include <QString>
#include <QSvgRenderer>
#include <cstdio>
#include <cstdlib>

int main(int argc, char** argv) {
    if (argc != 4) {
        std::fputs("usage: selvane-render-icon IN.svg SIZE|xSCALE OUT.png\n", stderr);
        return 2;
    }
    const bool bScale = argv[2][0] == 'x';
    const int nSize = std::atoi(argv[2] + (bScale ? 1 : 0));
    if (nSize < 1 || nSize > (bScale ? 16 : 4096)) {
        if (bScale)
            std::fprintf(stderr, "selvane-render-icon: %s is not a scale from x1 to x16\n", argv[2]);
        else
            std::fprintf(stderr, "selvane-render-icon: %s is not a size from 1 to 4096 pixels\n", argv[2]);
        return 2;
    }
    QSvgRenderer renderer(QString::fromLocal8Bit(argv[1]));
    if (!renderer.isValid()) {
        std::fprintf(stderr, "selvane-render-icon: cannot read the picture %s\n", argv[1]);
        return 1;
    }
    const QSize size = bScale ? renderer.defaultSize() * nSize : QSize(nSize, nSize);
    QImage image(size, QImage::Format_ARGB32_Premultiplied);
    image.fill(Qt::transparent);
    {
        QPainter painter(&image);
        painter.setRenderHint(QPainter::Antialiasing);
        painter.setRenderHint(QPainter::SmoothPixmapTransform);
        renderer.render(&painter);
    }
    if (!image.convertToFormat(QImage::Format_ARGB32).save(QString::fromLocal8Bit(argv[3]), "PNG")) {
        std::fprintf(stderr, "selvane-render-icon: cannot write %s\n", argv[3]);
        return 1;
    }
    return 0;
}
