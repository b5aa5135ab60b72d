// A stand-alone up-down control beside a read-only edit: a pair of arrow
// buttons with a range and a position. Stepping beyond the range does nothing.
#pragma once

#include <QWidget>
#include <functional>

class QTimer;

class CSpinCtrl : public QWidget {
    Q_OBJECT
public:
    explicit CSpinCtrl(QWidget* parent = nullptr);

    void SetRange(int nLower, int nUpper);
    void SetPos(int nPos);  // limited to the range
    int Pos() const { return m_nPos; }
    int Lower() const { return m_nLower; }
    int Upper() const { return m_nUpper; }
    // One step up (+1) or down (-1); true when the position moved.
    bool Step(int nDelta);
    // Called after every step that moved the position (not after SetPos).
    void SetOnStep(std::function<void(int nPos)> fn) { m_fnOnStep = std::move(fn); }
    QSize sizeHint() const override { return {10, 20}; }

protected:
    void paintEvent(QPaintEvent* pEvent) override;
    void mousePressEvent(QMouseEvent* pEvent) override;
    void mouseReleaseEvent(QMouseEvent* pEvent) override;

private:
    void OnRepeat();

    int m_nLower = 0;
    int m_nUpper = 100;
    int m_nPos = 0;
    int m_nPressed = 0;  // +1 upper arrow held, -1 lower arrow held
    QTimer* m_pRepeat = nullptr;
    std::function<void(int)> m_fnOnStep;
};
