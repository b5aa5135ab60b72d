// The parameter dialog: A4, tempo and meter take effect while it is open; the
// open-string tuning, the record time and the repeat mode on OK.
#pragma once

#include <QDialog>
#include <QString>
#include <functional>
#include <memory>

class QLineEdit;
class QComboBox;
class QCheckBox;
class QPushButton;
class QRadioButton;
class QButtonGroup;
class CSpinCtrl;

// The one-shot timer that delays the metronome rebuild; tests install one they
// fire by hand.
class IDlgTimer {
public:
    virtual ~IDlgTimer() = default;
    // (Re)starts the count-down; fnFire runs once when it ends.
    virtual void Start(int nMilliseconds, std::function<void()> fnFire) = 0;
    virtual void Stop() = 0;
    virtual bool IsActive() const = 0;
};

class CDlgSet : public QDialog {
    Q_OBJECT
public:
    // Control ids of the dialog's form.
    enum {
        IDC_FREQ = 1008,
        IDC_FREQ_GROUP = 1009,
        IDC_METRONOME_GROUP = 1011,
        IDC_TEMPO_LABEL = 1012,
        IDC_TEMPO = 1013,
        IDC_RHYTHM_FIRST = 1014,  // .. 1020, one per meter
        IDC_METER_GROUP = 1021,
        IDC_TUNING_GROUP = 1022,
        IDC_TUNING = 1023,
        IDC_RECTIME_GROUP = 1024,
        IDC_RECTIME = 1025,
        IDC_REPEATING = 1026,
        IDC_DEFAULT = 1034,
        IDC_SPIN_FREQ = 2000,
        IDC_SPIN_TEMPO = 2001,
    };
    // The dialog's results.
    enum { RESULT_OK = 1, RESULT_CANCEL = 2, RESULT_DEFAULT = 1034 };
    static constexpr int RENDER_DELAY_MS = 300;
    static constexpr int PAGE_STEPS = 10;  // PageUp, PageDown

    explicit CDlgSet(QWidget* parent = nullptr);
    ~CDlgSet() override;

    // Fills the controls from the parameter set and shows the dialog modally;
    // returns RESULT_OK, RESULT_CANCEL or RESULT_DEFAULT. Can be called again
    // on the same object (the "Default" loop).
    int DoModal();
    // The opening step on its own (DoModal runs it); tests drive the dialog
    // after it without a modal loop.
    void OnInitDialog();

    // Handlers.
    void OnOK();
    void OnCancel();
    void OnDefault();
    void OnChangeFreq();
    void OnChangeTempo();
    void OnRhythmClicked(int nIndex);
    void OnTimer();

    void AttachSpin(QLineEdit* pEdit, CSpinCtrl* pSpin, int nSpinId, int nLower, int nUpper,
                    int nPos);

    // One row of the record-time list / the tuning list, in the interface language.
    static QString RecTimeText(int nIndex);
    static QString TuningText(int nRow);

    // The control with a form id (see the enum, 1 for OK), or null.
    QWidget* Control(int nId) const;
    CSpinCtrl* SpinFreq() const { return m_spinFreq; }
    CSpinCtrl* SpinTempo() const { return m_spinTempo; }
    bool IsRenderPending() const;

    // Makes the metronome timer of every dialog created afterwards; empty restores the Qt timer.
    static void SetTimerFactory(std::function<std::unique_ptr<IDlgTimer>()> fnMake);

    void done(int nResult) override;
    void reject() override;

protected:
    bool eventFilter(QObject* pWatched, QEvent* pEvent) override;

private:
    void CreateControls();
    void SetLanguageTexts();
    void UpdateData(bool bSaveAndValidate);
    void SetEditText(QLineEdit* pEdit, const QString& strText);
    // A typed value, limited to the field's range, becomes the field's value.
    void CommitTyped(QLineEdit* pEdit);
    void StepSpin(CSpinCtrl* pSpin, int nDelta);
    void FitTuningFont();

    // In the order of the dialog's members.
    CSpinCtrl* m_spinFreq = nullptr;
    CSpinCtrl* m_spinTempo = nullptr;
    double m_dFreqA4 = 440.0;
    int m_nRhythmIndex = 0;
    int m_nTempoValue = 0;
    int m_nTuningIndex = 0;
    QComboBox* m_cbRecTime = nullptr;
    int m_bRepeating = 0;

    QPushButton* m_btnOK = nullptr;
    QLineEdit* m_editFreq = nullptr;
    QLineEdit* m_editTempo = nullptr;
    QRadioButton* m_rbRhythm[7] = {};
    QButtonGroup* m_pRhythmGroup = nullptr;
    QComboBox* m_cbTuning = nullptr;
    QCheckBox* m_chkRepeating = nullptr;
    QPushButton* m_btnDefault = nullptr;
    QWidget* m_pFreqGroup = nullptr;
    QWidget* m_pMetronomeGroup = nullptr;
    QWidget* m_pTempoLabel = nullptr;
    QWidget* m_pMeterGroup = nullptr;
    QWidget* m_pTuningGroup = nullptr;
    QWidget* m_pRecTimeGroup = nullptr;
    std::unique_ptr<IDlgTimer> m_pTimer;
    bool m_bInitializing = false;
    int m_nWheelRest = 0;  // wheel turns short of a notch
};
