// A balloon tooltip: a rounded box with a stem pointing at the mouse. Shown and
// hidden by its owner, so it appears whether or not the window is active. It
// appears after the desktop's hover delay (at once when it moves from one
// control to the next), and goes at a click, a key or a dialog opening.
#pragma once

#include <QPainterPath>
#include <QString>
#include <QTimer>
#include <QWidget>

class CBalloonTip : public QWidget {
    Q_OBJECT
public:
    explicit CBalloonTip(QWidget* pOwner);

    // Points the stem at ptGlobal (a little below it, clear of the cursor).
    void ShowAt(const QPoint& ptGlobal, const QString& strText);
    void HideTip();
    bool IsShown() const { return isVisible(); }
    // Shown, or waiting for the hover delay to show.
    bool IsPending() const { return m_ShowTimer.isActive(); }
    QString Text() const { return m_strText; }
    // Where the stem points, in global coordinates.
    QPoint StemTip() const { return m_ptStemTip; }

protected:
    void paintEvent(QPaintEvent* pEvent) override;
    bool eventFilter(QObject* pWatched, QEvent* pEvent) override;

private:
    QPainterPath Outline() const;
    void ShowNow();
    void Watch(bool bOn);

    QString m_strText;
    QRect m_rcText;          // text box in widget coordinates
    QPoint m_ptStemLocal;    // stem tip in widget coordinates
    QPoint m_ptStemTip;
    bool m_bStemUp = true;   // the balloon hangs below the point
    QTimer m_HideTimer;
    QTimer m_ShowTimer;
    QPoint m_ptPending;
    bool m_bWatching = false;
};
