// A balloon tooltip: a rounded box with a stem pointing at the mouse. Shown and
// hidden by its owner, so it appears whether or not the window is active.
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
    QString Text() const { return m_strText; }
    // Where the stem points, in global coordinates.
    QPoint StemTip() const { return m_ptStemTip; }

protected:
    void paintEvent(QPaintEvent* pEvent) override;

private:
    QPainterPath Outline() const;

    QString m_strText;
    QRect m_rcText;          // text box in widget coordinates
    QPoint m_ptStemLocal;    // stem tip in widget coordinates
    QPoint m_ptStemTip;
    bool m_bStemUp = true;   // the balloon hangs below the point
    QTimer m_HideTimer;
};
