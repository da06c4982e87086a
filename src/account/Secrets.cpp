/*
 * Reads the backend URL and key from environment variables, falling back to compile-time defines,
 * and decides whether a URL and key pair can be used. problem() checks the URL first and looks at
 * the key only when the URL passes, so the user sees one reason at a time.
 */
#include "account/Secrets.h"

#include <QHostAddress>

namespace {

QString builtInOrEnv(const char* env, const char* builtIn)
{
    const QString fromEnv = qEnvironmentVariable(env);
    // A variable set to an empty string counts as unset, so the built-in value applies.
    return fromEnv.isEmpty() ? QString::fromUtf8(builtIn) : fromEnv;
}

bool isLoopbackHost(const QString& host)
{
    if (host == QLatin1String("localhost"))
        return true;
    const QHostAddress address(host);
    return !address.isNull() && address.isLoopback();
}

} // namespace

QString BackendConfig::checkUrl(const QUrl& url)
{
    if (url.isEmpty())
        return QStringLiteral(
            "No backend URL is configured (set QUILLVOX_SUPABASE_URL or start scripts/local-backend.sh).");
    if (!url.isValid() || url.host().isEmpty())
        return QStringLiteral("The backend URL is not a valid web address.");
    if (url.scheme() == QLatin1String("https"))
        return {};
    if (url.scheme() == QLatin1String("http") && isLoopbackHost(url.host()))
        return {};
    return QStringLiteral("The backend URL must use https (plain http is allowed only for this machine).");
}

QString BackendConfig::checkKey(const QString& key)
{
    if (key.isEmpty())
        return QStringLiteral("No backend key is configured (set QUILLVOX_SUPABASE_KEY).");
    if (key.startsWith(QLatin1String("sb_secret_")))
        return QStringLiteral("The backend key is a secret key; the program takes only a publishable key.");
    // The length test requires at least one character after the 15-character prefix, so a bare
    // prefix fails.
    if (key.startsWith(QLatin1String("sb_publishable_")) && key.size() > 15)
        return {};
    // Accepts a key shaped like a JWT: this prefix and exactly two dots, which makes three parts.
    if (key.startsWith(QLatin1String("eyJ")) && key.count(QLatin1Char('.')) == 2)
        return {};
    return QStringLiteral("The backend key is not a publishable key (sb_publishable_…).");
}

QString BackendConfig::problem() const
{
    const QString urlProblem = checkUrl(url);
    return urlProblem.isEmpty() ? checkKey(publishableKey) : urlProblem;
}

namespace Secrets {

QUrl supabaseUrl()
{
    // StrictMode turns a malformed address into an invalid QUrl, which checkUrl then reports.
    return QUrl(builtInOrEnv("QUILLVOX_SUPABASE_URL", QUILLVOX_BUILT_IN_SUPABASE_URL), QUrl::StrictMode);
}

QString publishableKey()
{
    return builtInOrEnv("QUILLVOX_SUPABASE_KEY", QUILLVOX_BUILT_IN_SUPABASE_KEY);
}

BackendConfig backendConfig()
{
    return {supabaseUrl(), publishableKey()};
}

} // namespace Secrets
