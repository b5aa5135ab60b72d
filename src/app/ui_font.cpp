#include "app/ui_font.h"

#include <QStringList>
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
