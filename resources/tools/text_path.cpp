// Prints the outline of a text as an SVG path, so the logo carries its
// lettering as shapes and looks the same whatever fonts a machine has.
//
// Build by hand (not part of the CMake build):
//   g++ -std=c++20 -fPIC -O1 text_path.cpp -o /tmp/text_path $(pkg-config --cflags --libs Qt6Gui)
// Usage: text_path FAMILY PIXELSIZE WEIGHT TEXT [LETTERSPACING]
//   Prints the bounding box on stderr and the path data (baseline at y = 0) on stdout.
#include <QFont>
#include <QGuiApplication>
#include <QPainterPath>
#include <QRegularExpression>
#include <cstdio>

int main(int argc, char** argv)
{
    QGuiApplication app(argc, argv);
    const QStringList a = app.arguments();
    if (a.size() < 5) {
        std::fprintf(stderr, "usage: text_path FAMILY PIXELSIZE WEIGHT TEXT [SPACING]\n");
        return 2;
    }
    QFont font(a[1]);
    font.setPixelSize(a[2].toInt());
    font.setWeight(QFont::Weight(a[3].toInt()));
    if (a.size() > 5)
        font.setLetterSpacing(QFont::AbsoluteSpacing, a[5].toDouble());
    font.setHintingPreference(QFont::PreferNoHinting);
    QPainterPath path;
    path.addText(0, 0, font, a[4]);
    const QRectF b = path.boundingRect();
    std::fprintf(stderr, "bbox %.2f %.2f %.2f %.2f\n", b.x(), b.y(), b.width(), b.height());
    QString d;
    for (int i = 0; i < path.elementCount(); ++i) {
        const QPainterPath::Element e = path.elementAt(i);
        auto num = [](double v) { return QString::number(v, 'f', 2).remove(QRegularExpression("\\.?0+$")); };
        switch (e.type) {
        case QPainterPath::MoveToElement:
            d += "M" + num(e.x) + " " + num(e.y);
            break;
        case QPainterPath::LineToElement:
            d += "L" + num(e.x) + " " + num(e.y);
            break;
        case QPainterPath::CurveToElement: {
            const auto c2 = path.elementAt(i + 1);
            const auto p = path.elementAt(i + 2);
            d += "C" + num(e.x) + " " + num(e.y) + " " + num(c2.x) + " " + num(c2.y) + " " + num(p.x) + " "
                 + num(p.y);
            i += 2;
            break;
        }
        default:
            break;
        }
    }
    std::printf("%s\n", qPrintable(d));
    return 0;
}
