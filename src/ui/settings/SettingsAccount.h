#pragma once

#include "ui/settings/SettingsText.h"

#include <QList>
#include <QObject>

// One synced dictation as the Home page lists it.
struct RecentDictation {
    QString createdAt; // ISO 8601, may be empty
    QString text; // empty for synced rows: the text never leaves the computer
};

// What the settings window reads of the account and the one thing it does to it.
// The program's implementation sits on the sign-in manager and the stats sync;
// tests give their own.
class SettingsAccount : public QObject {
    Q_OBJECT

public:
    using QObject::QObject;

    virtual AccountSnapshot snapshot() const = 0;
    // Newest first.
    virtual QList<RecentDictation> recentDictations() const = 0;
    // Ends the session; the program's sign-out signal follows.
    virtual void signOut() = 0;

Q_SIGNALS:
    // The profile, the session or the recent dictations changed.
    void changed();
};
