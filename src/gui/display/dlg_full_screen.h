// The full-screen copy of the spectrum view: a borderless window over the whole
// screen that stretches the part of the canvas the pane showed when it opened.
// It stays live (the view invalidates it after each new frame) and any key or
// mouse button press closes it. Interface thread only.
#pragma once

#include <QDialog>
#include <QImage>
#include <QRect>
#include <QRegion>

class CDlgFullScreen : public QDialog {
    Q_OBJECT
public:
    CDlgFullScreen(const QImage* pSourceDC, const QRect& rcSource, QWidget* parent = nullptr);
    ~CDlgFullScreen() override;

    // What a paint puts on a client area of the given size.
    QImage RenderForTest(const QSize& size) const;
    // The part of a client area of the given size that shows a region of the
    // canvas (with a pixel of room, for the stretch's rounding).
    QRegion WindowRegion(const QRegion& rgnCanvas, const QSize& size) const;
    // A new frame changed that region of the canvas: only what shows it is repainted.
    void CanvasChanged(const QRegion& rgnCanvas);

    const QImage* m_pSourceDC;
    QRect m_rcSource;  // canvas pixels

protected:
    bool event(QEvent* e) override;
    void showEvent(QShowEvent* e) override;
    void paintEvent(QPaintEvent* e) override;

private:
    void Paint(QPainter& p, const QSize& size) const;
};
