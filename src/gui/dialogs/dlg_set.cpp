#include "gui/dialogs/dlg_set.h"

#include <QButtonGroup>
#include <QCheckBox>
#include <QComboBox>
#include <QEvent>
#include <QGroupBox>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QRadioButton>
#include <QRegularExpressionValidator>
#include <QStyle>
#include <QStyleOptionComboBox>
#include <QTimer>
#include <QWheelEvent>
#include <algorithm>
#include <charconv>
#include <cmath>

#include "sound/note_scale.h"
#include "gui/common/ui_font.h"
#include "gui/common/dialog_units.h"
#include "engine/sound_engine.h"
#include "gui/dialogs/spin_ctrl.h"
#include "sound/record_store.h"

namespace {

constexpr int TUNING_ROWS = 25;
constexpr int FREQ_LOWER = 4350;  // A4 in tenths of a hertz
constexpr int FREQ_UPPER = 4450;
constexpr int TEMPO_LOWER = 30;
constexpr int TEMPO_UPPER = 300;

class CQtDlgTimer : public IDlgTimer {
public:
    CQtDlgTimer() {
        m_timer.setSingleShot(true);
        QObject::connect(&m_timer, &QTimer::timeout, [this] {
            if (m_fnFire) m_fnFire();
        });
    }
    void Start(int nMilliseconds, std::function<void()> fnFire) override {
        m_fnFire = std::move(fnFire);
        m_timer.start(nMilliseconds);
    }
    void Stop() override { m_timer.stop(); }
    bool IsActive() const override { return m_timer.isActive(); }

private:
    QTimer m_timer;
    std::function<void()> m_fnFire;
};

std::function<std::unique_ptr<IDlgTimer>()>& TimerFactory() {
    static std::function<std::unique_ptr<IDlgTimer>()> fn;
    return fn;
}

// Scans a number from the start of a text, as the edit's field exchange does;
// false when the text does not start with one.
template <typename T>
bool ScanNumber(const QString& strText, T& value) {
    const QByteArray bytes = strText.trimmed().toLatin1();
    const char* pBegin = bytes.constData();
    const char* pEnd = pBegin + bytes.size();
    if (pBegin != pEnd && *pBegin == '+') ++pBegin;
    T v{};
    const auto res = std::from_chars(pBegin, pEnd, v);
    if (res.ec != std::errc()) return false;
    value = v;
    return true;
}

struct LangTexts {
    const char* caption;
    const char* defaultBtn;
    const char* freqGroup;
    const char* tuningGroup;
    const char* metronomeGroup;
    const char* tempo;
    const char* meterGroup;
    const char* recTimeGroup;
    const char* repeating;
};

// English is the form's own text; Korean keeps it where it has none of its own.
const LangTexts kEnglish = {
    "Set Parameter", "Default", "Frequency of (A4) ", "Open String Tuning", "Metronome",
    "Tempo",         "Meter",   "Record Time",        "Repeating"};
const LangTexts kChinese = {"设定参数", "默认", "频率(A4)", "空弦音高", "节拍器",
                            "速度",     "节拍", "录音时间", "循环录音"};
const LangTexts kJapanese = {"パラメータ設定", "デフォルト",   "周波数(A4)",
                             "開放弦音高",     "メトロノーム", "テンポ",
                             "拍子",           "録音時間",     "繰返録音"};
const LangTexts kKorean = {"매개 변수 설정", "Default", "주파수(A4)", "Open String Tuning",
                           "메트로놈",       "템포",    "비트",       "Record Time",
                           "Repeating"};

const LangTexts& TextsFor(UiLang lang) {
    switch (lang) {
        case UiLang::Chinese:
            return kChinese;
        case UiLang::Japanese:
            return kJapanese;
        case UiLang::Korean:
            return kKorean;
        default:
            return kEnglish;
    }
}

bool IsChineseOrJapanese() {
    const UiLang lang = UiLanguage();
    return lang == UiLang::Chinese || lang == UiLang::Japanese;
}

}  // namespace

CDlgSet::CDlgSet(QWidget* parent) : QDialog(parent) {
    setWindowFlags(Qt::Dialog | Qt::CustomizeWindowHint | Qt::WindowTitleHint |
                   Qt::WindowSystemMenuHint | Qt::WindowCloseButtonHint |
                   Qt::MSWindowsFixedSizeDialogHint);
    setFixedSize(Dlu(0, 0, 170, 217).size());
    setFont(UiFont(11));
    CreateControls();
    auto& fnMake = TimerFactory();
    m_pTimer = fnMake ? fnMake() : std::make_unique<CQtDlgTimer>();
}

CDlgSet::~CDlgSet() = default;

void CDlgSet::SetTimerFactory(std::function<std::unique_ptr<IDlgTimer>()> fnMake) {
    TimerFactory() = std::move(fnMake);
}

void CDlgSet::CreateControls() {
    // Created in the form's tab order; group boxes go to the bottom afterwards so
    // that they never cover the controls drawn inside them.
    m_btnOK = new QPushButton("OK", this);
    m_btnOK->setGeometry(Dlu(105, 7, 58, 16));
    m_btnOK->setDefault(true);
    connect(m_btnOK, &QPushButton::clicked, this, [this] { OnOK(); });

    // The value edits take typed values too, checked and limited when the
    // typing ends (Enter or leaving the field).
    m_editFreq = new QLineEdit(this);
    m_editFreq->setValidator(new QRegularExpressionValidator(
        QRegularExpression(QStringLiteral(R"(\s*\d{0,3}([.,]\d{0,2})?\s*)")), m_editFreq));
    connect(m_editFreq, &QLineEdit::editingFinished, this, [this] { CommitTyped(m_editFreq); });
    m_editFreq->setGeometry(Dlu(16, 20, 43, 13));
    m_editFreq->installEventFilter(this);

    auto* pFreqGroup = new QGroupBox(kEnglish.freqGroup, this);
    pFreqGroup->setGeometry(Dlu(7, 7, 79, 33));
    m_pFreqGroup = pFreqGroup;
    auto* pMetronomeGroup = new QGroupBox(kEnglish.metronomeGroup, this);
    pMetronomeGroup->setGeometry(Dlu(7, 82, 156, 86));
    m_pMetronomeGroup = pMetronomeGroup;

    auto* pTempo = new QLabel(kEnglish.tempo, this);
    pTempo->setAlignment(Qt::AlignRight | Qt::AlignVCenter);
    pTempo->setGeometry(Dlu(15, 96, 33, 8));
    m_pTempoLabel = pTempo;

    m_editTempo = new QLineEdit(this);
    m_editTempo->setValidator(new QRegularExpressionValidator(
        QRegularExpression(QStringLiteral(R"(\s*\d{0,3}\s*)")), m_editTempo));
    connect(m_editTempo, &QLineEdit::editingFinished, this, [this] { CommitTyped(m_editTempo); });
    m_editTempo->setGeometry(Dlu(54, 94, 31, 12));
    m_editTempo->installEventFilter(this);

    static const char* const kMeters[7] = {"1", "2", "3", "4", "3+2", "2+3", "6"};
    static const int kMeterRects[7][4] = {{33, 124, 19, 9},  {64, 124, 19, 9}, {95, 124, 19, 9},
                                          {126, 124, 19, 9}, {33, 144, 26, 9}, {80, 144, 29, 9},
                                          {126, 144, 19, 9}};
    m_pRhythmGroup = new QButtonGroup(this);
    m_pRhythmGroup->setExclusive(true);
    for (int i = 0; i < 7; ++i) {
        m_rbRhythm[i] = new QRadioButton(kMeters[i], this);
        QRect rc = Dlu(kMeterRects[i][0], kMeterRects[i][1], kMeterRects[i][2], kMeterRects[i][3]);
        rc.setWidth(
            std::max(rc.width(), m_rbRhythm[i]->sizeHint().width()));  // a wider face must not clip
        m_rbRhythm[i]->setGeometry(rc);
        m_pRhythmGroup->addButton(m_rbRhythm[i], i);
    }
    connect(m_pRhythmGroup, &QButtonGroup::idClicked, this,
            [this](int nId) { OnRhythmClicked(nId); });

    auto* pMeterGroup = new QGroupBox(kEnglish.meterGroup, this);
    pMeterGroup->setGeometry(Dlu(18, 112, 133, 48));
    m_pMeterGroup = pMeterGroup;

    auto* pHz = new QLabel("Hz", this);
    QRect rcHz = Dlu(68, 22, 8, 8);
    rcHz.setWidth(std::max(rcHz.width(), pHz->sizeHint().width()));
    pHz->setGeometry(rcHz);

    auto* pTuningGroup = new QGroupBox(kEnglish.tuningGroup, this);
    pTuningGroup->setGeometry(Dlu(7, 45, 156, 32));
    m_pTuningGroup = pTuningGroup;

    m_cbTuning = new QComboBox(this);
    m_cbTuning->setMaxVisibleItems(12);
    {
        const QRect rc = Dlu(18, 58, 134, 12);
        m_cbTuning->setGeometry(rc.x(), rc.y(), rc.width(),
                                std::max(rc.height(), m_cbTuning->sizeHint().height()));
    }

    auto* pRecTimeGroup = new QGroupBox(kEnglish.recTimeGroup, this);
    pRecTimeGroup->setGeometry(Dlu(7, 175, 156, 34));
    m_pRecTimeGroup = pRecTimeGroup;

    m_cbRecTime = new QComboBox(this);
    m_cbRecTime->setMaxVisibleItems(6);
    {
        const QRect rc = Dlu(22, 188, 59, 12);
        m_cbRecTime->setGeometry(rc.x(), rc.y(), rc.width(),
                                 std::max(rc.height(), m_cbRecTime->sizeHint().height()));
    }

    m_chkRepeating = new QCheckBox(kEnglish.repeating, this);
    {
        QRect rc = Dlu(102, 191, 54, 8);
        rc.setHeight(std::max(rc.height(), m_chkRepeating->sizeHint().height()));
        rc.moveTop(rc.top() - (rc.height() - Dlu(102, 191, 54, 8).height()) / 2);
        m_chkRepeating->setGeometry(rc);
    }

    m_btnDefault = new QPushButton(kEnglish.defaultBtn, this);
    m_btnDefault->setGeometry(Dlu(105, 25, 58, 16));
    m_btnDefault->setAutoDefault(false);
    connect(m_btnDefault, &QPushButton::clicked, this, [this] { OnDefault(); });
    m_btnOK->setAutoDefault(true);

    for (QWidget* pGroup :
         {m_pFreqGroup, m_pMetronomeGroup, m_pMeterGroup, m_pTuningGroup, m_pRecTimeGroup})
        pGroup->lower();

    // Keyboard order of the form.
    QWidget* order[] = {m_btnOK,       m_editFreq,    m_editTempo,    m_rbRhythm[0], m_rbRhythm[1],
                        m_rbRhythm[2], m_rbRhythm[3], m_rbRhythm[4],  m_rbRhythm[5], m_rbRhythm[6],
                        m_cbTuning,    m_cbRecTime,   m_chkRepeating, m_btnDefault};
    for (size_t i = 0; i + 1 < std::size(order); ++i) QWidget::setTabOrder(order[i], order[i + 1]);

    // The spin controls are made when the dialog opens (AttachSpin), so the
    // pointers stay null until then.
}

QWidget* CDlgSet::Control(int nId) const {
    switch (nId) {
        case 1:
            return m_btnOK;
        case IDC_FREQ:
            return m_editFreq;
        case IDC_FREQ_GROUP:
            return m_pFreqGroup;
        case IDC_METRONOME_GROUP:
            return m_pMetronomeGroup;
        case IDC_TEMPO_LABEL:
            return m_pTempoLabel;
        case IDC_TEMPO:
            return m_editTempo;
        case IDC_METER_GROUP:
            return m_pMeterGroup;
        case IDC_TUNING_GROUP:
            return m_pTuningGroup;
        case IDC_TUNING:
            return m_cbTuning;
        case IDC_RECTIME_GROUP:
            return m_pRecTimeGroup;
        case IDC_RECTIME:
            return m_cbRecTime;
        case IDC_REPEATING:
            return m_chkRepeating;
        case IDC_DEFAULT:
            return m_btnDefault;
        case IDC_SPIN_FREQ:
            return m_spinFreq;
        case IDC_SPIN_TEMPO:
            return m_spinTempo;
        default:
            if (nId >= IDC_RHYTHM_FIRST && nId < IDC_RHYTHM_FIRST + 7)
                return m_rbRhythm[nId - IDC_RHYTHM_FIRST];
            return nullptr;
    }
}

bool CDlgSet::IsRenderPending() const { return m_pTimer && m_pTimer->IsActive(); }

QString CDlgSet::RecTimeText(int nIndex) {
    nIndex = std::clamp(nIndex, 0, REC_TIME_COUNT - 1);
    const int nSeconds = RecTimeSeconds[nIndex];
    QString str = QString::number(nIndex == 0 ? nSeconds : nSeconds / 60);
    if (IsChineseOrJapanese())
        str += nIndex == 0 ? QString::fromUtf8(" 秒") : QString::fromUtf8(" 分");
    else
        str += nIndex == 0 ? " Seconds" : (nIndex == 1 ? " Minute" : " Minutes");
    return str;
}

QString CDlgSet::TuningText(int nRow) {
    nRow = std::clamp(nRow, 0, TUNING_ROWS - 1);
    const bool bCJ = IsChineseOrJapanese();
    QString str = bCJ ? QString::fromUtf8("内弦:") : QString("String Inner:");
    str += QString::fromLatin1(g_NoteTable[nRow + 29].longName);
    str += " - ";
    str += bCJ ? QString::fromUtf8("外弦:") : QString("Outer:");
    str += QString::fromLatin1(g_NoteTable[nRow + 36].longName);
    if (nRow == 12) str += bCJ ? QString::fromUtf8("  (二胡)") : QString("  (Erhu)");
    if (nRow == 5) str += bCJ ? QString::fromUtf8("  (中胡)") : QString("  (Zhonghu)");
    return str;
}

void CDlgSet::SetLanguageTexts() {
    const LangTexts& t = TextsFor(UiLanguage(true));
    // UiFont follows the language as well, so CJK texts get their own glyphs.
    setFont(UiFont(11));
    setWindowTitle(QString::fromUtf8(t.caption));
    m_btnDefault->setText(QString::fromUtf8(t.defaultBtn));
    static_cast<QGroupBox*>(m_pFreqGroup)->setTitle(QString::fromUtf8(t.freqGroup));
    static_cast<QGroupBox*>(m_pTuningGroup)->setTitle(QString::fromUtf8(t.tuningGroup));
    static_cast<QGroupBox*>(m_pMetronomeGroup)->setTitle(QString::fromUtf8(t.metronomeGroup));
    static_cast<QLabel*>(m_pTempoLabel)->setText(QString::fromUtf8(t.tempo));
    static_cast<QGroupBox*>(m_pMeterGroup)->setTitle(QString::fromUtf8(t.meterGroup));
    static_cast<QGroupBox*>(m_pRecTimeGroup)->setTitle(QString::fromUtf8(t.recTimeGroup));
    m_chkRepeating->setText(QString::fromUtf8(t.repeating));
}

void CDlgSet::UpdateData(bool bSaveAndValidate) {
    if (bSaveAndValidate) {
        ScanNumber(m_editFreq->text(), m_dFreqA4);
        ScanNumber(m_editTempo->text(), m_nTempoValue);
        m_nRhythmIndex = m_pRhythmGroup->checkedId();
        m_nTuningIndex = m_cbTuning->currentIndex();
        m_bRepeating = m_chkRepeating->isChecked() ? 1 : 0;
        return;
    }
    // Writing the members into the controls is no change of the values, so
    // the change handlers stay quiet here.
    m_bInitializing = true;
    m_editFreq->setText(QString::number(m_dFreqA4, 'g', 15));
    m_editTempo->setText(QString::number(m_nTempoValue));
    if (m_nRhythmIndex >= 0 && m_nRhythmIndex < 7) {
        m_rbRhythm[m_nRhythmIndex]->setChecked(true);
    } else {
        m_pRhythmGroup->setExclusive(false);
        for (QRadioButton* pRb : m_rbRhythm) pRb->setChecked(false);
        m_pRhythmGroup->setExclusive(true);
    }
    if (m_nTuningIndex < m_cbTuning->count()) m_cbTuning->setCurrentIndex(m_nTuningIndex);
    m_chkRepeating->setChecked(m_bRepeating != 0);
    m_bInitializing = false;
}

void CDlgSet::SetEditText(QLineEdit* pEdit, const QString& strText) {
    // Every write of a value edit's text is a change of its value, even when
    // the text stays the same.
    pEdit->setText(strText);
    if (m_bInitializing) return;
    if (pEdit == m_editFreq)
        OnChangeFreq();
    else if (pEdit == m_editTempo)
        OnChangeTempo();
}

void CDlgSet::AttachSpin(QLineEdit* pEdit, CSpinCtrl* pSpin, int nSpinId, int nLower, int nUpper,
                         int nPos) {
    // The spin sits at the edit's right edge, inside its old rectangle; the edit narrows.
    const QRect rcEdit = pEdit->geometry();
    constexpr int SPIN_WIDTH = 10;
    pEdit->setGeometry(rcEdit.x(), rcEdit.y(), rcEdit.width() - SPIN_WIDTH, rcEdit.height());
    pEdit->show();
    pSpin->setObjectName(QString("spin%1").arg(nSpinId));
    pSpin->setGeometry(rcEdit.x() + rcEdit.width() - SPIN_WIDTH, rcEdit.y(), SPIN_WIDTH,
                       rcEdit.height());
    pSpin->SetRange(nLower, nUpper);
    pSpin->SetPos(nPos);
    pSpin->installEventFilter(this);
    pSpin->show();

    const bool bTempo = pEdit == m_editTempo;
    auto fnWrite = [this, pEdit, bTempo](int nNewPos) {
        SetEditText(pEdit, bTempo ? QString::asprintf("%d", nNewPos)
                                  : QString::asprintf("%6.2f", nNewPos * 0.1));
    };
    pSpin->SetOnStep(fnWrite);
    fnWrite(pSpin->Pos());
}

void CDlgSet::OnInitDialog() {
    // A re-opening after "Default" starts over: no spin controls from before.
    delete m_spinFreq;
    m_spinFreq = nullptr;
    delete m_spinTempo;
    m_spinTempo = nullptr;
    m_editFreq->setGeometry(Dlu(16, 20, 43, 13));
    m_editTempo->setGeometry(Dlu(54, 94, 31, 12));

    UpdateData(false);

    const int nFreqPos =
        std::clamp(static_cast<int>(theDoreme.m_dFreqOfA4 * 10.0 + 0.5), FREQ_LOWER, FREQ_UPPER);

    SetLanguageTexts();

    m_nRhythmIndex = theEngine.m_nRhythm;
    m_bRepeating = theEngine.m_bRecRepeating ? 1 : 0;
    UpdateData(false);

    m_nTempoValue = theEngine.m_nTempo;
    m_spinTempo = new CSpinCtrl(this);
    AttachSpin(m_editTempo, m_spinTempo, IDC_SPIN_TEMPO, TEMPO_LOWER, TEMPO_UPPER, m_nTempoValue);

    m_spinFreq = new CSpinCtrl(this);
    AttachSpin(m_editFreq, m_spinFreq, IDC_SPIN_FREQ, FREQ_LOWER, FREQ_UPPER, nFreqPos);

    m_cbTuning->clear();
    for (int i = 0; i < TUNING_ROWS; ++i) m_cbTuning->addItem(TuningText(i));
    FitTuningFont();
    m_nTuningIndex = std::clamp(theEngine.m_nOpenStringOffset + 12, 0, TUNING_ROWS - 1);
    m_cbTuning->setCurrentIndex(m_nTuningIndex);

    m_cbRecTime->clear();
    for (int i = 0; i < REC_TIME_COUNT; ++i) m_cbRecTime->addItem(RecTimeText(i));
    // An index from the store that names no row leaves the list without a selection.
    m_cbRecTime->setCurrentIndex(theEngine.m_nRecTimeIndex >= 0 &&
                                         theEngine.m_nRecTimeIndex < REC_TIME_COUNT
                                     ? theEngine.m_nRecTimeIndex
                                     : -1);
    m_btnOK->setFocus();
}

void CDlgSet::FitTuningFont() {
    // The rows are long for the box: a narrower cut of the face, then a smaller
    // one, until the longest row shows whole.
    QStyleOptionComboBox opt;
    opt.initFrom(m_cbTuning);
    opt.editable = false;
    const int nRoom =
        m_cbTuning->style()
            ->subControlRect(QStyle::CC_ComboBox, &opt, QStyle::SC_ComboBoxEditField, m_cbTuning)
            .width() -
        2;
    QFont font = this->font();
    const int nStretches[] = {QFont::Unstretched, QFont::SemiCondensed, QFont::Condensed};
    for (int nPixels = font.pixelSize(); nPixels >= 8; --nPixels) {
        for (int nStretch : nStretches) {
            QFont f = font;
            f.setPixelSize(nPixels);
            f.setStretch(nStretch);
            const QFontMetrics fm(f);
            int nWidest = 0;
            for (int i = 0; i < m_cbTuning->count(); ++i)
                nWidest = std::max(nWidest, fm.horizontalAdvance(m_cbTuning->itemText(i)));
            if (nWidest <= nRoom) {
                m_cbTuning->setFont(f);
                return;
            }
        }
    }
}

int CDlgSet::DoModal() {
    OnInitDialog();
    return exec();
}

bool CDlgSet::eventFilter(QObject* pWatched, QEvent* pEvent) {
    CSpinCtrl* pSpin = nullptr;
    if (pWatched == m_editFreq || (pWatched == m_spinFreq && m_spinFreq)) pSpin = m_spinFreq;
    if (pWatched == m_editTempo || (pWatched == m_spinTempo && m_spinTempo)) pSpin = m_spinTempo;
    if (pSpin && pEvent->type() == QEvent::KeyPress) {
        // Up and Down step once, PageUp and PageDown ten steps.
        int nDelta = 0;
        switch (static_cast<QKeyEvent*>(pEvent)->key()) {
            case Qt::Key_Up:
                nDelta = 1;
                break;
            case Qt::Key_Down:
                nDelta = -1;
                break;
            case Qt::Key_PageUp:
                nDelta = PAGE_STEPS;
                break;
            case Qt::Key_PageDown:
                nDelta = -PAGE_STEPS;
                break;
            default:
                break;
        }
        if (nDelta != 0) {
            StepSpin(pSpin, nDelta);
            return true;
        }
    }
    if (pSpin && pEvent->type() == QEvent::Wheel) {
        // One step a notch (touchpads add up their small deltas).
        auto* pWheel = static_cast<QWheelEvent*>(pEvent);
        m_nWheelRest += pWheel->angleDelta().y();
        const int nSteps = m_nWheelRest / 120;
        m_nWheelRest -= nSteps * 120;
        if (nSteps != 0) StepSpin(pSpin, nSteps);
        return true;
    }
    return QDialog::eventFilter(pWatched, pEvent);
}

void CDlgSet::StepSpin(CSpinCtrl* pSpin, int nDelta) {
    // A value being typed counts first, then the steps go on from it.
    CommitTyped(pSpin == m_spinFreq ? m_editFreq : m_editTempo);
    pSpin->Step(nDelta);
}

void CDlgSet::CommitTyped(QLineEdit* pEdit) {
    CSpinCtrl* pSpin = pEdit == m_editFreq ? m_spinFreq : m_spinTempo;
    if (!pSpin || m_bInitializing) return;
    const bool bTempo = pEdit == m_editTempo;
    const QString strShown = bTempo ? QString::asprintf("%d", pSpin->Pos())
                                    : QString::asprintf("%6.2f", pSpin->Pos() * 0.1);
    if (pEdit->text() == strShown) return;  // nothing typed
    QString strText = pEdit->text().trimmed();
    strText.replace(QLatin1Char(','), QLatin1Char('.'));
    bool bOk = false;
    const double dValue = strText.toDouble(&bOk);
    if (bOk) {
        // Within the limits: A4 435.0 to 445.0 Hz in tenths, tempo 30 to 300.
        pSpin->SetPos(bTempo ? static_cast<int>(std::lround(dValue))
                             : static_cast<int>(std::lround(dValue * 10.0)));
    }
    // The text of the position, whether the typing was good or not: a change.
    SetEditText(pEdit, bTempo ? QString::asprintf("%d", pSpin->Pos())
                              : QString::asprintf("%6.2f", pSpin->Pos() * 0.1));
}

void CDlgSet::OnChangeFreq() {
    UpdateData(true);
    theDoreme.m_dFreqOfA4 = m_dFreqA4;
    theDoreme.BuildNoteTable();
    // The view's notes and strings follow the new A4 at once.
    theDoreme.m_bRedrawBackground = true;
}

void CDlgSet::OnChangeTempo() {
    UpdateData(true);
    theEngine.m_nTempo = m_nTempoValue;
    m_pTimer->Stop();
    m_pTimer->Start(RENDER_DELAY_MS, [this] { OnTimer(); });
}

void CDlgSet::OnRhythmClicked(int nIndex) {
    if (nIndex >= 0 && nIndex < 7 && !m_rbRhythm[nIndex]->isChecked())
        m_rbRhythm[nIndex]->setChecked(true);
    UpdateData(true);
    theEngine.m_nRhythm = m_nRhythmIndex;
    m_pTimer->Stop();
    m_pTimer->Start(RENDER_DELAY_MS, [this] { OnTimer(); });
}

void CDlgSet::OnTimer() {
    m_pTimer->Stop();
    theEngine.RenderMetronome();
}

void CDlgSet::OnOK() {
    CommitTyped(m_editFreq);
    CommitTyped(m_editTempo);
    UpdateData(true);
    if (m_nTuningIndex >= 0) theEngine.m_nOpenStringOffset = m_nTuningIndex - 12;
    // Only a real change of the length re-allocates (and so empties) the recording.
    const int nSel = m_cbRecTime->currentIndex();
    if (nSel >= 0 && nSel != theEngine.m_nRecTimeIndex) {
        theEngine.m_nRecTimeIndex = nSel;
        theEngine.SetRecordTime();
    }
    theEngine.m_bRecRepeating = m_bRepeating != 0;
    done(RESULT_OK);
}

void CDlgSet::OnCancel() { done(RESULT_CANCEL); }

void CDlgSet::OnDefault() { done(RESULT_DEFAULT); }

void CDlgSet::reject() { OnCancel(); }

void CDlgSet::done(int nResult) {
    // A tempo or meter change still waiting for its rebuild is done now.
    if (m_pTimer && m_pTimer->IsActive()) OnTimer();
    QDialog::done(nResult);
}
