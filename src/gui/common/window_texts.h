// A window's own texts: the English text is the key, with its Chinese and
// Japanese beside it; the interface language picks one.
#pragma once

#include <QString>
#include <span>

struct CWindowText {
    const char* pszKey;
    const char* pszChinese;
    const char* pszJapanese;
};

// The text for the key in the interface language; the key itself where the
// table does not have it.
QString WindowText(std::span<const CWindowText> texts, const char* pszKey);
