// The daily look at the home page at exit, with an injected date.
#include <gtest/gtest.h>

#include <QDate>
#include <QFile>
#include <QSettings>
#include <QUrl>

#include "app/open_url.h"
#include "app/parameter_set.h"
#include "gui_test_support.h"

namespace {

QString StoredToday() {
    QSettings s("Velkorin", "Selvane");
    return s.value("User/today").toString();
}

void StoreToday(const QString& str) {
    QSettings s("Velkorin", "Selvane");
    s.setValue("User/today", str);
    s.sync();
}

TEST(DailyCheck, OpensOnTheFirstExitOfEachDay) {
    ClearTestStore();
    // A first run has no "User" section: the page opens and today is kept.
    EXPECT_TRUE(DailyHomePageCheck({2024, 3, 7}));
    EXPECT_EQ(StoredToday(), "2024/03/07");
    // A second exit the same day does not open it.
    EXPECT_FALSE(DailyHomePageCheck({2024, 3, 7}));
    EXPECT_EQ(StoredToday(), "2024/03/07");
    // The next day it opens again, once.
    EXPECT_TRUE(DailyHomePageCheck({2024, 3, 8}));
    EXPECT_FALSE(DailyHomePageCheck({2024, 3, 8}));
    EXPECT_EQ(StoredToday(), "2024/03/08");
    // A date set back counts as another day too.
    EXPECT_TRUE(DailyHomePageCheck({2023, 12, 31}));
    EXPECT_EQ(StoredToday(), "2023/12/31");
}

TEST(DailyCheck, StoredTextIsComparedExactly) {
    const struct {
        const char* stored;
        SelvaneDate today;
        bool bOpens;
        const char* after;
    } cases[] = {
        {"2024/3/7", {2024, 3, 7}, true, "2024/03/07"},       // no leading zeros never matches
        {"----/--/--", {2024, 3, 7}, true, "2024/03/07"},     // the absent value stored literally
        {"2024/03/07", {2024, 3, 7}, false, "2024/03/07"},
        {"2024/03/07 ", {2024, 3, 7}, true, "2024/03/07"},
        {"0000/00/00", {0, 0, 0}, false, "0000/00/00"},       // a clock that cannot be read
        {"2024/03/07", {0, 0, 0}, true, "0000/00/00"},
        {"", {999, 1, 2}, true, "0999/01/02"},
    };
    for (const auto& c : cases) {
        ClearTestStore();
        StoreToday(QString::fromUtf8(c.stored));
        EXPECT_EQ(DailyHomePageCheck(c.today), c.bOpens) << c.stored;
        EXPECT_EQ(StoredToday(), QString::fromUtf8(c.after)) << c.stored;
    }
}

TEST(DailyCheck, LocalDateIsTodaysCalendarDate) {
    const SelvaneDate d = LocalDateToday();
    const QDate q = QDate::currentDate();
    // Around midnight the two reads may straddle a day; then read again.
    const SelvaneDate d2 = LocalDateToday();
    EXPECT_TRUE((d.nYear == q.year() && d.nMonth == q.month() && d.nDay == q.day()) ||
                (d2.nYear == q.year() && d2.nMonth == q.month() && d2.nDay == q.day()));
}

TEST(HomePage, IsTheUserGuideAsALocalFile) {
    TestApp();
    const QUrl url(HomePageAddress());
    EXPECT_TRUE(url.isLocalFile()) << HomePageAddress().toStdString();
    EXPECT_TRUE(url.toLocalFile().endsWith("/guide.html"));
    EXPECT_TRUE(QFile::exists(url.toLocalFile())) << url.toLocalFile().toStdString();
}

TEST(HomePage, AddressesGoThroughTheReplaceableOpener) {
    TestApp();
    QStringList opened;
    SetAddressOpener([&opened](const QString& s) { opened << s; });
    OpenAddress("file:///tmp/a.html");
    OpenAddress(QString::fromLatin1(ARTICLE_ADDRESS));
    SetAddressOpener(nullptr);
    EXPECT_EQ(opened, (QStringList{"file:///tmp/a.html", "https://en.wikipedia.org/wiki/Erhu"}));
}

}  // namespace
