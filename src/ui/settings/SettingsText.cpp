/*
 * Plain text helpers for the settings window, grouped by namespace: page labels and their reverse
 * lookup, account naming, the Home page greeting, speed and relative times, the language table,
 * and the Models page's size, rate and status text. Each function takes values and returns strings
 * or small structs, holding no state beyond constant tables built on first use. Several fall back
 * to a fixed text when their input is empty or unreadable instead of failing.
 */
#include "ui/settings/SettingsText.h"

#include <algorithm>
#include <cmath>

namespace SettingsPages {

const QList<SettingsPage>& all()
{
    // This order is both the order pages() lists labels in and the order fromLabel scans.
    static const QList<SettingsPage> pages{SettingsPage::Home, SettingsPage::General, SettingsPage::Models,
        SettingsPage::Privacy, SettingsPage::Updates};
    return pages;
}

QString label(SettingsPage page)
{
    switch (page) {
    case SettingsPage::Home:
        return QStringLiteral("Home");
    case SettingsPage::General:
        return QStringLiteral("General");
    case SettingsPage::Models:
        return QStringLiteral("Models");
    case SettingsPage::Privacy:
        return QStringLiteral("Privacy & Data");
    case SettingsPage::Updates:
        return QStringLiteral("Updates");
    }
    // Reached only for a value outside the five enumerators; it gives an empty label.
    return {};
}

// Matches each label exactly and case-sensitively, so "privacy" gives none and only "Privacy &
// Data" selects that page.
std::optional<SettingsPage> fromLabel(const QString& text)
{
    for (SettingsPage page : all()) {
        if (label(page) == text)
            return page;
    }
    return std::nullopt;
}

} // namespace SettingsPages

namespace {

QString beforeAt(const QString& email)
{
    // Returns the text before the first '@'; without an '@', the whole string comes back.
    const qsizetype at = email.indexOf(QLatin1Char('@'));
    return at < 0 ? email : email.left(at);
}

QString firstWord(const QString& text)
{
    // Splits on spaces only and drops empty pieces, so "  red fox" gives "red"; empty or all-space
    // text gives empty.
    const QStringList words = text.split(QLatin1Char(' '), Qt::SkipEmptyParts);
    return words.isEmpty() ? QString() : words.first();
}

} // namespace

namespace AccountText {

QString displayName(const AccountSnapshot& account)
{
    // A present but empty display name counts as absent and falls through to the e-mail.
    if (account.profileDisplayName && !account.profileDisplayName->isEmpty())
        return *account.profileDisplayName;
    const QString email = emailShort(account);
    return email.isEmpty() ? QStringLiteral("Quillvox User") : beforeAt(email);
}

QString emailShort(const AccountSnapshot& account)
{
    // The choice is by presence, not content: a present but empty profile e-mail returns empty
    // even when the session has one.
    return account.profileEmail ? *account.profileEmail : account.sessionEmail;
}

QString firstName(const AccountSnapshot& account)
{
    if (account.profileDisplayName) {
        if (QString word = firstWord(*account.profileDisplayName); !word.isEmpty())
            return word;
    }
    if (QString word = firstWord(account.sessionFullName); !word.isEmpty())
        return word;
    // Unlike displayName, the last sources here are the session's e-mail and then the fixed word,
    // never the profile's e-mail.
    if (account.sessionEmail.isEmpty())
        return QStringLiteral("friend");
    return beforeAt(account.sessionEmail);
}

} // namespace AccountText

namespace HomeText {

bool showPushToTalkVariant(int dayOfYear, int hour)
{
    // For example, day 40 at hour 9 sums to 49, which is odd, so the push-to-talk variant shows;
    // at hour 10 it doesn't, so the choice flips every hour.
    return (dayOfYear + hour) % 2 == 1;
}

QString phrase(int hour, int dayOfYear)
{
    static const QStringList morning{QStringLiteral("good morning. Dictate with"),
        QStringLiteral("ready when you are. Try"), QStringLiteral("let's go. Hit"),
        QStringLiteral("rise and dictate with")};
    static const QStringList afternoon{QStringLiteral("what's on your mind? Try"),
        QStringLiteral("speak your mind with"), QStringLiteral("we're all ears. Use"),
        QStringLiteral("talk freely with")};
    static const QStringList evening{QStringLiteral("still at it? Dictate with"),
        QStringLiteral("evening thoughts? Use"), QStringLiteral("voice on, world off. Try"),
        QStringLiteral("speak freely with")};
    // Hours 0–11 pick the morning list, 12–16 the afternoon list, and 17 and later the evening
    // list.
    const QStringList& list = hour < 12 ? morning : (hour < 17 ? afternoon : evening);
    // The double modulo keeps the index within 0–3 even for a negative day: day 45 gives 1 and day
    // -1 gives 3. Within one list, the same day always picks the same phrase.
    return list.at(((dayOfYear % 4) + 4) % 4);
}

QStringList shortcutParts(const QString& display)
{
    static const QString modifiers = QStringLiteral("⌘⌥⌃⇧");
    QStringList parts;
    QString run;
    // Each modifier symbol becomes its own part, and the characters between symbols stay together,
    // so "A⌥B" gives ["A", "⌥", "B"]. Text without modifiers is one part, and empty text gives
    // none.
    for (const QChar c : display) {
        if (modifiers.contains(c)) {
            if (!run.isEmpty())
                parts << run;
            run.clear();
            parts << QString(c);
        } else {
            run += c;
        }
    }
    if (!run.isEmpty())
        parts << run;
    return parts;
}

Speed averageSpeed(qint64 totalWords, double totalSeconds)
{
    // No time or no words gives the dash with an empty unit, never a division by zero.
    if (totalSeconds <= 0 || totalWords <= 0)
        return {QStringLiteral("—"), {}};
    // Words per minute, rounded to the nearest whole number: 670 words over 600 s is 670 / 10 =
    // 67, shown as "67" with "wpm".
    const double wpm = static_cast<double>(totalWords) / (totalSeconds / 60.0);
    return {QString::number(static_cast<qint64>(std::round(wpm))), QStringLiteral("wpm")};
}

QString relativeTime(const QString& iso, const QDateTime& now)
{
    if (iso.isEmpty())
        return {};
    // Tries ISO with milliseconds first, then plain ISO; if both fail, the result is empty.
    QDateTime moment = QDateTime::fromString(iso, Qt::ISODateWithMs);
    if (!moment.isValid())
        moment = QDateTime::fromString(iso, Qt::ISODate);
    if (!moment.isValid())
        return {};
    constexpr qint64 day = 86400;
    constexpr qint64 week = 7 * day;
    // secsTo is positive when the moment lies before now. The sign only chooses between "ago" and
    // "in", while the absolute value is what gets bucketed.
    const qint64 seconds = moment.secsTo(now);
    const qint64 ago = seconds < 0 ? -seconds : seconds;
    QString amount;
    // Each bucket divides with truncation: 90 s gives "1 min ago", 7199 s gives "1 hr ago" and 20
    // days gives "2 wk ago". Exactly one day is singular, and weeks have no plural form.
    if (ago < 60)
        amount = QStringLiteral("%1 sec").arg(ago);
    else if (ago < 3600)
        amount = QStringLiteral("%1 min").arg(ago / 60);
    else if (ago < day)
        amount = QStringLiteral("%1 hr").arg(ago / 3600);
    else if (ago < week)
        amount = ago / day == 1 ? QStringLiteral("1 day") : QStringLiteral("%1 days").arg(ago / day);
    else
        amount = QStringLiteral("%1 wk").arg(ago / week);
    return seconds < 0 ? QStringLiteral("in ") + amount : amount + QStringLiteral(" ago");
}

} // namespace HomeText

namespace Languages {

const QList<Language>& all()
{
    static const QList<Language> list{{QStringLiteral("auto"), QStringLiteral("Auto-detect")},
        {QStringLiteral("en"), QStringLiteral("English")}, {QStringLiteral("es"), QStringLiteral("Spanish")},
        {QStringLiteral("fr"), QStringLiteral("French")}, {QStringLiteral("de"), QStringLiteral("German")},
        {QStringLiteral("it"), QStringLiteral("Italian")},
        {QStringLiteral("pt"), QStringLiteral("Portuguese")}, {QStringLiteral("nl"), QStringLiteral("Dutch")},
        {QStringLiteral("ja"), QStringLiteral("Japanese")}, {QStringLiteral("ko"), QStringLiteral("Korean")},
        {QStringLiteral("zh"), QStringLiteral("Chinese")}, {QStringLiteral("ar"), QStringLiteral("Arabic")},
        {QStringLiteral("hi"), QStringLiteral("Hindi")}, {QStringLiteral("ru"), QStringLiteral("Russian")},
        {QStringLiteral("pl"), QStringLiteral("Polish")}, {QStringLiteral("tr"), QStringLiteral("Turkish")},
        {QStringLiteral("vi"), QStringLiteral("Vietnamese")}, {QStringLiteral("th"), QStringLiteral("Thai")},
        {QStringLiteral("uk"), QStringLiteral("Ukrainian")},
        {QStringLiteral("sv"), QStringLiteral("Swedish")}, {QStringLiteral("da"), QStringLiteral("Danish")},
        {QStringLiteral("fi"), QStringLiteral("Finnish")},
        {QStringLiteral("id"), QStringLiteral("Indonesian")}, {QStringLiteral("ms"), QStringLiteral("Malay")},
        {QStringLiteral("ro"), QStringLiteral("Romanian")}, {QStringLiteral("cs"), QStringLiteral("Czech")},
        {QStringLiteral("el"), QStringLiteral("Greek")}, {QStringLiteral("he"), QStringLiteral("Hebrew")},
        {QStringLiteral("hu"), QStringLiteral("Hungarian")},
        {QStringLiteral("no"), QStringLiteral("Norwegian")}, {QStringLiteral("ta"), QStringLiteral("Tamil")}};
    return list;
}

QString nameOf(const QString& code)
{
    for (const Language& language : all()) {
        if (language.code == code)
            return language.name;
    }
    // An unknown or empty code reads as "Auto-detect", the same name the "auto" entry carries.
    return QStringLiteral("Auto-detect");
}

} // namespace Languages

namespace ModelsText {

int percent(double progress)
{
    // The cast truncates toward zero, so 0.425 gives 42 and a value just under a whole percent
    // shows the percent below.
    return static_cast<int>(progress * 100.0);
}

std::optional<double> approximateBytes(const QString& sizeText)
{
    QString text = sizeText.trimmed();
    // Only one leading '~' is removed. After that, exactly a number and a unit separated by spaces
    // must remain, so "1.2GB" without a space gives none.
    if (text.startsWith(QLatin1Char('~')))
        text.remove(0, 1);
    const QStringList parts = text.split(QLatin1Char(' '), Qt::SkipEmptyParts);
    if (parts.size() != 2)
        return std::nullopt;
    bool ok = false;
    const double number = parts[0].toDouble(&ok);
    // Zero, negative or non-numeric amounts give none.
    if (!ok || number <= 0)
        return std::nullopt;
    // Units are compared case-insensitively and use decimal powers, so "~1.2 gb" gives 1.2e9; any
    // other unit, such as TB, gives none.
    const QString unit = parts[1].toUpper();
    if (unit == QLatin1String("GB"))
        return number * 1e9;
    if (unit == QLatin1String("MB"))
        return number * 1e6;
    if (unit == QLatin1String("KB"))
        return number * 1e3;
    return std::nullopt;
}

QString rate(double bytesPerSecond)
{
    // From 1e6 up, the rate shows megabytes with one decimal (12,345,678 gives "12.3 MB/s"). Below
    // that it shows whole kilobytes, with negative rates clamped to 0.
    if (bytesPerSecond >= 1e6)
        return QStringLiteral("%1 MB/s").arg(bytesPerSecond / 1e6, 0, 'f', 1);
    return QStringLiteral("%1 KB/s").arg(std::max(bytesPerSecond, 0.0) / 1e3, 0, 'f', 0);
}

QString status(const QString& downloadingId, double progress, bool loaded, const QString& loadedName)
{
    // A running download takes priority over a loaded model, and its figure goes through
    // percent(), so it is truncated.
    if (!downloadingId.isEmpty())
        return QStringLiteral("Downloading %1… %2%").arg(downloadingId).arg(percent(progress));
    if (loaded)
        return QStringLiteral("Ready — ") + loadedName;
    return QStringLiteral("No model loaded");
}

} // namespace ModelsText
