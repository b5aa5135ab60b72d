#include "gui/panel/meter.h"

#include <QFontMetrics>
#include <QGuiApplication>
#include <QHash>
#include <QPaintEvent>
#include <QPainter>
#include <algorithm>
#include <chrono>
#include <cmath>

#include "sound/note_scale.h"
#include "engine/sound_engine.h"
#include "gui/common/frames.h"
#include "gui/common/ratio_picture.h"
#include "notation/note_labels.h"
#include "notation/needle.h"
#include "gui/common/text_drawing.h"

namespace {

const QColor kGrey(128, 128, 128);
const QColor kWhite(255, 255, 255);
const QColor kDarkRed(128, 0, 0);

// The scale's geometry from the item rectangle (right and bottom exclusive).
struct Scale {
    int left, top, right, bottom;  // S
    int cx, st, my;
    explicit Scale(const QRect& item) {
        left = item.left() + 5 + 10;
        right = item.left() + item.width() - 5 - 10;
        top = item.top() + 5;
        bottom = item.top() + item.height() - 5;
        cx = (left + right) / 2;
        st = (right - left) / 10;
        my = top + (bottom - top) / 2;
    }
};

// The needle's visible pixels, row by row: first column and width within the
// 7-pixel-wide picture, tip in column 3.
struct NeedleRow {
    int nRow, nFirst, nWidth;
};
constexpr NeedleRow kNeedle[] = {
    {0, 3, 1},  {1, 3, 1},  {2, 2, 3},  {3, 2, 3},  {4, 1, 5},  {5, 1, 5},  {6, 0, 7},  {7, 0, 7},
    {8, 0, 7},  {9, 0, 7},  {10, 0, 7}, {11, 0, 7}, {12, 0, 7}, {13, 0, 7}, {14, 0, 7}, {15, 0, 7},
    {16, 0, 7}, {17, 0, 7}, {18, 0, 7}, {20, 0, 7}, {22, 0, 7}, {24, 0, 7}, {26, 0, 7},
};
constexpr int NEEDLE_TIP_COLUMN = 3;

}  // namespace

CMeter::CMeter(QWidget* parent) : QWidget(parent) {
    // Every pixel comes from the reading layer.
    setAttribute(Qt::WA_OpaquePaintEvent);
}

CMeter::~CMeter() = default;

bool CMeter::NeedsRepaint() const {
    const bool bLive = theEngine.HasLiveReading();
    if (bLive != m_bPaintedLive) return true;
    if (!bLive) return false;
    if (theEngine.m_nNoteIndex.load(std::memory_order_relaxed) != m_nPaintedNote) return true;
    const double dCents = theEngine.m_dCents.load(std::memory_order_relaxed);
    return !std::isfinite(dCents) || std::abs(dCents * 10.0 - m_nSmoothedTenths) >= 2.0;
}

double CMeter::NowSeconds() const {
    if (m_fnNowSeconds) return m_fnNowSeconds();
    return std::chrono::duration<double>(std::chrono::steady_clock::now().time_since_epoch()).count();
}

void CMeter::DrawScale(QImage& surface, const QRect& rect) {
    QPainter p(&surface);
    const Scale s(rect);

    p.fillRect(rect, kWhite);
    DrawBevelFrame(p, rect);

    p.setFont(CellHeightFont(10, 400));
    p.setPen(QColor(16, 128, 16));
    for (int i = 0; i <= 5; ++i) {
        const QColor& col = (i == 0 || i == 5) ? kDarkRed : kGrey;
        if (i == 0) {
            p.save();
            p.setPen(QPen(kDarkRed, 1));
            p.setBrush(kWhite);
            p.drawEllipse(QRect(s.cx - 11, s.my - 11, 22, 22));
            p.restore();
        }
        FrameLine(p, s.cx + i * s.st, s.top, s.cx + i * s.st, s.bottom, col);
        FrameLine(p, s.cx - i * s.st, s.top, s.cx - i * s.st, s.bottom, col);
        if (i >= 1 && i <= 4) {
            const int nValue = i * 10;
            DrawOpaqueText(p, QStringLiteral("+%1").arg(nValue),
                           QRect(s.cx + i * s.st - 10, s.bottom - 10, 20, 10), HAlign::Center,
                           true);
            DrawOpaqueText(p, QStringLiteral("-%1").arg(nValue),
                           QRect(s.cx - i * s.st - 10, s.bottom - 10, 20, 10), HAlign::Center,
                           true);
        }
    }
    const int nR5Left = rect.left() + 5;
    const int nR5Right = rect.left() + rect.width() - 5;
    FrameLine(p, nR5Left, s.my, nR5Right, s.my, kGrey);
}

void CMeter::DrawDial(QImage& surface, const QRect& rect) {
    // Everything but the note name stays the same from paint to paint: drawn
    // once per size and copied, so a paint mostly costs the name and readout.
    const qreal dRatio = surface.devicePixelRatio();
    if (m_dcScale.size() != surface.size() || m_dcScale.devicePixelRatio() != dRatio || m_rcScale != rect) {
        m_dcScale = RatioImage(surface.deviceIndependentSize().toSize(), dRatio, QImage::Format_RGB32);
        m_dcScale.fill(kWhite);
        m_rcScale = rect;
        DrawScale(m_dcScale, rect);
    }
    QPainter p(&surface);
    p.setCompositionMode(QPainter::CompositionMode_Source);
    // The source rectangle counts the layer's own (device) pixels.
    p.drawImage(QRectF(rect), m_dcScale,
                QRectF(rect.x() * dRatio, rect.y() * dRatio, rect.width() * dRatio, rect.height() * dRatio));
    p.setCompositionMode(QPainter::CompositionMode_SourceOver);

    p.setFont(CellHeightFont(12, 700));
    p.setPen(QColor(96, 96, 96));
    const QString name = QString::fromStdString(NoteNameText(theEngine.m_nNoteIndex.load(std::memory_order_relaxed)));
    const QFontMetrics fm(p.font());
    DrawOpaqueText(p, name, QRect(6, 6, fm.horizontalAdvance(name), fm.height()), HAlign::Left,
                   false);
}

void CMeter::DrawReading(QImage& surface, const QRect& rect) {
    QPainter p(&surface);
    const Scale s(rect);

    p.setFont(CellHeightFont(12, 100));
    p.setPen(QColor(0, 0, 128));

    m_bPaintedLive = theEngine.HasLiveReading();
    if (m_bPaintedLive) {
        // The needle jumps to a new note and eases within one.
        m_Needle.Place(m_nSmoothedTenths, m_Needle.Note());
        m_nSmoothedTenths = m_Needle.Follow(true, theEngine.m_nNoteIndex.load(std::memory_order_relaxed),
                                            theEngine.m_dCents.load(std::memory_order_relaxed), NowSeconds());
        m_nSmoothedCents = WholeCents(m_nSmoothedTenths);
        m_nPaintedNote = theEngine.m_nNoteIndex.load(std::memory_order_relaxed);
        DrawOpaqueText(p, QString::fromStdString(ReadoutText(m_nSmoothedCents)), QRect(s.cx, s.top, s.right - s.cx, 14),
                       HAlign::Right, true);
    } else {
        // No reading: the needle rests at the centre and the next reading
        // starts from there; no number that could be taken as live.
        m_nSmoothedTenths = 0;
        m_nSmoothedCents = 0;
        m_Needle.Follow(false, -1, 0.0, NowSeconds());
    }

    const int nOffset = ((s.right - s.left) * m_nSmoothedTenths) / 1000;
    const int x0 = s.cx + nOffset - NEEDLE_TIP_COLUMN;
    const int y0 = s.top + (s.top + s.bottom) / 2;
    // The needle inverts what lies beneath it: white over the dial, black lines
    // turn white.
    p.setCompositionMode(QPainter::RasterOp_SourceXorDestination);
    for (const NeedleRow& row : kNeedle) {
        p.fillRect(QRect(x0 + row.nFirst, y0 + row.nRow, row.nWidth, 1), kWhite);
    }
}

void CMeter::PaintLayers(const QRect& item, qreal dRatio) {
    // Made anew only when the window reaches a screen of another pixel ratio.
    if (!m_bLayersReady || m_dcDial.devicePixelRatio() != dRatio) {
        m_dcDial = RatioImage(item.size(), dRatio, QImage::Format_RGB32);
        m_dcReading = RatioImage(item.size(), dRatio, QImage::Format_RGB32);
        m_bLayersReady = true;
    }
    // The note name is part of the dial, so the dial is drawn anew every time.
    DrawDial(m_dcDial, item);
    QPainter p(&m_dcReading);
    p.setCompositionMode(QPainter::CompositionMode_Source);
    p.drawImage(0, 0, m_dcDial);
    p.end();
    DrawReading(m_dcReading, item);
    if (!theEngine.HasLiveReading()) {
        // No input or too quiet: the dial fades, so a last note does not look live.
        QPainter pWash(&m_dcReading);
        pWash.fillRect(item, QColor(255, 255, 255, 170));
    }
}

void CMeter::DrawItem(QImage& target) {
    PaintLayers(QRect(QPoint(0, 0), target.deviceIndependentSize().toSize()), target.devicePixelRatio());
    QPainter p(&target);
    p.setCompositionMode(QPainter::CompositionMode_Source);
    p.drawImage(0, 0, m_dcReading);
}

QImage CMeter::RenderForTest(qreal dRatio) {
    QImage target = RatioImage(size(), dRatio, QImage::Format_RGB32);
    target.fill(Qt::black);
    DrawItem(target);
    return target;
}

void CMeter::paintEvent(QPaintEvent*) {
    PaintLayers(QRect(0, 0, width(), height()), devicePixelRatio());
    QPainter p(this);
    p.drawImage(0, 0, m_dcReading);
}
