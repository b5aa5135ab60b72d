// The parameter dialog against the real engine (fake sound devices) with a
// hand-fired metronome timer.
#include <gtest/gtest.h>

#include <QButtonGroup>
#include <QCheckBox>
#include <QComboBox>
#include <QGroupBox>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QRadioButton>
#include <QStyleOptionComboBox>
#include <QTest>
#include <QTimer>
#include <QWheelEvent>
#include <functional>

#include "sound/note_scale.h"
#include "engine/sound_engine.h"
#include "gui/common/ui_font.h"
#include "core/fake_host.h"
#include "gui/dialogs/dlg_set.h"
#include "gui/dialogs/spin_ctrl.h"
#include "gui/gui_test_support.h"
#include "platform/fake_audio.h"
#include "sound/record_store.h"

namespace {

// Runs out only when the test says so.
class CManualTimer : public IDlgTimer {
public:
    void Start(int nMilliseconds, std::function<void()> fnFire) override {
        ++m_nStarts;
        m_nLastMs = nMilliseconds;
        m_fnFire = std::move(fnFire);
        m_bActive = true;
    }
    void Stop() override { m_bActive = false; }
    bool IsActive() const override { return m_bActive; }
    // The count-down ends: true when something was pending.
    bool Fire() {
        if (!m_bActive) return false;
        m_bActive = false;
        ++m_nFires;
        m_fnFire();
        return true;
    }
    int m_nStarts = 0;
    int m_nFires = 0;
    int m_nLastMs = 0;

private:
    bool m_bActive = false;
    std::function<void()> m_fnFire;
};

CManualTimer* g_pTimer = nullptr;

// A value RenderMetronome never produces, to see whether a rebuild happened.
constexpr int NOT_RENDERED = 1;

int LoopLength(int nTempo, int nRhythm) {
    static const int kBeats[7] = {1, 2, 3, 4, 5, 5, 6};
    const int nBar = kBeats[nRhythm] * (2646000 / nTempo);
    return METRONOME_CAPACITY / nBar * nBar;
}

class DlgSetTest : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        TestApp();
        SetAudioBackend(&s_backend);
        theEngine.Init(&s_host);
        CDlgSet::SetTimerFactory([] {
            auto p = std::make_unique<CManualTimer>();
            g_pTimer = p.get();
            return std::unique_ptr<IDlgTimer>(std::move(p));
        });
    }
    static void TearDownTestSuite() {
        CDlgSet::SetTimerFactory(nullptr);
        s_host.Pump();
        theEngine.StopAnalysis();  // before the thread object goes with the statics
        SetAudioBackend(nullptr);
    }
    void SetUp() override {
        SetUiLocaleName("en_US");
        theDoreme.m_dFreqOfA4 = 440.0;
        theDoreme.BuildNoteTable();
        theEngine.m_nTempo = 120;
        theEngine.m_nRhythm = 3;
        theEngine.m_nOpenStringOffset = 0;
        theEngine.m_nRecTimeIndex = 1;
        theEngine.m_bRecRepeating = true;
        theEngine.SetRecordTime();
        theEngine.RenderMetronome();
    }
    void TearDown() override { SetUiLocaleName(""); }

    // Opens the dialog without a modal loop and lets the opening's rebuild run.
    std::unique_ptr<CDlgSet> Open() {
        auto pDlg = std::make_unique<CDlgSet>();
        pDlg->OnInitDialog();
        g_pTimer->Fire();
        return pDlg;
    }
    static QLineEdit* Edit(CDlgSet& dlg, int nId) {
        return qobject_cast<QLineEdit*>(dlg.Control(nId));
    }
    static QComboBox* Combo(CDlgSet& dlg, int nId) {
        return qobject_cast<QComboBox*>(dlg.Control(nId));
    }

    static CFakeAudioBackend s_backend;
    static CFakeHost s_host;
};
CFakeAudioBackend DlgSetTest::s_backend;
CFakeHost DlgSetTest::s_host;

TEST_F(DlgSetTest, OpeningShowsAndAppliesTheRoundedValues) {
    struct Case {
        double dA4;
        int nTempo;
        const char* freqText;
        double dAppliedA4;
        const char* tempoText;
    };
    const Case cases[] = {
        {441.5, 120, "441.50", 441.5, "120"},
        {441.96, 77, "442.00", 442.0, "77"},   // nearest tenth, halves up
        {450.0, 300, "445.00", 445.0, "300"},  // brought into the spin's range
        {430.0, 10, "435.00", 435.0, "30"},
        {440.0, 999, "440.00", 440.0, "300"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.freqText);
        theDoreme.m_dFreqOfA4 = c.dA4;
        theEngine.m_nTempo = c.nTempo;
        auto pDlg = Open();
        EXPECT_EQ(Edit(*pDlg, CDlgSet::IDC_FREQ)->text(), c.freqText);
        EXPECT_EQ(Edit(*pDlg, CDlgSet::IDC_TEMPO)->text(), c.tempoText);
        EXPECT_DOUBLE_EQ(theDoreme.m_dFreqOfA4, c.dAppliedA4);
        EXPECT_NEAR(g_NoteTable[NOTE_A4].freq, c.dAppliedA4, 1e-9);  // the table was rebuilt
        EXPECT_EQ(theEngine.m_nTempo, QString(c.tempoText).toInt());
    }
}

TEST_F(DlgSetTest, SpinsStopAtTheirLimits) {
    struct Case {
        const char* name;
        double dA4;
        int nTempo;
        int nEdit;
        Qt::Key key;
        int nPresses;
        const char* expected;
    };
    const Case cases[] = {
        {"A4 at the top", 445.0, 120, CDlgSet::IDC_FREQ, Qt::Key_Up, 1, "445.00"},
        {"A4 one down from the top", 445.0, 120, CDlgSet::IDC_FREQ, Qt::Key_Down, 1, "444.90"},
        {"A4 at the bottom", 435.0, 120, CDlgSet::IDC_FREQ, Qt::Key_Down, 3, "435.00"},
        {"A4 three up", 440.0, 120, CDlgSet::IDC_FREQ, Qt::Key_Up, 3, "440.30"},
        {"tempo at the top", 440.0, 300, CDlgSet::IDC_TEMPO, Qt::Key_Up, 2, "300"},
        {"tempo at the bottom", 440.0, 30, CDlgSet::IDC_TEMPO, Qt::Key_Down, 1, "30"},
        {"tempo two up", 440.0, 120, CDlgSet::IDC_TEMPO, Qt::Key_Up, 2, "122"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        theDoreme.m_dFreqOfA4 = c.dA4;
        theEngine.m_nTempo = c.nTempo;
        auto pDlg = Open();
        QLineEdit* pEdit = Edit(*pDlg, c.nEdit);
        for (int i = 0; i < c.nPresses; ++i) QTest::keyClick(pEdit, c.key);
        EXPECT_EQ(pEdit->text(), c.expected);
        if (c.nEdit == CDlgSet::IDC_FREQ) {
            EXPECT_NEAR(theDoreme.m_dFreqOfA4, QString(c.expected).toDouble(), 1e-9);
            EXPECT_NEAR(g_NoteTable[NOTE_A4].freq, QString(c.expected).toDouble(), 1e-9);
        } else {
            EXPECT_EQ(theEngine.m_nTempo, QString(c.expected).toInt());
        }
    }
}

TEST_F(DlgSetTest, TypedValuesWheelAndPageKeys) {
    struct Case {
        const char* name;
        int nEdit;
        std::function<void(QLineEdit*)> fnInput;
        const char* expected;
    };
    auto type = [](const char* text) {
        return [text](QLineEdit* pEdit) {
            pEdit->setFocus();
            pEdit->selectAll();
            QTest::keyClicks(pEdit, text);
            emit pEdit->editingFinished();  // Enter, or leaving the field
        };
    };
    auto wheel = [](int nNotches) {
        return [nNotches](QLineEdit* pEdit) {
            QWheelEvent e(QPointF(5, 5), pEdit->mapToGlobal(QPointF(5, 5)), QPoint(),
                          QPoint(0, 120 * nNotches), Qt::NoButton, Qt::NoModifier,
                          Qt::NoScrollPhase, false);
            QApplication::sendEvent(pEdit, &e);
        };
    };
    auto keys = [](Qt::Key key, int n) {
        return [key, n](QLineEdit* pEdit) {
            for (int i = 0; i < n; ++i) QTest::keyClick(pEdit, key);
        };
    };
    const Case cases[] = {
        {"A4 typed", CDlgSet::IDC_FREQ, type("442"), "442.00"},
        {"A4 typed with a comma", CDlgSet::IDC_FREQ, type("441,5"), "441.50"},
        {"A4 typed too high", CDlgSet::IDC_FREQ, type("450"), "445.00"},
        {"A4 typed too low", CDlgSet::IDC_FREQ, type("99"), "435.00"},
        {"A4 typed nothing", CDlgSet::IDC_FREQ, type(""), "440.00"},
        {"A4 wheel up twice", CDlgSet::IDC_FREQ, wheel(2), "440.20"},
        {"A4 PageUp", CDlgSet::IDC_FREQ, keys(Qt::Key_PageUp, 1), "441.00"},
        {"A4 PageUp at the top", CDlgSet::IDC_FREQ, keys(Qt::Key_PageUp, 6), "445.00"},
        {"tempo typed", CDlgSet::IDC_TEMPO, type("80"), "80"},
        {"tempo typed too high", CDlgSet::IDC_TEMPO, type("999"), "300"},
        {"tempo typed too low", CDlgSet::IDC_TEMPO, type("5"), "30"},
        {"tempo wheel down", CDlgSet::IDC_TEMPO, wheel(-3), "117"},
        {"tempo PageDown four times", CDlgSet::IDC_TEMPO, keys(Qt::Key_PageDown, 4), "80"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        theDoreme.m_dFreqOfA4 = 440.0;
        theEngine.m_nTempo = 120;
        auto pDlg = Open();
        QLineEdit* pEdit = Edit(*pDlg, c.nEdit);
        c.fnInput(pEdit);
        EXPECT_EQ(pEdit->text(), c.expected);
        if (c.nEdit == CDlgSet::IDC_FREQ) {
            EXPECT_NEAR(theDoreme.m_dFreqOfA4, QString(c.expected).toDouble(), 1e-9);
            EXPECT_NEAR(g_NoteTable[NOTE_A4].freq, QString(c.expected).toDouble(), 1e-9);
            EXPECT_EQ(pDlg->SpinFreq()->Pos(), std::lround(QString(c.expected).toDouble() * 10));
        } else {
            EXPECT_EQ(theEngine.m_nTempo, QString(c.expected).toInt());
            EXPECT_EQ(pDlg->SpinTempo()->Pos(), QString(c.expected).toInt());
        }
    }
    // A value typed and then OK at once still counts, and the wheel works on the arrows.
    theEngine.m_nTempo = 120;
    auto pDlg = Open();
    QLineEdit* pTempo = Edit(*pDlg, CDlgSet::IDC_TEMPO);
    pTempo->selectAll();
    QTest::keyClicks(pTempo, "95");
    pDlg->OnOK();
    EXPECT_EQ(theEngine.m_nTempo, 95);
    pDlg = Open();
    QWheelEvent e(QPointF(5, 5), QPointF(5, 5), QPoint(), QPoint(0, 120), Qt::NoButton,
                  Qt::NoModifier, Qt::NoScrollPhase, false);
    QApplication::sendEvent(pDlg->SpinTempo(), &e);
    EXPECT_EQ(Edit(*pDlg, CDlgSet::IDC_TEMPO)->text(), "96");
}

TEST_F(DlgSetTest, NoTextIsClippedInAnyLanguage) {
    for (const char* locale : {"en_US", "zh_CN", "ja_JP", "ko_KR"}) {
        SetUiLocaleName(locale);
        // Every tuning row selected in turn, the longest ones included.
        for (int nOffset : {-12, -7, 0, 1, 11}) {
            theEngine.m_nOpenStringOffset = nOffset;
            auto pDlg = Open();
            pDlg->show();
            QApplication::processEvents();
            for (QWidget* pWidget : pDlg->findChildren<QWidget*>()) {
                if (!pWidget->isVisible()) continue;
                const QFontMetrics fm(pWidget->font());
                QString strText;
                int nRoom = 0;
                if (auto* pCombo = qobject_cast<QComboBox*>(pWidget)) {
                    QStyleOptionComboBox opt;
                    opt.initFrom(pCombo);
                    strText = pCombo->currentText();
                    nRoom = pCombo->style()
                                ->subControlRect(QStyle::CC_ComboBox, &opt,
                                                 QStyle::SC_ComboBoxEditField, pCombo)
                                .width();
                } else if (auto* pGroup = qobject_cast<QGroupBox*>(pWidget)) {
                    strText = pGroup->title();
                    nRoom = pGroup->width() - 16;
                } else if (auto* pLabel = qobject_cast<QLabel*>(pWidget)) {
                    strText = pLabel->text();
                    nRoom = pLabel->contentsRect().width();
                } else if (qobject_cast<QRadioButton*>(pWidget) ||
                           qobject_cast<QCheckBox*>(pWidget)) {
                    strText = static_cast<QAbstractButton*>(pWidget)->text();
                    nRoom = pWidget->width() -
                            (pWidget->sizeHint().width() - fm.horizontalAdvance(strText));
                } else if (auto* pButton = qobject_cast<QPushButton*>(pWidget)) {
                    strText = pButton->text();
                    nRoom = pButton->width() - 8;
                } else {
                    continue;
                }
                EXPECT_LE(fm.horizontalAdvance(strText), nRoom)
                    << locale << " " << pWidget->metaObject()->className() << " \""
                    << strText.toStdString() << "\"";
            }
            pDlg->hide();
        }
    }
    theEngine.m_nOpenStringOffset = 0;
}

TEST_F(DlgSetTest, SpinArrowsSitAtTheEditsRightEdgeAndStepByMouse) {
    auto pDlg = Open();
    QLineEdit* pEdit = Edit(*pDlg, CDlgSet::IDC_TEMPO);
    CSpinCtrl* pSpin = pDlg->SpinTempo();
    ASSERT_NE(pSpin, nullptr);
    EXPECT_EQ(pDlg->Control(CDlgSet::IDC_SPIN_TEMPO), pSpin);
    // edit 1013 is 54,94 31x12 dialog units: 81,153 47x19 pixels before the spin takes 10
    EXPECT_EQ(pEdit->geometry(), QRect(81, 153, 37, 19));
    EXPECT_EQ(pSpin->geometry(), QRect(118, 153, 10, 19));
    EXPECT_EQ(pSpin->Lower(), 30);
    EXPECT_EQ(pSpin->Upper(), 300);

    QTest::mouseClick(pSpin, Qt::LeftButton, {}, QPoint(5, 2));  // upper arrow
    EXPECT_EQ(pEdit->text(), "121");
    QTest::mouseClick(pSpin, Qt::LeftButton, {}, QPoint(5, 16));  // lower arrow
    QTest::mouseClick(pSpin, Qt::LeftButton, {}, QPoint(5, 16));
    EXPECT_EQ(pEdit->text(), "119");
    EXPECT_EQ(theEngine.m_nTempo, 119);
    EXPECT_EQ(pDlg->SpinFreq()->Lower(), 4350);
    EXPECT_EQ(pDlg->SpinFreq()->Upper(), 4450);
}

TEST_F(DlgSetTest, AttachingAgainOnReopeningKeepsOneSpinAndTheFormWidth) {
    CDlgSet dlg;
    dlg.OnInitDialog();
    dlg.OnInitDialog();
    EXPECT_EQ(dlg.findChildren<CSpinCtrl*>().size(), 2);
    EXPECT_EQ(Edit(dlg, CDlgSet::IDC_FREQ)->width(), 65 - 10);
}

TEST_F(DlgSetTest, ThreeQuickChangesRebuildTheMetronomeOnce) {
    auto pDlg = Open();
    theEngine.m_nMetronomeLength = NOT_RENDERED;
    const int nStarts = g_pTimer->m_nStarts;
    QLineEdit* pTempo = Edit(*pDlg, CDlgSet::IDC_TEMPO);
    QTest::keyClick(pTempo, Qt::Key_Up);
    QTest::keyClick(pTempo, Qt::Key_Up);
    pDlg->OnRhythmClicked(4);  // a meter change counts as well
    EXPECT_EQ(theEngine.m_nTempo, 122);
    EXPECT_EQ(theEngine.m_nRhythm, 4);
    EXPECT_EQ(g_pTimer->m_nStarts, nStarts + 3);  // restarted at each change
    EXPECT_EQ(g_pTimer->m_nLastMs, 300);
    EXPECT_TRUE(pDlg->IsRenderPending());
    EXPECT_EQ(theEngine.m_nMetronomeLength, NOT_RENDERED);  // nothing rebuilt yet

    EXPECT_TRUE(g_pTimer->Fire());
    EXPECT_EQ(theEngine.m_nMetronomeLength, LoopLength(122, 4));
    EXPECT_FALSE(pDlg->IsRenderPending());

    // and nothing more: neither the timer nor closing the dialog rebuilds again
    theEngine.m_nMetronomeLength = NOT_RENDERED;
    EXPECT_FALSE(g_pTimer->Fire());
    pDlg->OnCancel();
    EXPECT_EQ(theEngine.m_nMetronomeLength, NOT_RENDERED);
}

TEST_F(DlgSetTest, ClosingWithAChangePendingRebuildsAtOnce) {
    for (bool bOk : {true, false}) {
        SCOPED_TRACE(bOk ? "OK" : "Cancel");
        theEngine.m_nTempo = 120;
        auto pDlg = Open();
        theEngine.m_nMetronomeLength = NOT_RENDERED;
        QTest::keyClick(Edit(*pDlg, CDlgSet::IDC_TEMPO), Qt::Key_Down);
        ASSERT_TRUE(pDlg->IsRenderPending());
        bOk ? pDlg->OnOK() : pDlg->OnCancel();
        EXPECT_EQ(pDlg->result(), bOk ? CDlgSet::RESULT_OK : CDlgSet::RESULT_CANCEL);
        EXPECT_EQ(theEngine.m_nMetronomeLength, LoopLength(119, 3));
        EXPECT_FALSE(pDlg->IsRenderPending());
    }
}

TEST_F(DlgSetTest, OpeningArmsTheRebuildForTheShownTempo) {
    theEngine.m_nTempo = 90;
    CDlgSet dlg;
    theEngine.m_nMetronomeLength = NOT_RENDERED;
    dlg.OnInitDialog();
    EXPECT_TRUE(dlg.IsRenderPending());
    g_pTimer->Fire();
    EXPECT_EQ(theEngine.m_nMetronomeLength, LoopLength(90, 3));
}

TEST_F(DlgSetTest, OkAppliesTuningRecordTimeAndRepeatOnlyThen) {
    auto pDlg = Open();
    Combo(*pDlg, CDlgSet::IDC_TUNING)->setCurrentIndex(14);
    Combo(*pDlg, CDlgSet::IDC_RECTIME)->setCurrentIndex(3);
    qobject_cast<QCheckBox*>(pDlg->Control(CDlgSet::IDC_REPEATING))->setChecked(false);
    // nothing yet
    EXPECT_EQ(theEngine.m_nOpenStringOffset, 0);
    EXPECT_EQ(theEngine.m_nRecTimeIndex, 1);
    EXPECT_TRUE(theEngine.m_bRecRepeating);

    pDlg->OnOK();
    EXPECT_EQ(pDlg->result(), CDlgSet::RESULT_OK);
    EXPECT_EQ(theEngine.m_nOpenStringOffset, 2);
    EXPECT_EQ(theEngine.m_nRecTimeIndex, 3);
    EXPECT_EQ(theRecordStore.m_nCapacity, RecCapacityBlocks(3));
    EXPECT_FALSE(theEngine.m_bRecRepeating);
}

TEST_F(DlgSetTest, OkWithoutTouchingTheRecordTimeKeepsTheRecording) {
    struct Case {
        const char* name;
        int nRecTimeIndex;
    };
    // 40 is a stored index no row shows: the list has no selection then.
    const Case cases[] = {
        {"1 Minute", 1}, {"30 Seconds", 0}, {"index from the store beyond the list", 40}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        theEngine.m_nRecTimeIndex = std::clamp(c.nRecTimeIndex, 0, 13);
        theEngine.SetRecordTime();
        theEngine.m_nRecTimeIndex = c.nRecTimeIndex;
        std::vector<int16_t> block(BLOCK_SAMPLES, 1234);
        theRecordStore.AppendBlock(block.data());
        theRecordStore.AppendBlock(block.data());
        ASSERT_EQ(theRecordStore.m_nCount, 2);

        auto pDlg = Open();
        pDlg->OnOK();
        EXPECT_EQ(theEngine.m_nRecTimeIndex, c.nRecTimeIndex);
        EXPECT_EQ(theRecordStore.m_nCount, 2);  // not re-allocated, nothing lost
    }
}

TEST_F(DlgSetTest, CancelKeepsWhatWasAppliedAndDropsTheRest) {
    auto pDlg = Open();
    QTest::keyClick(Edit(*pDlg, CDlgSet::IDC_FREQ), Qt::Key_Down);
    Combo(*pDlg, CDlgSet::IDC_TUNING)->setCurrentIndex(0);
    Combo(*pDlg, CDlgSet::IDC_RECTIME)->setCurrentIndex(5);
    pDlg->OnCancel();
    EXPECT_EQ(pDlg->result(), CDlgSet::RESULT_CANCEL);
    EXPECT_DOUBLE_EQ(theDoreme.m_dFreqOfA4, 439.9);
    EXPECT_NEAR(g_NoteTable[NOTE_A4].freq, 439.9, 1e-9);
    EXPECT_EQ(theEngine.m_nOpenStringOffset, 0);
    EXPECT_EQ(theEngine.m_nRecTimeIndex, 1);
}

TEST_F(DlgSetTest, OpeningSelectsTheCurrentRowsAndMeter) {
    theEngine.m_nOpenStringOffset = -7;
    theEngine.m_nRecTimeIndex = 11;
    theEngine.m_nRhythm = 5;
    theEngine.m_bRecRepeating = false;
    auto pDlg = Open();
    EXPECT_EQ(Combo(*pDlg, CDlgSet::IDC_TUNING)->count(), 25);
    EXPECT_EQ(Combo(*pDlg, CDlgSet::IDC_TUNING)->currentText(),
              "String Inner:G3 - Outer:D4  (Zhonghu)");
    EXPECT_EQ(Combo(*pDlg, CDlgSet::IDC_RECTIME)->count(), 14);
    EXPECT_EQ(Combo(*pDlg, CDlgSet::IDC_RECTIME)->currentText(), "15 Minutes");
    EXPECT_TRUE(
        qobject_cast<QRadioButton*>(pDlg->Control(CDlgSet::IDC_RHYTHM_FIRST + 5))->isChecked());
    EXPECT_EQ(qobject_cast<QRadioButton*>(pDlg->Control(CDlgSet::IDC_RHYTHM_FIRST + 5))->text(),
              "2+3");
    EXPECT_FALSE(qobject_cast<QCheckBox*>(pDlg->Control(CDlgSet::IDC_REPEATING))->isChecked());

    // a click on another meter applies it at once
    QTest::mouseClick(qobject_cast<QRadioButton*>(pDlg->Control(CDlgSet::IDC_RHYTHM_FIRST + 6)),
                      Qt::LeftButton);
    EXPECT_EQ(theEngine.m_nRhythm, 6);
}

TEST_F(DlgSetTest, RecordTimeRows) {
    struct Case {
        const char* locale;
        int nIndex;
        const char* expected;
    };
    const Case cases[] = {
        {"en_US", 0, "30 Seconds"},  {"en_US", 1, "1 Minute"},    {"en_US", 2, "2 Minutes"},
        {"en_US", 11, "15 Minutes"}, {"en_US", 13, "30 Minutes"}, {"en_US", -3, "30 Seconds"},
        {"en_US", 40, "30 Minutes"}, {"ko_KR", 1, "1 Minute"},    {"ja_JP", 0, "30 秒"},
        {"ja_JP", 12, "20 分"},      {"zh_CN", 1, "1 分"},        {"zh_TW", 10, "10 分"},
    };
    for (const Case& c : cases) {
        SetUiLocaleName(c.locale);
        EXPECT_EQ(CDlgSet::RecTimeText(c.nIndex), QString::fromUtf8(c.expected))
            << c.locale << " " << c.nIndex;
    }
}

TEST_F(DlgSetTest, TuningRows) {
    struct Case {
        const char* locale;
        int nRow;
        const char* expected;
    };
    const Case cases[] = {
        {"en_US", 0, "String Inner:D3 - Outer:A3"},
        {"en_US", 1, "String Inner:#D/bE3 - Outer:#A/bB3"},
        {"en_US", 5, "String Inner:G3 - Outer:D4  (Zhonghu)"},
        {"en_US", 9, "String Inner:B3 - Outer:#F/bG4"},
        {"en_US", 12, "String Inner:D4 - Outer:A4  (Erhu)"},
        {"en_US", 24, "String Inner:D5 - Outer:A5"},
        {"ko_KR", 12, "String Inner:D4 - Outer:A4  (Erhu)"},
        {"zh_TW", 12, "内弦:D4 - 外弦:A4  (二胡)"},
        {"ja_JP", 12, "内弦:D4 - 外弦:A4  (二胡)"},
        {"zh_CN", 5, "内弦:G3 - 外弦:D4  (中胡)"},
        {"ja_JP", 23, "内弦:#C/bD5 - 外弦:#G/bA5"},
    };
    for (const Case& c : cases) {
        SetUiLocaleName(c.locale);
        EXPECT_EQ(CDlgSet::TuningText(c.nRow), QString::fromUtf8(c.expected))
            << c.locale << " " << c.nRow;
    }
}

TEST_F(DlgSetTest, TextsFollowTheInterfaceLanguage) {
    struct Case {
        const char* locale;
        const char* caption;
        const char* defaultBtn;
        const char* freq;
        const char* tuning;
        const char* metronome;
        const char* tempo;
        const char* meter;
        const char* recTime;
        const char* repeating;
    };
    const Case cases[] = {
        {"en_US", "Set Parameter", "Default", "Frequency of (A4) ", "Open String Tuning",
         "Metronome", "Tempo", "Meter", "Record Time", "Repeating"},
        {"zh_TW", "设定参数", "默认", "频率(A4)", "空弦音高", "节拍器", "速度", "节拍", "录音时间",
         "循环录音"},
        {"ja_JP", "パラメータ設定", "デフォルト", "周波数(A4)", "開放弦音高", "メトロノーム",
         "テンポ", "拍子", "録音時間", "繰返録音"},
        // Korean has the caption and four labels; the rest stays English
        {"ko_KR", "매개 변수 설정", "Default", "주파수(A4)", "Open String Tuning", "메트로놈",
         "템포", "비트", "Record Time", "Repeating"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.locale);
        SetUiLocaleName(c.locale);
        auto pDlg = Open();
        auto title = [&](int nId) { return qobject_cast<QGroupBox*>(pDlg->Control(nId))->title(); };
        EXPECT_EQ(pDlg->windowTitle(), QString::fromUtf8(c.caption));
        EXPECT_EQ(qobject_cast<QPushButton*>(pDlg->Control(CDlgSet::IDC_DEFAULT))->text(),
                  QString::fromUtf8(c.defaultBtn));
        EXPECT_EQ(title(CDlgSet::IDC_FREQ_GROUP), QString::fromUtf8(c.freq));
        EXPECT_EQ(title(CDlgSet::IDC_TUNING_GROUP), QString::fromUtf8(c.tuning));
        EXPECT_EQ(title(CDlgSet::IDC_METRONOME_GROUP), QString::fromUtf8(c.metronome));
        EXPECT_EQ(qobject_cast<QLabel*>(pDlg->Control(CDlgSet::IDC_TEMPO_LABEL))->text(),
                  QString::fromUtf8(c.tempo));
        EXPECT_EQ(title(CDlgSet::IDC_METER_GROUP), QString::fromUtf8(c.meter));
        EXPECT_EQ(title(CDlgSet::IDC_RECTIME_GROUP), QString::fromUtf8(c.recTime));
        EXPECT_EQ(qobject_cast<QCheckBox*>(pDlg->Control(CDlgSet::IDC_REPEATING))->text(),
                  QString::fromUtf8(c.repeating));
        EXPECT_EQ(Combo(*pDlg, CDlgSet::IDC_TUNING)->itemText(12), CDlgSet::TuningText(12));
        EXPECT_EQ(Combo(*pDlg, CDlgSet::IDC_RECTIME)->itemText(0), CDlgSet::RecTimeText(0));
    }
}

TEST_F(DlgSetTest, KeyboardOrderFollowsTheForm) {
    CDlgSet dlg;
    dlg.OnInitDialog();
    const int order[] = {1,
                         CDlgSet::IDC_FREQ,
                         CDlgSet::IDC_TEMPO,
                         1014,
                         1015,
                         1016,
                         1017,
                         1018,
                         1019,
                         1020,
                         CDlgSet::IDC_TUNING,
                         CDlgSet::IDC_RECTIME,
                         CDlgSet::IDC_REPEATING,
                         CDlgSet::IDC_DEFAULT};
    QWidget* pCur = dlg.Control(order[0]);
    for (size_t i = 1; i < std::size(order); ++i) {
        QWidget* pNext = pCur->nextInFocusChain();
        while (pNext != dlg.Control(order[i]) && pNext->focusPolicy() == Qt::NoFocus)
            pNext = pNext->nextInFocusChain();
        EXPECT_EQ(pNext, dlg.Control(order[i])) << "after control " << order[i - 1];
        pCur = dlg.Control(order[i]);
    }
    EXPECT_EQ(dlg.size(), QSize(255, 353));  // 170 x 217 dialog units
}

TEST_F(DlgSetTest, ModalLoopEndsWithTheButtonsResults) {
    struct Case {
        const char* name;
        std::function<void(CDlgSet&)> act;
        int nResult;
    };
    const Case cases[] = {
        {"Default",
         [](CDlgSet& d) {
             QTest::mouseClick(qobject_cast<QPushButton*>(d.Control(CDlgSet::IDC_DEFAULT)),
                               Qt::LeftButton);
         },
         CDlgSet::RESULT_DEFAULT},
        {"OK",
         [](CDlgSet& d) {
             QTest::mouseClick(qobject_cast<QPushButton*>(d.Control(1)), Qt::LeftButton);
         },
         CDlgSet::RESULT_OK},
        {"Esc", [](CDlgSet& d) { QTest::keyClick(&d, Qt::Key_Escape); }, CDlgSet::RESULT_CANCEL},
        {"close box", [](CDlgSet& d) { d.close(); }, CDlgSet::RESULT_CANCEL},
    };
    CDlgSet dlg;  // one object for every round, as the panel's loop uses it
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        QTimer::singleShot(0, &dlg, [&] { c.act(dlg); });
        EXPECT_EQ(dlg.DoModal(), c.nResult);
    }
}

}  // namespace
