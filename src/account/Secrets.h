#pragma once

#include <QString>
#include <QUrl>

// Where the backend project lives and the key the program presents to it.
struct BackendConfig {
    QUrl url;
    QString publishableKey;

    // Empty when usable; otherwise why not, in words for the user.
    QString problem() const;
    bool isValid() const { return problem().isEmpty(); }

    // The URL must be https, except plain http to this machine (the local
    // stand-in). The key is a publishable key (sb_publishable_…) or a legacy
    // anon JWT; a secret key is refused.
    static QString checkUrl(const QUrl& url);
    static QString checkKey(const QString& key);
};

// The build's backend configuration (CMake cache variables QUILLVOX_SUPABASE_URL
// and QUILLVOX_SUPABASE_KEY), each overridden by the environment variable of the
// same name when that is set.
namespace Secrets {
QUrl supabaseUrl();
QString publishableKey();
BackendConfig backendConfig();
} // namespace Secrets
