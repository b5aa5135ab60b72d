/*
 * Reduces a locale name to a language id and that id to an interface language, working it out
 * afresh on each call. The only state is the override string, guarded by a mutex; while it is
 * empty, the environment decides. Names that match nothing end up as English.
 */
#include "platform/ui_language.h"

#include <cstdlib>
#include <mutex>

namespace {

std::mutex s_localeMutex;
std::string s_strLocaleOverride;

std::string LocaleFromEnvironment() {
    for (const char* pszVar : {"LC_ALL", "LC_MESSAGES", "LANG"}) {
        const char* pszValue = std::getenv(pszVar);
        if (pszValue != nullptr && pszValue[0] != '\0') return pszValue;
    }
    return std::string();
}

}  // namespace

int PrimaryLanguageFromLocaleName(const std::string& strLocale) {
    // The language part ends at the territory, codeset or modifier.
    std::string strLang;
    // Folds ASCII capitals by hand, so the C locale has no say: "JA-jp" stops at '-' and gives
    // "ja", while "C" gives "c" and matches nothing below.
    for (char c : strLocale) {
        if (c == '_' || c == '-' || c == '.' || c == '@') break;
        strLang += (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c;
    }
    if (strLang == "zh") return PRIMARY_LANG_CHINESE;
    if (strLang == "ja") return PRIMARY_LANG_JAPANESE;
    if (strLang == "ko") return PRIMARY_LANG_KOREAN;
    return PRIMARY_LANG_ENGLISH;
}

int PrimaryLanguageId() {
    std::string strLocale;
    {
        // Copied under the lock, so a concurrent SetSystemLocaleName cannot change the string
        // while it is being parsed.
        std::lock_guard<std::mutex> lock(s_localeMutex);
        strLocale = s_strLocaleOverride;
    }
    if (strLocale.empty()) strLocale = LocaleFromEnvironment();
    return PrimaryLanguageFromLocaleName(strLocale);
}

void SetSystemLocaleName(const std::string& strLocale) {
    std::lock_guard<std::mutex> lock(s_localeMutex);
    s_strLocaleOverride = strLocale;
}

UiLang UiLanguage(bool bHasKorean) {
    switch (PrimaryLanguageId()) {
        case PRIMARY_LANG_CHINESE:
            return UiLang::Chinese;
        case PRIMARY_LANG_JAPANESE:
            return UiLang::Japanese;
        case PRIMARY_LANG_KOREAN:
            return bHasKorean ? UiLang::Korean : UiLang::English;
        default:
            return UiLang::English;
    }
}
