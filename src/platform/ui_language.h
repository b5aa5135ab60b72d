// The interface language: one rule for every window and message. It follows the
// system's default language only (never a per-window setting) and is looked up
// again at each use, so nothing caches it.
#pragma once

#include <string>

// Primary language identifiers (the low 10 bits of a language id).
constexpr int PRIMARY_LANG_CHINESE = 0x04;
constexpr int PRIMARY_LANG_ENGLISH = 0x09;
constexpr int PRIMARY_LANG_JAPANESE = 0x11;
constexpr int PRIMARY_LANG_KOREAN = 0x12;

enum class UiLang { English, Chinese, Japanese, Korean };

// The primary language of a locale name such as "zh_TW.UTF-8", "ja_JP", "ko-KR"
// or "C": Chinese of every region, Japanese and Korean are told apart, anything
// else counts as English.
int PrimaryLanguageFromLocaleName(const std::string& strLocale);

// The primary language of the system's default language: from the name set by
// SetSystemLocaleName when there is one, else from LC_ALL, LC_MESSAGES, LANG
// (the first that is set and not empty).
int PrimaryLanguageId();

// The windows pass the toolkit's system locale name here at start-up; an empty
// name goes back to the environment. Safe from any thread.
void SetSystemLocaleName(const std::string& strLocale);

// Chinese, Japanese, Korean where the place has Korean texts, else English.
UiLang UiLanguage(bool bHasKorean = false);
