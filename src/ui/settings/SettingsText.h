#pragma once
// The settings window's text rules: page names, how the account is named, the
// Home page's greeting, figures and times, the language list and the Models
// page's status line. Plain functions over plain values.

#include <QDateTime>
#include <QList>
#include <QString>
#include <QStringList>
#include <optional>

enum class SettingsPage { Home, General, Models, Privacy, Updates };

namespace SettingsPages {

const QList<SettingsPage>& all();
// "Home", "General", "Models", "Privacy & Data", "Updates".
QString label(SettingsPage page);
// Exactly one of the five labels; anything else gives none.
std::optional<SettingsPage> fromLabel(const QString& text);

} // namespace SettingsPages

// What the window knows of the signed-in user: the synced profile and the session.
struct AccountSnapshot {
    std::optional<QString> profileDisplayName;
    std::optional<QString> profileEmail;
    QString sessionEmail; // empty when nobody is signed in
    QString sessionFullName; // metadata "full_name", else "name"; may be empty
};

namespace AccountText {

// The profile's display name, else the name part of the e-mail, else "Quillvox User".
QString displayName(const AccountSnapshot& account);
// The profile's e-mail, else the session's, else empty.
QString emailShort(const AccountSnapshot& account);
// First word of the display name, else of the session's full name, else the
// e-mail's name part, else "friend".
QString firstName(const AccountSnapshot& account);

} // namespace AccountText

namespace HomeText {

// Day of the year counts from 1; the push-to-talk greeting shows on odd sums.
bool showPushToTalkVariant(int dayOfYear, int hour);
// The phrase of the hour (morning, afternoon, evening list) and the day.
QString phrase(int hour, int dayOfYear);
// "⌥Space" -> ["⌥", "Space"]; "⌘⇧D" -> ["⌘", "⇧", "D"].
QStringList shortcutParts(const QString& display);

struct Speed {
    QString value; // "67", or "—"
    QString unit; // "wpm", or empty
};
Speed averageSpeed(qint64 totalWords, double totalSeconds);

// An ISO 8601 moment relative to `now` in a short style ("5 min ago"); empty for
// empty or unreadable text.
QString relativeTime(const QString& iso, const QDateTime& now);

} // namespace HomeText

struct Language {
    QString code;
    QString name;
};

namespace Languages {

// Automatic detection first, then the 30 languages, in menu order.
const QList<Language>& all();
// The entry's name, or "Auto-detect" for a code not in the list.
QString nameOf(const QString& code);

} // namespace Languages

namespace ModelsText {

// Percent of a progress value, truncated ("0.999" is 99).
int percent(double progress);
// Bytes of a catalog size text ("~2.5 GB" -> 2.5e9, "600 MB" -> 6e8); none when unreadable.
std::optional<double> approximateBytes(const QString& sizeText);
// A download rate for the user: "850 KB/s", "12.3 MB/s".
QString rate(double bytesPerSecond);
// "Downloading qwen3… 42%", "Ready — parakeet", or "No model loaded".
QString status(const QString& downloadingId, double progress, bool loaded, const QString& loadedName);

} // namespace ModelsText
