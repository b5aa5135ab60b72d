#include "gui/panel/btn_image.h"

#include <QFontMetrics>
#include <QPaintEvent>
#include <QPainter>
#include <map>

#include "sound/note_scale.h"
#include "engine/sound_engine.h"
#include "gui/common/frames.h"
#include "gui/common/ratio_picture.h"
#include "gui/common/text_drawing.h"

int g_nBlinkCounter = 0;

// The pictures live in the program's resources; a static library drops them
// unless something names them, so the first picture asked for does.
static void InitPictureResources() {
    static const bool bDone = [] {
        Q_INIT_RESOURCE(selvane);
        return true;
    }();
    (void)bDone;
}

namespace {

constexpr int PICTURE_FIRST = 136;
constexpr int PICTURE_LAST = 149;
constexpr int PICTURE_SIZE = 51;

// Single line, centred both ways in the box on whole pixels, transparent background.
void DrawCentredText(QPainter& p, const QString& text, const QRect& box) {
    const QFontMetrics fm(p.font());
    const int x = box.left() + (box.width() - fm.horizontalAdvance(text)) / 2;
    const int y = box.top() + (box.height() - fm.height()) / 2;
    p.save();
    p.setClipRect(box);
    p.drawText(QPoint(x, y + fm.ascent()), text);
    p.restore();
}

QString OpenStringCaption(int nNoteIndex) {
    if (nNoteIndex < 0 || nNoteIndex >= NOTE_COUNT) return QString();
    return QString::fromLatin1(g_NoteTable[nNoteIndex].longName);
}

}  // namespace

CBtnImage::CBtnImage(QWidget* parent) : QAbstractButton(parent) {
    setFocusPolicy(Qt::StrongFocus);
    setAttribute(Qt::WA_OpaquePaintEvent);
}

CBtnImage::CBtnImage(const QString& text, QWidget* parent) : CBtnImage(parent) { setText(text); }

CBtnImage::~CBtnImage() = default;

const QImage& CBtnImage::Picture(int nId) { return Picture(nId, 1.0); }

const QImage& CBtnImage::Picture(int nId, qreal dRatio) {
    static const QImage none;
    // One rendering per picture and ratio, kept for the process.
    static std::map<std::pair<int, int>, QImage> pictures;
    if (nId < PICTURE_FIRST || nId > PICTURE_LAST) return none;
    const auto key = std::make_pair(nId, RatioKey(dRatio));
    auto it = pictures.find(key);
    if (it == pictures.end()) {
        InitPictureResources();
        it = pictures
                 .emplace(key, RatioSvgPicture(QStringLiteral(":/bmp%1.svg").arg(nId), QSize(PICTURE_SIZE, PICTURE_SIZE),
                                               dRatio, Qt::transparent, QImage::Format_ARGB32_Premultiplied))
                 .first;
    }
    return it->second;
}

int CBtnImage::ChoosePicture(QString& strCaption) const {
    const QString strText = text();
    strCaption = strText;
    const bool bPlaying = theEngine.m_bPlaying;
    const int nMode = theEngine.m_nOutputMode;
    if (strText == QLatin1String("D4")) {
        strCaption = OpenStringCaption(MODE_INNER_STRING + theEngine.m_nOpenStringOffset);
        return (bPlaying && nMode == MODE_INNER_STRING) ? 137 : 136;
    }
    if (strText == QLatin1String("A4")) {
        strCaption = OpenStringCaption(MODE_OUTER_STRING + theEngine.m_nOpenStringOffset);
        return (bPlaying && nMode == MODE_OUTER_STRING) ? 137 : 136;
    }
    if (strText == QLatin1String("H")) return 138;
    if (strText == QLatin1String("S")) return 141;
    if (strText == QLatin1String("STOP")) return 143;
    if (strText == QLatin1String("REC")) {
        if (!theEngine.m_bRecording) return 142;
        const int nId = (g_nBlinkCounter % 2 == 0) ? 146 : 147;
        ++g_nBlinkCounter;
        return nId;
    }
    if (strText == QLatin1String("PLAY")) {
        // The recording playing back blinks PLAY, as recording blinks REC.
        if (!bPlaying || nMode != MODE_PLAYBACK) return 144;
        const int nId = (g_nBlinkCounter % 2 == 0) ? 148 : 149;
        ++g_nBlinkCounter;
        return nId;
    }
    if (strText == QLatin1String("SAVE")) return 145;
    if (strText == QLatin1String("M")) return (bPlaying && nMode == MODE_METRONOME) ? 140 : 139;
    return 0;
}

void CBtnImage::DrawItem(bool bPressed, bool bFocus, qreal dRatio) {
    const QRect r = rect();
    // Made anew only when the button reaches a screen of another pixel ratio.
    if (!m_bSurfaceReady || m_dcSurface.devicePixelRatio() != dRatio) {
        m_dcSurface = RatioImage(r.size(), dRatio, QImage::Format_RGB32);
        m_bSurfaceReady = true;
    }
    QPainter p(&m_dcSurface);
    QRect pic = r;

    // The push-button frame: face, then two rings, raised or sunk.
    const QPalette& pal = palette();
    p.fillRect(r, pal.color(QPalette::Button));
    const QRect outer = r;
    const QRect inner = r.adjusted(1, 1, -1, -1);
    if (bPressed) {
        pic.translate(1, 1);
        DrawEdgeRect(p, outer, pal.color(QPalette::Light), pal.color(QPalette::Shadow));
        DrawEdgeRect(p, inner, pal.color(QPalette::Midlight), pal.color(QPalette::Dark));
    } else {
        DrawEdgeRect(p, outer, pal.color(QPalette::Shadow), pal.color(QPalette::Light));
        DrawEdgeRect(p, inner, pal.color(QPalette::Dark), pal.color(QPalette::Midlight));
    }

    QString strCaption;
    const int nPicture = ChoosePicture(strCaption);
    const QImage& img = Picture(nPicture, dRatio);
    if (!img.isNull()) p.drawImage(pic.left() + 2, pic.top() + 1, img);

    if (m_bCaption && !strCaption.isEmpty()) {
        // Unsmoothed, so the green fringe stays one clean pixel wide.
        p.setFont(CellHeightFont(12, 400, false));
        // Green, green two pixels right, white between: white text with a green fringe.
        p.setPen(QColor(0, 160, 0));
        DrawCentredText(p, strCaption, pic);
        DrawCentredText(p, strCaption, pic.translated(2, 0));
        p.setPen(QColor(255, 255, 255));
        DrawCentredText(p, strCaption, pic.translated(1, 0));
    }

    if (bFocus) {
        // The dots are placed in logical pixels and copied, so a screen of a
        // higher pixel ratio shows the same dots, each as large as a logical pixel.
        QImage dots(r.size(), QImage::Format_ARGB32_Premultiplied);
        dots.fill(Qt::transparent);
        {
            QPainter pd(&dots);
            pd.setPen(QPen(pal.color(QPalette::WindowText), 0, Qt::DotLine));
            pd.setBrush(Qt::NoBrush);
            const QRect focus = r.adjusted(3, 3, -3, -3);
            pd.drawRect(focus.adjusted(0, 0, -1, -1));
        }
        p.drawImage(r, dots);
    }
}

QImage CBtnImage::RenderForTest(bool bPressed, bool bFocus, qreal dRatio) {
    DrawItem(bPressed, bFocus, dRatio);
    return m_dcSurface.copy();
}

void CBtnImage::paintEvent(QPaintEvent*) {
    DrawItem(isDown(), hasFocus(), devicePixelRatio());
    QPainter p(this);
    p.drawImage(0, 0, m_dcSurface);
}
