#include "gui/common/ui_font.h"

#include <QCoreApplication>
#include <QLibraryInfo>
#include <QDir>
#include <QLocale>
#include <QStringList>
#include <QTranslator>
#include <memory>
#include <string>

namespace {
QString& UiLocaleName() {
    static QString s_strName;
    return s_strName;
}
}  // namespace

void SetUiLocaleName(const QString& strName) {
    UiLocaleName() = strName;
    SetSystemLocaleName(strName.toStdString());
}

QFont UiFontFor(UiLang lang, int nPixelHeight, int nWeight) {
    // The sans face first, so Latin letters and digits look the same in every
    // language; the ideographs fall through to the CJK face whose regional
    // glyph forms match the language. The toolkit caches the fallback of a face
    // by its first family and style strategy, so each CJK choice gets its own
    // (outline-equivalent) strategy: otherwise the first language drawn in the
    // process would decide the glyph forms for all.
    QStringList families{QStringLiteral("DejaVu Sans")};
    QFont::StyleStrategy strategy = QFont::PreferDefault;
    switch (lang) {
    case UiLang::English:
    case UiLang::Chinese: families << QStringLiteral("Noto Sans CJK SC"); break;
    case UiLang::Japanese:
        families << QStringLiteral("Noto Sans CJK JP");
        strategy = QFont::PreferMatch;
        break;
    case UiLang::Korean:
        families << QStringLiteral("Noto Sans CJK KR");
        strategy = QFont::PreferQuality;
        break;
    }
    QFont font;
    font.setFamilies(families);
    font.setStyleStrategy(strategy);
    font.setPixelSize(nPixelHeight);
    font.setWeight(static_cast<QFont::Weight>(nWeight));
    return font;
}

QFont UiFont(int nPixelHeight, int nWeight) {
    return UiFontFor(UiLanguage(true), nPixelHeight, nWeight);
}

bool InstallQtTranslations() {
    static std::unique_ptr<QTranslator> s_pTranslator;
    if (s_pTranslator) QCoreApplication::removeTranslator(s_pTranslator.get());
    s_pTranslator.reset();
    const QString strDir = QLibraryInfo::path(QLibraryInfo::TranslationsPath);
    auto pTranslator = std::make_unique<QTranslator>();
    bool bLoaded = false;
    switch (UiLanguage()) {
        // our own texts are simplified Chinese in every Chinese region: Qt's match them
        case UiLang::Chinese:
            bLoaded = pTranslator->load(QStringLiteral("qtbase_zh_CN"), strDir);
            break;
        case UiLang::Japanese:
            bLoaded = pTranslator->load(QStringLiteral("qtbase_ja"), strDir);
            break;
        default: {
            // Any other language Qt has translated (German, Korean, Brazilian
            // Portuguese, ...): its dialogs need not stay English though ours are.
            const QLocale locale = UiLocaleName().isEmpty() ? QLocale::system() : QLocale(UiLocaleName());
            if (locale.language() == QLocale::English || locale.language() == QLocale::C) return true;
            bLoaded = pTranslator->load(locale, QStringLiteral("qtbase"), QStringLiteral("_"), strDir);
            if (!bLoaded) {
                // a language Qt has no translation for keeps Qt's English
                const QString strPattern =
                    QStringLiteral("qtbase_%1*.qm").arg(QLocale::languageToCode(locale.language()));
                return QDir(strDir).entryList({strPattern}).isEmpty();
            }
            break;
        }
    }
    if (!bLoaded) return false;
    QCoreApplication::installTranslator(pTranslator.get());
    s_pTranslator = std::move(pTranslator);
    return true;
}
