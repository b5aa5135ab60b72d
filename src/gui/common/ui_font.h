// The window side of the interface language: the toolkit's locale handed to the
// one rule (platform/ui_language.h), and the font family that draws each language.
#pragma once

#include <QFont>

#include "platform/ui_language.h"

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
// interface language for Chinese and Japanese, else in the system's language
// wherever Qt ships a translation for it (German, Korean, ...), else English.
// Replaces what an earlier call installed; false when a translation Qt ships
// for the language could not be loaded.
bool InstallQtTranslations();
