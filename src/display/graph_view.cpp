#include "display/graph_view.h"

#include <QPainter>
#include <QPaintEvent>
#include <QThread>

#include "analysis/note_table.h"
#include "analysis/sound_engine.h"
#include "app/parameter_set.h"
#include "sound/key_tone.h"

CGraphView::CGraphView(QWidget* parent) : QWidget(parent) {
    setAttribute(Qt::WA_OpaquePaintEvent);
    setFocusPolicy(Qt::StrongFocus);
    setMinimumWidth(1);
}

CGraphView::~CGraphView() {
    // The view stops its key tone, and the analysis must no longer reach it.
    if (theKeyTone.m_pView == this) {
        theKeyTone.Stop();
        theKeyTone.m_pView = nullptr;
    }
    ISpectrumView* pSelf = this;
    theEngine.m_pGraphView.compare_exchange_strong(pSelf, nullptr);
}

void CGraphView::OnInitialUpdate() {
    static bool s_bDone = false;
    if (s_bDone) return;
    s_bDone = true;

    theEngine.m_pGraphView = this;
    theDoreme.m_bRedrawBackground = true;

    m_nMusicKey = StoredMusicKey();
    m_nVerticalRatio = StoredVerticalRatio();

    theKeyTone.Init(this);
}

int CGraphView::StoredMusicKey() {
    int nKey = ReadViewSetting("MusicKey", 0);
    if (nKey < 0) nKey = 0;
    if (nKey > 12) nKey = 12;
    return nKey;
}

int CGraphView::StoredVerticalRatio() {
    // The step indexes a seven-entry table: an edited store must not take it outside.
    return qBound(0, ReadViewSetting("VerticalRatioKey", 3), 6);
}

void CGraphView::OnSpectrumReady() {
    // The engine calls this on the interface thread; from elsewhere the repaint
    // is handed over to it.
    if (thread() == QThread::currentThread())
        update();
    else
        QMetaObject::invokeMethod(this, [this] { update(); }, Qt::QueuedConnection);
}

void CGraphView::PostInputData(WaveIn*, WAVEHDR*) {}

void CGraphView::PostOutputDone(WaveOut*, WAVEHDR*) {
    QMetaObject::invokeMethod(this, [] { theKeyTone.OnWomDone(); }, Qt::QueuedConnection);
}

void CGraphView::paintEvent(QPaintEvent* e) {
    QPainter p(this);
    p.fillRect(e->rect(), Qt::white);
}
