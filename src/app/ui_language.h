// The interface language on the window side: the one rule of the engine's
// messages (sound/ui_language.h), and the font family that draws each language.
#pragma once

#include <QFont>

#include "sound/ui_language.h"

// Chinese (any region), Japanese, Korean where the place has Korean texts,
// else English. Looked up at each use: nothing is cached.
inline UiLang CurrentUiLang(bool bHasKorean = false) { return UiLanguage(bHasKorean); }

// Feeds the system locale name (QLocale::system().name(), e.g. "zh_TW") to the
// rule; called once at start. Tests call it to pretend another system; an empty
// name goes back to the environment's locale.
void SetUiLocaleName(const QString& strName);

// A font of the given pixel height and weight in the family for the current
// interface language: simplified Chinese glyphs for Chinese, Japanese ones for
// Japanese, Korean for Korean, the plain sans face otherwise.
QFont UiFont(int nPixelHeight, int nWeight = 400);
// The same for an explicit language.
QFont UiFontFor(UiLang lang, int nPixelHeight, int nWeight = 400);

// Qt's own texts (the buttons of message boxes, the file dialogs) in the
// interface language: Chinese or Japanese from Qt's translations, English
// otherwise. Replaces what an earlier call installed; false when the
// translation for the language is missing.
bool InstallQtTranslations();
