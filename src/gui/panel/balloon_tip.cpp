#include "gui/panel/balloon_tip.h"

#include <QApplication>
#include <QDialog>
#include <QGuiApplication>
#include <QPainter>
#include <QImage>
#include <QRegion>
#include <QScreen>
#include <QStyle>

#include "gui/common/ui_font.h"

namespace {

constexpr int kPadX = 8, kPadY = 5;
constexpr int kRadius = 7;
constexpr int kStemHeight = 14, kStemWidth = 14, kStemInset = 14;
constexpr int kCursorGap = 18;     // keeps the stem clear of the arrow cursor
constexpr int kShowMs = 10000;     // a tip left alone fades out as a standard tip does

}  // namespace

CBalloonTip::CBalloonTip(QWidget* pOwner)
    : QWidget(pOwner, Qt::ToolTip | Qt::FramelessWindowHint | Qt::WindowDoesNotAcceptFocus) {
    setAttribute(Qt::WA_ShowWithoutActivating);
    setAttribute(Qt::WA_TransparentForMouseEvents);
    m_HideTimer.setSingleShot(true);
    connect(&m_HideTimer, &QTimer::timeout, this, [this] { HideTip(); });
    m_ShowTimer.setSingleShot(true);
    connect(&m_ShowTimer, &QTimer::timeout, this, [this] { ShowNow(); });
}

void CBalloonTip::ShowAt(const QPoint& ptGlobal, const QString& strText) {
    m_ptPending = ptGlobal;
    if (isVisible()) {
        // Moving on from one control to the next: no second wait.
        m_strText = strText;
        ShowNow();
        return;
    }
    // Moves over the same control do not restart the wait.
    if (m_ShowTimer.isActive() && strText == m_strText) return;
    m_strText = strText;
    m_ShowTimer.start(std::max(0, QApplication::style()->styleHint(QStyle::SH_ToolTip_WakeUpDelay)));
    Watch(true);
}

void CBalloonTip::Watch(bool bOn) {
    if (bOn == m_bWatching) return;
    m_bWatching = bOn;
    if (bOn)
        qApp->installEventFilter(this);
    else
        qApp->removeEventFilter(this);
}

bool CBalloonTip::eventFilter(QObject* pWatched, QEvent* pEvent) {
    switch (pEvent->type()) {
        case QEvent::MouseButtonPress:
        case QEvent::MouseButtonDblClick:
        case QEvent::KeyPress:
        case QEvent::Wheel:
            HideTip();
            break;
        case QEvent::Show:
            // A dialog opening (a file dialog, a message box) must not sit under a tip.
            if (auto* pWidget = qobject_cast<QWidget*>(pWatched);
                pWidget && pWidget != this && pWidget->isWindow() &&
                (qobject_cast<QDialog*>(pWidget) || pWidget->isModal()))
                HideTip();
            break;
        default:
            break;
    }
    return false;
}

void CBalloonTip::ShowNow() {
    const QPoint ptGlobal = m_ptPending;
    const QString strText = m_strText;
    setFont(UiFont(12));
    const QSize szText = fontMetrics().size(Qt::TextSingleLine, strText);
    const int w = szText.width() + 2 * kPadX + 1;
    const int h = szText.height() + 2 * kPadY + 1;

    // Below the point with the stem up; above it with the stem down where the
    // screen ends; kept inside the screen horizontally.
    const QScreen* pScreen = QGuiApplication::screenAt(ptGlobal);
    const QRect rcScreen = pScreen ? pScreen->availableGeometry() : QRect(0, 0, 1 << 15, 1 << 15);
    const QPoint ptTip(ptGlobal.x(), ptGlobal.y() + kCursorGap);
    m_bStemUp = ptTip.y() + kStemHeight + h <= rcScreen.bottom();
    int x = ptTip.x() - kStemInset;
    x = std::max(rcScreen.left(), std::min(x, rcScreen.right() - w));
    const int yTop = m_bStemUp ? ptTip.y() : ptGlobal.y() - kStemHeight - h;
    m_rcText = QRect(0, m_bStemUp ? kStemHeight : 0, w, h);
    m_ptStemLocal = QPoint(std::clamp(ptTip.x() - x, 1, w - 2),
                           m_bStemUp ? 0 : h + kStemHeight - 1);
    m_ptStemTip = QPoint(x, yTop) + m_ptStemLocal;

    setGeometry(x, yTop, w, h + kStemHeight);
    // Shaped by a mask, so the corners and the stem need no compositor.
    setMask(QRegion(Outline().toFillPolygon().toPolygon()));
    show();
    raise();
    update();
    m_HideTimer.start(kShowMs);
    Watch(true);
}

void CBalloonTip::HideTip() {
    m_HideTimer.stop();
    m_ShowTimer.stop();
    Watch(false);
    hide();
}

QPainterPath CBalloonTip::Outline() const {
    QPainterPath box;
    box.addRoundedRect(QRectF(m_rcText).adjusted(0, 0, -1, -1), kRadius, kRadius);
    // The stem starts inside the box and ends at its tip.
    const int sx = m_ptStemLocal.x();
    const int baseY = m_bStemUp ? m_rcText.top() + 1 : m_rcText.bottom() - 1;
    const int x0 = std::clamp(sx - kStemWidth / 2, kRadius, m_rcText.width() - kRadius - kStemWidth);
    QPainterPath stem;
    stem.moveTo(x0, baseY);
    stem.lineTo(sx, m_ptStemLocal.y());
    stem.lineTo(x0 + kStemWidth, baseY);
    stem.closeSubpath();
    return box.united(stem);
}

void CBalloonTip::paintEvent(QPaintEvent*) {
    const QPalette& pal = palette();
    // The outline is drawn in the window's own pixels, as the mask that shapes
    // the window is: on a screen of a higher pixel ratio the line then follows
    // the mask's steps instead of being cut by them. The text gets the screen's.
    QImage shape(size(), QImage::Format_RGB32);
    shape.fill(pal.color(QPalette::ToolTipBase));
    {
        QPainter ds(&shape);
        ds.setRenderHint(QPainter::Antialiasing, false);
        ds.setPen(QPen(pal.color(QPalette::ToolTipText), 1));
        ds.setBrush(pal.color(QPalette::ToolTipBase));
        ds.drawPath(Outline());
    }
    QPainter dc(this);
    dc.drawImage(QRect(QPoint(0, 0), size()), shape);
    dc.setPen(pal.color(QPalette::ToolTipText));
    dc.drawText(m_rcText.adjusted(kPadX, kPadY, -kPadX, -kPadY),
                Qt::AlignLeft | Qt::AlignVCenter | Qt::TextSingleLine, m_strText);
}
