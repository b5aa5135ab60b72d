#include "gui/display/dlg_full_screen.h"

#include <QGuiApplication>
#include <QKeyEvent>
#include <QPainter>
#include <QScreen>
#include <cmath>

#include "gui/display/graph_view.h"

CDlgFullScreen::CDlgFullScreen(const QImage* pSourceDC, const QRect& rcSource, QWidget* parent)
    : QDialog(parent, Qt::Window | Qt::FramelessWindowHint), m_pSourceDC(pSourceDC), m_rcSource(rcSource) {
    setAttribute(Qt::WA_OpaquePaintEvent);
    setAttribute(Qt::WA_NoSystemBackground);
    setCursor(Qt::ArrowCursor);
    g_pDlgFullScreen = this;
}

CDlgFullScreen::~CDlgFullScreen() {
    if (g_pDlgFullScreen == this) g_pDlgFullScreen = nullptr;
}

void CDlgFullScreen::showEvent(QShowEvent* e) {
    QDialog::showEvent(e);
    activateWindow();
    setFocus(Qt::OtherFocusReason);
}

bool CDlgFullScreen::event(QEvent* e) {
    switch (e->type()) {
    case QEvent::KeyPress:
    case QEvent::ShortcutOverride: {
        // Keys held with Alt and F10 are the system's; every other key closes.
        const auto* pKey = static_cast<QKeyEvent*>(e);
        if ((pKey->modifiers() & Qt::AltModifier) || pKey->key() == Qt::Key_F10 || pKey->key() == Qt::Key_Alt)
            break;
        if (e->type() == QEvent::ShortcutOverride) {
            e->accept();  // no shortcut of the main window takes the key from us
            return true;
        }
        done(0);
        return true;
    }
    case QEvent::MouseButtonPress:
    case QEvent::MouseButtonDblClick: {
        const auto* pMouse = static_cast<QMouseEvent*>(e);
        if (pMouse->button() == Qt::LeftButton || pMouse->button() == Qt::RightButton) {
            done(0);
            return true;
        }
        break;
    }
    case QEvent::ContextMenu: return true;
    default: break;
    }
    return QDialog::event(e);
}

void CDlgFullScreen::Paint(QPainter& p, const QSize& size) const {
    const QRect target(QPoint(0, 0), size);
    if (!m_pSourceDC || m_pSourceDC->isNull() || m_rcSource.isEmpty()) {
        p.fillRect(target, Qt::white);
        return;
    }
    // The layer may hold more than one pixel per canvas pixel (a screen at a
    // higher pixel ratio): the source is taken in its own pixels.
    const qreal r = m_pSourceDC->devicePixelRatio();
    auto inLayer = [r](const QRect& rc) { return QRectF(rc.x() * r, rc.y() * r, rc.width() * r, rc.height() * r); };
    // Where the pane was larger than the canvas, the part beyond it shows white.
    const QRect rcCanvas(QPoint(0, 0), m_pSourceDC->deviceIndependentSize().toSize());
    if (rcCanvas.contains(m_rcSource)) {
        p.drawImage(QRectF(target), *m_pSourceDC, inLayer(m_rcSource));
        return;
    }
    QImage source(inLayer(m_rcSource).size().toSize(), QImage::Format_RGB32);
    source.fill(Qt::white);
    {
        QPainter ps(&source);
        const QRect rcInside = m_rcSource & rcCanvas;
        const QRectF rcInsideLayer = inLayer(rcInside);
        ps.drawImage(QRectF(inLayer(rcInside.translated(-m_rcSource.topLeft())).topLeft(), rcInsideLayer.size()),
                     *m_pSourceDC, rcInsideLayer);
    }
    p.drawImage(QRectF(target), source, QRectF(source.rect()));
}

QRegion CDlgFullScreen::WindowRegion(const QRegion& rgnCanvas, const QSize& size) const {
    if (m_rcSource.isEmpty()) return QRegion(QRect(QPoint(0, 0), size));
    const double sx = double(size.width()) / m_rcSource.width();
    const double sy = double(size.height()) / m_rcSource.height();
    QRegion rgn;
    for (const QRect& rc : rgnCanvas & m_rcSource) {
        const QRect r = rc.translated(-m_rcSource.topLeft());
        const int x0 = int(std::floor(r.left() * sx)) - 1, y0 = int(std::floor(r.top() * sy)) - 1;
        const int x1 = int(std::ceil((r.right() + 1) * sx)) + 1, y1 = int(std::ceil((r.bottom() + 1) * sy)) + 1;
        rgn += QRect(x0, y0, x1 - x0, y1 - y0);
    }
    return rgn & QRect(QPoint(0, 0), size);
}

void CDlgFullScreen::CanvasChanged(const QRegion& rgnCanvas) {
    const QRegion rgn = WindowRegion(rgnCanvas, size());
    if (!rgn.isEmpty()) update(rgn);
}

QImage CDlgFullScreen::RenderForTest(const QSize& size) const {
    QImage img(size, QImage::Format_RGB32);
    img.fill(Qt::black);
    QPainter p(&img);
    Paint(p, size);
    return img;
}

void CDlgFullScreen::paintEvent(QPaintEvent*) {
    QPainter p(this);
    // A plain stretch: no smoothing, as a block copy would.
    p.setRenderHint(QPainter::SmoothPixmapTransform, false);
    Paint(p, size());
}
