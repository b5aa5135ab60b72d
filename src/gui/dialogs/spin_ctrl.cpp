#include "gui/dialogs/spin_ctrl.h"

#include <QMouseEvent>
#include <QPainter>
#include <QStyle>
#include <QStyleOption>
#include <QTimer>
#include <algorithm>

CSpinCtrl::CSpinCtrl(QWidget* parent) : QWidget(parent) {
    setFocusPolicy(Qt::NoFocus);  // the buddy edit keeps the focus and its arrow keys
    m_pRepeat = new QTimer(this);
    connect(m_pRepeat, &QTimer::timeout, this, [this] { OnRepeat(); });
}

void CSpinCtrl::SetRange(int nLower, int nUpper) {
    m_nLower = std::min(nLower, nUpper);
    m_nUpper = std::max(nLower, nUpper);
    m_nPos = std::clamp(m_nPos, m_nLower, m_nUpper);
    update();
}

void CSpinCtrl::SetPos(int nPos) {
    m_nPos = std::clamp(nPos, m_nLower, m_nUpper);
    update();
}

bool CSpinCtrl::Step(int nDelta) {
    const int nNew = std::clamp(m_nPos + nDelta, m_nLower, m_nUpper);
    if (nNew == m_nPos) return false;
    m_nPos = nNew;
    update();
    if (m_fnOnStep) m_fnOnStep(m_nPos);
    return true;
}

void CSpinCtrl::paintEvent(QPaintEvent*) {
    QPainter p(this);
    const int nHalf = height() / 2;
    const QRect rcUp(0, 0, width(), nHalf);
    const QRect rcDown(0, nHalf, width(), height() - nHalf);
    const QRect rcs[2] = {rcUp, rcDown};
    for (int i = 0; i < 2; ++i) {
        QStyleOptionButton opt;
        opt.initFrom(this);
        opt.rect = rcs[i];
        const bool bDown = (i == 0 && m_nPressed > 0) || (i == 1 && m_nPressed < 0);
        opt.state |= bDown ? QStyle::State_Sunken : QStyle::State_Raised;
        style()->drawPrimitive(QStyle::PE_PanelButtonBevel, &opt, &p, this);
        // a small filled triangle, pointing up or down
        const QPoint c = rcs[i].center() + (bDown ? QPoint(1, 1) : QPoint(0, 0));
        const bool bEnabled = i == 0 ? m_nPos < m_nUpper : m_nPos > m_nLower;
        p.setPen(Qt::NoPen);
        p.setBrush(bEnabled ? palette().color(QPalette::ButtonText)
                            : palette().color(QPalette::Mid));
        const int d = i == 0 ? -1 : 1;
        const QPoint tri[3] = {QPoint(c.x() - 2, c.y() - d), QPoint(c.x() + 3, c.y() - d),
                               QPoint(c.x(), c.y() + 2 * d)};
        p.drawPolygon(tri, 3);
    }
}

void CSpinCtrl::mousePressEvent(QMouseEvent* pEvent) {
    if (pEvent->button() != Qt::LeftButton) return;
    m_nPressed = pEvent->position().y() < height() / 2 ? 1 : -1;
    Step(m_nPressed);
    m_pRepeat->start(400);  // a held arrow repeats after a short pause
}

void CSpinCtrl::mouseReleaseEvent(QMouseEvent*) {
    m_nPressed = 0;
    m_pRepeat->stop();
    update();
}

void CSpinCtrl::OnRepeat() {
    if (m_nPressed == 0) {
        m_pRepeat->stop();
        return;
    }
    m_pRepeat->setInterval(60);
    Step(m_nPressed);
}
