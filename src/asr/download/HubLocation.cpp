/*
 * Turns the hub settings into the download address of one model file, checking every piece before
 * joining them. whisperFromSettings takes the endpoint from the environment variable, then the
 * settings, then the default; it takes the repository from the settings or the default. fileUrl
 * strips trailing slashes from the endpoint and accepts only https, or http to a loopback host. It
 * requires the repository to be exactly two plain names and the file to be one plain name, so the
 * joined path stays under {repository}/resolve/main/.
 */
#include "asr/download/HubLocation.h"

#include "core/SettingsStore.h"

#include <QHostAddress>
#include <QRegularExpression>

namespace download {

namespace {

bool isLoopbackHost(const QString& host)
{
    // QHostAddress does not parse host names, so "localhost" is matched by name, in any case.
    if (host.compare(QLatin1String("localhost"), Qt::CaseInsensitive) == 0)
        return true;
    const QHostAddress address(host);
    return !address.isNull() && address.isLoopback();
}

} // namespace

bool isPlainName(const QString& name)
{
    // The first character may not be a dot, so "." and ".hidden" fail. The pattern needs at least
    // one character, so the empty name fails too.
    static const QRegularExpression plain(QStringLiteral("^[A-Za-z0-9_\\-][A-Za-z0-9._\\-]*$"));
    // The pattern alone would accept "a..b", so a double dot anywhere is refused separately.
    return plain.match(name).hasMatch() && !name.contains(QLatin1String(".."));
}

HubLocation HubLocation::whisperFromSettings(const SettingsStore& settings)
{
    HubLocation location;
    // Both values are trimmed, so a value of only white space counts as unset and the next source
    // is used.
    const QString fromEnvironment = qEnvironmentVariable(endpointEnvironment).trimmed();
    const QString fromSettings = settings.string(endpointKey).trimmed();
    location.endpoint = !fromEnvironment.isEmpty() ? fromEnvironment
        : !fromSettings.isEmpty()                  ? fromSettings
                                                   : defaultEndpoint;
    const QString repository = settings.string(whisperRepositoryKey).trimmed();
    location.repository = repository.isEmpty() ? defaultWhisperRepository : repository;
    return location;
}

std::optional<QUrl> HubLocation::fileUrl(const QString& fileName, QString* error) const
{
    auto fail = [error](const QString& why) -> std::optional<QUrl> {
        if (error)
            *error = why;
        return std::nullopt;
    };

    QString base = endpoint.trimmed();
    while (base.endsWith(QLatin1Char('/')))
        base.chop(1);
    // StrictMode makes malformed input invalid instead of letting QUrl silently repair it.
    const QUrl endpointUrl(base, QUrl::StrictMode);
    const QString scheme = endpointUrl.scheme().toLower();
    if (!endpointUrl.isValid() || endpointUrl.host().isEmpty()
        || (scheme != QLatin1String("https") && scheme != QLatin1String("http")))
        return fail(QStringLiteral("The model hub address \"%1\" is not a valid web address.").arg(endpoint));
    if (scheme == QLatin1String("http") && !isLoopbackHost(endpointUrl.host()))
        return fail(QStringLiteral("The model hub address \"%1\" must use https.").arg(endpoint));

    // "owner" gives one part and "owner/name/extra" gives three, so both fail the size check.
    const QStringList parts = repository.split(QLatin1Char('/'));
    if (parts.size() != 2 || !isPlainName(parts[0]) || !isPlainName(parts[1]))
        return fail(
            QStringLiteral("The model repository \"%1\" is not of the form owner/name.").arg(repository));
    if (!isPlainName(fileName))
        return fail(QStringLiteral("\"%1\" is not a valid model file name.").arg(fileName));

    return QUrl(base + QLatin1Char('/') + repository + QStringLiteral("/resolve/main/") + fileName);
}

} // namespace download
