#include "app/main_frame.h"

#include <QAbstractButton>
#include <QApplication>
#include <QCloseEvent>
#include <QGuiApplication>
#include <QHBoxLayout>
#include <QIcon>
#include <QPainter>
#include <QScreen>
#include <QShortcut>
#include <QSplitter>
#ifndef SELVANE_NO_QT_SVG
#include <QSvgRenderer>
#endif
#include <algorithm>
#include <climits>

#include "app/open_url.h"
#include "app/parameter_set.h"
#include "app/window_controller.h"
#include "gui/common/view_settings.h"
#include "engine/sound_engine.h"
#include "gui/display/graph_view.h"
#include "gui/panel/btn_image.h"
#include "gui/panel/selvane_dlg.h"
#include "gui/player/dlg_player.h"

namespace {

QPixmap IconPixmap(const QString& strResource, int nSize) {
    QImage img(nSize, nSize, QImage::Format_ARGB32_Premultiplied);
    img.fill(Qt::transparent);
#ifdef SELVANE_NO_QT_SVG
    const QImage src(strResource + QStringLiteral("@4x.png"));
    if (!src.isNull()) {
        QPainter p(&img);
        p.setRenderHint(QPainter::SmoothPixmapTransform);
        p.drawImage(QRectF(0, 0, nSize, nSize), src);
    }
#else
    QSvgRenderer renderer(strResource);
    if (renderer.isValid()) {
        QPainter p(&img);
        p.setRenderHint(QPainter::Antialiasing);
        p.setRenderHint(QPainter::SmoothPixmapTransform);
        renderer.render(&p, QRectF(0, 0, nSize, nSize));
    }
#endif
    return QPixmap::fromImage(img);
}

const QIcon& FrameIcon() {
    static const QIcon icon = [] {
        QIcon i;
        // The small image is drawn on its own, so it stays legible at 16 pixels.
        i.addPixmap(IconPixmap(QStringLiteral(":/icon128.svg"), 64));
        i.addPixmap(IconPixmap(QStringLiteral(":/icon128_16.svg"), 16));
        return i;
    }();
    return icon;
}

constexpr int NO_PLACE = INT_MIN;

bool IsInside(const QWidget* pWidget, const QWidget* pAncestor) {
    return pWidget && pAncestor && (pWidget == pAncestor || pAncestor->isAncestorOf(pWidget));
}

}  // namespace

CMainFrame::CMainFrame(QWidget* parent) : QWidget(parent) {
    // Caption, system menu, minimize and close; no maximize, no menu bar.
    setWindowFlags(Qt::Window | Qt::CustomizeWindowHint | Qt::WindowTitleHint | Qt::WindowSystemMenuHint |
                   Qt::WindowMinimizeButtonHint | Qt::WindowCloseButtonHint);
    setWindowTitle(QStringLiteral("Erhu Selvane 二胡Selvane"));
    setWindowIcon(FrameIcon());
    setAttribute(Qt::WA_DeleteOnClose, false);

    auto* pLayout = new QHBoxLayout(this);
    pLayout->setContentsMargins(0, 0, 0, 0);
    pLayout->setSpacing(0);
    m_pSplitter = new QSplitter(Qt::Horizontal, this);
    m_pSplitter->setChildrenCollapsible(false);
    pLayout->addWidget(m_pSplitter);

    // Each pane is told it exists before the next is made: the panel starts
    // the engine before the view registers with it.
    m_pPanel = new CSelvaneDlg(m_pSplitter);
    m_pSplitter->addWidget(m_pPanel);
    m_pPanel->show();
    m_pPanel->OnInitialUpdate();

    m_pView = new CGraphView(m_pSplitter);
    m_pSplitter->addWidget(m_pView);
    m_pView->show();
    m_pView->OnInitialUpdate();
    m_pController = new CWindowController(m_pPanel, m_pView, this);

    m_pSplitter->setStretchFactor(0, 0);
    m_pSplitter->setStretchFactor(1, 1);

    // The platform's usual width for a new window; the height is locked.
    int nWidth = 1200;
    if (QScreen* pScreen = QGuiApplication::primaryScreen())
        nWidth = qBound(800, pScreen->availableGeometry().width() * 3 / 4, 1821 + PANEL_WIDTH);
    resize(nWidth, FRAME_HEIGHT);
    m_pSplitter->setSizes({PANEL_WIDTH, nWidth - PANEL_WIDTH});
    KeepHeight();

    RestorePlacement();

    // The frame's keys. Copy, paste, cut and undo (and their older spellings)
    // are taken here and lead nowhere, so no pane reacts to them.
    auto addKey = [this](const QKeySequence& seq, auto fn) {
        auto* pShortcut = new QShortcut(seq, this);
        pShortcut->setContext(Qt::WindowShortcut);
        connect(pShortcut, &QShortcut::activated, this, fn);
        connect(pShortcut, &QShortcut::activatedAmbiguously, this, fn);
    };
    for (const char* pszKey :
         {"Ctrl+C", "Ctrl+Ins", "Ctrl+V", "Shift+Ins", "Ctrl+X", "Shift+Del", "Ctrl+Z", "Alt+Backspace"})
        addKey(QKeySequence(QString::fromLatin1(pszKey)), [] {});
    addKey(QKeySequence(Qt::Key_F6), [this] { ActivateNextPane(false); });
    addKey(QKeySequence(Qt::SHIFT | Qt::Key_F6), [this] { ActivateNextPane(true); });
    // The panel's buttons from the keyboard (their tips name the keys), the
    // guide and quitting. Keys, not letters: the same in every language.
    for (int nId : {IDC_D4, IDC_A4, IDC_M, IDC_REC, IDC_STOP, IDC_PLAY, IDC_SAVE, IDC_S}) {
        addKey(CSelvaneDlg::ShortcutFor(nId), [this, nId] {
            if (QAbstractButton* pBtn = m_pPanel->Button(nId)) pBtn->click();
        });
    }
    addKey(QKeySequence(Qt::Key_F1), [] { OpenAddress(HomePageAddress()); });
    addKey(QKeySequence(Qt::CTRL | Qt::Key_Q), [this] { close(); });

    // The frame keeps the focus itself when activated: no control of a pane is
    // focused (or drawn focused) until the user moves there.
    setFocus(Qt::OtherFocusReason);

    // Remember where the focus was inside the panel, so F6 can return there.
    connect(qApp, &QApplication::focusChanged, this, [this](QWidget*, QWidget* pNow) {
        if (IsInside(pNow, m_pPanel) && pNow != m_pPanel) m_pLastPanelFocus = pNow;
    });
}

CMainFrame::~CMainFrame() { OnDestroy(); }

void CMainFrame::OnDestroy() {
    // The sound stops before the panes go away.
    if (m_bAudioClosed) return;
    m_bAudioClosed = true;
    theEngine.CloseAudio();
}

void CMainFrame::closeEvent(QCloseEvent* e) {
    // An unsaved recording made with REC is not dropped unasked.
    if (m_pPanel && !m_pPanel->CanClose()) {
        e->ignore();
        return;
    }
    QWidget::closeEvent(e);
    if (e->isAccepted()) {
        SavePlacement();
        if (m_pController) m_pController->RememberOpenWindows();
        // The player, the report and the tuner windows go with the main window:
        // left open, they would keep the process alive with no way back to it.
        for (QWidget* w : QApplication::topLevelWidgets())
            if (w != this && w->isVisible()) w->close();
        OnDestroy();
    }
}

void CMainFrame::RestorePlacement() {
    // The height stays locked; the width and the place are the last run's,
    // unless that place is off every screen now.
    const int x = ReadViewSetting("MainWindowX", NO_PLACE);
    const int y = ReadViewSetting("MainWindowY", NO_PLACE);
    const int nWidth = ReadViewSetting("MainWindowWidth", NO_PLACE);
    if (nWidth != NO_PLACE) {
        int nMax = 1821 + PANEL_WIDTH;
        if (QScreen* pScreen = QGuiApplication::primaryScreen())
            nMax = std::max(800, pScreen->availableVirtualGeometry().width());
        const int w = std::clamp(nWidth, std::max(minimumWidth(), PANEL_WIDTH + 100), nMax);
        resize(w, height());
        m_pSplitter->setSizes({PANEL_WIDTH, w - PANEL_WIDTH});
    }
    if (x != NO_PLACE && y != NO_PLACE &&
        CDlgPlayer::IsOnAScreen(QRect(x, y, width(), FRAME_HEIGHT)))
        move(x, y);
}

void CMainFrame::SavePlacement() {
    if (isMinimized()) return;
    WriteViewSetting("MainWindowX", pos().x());
    WriteViewSetting("MainWindowY", pos().y());
    WriteViewSetting("MainWindowWidth", width());
}

int CMainFrame::LockedClientHeight() const {
    // Before the window manager has framed the window (or with none) the
    // margins are zero and the client itself is 440 high.
    const int nMargins = frameGeometry().height() - geometry().height();
    return FRAME_HEIGHT - qMax(0, nMargins);
}

void CMainFrame::KeepHeight() {
    if (m_bInKeepHeight) return;
    if (isMinimized()) return;
    m_bInKeepHeight = true;
    const int nHeight = LockedClientHeight();
    if (minimumHeight() != nHeight || maximumHeight() != nHeight) setFixedHeight(nHeight);
    if (height() != nHeight) resize(width(), nHeight);
    m_bInKeepHeight = false;
}

bool CMainFrame::event(QEvent* e) {
    const bool bResult = QWidget::event(e);
    switch (e->type()) {
    case QEvent::Resize:
    case QEvent::Move:  // the frame margins become known when the window manager frames us
    case QEvent::Show:
    case QEvent::WindowStateChange:
        // Some window managers offer maximizing despite the hints: undo it.
        if (windowState() & (Qt::WindowMaximized | Qt::WindowFullScreen)) {
            setWindowState(windowState() & ~(Qt::WindowMaximized | Qt::WindowFullScreen));
            break;
        }
        KeepHeight();
        break;
    default: break;
    }
    return bResult;
}

void CMainFrame::ActivateNextPane(bool bPrevious) {
    QWidget* pFocus = QApplication::focusWidget();
    QWidget* pTarget = nullptr;
    if (IsInside(pFocus, m_pPanel))
        pTarget = m_pView;
    else if (IsInside(pFocus, m_pView))
        pTarget = m_pPanel;
    else
        pTarget = bPrevious ? static_cast<QWidget*>(m_pView) : static_cast<QWidget*>(m_pPanel);

    if (pTarget == m_pView) {
        m_pView->setFocus(Qt::OtherFocusReason);
        return;
    }
    // The panel takes the focus back to the control that last had it, else to
    // its first control that takes the keyboard focus.
    QWidget* pControl = m_pLastPanelFocus;
    if (!pControl || !pControl->isVisible() || !pControl->isEnabled()) {
        pControl = nullptr;
        for (QWidget* w = m_pPanel->nextInFocusChain(); w && w != m_pPanel; w = w->nextInFocusChain()) {
            if (m_pPanel->isAncestorOf(w) && (w->focusPolicy() & Qt::TabFocus) && w->isEnabled() && w->isVisible()) {
                pControl = w;
                break;
            }
        }
    }
    (pControl ? pControl : m_pPanel)->setFocus(Qt::OtherFocusReason);
}
