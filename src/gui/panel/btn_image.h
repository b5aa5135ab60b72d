// The control panel's picture buttons. A button picks its 51 x 51 picture from
// its text and the engine's state; D4 and A4 also carry the open string's note.
#pragma once

#include <QAbstractButton>
#include <QImage>

// Shared by all buttons; only the REC button's drawing advances it.
extern int g_nBlinkCounter;

class CBtnImage : public QAbstractButton {
    Q_OBJECT

public:
    explicit CBtnImage(QWidget* parent = nullptr);
    explicit CBtnImage(const QString& text, QWidget* parent = nullptr);
    ~CBtnImage() override;

    // Draws the button into its off-screen surface as for the given state and
    // device pixel ratio and returns the surface (what one paint copies to the screen).
    QImage RenderForTest(bool bPressed, bool bFocus, qreal dRatio = 1.0);

    // Picture 136..149, rendered once per process at 51 x 51; a null image for
    // any other number.
    static const QImage& Picture(int nId);
    // The same at a device pixel ratio: 51 x 51 logical pixels, ratio times as
    // many device pixels, rendered once per ratio.
    static const QImage& Picture(int nId, qreal dRatio);

    // The picture number and caption for the button's text and the engine's state
    // (0 when the text names no picture). Reading "REC" while recording advances
    // the blink counter, as a draw does.
    int ChoosePicture(QString& strCaption) const;

    QSize sizeHint() const override { return QSize(55, 54); }

    // Draw the caption over the picture; the panel sets it for D4 and A4.
    bool m_bCaption = false;

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    void DrawItem(bool bPressed, bool bFocus, qreal dRatio);

    bool m_bSurfaceReady = false;
    QImage m_dcSurface;
};
