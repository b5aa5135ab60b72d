// The player window's second row: speed and transposition of the recording,
// and the A-B loop, with their keys. The values are stored at once in the
// settings and read back, within limits, when the window is made.
#include <QFontMetrics>
#include <QKeyEvent>
#include <QLabel>
#include <QPainter>
#include <QSignalBlocker>
#include <QSlider>
#include <QStyle>
#include <QStyleOptionSlider>
#include <algorithm>

#include "gui/common/view_settings.h"
#include "gui/common/ui_font.h"
#include "gui/common/dialog_units.h"
#include "gui/player/dlg_player.h"
#include "player/practice_stretch.h"

namespace {

const QColor GROUND(247, 245, 241);
const QColor SIGN(0x16, 0x62, 0x1e);
const QColor FRAME(0x00, 0x80, 0x80);
const QColor SPAN(0x46, 0xb4, 0x3e);

enum class Tip { LoopA, LoopB, LoopClear, Speed, Semitones, Fine };

QString TipText(Tip tip) {
    const UiLang lang = UiLanguage();
    auto Pick = [lang](const char* en, const char* zh, const char* ja, const char* ko) {
        switch (lang) {
            case UiLang::Chinese:
                return QString::fromUtf8(zh);
            case UiLang::Japanese:
                return QString::fromUtf8(ja);
            case UiLang::Korean:
                return QString::fromUtf8(ko);
            default:
                return QString::fromUtf8(en);
        }
    };
    switch (tip) {
        case Tip::LoopA:
            return Pick("Loop start A  [", "循环起点 A  [", "ループ開始点 A  [", "구간 반복 시작점 A  [");
        case Tip::LoopB:
            return Pick("Loop end B: play from A to B again and again  ]", "循环终点 B：在 A 与 B 之间反复播放  ]",
                        "ループ終了点 B：A から B までを繰り返し再生  ]",
                        "구간 반복 끝점 B: A부터 B까지 반복 재생  ]");
        case Tip::LoopClear:
            return Pick("Clear the loop  \\", "取消循环  \\", "ループを解除  \\", "구간 반복 해제  \\");
        case Tip::Speed:
            return Pick("Speed, pitch kept  - =", "速度（音高不变）  - =", "速度（音の高さはそのまま）  - =",
                        "속도 (음높이 유지)  - =");
        case Tip::Semitones:
            return Pick("Transpose in semitones, tempo kept  Shift+- Shift+=",
                        "移调（半音，速度不变）  Shift+- Shift+=",
                        "移調（半音単位、テンポはそのまま）  Shift+- Shift+=",
                        "조옮김 (반음 단위, 템포 유지)  Shift+- Shift+=");
        case Tip::Fine:
            return Pick("Fine tuning in cents", "微调（音分）", "微調整（セント）", "미세 조정 (센트)");
    }
    return {};
}

}  // namespace

QString CDlgPlayer::TransposeText(int nSemitones, int nFine) {
    const char* pszSemitones = "st";
    const char* pszCents = "c";
    switch (UiLanguage(true)) {
        case UiLang::Chinese:
            pszSemitones = "半音";
            pszCents = "音分";
            break;
        case UiLang::Japanese:
            pszSemitones = "半音";
            pszCents = "セント";
            break;
        case UiLang::Korean:
            pszSemitones = "반음";
            pszCents = "센트";
            break;
        default:
            break;
    }
    return QString::fromStdString(FormatPlayerTranspose(nSemitones, nFine, pszSemitones, pszCents));
}

// ---------------------------------------------------------------- widgets

CPracticeButton::CPracticeButton(const QString& strSign, QWidget* parent) : QAbstractButton(parent) {
    setText(strSign);
    setFocusPolicy(Qt::TabFocus);
}

void CPracticeButton::paintEvent(QPaintEvent*) {
    QPainter p(this);
    const QRect r(0, 0, 20, 20);
    p.fillRect(r, GROUND);
    QFont f = font();
    f.setBold(true);
    f.setPixelSize(12);
    p.setFont(f);
    p.setPen(isEnabled() ? SIGN : QColor(0xa0, 0xa0, 0xa0));
    p.drawText(r, Qt::AlignCenter, text());
    if (isDown()) {
        p.setPen(FRAME);
        p.drawRect(r.adjusted(0, 0, -1, -1));
    }
}

CLoopSpanBar::CLoopSpanBar(QSlider* pSlider, QWidget* parent) : QWidget(parent), m_pSlider(pSlider) {
    setAttribute(Qt::WA_TransparentForMouseEvents);
}

void CLoopSpanBar::SetSpan(int64_t nA, int64_t nB) {
    m_nA = nA;
    m_nB = nB;
    update();
}

void CLoopSpanBar::paintEvent(QPaintEvent*) {
    if (m_nA < 0 || m_pSlider->maximum() <= 0) return;
    // Where the slider puts its thumb's centre for a value.
    QStyleOptionSlider opt;
    opt.initFrom(m_pSlider);
    opt.orientation = Qt::Horizontal;
    opt.minimum = m_pSlider->minimum();
    opt.maximum = m_pSlider->maximum();
    const QRect handle =
        m_pSlider->style()->subControlRect(QStyle::CC_Slider, &opt, QStyle::SC_SliderHandle, m_pSlider);
    const int nSpan = std::max(1, m_pSlider->width() - handle.width());
    auto X = [&](int64_t v) {
        return handle.width() / 2 +
               QStyle::sliderPositionFromValue(opt.minimum, opt.maximum, static_cast<int>(v), nSpan);
    };
    QPainter p(this);
    const int xA = X(m_nA);
    if (m_nB > m_nA)
        p.fillRect(QRect(QPoint(xA, 0), QPoint(X(m_nB), height() - 1)), SPAN);
    else
        p.fillRect(QRect(xA - 1, 0, 2, height()), SPAN);
}

// ---------------------------------------------------------------- the row

void CDlgPlayer::LayOutPracticeTexts() {
    // The two texts' boxes from the font's own measurements, not from dialog
    // units: as tall as a line of the font (so the "%" keeps its foot at every
    // screen ratio) and as wide as the widest value in the interface language.
    // What follows a box wider than its place moves right; the window grows to
    // hold the last one.
    const QFontMetrics fm(m_pSpeedText->font());
    const int nHeight = fm.height() + 2;
    const int y = m_sliderSpeed->geometry().center().y() - nHeight / 2;
    auto widest = [&fm](std::initializer_list<QString> texts) {
        int n = 0;
        for (const QString& t : texts) n = std::max(n, fm.horizontalAdvance(t));
        return n + 2;
    };
    auto speed = [](int n) { return QString::fromStdString(FormatPlayerSpeed(n)); };
    const QRect rcSpeed = Dlu(99, 23, 22, 8);
    const int nSpeedWidth =
        std::max(rcSpeed.width(), widest({speed(PLAYER_SPEED_MAX), speed(PLAYER_SPEED_MIN), speed(100)}));
    m_pSpeedText->setGeometry(rcSpeed.left(), y, nSpeedWidth, nHeight);
    const QRect rcSemitones = Dlu(124, 22, 44, 11);
    const int nShift = std::max(0, rcSpeed.left() + nSpeedWidth + 3 - rcSemitones.left());
    m_sliderSemitones->setGeometry(rcSemitones.translated(nShift, 0));
    m_sliderFine->setGeometry(Dlu(169, 22, 28, 11).translated(nShift, 0));
    const QRect rcTranspose = Dlu(199, 23, 48, 8).translated(nShift, 0);
    const int nTransposeWidth = std::max(
        rcTranspose.width(), widest({TransposeText(-PLAYER_SEMITONES_MAX, -PLAYER_FINE_MAX),
                                     TransposeText(PLAYER_SEMITONES_MAX, PLAYER_FINE_MAX),
                                     TransposeText(-PLAYER_SEMITONES_MAX, PLAYER_FINE_MAX)}));
    m_pTransposeText->setGeometry(rcTranspose.left(), y, nTransposeWidth, nHeight);
    const int nWidth = std::max(Dlu(0, 0, 249, 37).width(), rcTranspose.left() + nTransposeWidth + 3);
    if (nWidth != width()) setFixedSize(nWidth, height());
}

void CDlgPlayer::CreatePracticeRow() {
    m_btnLoopA = new CPracticeButton(QStringLiteral("A"), this);
    m_btnLoopB = new CPracticeButton(QStringLiteral("B"), this);
    m_btnLoopClear = new CPracticeButton(QStringLiteral("\u00d7"), this);
    m_btnLoopA->setGeometry(Dlu(2, 21, 14, 13));
    m_btnLoopB->setGeometry(Dlu(18, 21, 14, 13));
    m_btnLoopClear->setGeometry(Dlu(34, 21, 14, 13));
    m_btnLoopA->setToolTip(TipText(Tip::LoopA));
    m_btnLoopB->setToolTip(TipText(Tip::LoopB));
    m_btnLoopClear->setToolTip(TipText(Tip::LoopClear));
    for (auto* b : {m_btnLoopA, m_btnLoopB, m_btnLoopClear}) b->setEnabled(false);

    auto MakeSlider = [this](int nMin, int nMax, int nPage, const QRect& rc, Tip tip) {
        auto* s = new QSlider(Qt::Horizontal, this);
        s->setRange(nMin, nMax);
        s->setPageStep(nPage);
        s->setTickPosition(QSlider::NoTicks);
        s->setGeometry(rc);
        s->setToolTip(TipText(tip));
        return s;
    };
    // Speed in steps of 5 %: the slider counts steps.
    m_sliderSpeed = MakeSlider(PLAYER_SPEED_MIN / PLAYER_SPEED_STEP, PLAYER_SPEED_MAX / PLAYER_SPEED_STEP,
                               2, Dlu(52, 22, 46, 11), Tip::Speed);
    m_pSpeedText = new QLabel(this);
    m_pSpeedText->setToolTip(TipText(Tip::Speed));
    m_sliderSemitones = MakeSlider(-PLAYER_SEMITONES_MAX, PLAYER_SEMITONES_MAX, 1, Dlu(124, 22, 44, 11),
                                   Tip::Semitones);
    m_sliderFine = MakeSlider(-PLAYER_FINE_MAX, PLAYER_FINE_MAX, 10, Dlu(169, 22, 28, 11), Tip::Fine);
    m_pTransposeText = new QLabel(this);
    m_pTransposeText->setToolTip(TipText(Tip::Semitones));
    LayOutPracticeTexts();
    // Under the position slider: the loop's span.
    m_pLoopBar = new CLoopSpanBar(m_sliderPos, this);
    const QRect rcPos = m_sliderPos->geometry();
    m_pLoopBar->setGeometry(rcPos.left(), rcPos.bottom() + 1, rcPos.width(), 3);

    connect(m_btnLoopA, &QAbstractButton::clicked, this, &CDlgPlayer::OnLoopA);
    connect(m_btnLoopB, &QAbstractButton::clicked, this, &CDlgPlayer::OnLoopB);
    connect(m_btnLoopClear, &QAbstractButton::clicked, this, &CDlgPlayer::OnLoopClear);
    connect(m_sliderSpeed, &QSlider::valueChanged, this,
            [this](int v) { SetPractice(v * PLAYER_SPEED_STEP, m_nSemitones, m_nFine); });
    connect(m_sliderSemitones, &QSlider::valueChanged, this,
            [this](int v) { SetPractice(m_nSpeed, v, m_nFine); });
    connect(m_sliderFine, &QSlider::valueChanged, this,
            [this](int v) { SetPractice(m_nSpeed, m_nSemitones, v); });
}

void CDlgPlayer::LoadPracticeSettings() {
    const int nSpeed = ClampPlayerSpeed(ReadViewSetting("PlayerSpeed", PLAYER_SPEED_DEFAULT));
    int nSemitones = 0, nFine = 0;
    SplitTranspose(ReadViewSetting("PlayerTranspose", PLAYER_TRANSPOSE_DEFAULT), nSemitones, nFine);
    SetPractice(nSpeed, nSemitones, nFine);
}

void CDlgPlayer::SetPractice(int nSpeed, int nSemitones, int nFine) {
    nSpeed = ClampPlayerSpeed(nSpeed);
    nSemitones = std::clamp(nSemitones, -PLAYER_SEMITONES_MAX, PLAYER_SEMITONES_MAX);
    nFine = std::clamp(nFine, -PLAYER_FINE_MAX, PLAYER_FINE_MAX);
    const int nCents = ClampPlayerTranspose(nSemitones * 100 + nFine);
    const bool bSpeedChanged = nSpeed != m_nSpeed;
    const bool bCentsChanged = nCents != PracticeCents();
    m_nSpeed = nSpeed;
    m_nSemitones = nSemitones;
    m_nFine = nFine;
    {
        const QSignalBlocker b1(m_sliderSpeed), b2(m_sliderSemitones), b3(m_sliderFine);
        m_sliderSpeed->setValue(m_nSpeed / PLAYER_SPEED_STEP);
        m_sliderSemitones->setValue(m_nSemitones);
        m_sliderFine->setValue(m_nFine);
    }
    m_pSpeedText->setText(QString::fromStdString(FormatPlayerSpeed(m_nSpeed)));
    // Shown as set: "+1 st +50 c" stays so, though it is also "+2 st -50 c".
    m_pTransposeText->setText(TransposeText(m_nSemitones, m_nFine));
    if (bSpeedChanged) WriteViewSetting("PlayerSpeed", m_nSpeed);
    if (bCentsChanged) WriteViewSetting("PlayerTranspose", nCents);
    if (m_pThread)
        m_pThread->Post(WM_PLAYER_PRACTICE, static_cast<uint32_t>(m_nSpeed), static_cast<uint32_t>(nCents));
}

void CDlgPlayer::StepSpeed(int nDelta) { SetPractice(m_nSpeed + nDelta, m_nSemitones, m_nFine); }

void CDlgPlayer::StepTranspose(int nDelta) { SetPractice(m_nSpeed, m_nSemitones + nDelta, m_nFine); }

// ---------------------------------------------------------------- the loop

void CDlgPlayer::ShowLoop() {
    const int64_t nA = m_Loop.A(), nB = m_Loop.B();
    m_pLoopBar->SetSpan(nA < 0 ? -1 : (nA >> m_nSliderShift), nB < 0 ? -1 : (nB >> m_nSliderShift));
    if (m_pThread) {
        if (m_Loop.IsSet())
            m_pThread->Post(WM_PLAYER_LOOP, static_cast<uint32_t>(nA), static_cast<uint32_t>(nB));
        else
            m_pThread->Post(WM_PLAYER_LOOP, 0, 0);
    }
}

void CDlgPlayer::OnLoopA() {
    if (!m_pThread || m_pThread->FileKind() == FILE_NONE) return;
    m_Loop.MarkA(static_cast<int64_t>(SliderPosition()));
    ShowLoop();
}

void CDlgPlayer::OnLoopB() {
    if (!m_pThread || m_pThread->FileKind() == FILE_NONE) return;
    const int64_t nMin = CAbLoop::MinBytes(m_pThread->BlockAlign(), m_pThread->SamplesPerSec());
    if (m_Loop.MarkB(static_cast<int64_t>(SliderPosition()), nMin)) ShowLoop();
}

void CDlgPlayer::OnLoopClear() {
    m_Loop.Clear();
    ShowLoop();
}

void CDlgPlayer::PracticeSeeked(uint64_t nPosition) {
    if (m_Loop.ClearIfOutside(static_cast<int64_t>(nPosition))) ShowLoop();
}

void CDlgPlayer::PracticeFileOpened() {
    const bool bLoaded = m_pThread && m_pThread->FileKind() != FILE_NONE;
    for (auto* b : {m_btnLoopA, m_btnLoopB, m_btnLoopClear}) b->setEnabled(bLoaded);
    // The thread has dropped its loop with the old file; the window does too.
    m_Loop.Clear();
    m_pLoopBar->SetSpan(-1, -1);
}

bool CDlgPlayer::PracticeKey(QKeyEvent* e) {
    const bool bShift = (e->modifiers() & Qt::ShiftModifier) != 0;
    switch (e->key()) {
        case Qt::Key_BracketLeft:
            OnLoopA();
            break;
        case Qt::Key_BracketRight:
            OnLoopB();
            break;
        case Qt::Key_Backslash:
            OnLoopClear();
            break;
        case Qt::Key_Minus:
            bShift ? StepTranspose(-1) : StepSpeed(-PLAYER_SPEED_STEP);
            break;
        case Qt::Key_Equal:
            bShift ? StepTranspose(1) : StepSpeed(PLAYER_SPEED_STEP);
            break;
        // Shift with - and = on most layouts
        case Qt::Key_Underscore:
            StepTranspose(-1);
            break;
        case Qt::Key_Plus:
            StepTranspose(1);
            break;
        default:
            return false;
    }
    e->accept();
    return true;
}
