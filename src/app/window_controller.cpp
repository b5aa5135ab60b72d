#include "app/window_controller.h"

#include "app/about_dlg.h"
#include "app/parameter_set.h"
#include "engine/sound_engine.h"
#include "gui/dialogs/dlg_set.h"
#include "gui/common/view_settings.h"
#include "gui/display/graph_view.h"
#include "gui/display/large_tuner.h"
#include "gui/panel/selvane_dlg.h"
#include "gui/player/dlg_player.h"
#include "gui/report/dlg_report.h"
#include "gui/report/dlg_take.h"
#include "report/intonation_log.h"
#include "sound/note_scale.h"

#include <QFile>
#include <QFileInfo>
#include <QSettings>
#include <QTimer>
#include <utility>

CWindowController::CWindowController(CSelvaneDlg* pPanel, CGraphView* pView, QObject* parent)
    : QObject(parent), m_pPanel(pPanel), m_pView(pView) {
    // The intonation report counts from the start, shown or not.
    theEngine.m_pReadingObserver = &theIntonation;

    if (pView) {
        connect(pView, &CGraphView::PlayerShownChanged, this, &CWindowController::OnPlayerShown);
        connect(pView, &CGraphView::ReportShownChanged, this, &CWindowController::OnReportShown);
        connect(pView, &CGraphView::LargeTunerRequested, this, &CWindowController::OpenLargeTuner);
        connect(pView, &CGraphView::KeyNotationChanged, this, &CWindowController::OnKeyNotation);
        connect(pView, &CGraphView::TakeRequested, this, &CWindowController::OpenTake);
    }
    if (pPanel) {
        connect(pPanel, &CSelvaneDlg::SettingsRequested, this, &CWindowController::RunParameterDialog);
        connect(pPanel, &CSelvaneDlg::AboutRequested, this, &CWindowController::ShowAbout);
    }
    if (pView && pPanel) {
        // The panel silences the engine output first: only the key tone is heard.
        connect(pView, &CGraphView::KeyToneStarting, pPanel, &CSelvaneDlg::OnKeyToneStarting,
                Qt::DirectConnection);
    }
}

CWindowController::~CWindowController() = default;

namespace {

// What the parameter dialog may change, as it was before the dialog opened.
struct ParameterSnapshot {
    double dFreqOfA4 = theDoreme.m_dFreqOfA4;
    int nTempo = theEngine.m_nTempo;
    int nRhythm = theEngine.m_nRhythm;
    int nOpenStringOffset = theEngine.m_nOpenStringOffset;
    int nShiftKey = theDoreme.m_nShiftKey;
    int nRecTimeIndex = theEngine.m_nRecTimeIndex;
    bool bRecRepeating = theEngine.m_bRecRepeating;

    void Restore() const {
        if (theDoreme.m_dFreqOfA4 != dFreqOfA4) {
            theDoreme.m_dFreqOfA4 = dFreqOfA4;
            theDoreme.BuildNoteTable();
        }
        if (theEngine.m_nTempo != nTempo || theEngine.m_nRhythm != nRhythm) {
            theEngine.m_nTempo = nTempo;
            theEngine.m_nRhythm = nRhythm;
            theEngine.RenderMetronome();
        }
        theEngine.m_nOpenStringOffset = nOpenStringOffset;
        theDoreme.m_nShiftKey = nShiftKey;
        theEngine.m_bRecRepeating = bRecRepeating;
        if (theEngine.m_nRecTimeIndex != nRecTimeIndex) {
            theEngine.m_nRecTimeIndex = nRecTimeIndex;
            theEngine.SetRecordTime();
        }
    }
};

}  // namespace

void CWindowController::RunParameterDialog() {
    if (!m_pPanel) return;
    // Cancel undoes everything the dialog applied while it was open (A4, tempo
    // and meter live, "Default"'s reset), so what the buttons say, what the
    // view draws, what sounds and what is stored stay one and the same.
    const ParameterSnapshot before;
    CDlgSet dlg(m_pPanel);
    int nResult;
    for (;;) {
        nResult = m_fnRunDlgSet ? m_fnRunDlgSet(dlg) : dlg.DoModal();
        if (nResult != CDlgSet::IDC_DEFAULT) break;
        ResetParameterSet();
        m_pPanel->RefreshParameterDisplays();
    }
    if (nResult != CDlgSet::RESULT_OK) before.Restore();
    m_pPanel->RefreshParameterDisplays();
    SaveParameterSet();
}

void CWindowController::SetDlgSetRunner(DlgSetRunner fn) { m_fnRunDlgSet = std::move(fn); }

void CWindowController::OnPlayerShown(bool bShown) {
    if (!m_pView) return;
    if (bShown) {
        if (!m_pDlgPlayer) {
            m_pDlgPlayer = new CDlgPlayer(m_pView);
            m_pDlgPlayer->m_fnCloseBox = [this] {
                if (m_pView) m_pView->OnCommand(ID_SHOW_PLAYER);
            };
            ConnectPlayerToTake();
        }
        m_pDlgPlayer->show();
    } else if (m_pDlgPlayer) {
        m_pDlgPlayer->OnStop();
        m_pDlgPlayer->hide();
    }
}

void CWindowController::OnReportShown(bool bShown) {
    if (!m_pView) return;
    if (bShown) {
        if (!m_pDlgReport) {
            m_pDlgReport = new CDlgReport(m_pView);
            m_pDlgReport->m_fnCloseBox = [this] {
                if (m_pView) m_pView->OnCommand(ID_SHOW_REPORT);
            };
            m_pDlgReport->m_fnKeyNotation = [this](int& nKey, int& nNotation) {
                if (!m_pView) return;
                nKey = m_pView->m_nMusicKey;
                nNotation = m_pView->m_nNotation;
            };
            connect(m_pDlgReport, &CDlgReport::TakeRequested, this, &CWindowController::OpenTake);
        }
        m_pDlgReport->show();
    } else if (m_pDlgReport) {
        m_pDlgReport->hide();
    }
}

void CWindowController::OpenLargeTuner() {
    if (!m_pView) return;
    if (!m_pLargeTuner) m_pLargeTuner = new CLargeTuner(m_pView);
    m_pLargeTuner->m_nMusicKey = m_pView->m_nMusicKey;
    m_pLargeTuner->m_nNotation = m_pView->m_nNotation;
    m_pLargeTuner->FollowReading();
    m_pLargeTuner->show();
    m_pLargeTuner->raise();
    m_pLargeTuner->activateWindow();
}

void CWindowController::OpenTake() {
    if (!m_pView) return;
    if (!m_pDlgTake) {
        m_pDlgTake = new CDlgTake(m_pView);
        m_pDlgTake->m_fnPlayerFile = [this] {
            return m_pDlgPlayer ? m_pDlgPlayer->LoadedPath() : QByteArray();
        };
        m_pDlgTake->m_fnKeyNotation = [this](int& nKey, int& nNotation) {
            if (!m_pView) return;
            nKey = m_pView->m_nMusicKey;
            nNotation = m_pView->m_nNotation;
        };
        ConnectPlayerToTake();
    }
    const bool bFile = m_pDlgPlayer && m_pView->m_bPlayerShown && !m_pDlgPlayer->LoadedPath().isEmpty();
    m_pDlgTake->show();
    m_pDlgTake->raise();
    m_pDlgTake->activateWindow();
    m_pDlgTake->Analyse(bFile);
}

void CWindowController::ConnectPlayerToTake() {
    if (!m_pDlgPlayer || !m_pDlgTake) return;
    CDlgPlayer* pPlayer = m_pDlgPlayer;
    CDlgTake* pTake = m_pDlgTake;
    connect(pTake, &CDlgTake::PlayFileStretch, pPlayer, &CDlgPlayer::PlayStretch, Qt::UniqueConnection);
    connect(pTake, &CDlgTake::LoopFileStretch, pPlayer, &CDlgPlayer::LoopStretch, Qt::UniqueConnection);
    connect(pTake, &CDlgTake::PlayPauseFile, pPlayer, &CDlgPlayer::PlayPauseFrom, Qt::UniqueConnection);
    connect(pPlayer, &CDlgPlayer::PlayPositionChanged, pTake, &CDlgTake::OnPlayerPosition,
            Qt::UniqueConnection);
}

void CWindowController::OnKeyNotation(int nKey, int nNotation) {
    if (m_pDlgTake) m_pDlgTake->KeyNotationChanged(nKey, nNotation);
    if (!m_pLargeTuner) return;
    m_pLargeTuner->m_nMusicKey = nKey;
    m_pLargeTuner->m_nNotation = nNotation;
}

void CWindowController::PlayFileFromDesktop(const QByteArray& path) {
    if (!m_pView) return;
    if (!m_pView->m_bPlayerShown) m_pView->OnCommand(ID_SHOW_PLAYER);
    if (!m_pDlgPlayer) return;
    m_pDlgPlayer->raise();
    m_pDlgPlayer->OpenAndPlay(path);
}

void CWindowController::RememberOpenWindows() {
    const bool bPlayer = m_pView && m_pView->m_bPlayerShown && m_pDlgPlayer;
    WriteViewSetting("PlayerOpen", bPlayer ? 1 : 0);
    WriteViewSetting("ReportOpen", m_pView && m_pView->m_bReportShown ? 1 : 0);
    WriteViewSetting("LargeTunerOpen", m_pLargeTuner && m_pLargeTuner->isVisible() ? 1 : 0);
    // the file system's bytes, whatever their encoding
    QSettings s = SelvaneStore();
    s.setValue(QStringLiteral("Setting/PlayerFile"), bPlayer ? m_pDlgPlayer->LoadedPath() : QByteArray());
}

void CWindowController::ReopenWindows(bool bPlayerFile) {
    if (!m_pView) return;
    // Once the event loop runs: the main window paints first, and the charts
    // are laid out by the loop that will redraw them.
    const bool bTuner = ReadViewSetting("LargeTunerOpen", 0) == 1;
    const bool bReport = ReadViewSetting("ReportOpen", 0) == 1;
    const bool bPlayer = ReadViewSetting("PlayerOpen", 0) == 1;
    const QByteArray path =
        bPlayerFile ? SelvaneStore().value(QStringLiteral("Setting/PlayerFile")).toByteArray() : QByteArray();
    QTimer::singleShot(0, this, [this, bTuner, bReport, bPlayer, path] {
        if (!m_pView) return;
        if (bTuner) OpenLargeTuner();
        if (bReport && !m_pView->m_bReportShown) m_pView->OnCommand(ID_SHOW_REPORT);
        if (bPlayer) {
            if (!m_pView->m_bPlayerShown) m_pView->OnCommand(ID_SHOW_PLAYER);
            if (m_pDlgPlayer && !path.isEmpty() && QFileInfo(QFile::decodeName(path)).isFile())
                m_pDlgPlayer->OpenStopped(path);
        }
    });
}

void CWindowController::ShowAbout() {
    CAboutDlg dlg(m_pPanel);
    dlg.exec();
}
