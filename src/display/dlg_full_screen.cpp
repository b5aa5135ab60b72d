#include "display/dlg_full_screen.h"

#include <QGuiApplication>
#include <QKeyEvent>
#include <QPainter>
#include <QScreen>

#include "display/graph_view.h"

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
    // Where the pane was larger than the canvas, the part beyond it shows white.
    const QRect rcCanvas = m_pSourceDC->rect();
    if (rcCanvas.contains(m_rcSource)) {
        p.drawImage(target, *m_pSourceDC, m_rcSource);
        return;
    }
    QImage source(m_rcSource.size(), QImage::Format_RGB32);
    source.fill(Qt::white);
    {
        QPainter ps(&source);
        const QRect rcInside = m_rcSource & rcCanvas;
        ps.drawImage(rcInside.topLeft() - m_rcSource.topLeft(), *m_pSourceDC, rcInside);
    }
    p.drawImage(target, source);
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
