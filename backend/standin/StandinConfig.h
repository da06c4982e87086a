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
    // Redirect targets the consent step may send codes to (query ignored).
    QStringList allowedRedirects{QStringLiteral("quillvox://auth-callback")};
    // E-mail offered on the consent page.
    QString defaultEmail = QStringLiteral("you@localhost");
};
