// The tuner's dial at the top of the control panel: the nearest note's name, a
// scale from -50 to +50 cents, an inverting needle and the smoothed deviation.
#pragma once

#include <QColor>
#include <QFont>
#include <QImage>
#include <QRect>
#include <QWidget>

#include <functional>

#include "gui/common/text_drawing.h"
#include "notation/needle.h"

class QPainter;

class CMeter : public QWidget {
    Q_OBJECT

public:
    explicit CMeter(QWidget* parent = nullptr);
    ~CMeter() override;

    // One paint into the given target: dial layer, reading layer, one copy. The
    // target's rectangle (in its logical pixels) is the item rectangle; the
    // layers keep the size of the first paint and take the target's device
    // pixel ratio. Advances the smoothing once, as every paint does.
    void DrawItem(QImage& target);
    // One paint at the widget's size and the given device pixel ratio; returns
    // what the screen would receive.
    QImage RenderForTest(qreal dRatio = 1.0);

    void DrawDial(QImage& surface, const QRect& rect);
    void DrawReading(QImage& surface, const QRect& rect);

    QSize sizeHint() const override { return QSize(204, 61); }

    // Whether a paint now would show anything else than the last one: a new note,
    // a reading come or gone, or a needle not yet settled on the deviation (within
    // 0.2 cent: a fifth of a pixel). A held steady tone needs no repaint.
    bool NeedsRepaint() const;

    // The needle's deviation in tenths of a cent: the state carried between paints.
    int m_nSmoothedTenths = 0;
    // The clock the needle eases by, in seconds (monotonic); tests replace it.
    std::function<double()> m_fnNowSeconds;
    // The readout's whole cents of it, as last painted.
    int m_nSmoothedCents = 0;

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    double NowSeconds() const;
    bool m_bPaintedLive = false;
    int m_nPaintedNote = -1;
    CNeedle m_Needle;
    // Steps of one paint up to the copy: dial anew, dial onto the reading layer,
    // readout and needle.
    void PaintLayers(const QRect& item, qreal dRatio);
    // The dial without the note name: frame, lines, labels, circle.
    void DrawScale(QImage& surface, const QRect& rect);

    bool m_bLayersReady = false;
    QImage m_dcDial;
    QImage m_dcReading;
    QImage m_dcScale;  // the dial without the name, kept for its rectangle
    QRect m_rcScale;
};
