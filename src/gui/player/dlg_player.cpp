#include "gui/player/dlg_player.h"

#include <QAbstractButton>
#include <QApplication>
#include <QCloseEvent>
#include <QDragEnterEvent>
#include <QDropEvent>
#include <QElapsedTimer>
#include <QFile>
#include <QFileDialog>
#include <QFileInfo>
#include <QKeyEvent>
#include <QLabel>
#include <QMessageBox>
#include <QMimeData>
#include <QMouseEvent>
#include <QPainter>
#include <QProxyStyle>
#include <QScreen>
#include <QSlider>
#include <QUrl>
#include <algorithm>
#include <climits>
#include <cmath>
#include <map>

#include "gui/common/dialog_units.h"
#include "gui/common/ratio_picture.h"
#include "gui/common/ui_font.h"
#include "gui/common/view_settings.h"
#include "player/take_analysis.h"

namespace {

constexpr int PICTURE_SIZE = 20;
const QColor GROUND(247, 245, 241);

QString PlayerCaption() {
    switch (UiLanguage()) {
        case UiLang::Chinese:
            return QStringLiteral("播放器");
        case UiLang::Japanese:
            return QStringLiteral("プレーヤー");
        default:
            return QStringLiteral("Player");
    }
}

QString LoadingText() {
    switch (UiLanguage(true)) {
        case UiLang::Chinese:
            return QStringLiteral("载入 %1 %");
        case UiLang::Japanese:
            return QStringLiteral("読み込み %1 %");
        case UiLang::Korean:
            return QStringLiteral("불러오는 중 %1 %");
        default:
            return QStringLiteral("Loading %1 %");
    }
}

QString StateText(int nState) {
    static const char* const kTexts[3][3] = {
        {"Stopped", "Playing", "Paused"},
        {"已停止", "播放中", "已暂停"},
        {"停止中", "再生中", "一時停止中"},
    };
    const UiLang lang = UiLanguage();
    const int nLang = lang == UiLang::Chinese ? 1 : (lang == UiLang::Japanese ? 2 : 0);
    return QString::fromUtf8(kTexts[nLang][std::clamp(nState, 0, 2)]);
}

// A click on the track puts the thumb where the click is, as media players do,
// and the press goes on as a drag of the thumb from there.
class CClickToPositionStyle : public QProxyStyle {
public:
    int styleHint(StyleHint hint, const QStyleOption* pOption, const QWidget* pWidget,
                  QStyleHintReturn* pReturn) const override {
        if (hint == QStyle::SH_Slider_AbsoluteSetButtons) return Qt::LeftButton;
        if (hint == QStyle::SH_Slider_PageSetButtons) return Qt::NoButton;
        return QProxyStyle::styleHint(hint, pOption, pWidget, pReturn);
    }
};

// How long after its first show the player follows the main window's placing.
constexpr qint64 PLACING_MS = 2000;

// Pixels of a tool window's title bar taken by its icon and buttons.
constexpr int TITLE_BAR_RESERVE = 110;

// Where the player was last closed, in the store; absent until then.
constexpr int NO_POSITION = INT_MIN;

}  // namespace

// ---------------------------------------------------------------- picture buttons

CPictureButton::CPictureButton(const QString& strText, int nNormal, int nPressed, int nDisabled,
                               QWidget* parent)
    : QAbstractButton(parent), m_nNormal(nNormal), m_nPressed(nPressed), m_nDisabled(nDisabled) {
    setText(strText);  // for accessibility; the picture is what is drawn
    setFocusPolicy(Qt::TabFocus);
}

const QImage& CPictureButton::Picture(int nId) { return Picture(nId, 1.0); }

const QImage& CPictureButton::Picture(int nId, qreal dRatio) {
    static std::map<std::pair<int, int>, QImage> s_pictures;
    static const QImage s_none;
    if (nId < 164 || nId > 174) return s_none;
    const auto key = std::make_pair(nId, RatioKey(dRatio));
    auto it = s_pictures.find(key);
    if (it == s_pictures.end())
        it = s_pictures
                 .emplace(key, RatioSvgPicture(QStringLiteral(":/bmp%1.svg").arg(nId), QSize(PICTURE_SIZE, PICTURE_SIZE),
                                               dRatio, GROUND, QImage::Format_RGB32))
                 .first;
    return it->second;
}

int CPictureButton::CurrentPicture() const {
    if (isDown()) return m_nPressed;
    if (!isEnabled()) return m_nDisabled;
    return m_nNormal;
}

void CPictureButton::paintEvent(QPaintEvent*) {
    QPainter p(this);
    const QImage& img = Picture(CurrentPicture(), devicePixelRatio());
    if (!img.isNull()) p.drawImage(0, 0, img);
}

// ---------------------------------------------------------------- the window

CDlgPlayer::CDlgPlayer(QWidget* parent)
    : QDialog(parent, Qt::Tool | Qt::CustomizeWindowHint | Qt::WindowTitleHint |
                          Qt::WindowCloseButtonHint) {
    // Two rows: the player's own, then the practice controls.
    setFixedSize(Dlu(0, 0, 249, 37).size());
    m_btnOpen = new CPictureButton(QStringLiteral("OPEN"), 164, 165, 165, this);
    m_btnPlay = new CPictureButton(QStringLiteral("PLAY"), 166, 167, 174, this);
    m_btnPause = new CPictureButton(QStringLiteral("PAUSE"), 168, 169, 173, this);
    m_btnStop = new CPictureButton(QStringLiteral("STOP"), 170, 171, 172, this);
    m_btnOpen->setGeometry(Dlu(2, 3, 14, 13));
    m_btnPlay->setGeometry(Dlu(18, 3, 14, 13));
    m_btnPause->setGeometry(Dlu(34, 3, 14, 13));
    m_btnStop->setGeometry(Dlu(50, 3, 14, 13));
    m_pTimeText = new QLabel(QStringLiteral("00/00"), this);
    m_pTimeText->setAlignment(Qt::AlignHCenter | Qt::AlignTop);
    // The time is wider than its box in some faces: let it spill rather than cut.
    m_pTimeText->setGeometry(Dlu(68, 5, 35, 8).adjusted(-4, -2, 4, 2));
    m_sliderPos = new QSlider(Qt::Horizontal, this);
    m_sliderPos->setTickPosition(QSlider::NoTicks);
    m_sliderPos->setGeometry(Dlu(107, 3, 138, 12));
    m_sliderPos->setRange(0, 0);
    auto* pStyle = new CClickToPositionStyle;
    pStyle->setParent(m_sliderPos);
    m_sliderPos->setStyle(pStyle);
    m_sliderPos->installEventFilter(this);

    // Space plays and pauses wherever the focus is in the window (the buttons
    // and the slider would take it otherwise); the buttons keep their clicks.
    for (QWidget* pChild :
         std::initializer_list<QWidget*>{m_btnOpen, m_btnPlay, m_btnPause, m_btnStop})
        pChild->installEventFilter(this);
    CreatePracticeRow();
    for (QAbstractButton* pButton : {static_cast<QAbstractButton*>(m_btnLoopA),
                                     static_cast<QAbstractButton*>(m_btnLoopB),
                                     static_cast<QAbstractButton*>(m_btnLoopClear)})
        pButton->installEventFilter(this);

    connect(m_btnOpen, &QAbstractButton::clicked, this, &CDlgPlayer::OnOpen);
    connect(m_btnPlay, &QAbstractButton::clicked, this, &CDlgPlayer::OnPlay);
    connect(m_btnPause, &QAbstractButton::clicked, this, &CDlgPlayer::OnPause);
    connect(m_btnStop, &QAbstractButton::clicked, this, &CDlgPlayer::OnStop);
    connect(&m_timer, &QTimer::timeout, this, &CDlgPlayer::OnTimer);
    OnInitDialog();
}

CDlgPlayer::~CDlgPlayer() {
    RememberPlace();
    m_timer.stop();
    if (g_pFilePlayThread == m_pThread.get()) g_pFilePlayThread = nullptr;
    // From here on the thread reports nothing to this window; it stops its
    // playback and frees the file before it ends.
    if (m_pThread) {
        m_pThread->Quit();
        m_pThread->Join();
    }
}

void CDlgPlayer::OnInitDialog() {
    UpdateData();
    setWindowTitle(PlayerCaption());
    m_btnPlay->setEnabled(false);
    m_btnPause->setEnabled(false);
    m_btnStop->setEnabled(false);
    setAcceptDrops(true);
    m_pThread = std::make_unique<CFilePlayThread>();
    m_pThread->Start();
    g_pFilePlayThread = m_pThread.get();
    LoadPracticeSettings();
    m_timer.start(100);
}

QString CDlgPlayer::FormatPlayTime(uint64_t nPosition) {
    const CFilePlayThread* pThread = g_pFilePlayThread;
    if (!pThread || pThread->FileKind() == FILE_NONE || pThread->BlockAlign() == 0 ||
        pThread->SamplesPerSec() == 0)
        return QStringLiteral("--:--.--");
    const double t =
        static_cast<double>(nPosition) / pThread->BlockAlign() / pThread->SamplesPerSec();
    const double s = std::floor(t);
    const long long nSeconds = static_cast<long long>(s);
    const int nHundredths = static_cast<int>((t - s) * 100);
    return QString::asprintf("%02lld:%02lld.%02d", nSeconds / 60, nSeconds % 60, nHundredths);
}

void CDlgPlayer::UpdateData() { m_pTimeText->setText(m_strTime); }

void CDlgPlayer::SetLoadingLook(bool bLoading) {
    if (bLoading == m_bLoading) return;
    m_bLoading = bLoading;
    // "Loading 100 %" is wider than the time's box: while a file loads there is
    // nothing to seek, so the text takes the slider's place too.
    if (bLoading) {
        m_rcTimeText = m_pTimeText->geometry();
        const QRect rcSlider = m_sliderPos->geometry();
        m_pTimeText->setGeometry(m_rcTimeText.left(), m_rcTimeText.top(),
                                 rcSlider.right() + 1 - m_rcTimeText.left(), m_rcTimeText.height());
        m_pTimeText->setAlignment(Qt::AlignLeft | Qt::AlignTop);
        m_sliderPos->hide();
    } else {
        m_pTimeText->setGeometry(m_rcTimeText);
        m_pTimeText->setAlignment(Qt::AlignHCenter | Qt::AlignTop);
        m_sliderPos->show();
    }
}

uint64_t CDlgPlayer::SliderPosition() const {
    return static_cast<uint64_t>(m_sliderPos->value()) << m_nSliderShift;
}

void CDlgPlayer::SetSliderPosition(uint64_t nBytes) {
    m_sliderPos->setValue(static_cast<int>(nBytes >> m_nSliderShift));
}

void CDlgPlayer::SetSliderRange(uint32_t nLength, bool) {
    // A slider counts in int: data past its range moves it in steps of 2^shift bytes.
    int nShift = 0;
    while ((static_cast<uint64_t>(nLength) >> nShift) > static_cast<uint64_t>(INT_MAX)) ++nShift;
    m_nSliderShift = nShift;
    m_sliderPos->setRange(0, static_cast<int>(nLength >> nShift));
    // The keyboard's PageUp and PageDown move the thumb by a fifth.
    m_sliderPos->setPageStep(std::max(1, m_sliderPos->maximum() / 5));
    m_nLength = nLength;
    UpdateTitle();
}

QStringList CDlgPlayer::OpenFileFilters() {
    // Both kinds at once first, so a WAV just saved is not hidden.
    QString strBoth;
    switch (UiLanguage(true)) {
        case UiLang::Chinese:
            strBoth = QStringLiteral("音频文件 (*.mp3 *.wav)");
            break;
        case UiLang::Japanese:
            strBoth = QStringLiteral("オーディオファイル (*.mp3 *.wav)");
            break;
        case UiLang::Korean:
            strBoth = QStringLiteral("오디오 파일 (*.mp3 *.wav)");
            break;
        default:
            strBoth = QStringLiteral("Audio files (*.mp3 *.wav)");
            break;
    }
    return {strBoth, QStringLiteral("MP3(*.mp3)"),
            QStringLiteral("WAV(*.wav)"), QStringLiteral("All Files (*.*)")};
}

int CDlgPlayer::PlayState() const {
    if (!m_pThread || !m_pThread->IsPlaying()) return 0;
    return m_pThread->IsPaused() ? 2 : 1;
}

void CDlgPlayer::UpdateTitle() {
    // The window is too small for more: the file's name, its length and the
    // state go into the title, the name cut in its middle when it is long.
    const bool bLoaded =
        m_pThread && m_pThread->FileKind() != FILE_NONE && !m_strFileName.isEmpty();
    QString strTitle = PlayerCaption();
    QString strTip;
    if (bLoaded) {
        // The name goes first and takes what room the title bar leaves (its
        // buttons and a bold face), so the window manager cuts nothing more.
        const QString strLength = FormatPlayTime(m_nLength);
        const QString strTail = QStringLiteral(" (%1) - %2").arg(strLength, StateText(PlayState()));
        QFont font = QApplication::font("QMdiSubWindowTitleBar");
        font.setBold(true);
        const QFontMetrics fm(font);
        const int nRoom = std::max(60, width() - TITLE_BAR_RESERVE - fm.horizontalAdvance(strTail));
        strTitle = fm.elidedText(m_strFileName, Qt::ElideMiddle, nRoom) + strTail;
        strTip = QStringLiteral("%1 / %2").arg(m_strTime, strLength);
    }
    if (windowTitle() != strTitle) setWindowTitle(strTitle);
    m_pTimeText->setToolTip(strTip);
    m_sliderPos->setToolTip(bLoaded ? m_strFileName : QString());
}

void CDlgPlayer::OnPlayPause() {
    if (PlayState() == 1)
        OnPause();
    else
        OnPlay();
}

// ---------------------------------------------------------------- buttons

void CDlgPlayer::OnOpen() {
    OnStop();
    QString strPath;
    if (m_fnAskOpenPath) {
        strPath = m_fnAskOpenPath();
    } else {
        QFileDialog dlg(this);
        dlg.setAcceptMode(QFileDialog::AcceptOpen);
        dlg.setFileMode(QFileDialog::ExistingFile);
        dlg.setNameFilters(OpenFileFilters());
        dlg.setDefaultSuffix(QStringLiteral("mp3"));
        // Where the last file came from: practice material lives in one place.
        const QString strFolder = QString::fromStdString(ReadViewText("OpenFolder"));
        if (!strFolder.isEmpty() && QFileInfo(strFolder).isDir()) dlg.setDirectory(strFolder);
        if (dlg.exec() == QDialog::Accepted && !dlg.selectedFiles().isEmpty()) {
            strPath = dlg.selectedFiles().first();
            WriteViewText("OpenFolder", QFileInfo(strPath).absolutePath().toStdString());
        }
    }
    if (!strPath.isEmpty()) SendFileToThread(strPath);
}

void CDlgPlayer::OnPlay() {
    if (!m_pThread || m_pThread->FileKind() == FILE_NONE) return;
    if (m_pThread->IsPlaying() && m_pThread->IsPaused())
        m_pThread->Post(WM_PLAYER_RESUME);
    else
        m_pThread->Post(WM_PLAYER_PLAY_FROM, static_cast<uint32_t>(SliderPosition()));
}

void CDlgPlayer::OnPause() {
    if (m_pThread) m_pThread->Post(WM_PLAYER_PAUSE);
}

void CDlgPlayer::OnStop() {
    if (m_pThread) {
        m_pThread->Post(WM_PLAYER_STOP, 0);
        // Idle: no end report will come to bring the thumb back, so do it here.
        if (m_pThread->FileKind() != FILE_NONE && !m_pThread->IsPlaying() && !m_pThread->IsPaused())
            SetSliderPosition(0);
    }
    m_strTime = QStringLiteral("00:00.00");
    UpdateData();
}

void CDlgPlayer::SendFileToThread(const QString& strPath, bool bPlay) {
    SendFileToThread(QFile::encodeName(strPath), bPlay);
}

void CDlgPlayer::SendFileToThread(const QByteArray& path, bool bPlay) {
    if (!m_pThread) return;
    // The name shown once the thread has answered; the last request wins.
    const int nSlash = path.lastIndexOf('/');
    m_strPendingName = QFile::decodeName(nSlash >= 0 ? path.mid(nSlash + 1) : path);
    m_PendingPath = path;
    m_pThread->PostOpen(path.toStdString(), this, bPlay);
}

void CDlgPlayer::OpenAndPlay(const QByteArray& path) {
    OnStop();
    // One request: an earlier open answered meanwhile cannot take the play away.
    SetSliderPosition(0);
    SendFileToThread(path, true);
}

void CDlgPlayer::OpenStopped(const QByteArray& path) {
    OnStop();
    SetSliderPosition(0);
    SendFileToThread(path, false);
}

void CDlgPlayer::OnDropFiles(const QList<QByteArray>& paths) {
    if (!paths.isEmpty()) SendFileToThread(paths.first());
}

double CDlgPlayer::PlayPositionSeconds() const {
    if (!m_pThread || m_pThread->BlockAlign() == 0 || m_pThread->SamplesPerSec() == 0) return 0;
    return static_cast<double>(SliderPosition()) / m_pThread->BlockAlign() /
           m_pThread->SamplesPerSec();
}

namespace {

WAVEFORMATEX FormatOf(const CFilePlayThread& thread) {
    WAVEFORMATEX fmt;
    fmt.nBlockAlign = thread.BlockAlign();
    fmt.nSamplesPerSec = thread.SamplesPerSec();
    return fmt;
}

}  // namespace

void CDlgPlayer::PlayStretch(double dFrom, double dTo) {
    if (!m_pThread || m_pThread->FileKind() == FILE_NONE) return;
    const WAVEFORMATEX fmt = FormatOf(*m_pThread);
    const uint64_t nFrom = TakeSecondsToBytes(dFrom, fmt, m_pThread->PcmBytes());
    const uint64_t nTo = TakeSecondsToBytes(dTo, fmt, m_pThread->PcmBytes());
    if (nTo <= nFrom) return;
    SetSliderPosition(nFrom);
    m_pThread->Post(WM_PLAYER_PLAY_RANGE, static_cast<uint32_t>(nFrom), static_cast<uint32_t>(nTo));
}

void CDlgPlayer::LoopStretch(double dFrom, double dTo) {
    if (!m_pThread || m_pThread->FileKind() == FILE_NONE) return;
    int64_t nA = 0, nB = 0;
    if (!StretchToLoopBytes(dFrom, dTo, FormatOf(*m_pThread), m_pThread->PcmBytes(), nA, nB)) return;
    m_Loop.MarkA(nA);
    m_Loop.MarkB(nB, CAbLoop::MinBytes(m_pThread->BlockAlign(), m_pThread->SamplesPerSec()));
    ShowLoop();
    // Heard at once, from A: a playback elsewhere starts over there.
    m_pThread->Post(WM_PLAYER_STOP, 1);
    SetSliderPosition(static_cast<uint64_t>(nA));
    m_pThread->Post(WM_PLAYER_PLAY_FROM, static_cast<uint32_t>(nA));
}

void CDlgPlayer::PlayPauseFrom(double dFrom) {
    if (!m_pThread || m_pThread->FileKind() == FILE_NONE) return;
    // A pause goes on where it was, unless the cursor has been moved since.
    if (PlayState() == 1 || (PlayState() == 2 && std::fabs(dFrom - PlayPositionSeconds()) < 0.05)) {
        OnPlayPause();
        return;
    }
    if (PlayState() == 2) m_pThread->Post(WM_PLAYER_STOP, 1);
    const uint64_t nFrom = TakeSecondsToBytes(dFrom, FormatOf(*m_pThread), m_pThread->PcmBytes());
    SetSliderPosition(nFrom);
    PracticeSeeked(nFrom);
    m_pThread->Post(WM_PLAYER_PLAY_FROM, static_cast<uint32_t>(nFrom));
}

void CDlgPlayer::OnTimer() {
    if (m_pThread && m_pThread->IsPlaying()) m_pThread->Post(WM_PLAYER_REPORT);
    if (PlayState() != m_nShownState) {
        m_nShownState = PlayState();
        UpdateTitle();
    }
}

// ---------------------------------------------------------------- reports

void CDlgPlayer::PostReport(int nMsg, uint32_t wParam, uint32_t lParam) {
    QMetaObject::invokeMethod(
        this, [this, nMsg, wParam, lParam] { OnReport(nMsg, wParam, lParam); },
        Qt::QueuedConnection);
}

void CDlgPlayer::PostLoadMessage(const std::string& strMessage) {
    const QString text = QString::fromStdString(strMessage);
    QMetaObject::invokeMethod(
        this,
        [this, text] {
            m_PendingMessages.append(text);
            ShowNextMessage();
        },
        Qt::QueuedConnection);
}

void CDlgPlayer::ShowNextMessage() {
    // One box at a time, in the order the loader gave them.
    if (m_bShowingMessage) return;
    m_bShowingMessage = true;
    while (!m_PendingMessages.isEmpty()) {
        const QString text = m_PendingMessages.takeFirst();
        if (m_fnMessageBox) {
            m_fnMessageBox(text);
        } else {
            QMessageBox box(QMessageBox::Warning, QStringLiteral("Selvane"), text, QMessageBox::Ok,
                            this);
            box.exec();
        }
    }
    m_bShowingMessage = false;
}

void CDlgPlayer::OnReport(int nMsg, uint32_t wParam, uint32_t lParam) {
    switch (nMsg) {
        case WM_PLAYER_LOADING:
            // PLAY waits for the whole file; the time text tells how far it has come.
            SetLoadingLook(true);
            m_btnPlay->setEnabled(false);
            m_btnPause->setEnabled(false);
            m_btnStop->setEnabled(false);
            m_strTime = LoadingText().arg(wParam);
            UpdateData();
            break;
        case WM_PLAYER_OPEN_DONE: {
            if (m_bLoading) {
                SetLoadingLook(false);
                m_strTime = QStringLiteral("00:00.00");
                UpdateData();
            }
            const bool bLoaded = m_pThread && m_pThread->FileKind() != FILE_NONE;
            m_btnPlay->setEnabled(bLoaded);
            m_btnPause->setEnabled(bLoaded);
            m_btnStop->setEnabled(bLoaded);
            m_strFileName = bLoaded ? m_strPendingName : QString();
            m_LoadedPath = bLoaded ? m_PendingPath : QByteArray();
            UpdateTitle();
            PracticeFileOpened();
            emit OpenDone();
            break;
        }
        case WM_PLAYER_POSITION:
            if (static_cast<uint64_t>(m_sliderPos->maximum()) !=
                (static_cast<uint64_t>(lParam) >> m_nSliderShift))
                SetSliderRange(lParam, false);
            SetSliderPosition(wParam);
            m_strTime = FormatPlayTime(wParam);
            UpdateData();
            UpdateTitle();
            if (m_pThread && m_pThread->BlockAlign() && m_pThread->SamplesPerSec())
                emit PlayPositionChanged(static_cast<double>(wParam) / m_pThread->BlockAlign() /
                                             m_pThread->SamplesPerSec(),
                                         m_pThread->IsPlaying() && !m_pThread->IsPaused());
            break;
        case WM_PLAYER_LENGTH:
            SetSliderRange(lParam, true);
            break;
        default:
            break;
    }
}

// ---------------------------------------------------------------- events

bool CDlgPlayer::IsSpaceKey(QEvent* e) {
    if (e->type() != QEvent::KeyPress && e->type() != QEvent::KeyRelease) return false;
    const auto* pKey = static_cast<QKeyEvent*>(e);
    return pKey->key() == Qt::Key_Space && pKey->modifiers() == Qt::NoModifier;
}

void CDlgPlayer::keyPressEvent(QKeyEvent* e) {
    if (IsSpaceKey(e)) {
        if (!e->isAutoRepeat()) OnPlayPause();
        e->accept();
        return;
    }
    // Enter and Esc neither close nor hide the player.
    if (e->key() == Qt::Key_Escape || e->key() == Qt::Key_Return || e->key() == Qt::Key_Enter) {
        e->accept();
        return;
    }
    if (PracticeKey(e)) return;
    QDialog::keyPressEvent(e);
}

void CDlgPlayer::showEvent(QShowEvent* e) {
    // Where it was last closed (in this run or an earlier one), else beside the
    // main window; never off every screen.
    QPoint pt(ReadViewSetting("PlayerX", NO_POSITION), ReadViewSetting("PlayerY", NO_POSITION));
    QWidget* pMain = parentWidget() ? parentWidget()->window() : nullptr;
    if (pt.x() == NO_POSITION || pt.y() == NO_POSITION || !IsOnAScreen(QRect(pt, frameSize()))) {
        pt = PlaceBeside(pMain);
        // Shown with a main window the window manager is still placing (a file
        // opened at start): placed again as it moves, for a short while.
        if (pMain && !m_bShownOnce) {
            m_pPlaceAfter = pMain;
            m_clockPlaced.start();
            pMain->installEventFilter(this);
        }
    }
    move(pt);
    m_bShownOnce = true;
    QDialog::showEvent(e);
}

void CDlgPlayer::hideEvent(QHideEvent* e) {
    RememberPlace();
    QDialog::hideEvent(e);
}

void CDlgPlayer::RememberPlace() {
    // Only a place the window has been shown at.
    if (!m_bShownOnce) return;
    WriteViewSetting("PlayerX", pos().x());
    WriteViewSetting("PlayerY", pos().y());
}

bool CDlgPlayer::IsOnAScreen(const QRect& rc) {
    // Enough of the title bar on some screen to take hold of it.
    const QRect rcTitle(rc.x(), rc.y(), rc.width(), 20);
    for (const QScreen* pScreen : QGuiApplication::screens()) {
        const QRect rcCommon = pScreen->availableGeometry().intersected(rcTitle);
        if (rcCommon.width() >= std::min(60, rc.width()) && rcCommon.height() >= 10) return true;
    }
    return false;
}

QPoint CDlgPlayer::PlaceBeside(const QWidget* pMain) const {
    const QSize size =
        frameSize().isValid() && frameSize().width() >= width() ? frameSize() : this->size();
    if (!pMain) return pos();
    const QRect rcMain = pMain->frameGeometry();
    const QScreen* pScreen = pMain->screen() ? pMain->screen() : QGuiApplication::primaryScreen();
    const QRect rcScreen = pScreen ? pScreen->availableGeometry() : rcMain;
    // Below the main window, then above, right and left of it, where the screen has room.
    const int nRight = rcMain.right() + 1 - size.width();
    const QPoint candidates[] = {
        {nRight, rcMain.bottom() + 1},
        {nRight, rcMain.top() - size.height()},
        {rcMain.right() + 1, rcMain.top()},
        {rcMain.left() - size.width(), rcMain.top()},
    };
    for (const QPoint& pt : candidates) {
        QRect rc(pt, size);
        if (rc.right() > rcScreen.right()) rc.moveRight(rcScreen.right());
        if (rc.left() < rcScreen.left()) rc.moveLeft(rcScreen.left());
        if (rcScreen.contains(rc) && !rc.intersects(rcMain)) return rc.topLeft();
    }
    // No room: over the main window's lower right corner, clear of the panel.
    return {rcMain.right() - size.width() - 8, rcMain.bottom() - size.height() - 8};
}

void CDlgPlayer::closeEvent(QCloseEvent* e) {
    // The close box hides the window through the view, which keeps its menu check true.
    e->ignore();
    OnStop();
    if (m_fnCloseBox)
        m_fnCloseBox();
    else
        hide();
}

void CDlgPlayer::dragEnterEvent(QDragEnterEvent* e) {
    if (e->mimeData()->hasUrls()) e->acceptProposedAction();
}

void CDlgPlayer::dropEvent(QDropEvent* e) {
    // The names as the file system spells them: the URL's percent-encoded bytes.
    QList<QByteArray> paths;
    for (const QUrl& url : e->mimeData()->urls())
        if (url.isLocalFile())
            paths.append(QByteArray::fromPercentEncoding(url.path(QUrl::FullyEncoded).toLatin1()));
    OnDropFiles(paths);
    e->acceptProposedAction();
}

bool CDlgPlayer::eventFilter(QObject* pObj, QEvent* e) {
    if (pObj == m_pPlaceAfter && e->type() == QEvent::Move) {
        if (m_clockPlaced.elapsed() < PLACING_MS) {
            move(PlaceBeside(m_pPlaceAfter));
        } else {
            m_pPlaceAfter->removeEventFilter(this);
            m_pPlaceAfter = nullptr;
        }
    }
    if (pObj != this && IsSpaceKey(e)) {
        if (e->type() == QEvent::KeyPress && !static_cast<QKeyEvent*>(e)->isAutoRepeat())
            OnPlayPause();
        return true;
    }
    if (pObj == m_sliderPos &&
        (e->type() == QEvent::MouseButtonPress || e->type() == QEvent::MouseButtonRelease) &&
        static_cast<QMouseEvent*>(e)->button() == Qt::LeftButton) {
        if (e->type() == QEvent::MouseButtonPress) {
            // Grabbing the slider stops playback at once and quietly, so the thumb
            // stays where it is dragged; PLAY then plays from there.
            if (m_pThread) m_pThread->Post(WM_PLAYER_STOP, 1);
        } else {
            // Let go, after a drag or a click beside the thumb: the time shows
            // where the thumb is once the slider has taken the release.
            QMetaObject::invokeMethod(
                this,
                [this] {
                    m_strTime = FormatPlayTime(SliderPosition());
                    UpdateData();
                    PracticeSeeked(SliderPosition());
                },
                Qt::QueuedConnection);
        }
    }
    return QDialog::eventFilter(pObj, e);
}
