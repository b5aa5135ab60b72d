// The progress of a save, for the control panel: a dialog modal to the main
// window that appears only once a save has taken half a second, shows how much
// is written and can stop it. The save itself runs on the engine's worker;
// this side only polls it on the interface thread.
#pragma once

#include <QObject>
#include <QPointer>
#include <QProgressDialog>
#include <QString>

class QTimer;
class QWidget;

class CSaveProgress : public QObject {
    Q_OBJECT
public:
    static constexpr int SHOW_AFTER_MS = 500;
    static constexpr int POLL_MS = 100;

    explicit CSaveProgress(QWidget* pOwner);

    void Start();   // a save has started
    void Finish();  // it has ended, whichever way
    // The dialog while it shows, else null.
    QProgressDialog* Dialog() const { return m_pDialog; }

    // Its texts in the interface language.
    static QString LabelText();
    static QString CancelText();

private:
    void Show();
    void Poll();

    QWidget* m_pOwner;
    QTimer* m_pShowTimer;
    QTimer* m_pPollTimer;
    QPointer<QProgressDialog> m_pDialog;
};
