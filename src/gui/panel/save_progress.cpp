#include "gui/panel/save_progress.h"

#include <QProgressDialog>
#include <QTimer>
#include <QWidget>

#include "engine/sound_engine.h"
#include "gui/common/ui_font.h"

CSaveProgress::CSaveProgress(QWidget* pOwner)
    : QObject(pOwner),
      m_pOwner(pOwner),
      m_pShowTimer(new QTimer(this)),
      m_pPollTimer(new QTimer(this)) {
    m_pShowTimer->setSingleShot(true);
    // A coarse timer may fire 5 % early; the dialog must not show before its delay.
    m_pShowTimer->setTimerType(Qt::PreciseTimer);
    m_pShowTimer->setInterval(SHOW_AFTER_MS);
    connect(m_pShowTimer, &QTimer::timeout, this, [this] { Show(); });
    m_pPollTimer->setInterval(POLL_MS);
    connect(m_pPollTimer, &QTimer::timeout, this, [this] { Poll(); });
}

QString CSaveProgress::LabelText() {
    switch (UiLanguage()) {
        case UiLang::Chinese:
            return QString::fromUtf8("正在保存录音…");
        case UiLang::Japanese:
            return QString::fromUtf8("録音を保存しています…");
        default:
            return QStringLiteral("Saving the recording…");
    }
}

QString CSaveProgress::CancelText() {
    switch (UiLanguage()) {
        case UiLang::Chinese:
            return QString::fromUtf8("取消");
        case UiLang::Japanese:
            return QString::fromUtf8("キャンセル");
        default:
            return QStringLiteral("Cancel");
    }
}

void CSaveProgress::Start() {
    Finish();
    m_pShowTimer->start();
}

void CSaveProgress::Show() {
    if (!theEngine.IsSaving()) return;
    int nWritten = 0, nTotal = 0;
    theEngine.SaveProgress(nWritten, nTotal);
    auto* pDlg = new QProgressDialog(LabelText(), CancelText(), 0, nTotal, m_pOwner);
    const QString strTitle = m_pOwner->window()->windowTitle();
    pDlg->setWindowTitle(strTitle.isEmpty() ? QStringLiteral("Selvane") : strTitle);
    // The rest of the window waits, but its event loop (the meter, the
    // recording) does not.
    pDlg->setWindowModality(Qt::WindowModal);
    pDlg->setAutoClose(false);
    pDlg->setAutoReset(false);
    pDlg->setMinimumDuration(0);
    // The Cancel button, the close button and Escape all stop the save.
    connect(pDlg, &QProgressDialog::canceled, this, [] { theEngine.CancelSave(); });
    connect(pDlg, &QDialog::rejected, this, [] { theEngine.CancelSave(); });
    m_pDialog = pDlg;
    pDlg->setValue(nWritten);
    pDlg->show();
    m_pPollTimer->start();
}

void CSaveProgress::Poll() {
    if (!m_pDialog) return;
    int nWritten = 0, nTotal = 0;
    theEngine.SaveProgress(nWritten, nTotal);
    m_pDialog->setValue(nWritten);
}

void CSaveProgress::Finish() {
    m_pShowTimer->stop();
    m_pPollTimer->stop();
    if (QProgressDialog* pDlg = m_pDialog) {
        m_pDialog = nullptr;
        pDlg->disconnect(this);
        pDlg->hide();
        // Possibly called from inside the dialog's own signal or setValue.
        pDlg->deleteLater();
    }
}
