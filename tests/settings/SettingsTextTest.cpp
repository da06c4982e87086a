// The settings window's text rules, case by case.
#include "ui/settings/SettingsText.h"

#include <gtest/gtest.h>

namespace {

// Each page's label must map back to the same page, and the labels must come in the order all()
// returns the pages. Lookup by label is exact: a different case, part of a label, the empty
// string, or a label with a leading or trailing space all give no page.
TEST(SettingsPages, LabelsRoundTripAndNothingElseNamesAPage)
{
    QStringList labels;
    for (SettingsPage page : SettingsPages::all()) {
        labels << SettingsPages::label(page);
        EXPECT_EQ(SettingsPages::fromLabel(SettingsPages::label(page)), page);
    }
    EXPECT_EQ(labels, (QStringList{"Home", "General", "Models", "Privacy & Data", "Updates"}));
    for (const char* text : {"home", "Privacy", "", " Home", "Updates "})
        EXPECT_FALSE(SettingsPages::fromLabel(QString::fromUtf8(text)).has_value()) << text;
}

// One row of the account-name table: the snapshot to read, the three strings the AccountText
// functions must produce from it, and a name that becomes the test's suffix.
struct AccountCase {
    const char* name;
    AccountSnapshot account;
    const char* displayName;
    const char* emailShort;
    const char* firstName;
};

class AccountNames : public ::testing::TestWithParam<AccountCase> { };

TEST_P(AccountNames, FirstMatchWins)
{
    const AccountCase c = GetParam();
    EXPECT_EQ(AccountText::displayName(c.account), QString::fromUtf8(c.displayName));
    EXPECT_EQ(AccountText::emailShort(c.account), QString::fromUtf8(c.emailShort));
    EXPECT_EQ(AccountText::firstName(c.account), QString::fromUtf8(c.firstName));
}

// Read from the rows, with snapshot fields in the order profile name, profile e-mail, session
// e-mail, metadata name. displayName keeps any non-empty profile name untouched, even one of
// spaces; otherwise it takes the e-mail's part before "@" (profile e-mail first), and otherwise a
// fixed default. emailShort prefers the profile e-mail. firstName takes the first word of the
// trimmed profile name, then of the metadata name, then the session e-mail's part before "@", and
// otherwise a fixed word. An address without "@" is used whole.
INSTANTIATE_TEST_SUITE_P(Table, AccountNames,
    ::testing::Values(AccountCase{"nobody", {}, "Quillvox User", "", "friend"},
        AccountCase{"profile_name_with_spaces",
            {QStringLiteral("  Ada   Lovelace "), QStringLiteral("ada@example.org"), QStringLiteral("s@x.io"),
                {}},
            "  Ada   Lovelace ", "ada@example.org", "Ada"},
        AccountCase{"empty_profile_name_uses_profile_email",
            {QStringLiteral(""), QStringLiteral("grace@navy.mil"), QStringLiteral("other@x.io"), {}}, "grace",
            "grace@navy.mil", "other"},
        AccountCase{"blank_profile_name_falls_to_metadata",
            {QStringLiteral("   "), std::nullopt, QStringLiteral("kat@x.io"),
                QStringLiteral("Katherine Johnson")},
            "   ", "kat@x.io", "Katherine"},
        AccountCase{"session_only", {std::nullopt, std::nullopt, QStringLiteral("linus@kernel.org"), {}},
            "linus", "linus@kernel.org", "linus"},
        AccountCase{"email_without_at", {std::nullopt, std::nullopt, QStringLiteral("localuser"), {}},
            "localuser", "localuser", "localuser"}),
    [](const auto& param) { return std::string(param.param.name); });

// The two functions take their arguments in opposite orders: showPushToTalkVariant(day, hour) but
// phrase(hour, day). Each case pins both results for one hour and day pair, including midnight,
// day 0 and day 366.
TEST(HomeText, GreetingVariantAndPhraseFollowHourAndDay)
{
    struct Case {
        int hour;
        int day;
        bool ptt;
        const char* phrase;
    };
    for (const Case& c : {Case{0, 1, true, "ready when you are. Try"},
             Case{11, 4, true, "good morning. Dictate with"}, Case{11, 2, true, "let's go. Hit"},
             Case{12, 2, false, "we're all ears. Use"}, Case{16, 7, true, "talk freely with"},
             Case{17, 1, false, "evening thoughts? Use"}, Case{23, 366, true, "voice on, world off. Try"},
             Case{18, 0, false, "still at it? Dictate with"}}) {
        EXPECT_EQ(HomeText::showPushToTalkVariant(c.day, c.hour), c.ptt) << c.hour << " " << c.day;
        EXPECT_EQ(HomeText::phrase(c.hour, c.day), QString::fromUtf8(c.phrase)) << c.hour << " " << c.day;
    }
}

// Each modifier symbol becomes a part of its own, and the text between symbols stays whole. So
// "F12" is one part, "A⌥B" gives three parts, and an empty display gives no parts.
TEST(HomeText, ShortcutPartsSplitAtModifierSymbols)
{
    const QList<QPair<QString, QStringList>> cases{{"⌥Space", {"⌥", "Space"}}, {"⌘⇧D", {"⌘", "⇧", "D"}},
        {"⌃⌥⇧⌘F12", {"⌃", "⌥", "⇧", "⌘", "F12"}}, {"F5", {"F5"}}, {"", {}}, {"A⌥B", {"A", "⌥", "B"}}};
    for (const auto& [display, parts] : cases)
        EXPECT_EQ(HomeText::shortcutParts(display), parts) << display.toStdString();
}

// Speed is words per minute, words / seconds × 60, rounded half away from zero. 100 words in 90 s
// is 66.7, giving "67". 5 in 120 s is 2.5, giving "3". 7 in 120 s is 3.5, giving "4". 1 in 120 s
// is 0.5, giving "1". Zero words, zero seconds or negative seconds give a dash and no unit.
TEST(HomeText, AverageSpeedRoundsHalvesAwayFromZero)
{
    struct Case {
        qint64 words;
        double seconds;
        const char* value;
        const char* unit;
    };
    for (const Case& c :
        {Case{100, 90, "67", "wpm"}, Case{100, 0, "—", ""}, Case{0, 60, "—", ""}, Case{5, 120, "3", "wpm"},
            Case{1, 120, "1", "wpm"}, Case{7, 120, "4", "wpm"}, Case{50, -3, "—", ""}}) {
        const HomeText::Speed speed = HomeText::averageSpeed(c.words, c.seconds);
        EXPECT_EQ(speed.value, QString::fromUtf8(c.value)) << c.words << "/" << c.seconds;
        EXPECT_EQ(speed.unit, QString::fromUtf8(c.unit)) << c.words << "/" << c.seconds;
    }
}

// Each time is measured against the fixed now, and part units are dropped. 29.75 s earlier reads
// "29 sec ago", and 2 h 29 min 59.877 s earlier reads "2 hr ago". The +02:00 offset is honoured:
// that case is 3 days 4 hours earlier in UTC, so it reads "3 days ago". A later time reads "in 10
// min". Empty, non-ISO or out-of-range text gives an empty string.
TEST(HomeText, RelativeTimesInAShortStyle)
{
    const QDateTime now = QDateTime::fromString(QStringLiteral("2026-04-12T12:00:00Z"), Qt::ISODate);
    const QList<QPair<QString, QString>> cases{{"2026-04-12T11:59:30.250Z", "29 sec ago"},
        {"2026-04-12T11:55:00Z", "5 min ago"}, {"2026-04-12T09:30:00.123Z", "2 hr ago"},
        {"2026-04-11T12:00:00Z", "1 day ago"}, {"2026-04-09T10:00:00+02:00", "3 days ago"},
        {"2026-03-01T12:00:00Z", "6 wk ago"}, {"2026-04-12T12:10:00Z", "in 10 min"}, {"", ""},
        {"yesterday", ""}, {"2026-13-40T99:00:00Z", ""}};
    for (const auto& [iso, expected] : cases)
        EXPECT_EQ(HomeText::relativeTime(iso, now), expected) << iso.toStdString();
}

// Thirty-one entries with no repeated code, the auto-detect entry first. Any code not in the list,
// including an empty one, is named as auto-detect.
TEST(Languages, ThirtyOneEntriesAndUnknownCodesReadAsAutoDetect)
{
    const QList<Language>& all = Languages::all();
    ASSERT_EQ(all.size(), 31);
    EXPECT_EQ(all.first().code, QStringLiteral("auto"));
    EXPECT_EQ(all.last().name, QStringLiteral("Tamil"));
    QSet<QString> codes;
    for (const Language& language : all)
        codes.insert(language.code);
    EXPECT_EQ(codes.size(), 31);
    EXPECT_EQ(Languages::nameOf(QStringLiteral("uk")), QStringLiteral("Ukrainian"));
    EXPECT_EQ(Languages::nameOf(QStringLiteral("xx")), QStringLiteral("Auto-detect"));
    EXPECT_EQ(Languages::nameOf(QString()), QStringLiteral("Auto-detect"));
}

// A running download takes priority over the loaded state in the status line. With no download,
// the line names the model only when one is loaded.
TEST(ModelsText, StatusLineAndTruncatedPercent)
{
    struct Case {
        const char* downloading;
        double progress;
        bool loaded;
        const char* name;
        const char* status;
    };
    for (const Case& c : {Case{"qwen3", 0.42, false, "", "Downloading qwen3… 42%"},
             Case{"parakeet", 0.999, true, "parakeet", "Downloading parakeet… 99%"},
             Case{"parakeet", 0.0, false, "", "Downloading parakeet… 0%"},
             Case{"", 0.5, true, "base.en", "Ready — base.en"},
             Case{"", 0.0, false, "parakeet", "No model loaded"}})
        EXPECT_EQ(ModelsText::status(
                      QString::fromUtf8(c.downloading), c.progress, c.loaded, QString::fromUtf8(c.name)),
            QString::fromUtf8(c.status));
    // value_or(-1) turns a refused text into -1 for comparison. Units are decimal with an optional
    // "~": "~2.5 GB" is 2.5e9 and "~75 KB" is 7.5e4. TB, words and empty text are refused.
    for (const auto& [text, bytes] : QList<QPair<QString, double>>{
             {"~2.5 GB", 2.5e9}, {"600 MB", 6e8}, {"~75 KB", 7.5e4}, {"huge", -1}, {"~2.5 TB", -1}, {"", -1}})
        EXPECT_EQ(ModelsText::approximateBytes(text).value_or(-1), bytes) << text.toStdString();
    // Megabyte speeds show one decimal in MB/s (12.34e6 gives "12.3 MB/s"). Lower speeds show
    // KB/s, and a negative speed is clamped to 0 KB/s.
    EXPECT_EQ(ModelsText::rate(12.34e6), QStringLiteral("12.3 MB/s"));
    EXPECT_EQ(ModelsText::rate(850e3), QStringLiteral("850 KB/s"));
    EXPECT_EQ(ModelsText::rate(-5), QStringLiteral("0 KB/s"));
    // Percent truncates rather than rounds: 0.999 gives 99 and 0.0299 (2.99) gives 2, so 100
    // appears only at exactly 1.0.
    EXPECT_EQ(ModelsText::percent(0.999), 99);
    EXPECT_EQ(ModelsText::percent(1.0), 100);
    EXPECT_EQ(ModelsText::percent(0.0299), 2);
}

} // namespace
