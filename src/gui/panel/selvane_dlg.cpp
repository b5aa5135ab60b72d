#include "gui/panel/selvane_dlg.h"

#include <qdrawutil.h>

#include <QApplication>
#include <QDateTime>
#include <QDir>
#include <QFileDialog>
#include <QFileInfo>
#include <QKeyEvent>
#include <QKeySequence>
#include <QMessageBox>
#include <QMouseEvent>
#include <QPainter>
#include <QStandardPaths>
#include <QTimer>
#include <map>

#include "engine/sound_engine.h"
#include "gui/common/ratio_picture.h"
#include "gui/common/ui_font.h"
#include "gui/common/view_settings.h"
#include "gui/panel/balloon_tip.h"
#include "gui/panel/btn_image.h"
#include "gui/panel/meter.h"
#include "gui/panel/save_progress.h"
#include "sound/note_scale.h"
#include "sound/record_store.h"

namespace {

constexpr int BLINK_PERIOD_MS = 500;
constexpr int FORM_WIDTH = 222;
constexpr int FORM_HEIGHT = 393;

// The first-show step starts the engine: once per process, however often the
// panel is shown.
bool g_bInitialUpdateDone = false;

// The panel's pictures at their own size, one rendering per device pixel ratio.
const QImage& PanelPicture(const QString& strPath, qreal dRatio) {
    static std::map<std::pair<QString, int>, QImage> pictures;
    const auto key = std::make_pair(strPath, RatioKey(dRatio));
    auto it = pictures.find(key);
    if (it == pictures.end())
        it = pictures.emplace(key, RatioSvgPicture(strPath, QSize(), dRatio, Qt::white, QImage::Format_RGB32)).first;
    return it->second;
}

const QImage& BackgroundPicture(qreal dRatio) { return PanelPicture(QStringLiteral(":/bmp133.svg"), dRatio); }

const QImage& LogoPicture(qreal dRatio) { return PanelPicture(QStringLiteral(":/bmp134.svg"), dRatio); }

// The logo under the buttons: a picture in a raised double border that reports clicks.
class CLogoPicture : public QWidget {
public:
    CLogoPicture(QWidget* parent, std::function<void()> fnClicked)
        : QWidget(parent), m_fnClicked(std::move(fnClicked)) {
        setAttribute(Qt::WA_OpaquePaintEvent);
    }

protected:
    void paintEvent(QPaintEvent*) override {
        QPainter p(this);
        p.fillRect(rect(), palette().color(QPalette::Button));
        qDrawWinPanel(&p, rect(), palette(), false);
        const QImage& img = LogoPicture(devicePixelRatio());
        if (!img.isNull()) {
            const QSize size = img.deviceIndependentSize().toSize();
            p.drawImage((width() - size.width()) / 2, (height() - size.height()) / 2, img);
        }
    }
    void mousePressEvent(QMouseEvent* pEvent) override {
        if (pEvent->button() == Qt::LeftButton) m_bPressed = true;
    }
    void mouseReleaseEvent(QMouseEvent* pEvent) override {
        const bool bClick = m_bPressed && pEvent->button() == Qt::LeftButton &&
                            rect().contains(pEvent->position().toPoint());
        m_bPressed = false;
        if (bClick && m_fnClicked) m_fnClicked();
    }

private:
    std::function<void()> m_fnClicked;
    bool m_bPressed = false;
};

struct ToolText {
    int nId;
    const char* zh;
    const char* ja;
    const char* en;
};

// In the order the tools are added.
const ToolText kToolTexts[] = {
    {IDC_REC, "开始循环录音", "繰返録音開始", "Start Repeatable Recording"},
    {IDC_STOP, "停止录音", "録音停止", "Stop Recording"},
    {IDC_PLAY, "播放录音", "録音データ再生", "Play Recorded data"},
    {IDC_SAVE, "保存录音", "ファイル保存", "Save Recorded data"},
    {IDC_D4, "播放内弦空弦音", "内弦の開放音を鳴らす", "Play the sound of the inner string"},
    {IDC_A4, "播放外弦空弦音", "外弦の開放音を鳴らす", "Play the sound of the outer string"},
    {IDC_M, "启动节拍器", "メトロノーム開始", "Start the metronome"},
    {IDC_S, "设定参数", "パラメータ設定", "Set the parameters"},
    // H opens the about box, and its tip says so; F1 opens the guide.
    {IDC_H, "关于二胡Selvane", "二胡Selvaneについて", "About Erhu Selvane"},
    {IDC_METER, "内弦音高仪表", "内弦ピッチメーター", "Meter of the inner open string"},
};

// The main window's keys for the panel's buttons, shown in their tips.
struct ToolKey {
    int nId;
    QKeyCombination key;
};
const ToolKey kToolKeys[] = {
    {IDC_D4, QKeyCombination(Qt::Key_D)},
    {IDC_A4, QKeyCombination(Qt::Key_A)},
    {IDC_M, QKeyCombination(Qt::Key_M)},
    {IDC_REC, QKeyCombination(Qt::Key_R)},
    {IDC_STOP, QKeyCombination(Qt::Key_Escape)},
    {IDC_PLAY, QKeyCombination(Qt::Key_P)},
    {IDC_SAVE, QKeyCombination(Qt::CTRL, Qt::Key_S)},
    {IDC_S, QKeyCombination(Qt::CTRL, Qt::Key_Comma)},
};

QString RecordedText(const QString& strTime) {
    switch (UiLanguage()) {
        case UiLang::Chinese:
            return QString::fromUtf8("已录音 %1").arg(strTime);
        case UiLang::Japanese:
            return QString::fromUtf8("録音時間 %1").arg(strTime);
        default:
            return QStringLiteral("Recorded %1").arg(strTime);
    }
}

QString SaveQuestionText() {
    switch (UiLanguage()) {
        case UiLang::Chinese:
            return QString::fromUtf8("保存录音吗?");
        case UiLang::Japanese:
            return QString::fromUtf8("録音を保存しますか?");
        default:
            return QStringLiteral("Save the recording?");
    }
}

}  // namespace

QKeySequence CSelvaneDlg::ShortcutFor(int nId) {
    for (const ToolKey& k : kToolKeys)
        if (k.nId == nId) return QKeySequence(k.key);
    return QKeySequence();
}

QString CSelvaneDlg::RecordedTime() {
    int nBlocks = 0;
    {
        std::lock_guard<std::mutex> lock(theRecordStore.m_hMutex);
        nBlocks = theRecordStore.m_pBlocks ? theRecordStore.m_nCount : 0;
    }
    const long long nSeconds = static_cast<long long>(nBlocks) * BLOCK_SAMPLES / 44100;
    return QString::asprintf("%lld:%02lld", nSeconds / 60, nSeconds % 60);
}

CSelvaneDlg::CSelvaneDlg(QWidget* parent) : QWidget(parent) {
    setAttribute(Qt::WA_OpaquePaintEvent);
    setMouseTracking(true);
    installEventFilter(this);
    CreateControls();
    m_pBalloon = new CBalloonTip(this);
    m_pTimer = new QTimer(this);
    connect(m_pTimer, &QTimer::timeout, this, [this] { OnTimer(); });
    m_pSaveProgress = new CSaveProgress(this);
}

CSelvaneDlg::~CSelvaneDlg() {
    // The frame closes the audio before the panel goes; should it not have, no
    // device may go on posting to a panel that is gone.
    if (theEngine.m_pNotifyWnd == this) {
        theEngine.CancelSave();  // its worker reports to this panel
        if (theEngine.m_bCapturing || theEngine.m_bPlaying) theEngine.CloseAudio();
        // Messages and repaints the engine asks for later go nowhere rather than here.
        theEngine.m_pNotifyWnd = nullptr;
    }
}

void CSelvaneDlg::CreateControls() {
    // Dialog 130's controls, in the form's order (which is also the keyboard order).
    m_pMeter = new CMeter(this);
    m_pMeter->setGeometry(11, 11, 204, 61);
    m_pMeter->setFocusPolicy(Qt::NoFocus);

    auto make = [this](const char* text, int x, int y, int w, int h) {
        auto* pBtn = new CBtnImage(QString::fromLatin1(text), this);
        pBtn->setGeometry(x, y, w, h);
        return pBtn;
    };
    m_btnD4 = make("D4", 11, 83, 55, 54);
    m_btnA4 = make("A4", 86, 83, 55, 54);
    m_btnM = make("M", 159, 81, 56, 54);
    m_btnRec = make("REC", 11, 143, 55, 54);
    m_btnStop = make("STOP", 86, 143, 55, 54);
    m_btnS = make("S", 159, 145, 56, 53);
    m_btnPlay = make("PLAY", 11, 208, 55, 54);
    m_btnSave = make("SAVE", 86, 208, 55, 54);
    m_btnH = make("H", 159, 208, 56, 54);
    m_pLogo = new CLogoPicture(this, [this] { OnBnClickedH(); });
    m_pLogo->setGeometry(11, 271, 204, 116);

    QWidget* order[] = {m_btnD4, m_btnA4,   m_btnM,    m_btnRec, m_btnStop,
                        m_btnS,  m_btnPlay, m_btnSave, m_btnH};
    for (size_t i = 0; i + 1 < std::size(order); ++i) QWidget::setTabOrder(order[i], order[i + 1]);

    connect(m_btnD4, &QAbstractButton::clicked, this, [this] { OnBnClickedD4(); });
    connect(m_btnA4, &QAbstractButton::clicked, this, [this] { OnBnClickedA4(); });
    connect(m_btnM, &QAbstractButton::clicked, this, [this] { OnBnClickedM(); });
    connect(m_btnRec, &QAbstractButton::clicked, this, [this] { OnBnClickedRec(); });
    connect(m_btnStop, &QAbstractButton::clicked, this, [this] { OnBnClickedStop(); });
    connect(m_btnPlay, &QAbstractButton::clicked, this, [this] { OnBnClickedPlay(); });
    connect(m_btnSave, &QAbstractButton::clicked, this, [this] { OnBnClickedSave(); });
    connect(m_btnS, &QAbstractButton::clicked, this, [this] { OnBnClickedS(); });
    connect(m_btnH, &QAbstractButton::clicked, this, [this] { OnBnClickedH(); });

    // Pointing hand where a click does something at once, a cross over the meter,
    // the arrow over the recorder keys and the background.
    for (QWidget* pWidget : {static_cast<QWidget*>(m_btnD4), static_cast<QWidget*>(m_btnA4),
                             static_cast<QWidget*>(m_btnM), static_cast<QWidget*>(m_btnS),
                             static_cast<QWidget*>(m_btnH), m_pLogo})
        pWidget->setCursor(Qt::PointingHandCursor);
    m_pMeter->setCursor(Qt::CrossCursor);
    for (QWidget* pWidget : {m_btnRec, m_btnStop, m_btnPlay, m_btnSave})
        pWidget->setCursor(Qt::ArrowCursor);

    // Every message for a control passes the panel's filter first.
    for (int nId : {IDC_METER, IDC_D4, IDC_A4, IDC_LOGO, IDC_REC, IDC_PLAY, IDC_STOP, IDC_SAVE,
                    IDC_H, IDC_M, IDC_S}) {
        QWidget* pControl = Control(nId);
        pControl->setMouseTracking(true);
        pControl->installEventFilter(this);
    }
}

QSize CSelvaneDlg::sizeHint() const { return QSize(FORM_WIDTH, FORM_HEIGHT); }

CMeter* CSelvaneDlg::Meter() { return m_pMeter; }

QWidget* CSelvaneDlg::Control(int nId) const {
    switch (nId) {
        case IDC_METER:
            return m_pMeter;
        case IDC_D4:
            return m_btnD4;
        case IDC_A4:
            return m_btnA4;
        case IDC_LOGO:
            return m_pLogo;
        case IDC_REC:
            return m_btnRec;
        case IDC_PLAY:
            return m_btnPlay;
        case IDC_STOP:
            return m_btnStop;
        case IDC_SAVE:
            return m_btnSave;
        case IDC_H:
            return m_btnH;
        case IDC_M:
            return m_btnM;
        case IDC_S:
            return m_btnS;
        default:
            return nullptr;
    }
}

CBtnImage* CSelvaneDlg::Button(int nId) const {
    return nId == IDC_METER || nId == IDC_LOGO ? nullptr : static_cast<CBtnImage*>(Control(nId));
}

int CSelvaneDlg::ControlIdOf(QWidget* pWidget) const {
    for (int nId : {IDC_METER, IDC_D4, IDC_A4, IDC_LOGO, IDC_REC, IDC_PLAY, IDC_STOP, IDC_SAVE,
                    IDC_H, IDC_M, IDC_S})
        if (Control(nId) == pWidget) return nId;
    return 0;
}

QString CSelvaneDlg::ToolTipText(int nId) const {
    QWidget* pControl = Control(nId);
    return pControl ? m_ToolTexts.value(pControl) : QString();
}

QString CSelvaneDlg::ToolTextFor(int nId) {
    const UiLang lang = UiLanguage();
    for (const ToolText& t : kToolTexts) {
        if (t.nId != nId) continue;
        QString str = QString::fromUtf8(
            lang == UiLang::Chinese ? t.zh : (lang == UiLang::Japanese ? t.ja : t.en));
        const QKeySequence key = ShortcutFor(nId);
        if (!key.isEmpty())
            str += QStringLiteral(" (%1)").arg(key.toString(QKeySequence::NativeText));
        return str;
    }
    return QString();
}

void CSelvaneDlg::OnInitialUpdate() {
    if (g_bInitialUpdateDone) return;
    g_bInitialUpdateDone = true;

    m_bmpBackground = BackgroundPicture(devicePixelRatio());
    setWindowTitle(QString::fromUtf8("二胡Selvane"));

    theEngine.Init(this);
    theEngine.StartCapture();

    m_btnD4->m_bCaption = true;
    m_btnA4->m_bCaption = true;
    m_btnD4->update();
    m_btnA4->update();

    for (const ToolText& t : kToolTexts) AddTool(Control(t.nId), ToolTextFor(t.nId));

    m_pTimer->start(BLINK_PERIOD_MS);
    update();
}

void CSelvaneDlg::AddTool(QWidget* pControl, const QString& strText) {
    if (pControl) m_ToolTexts.insert(pControl, strText);
}

void CSelvaneDlg::paintEvent(QPaintEvent*) {
    // A screen of another pixel ratio gets the picture rendered for it.
    if (!m_bmpBackground.isNull() && m_bmpBackground.devicePixelRatio() != devicePixelRatio())
        m_bmpBackground = BackgroundPicture(devicePixelRatio());
    QPainter p(this);
    // The picture is larger than the panel at its usual size; anything beyond it
    // (a wider pane) gets the window colour.
    const QSize sizePicture = m_bmpBackground.deviceIndependentSize().toSize();
    if (sizePicture.width() < width() || sizePicture.height() < height())
        p.fillRect(rect(), palette().color(QPalette::Window));
    if (!m_bmpBackground.isNull()) p.drawImage(0, 0, m_bmpBackground);
}

bool CSelvaneDlg::eventFilter(QObject* pWatched, QEvent* pEvent) {
    if (pWatched == this ||
        (pWatched->isWidgetType() && ControlIdOf(static_cast<QWidget*>(pWatched)) != 0)) {
        if (PreTranslateMessage(static_cast<QWidget*>(pWatched), pEvent)) return true;
    }
    return QWidget::eventFilter(pWatched, pEvent);
}

bool CSelvaneDlg::PreTranslateMessage(QWidget* pTarget, QEvent* pEvent) {
    switch (pEvent->type()) {
        case QEvent::KeyPress: {
            // A focused button takes Enter as Space: a click (Space is the button's own).
            auto* pKey = static_cast<QKeyEvent*>(pEvent);
            const int nKey = pKey->key();
            auto* pBtn = qobject_cast<QAbstractButton*>(pTarget);
            if (pBtn && (nKey == Qt::Key_Return || nKey == Qt::Key_Enter)) {
                if (!pKey->isAutoRepeat()) pBtn->click();
                return true;
            }
            return false;
        }
        case QEvent::MouseMove: {
            // Movements only drive the tooltips; neither the controls nor the panel see them.
            auto* pMouse = static_cast<QMouseEvent*>(pEvent);
            auto it = m_ToolTexts.constFind(pTarget);
            if (it != m_ToolTexts.constEnd()) {
                if (m_pToolOwner != pTarget || !m_pBalloon->IsShown()) {
                    // Shown by hand, so it appears whether or not the window is active.
                    m_pBalloon->ShowAt(pMouse->globalPosition().toPoint(), it.value());
                    m_pToolOwner = pTarget;
                }
            } else if (m_pToolOwner) {
                m_pBalloon->HideTip();
                m_pToolOwner = nullptr;
            }
            return true;
        }
        case QEvent::Leave:
            if (pTarget == this && m_pToolOwner) {
                // Leaving the panel altogether: nothing of it is under the mouse.
                const QPoint ptLocal = mapFromGlobal(QCursor::pos());
                if (!rect().contains(ptLocal)) {
                    m_pBalloon->HideTip();
                    m_pToolOwner = nullptr;
                }
            }
            return false;
        default:
            return false;
    }
}

void CSelvaneDlg::Repaint(CBtnImage* pBtn) {
    if (pBtn) pBtn->update();
}

void CSelvaneDlg::OnKeyToneStarting() {
    theEngine.OnKeyToneStarting();
    Repaint(m_btnD4);
    Repaint(m_btnA4);
    Repaint(m_btnM);
}

void CSelvaneDlg::OnBnClickedD4() {
    theEngine.ToggleOutput(MODE_INNER_STRING);
    Repaint(m_btnD4);  // the clicked button shows its new state at once as well
    Repaint(m_btnA4);
    Repaint(m_btnM);
}

void CSelvaneDlg::OnBnClickedA4() {
    theEngine.ToggleOutput(MODE_OUTER_STRING);
    Repaint(m_btnA4);
    Repaint(m_btnD4);
    Repaint(m_btnM);
}

void CSelvaneDlg::OnBnClickedM() {
    theEngine.ToggleOutput(MODE_METRONOME);
    Repaint(m_btnM);
    Repaint(m_btnD4);
    Repaint(m_btnA4);
}

void CSelvaneDlg::OnBnClickedRec() {
    // A recording the user asked for: closing will not drop it unasked.
    m_bUnsavedRec = true;
    theEngine.StartRecording();
    Repaint(m_btnRec);
}

void CSelvaneDlg::OnBnClickedStop() {
    theEngine.StopRecording();
    Repaint(m_btnRec);
    Repaint(m_btnM);
}

void CSelvaneDlg::OnBnClickedPlay() {
    theEngine.PlayRecording();
    Repaint(m_btnRec);
    Repaint(m_btnM);
    Repaint(m_btnD4);
    Repaint(m_btnA4);
}

void CSelvaneDlg::OnBnClickedSave() {
    theEngine.SaveRecording();
    Repaint(m_btnRec);
    Repaint(m_btnM);
}

void CSelvaneDlg::OnBnClickedS() { emit SettingsRequested(); }

void CSelvaneDlg::RefreshParameterDisplays() {
    if (m_pMeter) m_pMeter->update();
    theDoreme.m_bRedrawBackground = true;
    // The captions follow the open-string tuning.
    Repaint(m_btnD4);
    Repaint(m_btnA4);
}

void CSelvaneDlg::OnBnClickedH() {
    if (m_fnRunAbout) {
        m_fnRunAbout(this);
        return;
    }
    emit AboutRequested();
}

void CSelvaneDlg::OnTimer() {
    if (theEngine.m_bRecording && m_btnRec) m_btnRec->update();
    // PLAY blinks while the recording plays back, and goes dark once after.
    const bool bPlayLit = theEngine.m_bPlaying && theEngine.m_nOutputMode == MODE_PLAYBACK;
    if ((bPlayLit || m_bPlayLit) && m_btnPlay) m_btnPlay->update();
    m_bPlayLit = bPlayLit;
    ShowRecordedTime();
    theEngine.RetryLostDevices();
}

void CSelvaneDlg::ShowRecordedTime() {
    // While recording: how long the recording is, in REC's tip. Not in the
    // window's title: docks and window lists would redraw it every second.
    const QString strTime = theEngine.m_bRecording ? RecordedTime() : QString();
    if (m_btnRec && m_ToolTexts.contains(m_btnRec)) {
        QString strTip = ToolTextFor(IDC_REC);
        if (!strTime.isEmpty()) strTip += QStringLiteral(" - ") + RecordedText(strTime);
        m_ToolTexts[m_btnRec] = strTip;
    }
}

bool CSelvaneDlg::HasUnsavedRecording() const {
    if (!m_bUnsavedRec) return false;
    std::lock_guard<std::mutex> lock(theRecordStore.m_hMutex);
    return theRecordStore.m_pBlocks && theRecordStore.m_nCount > 0;
}

bool CSelvaneDlg::CanClose() {
    // A save still writing finishes first; the window closes when it is written.
    if (theEngine.IsSaving()) {
        m_bCloseAfterSave = true;
        return false;
    }
    if (!HasUnsavedRecording()) return true;
    const int nAnswer = m_fnCloseQuestion ? m_fnCloseQuestion() : [this] {
        QMessageBox box(QMessageBox::Question, window()->windowTitle(), SaveQuestionText(),
                        QMessageBox::Save | QMessageBox::Discard | QMessageBox::Cancel, this);
        box.setDefaultButton(QMessageBox::Save);
        return box.exec();
    }();
    if (nAnswer == QMessageBox::Discard) return true;
    if (nAnswer != QMessageBox::Save) return false;
    OnBnClickedSave();
    // Written on a worker: the window closes once the file is whole; a cancelled
    // file dialog or a failure keeps it open.
    if (theEngine.IsSaving()) m_bCloseAfterSave = true;
    return false;
}

void CSelvaneDlg::SetAboutRunner(AboutRunner fn) { m_fnRunAbout = std::move(fn); }
void CSelvaneDlg::SetMessageBoxRunner(MessageBoxRunner fn) { m_fnMessageBox = std::move(fn); }

void CSelvaneDlg::ShowMessageBox(const std::string& strText, bool bWarningIcon) {
    const QString text = QString::fromStdString(strText);
    if (m_fnMessageBox) {
        m_fnMessageBox(text, bWarningIcon);
        return;
    }
    QWidget* pTop = window();
    const QString title = pTop != this && !pTop->windowTitle().isEmpty()
                              ? pTop->windowTitle()
                              : QStringLiteral("Selvane");
    QMessageBox box(bWarningIcon ? QMessageBox::Warning : QMessageBox::NoIcon, title, text,
                    QMessageBox::Ok, this);
    box.exec();
}

void CSelvaneDlg::RepaintRecButton() { Repaint(m_btnRec); }

bool CSelvaneDlg::AskSavePath(std::string& strPath) {
    QFileDialog dlg(this);
    dlg.setAcceptMode(QFileDialog::AcceptSave);
    dlg.setFileMode(QFileDialog::AnyFile);
    dlg.setNameFilter(QStringLiteral("WAV(*.wav) File (*.wav)"));
    dlg.setDefaultSuffix(QStringLiteral("wav"));
    dlg.setOption(QFileDialog::DontConfirmOverwrite, false);
    // Where the last recording went, else the user's music folder; a name that
    // tells one practice from the next.
    QString strFolder = QString::fromStdString(ReadViewText("SaveFolder"));
    if (strFolder.isEmpty() || !QFileInfo(strFolder).isDir())
        strFolder = QStandardPaths::writableLocation(QStandardPaths::MusicLocation);
    if (strFolder.isEmpty() || !QFileInfo(strFolder).isDir()) strFolder = QDir::homePath();
    dlg.setDirectory(strFolder);
    dlg.selectFile(QStringLiteral("Selvane %1.wav")
                       .arg(QDateTime::currentDateTime().toString(QStringLiteral("yyyy-MM-dd HH-mm"))));
    if (dlg.exec() != QDialog::Accepted) return false;
    const QStringList files = dlg.selectedFiles();
    if (files.isEmpty() || files.front().isEmpty()) return false;
    strPath = files.front().toStdString();
    WriteViewText("SaveFolder", QFileInfo(files.front()).absolutePath().toStdString());
    return true;
}

void CSelvaneDlg::PostToUiThread(std::function<void()> fn) {
    QMetaObject::invokeMethod(this, std::move(fn), Qt::QueuedConnection);
}

void CSelvaneDlg::OnSaveStarted() { m_pSaveProgress->Start(); }

void CSelvaneDlg::OnSaveFinished() {
    m_pSaveProgress->Finish();
    if (m_bCloseAfterSave) {
        m_bCloseAfterSave = false;
        if (!HasUnsavedRecording() && window() != this)
            QMetaObject::invokeMethod(window(), &QWidget::close, Qt::QueuedConnection);
    }
}

void CSelvaneDlg::OnRecordingSaved() { m_bUnsavedRec = false; }

void CSelvaneDlg::PostInputData(WaveIn*, WAVEHDR*) {
    // Sound thread. One notice on its way handles every piece done by the time it
    // runs (a piece is marked done before its notice), so the server's bursts of
    // pieces cost the interface one wake-up, not one a piece.
    if (m_bInputPosted.exchange(true)) return;
    QMetaObject::invokeMethod(
        this,
        [this] {
            m_bInputPosted = false;
            theEngine.OnWimData();
            // The capture comes in pieces many times a second; the meter is drawn
            // again only when its reading has changed (each track frame in the
            // precise mode, each block otherwise).
            const unsigned nSerial = theEngine.m_nReadingSerial.load(std::memory_order_relaxed);
            if (m_pMeter && nSerial != m_nMeterSerial) {
                m_nMeterSerial = nSerial;
                if (m_pMeter->NeedsRepaint()) m_pMeter->update();
            }
        },
        Qt::QueuedConnection);
}

void CSelvaneDlg::PostDeviceLost() {
    QMetaObject::invokeMethod(this, [] { theEngine.OnDeviceLost(); }, Qt::QueuedConnection);
}

void CSelvaneDlg::OnAudioStateChanged() {
    Repaint(m_btnD4);
    Repaint(m_btnA4);
    Repaint(m_btnM);
    if (m_pMeter) m_pMeter->update();
}

void CSelvaneDlg::PostOutputDone(WaveOut*, WAVEHDR*) {
    QMetaObject::invokeMethod(
        this,
        [] {
            if (theEngine.m_bPlaying) theEngine.OnWomDone();
        },
        Qt::QueuedConnection);
}
