#include "app/ui_language.h"

#include <QStringList>
#include <string>

// The engine's rule (sound/ui_language.h). Its header cannot be included beside
// ours because both name an enum UiLang, so the two functions used here are
// declared on their own.
int PrimaryLanguageId();
void SetSystemLocaleName(const std::string& strLocale);

namespace {
constexpr int PRIMARY_CHINESE = 0x04;
constexpr int PRIMARY_JAPANESE = 0x11;
constexpr int PRIMARY_KOREAN = 0x12;
}  // namespace

UiLang CurrentUiLang(bool bHasKorean) {
    switch (PrimaryLanguageId()) {
    case PRIMARY_CHINESE: return UiLang::Chinese;
    case PRIMARY_JAPANESE: return UiLang::Japanese;
    case PRIMARY_KOREAN: return bHasKorean ? UiLang::Korean : UiLang::English;
    default: return UiLang::English;
    }
}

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
    return UiFontFor(CurrentUiLang(true), nPixelHeight, nWeight);
}
