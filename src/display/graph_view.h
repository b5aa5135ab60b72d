// The spectrum view, right pane of the main window. For now it only registers
// itself with the engine and the key-tone player and paints white; the drawing
// and the commands come later.
#pragma once

#include <QWidget>

#include "analysis/engine_host.h"

class CGraphView : public QWidget, public ISpectrumView, public INoticeTarget {
    Q_OBJECT
public:
    explicit CGraphView(QWidget* parent = nullptr);
    ~CGraphView() override;

    // The first-show step (once per process): engine and key-tone hand-over,
    // the view's stored key and zoom.
    void OnInitialUpdate();

    // ISpectrumView: from the analysis side; only schedules a repaint.
    void OnSpectrumReady() override;
    // INoticeTarget: the key tone's device reports here.
    void PostInputData(WaveIn* pDevice, WAVEHDR* pHdr) override;
    void PostOutputDone(WaveOut* pDevice, WAVEHDR* pHdr) override;

    // The stored key (0..12) and zoom step (0..6) with their defaults and limits.
    static int StoredMusicKey();
    static int StoredVerticalRatio();

    int m_nMusicKey = 0;
    int m_nVerticalRatio = 3;

protected:
    void paintEvent(QPaintEvent* e) override;
};
