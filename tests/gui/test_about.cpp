// The about box: layout, the link's caption by language, the home page on click,
// the hand cursor over the link only.
#include <gtest/gtest.h>

#include <QLabel>
#include <QPushButton>
#include <QTest>
#include <QTextDocumentFragment>

#include "app/about_dlg.h"
#include "app/open_url.h"
#include "gui/common/ui_font.h"
#include "gui_test_support.h"

namespace {

class AboutTest : public ::testing::Test {
protected:
    void SetUp() override {
        TestApp();
        SetAddressOpener([this](const QString& s) { m_opened << s; });
    }
    void TearDown() override {
        SetAddressOpener(nullptr);
        SetUiLocaleName(QString());
    }
    QStringList m_opened;
};

TEST_F(AboutTest, LayoutOfTheBox) {
    CAboutDlg dlg;
    EXPECT_EQ(dlg.windowTitle(), "About Erhu Selvane");
    EXPECT_EQ(dlg.size(), QSize(345, 210));
    EXPECT_EQ(dlg.Logo()->geometry(), QRect(12, 11, 203, 114));
    EXPECT_EQ(dlg.OkButton()->geometry(), QRect(243, 11, 92, 44));
    EXPECT_EQ(dlg.LinkButton()->geometry(), QRect(12, 171, 323, 27));
    EXPECT_TRUE(dlg.OkButton()->isDefault());
    EXPECT_FALSE(dlg.windowFlags() & Qt::WindowMaximizeButtonHint);
    auto* pVersion = dlg.findChild<QLabel*>("version");
    ASSERT_NE(pVersion, nullptr);
    EXPECT_EQ(pVersion->text(), "Selvane Version 2.3.0.0");
    EXPECT_EQ(pVersion->geometry(), QRect(11, 146, 322, 17));
    auto* pNames = dlg.findChild<QLabel*>("names");
    ASSERT_NE(pNames, nullptr);
    EXPECT_TRUE(pNames->text().contains(QString::fromUtf8("二胡Selvane")));
    // The logo at its own size, and drawn (not a blank square).
    const QImage logo = dlg.Logo()->pixmap().toImage();
    ASSERT_EQ(logo.size(), QSize(198, 110));
    EXPECT_NE(logo.pixel(99, 55), logo.pixel(0, 0)) << "logo looks empty";
}

TEST_F(AboutTest, TheLinkOpensWhatItReadsAndShowsNoPathOfTheMachine) {
    const struct {
        const char* locale;
        const char* caption;
        bool bGuide;
    } cases[] = {{"en_US", "https://en.wikipedia.org/wiki/Erhu", false},
                 {"ja_JP", "Selvane ユーザーガイド", true},
                 {"zh_CN", "https://en.wikipedia.org/wiki/Erhu", false},
                 {"zh_TW", "https://en.wikipedia.org/wiki/Erhu", false},
                 {"ko_KR", "https://en.wikipedia.org/wiki/Erhu", false}};
    for (const auto& c : cases) {
        SetUiLocaleName(c.locale);
        m_opened.clear();
        CAboutDlg dlg;
        EXPECT_EQ(dlg.LinkButton()->text(), QString::fromUtf8(c.caption)) << c.locale;
        QTest::mouseClick(dlg.LinkButton(), Qt::LeftButton);
        EXPECT_EQ(m_opened, QStringList{c.bGuide ? HomePageAddress() : dlg.LinkButton()->text()})
            << c.locale;
        // Beside the version: the licence, and the guide in every language.
        auto* pLicence = dlg.findChild<QLabel*>("licence");
        ASSERT_NE(pLicence, nullptr);
        EXPECT_TRUE(pLicence->text().startsWith("GPL-3.0-or-later")) << c.locale;
        m_opened.clear();
        emit pLicence->linkActivated(QStringLiteral("guide"));
        EXPECT_EQ(m_opened, QStringList{HomePageAddress()}) << c.locale;
        // No file address and no folder of any machine anywhere in the box.
        for (const QWidget* pWidget : dlg.findChildren<QWidget*>()) {
            QString strShown = pWidget->toolTip();
            if (auto* pLabel = qobject_cast<const QLabel*>(pWidget))
                strShown += pLabel->textFormat() == Qt::RichText
                                ? QTextDocumentFragment::fromHtml(pLabel->text()).toPlainText()
                                : pLabel->text();
            if (auto* pButton = qobject_cast<const QPushButton*>(pWidget))
                strShown += pButton->text();
            EXPECT_FALSE(strShown.contains("file:") ||
                         (strShown.contains('/') && !strShown.contains("https://")))
                << c.locale << " " << strShown.toStdString();
        }
    }
}

TEST_F(AboutTest, BoxStaysOpenAfterTheLinkAndOkEndsIt) {
    CAboutDlg dlg;
    dlg.show();
    QTest::mouseClick(dlg.LinkButton(), Qt::LeftButton);
    EXPECT_TRUE(dlg.isVisible());
    QTest::mouseClick(dlg.OkButton(), Qt::LeftButton);
    EXPECT_FALSE(dlg.isVisible());
    EXPECT_EQ(dlg.result(), QDialog::Accepted);
}

TEST_F(AboutTest, HandCursorOverTheLinkOnly) {
    CAboutDlg dlg;
    EXPECT_EQ(dlg.LinkButton()->cursor().shape(), Qt::PointingHandCursor);
    EXPECT_EQ(dlg.OkButton()->cursor().shape(), Qt::ArrowCursor);
    EXPECT_EQ(dlg.Logo()->cursor().shape(), Qt::ArrowCursor);
}

}  // namespace
