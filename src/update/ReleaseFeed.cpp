/*
 * Reads release-feed JSON into Release entries, checking each one, and picks the highest version
 * above a given one. parse() checks the document shape, then hands each array item to readRelease
 * and stops at the first bad entry. fail() stores a reason only when the caller passed an error
 * pointer. isAcceptedReleaseUrl is the one link rule, used here for each entry's url and by the
 * updater for the feed address and before opening a page.
 */
#include "update/ReleaseFeed.h"

#include <QHostAddress>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>

namespace {

// Returns false so that callers can write `return fail(...)`; error may be null.
bool fail(QString* error, const QString& reason)
{
    if (error)
        *error = reason;
    return false;
}

bool isLoopbackHost(const QString& host)
{
    // "localhost" in any case counts as loopback without a name lookup.
    if (host.compare(QLatin1String("localhost"), Qt::CaseInsensitive) == 0)
        return true;
    const QHostAddress address(host);
    return !address.isNull() && address.isLoopback();
}

bool readRelease(const QJsonValue& value, int index, Release* release, QString* error)
{
    // Entries are counted from 1 in messages: the first array item is "release 1".
    const QString where = QStringLiteral("release %1").arg(index + 1);
    if (!value.isObject())
        return fail(error, where + QStringLiteral(" is not an object"));
    const QJsonObject entry = value.toObject();
    const QString versionText = entry.value(QLatin1String("version")).toString();
    // fromString reports where the numbers stop; a match with the full length rejects trailing
    // text. "1.5.0-beta" stops at 5 of 10 and fails, while "1.5.0" stops at 5 of 5 and passes.
    qsizetype suffixIndex = 0;
    release->version = QVersionNumber::fromString(versionText, &suffixIndex);
    if (versionText.isEmpty() || release->version.isNull() || suffixIndex != versionText.size())
        return fail(error, where + QStringLiteral(" has no valid \"version\""));
    // StrictMode makes a malformed address invalid, which the check below then rejects.
    release->url = QUrl(entry.value(QLatin1String("url")).toString(), QUrl::StrictMode);
    if (!isAcceptedReleaseUrl(release->url))
        return fail(error, where + QStringLiteral(" has no https \"url\""));
    const QJsonValue date = entry.value(QLatin1String("date"));
    // A missing date becomes an empty string, but a present non-string, JSON null included, fails
    // the entry.
    if (!date.isUndefined() && !date.isString())
        return fail(error, where + QStringLiteral(": \"date\" is not text"));
    release->date = date.toString();
    const QJsonValue notes = entry.value(QLatin1String("notes"));
    if (!notes.isUndefined() && !notes.isArray())
        return fail(error, where + QStringLiteral(": \"notes\" is not a list"));
    // toArray() of a missing "notes" is empty, so the entry gets no notes.
    for (const auto& note : notes.toArray()) {
        if (!note.isString())
            return fail(error, where + QStringLiteral(": a note is not text"));
        release->notes << note.toString();
    }
    return true;
}

} // namespace

bool isAcceptedReleaseUrl(const QUrl& url)
{
    // Rejects invalid links and links without a host, such as relative ones.
    if (!url.isValid() || url.host().isEmpty())
        return false;
    const QString scheme = url.scheme().toLower();
    return scheme == QLatin1String("https")
        || (scheme == QLatin1String("http") && isLoopbackHost(url.host()));
}

std::optional<ReleaseFeed> ReleaseFeed::parse(const QByteArray& json, QString* error)
{
    QJsonParseError parseError;
    const QJsonDocument document = QJsonDocument::fromJson(json, &parseError);
    // Any JSON syntax error, reported with Qt's message.
    if (parseError.error != QJsonParseError::NoError) {
        fail(error, QStringLiteral("not JSON (%1)").arg(parseError.errorString()));
        return std::nullopt;
    }
    // An empty "releases" array passes and gives a feed with no releases.
    if (!document.isObject() || !document.object().value(QLatin1String("releases")).isArray()) {
        fail(error, QStringLiteral("no \"releases\" list"));
        return std::nullopt;
    }
    ReleaseFeed feed;
    const QJsonArray releases = document.object().value(QLatin1String("releases")).toArray();
    for (qsizetype i = 0; i < releases.size(); ++i) {
        Release release;
        // The first bad entry discards the whole feed, and error names that entry.
        if (!readRelease(releases.at(i), static_cast<int>(i), &release, error))
            return std::nullopt;
        feed.releases << release;
    }
    return feed;
}

std::optional<Release> ReleaseFeed::newerThan(const QVersionNumber& current) const
{
    std::optional<Release> newest;
    for (const Release& release : releases) {
        // Strictly greater in both tests: a version equal to current never counts, and of equal
        // versions the first listed wins. With current 1.4.0 and entries 1.5.0, 1.4.0, 1.6.0 the
        // result is 1.6.0.
        if (release.version > current && (!newest || release.version > newest->version))
            newest = release;
    }
    return newest;
}
