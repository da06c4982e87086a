#pragma once

#include <QByteArray>
#include <QString>
#include <QStringList>
#include <QUrl>
#include <QVersionNumber>
#include <optional>

// The release feed: a JSON document listing published versions.
//
//   {
//     "releases": [
//       { "version": "1.5.0", "url": "https://example.org/quillvox/1.5.0",
//         "date": "2026-05-01", "notes": ["Faster start", "New languages"] }
//     ]
//   }
//
// "version" (dotted numbers) and "url" (https, or http to this machine) are
// required; "date" and "notes" are optional. Entries may come in any order.
struct Release {
    QVersionNumber version;
    QUrl url;
    QString date;
    QStringList notes;
};

struct ReleaseFeed {
    QList<Release> releases;

    // Fails (nullopt, reason in `error`) on anything but a well-formed feed; one
    // bad entry fails the whole feed, so a broken feed is never half-read.
    static std::optional<ReleaseFeed> parse(const QByteArray& json, QString* error = nullptr);

    // The highest version above `current`, if any.
    std::optional<Release> newerThan(const QVersionNumber& current) const;
};

// Whether a link from the feed may be shown and opened: https anywhere, plain http
// only to this machine.
bool isAcceptedReleaseUrl(const QUrl& url);
