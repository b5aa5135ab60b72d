// The about box: logo, product name and version, and the link to the home page.
#pragma once

#include <QDialog>

class QLabel;
class QPushButton;

class CAboutDlg : public QDialog {
    Q_OBJECT
public:
    explicit CAboutDlg(QWidget* parent = nullptr);

    QPushButton* LinkButton() const { return m_btnLink; }
    QPushButton* OkButton() const { return m_btnOk; }
    QLabel* Logo() const { return m_pLogo; }
    // The link's text and what a click opens: the article page, or the guide
    // on a Japanese system.
    static QString LinkCaption();
    static QString LinkAddress();

private:
    void OnLink();

    QLabel* m_pLogo = nullptr;
    QPushButton* m_btnOk = nullptr;
    QPushButton* m_btnLink = nullptr;
};
