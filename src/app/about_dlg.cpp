#include "app/about_dlg.h"

#include <QLabel>
#include <QPainter>
#include <QPushButton>
#include <map>

#include "app/open_url.h"
#include "gui/common/ui_font.h"
#include "gui/common/ratio_picture.h"

namespace {

// The logo at its own size, drawn once per device pixel ratio.
const QPixmap& LogoPixmap(qreal dRatio) {
    static std::map<int, QPixmap> pixmaps;
    const int key = RatioKey(dRatio);
    auto it = pixmaps.find(key);
    if (it == pixmaps.end())
        it = pixmaps
                 .emplace(key, QPixmap::fromImage(RatioSvgPicture(QStringLiteral(":/bmp134.svg"), QSize(198, 110),
                                                                  dRatio, Qt::white, QImage::Format_RGB32)))
                 .first;
    return it->second;
}

}  // namespace

CAboutDlg::CAboutDlg(QWidget* parent) : QDialog(parent) {
    setWindowTitle(QStringLiteral("About Erhu Selvane"));
    setWindowFlags(Qt::Dialog | Qt::CustomizeWindowHint | Qt::WindowTitleHint | Qt::WindowSystemMenuHint |
                   Qt::WindowCloseButtonHint);
    setModal(true);
    // 230 x 129 dialog units.
    setFixedSize(345, 210);
    setFont(UiFont(11));

    m_pLogo = new QLabel(this);
    m_pLogo->setObjectName(QStringLiteral("logo"));
    m_pLogo->setFrameStyle(QFrame::WinPanel | QFrame::Sunken);
    m_pLogo->setAlignment(Qt::AlignLeft | Qt::AlignTop);
    m_pLogo->setPixmap(LogoPixmap(devicePixelRatio()));
    m_pLogo->setGeometry(12, 11, 203, 114);

    m_btnOk = new QPushButton(QStringLiteral("OK"), this);
    m_btnOk->setGeometry(243, 11, 92, 44);
    m_btnOk->setDefault(true);
    connect(m_btnOk, &QPushButton::clicked, this, &QDialog::accept);

    auto* pNames = new QLabel(this);
    pNames->setObjectName(QStringLiteral("names"));
    pNames->setAlignment(Qt::AlignHCenter | Qt::AlignTop);
    pNames->setText(QStringLiteral("Erhu Selvane\n二胡Selvane\n二胡セルヴァーネ\n얼후 Selvane"));
    pNames->setGeometry(243, 63, 92, 72);

    auto* pVersion = new QLabel(QStringLiteral("Selvane Version 2.3.0.0"), this);
    pVersion->setObjectName(QStringLiteral("version"));
    pVersion->setAlignment(Qt::AlignLeft | Qt::AlignVCenter);
    pVersion->setGeometry(11, 146, 322, 17);

    // Beside the version, in the room its line leaves: the licence, and the
    // user guide in every language (the link below is the guide only in Japanese).
    auto* pLicence = new QLabel(this);
    pLicence->setObjectName(QStringLiteral("licence"));
    pLicence->setAlignment(Qt::AlignRight | Qt::AlignVCenter);
    pLicence->setTextFormat(Qt::RichText);
    pLicence->setText(QStringLiteral("GPL-3.0-or-later &middot; <a href=\"guide\">%1</a>")
                          .arg(UiLanguage() == UiLang::Chinese    ? QString::fromUtf8("用户指南")
                               : UiLanguage() == UiLang::Japanese ? QString::fromUtf8("ガイド")
                                                                  : QStringLiteral("User guide")));
    pLicence->setGeometry(170, 146, 164, 17);
    connect(pLicence, &QLabel::linkActivated, this, [] { OpenAddress(HomePageAddress()); });

    m_btnLink = new QPushButton(this);
    m_btnLink->setObjectName(QStringLiteral("link"));
    m_btnLink->setGeometry(12, 171, 323, 27);
    m_btnLink->setAutoDefault(false);
    m_btnLink->setCursor(Qt::PointingHandCursor);
    // The button reads what it opens. A Japanese system gets the guide, named
    // (its place on disk is nobody's business); the others the article page.
    m_btnLink->setText(LinkCaption());
    m_btnLink->setToolTip(LinkCaption());
    connect(m_btnLink, &QPushButton::clicked, this, &CAboutDlg::OnLink);

    m_btnOk->setFocus();
}

QString CAboutDlg::LinkCaption() {
    return UiLanguage() == UiLang::Japanese ? QString::fromUtf8("Selvane ユーザーガイド")
                                               : QString::fromLatin1(ARTICLE_ADDRESS);
}

QString CAboutDlg::LinkAddress() {
    return UiLanguage() == UiLang::Japanese ? HomePageAddress()
                                               : QString::fromLatin1(ARTICLE_ADDRESS);
}

// A failure leaves the box open.
void CAboutDlg::OnLink() { OpenAddress(LinkAddress()); }
