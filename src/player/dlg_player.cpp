#include "player/dlg_player.h"

#include <QCloseEvent>
#include <QDragEnterEvent>
#include <QDropEvent>
#include <QFile>
#include <QFileDialog>
#include <QLabel>
#include <QMessageBox>
#include <QMimeData>
#include <QMouseEvent>
#include <QPainter>
#include <QSlider>
#include <QSvgRenderer>
#include <QUrl>
#include <algorithm>
#include <climits>
#include <cmath>
#include <map>

#include "app/ui_font.h"
#include "dialogs/dialog_units.h"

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

}  // namespace

// ---------------------------------------------------------------- picture buttons

CPictureButton::CPictureButton(const QString& strText, int nNormal, int nPressed, int nDisabled,
                               QWidget* parent)
    : QAbstractButton(parent), m_nNormal(nNormal), m_nPressed(nPressed), m_nDisabled(nDisabled) {
    setText(strText);  // for accessibility; the picture is what is drawn
    setFocusPolicy(Qt::TabFocus);
}

const QImage& CPictureButton::Picture(int nId) {
    static std::map<int, QImage> s_pictures;
    static const QImage s_none;
    if (nId < 164 || nId > 174) return s_none;
    auto it = s_pictures.find(nId);
    if (it == s_pictures.end()) {
        QImage img;
        QSvgRenderer svg(QStringLiteral(":/bmp%1.svg").arg(nId));
        if (svg.isValid()) {
            img = QImage(PICTURE_SIZE, PICTURE_SIZE, QImage::Format_RGB32);
            img.fill(GROUND);
            QPainter p(&img);
            svg.render(&p, QRectF(0, 0, PICTURE_SIZE, PICTURE_SIZE));
        }
        it = s_pictures.emplace(nId, img).first;
    }
    return it->second;
}

int CPictureButton::CurrentPicture() const {
    if (isDown()) return m_nPressed;
    if (!isEnabled()) return m_nDisabled;
    return m_nNormal;
}

void CPictureButton::paintEvent(QPaintEvent*) {
    QPainter p(this);
    const QImage& img = Picture(CurrentPicture());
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
    m_sliderPos->installEventFilter(this);

    CreatePracticeRow();

    connect(m_btnOpen, &QAbstractButton::clicked, this, &CDlgPlayer::OnOpen);
    connect(m_btnPlay, &QAbstractButton::clicked, this, &CDlgPlayer::OnPlay);
    connect(m_btnPause, &QAbstractButton::clicked, this, &CDlgPlayer::OnPause);
    connect(m_btnStop, &QAbstractButton::clicked, this, &CDlgPlayer::OnStop);
    connect(&m_timer, &QTimer::timeout, this, &CDlgPlayer::OnTimer);
    OnInitDialog();
}

CDlgPlayer::~CDlgPlayer() {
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
    // A click beside the thumb moves it by a fifth, as the platform's trackbars do.
    m_sliderPos->setPageStep(std::max(1, m_sliderPos->maximum() / 5));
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
        dlg.setNameFilters({QStringLiteral("MP3(*.mp3)"), QStringLiteral("WAV(*.wav)"),
                            QStringLiteral("All Files (*.*)")});
        dlg.setDefaultSuffix(QStringLiteral("mp3"));
        if (dlg.exec() == QDialog::Accepted && !dlg.selectedFiles().isEmpty())
            strPath = dlg.selectedFiles().first();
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
    m_pThread->PostOpen(path.toStdString(), this, bPlay);
}

void CDlgPlayer::OpenAndPlay(const QByteArray& path) {
    OnStop();
    // One request: an earlier open answered meanwhile cannot take the play away.
    SetSliderPosition(0);
    SendFileToThread(path, true);
}

void CDlgPlayer::OnDropFiles(const QList<QByteArray>& paths) {
    if (!paths.isEmpty()) SendFileToThread(paths.first());
}

void CDlgPlayer::OnTimer() {
    if (m_pThread && m_pThread->IsPlaying()) m_pThread->Post(WM_PLAYER_REPORT);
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
        case WM_PLAYER_OPEN_DONE: {
            const bool bLoaded = m_pThread && m_pThread->FileKind() != FILE_NONE;
            m_btnPlay->setEnabled(bLoaded);
            m_btnPause->setEnabled(bLoaded);
            m_btnStop->setEnabled(bLoaded);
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
            break;
        case WM_PLAYER_LENGTH:
            SetSliderRange(lParam, true);
            break;
        default:
            break;
    }
}

// ---------------------------------------------------------------- events

void CDlgPlayer::keyPressEvent(QKeyEvent* e) {
    // Enter and Esc neither close nor hide the player.
    if (e->key() == Qt::Key_Escape || e->key() == Qt::Key_Return || e->key() == Qt::Key_Enter) {
        e->accept();
        return;
    }
    if (PracticeKey(e)) return;
    QDialog::keyPressEvent(e);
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
