// The large tuner: a resizable window that shows the meter's reading as large as
// it fits, to be read from a music stand: the note in the view's notation, the
// deviation in cents, a needle over -50..+50 with the in-tune band, and the
// frequency. It analyses nothing itself: it follows the engine's readings.
// Interface thread only.
#pragma once

#include <cstdint>
#include <functional>

#include <QColor>
#include <QImage>
#include <QString>
#include <QTimer>
#include <QWidget>

#include "notation/needle.h"

class QPainter;

// What one paint shows.
struct TunerState {
    bool bLive = false;      // false: no reading (quiet, or no input)
    int nNoteIndex = 48;
    int nTenths = 0;         // the smoothed deviation in tenths of a cent
    double dHz = 0.0;
    int nMusicKey = 0;       // the view's key and notation style
    int nNotation = 0;
    // The note is one of the open strings of the chosen tuning: tuning them needs
    // a tighter zone than the practice band.
    bool bOpenString = false;
    // The held note's vibrato, half its swing in tenths of a cent (0 without one),
    // drawn as a band around the needle.
    int nVibratoTenths = 0;
};

class CLargeTuner : public QWidget {
    Q_OBJECT
public:
    explicit CLargeTuner(QWidget* parent = nullptr);
    ~CLargeTuner() override;

    // The texts and the colour of a state.
    static QString DegreeText(int nNoteIndex, int nKey, int nNotation);
    static QString LetterText(int nNoteIndex);
    static QString CentsText(const TunerState& s);
    static QString HzText(const TunerState& s);
    // The trace's rule: green within 15 cents, yellow within 30, red beyond;
    // grey without a reading.
    static QColor DeviationColour(const TunerState& s);
    static QString WindowTitle();

    // Draws a state over a rectangle of any size (vector drawing only).
    static void Render(QPainter& p, const QRectF& rect, const TunerState& s);
    // A paint into an image of a logical size at a device pixel ratio.
    static QImage RenderImage(const QSize& size, qreal dPixelRatio, const TunerState& s);

    // Takes the engine's reading if a new one has come since the last call: the
    // needle jumps to a new note and eases within one. Returns whether anything changed.
    bool FollowReading();
    void ToggleFullScreen();

    TunerState m_state;
    int m_nMusicKey = 0;
    int m_nNotation = 0;
    // The clock the needle eases by, in seconds (monotonic); tests replace it.
    std::function<double()> m_fnNowSeconds;

protected:
    void paintEvent(QPaintEvent* e) override;
    void keyPressEvent(QKeyEvent* e) override;
    void mouseDoubleClickEvent(QMouseEvent* e) override;
    void closeEvent(QCloseEvent* e) override;
    void hideEvent(QHideEvent* e) override;
    void showEvent(QShowEvent* e) override;

private:
    void SaveGeometry();
    double NowSeconds() const;

    CNeedle m_Needle;
    QTimer m_timerFollow;
    unsigned m_nLastSerial = 0;
};
