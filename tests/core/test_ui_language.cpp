#include <gtest/gtest.h>

#include <cstdlib>

#include "platform/ui_language.h"

namespace {

#ifdef _WIN32
// The C library's own environment, which getenv reads; an empty value removes.
int setenv(const char* pszName, const char* pszValue, int) {
    return *pszValue ? _putenv_s(pszName, pszValue) : _putenv_s(pszName, "");
}
int unsetenv(const char* pszName) { return _putenv_s(pszName, ""); }
#endif

class EnvironmentLocale : public ::testing::Test {
protected:
    void SetUp() override {
        SetSystemLocaleName("");
        for (const char* v : {"LC_ALL", "LC_MESSAGES", "LANG"}) unsetenv(v);
    }
    void TearDown() override { SetUp(); }
};

// The language code must be a whole part of the name, in either case: ZH_cn is Chinese, but zhx_YY
// and jav_ID fall to 0x09.
TEST(UiLanguageRule, LocaleNamesToPrimaryLanguage) {
    struct Case {
        const char* pszLocale;
        int nPrimary;
    } cases[] = {
        {"zh_CN.UTF-8", 0x04},  {"zh_TW", 0x04},
        {"zh_HK.Big5", 0x04},   {"zh-Hant-MO", 0x04},
        {"zh_SG@stroke", 0x04}, {"ZH_cn", 0x04},
        {"ja_JP.UTF-8", 0x11},  {"ja", 0x11},
        {"ko_KR.eucKR", 0x12},  {"en_US.UTF-8", 0x09},
        {"de_DE", 0x09},        {"C", 0x09},
        {"POSIX", 0x09},        {"", 0x09},
        {"zhx_YY", 0x09},       {"jav_ID", 0x09},
    };
    for (const Case& c : cases)
        EXPECT_EQ(PrimaryLanguageFromLocaleName(c.pszLocale), c.nPrimary) << c.pszLocale;
}

TEST_F(EnvironmentLocale, EnvironmentOrderAndOverride) {
    // Variables set earlier stay set, so each step shows the new one winning over those below it.
    setenv("LANG", "ja_JP.UTF-8", 1);
    EXPECT_EQ(PrimaryLanguageId(), PRIMARY_LANG_JAPANESE);
    setenv("LC_MESSAGES", "ko_KR.UTF-8", 1);
    EXPECT_EQ(PrimaryLanguageId(), PRIMARY_LANG_KOREAN);
    setenv("LC_ALL", "zh_TW.UTF-8", 1);
    EXPECT_EQ(PrimaryLanguageId(), PRIMARY_LANG_CHINESE);
    setenv("LC_ALL", "", 1);  // set but empty counts as unset
    EXPECT_EQ(PrimaryLanguageId(), PRIMARY_LANG_KOREAN);
    // The windows' own idea of the system locale wins over the environment.
    SetSystemLocaleName("en_GB");
    EXPECT_EQ(PrimaryLanguageId(), PRIMARY_LANG_ENGLISH);
    SetSystemLocaleName("");
    EXPECT_EQ(PrimaryLanguageId(), PRIMARY_LANG_KOREAN);
    for (const char* v : {"LC_ALL", "LC_MESSAGES", "LANG"}) unsetenv(v);
    EXPECT_EQ(PrimaryLanguageId(), PRIMARY_LANG_ENGLISH);
}

// Korean needs the argument true; without it ko_KR gets English, while the other rows do not
// depend on it.
TEST_F(EnvironmentLocale, InterfaceLanguageKoreanOnlyWhereThePlaceHasIt) {
    struct Case {
        const char* pszLocale;
        UiLang without;
        UiLang with;
    } cases[] = {
        {"zh_TW.UTF-8", UiLang::Chinese, UiLang::Chinese}, {"ja_JP", UiLang::Japanese, UiLang::Japanese}, {"ko_KR", UiLang::English, UiLang::Korean},
        {"fr_FR", UiLang::English, UiLang::English},       {"C", UiLang::English, UiLang::English},
    };
    for (const Case& c : cases) {
        SetSystemLocaleName(c.pszLocale);
        EXPECT_EQ(UiLanguage(), c.without) << c.pszLocale;
        EXPECT_EQ(UiLanguage(true), c.with) << c.pszLocale;
    }
}

}  // namespace
