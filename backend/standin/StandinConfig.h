#pragma once

#include <QByteArray>
#include <QString>
#include <QStringList>

// How one stand-in run is set up. The JWT secret and the publishable key are
// never built in: they come from the command line or environment, or are made
// fresh for each run.
struct StandinConfig {
    QString connInfo;
    quint16 port = 0; // 0: any free port
    QByteArray jwtSecret;
    QString publishableKey;
    int accessTokenLifetimeSeconds = 3600;
    int flowLifetimeSeconds = 300;
    // The last refresh token may be sent again this long after its rotation and
    // gets the same new pair (an answer lost on the way must not end the session).
    int refreshReuseIntervalSeconds = 10;
    // Consent posts (each may create an account) allowed per minute.
    int consentsPerMinute = 60;
    // Redirect targets the consent step may send codes to (query ignored).
    QStringList allowedRedirects{QStringLiteral("quillvox://auth-callback")};
    // E-mail offered on the consent page.
    QString defaultEmail = QStringLiteral("you@localhost");
};
