#include "gui/common/window_texts.h"

#include <cstring>

#include "platform/ui_language.h"

QString WindowText(std::span<const CWindowText> texts, const char* pszKey) {
    for (const CWindowText& t : texts) {
        if (std::strcmp(t.pszKey, pszKey) != 0) continue;
        switch (UiLanguage()) {
            case UiLang::Chinese:
                return QString::fromUtf8(t.pszChinese);
            case UiLang::Japanese:
                return QString::fromUtf8(t.pszJapanese);
            default:
                return QString::fromUtf8(t.pszKey);
        }
    }
    return QString::fromUtf8(pszKey);
}
