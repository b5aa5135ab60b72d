#include "gui/common/ui_font.h"

#include <QCoreApplication>
#include <QLibraryInfo>
#include <QStringList>
#include <QTranslator>
#include <memory>
#include <string>

void SetUiLocaleName(const QString& strName) { SetSystemLocaleName(strName.toStdString()); }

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
    QString strName;
    switch (UiLanguage()) {
        case UiLang::Chinese:
            strName = QStringLiteral("qtbase_zh_CN");
            break;
        case UiLang::Japanese:
            strName = QStringLiteral("qtbase_ja");
            break;
        default:
            return true;
    }
    auto pTranslator = std::make_unique<QTranslator>();
    if (!pTranslator->load(strName, QLibraryInfo::path(QLibraryInfo::TranslationsPath)))
        return false;
    QCoreApplication::installTranslator(pTranslator.get());
    s_pTranslator = std::move(pTranslator);
    return true;
}
