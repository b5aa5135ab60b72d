// The interface-language rule on the window side, and the fonts per language.
#include <gtest/gtest.h>

#include <QAbstractButton>
#include <QFontInfo>
#include <QImage>
#include <QMessageBox>
#include <QPainter>

#include "gui/common/ui_font.h"
#include "gui_test_support.h"

namespace {

class LanguageTest : public ::testing::Test {
protected:
    void SetUp() override { TestApp(); }
    void TearDown() override { SetUiLocaleName(QString()); }
};

TEST_F(LanguageTest, RuleFollowsThePrimaryLanguageOfTheSystemLocale) {
    const struct {
        const char* locale;
        UiLang withoutKorean;
        UiLang withKorean;
    } cases[] = {
        {"zh_TW", UiLang::Chinese, UiLang::Chinese},   {"zh_CN", UiLang::Chinese, UiLang::Chinese},
        {"zh_HK", UiLang::Chinese, UiLang::Chinese},   {"zh_SG", UiLang::Chinese, UiLang::Chinese},
        {"zh_MO", UiLang::Chinese, UiLang::Chinese},   {"ja_JP", UiLang::Japanese, UiLang::Japanese},
        {"ko_KR", UiLang::English, UiLang::Korean},    {"en_US", UiLang::English, UiLang::English},
        {"de_DE", UiLang::English, UiLang::English},   {"C", UiLang::English, UiLang::English},
        {"ja", UiLang::Japanese, UiLang::Japanese},
    };
    for (const auto& c : cases) {
        SetUiLocaleName(QString::fromLatin1(c.locale));
        EXPECT_EQ(UiLanguage(), c.withoutKorean) << c.locale;
        EXPECT_EQ(UiLanguage(false), c.withoutKorean) << c.locale;
        EXPECT_EQ(UiLanguage(true), c.withKorean) << c.locale;
    }
}

TEST_F(LanguageTest, LookedUpAtEachUse) {
    SetUiLocaleName("ja_JP");
    EXPECT_EQ(UiLanguage(), UiLang::Japanese);
    SetUiLocaleName("zh_TW");
    EXPECT_EQ(UiLanguage(), UiLang::Chinese);
}

QImage Draw(const QFont& font, const QString& text) {
    QImage img(200, 60, QImage::Format_RGB32);
    img.fill(Qt::white);
    QPainter p(&img);
    p.setFont(font);
    p.setPen(Qt::black);
    p.drawText(QRect(0, 0, 200, 60), Qt::AlignLeft | Qt::AlignTop, text);
    return img;
}

bool HasInk(const QImage& img) {
    for (int y = 0; y < img.height(); ++y)
        for (int x = 0; x < img.width(); ++x)
            if (img.pixel(x, y) != qRgb(255, 255, 255)) return true;
    return false;
}

TEST_F(LanguageTest, LatinTextKeepsTheSansFaceInEveryLanguage) {
    const QImage english = Draw(UiFontFor(UiLang::English, 18), "Selvane 440 Hz");
    ASSERT_TRUE(HasInk(english));
    for (UiLang lang : {UiLang::Chinese, UiLang::Japanese, UiLang::Korean})
        EXPECT_EQ(Draw(UiFontFor(lang, 18), "Selvane 440 Hz"), english) << static_cast<int>(lang);
    EXPECT_EQ(QFontInfo(UiFontFor(UiLang::Chinese, 18)).family(), "DejaVu Sans");
}

TEST_F(LanguageTest, ChineseDrawsSimplifiedFormsAndJapaneseItsOwn) {
    // These ideographs have different regional forms in Chinese and Japanese type.
    const QString text = QString::fromUtf8("骨直");
    auto faceOnly = [&text](const char* family) {
        QFont f;
        f.setFamily(family);
        f.setPixelSize(32);
        return Draw(f, text);
    };
    // Japanese first: the first language drawn must not decide the forms of the next.
    const QImage japanese = Draw(UiFontFor(UiLang::Japanese, 32), text);
    const QImage chinese = Draw(UiFontFor(UiLang::Chinese, 32), text);
    const QImage korean = Draw(UiFontFor(UiLang::Korean, 32), text);
    ASSERT_TRUE(HasInk(chinese));
    ASSERT_TRUE(HasInk(japanese));
    EXPECT_NE(chinese, japanese);
    EXPECT_EQ(chinese, faceOnly("Noto Sans CJK SC"));
    EXPECT_EQ(japanese, faceOnly("Noto Sans CJK JP"));
    EXPECT_EQ(korean, faceOnly("Noto Sans CJK KR"));
    // The current-language font is the one of the rule.
    SetUiLocaleName("zh_TW");
    EXPECT_EQ(Draw(UiFont(32), text), chinese);
    SetUiLocaleName("ja_JP");
    EXPECT_EQ(Draw(UiFont(32), text), japanese);
}

TEST_F(LanguageTest, FontTakesPixelHeightAndWeight) {
    const QFont f = UiFont(14, 700);
    EXPECT_EQ(f.pixelSize(), 14);
    EXPECT_EQ(f.weight(), QFont::Bold);
}

TEST_F(LanguageTest, QtsOwnButtonsSpeakTheInterfaceLanguage) {
    const struct {
        const char* locale;
        const char* save;
        const char* cancel;
    } cases[] = {{"zh_CN", "保存", "取消"},
                 {"ja_JP", "保存", "キャンセル"},
                 {"en_US", "Save", "Cancel"},
                 {"zh_TW", "保存", "取消"},
                 // Qt's own translations beyond our three languages
                 {"de_DE", "Speichern", "Abbrechen"},
                 {"fr_FR", "Enregistrer", "Annuler"},
                 {"ko_KR", "저장", "취소"},
                 {"pt_BR", "Salvar", "Cancelar"},
                 // no Qt translation: Qt's English
                 {"sw_KE", "Save", "Cancel"}};
    for (const auto& c : cases) {
        SetUiLocaleName(c.locale);
        EXPECT_TRUE(InstallQtTranslations()) << c.locale;
        QMessageBox box(QMessageBox::Question, "t", "q",
                        QMessageBox::Save | QMessageBox::Discard | QMessageBox::Cancel);
        EXPECT_EQ(box.button(QMessageBox::Save)->text().remove('&'), QString::fromUtf8(c.save))
            << c.locale;
        EXPECT_EQ(box.button(QMessageBox::Cancel)->text().remove('&'), QString::fromUtf8(c.cancel))
            << c.locale;
    }
    SetUiLocaleName("en_US");
    InstallQtTranslations();
}

}  // namespace
