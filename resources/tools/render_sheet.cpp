// Contact sheet for the program's pictures: renders each SVG with the same
// engine the program uses (QSvgRenderer), at its real size and magnified with
// hard pixels, so pixel-level faults show.
//
// Build by hand (not part of the CMake build):
//   g++ -std=c++20 -fPIC -O1 render_sheet.cpp -o /tmp/render_sheet $(pkg-config --cflags --libs Qt6Svg Qt6Gui)
// Usage:
//   render_sheet OUT.png [--zoom N] [--bg RRGGBB] FILE.svg[@WxH] ...
//   render_sheet OUT.png --panel BACKGROUND.svg LOGO.svg BTN.svg...  (mock panel)
//   render_sheet - --ascii FILE.svg   (prints the opaque pixels as '#', partial as '+')
#include <QGuiApplication>
#include <QImage>
#include <QPainter>
#include <QSvgRenderer>
#include <QFileInfo>
#include <QFont>
#include <cstdio>
#include <string>
#include <vector>

namespace {

struct Item {
    QString path;
    QSize size;
};

QImage renderSvg(const QString& path, QSize size)
{
    QSvgRenderer r(path);
    if (!r.isValid()) {
        std::fprintf(stderr, "cannot load %s\n", qPrintable(path));
        return {};
    }
    if (!size.isValid())
        size = r.defaultSize();
    QImage img(size, QImage::Format_ARGB32_Premultiplied);
    img.fill(Qt::transparent);
    QPainter p(&img);
    r.render(&p);
    return img;
}

int mockPanel(const QString& out, const QStringList& files)
{
    // Panel geometry in pixels: meter 11,11 204x61; buttons 55x54 cells; logo 11,271.
    if (files.size() < 2)
        return 2;
    QImage panel(222, 393, QImage::Format_RGB32);
    QPainter p(&panel);
    p.drawImage(0, 0, renderSvg(files[0], {}));
    // Meter: white dial with a grey bevel.
    p.fillRect(11, 11, 204, 61, QColor(192, 192, 192));
    p.fillRect(16, 16, 194, 51, Qt::white);
    p.setPen(QColor(128, 0, 0));
    p.drawLine(113, 21, 113, 62);
    p.setPen(QColor(128, 128, 128));
    p.drawLine(16, 41, 210, 41);
    const int xs[3] = {11, 86, 159};
    const int ys[3] = {83, 143, 208};
    for (int row = 0; row < 3; ++row)
        for (int col = 0; col < 3; ++col) {
            const int x = xs[col], y = ys[row];
            p.fillRect(x, y, 55, 54, QColor(240, 240, 240));
            p.setPen(Qt::white);
            p.drawLine(x, y, x + 54, y);
            p.drawLine(x, y, x, y + 53);
            p.setPen(QColor(105, 105, 105));
            p.drawLine(x + 54, y, x + 54, y + 53);
            p.drawLine(x, y + 53, x + 54, y + 53);
            const int idx = 2 + row * 3 + col;
            if (idx < files.size())
                p.drawImage(x + 2, y + 1, renderSvg(files[idx], {51, 51}));
            if (row == 0 && col < 2) {
                // The open-string buttons' caption: white with a green fringe.
                QFont f;
                f.setPixelSize(12);
                p.setFont(f);
                const QString text = col == 0 ? "D4" : "#D/bE4";
                const QRect r(x, y, 55, 54);
                p.setPen(QColor(0, 160, 0));
                p.drawText(r, Qt::AlignCenter, text);
                p.drawText(r.translated(2, 0), Qt::AlignCenter, text);
                p.setPen(Qt::white);
                p.drawText(r.translated(1, 0), Qt::AlignCenter, text);
            }
        }
    // Logo in a raised double border.
    p.fillRect(11, 271, 204, 116, QColor(240, 240, 240));
    p.drawImage(14, 274, renderSvg(files[1], {198, 110}));
    p.end();
    QImage big = panel.scaled(panel.size() * 2, Qt::IgnoreAspectRatio, Qt::FastTransformation);
    QImage sheet(222 + 8 + 444, 786, QImage::Format_RGB32);
    sheet.fill(QColor(60, 60, 60));
    QPainter s(&sheet);
    s.drawImage(0, 0, panel);
    s.drawImage(230, 0, big);
    s.end();
    return sheet.save(out) ? 0 : 1;
}

} // namespace

int main(int argc, char** argv)
{
    QGuiApplication app(argc, argv);
    QStringList args = app.arguments().mid(1);
    if (args.isEmpty()) {
        std::fprintf(stderr, "usage: render_sheet OUT.png [--zoom N] [--bg RRGGBB] FILE.svg[@WxH]...\n");
        return 2;
    }
    const QString out = args.takeFirst();
    if (!args.isEmpty() && args.first() == "--panel")
        return mockPanel(out, args.mid(1));
    if (args.size() == 2 && args.first() == "--ascii") {
        const QImage img = renderSvg(args[1], {}).convertToFormat(QImage::Format_ARGB32);
        if (img.isNull())
            return 1;
        for (int y = 0; y < img.height(); ++y) {
            std::string line;
            for (int x = 0; x < img.width(); ++x) {
                const int a = qAlpha(img.pixel(x, y));
                line += a == 255 ? '#' : (a == 0 ? '.' : '+');
            }
            std::printf("%2d %s\n", y, line.c_str());
        }
        return 0;
    }

    int zoom = 4;
    QColor bg(240, 240, 240);
    std::vector<Item> items;
    for (int i = 0; i < args.size(); ++i) {
        if (args[i] == "--zoom" && i + 1 < args.size()) {
            zoom = args[++i].toInt();
        } else if (args[i] == "--bg" && i + 1 < args.size()) {
            bg = QColor("#" + args[++i]);
        } else {
            Item it;
            const int at = args[i].lastIndexOf('@');
            if (at > 0) {
                it.path = args[i].left(at);
                const QStringList wh = args[i].mid(at + 1).split('x');
                if (wh.size() == 2)
                    it.size = QSize(wh[0].toInt(), wh[1].toInt());
            } else {
                it.path = args[i];
            }
            items.push_back(it);
        }
    }
    // Each picture: real size, then a magnified copy; pictures flow left to
    // right and wrap so the sheet stays viewable.
    const int maxWidth = 1100;
    std::vector<QImage> imgs;
    std::vector<QPoint> at;
    int x = 8, y = 8, rowHeight = 0, width = 0;
    for (const Item& it : items) {
        QImage img = renderSvg(it.path, it.size);
        if (img.isNull())
            return 1;
        const int w = img.width() * (zoom > 1 ? 1 + zoom : 1) + 16;
        const int h = img.height() * std::max(zoom, 1);
        if (x > 8 && x + w > maxWidth) {
            x = 8;
            y += rowHeight + 8;
            rowHeight = 0;
        }
        at.push_back({x, y});
        imgs.push_back(img);
        x += w;
        width = std::max(width, x);
        rowHeight = std::max(rowHeight, h);
    }
    QImage sheet(width, y + rowHeight + 8, QImage::Format_RGB32);
    sheet.fill(bg);
    QPainter p(&sheet);
    for (size_t i = 0; i < imgs.size(); ++i) {
        const QImage& img = imgs[i];
        p.drawImage(at[i], img);
        if (zoom > 1)
            p.drawImage(at[i] + QPoint(img.width() + 8, 0),
                        img.scaled(img.size() * zoom, Qt::IgnoreAspectRatio, Qt::FastTransformation));
    }
    p.end();
    return sheet.save(out) ? 0 : 1;
}
